/*
 * Shows a text that scrolls by whole lines and tells its screen when the user tries to go past an
 * edge. The text as put is expanded with the screen's values, and the text shown is that expansion
 * plus any appended lines; painting translates it and draws it shifted up by the top line times
 * the line height. The first paint finds the line height, so scrolling to the end has no effect
 * before it. Commands, wheel and clicks meet in the same line and page methods, which set a new
 * top line or, for single lines at a limit, hand over to the edge handling. Whether more text lies
 * below is measured anew for commands and noted by each paint for the lower indicator.
 */
#include "host/controls/text/text_control.h"

#include <algorithm>
#include <cmath>

#include "foundation/objects/intf_object.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/text.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

namespace gfx = solvan::gfx;
using solvan::controls::ItemBool;
using solvan::controls::ItemText;

// Forwards calls from outside to the control. The control is looked up within each lambda, so the
// exception for one that is gone arises under Safe and not directly in the caller.
class TTextControlIntf : public TControlInterfaceOf<ISolvanText> {
 public:
  explicit TTextControlIntf(TTextControl* text) : TControlInterfaceOf(text) {}

  HRESULT get_Text(std::string* text) override {
    // Gives the text as it was put: placeholders unexpanded, appended lines left out.
    return Safe([&] { *text = TextControl().RawText(); }, text);
  }
  HRESULT put_Text(const std::string& text) override {
    return Safe([&] { TextControl().PutText(text); });
  }
  HRESULT AddText(const std::string& text) override {
    return Safe([&] { TextControl().AddText(text); });
  }
  HRESULT ScrollToEnd() override {
    return Safe([&] { TextControl().ScrollToEnd(); });
  }
  HRESULT ScrollToTop() override {
    return Safe([&] { TextControl().ScrollToTop(); });
  }

 private:
  // Control() throws once the control is gone.
  TTextControl& TextControl() const { return static_cast<TTextControl&>(Control()); }
};

// Indexed by the same direction number as edge_modes_, so the order here, the order of the oob
// names in the constructor and the dir constants must agree.
const char* const kDirections[4] = {"left", "right", "up", "down"};

// Room enough for any text when measuring at "unlimited" height.
constexpr int kUnlimited = 1 << 24;

// Left and top edges belong to the rectangle, right and bottom do not: with x 180 and width 20,
// 199 is inside and 200 is not. An empty rectangle holds no point, so absent indicators cannot be
// hit.
bool Inside(const gfx::Rect& r, solvan::ui::Point p) {
  return r.width > 0 && r.height > 0 && p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

TTextControl::TTextControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                           TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "text";
  SetTabStop(true);
  TDictionary* p = Properties();
  raw_text_ = ItemText(p, "text");
  expanded_ = raw_text_.empty() ? "" : ExpandText(raw_text_);
  // Kept apart from expanded_, because AddText extends only this copy while Refresh compares the
  // other.
  shown_text_ = expanded_;
  const char* const oob[4] = {"oob_left", "oob_right", "oob_up", "oob_down"};
  for (int d = 0; d < 4; ++d) edge_modes_[d] = ParseNavigation(ItemText(p, oob[d]));
  in_frame_padding_ = StrToFloatDot(ItemText(p, "in_frame_padding"));
  scroll_position_ = FoldCase(Trim(ItemText(p, "scroll_position")));
  scroll_size_ = StrToFloatDot(ItemText(p, "scroll_size"));
  const std::string align = ItemText(p, "scroll_align");
  // 0 is left, 1 centre and anything else right, as Geometry() reads it; without the attribute the
  // indicators go to the right.
  scroll_align_ = align.empty() ? 2 : ParseAlignment(align);
  scroll_padding_ = StrToFloatDot(ItemText(p, "scroll_padding"));
  scroll_inside_frame_ = ItemBool(p, "scroll_inside_frame", true);
  hot_track_ = ItemBool(p, "hot_track", false);
  // Without a resource stack the formats, frames and images stay null, which painting and
  // measuring check for.
  if (stack == nullptr) return;
  const TResourceStack& s = *stack;
  std::string sel_format, unsel_format;
  const std::string selection = ItemText(p, "selection");
  if (!selection.empty()) {
    auto sel = GetSelectionResource(s, selection);
    sel_format = sel->GetValue("selected", "text_format").str();
    unsel_format = sel->GetValue("unselected", "text_format").str();
    // A selection without a frame name yields null, and PaintControl then draws no frame for that
    // state.
    auto frame = [&](const char* mode) -> std::unique_ptr<TFrameResource> {
      const std::string name = sel->GetValue(mode, "frame").str();
      return name.empty() ? nullptr : GetFrameResource(s, name, false);
    };
    sel_frame_ = frame("selected");
    unsel_frame_ = frame("unselected");
  }
  const std::string text_format = ItemText(p, "text_format");
  // The selection's format wins for each state separately; a state it leaves empty falls back to
  // the control's own text_format.
  sel_format_ = GetTextFormatResource(s, sel_format.empty() ? text_format : sel_format, true);
  unsel_format_ = GetTextFormatResource(s, unsel_format.empty() ? text_format : unsel_format, true);
  up_image_ = LoadImageResource(s, ItemText(p, "scroll_up_image"), false);
  down_image_ = LoadImageResource(s, ItemText(p, "scroll_down_image"), false);
}

