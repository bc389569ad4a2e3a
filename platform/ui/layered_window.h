#pragma once
// A layered window: a small window above every other that shows a picture
// with per-pixel alpha, never takes the focus and lets the mouse through to
// what lies below (an on-screen display).
//
// Its content is a premultiplied ARGB32 picture of the window's size, drawn
// by the caller on a cairo context and put on the screen with Update. Where
// the window system composites, transparent pixels show what lies below;
// elsewhere the picture is shown over black. Headless, the window only keeps
// its content, which tests read back with Pixel.
//
// Threading: made, shown and destroyed on the user-interface thread; Update,
// Pixel and the read-only accessors from any thread (a display thread draws
// while the user-interface thread goes on).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/geometry.h"

typedef struct _cairo cairo_t;

namespace solvan::ui {

class LayeredWindow {
 public:
  // Hidden at first, with a fully transparent content.
  LayeredWindow(std::string title, const Rect& bounds);
  ~LayeredWindow();
  LayeredWindow(const LayeredWindow&) = delete;
  LayeredWindow& operator=(const LayeredWindow&) = delete;

  const std::string& Title() const;
  Rect Bounds() const;
  // Shows the window without activating it; Hide takes it off the screen.
  void Show();
  void Hide();
  bool Visible() const;
  // Whether transparent pixels show what lies below (false without compositing).
  bool Transparent() const;

  // paint draws the new content on a context over a transparent picture of
  // the window's size; the window then shows it. False, with the content
  // unchanged, when the window has no picture to draw on.
  bool Update(const std::function<void(cairo_t*)>& paint);
  // A pixel of the content as 0xAARRGGBB, not premultiplied; 0 outside.
  uint32_t Pixel(int x, int y) const;
  // How many contents Update has put on the window.
  int Updates() const;

  struct State;  // inside the layer only

 private:
  std::shared_ptr<State> state_;
};

}  // namespace solvan::ui
