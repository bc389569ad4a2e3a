/*
 * Holds back or allows again the desktop's screensaver through one blocking call on the session
 * bus, the caller's cookie being the only state carried from one call to the next.
 */
#include "platform/session/screensaver.h"

#include <gio/gio.h>

namespace solvan::session {
namespace {

// Frees e once its message is copied, and returns false so that callers can end with it.
bool Failed(GError* e, std::string* error) {
  if (error != nullptr) *error = e != nullptr ? e->message : "no reply";
  if (e != nullptr) g_error_free(e);
  return false;
}

}  // namespace

bool SetScreenSaverActive(bool active, uint32_t* cookie, std::string* error) {
  // With cookie 42, active false returns here, while active true goes on to release 42.
  if (active ? *cookie == 0 : *cookie != 0) return true;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) return Failed(e, error);
  GVariant* reply;
  if (!active) {
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                        "org.freedesktop.ScreenSaver", "Inhibit",
                                        g_variant_new("(ss)", "OVTV", "Media playback"), G_VARIANT_TYPE("(u)"),
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (reply != nullptr) g_variant_get(reply, "(u)", cookie);
  } else {
    // The cookie is cleared whatever the reply, so a failed release is reported once and not asked
    // again.
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                        "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    *cookie = 0;
  }
  g_object_unref(bus);
  if (reply == nullptr) return Failed(e, error);
  g_variant_unref(reply);
  return true;
}

}  // namespace solvan::session
