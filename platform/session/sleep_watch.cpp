/*
 * Holds logind's sleep inhibitors as file descriptors and passes sleep and resume announcements to
 * a handler. The logind source turns D-Bus replies and signals into descriptors and booleans; the
 * watch owns that source and closes the descriptors it hands out. An announced sleep ends with the
 * delay inhibitor closed, and a resume asks for a new one before the handler runs. The block
 * inhibitor is separate and changes only on request or at destruction.
 */
#include "platform/session/sleep_watch.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

namespace solvan::session {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

std::string TakeError(GError* e, const char* fallback) {
  std::string text = e != nullptr ? e->message : fallback;
  if (e != nullptr) g_error_free(e);
  return text;
}

class TLogindSource final : public ISleepSource {
 public:
  TLogindSource(GDBusConnection* bus, std::string why) : bus_(bus), why_(std::move(why)) {}
  // OnSignal gets this object as a raw pointer, so the subscription has to end before the object
  // does, and while the connection is still referenced.
  ~TLogindSource() override {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  int Inhibit(std::string* error) override { return Take("delay", error); }
  int InhibitBlock(std::string* error) override { return Take("block", error); }

  void Subscribe(std::function<void(bool)> handler) override {
    handler_ = std::move(handler);
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kLogind, kManager, "PrepareForSleep", kManagerPath,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &TLogindSource::OnSignal,
                                                       this, nullptr);
  }

 private:
  int Take(const char* mode, std::string* error) {
    GError* e = nullptr;
    GUnixFDList* fds = nullptr;
    // Blocks the calling thread for at most 2000 ms. The reply carries an index into fds, not a
    // descriptor: 0 means the first entry of the list.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kLogind, kManagerPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "OVTV", why_.c_str(), mode), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &e);
    if (reply == nullptr) {
      *error = TakeError(e, "no reply");
      return -1;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list hands out a duplicate, so fd stays open after the list is released and is the
    // caller's to close.
    int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &e) : -1;
    if (fds != nullptr) g_object_unref(fds);
    if (fd < 0) *error = TakeError(e, "no descriptor");
    return fd;
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                       gpointer self) {
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(args, "(b)", &sleeping);
    auto* source = static_cast<TLogindSource*>(self);
    if (source->handler_) source->handler_(sleeping != FALSE);
  }

  GDBusConnection* bus_;
  std::string why_;
  guint subscription_ = 0;
  std::function<void(bool)> handler_;
};

}  // namespace

std::unique_ptr<ISleepSource> ConnectLogind(std::string* error) { return ConnectLogindFor("Music playback", error); }

std::unique_ptr<ISleepSource> ConnectLogindFor(const std::string& why, std::string* error) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
  if (bus == nullptr) {
    *error = TakeError(e, "no system bus");
    return nullptr;
  }
  return std::make_unique<TLogindSource>(bus, why);
}

TSleepWatch::TSleepWatch(std::unique_ptr<ISleepSource> source, THandler handler, TLog log)
    : source_(std::move(source)), handler_(std::move(handler)), log_(std::move(log)) {
  Take();
  source_->Subscribe([this](bool sleeping) { OnPrepareForSleep(sleeping); });
}

// The source goes before the delay inhibitor is released, so that no later resume signal can take
// a new one that nobody would close.
TSleepWatch::~TSleepWatch() {
  HoldBlock(false);
  source_.reset();
  Release();
}

// False covers a drop, a block already held and a refusal alike; HoldsBlock() tells whether one is
// held now.
bool TSleepWatch::HoldBlock(bool hold) {
  if (!hold) {
    if (block_ >= 0) close(block_);
    block_ = -1;
    return false;
  }
  if (block_ >= 0) return false;
  std::string error;
  block_ = source_->InhibitBlock(&error);
  if (block_ < 0 && log_) log_("No sleep block : " + error);
  return block_ >= 0;
}

void TSleepWatch::OnPrepareForSleep(bool sleeping) {
  if (sleeping) {
    // The inhibitor goes even when the handler fails: sleep must not wait for it.
    struct Releaser {
      TSleepWatch* watch;
      ~Releaser() { watch->Release(); }
    } releaser{this};
    if (handler_) handler_(true);
  } else {
    Take();
    if (handler_) handler_(false);
  }
}

void TSleepWatch::Take() {
  // A resume without a sleep before it would otherwise overwrite, and so leak, the open
  // descriptor.
  if (inhibitor_ >= 0) return;
  std::string error;
  inhibitor_ = source_->Inhibit(&error);
  if (inhibitor_ < 0 && log_) log_("No sleep inhibitor : " + error);
}

void TSleepWatch::Release() {
  // When the watch is destroyed between sleep and resume, the destructor comes here a second time;
  // the -1 keeps it from closing a number that may by then belong to another file.
  if (inhibitor_ < 0) return;
  close(inhibitor_);
  inhibitor_ = -1;
}

}  // namespace solvan::session
