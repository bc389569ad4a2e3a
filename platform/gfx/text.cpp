// Text on pango: one font map and context per thread (pango objects are not
// to be shared between threads), grey anti-aliasing without outline hinting,
// layouts made once at 96 dpi and drawn under any transform, and a cache of
// layouts.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/gfx/graphics.h"
#include "platform/gfx/text.h"

namespace solvan::gfx {
namespace {

constexpr double kScale = PANGO_SCALE;
constexpr size_t kCacheEntries = 1024;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

struct Laid {
  PangoLayout* layout = nullptr;
  // Logical extents in pixels, relative to the layout's origin.
  double lx = 0, ly = 0, tw = 0, th = 0;
  bool width_bound = false;  // pango places the lines inside the box width
};

// The caller frees the result. The size is absolute, so the context's resolution does not scale it
// again: 9 pt is 12 px, which is 12288 pango units.
PangoFontDescription* Describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.Family().c_str());
  pango_font_description_set_absolute_size(d, font.SizeInPixels() * kScale);
  pango_font_description_set_weight(d, (font.Style() & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, (font.Style() & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Holds one thread's pango context and its cached layouts. lru_ owns the entries, newest first,
// and index_ finds them by key; the two must change together, since index_ stores iterators into
// lru_.
class TextContext {
 public:
  TextContext() {
    // The thread's default font map: pango keeps it for the thread's life.
    ctx_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(ctx_, 96);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    // Whole-pixel ascent and descent, as pango's own tools lay text out.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(ctx_, o);
    cairo_font_options_destroy(o);
  }
  ~TextContext() {
    for (auto& e : lru_) g_object_unref(e.second.layout);
    g_object_unref(ctx_);
  }

  PangoContext* Context() const { return ctx_; }

  // The returned reference stays good until later calls on this thread push the entry out, so use
  // it before asking for further layouts. A box side of 0 means no limit.
  const Laid& Get(std::string_view text, const Font& font, const StringFormat& f, double bw, double bh) {
    char dims[96];
    // What Build reads from the format and box has to be in the key, or different layouts would
    // share an entry. Sizes are rounded to three decimals, so widths 100.0001 and 100.0002 share
    // one.
    std::snprintf(dims, sizeof dims, "|%d|%d|%x|%d|%.3f|%.3f|", int(f.alignment), int(f.line_alignment), unsigned(f.flags),
                  int(f.trimming), bw, bh);
    std::string key;
    key.reserve(text.size() + font.Key().size() + 48);
    key.append(font.Key()).append(dims).append(text);
    auto it = index_.find(key);
    if (it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
    Laid laid = Build(text, font, f, bw, bh);
    lru_.emplace_front(key, laid);
    index_.emplace(std::move(key), lru_.begin());
    // The new entry is at the front, so the one dropped is another. Its index entry goes before
    // the list node, because the key is read from that node.
    if (lru_.size() > kCacheEntries) {
      g_object_unref(lru_.back().second.layout);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    return lru_.front().second;
  }

 private:
  // The caller owns the result. The attributes span whatever text is set later, which lets
  // TrimLine measure trial strings on the same layout that Build returns.
  PangoLayout* NewLayout(const Font& font) const {
    PangoLayout* l = pango_layout_new(ctx_);
    PangoFontDescription* d = Describe(font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    if (font.Style() & (FontStyleUnderline | FontStyleStrikeout)) {
      PangoAttrList* attrs = pango_attr_list_new();
      if (font.Style() & FontStyleUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font.Style() & FontStyleStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(l, attrs);
      pango_attr_list_unref(attrs);
    }
    return l;
  }

  // Natural width in pixels, from the logical extents. It replaces the layout's text, so Build has
  // to set the final text after trimming.
  static double WidthOf(PangoLayout* l, const std::string& s) {
    pango_layout_set_text(l, s.data(), int(s.size()));
    PangoRectangle r;
    pango_layout_get_extents(l, nullptr, &r);
    return r.width / kScale;
  }

  // The longest prefix, cut at one of the candidate byte offsets, that fits
  // with the suffix behind it; -1 when none does.
  static int LongestFit(PangoLayout* l, const std::string& s, const std::vector<size_t>& cuts, const std::string& suffix,
                        double bw) {
    // Binary search; it relies on ascending cuts and on a longer prefix not being narrower. With
    // cuts {0, 1, 2, 3} where 2 is the last to fit, mid goes 1, 2, 3 and best ends at 2.
    int lo = 0, hi = int(cuts.size()) - 1, best = -1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (WidthOf(l, s.substr(0, cuts[size_t(mid)]) + suffix) <= bw) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best;
  }

  // One paragraph cut to the box width by a trimming mode pango lacks.
  static std::string TrimLine(PangoLayout* l, const std::string& s, StringTrimming mode, double bw) {
    if (WidthOf(l, s) <= bw) return s;
    // Byte offsets to cut at. chars has the character starts, so a cut does not split a UTF-8
    // sequence; words has the first space after a word, so no trailing space is kept. "ab  cd ef"
    // gives words 2 and 6.
    std::vector<size_t> chars, words;
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
      size_t at = size_t(p - s.c_str());
      chars.push_back(at);
      if (at > 0 && *p == ' ' && s[at - 1] != ' ') words.push_back(at);
    }
    auto cut = [&](const std::vector<size_t>& at, const std::string& suffix) -> std::string {
      int k = LongestFit(l, s, at, suffix, bw);
      return k < 0 ? std::string() : s.substr(0, at[size_t(k)]) + suffix;
    };
    switch (mode) {
      case StringTrimming::Character: return cut(chars, "");
      case StringTrimming::Word: {
        // A first word wider than the box leaves no word cut that fits; the line is then cut
        // inside the word.
        std::string r = cut(words, "");
        return r.empty() ? cut(chars, "") : r;
      }
      case StringTrimming::EllipsisWord: {
        std::string r = cut(words, kEllipsis);
        return r.empty() ? cut(chars, kEllipsis) : r;
      }
      case StringTrimming::EllipsisPath: {
        // Keeps the last separator and what follows, and shortens the part before it. In
        // "dir/sub/file.txt" sep is 7 and head offers cuts 0 to 6, so at least one character
        // before the separator goes. If the tail alone is too wide, the line is cut from its end
        // instead.
        size_t sep = s.find_last_of("/\\");
        if (sep != std::string::npos && sep > 0) {
          std::string tail = kEllipsis + s.substr(sep);
          std::vector<size_t> head;
          for (size_t c : chars)
            if (c < sep) head.push_back(c);
          if (WidthOf(l, tail) <= bw) {
            int k = LongestFit(l, s, head, tail, bw);
            return (k < 0 ? std::string() : s.substr(0, head[size_t(k)])) + tail;
          }
        }
        return cut(chars, kEllipsis);
      }
      default: return s;
    }
  }

  // Either pango gets the width and wraps or ellipsizes, aligning the lines inside the box itself,
  // or the width stays unset and Place does the aligning. In the second case the text may first be
  // shortened by TrimLine.
  Laid Build(std::string_view text, const Font& font, const StringFormat& f, double bw, double bh) const {
    Laid laid;
    PangoLayout* l = NewLayout(font);
    laid.layout = l;
    pango_layout_set_alignment(l, f.alignment == StringAlignment::Center ? PANGO_ALIGN_CENTER
                                  : f.alignment == StringAlignment::Far  ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT);
    std::string shown(text);
    bool nowrap = f.Has(StringFormatFlags::NoWrap);
    bool ellipsis_end = f.trimming == StringTrimming::EllipsisCharacter;
    if (bw > 0) {
      if (!nowrap) {
        laid.width_bound = true;
        pango_layout_set_width(l, int(bw * kScale));
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        // While wrapping, the three ellipsis modes act alike: pango fills the height with lines
        // and ends the last one with an ellipsis. Without a height the whole text wraps.
        bool ellipsis = ellipsis_end || f.trimming == StringTrimming::EllipsisWord ||
                        f.trimming == StringTrimming::EllipsisPath;
        if (ellipsis && bh > 0) {
          pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
          pango_layout_set_height(l, int(bh * kScale));
        }
      } else if (ellipsis_end) {
        laid.width_bound = true;
        pango_layout_set_width(l, int(bw * kScale));
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
      } else if (f.trimming != StringTrimming::None) {
        // Lines are cut one at a time and joined again with their line breaks; the empty piece
        // after a trailing break is handled too, so that break survives. Setting a width here
        // would make pango wrap.
        std::string out;
        size_t start = 0;
        while (true) {
          size_t nl = shown.find('\n', start);
          out += TrimLine(l, shown.substr(start, nl == std::string::npos ? nl : nl - start), f.trimming, bw);
          if (nl == std::string::npos) break;
          out += '\n';
          start = nl + 1;
        }
        shown = std::move(out);
      }
    }
    pango_layout_set_text(l, shown.data(), int(shown.size()));
    PangoRectangle r;
    pango_layout_get_extents(l, nullptr, &r);
    laid.lx = r.x / kScale;
    laid.ly = r.y / kScale;
    laid.tw = r.width / kScale;
    laid.th = r.height / kScale;
    return laid;
  }

  PangoContext* ctx_;
  std::list<std::pair<std::string, Laid>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Laid>>::iterator> index_;
};

// The font configuration BeginLoadingFonts loads.
struct FontLoading {
  std::mutex mu;
  std::condition_variable done_cv;
  bool started = false, done = false;
};

FontLoading& Loading() {
  static FontLoading* loading = new FontLoading;  // the loader may outlive static objects
  return *loading;
}

// Returns at once if BeginLoadingFonts was not called or could not start its thread; otherwise
// blocks until FcInit has returned.
void WaitForFontLoading() {
  FontLoading& l = Loading();
  std::unique_lock lock(l.mu);
  l.done_cv.wait(lock, [&] { return !l.started || l.done; });
}

// The wait runs once per thread, before its context is built. The comma expression is a prvalue,
// so the object is constructed in place and no temporary releases its references.
TextContext& Texts() {
  // Pango's font map would load the configuration again beside the loader.
  thread_local TextContext context = (WaitForFontLoading(), TextContext());
  return context;
}

// Where text of this size starts in the box. A box of 100 and text of 40 give 30 for Center and 60
// for Far. A box of 0 acts as an anchor point: the same text starts at -20 or -40.
double Offset(StringAlignment a, double box, double size) {
  double room = box > 0 ? box - size : -size;
  return a == StringAlignment::Center ? room / 2 : a == StringAlignment::Far ? room : 0;
}

struct Placement {
  const Laid* laid;
  double bw, bh;        // the box in the text's own direction
  double ox, oy;        // where the layout's origin goes inside the box
  double x, y, w, h;    // the text's logical box inside the box
};

Placement Place(std::string_view text, const Font& font, const RectF& layout, const StringFormat& format) {
  bool vertical = format.Has(StringFormatFlags::DirectionVertical);
  Placement p{};
  p.bw = vertical ? layout.height : layout.width;
  p.bh = vertical ? layout.width : layout.height;
  p.laid = &Texts().Get(text, font, format, std::max(0.0, p.bw), std::max(0.0, p.bh));
  const Laid& l = *p.laid;
  // With a width set, lx already contains pango's alignment shift. Otherwise the offset is added
  // here, and subtracting lx puts the logical box, not the layout's origin, at that offset.
  p.ox = l.width_bound ? 0 : Offset(format.alignment, p.bw, l.tw) - l.lx;
  p.oy = Offset(format.line_alignment, p.bh, l.th) - l.ly;
  p.x = p.ox + l.lx;
  p.y = p.oy + l.ly;
  p.w = l.tw;
  p.h = l.th;
  return p;
}

}  // namespace

// A size that is zero, negative or not a number becomes 0. "Arial" at 9 pt in bold gets the key
// "Arial|9.000|1".
Font::Font(std::string family, float em_points, int style)
    : family_(std::move(family)), size_(em_points > 0 ? em_points : 0), style_(style) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "|%.3f|%d", size_, style_);
  key_ = family_ + buf;
}

float Font::GetHeight() const {
  if (height_ < 0) {
    PangoFontDescription* d = Describe(*this);
    PangoFontMetrics* m = pango_context_get_metrics(Texts().Context(), d, nullptr);
    int h = pango_font_metrics_get_height(m);
    // A font may report no line height; ascent plus descent then stands in.
    if (h <= 0) h = pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m);
    height_ = float(h / kScale);
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
  }
  return height_;
}

StringFormat StringFormat::GenericTypographic() {
  StringFormat f;
  f.flags = StringFormatFlags::LineLimit | StringFormatFlags::NoClip | StringFormatFlags::NoFitBlackBox;
  f.trimming = StringTrimming::None;
  return f;
}

StringFormat StringFormat::GenericDefault() { return StringFormat{}; }

// Repeated calls do nothing once a thread has started. started is set under the lock after the
// thread exists, so a failed start leaves no one waiting and a later call can try again.
void BeginLoadingFonts() {
  FontLoading& l = Loading();
  std::lock_guard lock(l.mu);
  if (l.started) return;
  try {
    std::thread([&l] {
      FcInit();
      std::lock_guard done(l.mu);
      l.done = true;
      l.done_cv.notify_all();
    }).detach();
    l.started = true;
  } catch (const std::system_error&) {
    // Without a thread pango loads the configuration itself.
  }
}

RectF MeasureString(std::string_view text, const Font& font, const RectF& layout, const StringFormat& format) {
  Placement p = Place(text, font, layout, format);
  if (format.Has(StringFormatFlags::DirectionVertical)) {
    // A point (x, y) in the text's direction lies at (right - y, top + x). A layout at (10, 20) of
    // 30 by 100, with text of 40 by 15 aligned Near, gives (25, 20, 15, 40).
    double right = layout.x + std::max(0.f, layout.width);
    return RectF{float(right - p.y - p.h), float(layout.y + p.x), float(p.h), float(p.w)};
  }
  return RectF{float(layout.x + p.x), float(layout.y + p.y), float(p.w), float(p.h)};
}

RectF Graphics::MeasureString(std::string_view text, const Font& font, const RectF& layout,
                              const StringFormat& format) const {
  return gfx::MeasureString(text, font, layout, format);
}

void Graphics::DrawString(std::string_view text, const Font& font, const RectF& layout, const StringFormat& format,
                          const Brush& brush) {
  if (!cr_ || text.empty()) return;
  Placement p = Place(text, font, layout, format);
  cairo_save(cr_);
  // The brush lies in world coordinates, whatever the text direction.
  SetSource(brush);
  cairo_set_operator(cr_, state_.compositing_mode == CompositingMode::SourceCopy ? CAIRO_OPERATOR_SOURCE
                                                                                 : CAIRO_OPERATOR_OVER);
  if (format.Has(StringFormatFlags::DirectionVertical)) {
    // From the top right corner, turned clockwise, text x runs down and text y runs left, which
    // matches the arithmetic in MeasureString.
    cairo_translate(cr_, layout.x + std::max(0.f, layout.width), layout.y);
    cairo_rotate(cr_, M_PI / 2);
  } else {
    cairo_translate(cr_, layout.x, layout.y);
  }
  // A side of 0 means no limit, so no clip is set. The path is not part of cairo's saved state,
  // and a leftover one would join the clip, hence the new path. Without anti-aliasing the clip has
  // no half-covered edge pixels.
  if (!format.Has(StringFormatFlags::NoClip) && p.bw > 0 && p.bh > 0) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, p.bw, p.bh);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_clip(cr_);
  }
  cairo_new_path(cr_);
  cairo_move_to(cr_, p.ox, p.oy);
  pango_cairo_show_layout(cr_, p.laid->layout);
  cairo_restore(cr_);
}

}  // namespace solvan::gfx
