#pragma once
// What a form needs of its back end (inside the layer only).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace solvan::ui {

class Form;

class FormPeer {
 public:
  virtual ~FormPeer() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetFullScreen(bool full_screen) = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual void BringToFront() = 0;
  virtual bool IsActive() = 0;
  virtual void SetPointerHidden(bool hidden) = 0;
  virtual void SetDecorated(bool /*decorated*/) {}
  virtual void SetKeepAbove(bool /*above*/) {}
  virtual void SetOpacity(double /*opacity*/) {}
  virtual void SetSkipTaskBar(bool /*skip*/) {}
  // Gives the window per-pixel alpha (the buffer's alpha shows what lies
  // below) where the window system composites; false, with the window as it
  // was, elsewhere.
  virtual bool ShowAlpha() { return false; }
  // The form's buffer changed inside area (form coordinates).
  virtual void Present(const Rect& area) = 0;
  // Puts the whole buffer on the screen now, outside the loop.
  virtual void PresentNow() = 0;
  // Native child windows inside the form's window (form coordinates): the
  // handle, 0 where the window system gives none.
  virtual uint32_t CreateChildWindow(const Rect& /*rect*/) { return 0; }
  virtual void PlaceChildWindow(uint32_t /*handle*/, const Rect& /*rect*/) {}
  virtual void DestroyChildWindow(uint32_t /*handle*/) {}
  // The client area's top-left corner on the screen; false while unknown.
  virtual bool ClientOrigin(Point& /*origin*/) { return false; }
};

// Made per form by the back end in use.
std::unique_ptr<FormPeer> MakeGtkPeer(Form& form);
bool OpenGtkDisplay();
Size GtkScreenSize();
struct Monitor;
std::vector<Monitor> GtkMonitors();
void GtkMovePointerBy(int dx, int dy);
bool GtkSetIcon(const std::string& file, std::string* error);
// A picture file through the drawing layer's decoder (LoadImageSurface) as a
// new pixbuf; none, with the reason, when it cannot be read.
GdkPixbuf* LoadImagePixbuf(const std::string& file, std::string* error);
struct FileIcon;
// User-interface thread only.
bool GtkFileIcon(const std::string& path, int size, FileIcon& icon);
void GtkErrorBox(const std::string& title, const std::string& text);
// A modal question with Yes and No; true for Yes.
bool GtkConfirmBox(const std::string& title, const std::string& text);
// Work that must not hold up the first frame of a window: runs on the idle
// loop once every shown window has been drawn (or after two seconds at the
// latest). User-interface thread only; the id cancels work not yet run.
unsigned RunAfterFirstFrames(std::function<void()> work);
void CancelAfterFirstFrames(unsigned id);

}  // namespace solvan::ui
