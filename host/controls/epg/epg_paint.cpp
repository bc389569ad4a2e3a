// Painting of the guide: the header band with the date, the slot times and
// the now marker; each row's channel cell (number, name, logo) and its
// programmes placed by their times, with points where they run past the
// window, the record indicator and the colours of the categories.
#include <algorithm>
#include <charconv>
#include <exception>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/path_utils.h"
#include "foundation/placeholders/image_lookup.h"
#include "host/controls/epg/epg_control.h"
#include "host/controls/epg/epg_times.h"
#include "host/screens/frames/frame_resource.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/text_format_resource.h"
#include "interfaces/tv.h"
#include "platform/gfx/graphics.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::VariantToString;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;
using namespace epg_times;

namespace {

// The guide's fixed painting objects; they depend on no attribute.
const gfx::SolidBrush& EmptyBrush() {
  // A function-local static is built on first use and then kept, so a brush is created once and
  // shared by later paints.
  static const gfx::SolidBrush brush(0x33000000);
  return brush;
}
const gfx::SolidBrush& SelectedBrush() {
  static const gfx::SolidBrush brush(0xFF00B200);
  return brush;
}
const gfx::SolidBrush& ProgramBrush() {
  static const gfx::SolidBrush brush(0xFF000080);
  return brush;
}
const gfx::Pen& OutlinePen() {
  // The inset alignment keeps the 2-pixel stroke inside the path, so an outline does not spill
  // into the neighbouring programme or row.
  static const gfx::Pen pen = [] {
    gfx::Pen p(0x50FFFFFF, 2);
    p.SetAlignment(gfx::PenAlignment::Inset);
    return p;
  }();
  return pen;
}

gfx::Rect ToGfx(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }
// The result can have no width or a negative one: 3 pixels less 2 on each side gives -1. The
// drawing helpers below test for that, so callers need not.
ui::Rect Shrink(const ui::Rect& r, int dx, int dy) { return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy}; }

void Fill(gfx::Graphics& g, const gfx::Brush& brush, const ui::Rect& r) {
  if (r.width > 0 && r.height > 0) g.FillRectangle(brush, ToGfx(r));
}

void DrawText(gfx::Graphics& g, TTextFormatResource* format, const std::string& text, const ui::Rect& r) {
  if (format != nullptr && !text.empty() && r.width > 0 && r.height > 0) format->DrawText(g, text, ToGfx(r));
}

void DrawFrame(gfx::Graphics& g, TFrameResource* frame, const ui::Rect& r) {
  if (frame == nullptr || r.width <= 0 || r.height <= 0) return;
  gfx::Rect inner = ToGfx(r);
  frame->Draw(g, inner);
}

void DrawImage(gfx::Graphics& g, TImageResource* image, const ui::Rect& r) {
  if (image != nullptr && r.width > 0 && r.height > 0) image->DrawStretched(g, ToGfx(r));
}

// A colour written as hexadecimal ARGB digits; false for any other text.
bool HexColor(const std::string& text, uint32_t& color) {
  // Eight digits are what 32 bits hold. The comparison of end rejects trailing characters, so
  // "12G" fails although color already holds 0x12 by then; use color only after true. Fewer than
  // eight digits leave the alpha at 0.
  if (text.empty() || text.size() > 8) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), color, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// A channel's short name comes from outside listings data: it names a logo