TTextControl::~TTextControl() = default;

ComPtr<ISolvanControl> TTextControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanText*>(new TTextControlIntf(this)));
}

// Worked out from the client rectangle on each call, so painting, measuring and hit tests agree
// even right after a resize. The order counts: first the indicator band is cut off, then the frame
// is settled, then the padding is taken from what remains. With any other scroll position both
// indicators stay empty and the text gets the whole client area.
TTextControl::Layout TTextControl::Geometry() const {
  const Rect c = ClientRect();
  const gfx::Rect client{c.x, c.y, c.width, c.height};
  Layout l{client, client, {}, {}};
  // A square of side b in a band, placed by the alignment.
  auto place = [&](const gfx::Rect& band, int width) {
    // In a band 200 wide, a width of 20 starts at 0, 90 or 180 for left, centre and right.
    const int x = scroll_align_ == 0 ? band.x : scroll_align_ == 1 ? band.x + (band.width - width) / 2
                                                                    : band.x + band.width - width;
    return gfx::Rect{x, band.y, width, band.height};
  };
  if (scroll_position_ == "top-bottom") {
    // The band is taken off at both ends: a height of 60 with bands of 10 leaves 40 for the text,
    // starting 10 down, and the lower indicator starts at 50.
    const int b = ResolveRelativeSize(c.height, scroll_size_, 0.5);
    l.area = {c.x, c.y + b, c.width, c.height - 2 * b};
    l.up = place({c.x, c.y, c.width, b}, b);
    l.down = place({c.x, c.y + c.height - b, c.width, b}, b);
  } else if (scroll_position_ == "right") {
    // The squares sit in the corners of the right-hand band, so the alignment plays no part: 200
    // wide with a band of 20 leaves 180 for the text.
    const int b = ResolveRelativeSize(c.width, scroll_size_, 0.5);
    l.area = {c.x, c.y, c.width - b, c.height};
    l.up = {c.x + c.width - b, c.y, b, b};
    l.down = {c.x + c.width - b, c.y + c.height - b, b, b};
  } else if (scroll_position_ == "bottom") {
    const int b = ResolveRelativeSize(c.height, scroll_size_, 0.5);
    l.area = {c.x, c.y, c.width, c.height - b};
    // Both squares are aligned as one block twice as wide, so they stay side by side, up before
    // down.
    const gfx::Rect pair = place({c.x, c.y + c.height - b, c.width, b}, 2 * b);
    l.up = {pair.x, pair.y, b, b};
    l.down = {pair.x + b, pair.y, b, b};
  }
  // Must come before the padding: the frame then encloses the text area with its padding but not
  // the indicators. Otherwise it encloses the whole client area.
  if (!scroll_inside_frame_) l.frame = l.area;
  const int dx = ResolveRelativeSize(l.area.width, in_frame_padding_, 0.5);
  const int dy = ResolveRelativeSize(l.area.height, in_frame_padding_, 0.5);
  l.area = {l.area.x + dx, l.area.y + dy, l.area.width - 2 * dx, l.area.height - 2 * dy};
  return l;
}

TTextFormatResource* TTextControl::Format() const { return Focused() ? sel_format_.get() : unsel_format_.get(); }

// Gives the full height of the wrapped text at the current width, in the format of the current
// focus state. Outside a paint there is no graphics object, so one over a 1 by 1 bitmap serves for
// measuring. Without a format or text the height is 0.
int TTextControl::MeasureHeight(gfx::Graphics* g) {
  TTextFormatResource* format = Format();
  if (format == nullptr || shown_text_.empty()) return 0;
  const gfx::Rect a = TextArea();
  // Translated just as in PaintControl, since a translation of another length could wrap into more
  // lines.
  const std::string text = TranslateText(shown_text_);
  if (g != nullptr) return format->MeasureText(*g, text, {a.x, a.y, a.width, kUnlimited}).height;
  gfx::Bitmap scratch(1, 1);
  gfx::Graphics sg(scratch);
  return format->MeasureText(sg, text, {a.x, a.y, a.width, kUnlimited}).height;
}

