/*
 * Wraps the host's message and screen in checked calls, routes download replies to their
 * callbacks, and picks single values out of cookie and key lists. A download starts in get, which
 * numbers the request, sends it and files the callbacks under that number. The host's reply later
 * comes in through onMessage, which reads the number back, runs the matching callback and drops
 * the entry. The cookie functions chain as well: getCookie fetches the site's cookies and hands
 * them to findCookieValue, whose result keeps its leading "=" so that findKeyValue can search it
 * further.
 */
#include "portal/content/music/music_helpers.h"

#include <stdexcept>

#include "foundation/net/download.h"
#include "platform/oleauto/oleauto.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/content_xml.h"
#include "portal/content/common/host_helpers.h"

namespace solvan::portal::content::music {

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

bool OMessageIf::isPluginLoadedMsg() const {
  VARIANT_BOOL loaded = VARIANT_FALSE;
  CONTENT_CHECK(m_message->IsPluginLoaded(&loaded));
  // Compared with VARIANT_FALSE rather than VARIANT_TRUE, so any nonzero answer counts as true;
  // VARIANT_TRUE itself is -1, not 1.
  return loaded != VARIANT_FALSE;
}

bool OMessageIf::isCommand(const std::string& name) const {
  VARIANT_BOOL is = VARIANT_FALSE;
  CONTENT_CHECK(m_message->IsCommand(name, &is));
  return is != VARIANT_FALSE;
}

bool OMessageIf::subjectIs(const std::string& mask) const {
  if (mask.empty()) return false;
  VARIANT_BOOL matches = VARIANT_FALSE;
  CONTENT_CHECK(m_message->SubjectIs(mask, &matches));
  return matches != VARIANT_FALSE;
}

std::string OMessageIf::getSourceName() const {
  std::string name;
  CONTENT_CHECK(m_message->get_SourceName(&name));
  return name;
}

std::string OMessageIf::getValue(const std::string& name) const {
  Variant value;
  CONTENT_CHECK(m_message->get_Values(Variant(name), &value));
  return solvan::oleauto::VariantToString(value);
}

bool OMessageIf::isFrom(const std::string& control, const std::string& command) const {
  // The source is compared first, so the host is not asked about the command when the message
  // comes from another control.
  if (getSourceName() != control) return false;
  return command.empty() || isCommand(command);
}

void OScreenIf::show() { CONTENT_CHECK(m_screen->Show()); }

void OScreenIf::focusPrevious() { CONTENT_CHECK(m_screen->FocusPrevious()); }

bool OScreenIf::_getData(ComPtr<ISolvanItem>& item) {
  // Cleared first, so that after a false answer the caller holds null and not an item from an
  // earlier call.
  item.reset();
  CONTENT_CHECK(m_screen->get_Data(item.put()));
  return static_cast<bool>(item);
}

bool OScreenIf::setValue(const char* key, const std::string& text) {
  ComPtr<ISolvanItem> data;
  // Titles live on the screen's data item; without one nothing is written and the setters answer
  // false, which a caller may ignore.
  if (!_getData(data)) return false;
  CONTENT_CHECK(data->put_Values(Variant(key), Variant(text)));
  return true;
}

bool OScreenIf::getMenu(const std::string& name, ComPtr<ISolvanMenu>& menu) {
  ComPtr<ISolvanControl> control;
  menu.reset();
  CONTENT_CHECK(m_screen->get_Controls(name, control.put()));
  // A call that succeeds but gives null means there is no such control. That is an ordinary false,
  // while a control that is no menu raises at the QueryInterface below.
  if (!control) return false;
  CONTENT_CHECK(control->QueryInterface(ISolvanMenu::kIID, menu.put_void()));
  return true;
}

bool OScreenIf::getControl(const std::string& name, ComPtr<ISolvanControl>& control) {
  ComPtr<ISolvanControl> found;
  control.reset();
  CONTENT_CHECK(m_screen->get_Controls(name, found.put()));
  if (!found) return false;
  CONTENT_CHECK(found->QueryInterface(ISolvanControl::kIID, control.put_void()));
  return true;
}

int32_t OSolvanDownloadHelper::get(const std::string& address, success_t success, failure_t failure) {
  // Tested before a number is taken, so a refused request uses up no index and leaves no entry.
  if (address.empty() || !success) return -1;
  if (!m_system) throw std::runtime_error("ERROR: no system object at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  const int32_t index = m_next++;
  ComPtr<ISolvanMessage> m;
  CONTENT_CHECK(m_system->NewMessage("orvel-base.generic-download", m.put()));
  CONTENT_CHECK(m->put_Values(Variant("url"), Variant(address)));
  CONTENT_CHECK(m->put_Values(Variant("timeout"), Variant(m_timeout)));
  CONTENT_CHECK(m->put_Values(Variant("result-as-string"), Variant(true)));
  // The reply must carry this number back: onMessage has no other way to find the callbacks.
  CONTENT_CHECK(m->put_Values(Variant("cbfn-index"), Variant(index)));
  CONTENT_CHECK(m->Send());
  // Filed after Send, so a send that raises leaves no entry waiting. A reply therefore has to
  // arrive after Send has returned, or onMessage would not find its number.
  m_callbacks[index] = {std::move(success), std::move(failure)};
  return index;
}

bool OSolvanDownloadHelper::onMessage(const OMessageIf& message) {
  const bool ok = message.subjectIs("orvel-base.response.generic-download-ok");
  if (!ok && !message.subjectIs("orvel-base.response.generic-download-failed")) return false;
  const int32_t index = xml::leading_number(message.getValue("cbfn-index"));
  auto entry = m_callbacks.find(index);
  if (entry == m_callbacks.end()) throw std::runtime_error("Unknown download message from Orvel! Base");
  if (ok) {
    // The callback may ask for more downloads: its own entry stays put meanwhile.
    const success_t success = entry->second.success;
    // Runs a copy, so a callback that calls clear() does not destroy the function while it is
    // executing.
    success(message.getValue("result"));
  } else if (entry->second.failure) {
    const failure_t failure = entry->second.failure;
    failure();
  }
  // Erased by number and not through the iterator, which would be invalid if the callback had
  // emptied the table; a number already gone is simply ignored.
  m_callbacks.erase(index);
  return true;
}

bool OMusicModule::_findControls(ComPtr<ISolvanMenu>& left, ComPtr<ISolvanMenu>& results,
                                 ComPtr<ISolvanControl>& legend) {
  OScreenIf s(m_screen.get());
  // Stops at the first control that is missing, so on false the later arguments are left untouched
  // and none of the three should be used.
  if (s.getMenu("left-hand-menu", left) && s.getMenu("results-menu", results) && s.getControl("legend", legend))
    return true;
  CONTENT_CHECK(m_system->CloseMe());
  return false;
}

void putValue(ISolvanItem* item, const char* key, const Variant& value) {
  CONTENT_CHECK(item->put_Values(Variant(key), value));
}

std::string itemText(ISolvanItem* item, const char* key) {
  Variant value;
  CONTENT_CHECK(item->get_Values(Variant(key), &value));
  return solvan::oleauto::VariantToString(value);
}

ComPtr<ISolvanItem> addItem(ISolvanMenu* menu) {
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(menu->Add(item.put()));
  if (!item) throw std::runtime_error("ERROR: no item at " + util::error_location(__FILE__, __PRETTY_FUNCTION__));
  return item;
}

ComPtr<ISolvanItem> selectedItem(ISolvanMenu* menu) {
  ComPtr<ISolvanItem> item;
  CONTENT_CHECK(menu->get_Selected(item.put()));
  return item;
}

std::string findCookieValue(const std::string& name, const std::string& cookies) {
  if (name.empty()) return {};
  // Goes on past matches inside other names or values. For "QMZ" in "A=1; QMZ=x; B=2" the match is
  // at 5, preceded by "; ", and the "=" is at 8, so the answer is "=x". In "AQMZ=1" the match at 1
  // fails the start test.
  for (size_t at = cookies.find(name); at != std::string::npos; at = cookies.find(name, at + 1)) {
    const bool starts = at == 0 || (at >= 2 && cookies.compare(at - 2, 2, "; ") == 0);
    const size_t value = at + name.size();
    if (!starts || value >= cookies.size() || cookies[value] != '=') continue;
    const size_t end = cookies.find(';', value);
    return cookies.substr(value, end == std::string::npos ? std::string::npos : end - value);
  }
  return {};
}

std::string getCookie(const std::string& name) {
  if (name.empty()) throw std::runtime_error("Cookie string (\"" + name + "\") is not valid");
  const std::string site = util::portal_address();
  // The jar answers nothing for a site it holds no cookie of, as the
  // platform's cookie store fails then.
  const std::string cookies = site.empty() ? std::string() : solvan::net::GetCookiesForUrl(site + "/");
  // No cookies at all raises, whereas cookies without this name give "" from findCookieValue;
  // callers have to expect both.
  if (cookies.empty()) throw std::runtime_error("Unable to retrieve cookie : (\"" + name + "\")");
  return findCookieValue(name, cookies);
}

std::string findKeyValue(const std::string& text, const std::string& key) {
  if (text.empty()) throw std::runtime_error("Cookie string (\"" + text + "\") is not valid");
  if (key.empty()) throw std::runtime_error("Key (\"" + key + "\") is not valid");
  // For key "q_qid" in "=a&q_qid=1f&n=2" the match is at 3 after an "&", equals is 8 and end is
  // 11, so two characters from 9 are returned: "1f". A key at the end of the text has no "&" after
  // it and takes the rest.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == '&';
    const size_t equals = at + key.size();
    if (!starts || equals >= text.size() || text[equals] != '=') continue;
    const size_t end = text.find('&', equals + 1);
    return text.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
  }
  return {};
}

}  // namespace solvan::portal::content::music