// only when it cannot reach outside the logo folder.
bool SafeLogoName(const std::string& name) {
  // The explicit length 3 keeps the NUL character in the set of rejected ones; without it the
  // string would end before it. Two dots in a row are refused anywhere, even inside a longer name.
  return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace

// The date must stay first and the slot times after it in order, because PaintHeader takes a
// text's index for its slot. A window from 14:30 with three slots gives, in English, "Sun 12/20",
// "2:30 PM", "3:00 PM", "3:30 PM".
std::vector<std::string> TEPGControl::HeaderTexts() {
  const auto& settings = solvan::locale::ProcessFormatSettings();
  std::vector<std::string> texts{solvan::locale::FormatDateTime("ddd m/d", window_start_, settings)};
  const DATE first = TruncToMinute(window_start_);
  for (int k = 0; k < std::max(time_slots_, 1); ++k)
    texts.push_back(solvan::locale::FormatDateTime("t", first + 30 * k * kMinute, settings));
  return texts;
}

void TEPGControl::PaintHeader(gfx::Graphics& graphics) {
  const Rect band = GetHeaderRect();
  Rect b{band.x, band.y, band.width - 1, band.height - 1};
  b.height -= Display().RowSpace;
  const int padding = static_cast<int>(Display().InFramePadding);
  const std::vector<std::string> texts = HeaderTexts();
  // SplitChannelColumn also cuts b down to the programme area, so this has to come before the
  // loop, which places the slots in b.
  DrawText(graphics, title_format_.get(), texts[0], Shrink(SplitChannelColumn(b), padding, padding));

  const DATE now = TruncToMinute(CurrentTime());
  const DATE first = TruncToMinute(window_start_);
  for (size_t k = 1; k < texts.size(); ++k) {
    const DATE t = first + 30 * static_cast<double>(k - 1) * kMinute, next = t + 30 * kMinute;
    const Rect slot = TimeSpanRect(b, t, next);
    // The marker goes down before the slot's text, which stays readable on top. It is one minute
    // wide less the 3 pixels a span leaves free, so in a long window it has no width and Fill
    // drops it.
    if (show_now_marker_ && IsTimeInRange(now, t, next))
      Fill(graphics, gfx::SolidBrush(now_marker_color_), TimeSpanRect(b, now, now + kMinute));
    // With 45-pixel rows and a wide slot the indent is 15 / 2 = 7 pixels. The slot's width caps it
    // in narrow slots.
    const int indent = std::min(Layout().RowHeight / 3, slot.width) / 2;
    DrawText(graphics, title_format_.get(), texts[k], {slot.x + indent, slot.y, slot.width - indent, slot.height});
  }
}

// Paints one row from left to right: the channel cell, then the programmes in list order with the
// gaps between them. Failed engine calls made here directly raise through OleCheck and end the
// row's painting.
void TEPGControl::PaintItem(gfx::Graphics& graphics, int /*column*/, bool selected, const Rect& rect, int row) {
  if (!groups_ || row < 0) return;
  int32_t count = 0;
  OleCheck(groups_->get_Count(&count));
  if (row >= count) return;
  const TGridDisplay& d = Display();
  const TGridResources& res = Resources();
  ComPtr<ITVChannel> channel = ChannelAt(row);
  Rect r{rect.x, rect.y, rect.width, rect.height - d.RowSpace};
  r = Shrink(r, d.OutFramePadding, d.OutFramePadding);
  const int row_height = r.height;
  // This must precede get_Programs, since a row's programmes are asked for only when the row is
  // first needed in the current window.
  LoadRowPrograms(row);
  PaintChannelCell(graphics, channel.get(), selected, r);
  const Rect area = r;

  ComPtr<ITVProgramList> list;
  OleCheck(groups_->get_Programs(row, list.put()));
  int32_t n = 0;
  OleCheck(list->get_Count(&n));
  // A gap lights up when the selected time lies in it, so the selection stays visible where the
  // row has no programme.
  const auto gap = [&](DATE from, DATE to) {
    const bool lit = selected && IsTimeInRange(selected_time_, from, to);
    Fill(graphics, lit ? SelectedBrush() : EmptyBrush(), TimeSpanRect(area, from, to));
  };
  // t is the time up to which the row is painted. With programmes ending at 12:15 and next
  // starting at 12:30, t is 12:15 and the gap between is filled; a row without programmes becomes
  // one gap over the whole window.
  DATE t = window_start_;
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ITVProgram> p;
    OleCheck(list->get_Items(i, p.put()));
    DATE start = 0, end = 0;
    OleCheck(p->get_StartTime(&start));
    OleCheck(p->get_EndTime(&end));
    // Skipped before t is touched: an end of 0 would set t to 0, and the closing gap would then
    // paint over the whole row.
    if (end == 0) continue;
    if (Before(t, start)) gap(t, start);
    t = end;
    Rect c = TimeSpanRect(area, start, end);
    // Minutes visible inside the window, not the programme's length. Rounding to whole seconds
    // first keeps 12:30 to 12:34 at 240 / 60 = 4, where a tiny floating-point shortfall would
    // otherwise give 3.
    const int64_t minutes = std::llround((Earlier(end, window_end_) - Later(start, window_start_)) * 86400.0) / 60;
    const bool began_before = Before(start, window_start_), runs_on = Before(window_end_, end);
    const bool lit = selected && IsTimeInRange(selected_time_, start, end);

    if (categories_) {
      // The colours fill the whole cell and the programme is then drawn 2 pixels smaller on top,
      // so they show as a border and beside the points. The order matters.
      PaintCategories(graphics, p.get(), c);
      c = Shrink(c, 2, 2);
    }
    const int a = std::min(row_height / 3, c.width);
    if (!use_frames_) {
      const float left = float(c.x), top = float(c.y), right = float(c.x + c.width), bottom = float(c.y + c.height);
      const float middle = float(c.y + c.height / 2);
      // The outline runs from the bottom left up the left side, along the top and down the right
      // side; CloseFigure adds the bottom edge. For a cell from x 100 to 300 and a = 15, a left
      // point goes through 115, 100 and 115.
      gfx::GraphicsPath path;
      if (began_before) {
        path.AddLine(left + a, bottom, left, middle);
        path.AddLine(left, middle, left + a, top);
      } else {
        path.AddLine(left, bottom, left, top);
      }
      if (runs_on) {
        path.AddLine(left + (began_before ? a : 0), top, right - a, top);
        path.AddLine(right - a, top, right, middle);
        path.AddLine(right, middle, right - a, bottom);
      } else {
        path.AddLine(left + (began_before ? a : 0), top, right, top);
        path.AddLine(right, top, right, bottom);
      }
      path.CloseFigure();
      graphics.FillPath(lit ? SelectedBrush() : ProgramBrush(), path);
      graphics.DrawPath(OutlinePen(), path);
    } else {
      DrawFrame(graphics, lit ? res.SelectedFrame.get() : res.UnselectedFrame.get(), c);
      // In low rows or narrow cells a - 12 is zero or negative, and DrawImage then draws no
      // marker.
      Rect marker{c.x, c.y + 12, a - 12, c.height - 24};
      if (began_before && minutes > 2) {
        marker.x += 2;
        DrawImage(graphics, res.ScrollUpImage.get(), marker);
      }
      if (runs_on && minutes > 2) {
        marker.x = c.x + c.width - marker.width - 4;
        DrawImage(graphics, res.ScrollDownImage.get(), marker);
      }
    }
    const int padding = static_cast<int>(d.InFramePadding);
    // Half a point's depth is kept free on both sides. 2 * (a / 2) rather than a keeps this even
    // for odd depths: a = 15 takes 7 from each side, 14 in all.
    Rect text{c.x + a / 2, c.y, c.width - 2 * (a / 2), c.height};
    text = Shrink(text, padding, padding);
    if (minutes > 5) PaintProgramText(graphics, p.get(), began_before, text);
  }
  if (Before(t, window_end_)) gap(t, window_end_);
}

