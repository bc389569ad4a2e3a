/*
 * Turns content requests into named host messages and writes values into the data items of screens
 * and menus. A request takes a new message from new_message, fills in its values and calls Send
 * last, so a checked step that raises leaves the message unsent. Both video requests go through
 * send_movie and differ only in the subject. For screens, set_value records a write that
 * operator() later replays, while mark_menu_selection changes the menu's items at once.
 */
#include "portal/content/common/host_helpers.h"

#include "portal/service/web_api/web_api.h"

namespace solvan::portal::content::util {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

// Covers both ways of failing, an error result and a success that hands back no message, so
// callers use the result without a null check.
ComPtr<ISolvanMessage> new_message(ISolvanSystem* system, const std::string& subject) {
  ComPtr<ISolvanMessage> message;
  CONTENT_CHECK(system->NewMessage(subject, message.put()));
  if (!message) throw std::runtime_error("ERROR: no message at " + error_location(__FILE__, __PRETTY_FUNCTION__));
  return message;
}

void put(ISolvanMessage* message, const char* key, const Variant& value) {
  CONTENT_CHECK(message->put_Values(Variant(key), value));
}

// The pause and skip flags travel as these words, not as a boolean Variant like auto-resume.
const char* true_false(bool b) { return b ? "True" : "False"; }

void send_movie(ISolvanSystem* system, const char* subject, const std::string& url, const std::string& beacon_url,
                bool is_asx, bool can_pause, bool can_skip, const std::string& name, const std::string& description,
                const std::string& caption) {
  ComPtr<ISolvanMessage> m = new_message(system, subject);
  put(m.get(), "file", Variant(url));
  // Left out altogether when false; no "No" is ever sent.
  if (is_asx) put(m.get(), "is-asx", Variant("Yes"));
  // An empty address leaves the key out, while name, description and caption are written even when
  // empty.
  if (!beacon_url.empty()) put(m.get(), "beacon-url", Variant(beacon_url));
  put(m.get(), "can-pause", Variant(true_false(can_pause)));
  put(m.get(), "can-skip", Variant(true_false(can_skip)));
  put(m.get(), "name", Variant(name));
  put(m.get(), "video-description", Variant(description));
  put(m.get(), "permanent-caption", Variant(caption));
  CONTENT_CHECK(m->Send());
}

}  // namespace

// Without a screen or a data item this quietly does nothing, so a view can run its remaining
// actions.
void set_screen_value(ISolvanScreen* screen, const Variant& key, const Variant& value) {
  if (!screen) return;
  ComPtr<ISolvanItem> data;
  (void)screen->get_Data(data.put());
  if (data) (void)data->put_Values(key, value);
}

void named_state_t::set_value(const std::string& key, const std::string& value) {
  // The Variants are built once and captured by value, so the action does not depend on the
  // caller's strings and can run many times.
  add([key = Variant(key), value = Variant(value)](ISolvanScreen* screen) { set_screen_value(screen, key, value); });
}

// The actions are kept after a run, so the same view can be applied again; a null screen runs none
// of them.
void named_state_t::operator()(ISolvanScreen* screen) const {
  if (!screen) return;
  for (const screen_action_t& action : actions_) action(screen);
  (void)screen->Show();
}

// Rewrites every item, so the old selection needs no tracking. With three items and index 1 the
// frames become "", "new-left-active-frame", ""; an index outside the menu, such as -1, clears
// them all.
void mark_menu_selection(ISolvanMenu* menu, int32_t index) {
  int32_t count = 0;
  CONTENT_CHECK(menu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    CONTENT_CHECK(menu->get_Items(i, item.put()));
    // The call can succeed without giving an item; that position is skipped and the rest are still
    // marked.
    if (!item) continue;
    CONTENT_CHECK(item->put_Values(Variant("frame"), Variant(i == index ? "new-left-active-frame" : "")));
  }
}

void show_keyboard(ISolvanSystem* system, ISolvanScreen* screen) {
  ComPtr<ISolvanMessage> m = new_message(system, "osk.show");
  ComPtr<ISolvanItem> data;
  CONTENT_CHECK(screen->get_Data(data.put()));
  // Both stay empty Variants when the screen has no data item, and the keyboard is still asked
  // for.
  Variant title, icon;
  if (data) {
    CONTENT_CHECK(data->get_Values(Variant("title"), &title));
    CONTENT_CHECK(data->get_Values(Variant("icon"), &icon));
  }
  (void)m->put_Values(Variant("title"), title);
  (void)m->put_Values(Variant("subtitle"), Variant("Enter Search Terms:"));
  (void)m->put_Values(Variant("required"), Variant(true));
  (void)m->put_Values(Variant("firstrequest"), Variant(false));
  (void)m->put_Values(Variant("icon"), icon);
  (void)m->Send();
}

// The dialog is sent before the text is logged: if sending raises, nothing is logged, and if
// logging raises, the dialog has already been requested. The caption is not logged.
void dialog_box(ISolvanSystem* system, const std::string& caption, const std::string& text) {
  ComPtr<ISolvanMessage> m = new_message(system, "dialogbox.show");
  put(m.get(), "caption", Variant(caption));
  put(m.get(), "description", Variant(text));
  CONTENT_CHECK(m->Send());
  CONTENT_CHECK(system->Log(text));
}

void play_movie(ISolvanSystem* system, const std::string& url, const std::string& beacon_url, bool is_asx,
                bool can_pause, bool can_skip, const std::string& name, const std::string& description,
                const std::string& caption) {
  send_movie(system, "video2.play-file", url, beacon_url, is_asx, can_pause, can_skip, name, description, caption);
}

void enqueue_movie(ISolvanSystem* system, const std::string& url, const std::string& beacon_url, bool is_asx,
                   bool can_pause, bool can_skip, const std::string& name, const std::string& description,
                   const std::string& caption) {
  send_movie(system, "video.add-to-queue", url, beacon_url, is_asx, can_pause, can_skip, name, description,
             caption);
}

void play_queue(ISolvanSystem* system) {
  ComPtr<ISolvanMessage> m = new_message(system, "video.now-playing");
  put(m.get(), "auto-resume", Variant(false));
  CONTENT_CHECK(m->Send());
}

// new_message never returns null, and the temporary pointer holds the message until Send has
// returned.
void clear_queue(ISolvanSystem* system) { CONTENT_CHECK(new_message(system, "video.clear-queue")->Send()); }

void stamp(ISolvanSystem* system, const std::string& space_id) {
  ComPtr<ISolvanMessage> m = new_message(system, "orvel-base.page-stamp");
  put(m.get(), "space-id", Variant(space_id));
  CONTENT_CHECK(m->Send());
}

std::string portal_address() {
  solvan::portal::TPortalAddress address = solvan::portal::GetPortalAddress();
  if (address.Authority.empty()) return {};
  return address.Scheme + "://" + address.Authority;
}

}  // namespace solvan::portal::content::util
