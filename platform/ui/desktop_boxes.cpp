/*
 * Routes message boxes and URIs either to the desktop or to replaceable functions, which are kept
 * in function-local statics so that they exist from their first use.
 */
#include "platform/ui/desktop_boxes.h"

#include <gio/gio.h>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"
#include "platform/ui/start_theme.h"

namespace solvan::ui {

namespace {

HeadlessBoxAnswerer& Answerer() {
  static HeadlessBoxAnswerer answerer;
  return answerer;
}

std::function<bool(const std::string&)>& Opener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

}  // namespace

void ShowModalErrorBox(const std::string& title, const std::string& text) {
  // Headless, the title is dropped and the answerer's result ignored.
  if (UsingGtk())
    ShowErrorBox(title, text);
  else if (Answerer())
    Answerer()(BoxKind::Error, text);
}

bool ShowConfirmationBox(const std::string& title, const std::string& text) {
  if (UsingGtk()) {
    UseDesktopTheme();  // the dialog is GTK's own
    return GtkConfirmBox(title, text);
  }
  // Without an answerer the reply is No, so nothing is confirmed unasked.
  return Answerer() ? Answerer()(BoxKind::Confirmation, text) : false;
}

void SetHeadlessBoxAnswerer(HeadlessBoxAnswerer answerer) { Answerer() = std::move(answerer); }

bool OpenWithDefaultHandler(const std::string& uri, std::string* error) {
  // A replacement opener takes the call whole: error is left untouched even if it returns false.
  if (Opener()) return Opener()(uri);
  GError* failure = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure) != FALSE;
  if (failure) {
    // The message belongs to the GError, so it is copied before the error is freed.
    if (error) *error = failure->message;
    g_error_free(failure);
  }
  return ok;
}

void SetUriOpenerForTesting(std::function<bool(const std::string& uri)> opener) { Opener() = std::move(opener); }

}  // namespace solvan::ui