// Tries the rules in order and fills the cell for each one that matches, so of several opaque
// colours the last is seen. The genres are fetched when a rule first needs them and reused for the
// rest.
void TEPGControl::PaintCategories(gfx::Graphics& graphics, ITVProgram* program, const Rect& cell) {
  std::string program_type;
  OleCheck(program->get_ProgramType(&program_type));
  ComPtr<ISolvanItem> genres;
  for (int32_t i = 0; i < categories_->Count(); ++i) {
    uint32_t color = 0;
    // A colour that is no hexadecimal number cannot be filled: the rule is skipped.
    if (!HexColor(categories_->GetName(i), color)) continue;
    const std::string category = VariantToString(categories_->GetValueAt(i));
    const gfx::SolidBrush brush(color);
    // For a programme of another type, "movies" goes on to the genre look-up like any other name.
    if (program_type == "MV" && category == "movies") {
      Fill(graphics, brush, cell);
      continue;
    }
    // The try block sits inside the loop, so a rule that fails is logged and the following ones
    // still get their turn.
    try {
      if (!genres) {
        ComPtr<ITVProgramDetails> details;
        OleCheck(program->get_Details(details.put()));
        if (details) OleCheck(details->get_Genres(genres.put()));
      }
      if (!genres) continue;
      size_t from = 0;
      // The last piece sets from to size + 1, which ends the loop. "Sport,Weather" has 13
      // characters: the pieces start at 0 and 6, then from is 14.
      while (from <= category.size()) {
        const size_t comma = std::min(category.find(',', from), category.size());
        std::string name = category.substr(from, comma - from);
        from = comma + 1;
        std::replace(name.begin(), name.end(), '+', ' ');
        VARIANT_BOOL has = VARIANT_FALSE;
        // The rule's name is translated before the look-up: with "Forecast=Weather" in the
        // language file, a rule for "Forecast" matches the genre "Weather".
        OleCheck(genres->Exists(TranslateText(name, true), &has));
        if (has == VARIANT_FALSE) continue;
        Fill(graphics, brush, cell);
        // One matching name is enough; a second fill would make a translucent colour denser.
        break;
      }
    } catch (const std::exception& e) {
      DebugLog(std::string("Matching a category failed : ") + e.what());
    }
  }
}