// Measured afresh, so commands that come faster than paints see where the
// text really ends.
bool TTextControl::MoreBelow() {
  // No line height yet, so the last known answer stands.
  if (line_height_ <= 0) return more_below_;
  const double o = std::round(top_line_ * line_height_);
  more_below_ = MeasureHeight(nullptr) > TextArea().height + o - line_height_ / 2;
  return more_below_;
}

int TTextControl::LastTopLine() {
  if (line_height_ <= 0 || shown_text_.empty()) return 0;
  const double h = MeasureHeight(nullptr);
  const double room = TextArea().height - line_height_ / 2;
  // A first guess one line low, which the loop below raises to the smallest line where MoreBelow()
  // would say no. Ten lines in an area of four: floor(10 - 3.5) - 1 = 5, then 6, then 7. A text
  // that fits gives 0.
  int a = std::max(0, int(std::floor((h - room) / line_height_)) - 1);
  while (h > room + std::round(a * line_height_)) ++a;
  return a;
}

int TTextControl::LinesPerPage() const {
  // A partly visible line does not count: 60 pixels at a line height of 14 make 4. Before the
  // first paint the result is 0.
  return line_height_ > 0 ? int(std::trunc(TextArea().height / line_height_)) : 0;
}

void TTextControl::SetTopLine(int line) {
  // Stored as given, without a range check. The indicators catch up with the paint requested here.
  top_line_ = line;
  Invalidate();
}

void TTextControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g) {
    g->SetCompositingMode(gfx::CompositingMode::SourceOver);
    // Negative means not measured yet. The larger font height of both formats is used, so that
    // gaining or losing the focus does not change the size of a step; with no format it stays 0,
    // which the scrolling code treats as unknown.
    if (line_height_ < 0) {
      line_height_ = 0;
      for (TTextFormatResource* f : {sel_format_.get(), unsel_format_.get()})
        if (f) line_height_ = std::max(line_height_, f->GetFontHeight(*g));
    }
    const bool focused = Focused();
    const Layout l = Geometry();
    if (TFrameResource* frame = focused ? sel_frame_.get() : unsel_frame_.get()) {
      gfx::Rect r = l.frame;
      frame->Draw(*g, r);
    }
    TTextFormatResource* format = Format();
    if (format != nullptr && !shown_text_.empty()) {
      const gfx::Rect& a = l.area;
      // The text is laid out from above the area when scrolled, so without the clip its hidden
      // lines would show over the band or frame.
      g->SetClip(gfx::RectF(a));
      const int o = int(std::round(top_line_ * line_height_));
      const gfx::Rect layout{a.x, a.y - o - 1 - (format->Shadow ? 3 : 0), a.width, a.height + o};
      const std::string text = TranslateText(shown_text_);
      const int h = format->MeasureText(*g, text, {layout.x, layout.y, layout.width, kUnlimited}).height;
      // The same test as in MoreBelow(); the two must stay alike, or the lower indicator would
      // disagree with what DOWN does.
      more_below_ = h > a.height + o - line_height_ / 2;
      format->DrawText(*g, text, layout);
      // The indicators lie outside the text area and would be cut away by the clip.
      g->ResetClip();
    } else {
      more_below_ = false;
    }
    auto indicator = [&](TImageResource* image, const gfx::Rect& r) {
      if (image == nullptr || r.width <= 0 || r.height <= 0) return;
      const int dx = ResolveRelativeSize(r.width, scroll_padding_, 0.5);
      const int dy = ResolveRelativeSize(r.height, scroll_padding_, 0.5);
      image->Draw(*g, {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}, 1, 1, true, 0);
    };
    if (top_line_ > 0) indicator(up_image_.get(), l.up);
    // Relies on more_below_ as set in this same paint, so the indicators come after the text.
    if (more_below_) indicator(down_image_.get(), l.down);
  }
  FlushPaint(std::move(g), clip);
}

void TTextControl::PutText(const std::string& text) {
  // Putting the same text again changes nothing at all: appended lines and the scroll position
  // stay.
  if (text == raw_text_) return;
  raw_text_ = text;
  expanded_ = ExpandText(raw_text_);
  shown_text_ = expanded_;
  SetTopLine(0);
}

void TTextControl::AddText(const std::string& text) {
  // The added text is taken literally, with no placeholders filled in, and goes only into the text
  // shown. The break comes first, so adding to an empty text leaves an empty first line. The view
  // does not follow; that takes ScrollToEnd().
  shown_text_ += '\r';
  shown_text_ += text;
  Invalidate();
}

void TTextControl::ScrollToEnd() { SetTopLine(LastTopLine()); }

void TTextControl::ScrollToTop() {
  if (top_line_ > 0) SetTopLine(0);
}

