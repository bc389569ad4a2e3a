/*
 * Shows one value beside a lowering and a raising arrow; the value is a list's selected item, a
 * number, a date or a time of day. The constructor fixes the kind, and the value methods switch on
 * it: a list keeps its place in selected_, the others in value_, with dates and times packed into
 * an integer. Keys, clicks, the wheel and interface calls end in the same setters and steppers,
 * which change the state, then run UpdateArrowState, then Changed. The first keeps the highlight
 * on an arrow that can step and repaints; the second sends the message.
 */
#include "host/controls/updown/updown_control.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cmath>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/updown.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::oleauto::Now;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDate;
using solvan::oleauto::VariantToInt32;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

namespace gfx = solvan::gfx;
using solvan::controls::ItemText;

// The face that plug-ins hold. UpDown() has to be called inside the lambda given to Safe, not
// before it, so that the throw for a control already gone happens within Safe. The cast in
// UpDown() holds because the constructor accepts nothing but a TUpDownControl.
class TUpDownControlIntf : public TControlInterfaceOf<ISolvanUpDown> {
 public:
  explicit TUpDownControlIntf(TUpDownControl* updown) : TControlInterfaceOf(updown) {}

  HRESULT get_Count(int32_t* count) override {
    return Safe([&] { *count = UpDown().Count(); }, count);
  }
  HRESULT get_Selected(ISolvanItem** item) override {
    return Safe([&] { CopyToOut(UpDown().Selected(), item); }, item);
  }
  HRESULT Add(ISolvanItem** item) override {
    return Safe([&] { CopyToOut(UpDown().Add(), item); }, item);
  }
  HRESULT Clear() override {
    return Safe([&] { UpDown().Clear(); });
  }
  HRESULT get_Items(int32_t index, ISolvanItem** item) override {
    return Safe([&] { CopyToOut(UpDown().ItemAt(index), item); }, item);
  }
  HRESULT get_SelectedIndex(int32_t* index) override {
    return Safe([&] { *index = UpDown().SelectedIndex(); }, index);
  }
  HRESULT put_SelectedIndex(int32_t index) override {
    return Safe([&] { UpDown().PutSelectedIndex(index); });
  }
  HRESULT SelectByValue(const std::string& name, const Variant& value) override {
    return Safe([&] { UpDown().SelectByValue(name, value); });
  }
  HRESULT get_Value(Variant* value) override {
    return Safe([&] { *value = UpDown().Value(); }, value);
  }
  HRESULT put_Value(const Variant& value) override {
    return Safe([&] { UpDown().PutValue(value); });
  }

 private:
  // Control() throws once the control is gone.
  TUpDownControl& UpDown() const { return static_cast<TUpDownControl&>(Control()); }
};

// Blank text and text that does not convert to a 32-bit integer both give def, so a mistyped limit
// does not keep the control from being made.
int32_t IntOf(TDictionary* p, const char* name, int32_t def) {
  const std::string text = Trim(ItemText(p, name));
  if (text.empty()) return def;
  try {
    return VariantToInt32(Variant(text));
  } catch (const std::exception&) {
    return def;
  }
}

// A missing or empty attribute gives def. Fractions are kept, as the image padding's default of
// 0.25 needs.
double LayoutOf(TDictionary* p, const char* name, double def) {
  const std::string text = ItemText(p, name);
  return text.empty() ? def : StrToFloatDot(text);
}

// Shared by all up-downs in the process; null means the system clock.
TUpDownControl::TNowFunction g_now = nullptr;

DATE CurrentTime() { return g_now != nullptr ? g_now() : Now(); }

double Today() { return std::floor(CurrentTime()); }

double WholeDay(DATE d) { return std::floor(d); }

