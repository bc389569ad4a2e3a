// The host half of the content library: controls found by name, screen
// views as lists of actions, the left-hand menu's selection frame, and the
// requests a content plug-in sends (keyboard, dialog box, videos, queue,
// page stamps). Every request is a message made through the plug-in's
// system object and sent to everyone; none waits for an answer.
//
// Every host call whose result is not 0 raises the check form of
// content_error.h, except the value writes and the send of show_keyboard and
// both calls of set_screen_value, whose results are ignored.
//
// Threading: the plug-in's message thread only; the messages sent are
// delivered after the current one, so none of them re-enters the plug-in.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"

namespace solvan::portal::content::util {

// The control of that name as T; a missing control raises.
template <class T>
solvan::com::ComPtr<T> get_control(ISolvanScreen* screen, const std::string& name) {
  solvan::com::ComPtr<ISolvanControl> control;
  CONTENT_CHECK(screen->get_Controls(name, control.put()));
  if (!control)
    throw std::runtime_error("ERROR: the screen has no control \"" + name + "\" at " +
                             error_location(__FILE__, __PRETTY_FUNCTION__));
  solvan::com::ComPtr<T> out;
  CONTENT_CHECK(control->QueryInterface(T::kIID, out.put_void()));
  return out;
}

// The value into the screen's data item, when there are both.
void set_screen_value(ISolvanScreen* screen, const solvan::oleauto::Variant& key,
                      const solvan::oleauto::Variant& value);

using screen_action_t = std::function<void(ISolvanScreen*)>;

// Finds the control of that name on the screen and calls the function with it.
template <class T>
struct control_action_t {
  std::string name;
  std::function<void(T*)> action;
  void operator()(ISolvanScreen* screen) const {
    solvan::com::ComPtr<T> control = get_control<T>(screen, name);
    action(control.get());
  }
};

// One view of a plug-in's screen: its actions in order, then Show. An
// action that raises ends the run and the screen is not shown.
class named_state_t {
 public:
  void add(screen_action_t action) { actions_.push_back(std::move(action)); }
  void set_value(const std::string& key, const std::string& value);
  void operator()(ISolvanScreen* screen) const;

 private:
  std::vector<screen_action_t> actions_;
};

// "frame" of every item: "new-left-active-frame" at index, "" elsewhere.
void mark_menu_selection(ISolvanMenu* menu, int32_t index);

void show_keyboard(ISolvanSystem* system, ISolvanScreen* screen);
// Also written to the host log.
void dialog_box(ISolvanSystem* system, const std::string& caption, const std::string& text);
void play_movie(ISolvanSystem* system, const std::string& url, const std::string& beacon_url, bool is_asx,
                bool can_pause, bool can_skip, const std::string& name, const std::string& description,
                const std::string& caption);
void enqueue_movie(ISolvanSystem* system, const std::string& url, const std::string& beacon_url, bool is_asx,
                   bool can_pause, bool can_skip, const std::string& name, const std::string& description,
                   const std::string& caption);
void play_queue(ISolvanSystem* system);
void clear_queue(ISolvanSystem* system);
void stamp(ISolvanSystem* system, const std::string& space_id);

// "https://host[:port]" (or "http://..." when the setting says so) of the
// portal the installation names; "" when none is set.
std::string portal_address();

}  // namespace solvan::portal::content::util