// Compared with the expansion last taken, not with the text shown: that
// holds the appended lines, which stay while the expansion stays the same.
void TTextControl::Refresh() {
  const std::string expanded = ExpandText(raw_text_);
  if (expanded == expanded_) return;
  expanded_ = expanded;
  // A changed expansion replaces the text shown, which drops the appended lines, and the view
  // returns to the top.
  shown_text_ = expanded;
  SetTopLine(0);
}

void TTextControl::LineDown() {
  if (MoreBelow())
    SetTopLine(top_line_ + 1);
  else
    Edge(dirDown);
}

void TTextControl::LineUp() {
  if (top_line_ < 1)
    Edge(dirUp);
  else
    SetTopLine(top_line_ - 1);
}

void TTextControl::PageDown() {
  // One line less than a page keeps the last line in view as the next first one: with four lines,
  // 0, 3, 6 and then the limit. Unlike LineDown(), a page at the end does not go to the edge
  // handling.
  if (MoreBelow()) SetTopLine(std::min(top_line_ + LinesPerPage() - 1, LastTopLine()));
}

void TTextControl::PageUp() {
  // With four lines per page, 7 goes to 4, then 1, then 0 instead of -2.
  if (top_line_ > 0) SetTopLine(std::max(top_line_ - LinesPerPage() + 1, 0));
}

void TTextControl::Edge(int direction) {
  // Nothing to wrap to: the wrapping and smart modes look for the nearest control.
  TEdgeSteps steps;
  // The steps refer to direction and to this call's locals by reference, so they may run only
  // while Edge() has not returned. When no message can be made, nothing is sent.
  steps.OutOfBounds = [&] {
    if (ComPtr<ISolvanMessage> m = NewControlMessage("out-of-bounds")) {
      OleCheck(m->put_Values(Variant("direction"), Variant(kDirections[direction])));
      OleCheck(m->Send());
    }
  };
  steps.Select = [&] { SendCommand("SELECT"); };
  steps.SendsBack = true;
  LeaveByEdge(edge_modes_[direction], direction, steps);
}

// Returns true to leave a message to others and false once it is used. Messages that are not
// commands go to the base class. Reaching a limit also counts as used, even if nothing moves.
bool TTextControl::HandleMessage(ISolvanSystem* system, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  if (!SameText(subject, "command")) return TBaseControl::HandleMessage(system, message);
  const std::string command = ItemText(message, "command");
  auto is = [&](const char* word) { return SameText(command, word); };
  if (is("UP")) {
    LineUp();
  } else if (is("CHANNELUP")) {
    PageUp();
  } else if (is("DOWN")) {
    LineDown();
  } else if (is("CHANNELDN")) {
    PageDown();
  } else if (is("LEFT")) {
    // The text scrolls only up and down, so left and right are edges at once.
    Edge(dirLeft);
  } else if (is("RIGHT")) {
    Edge(dirRight);
  } else if (is("BOTTOM") || is("LAST")) {
    // Checked first, so the command does nothing when the end already shows.
    if (MoreBelow()) SetTopLine(LastTopLine());
  } else if (is("TOP") || is("FIRST")) {
    if (top_line_ >= 1) SetTopLine(0);
  } else {
    return true;
  }
  return false;
}

// Click() carries no position, so it relies on the one stored here by the release before it.
void TTextControl::MouseUp(const solvan::ui::MouseEvent& e) { last_click_ = e.pos; }

void TTextControl::Click() {
  TBaseControl::Click();
  // Comes before the scrolling, since the focus selects the format and with it the height measured
  // by MoreBelow().
  if (TabStop() && !Focused() && CanFocus()) SetFocus();
  const Layout l = Geometry();
  if (Inside(l.up, last_click_)) {
    // The checks keep a click at a limit from reaching the edge handling, so an indicator can
    // never move the focus away or send a command. Its area takes the click even while no image is
    // drawn there.
    if (top_line_ > 0) LineUp();
  } else if (Inside(l.down, last_click_)) {
    if (MoreBelow()) LineDown();
  } else {
    SendCommand("SELECT");
  }
}

bool TTextControl::MouseWheel(const solvan::ui::WheelEvent& e) {
  // One line per event whatever the size of the delta, and a delta of 0 counts as down. At a limit
  // the wheel does reach the edge handling, as the commands do.
  if (e.delta <= 0)
    LineDown();
  else
    LineUp();
  return true;
}

void TTextControl::MouseMove(const solvan::ui::MouseEvent&) {
  // Only while unfocused, so further moves over the control cause no repaint.
  if (hot_track_ && TabStop() && !Focused() && CanFocus()) {
    SetFocus();
    Invalidate();
  }
}

void TTextControl::FocusEnter() {
  TBaseControl::FocusEnter();
  // Frame and text format both depend on the focus, so the control must be painted again here and
  // in FocusExit().
  Invalidate();
}

void TTextControl::FocusExit() {
  TBaseControl::FocusExit();
  Invalidate();
}