gfx::Rect Inset(const gfx::Rect& r, int dx, int dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

// The right and bottom edges are outside, so boxes that touch never both claim a point and an
// empty box holds none.
bool Inside(const gfx::Rect& r, solvan::ui::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// An arrow picture: the theme's, else the built-in drawing.
std::unique_ptr<TImageResource> ArrowImage(TResourceStack* stack, const std::string& name, const char* fallback) {
  std::unique_ptr<TImageResource> image;
  if (stack != nullptr && !name.empty()) image = LoadImageResource(*stack, name, false);
  // A null stack, an empty name, a failed load and a picture that is not Ok all lead to the
  // built-in drawing.
  if (!image || !image->GetImage()->Ok()) image = TImageResource::CreateFromSource(fallback);
  return image;
}

}  // namespace

void TUpDownControl::SetNowFunction(TNowFunction now) { g_now = now; }

TUpDownControl::TUpDownControl(solvan::ui::Control* owner, std::unique_ptr<TDictionary> properties,
                               TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack), items_(TSolvanItemList::Create()) {
  TypeName = "updown";
  SetTabStop(true);
  TDictionary* p = Properties();
  const std::string kind = FoldCase(ItemText(p, "kind"));
  // Any other text, an empty one included, makes a list.
  kind_ = kind == "numeric" ? ukNumeric : kind == "date" ? ukDate : kind == "time" ? ukTime : ukList;
  // A caption that is present but empty stays empty; only a missing one gets the default.
  caption_ = solvan::controls::ItemHas(p, "caption") ? ItemText(p, "caption") : "{caption}";
  padding_ = LayoutOf(p, "padding", 4);
  image_padding_ = LayoutOf(p, "image_padding", 0.25);
  spacing_ = LayoutOf(p, "spacing", 4);
  // Given in percent: 10 becomes 0.1, and 250 is held at 1.0.
  disabled_alpha_ = float(std::clamp(LayoutOf(p, "disabled_alpha", 10) / 100, 0.0, 1.0));
  min_ = IntOf(p, "min", 0);
  max_ = IntOf(p, "max", 100);
  step_ = IntOf(p, "step", 1);
  date_time_format_ = ItemText(p, "date_time_format");
  if (date_time_format_.empty()) date_time_format_ = kind_ == ukTime ? "t" : "ddddd";
  switch (kind_) {
    case ukNumeric:
      value_ = min_;
      break;
    case ukDate:
      // For a date, min and max are day offsets from today, so a min of -1 starts at yesterday.
      value_ = DateTimeToPacked(Today() + min_);
      break;
    case ukTime:
      // A new time control at 13:20 starts at 13:00, whatever its step.
      value_ = DateTimeToPacked(FloorToHalfHour(CurrentTime()));
      break;
    case ukList:
      break;
  }
  // Both pictures are made before the return for a null stack, because PaintArrow uses them
  // without a null check.
  down_image_ = ArrowImage(stack, ItemText(p, "down_image"), "draw:minus");
  up_image_ = ArrowImage(stack, ItemText(p, "up_image"), "draw:plus");
  // Without a stack the formats and frames stay null, and painting leaves those parts out.
  if (stack == nullptr) return;
  const TResourceStack& s = *stack;
  auto sel = GetSelectionResource(s, ItemText(p, "selection"));
  const std::string text_format = ItemText(p, "text_format");
  // The selection resource's format comes first and the control's own text_format last; the
  // unfocused side tries unsel_text_format in between.
  std::string focused_format = sel->GetValue("selected", "text_format").str();
  if (focused_format.empty()) focused_format = text_format;
  std::string unfocused_format = sel->GetValue("unselected", "text_format").str();
  if (unfocused_format.empty()) unfocused_format = ItemText(p, "unsel_text_format");
  if (unfocused_format.empty()) unfocused_format = text_format;
  sel_format_ = GetTextFormatResource(s, focused_format, true);
  unsel_format_ = GetTextFormatResource(s, unfocused_format, true);
  sel_frame_ = GetFrameResource(s, sel->GetValue("selected", "frame").str(), true);
  unsel_frame_ = GetFrameResource(s, sel->GetValue("unselected", "frame").str(), true);
}

// The items may outlive the control in a plug-in's hands: their changes
// must not reach it any more.
TUpDownControl::~TUpDownControl() {
  for (int32_t i = 0; i < items_->Count(); ++i)
    if (auto* item = dynamic_cast<TDictionary*>(items_->Item(i).get())) item->OnChange = nullptr;
}

ComPtr<ISolvanControl> TUpDownControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanUpDown*>(new TUpDownControlIntf(this)));
}