void TEPGControl::PaintChannelCell(gfx::Graphics& graphics, ITVChannel* channel, bool selected, Rect& row) {
  const TGridResources& res = Resources();
  // The split comes before anything that may fail, so the caller gets its programme area even when
  // the channel's texts cannot be read.
  Rect h = SplitChannelColumn(row);
  if (categories_) h = Shrink(h, 2, 2);
  if (use_frames_)
    DrawFrame(graphics, selected ? res.SelectedFrame.get() : res.UnselectedFrame.get(), h);
  else
    Fill(graphics, selected ? SelectedBrush() : EmptyBrush(), h);
  const int padding = static_cast<int>(Display().InFramePadding);
  h = Shrink(h, padding, padding);
  try {
    std::string name;
    OleCheck(channel->get_ShortName(&name));
    int32_t number = 0;
    OleCheck(channel->get_Number(&number));
    if (display_icons_) {
      Rect logo = h;
      if (channel_display_type_ != 3) logo.width = static_cast<int>(h.width * 0.4);
      // The name is data, handed to the look-up as it stands.
      const std::string file =
          SafeLogoName(name) ? solvan::text::FindImageFile(GetDataFolder() + "tv/channel_icons/", name) : "";
      if (!file.empty() && ThemeStack() != nullptr) {
        if (std::unique_ptr<TImageResource> image = LoadImageResource(*ThemeStack(), file, false)) {
          image->SetAlpha(0.9);
          DrawImage(graphics, image.get(), logo);
        }
      }
      // The space is given up even when no logo was found, so the texts of all rows start at the
      // same place. A cell 100 wide leaves 60 for the text.
      h.x += logo.width;
      h.width -= logo.width;
    }
    std::string text;
    switch (channel_display_type_) {
      case 0: text = std::to_string(number) + " " + name; break;
      case 1: text = name; break;
      case 2: text = std::to_string(number); break;
      default: break;
    }
    DrawText(graphics, res.SelectedTextFormat.get(), text, h);
  } catch (const std::exception& e) {
    DebugLog(std::string("Painting a channel cell failed : ") + e.what());
  }
}

void TEPGControl::PaintProgramText(gfx::Graphics& graphics, ITVProgram* program, bool began_before, Rect t) {
  const TGridResources& res = Resources();
  std::string title, subtitle;
  OleCheck(program->get_Title(&title));
  if (two_line_display_) OleCheck(program->get_Subtitle(&subtitle));
  VARIANT_BOOL recorded = VARIANT_FALSE;
  OleCheck(program->get_IsToBeRecorded(&recorded));
  if (recorded != VARIANT_FALSE) {
    // The indicator is a centred square at the right. In a text area 126 by 45, s is min(63, 22) =
    // 22, the square starts 11 down, and 2 pixels less on each side leave 18 by 18. The text loses
    // those 22 pixels of width.
    const int s = std::min(t.width / 2, t.height / 2);
    const Rect area{t.x + t.width - s, t.y, s, t.height};
    const int side = std::min(area.width, area.height);
    const Rect square{area.x + (area.width - side) / 2, area.y + (area.height - side) / 2, side, side};
    DrawImage(graphics, record_indicator_.get(), Shrink(square, 2, 2));
    t.width -= s;
  }
  // Also the way taken without two-line display, since the subtitle was then never read.
  if (subtitle.empty()) {
    DrawText(graphics, res.SelectedTextFormat.get(), title, t);
    return;
  }
  // Beside a left point, two lines of text start 6 pixels further in; framed cells have no point.
  if (began_before && !use_frames_) {
    t.x += 6;
    t.width -= 6;
  }
  // A height of 45 gives the title 27 pixels; the subtitle starts at 30 and has the remaining 15.
  const int h1 = static_cast<int>(t.height * 0.6);
  DrawText(graphics, res.SelectedTextFormat.get(), title, {t.x, t.y, t.width, h1});
  TTextFormatResource* second = second_line_format_ ? second_line_format_.get() : res.UnselectedTextFormat.get();
  DrawText(graphics, second, subtitle, {t.x, t.y + h1 + 3, t.width, t.height - h1 - 3});
}
