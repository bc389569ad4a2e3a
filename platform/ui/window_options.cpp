/*
 * Reports the monitors and keeps window options for each form, using GTK when it is in use and
 * values held in ApplicationState otherwise. Options sit in a map keyed by the form's address. The
 * setters write the map first and then tell the form's peer if there is one, so a setting made
 * without a peer can still be read back.
 */
#include "platform/ui/window_options.h"

#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/application_state.h"

namespace solvan::ui {

namespace {

// The first look at a form adds its entry, even from GetFormOptions, with defaults that depend on
// the form's kind. Later looks return that entry.
FormOptions& Options(const Form& form) {
  auto& all = ApplicationState::Get().form_options;
  auto it = all.find(&form);
  if (it != all.end()) return it->second;
  FormOptions defaults;
  if (form.Kind() != FormKind::Main) {
    defaults.sizeable = false;
    defaults.stay_on_top = true;
  }
  return all.emplace(&form, defaults).first->second;
}

}  // namespace

std::vector<Monitor> Monitors() {
  auto& app = ApplicationState::Get();
  if (UsingGtk()) return GtkMonitors();
  if (!app.headless_monitors.empty()) return app.headless_monitors;
  return {Monitor{{0, 0, app.headless_screen.width, app.headless_screen.height}, true}};
}

void SetHeadlessMonitors(std::vector<Monitor> monitors) {
  auto& app = ApplicationState::Get();
  if (!UsingGtk()) app.headless_monitors = std::move(monitors);
}

void MovePointerBy(int dx, int dy) {
  if (UsingGtk()) GtkMovePointerBy(dx, dy);
}

bool IsForegroundForm(Form& form) {
  // A form that has no peer under GTK is also judged by its visibility.
  FormPeer* peer = UsingGtk() ? ApplicationState::Peer(form) : nullptr;
  return peer != nullptr ? peer->IsActive() : form.Visible();
}

FormOptions GetFormOptions(const Form& form) { return Options(form); }

void SetFormSizeable(Form& form, bool sizeable) {
  Options(form).sizeable = sizeable;
  if (FormPeer* peer = ApplicationState::Peer(form)) peer->SetDecorated(sizeable);
}

void SetFormStayOnTop(Form& form, bool on_top) {
  Options(form).stay_on_top = on_top;
  if (FormPeer* peer = ApplicationState::Peer(form)) peer->SetKeepAbove(on_top);
}

void SetFormOpacity(Form& form, double opacity) {
  // Clamped before it is stored, so GetFormOptions returns what the peer was given: 1.5 is kept as
  // 1.0.
  opacity = std::clamp(opacity, 0.0, 1.0);
  Options(form).opacity = opacity;
  if (FormPeer* peer = ApplicationState::Peer(form)) peer->SetOpacity(opacity);
}

void SetFormInTaskBar(Form& form, bool listed) {
  Options(form).in_task_bar = listed;
  // The peer's flag has the opposite sense, hence the negation.
  if (FormPeer* peer = ApplicationState::Peer(form)) peer->SetSkipTaskBar(!listed);
}

}  // namespace solvan::ui