// The hook repaints when a plug-in edits an item, since the shown text may use any of its values;
// it sends no message, as the selection is the same. It captures this, so whoever drops an item or
// the control must reset it, as Clear and the destructor do.
void TUpDownControl::AppendItem(const ComPtr<TDictionary>& item) {
  item->OnChange = [this](TDictionary*) { Invalidate(); };
  OleCheck(items_->Add(item.get()));
}

// Selects the first item without a message. UpdateArrowState runs even when there are no item
// children, because the constructor does not choose an arrow for the other kinds.
void TUpDownControl::LoadChildNodes(xmlNode* element) {
  if (element == nullptr) return;
  for (xmlNode* n = element->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "item") != 0) continue;
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    solvan::controls::ReadAttributeItem(ThemeStack(), n, *item);
    AppendItem(item);
    if (selected_ < 0) selected_ = 0;
  }
  UpdateArrowState();
}

int32_t TUpDownControl::Count() const { return kind_ == ukList ? items_->Count() : 0; }

// An index out of range, or a kind other than a list, gives a fresh item without values instead of
// null. It is not in the list, so writing to it does not affect the control.
ComPtr<ISolvanItem> TUpDownControl::ItemAt(int32_t index) const {
  if (kind_ == ukList && index >= 0 && index < items_->Count()) return items_->Item(index);
  return ComPtr<ISolvanItem>(TDictionary::CreateCounted());
}

// The first item becomes the selection and is reported as a change. The second makes stepping
// possible for the first time, so the up arrow is highlighted. Later ones need only a repaint. For
// a kind other than a list the returned item is loose and the control stays as it was.
ComPtr<ISolvanItem> TUpDownControl::Add() {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  if (kind_ != ukList) return ComPtr<ISolvanItem>(item);
  AppendItem(item);
  if (items_->Count() == 1) {
    selected_ = 0;
    UpdateArrowState();
    Changed();
  } else if (items_->Count() == 2) {
    SetArrow(uaUp);
  } else {
    Invalidate();
  }
  return ComPtr<ISolvanItem>(item);
}

// The items are unhooked before the list drops them, since a plug-in may still hold one and its
// hook points at this control. Clearing an empty list sends no message.
void TUpDownControl::Clear() {
  if (kind_ != ukList || items_->Count() == 0) return;
  for (int32_t i = 0; i < items_->Count(); ++i)
    if (auto* item = dynamic_cast<TDictionary*>(items_->Item(i).get())) item->OnChange = nullptr;
  OleCheck(items_->Clear());
  selected_ = -1;
  arrow_ = uaNone;
  UpdateArrowState();
  Changed();
}

// The callers check the index first. Selecting the current item again still sends a message. The
// arrow is settled before Changed, so a receiver that reads the control while handling the message
// finds the new state.
void TUpDownControl::Select(int32_t index) {
  selected_ = index;
  UpdateArrowState();
  Changed();
}

void TUpDownControl::PutSelectedIndex(int32_t index) {
  if (kind_ == ukList && index >= 0 && index < items_->Count()) Select(index);
}

// Takes the first match that the list reports; without one the selection stays and nothing is
// sent.
void TUpDownControl::SelectByValue(const std::string& name, const Variant& value) {
  if (kind_ != ukList) return;
  const int32_t index = items_->IndexOfValue(name, value);
  if (index >= 0) Select(index);
}

// A list gives the selected item's caption as stored, without the caption pattern, and an empty
// variant when nothing is selected.
Variant TUpDownControl::Value() const {
  switch (kind_) {
    case ukList: {
      Variant caption;
      if (selected_ >= 0) OleCheck(items_->Item(selected_)->get_Values(Variant("caption"), &caption));
      return caption;
    }
    case ukNumeric:
      return Variant(value_);
    case ukDate:
    case ukTime:
      return Variant::FromDate(PackedToDateTime(value_));
  }
  return Variant();
}

