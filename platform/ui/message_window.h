#pragma once
// Hidden message windows: an integer handle that other threads post
// numbered messages to, delivered on the user-interface thread.
//
// Post is callable from any thread; messages are delivered first in first
// out (one queue for all posters and windows, so each poster's messages
// keep their order). A message to a handle that does not exist, or whose
// window is destroyed before it is delivered, is dropped. The handle also
// serves as the window's identity in lists kept by other threads; handles
// are not reused while in use.
//
// Threading: a MessageWindow is made and destroyed on the user-interface
// thread; its handler runs there.

#include <cstdint>
#include <functional>

namespace solvan::ui {

using WindowHandle = uint32_t;

class MessageWindow {
 public:
  using Handler = std::function<void(uint32_t message, uintptr_t w, intptr_t l)>;

  explicit MessageWindow(Handler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle Handle() const { return handle_; }

 private:
  WindowHandle handle_;
  Handler handler_;
  friend struct MessageWindowDelivery;
};

// Queues the message for the window; false (nothing queued) when the handle
// names no window now.
bool Post(WindowHandle handle, uint32_t message, uintptr_t w = 0, intptr_t l = 0);

}  // namespace solvan::ui
