#include "platform/ui/message_window.h"

#include <unordered_map>

#include "platform/loop/message_loop.h"

using solvan::loop::MessageLoop;

namespace solvan::ui {

// The windows by handle; touched on the user-interface thread only (made,
// destroyed and delivered to there).
struct MessageWindowDelivery {
  static std::unordered_map<WindowHandle, MessageWindow*>& Windows() {
    static auto* windows = new std::unordered_map<WindowHandle, MessageWindow*>();
    return *windows;
  }
  static void Deliver(WindowHandle handle, uint32_t message, uintptr_t w, intptr_t l) {
    auto it = Windows().find(handle);
    if (it == Windows().end() || !it->second->handler_) return;
    // A copy: the handler may destroy its window.
    MessageWindow::Handler handler = it->second->handler_;
    handler(message, w, l);
  }
};

MessageWindow::MessageWindow(Handler handler)
    : handle_(MessageLoop::Instance().RegisterTarget()), handler_(std::move(handler)) {
  MessageWindowDelivery::Windows()[handle_] = this;
}

MessageWindow::~MessageWindow() {
  MessageLoop::Instance().DestroyTarget(handle_);
  MessageWindowDelivery::Windows().erase(handle_);
}

bool Post(WindowHandle handle, uint32_t message, uintptr_t w, intptr_t l) {
  return MessageLoop::Instance().PostTo(
      handle, [handle, message, w, l] { MessageWindowDelivery::Deliver(handle, message, w, l); });
}

}  // namespace solvan::ui