// Takes a value from outside. For a number, date or time, one that does not convert, lies beyond
// the limits or is already held leaves the control as it is and sends nothing. A list instead
// looks for an item with this caption, and finding the current one still counts as a change.
void TUpDownControl::PutValue(const Variant& value) {
  if (kind_ == ukList) {
    SelectByValue("caption", value);
    return;
  }
  int32_t packed = 0;
  try {
    if (kind_ == ukNumeric) {
      const int32_t n = VariantToInt32(value);
      if (n < min_ || n > max_ || n == value_) return;
      packed = n;
    } else if (kind_ == ukDate) {
      const DATE d = VariantToDate(value);
      const double day = WholeDay(d), today = Today();
      if (day < today + min_ || day > today + max_) return;
      // Another time on the day already held is not a change: with noon on Friday held, 15:00 on
      // Friday is ignored.
      if (day == WholeDay(PackedToDateTime(value_))) return;
      packed = DateTimeToPacked(d);
    } else {
      const DATE d = VariantToDate(value);
      // Keeps the time of day and puts it on today. The fraction is taken without its sign because
      // a date before the OLE epoch is negative while its fraction still counts forward: -1.25
      // means 06:00, as 1.25 does.
      packed = DateTimeToPacked(Today() + std::fabs(d - std::trunc(d)));
      if (packed == value_) return;
    }
  } catch (const std::exception&) {
    return;  // a value that does not convert is ignored
  }
  // For a date or time a packed 0 is refused; for a number 0 is an ordinary value.
  if (packed == 0 && kind_ != ukNumeric) return;
  value_ = packed;
  UpdateArrowState();
  Changed();
}

// Decides three things at once: whether Decrease acts, whether the down arrow is drawn at full
// strength, and where the highlight may rest. A time has no lower end, and a list without a
// selection (-1) cannot go down.
bool TUpDownControl::CanDecrease() const {
  switch (kind_) {
    case ukNumeric:
      return value_ > min_;
    case ukDate:
      // Worked out from today at each call, so the limit moves on by itself when midnight passes.
      return value_ > DateTimeToPacked(Today() + min_);
    case ukTime:
      return true;
    case ukList:
      return items_->Count() > 0 && selected_ >= 1;
  }
  return false;
}

bool TUpDownControl::CanIncrease() const {
  switch (kind_) {
    case ukNumeric:
      return value_ < max_;
    case ukDate:
      return value_ < DateTimeToPacked(Today() + max_);
    case ukTime:
      return true;
    case ukList:
      return items_->Count() > 0 && selected_ < items_->Count() - 1;
  }
  return false;
}

void TUpDownControl::Decrease() {
  if (!CanDecrease()) return;
  switch (kind_) {
    case ukNumeric:
      // Computed in 64 bits so that a value near the end of the 32-bit range cannot wrap before
      // the limit is applied. With min 0 and step 30, 20 goes to 0 and not to -10.
      value_ = int32_t(std::max<int64_t>(min_, int64_t(value_) - step_));
      break;
    case ukDate:
      // A date moves by one day; step_ plays no part in it.
      value_ = DateTimeToPacked(PackedToDateTime(value_) - 1);
      break;
    case ukTime:
      // step_ counts minutes here and a day is 1.0, so 30 becomes 30/1440, taking 10:30 to 10:00.
      value_ = DateTimeToPacked(PackedToDateTime(value_) - step_ / 1440.0);
      break;
    case ukList:
      --selected_;
      break;
  }
  UpdateArrowState();
  Changed();
}

void TUpDownControl::Increase() {
  if (!CanIncrease()) return;
  switch (kind_) {
    case ukNumeric:
      // The mirror of Decrease: with max 100 and step 30, 90 goes to 100.
      value_ = int32_t(std::min<int64_t>(max_, int64_t(value_) + step_));
      break;
    case ukDate:
      value_ = DateTimeToPacked(PackedToDateTime(value_) + 1);
      break;
    case ukTime:
      value_ = DateTimeToPacked(PackedToDateTime(value_) + step_ / 1440.0);
      break;
    case ukList:
      ++selected_;
      break;
  }
  UpdateArrowState();
  Changed();
}

// Keeps the rule that the highlight is on an arrow that can step, or on none when neither can. A
// highlight that is still usable stays put; from none, up is preferred. For example, a number
// raised to its maximum has its highlight moved from up to down. Call it after anything that
// changes the value, the selection or the items that can be reached.
void TUpDownControl::UpdateArrowState() {
  const bool down = CanDecrease(), up = CanIncrease();
  if (!down && !up)
    arrow_ = uaNone;
  else if (arrow_ == uaNone)
    arrow_ = up ? uaUp : uaDown;
  else if (arrow_ == uaDown && !down)
    arrow_ = uaUp;
  else if (arrow_ == uaUp && !up)
    arrow_ = uaDown;
  Invalidate();
}

