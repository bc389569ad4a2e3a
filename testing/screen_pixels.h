// For display tests that judge what a screen looks like: a still picture of
// the X server's screen, boxes of a fill colour found in it, the text drawn
// on a fill, and the contrast of colours as the web's accessibility
// guidelines define it. Header only; the test links X11.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace solvan::testing {

using Rgb = uint32_t;  // 0xRRGGBB

inline int Channel(Rgb c, int shift) { return int((c >> shift) & 0xFF); }
inline int Red(Rgb c) { return Channel(c, 16); }
inline int Green(Rgb c) { return Channel(c, 8); }
inline int Blue(Rgb c) { return Channel(c, 0); }

// The largest difference of one channel.
inline int Distance(Rgb a, Rgb b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
  return d;
}

inline double RelativeLuminance(Rgb c) {
  auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(Red(c)) + 0.7152 * linear(Green(c)) + 0.0722 * linear(Blue(c));
}

// 1 for equal colours, 21 for black on white.
inline double Contrast(Rgb a, Rgb b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour of a theme's resource file ("<name r=.. g=.. b=../>"); 0x000000 when missing.
inline Rgb ThemeColour(const std::string& resources_file, const std::string& name) {
  std::ifstream in(resources_file);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string s = text.str();
  if (!std::regex_search(s, m, std::regex("<" + name + " r=\"(\\d+)\" g=\"(\\d+)\" b=\"(\\d+)\"")))
    return 0;
  return Rgb(std::stoi(m[1]) << 16 | std::stoi(m[2]) << 8 | std::stoi(m[3]));
}

// A rectangle by its inclusive edges; empty when right < left.
struct PixelBox {
  int left = 0, top = 0, right = -1, bottom = -1;
  bool Empty() const { return right < left || bottom < top; }
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
  int MidX() const { return (left + right) / 2; }
  int MidY() const { return (top + bottom) / 2; }
  void Add(int x, int y) {
    if (Empty()) {
      left = right = x, top = bottom = y;
      return;
    }
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
};

inline std::ostream& operator<<(std::ostream& out, const PixelBox& b) {
  return out << "[" << b.left << "," << b.top << " - " << b.right << "," << b.bottom << "]";
}

class ScreenShot {
 public:
  // The whole screen of the display at this moment.
  explicit ScreenShot(::Display* x) {
    width_ = DisplayWidth(x, DefaultScreen(x)), height_ = DisplayHeight(x, DefaultScreen(x));
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (image == nullptr) {
      width_ = height_ = 0;
      return;
    }
    pixels_.resize(size_t(width_) * height_);
    for (int y = 0; y < height_; ++y)
      for (int x0 = 0; x0 < width_; ++x0) pixels_[size_t(y) * width_ + x0] = Rgb(XGetPixel(image, x0, y)) & 0xFFFFFF;
    XDestroyImage(image);
  }
  // Waits until two pictures 300 ms apart are the same (the drawing is
  // done), at most a minute, and answers the last.
  static ScreenShot Still(::Display* x) {
    ScreenShot last(x);
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ScreenShot next(x);
      if (next.pixels_ == last.pixels_) return next;
      last = std::move(next);
    }
    return last;
  }

  // Writes the picture as a binary PPM file (for a failure's artefacts).
  bool Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << " " << height_ << "\n255\n";
    for (Rgb c : pixels_) out.put(char(Red(c))).put(char(Green(c))).put(char(Blue(c)));
    return bool(out);
  }
  // Waits until the picture differs from `before` and then holds still.
  static ScreenShot Changed(::Display* x, const ScreenShot& before) {
    for (int i = 0; i < 200; ++i) {
      ScreenShot next = Still(x);
      if (next.pixels_ != before.pixels_) return next;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return Still(x);
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb At(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // The box of every pixel within `area` for which the test holds.
  PixelBox Where(const std::function<bool(Rgb)>& test, PixelBox area = {}) const {
    if (area.Empty()) area = {0, 0, width_ - 1, height_ - 1};
    PixelBox box;
    for (int y = area.top; y <= area.bottom; ++y)
      for (int x = area.left; x <= area.right; ++x)
        if (test(At(x, y))) box.Add(x, y);
    return box;
  }
  // The box of the pixels connected to the seed (four ways) that are within
  // `tolerance` of the seed's colour.
  PixelBox Component(int sx, int sy, int tolerance) const {
    PixelBox box;
    if (!Inside(sx, sy)) return box;
    const Rgb seed = At(sx, sy);
    std::vector<bool> seen(pixels_.size());
    std::deque<std::pair<int, int>> todo{{sx, sy}};
    seen[size_t(sy) * width_ + sx] = true;
    while (!todo.empty()) {
      const auto [x, y] = todo.front();
      todo.pop_front();
      box.Add(x, y);
      for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        if (!Inside(nx, ny) || seen[size_t(ny) * width_ + nx] || Distance(At(nx, ny), seed) > tolerance) continue;
        seen[size_t(ny) * width_ + nx] = true;
        todo.push_back({nx, ny});
      }
    }
    return box;
  }
  // The text drawn on a fill inside the box: the pixels that differ clearly
  // from the fill at the box's left edge on their row. Only rows whose left
  // edge is within `spread` of the fill's colour count (a round corner's
  // rows start outside the fill).
  PixelBox Ink(const PixelBox& box, Rgb fill = 0, int spread = 255) const {
    PixelBox ink;
    for (int y = box.top; y <= box.bottom; ++y) {
      if (Distance(At(box.left, y), fill) > spread) continue;
      for (int x = box.left + 1; x <= box.right; ++x)
        if (Distance(At(x, y), At(box.left, y)) > 80) ink.Add(x, y);
    }
    return ink;
  }
  // The worst contrast of the text inside the box against the fill under it:
  // the text's colour (its pixel that differs most from the fill) against
  // the fill at the box's left edge of each row the text covers (of the rows
  // Ink counts); 21 without text.
  double TextContrast(const PixelBox& box, Rgb fill = 0, int spread = 255) const {
    Rgb text = 0;
    int best = -1;
    for (int y = box.top; y <= box.bottom; ++y) {
      if (Distance(At(box.left, y), fill) > spread) continue;
      for (int x = box.left + 1; x <= box.right; ++x)
        if (const int d = Distance(At(x, y), At(box.left, y)); d > 80 && d > best) best = d, text = At(x, y);
    }
    double worst = 21;
    for (int y = box.top; y <= box.bottom && best >= 0; ++y) {
      if (Distance(At(box.left, y), fill) > spread) continue;
      bool inked = false;
      for (int x = box.left + 1; x <= box.right && !inked; ++x) inked = Distance(At(x, y), At(box.left, y)) > 80;
      if (inked) worst = std::min(worst, Contrast(text, At(box.left, y)));
    }
    return worst;
  }
  // The largest step between neighbouring pixels of the column from top to
  // bottom: a smooth gradient changes by a level or two at a time.
  int LargestStep(int x, int top, int bottom) const {
    int step = 0;
    for (int y = top + 1; y <= bottom; ++y) step = std::max(step, Distance(At(x, y), At(x, y - 1)));
    return step;
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<Rgb> pixels_;
};

}  // namespace solvan::testing