// The arrow asked for is only a wish: UpdateArrowState moves it to the other side if that one
// cannot step.
void TUpDownControl::SetArrow(TArrow arrow) {
  arrow_ = arrow;
  UpdateArrowState();
}

void TUpDownControl::Changed() {
  // When no message can be made, nothing is sent and the change still stands.
  if (ComPtr<ISolvanMessage> m = NewControlMessage("selection-changed")) OleCheck(m->Send());
}

std::string TUpDownControl::FormatValue() {
  const auto& settings = solvan::locale::ProcessFormatSettings();
  switch (kind_) {
    case ukNumeric: {
      if (caption_ == "{caption}") return std::to_string(value_);
      ComPtr<TDictionary> values = TDictionary::CreateCounted();
      // The number is offered under both names, so "{value} min" and "{caption} min" each show "50
      // min" for 50.
      values->SetValue("caption", Variant(value_));
      values->SetValue("value", Variant(value_));
      return ExpandPlaceholders(caption_, values.get());
    }
    case ukDate: {
      const DATE d = PackedToDateTime(value_);
      if (!SameText(date_time_format_, "nice")) return solvan::locale::FormatDateTime(date_time_format_, d, settings);
      const double day = WholeDay(d), today = Today();
      if (today == day + 1) return TranslateText("Yesterday", true);
      if (day == today) return TranslateText("Today", true);
      if (day == today + 1) return TranslateText("Tomorrow", true);
      // Weekday names stop at six days ahead: the seventh has the same weekday as today and would
      // be ambiguous. On a Thursday, today + 6 shows "Wednesday" and today + 7 the long date, as
      // do days before yesterday.
      if (day >= today + 2 && day <= today + 6) return solvan::locale::FormatDateTime("dddd", d, settings);
      return solvan::locale::FormatDateTime("dddddd", d, settings);
    }
    case ukTime:
      return solvan::locale::FormatDateTime(date_time_format_, PackedToDateTime(value_), settings);
    case ukList:
      if (selected_ < 0) return "";
      // Placeholders are filled in first, so the translation is looked up for the finished text
      // and not for the pattern.
      return TranslateText(ExpandPlaceholders(caption_, items_->Item(selected_).get()));
  }
  return "";
}

// From left to right come the text, the down arrow and the up arrow, with a gap before each arrow.
// The arrows are squares whose side is the shorter side of the control. At 200 by 40 with a gap of
// 4 pixels, the text is 112 wide and the arrows start at 116 and 160. On a very narrow control the
// text width comes out negative. Painting and Click share these boxes, so what is drawn is also
// what is hit.
gfx::Rect TUpDownControl::TextBox() const {
  const Rect c = ClientRect();
  const int a = std::min(c.width, c.height);
  const int s = ResolveRelativeSize(c.width, spacing_, 1);
  return {c.x, c.y, c.width - 2 * a - 2 * s, c.height};
}

gfx::Rect TUpDownControl::DownBox() const {
  const Rect c = ClientRect();
  const int a = std::min(c.width, c.height);
  const int s = ResolveRelativeSize(c.width, spacing_, 1);
  return {c.x + c.width - 2 * a - s, c.y, a, a};
}

gfx::Rect TUpDownControl::UpBox() const {
  const Rect c = ClientRect();
  const int a = std::min(c.width, c.height);
  return {c.x + c.width - a, c.y, a, a};
}

void TUpDownControl::PaintArrow(gfx::Graphics& g, const gfx::Rect& box, int padding, bool highlighted,
                                bool focused, bool usable, TImageResource* image) {
  // The highlight shows only while the control has the focus; otherwise both arrows get the
  // unselected frame.
  TFrameResource* frame = highlighted && focused ? sel_frame_.get() : unsel_frame_.get();
  if (frame != nullptr) {
    gfx::Rect r = box;
    frame->Draw(g, r);
  }
  gfx::Rect r = Inset(box, padding, padding);
  r = Inset(r, ResolveRelativeSize(r.width, image_padding_, 1), ResolveRelativeSize(r.height, image_padding_, 1));
  // Set on each paint because the picture is kept between paints and would otherwise hold the
  // opacity of the last one.
  image->SetAlpha(usable ? 1.0 : disabled_alpha_);
  image->Draw(g, r, 1, 1, true, 2);
}

void TUpDownControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g) {
    const bool focused = Focused();
    const gfx::Rect text_box = TextBox();
    // One padding, taken from the text box, serves the text and both arrows, so they line up.
    const int p = ResolveRelativeSize(std::min(text_box.width, text_box.height), padding_, 1);
    if (TFrameResource* frame = focused ? sel_frame_.get() : unsel_frame_.get()) {
      gfx::Rect r = text_box;
      frame->Draw(*g, r);
    }
    if (TTextFormatResource* format = focused ? sel_format_.get() : unsel_format_.get())
      format->DrawText(*g, FormatValue(), Inset(text_box, p, p));
    PaintArrow(*g, DownBox(), p, arrow_ == uaDown, focused, CanDecrease(), down_image_.get());
    PaintArrow(*g, UpBox(), p, arrow_ == uaUp, focused, CanIncrease(), up_image_.get());
  }
  // Runs even when BeginPaint gave no graphics, in which case it receives null.
  FlushPaint(std::move(g), clip);
}

// Returns true to leave the message to others and false when it has been used. UP and DOWN hand
// the focus to a neighbouring control and never change the value; only SELECT steps, in the
// direction of the highlighted arrow.
bool TUpDownControl::HandleMessage(ISolvanSystem*, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  if (!SameText(subject, "command")) return true;
  const std::string command = ItemText(message, "command");
  auto is = [&](const char* word) { return SameText(command, word); };
  if (is("UP")) {
    FindControlInDirection(dirUp);
  } else if (is("DOWN")) {
    FindControlInDirection(dirDown);
  } else if (is("LEFT")) {
    // The down arrow sits left of the up arrow, so LEFT first moves the highlight there. When it
    // is there already, or down cannot step, the focus leaves to the left. RIGHT mirrors this.
    if (CanDecrease() && arrow_ == uaUp)
      SetArrow(uaDown);
    else
      FindControlInDirection(dirLeft);
  } else if (is("RIGHT")) {
    if (CanIncrease() && arrow_ == uaDown)
      SetArrow(uaUp);
    else
      FindControlInDirection(dirRight);
  } else if (is("SELECT")) {
    if (arrow_ == uaDown)
      Decrease();
    else if (arrow_ == uaUp)
      Increase();
    else
      return true;
  } else {
    return true;
  }
  return false;
}

// Click is given no position, so the point of release is kept for it to tell which arrow was hit.
void TUpDownControl::MouseUp(const solvan::ui::MouseEvent& e) { last_click_ = e.pos; }

// A click anywhere takes the focus, but only one inside an arrow box steps; a click on the text
// does nothing more.
void TUpDownControl::Click() {
  TBaseControl::Click();
  if (!Focused() && CanFocus()) {
    SetFocus();
    Invalidate();
  }
  if (Inside(DownBox(), last_click_)) {
    // The step comes before the highlight, so SetArrow judges the new value: a click that takes 11
    // down to a minimum of 10 leaves the up arrow highlighted.
    Decrease();
    SetArrow(uaDown);
  } else if (Inside(UpBox(), last_click_)) {
    Increase();
    SetArrow(uaUp);
  }
}

// Turning the wheel forward lowers the value. One event makes one step whatever the size of its
// delta, and it is reported as handled even at a limit, where nothing moves.
bool TUpDownControl::MouseWheel(const solvan::ui::WheelEvent& e) {
  if (e.delta > 0) {
    Decrease();
    SetArrow(uaDown);
  } else {
    Increase();
    SetArrow(uaUp);
  }
  return true;
}

// The frame, the text format and the arrow highlight all depend on the focus, so gaining it needs
// a repaint, as does losing it.
void TUpDownControl::FocusEnter() {
  TBaseControl::FocusEnter();
  Invalidate();
}

void TUpDownControl::FocusExit() {
  TBaseControl::FocusExit();
  Invalidate();
}
