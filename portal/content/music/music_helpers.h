// What the radio and the music videos modules share: checked wrappers over
// the host's message and screen, the download helper that routes each
// generic download's reply to the callback that asked for it, the module
// base, and the reading of one cookie of the portal's web site.
//
// Every host call is checked: a result other than 0 raises the content
// library's check form ("ERROR: 0x... at <file> : <routine> (<call>)").
//
// Threading: the host's message thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::portal::content::music {

class OMessageIf {
 public:
  explicit OMessageIf(ISolvanMessage* message) : m_message(message) {}
  bool isPluginLoadedMsg() const;
  bool isCommand(const std::string& name) const;
  // No mask: false without asking.
  bool subjectIs(const std::string& mask) const;
  std::string getSourceName() const;
  // "" when the message has no such value.
  std::string getValue(const std::string& name) const;
  // The source is that control (exact name) and, with a command, the message is it.
  bool isFrom(const std::string& control, const std::string& command = "") const;
  ISolvanMessage* get() const { return m_message; }

 private:
  ISolvanMessage* m_message;
};

class OScreenIf {
 public:
  explicit OScreenIf(ISolvanScreen* screen) : m_screen(screen) {}
  void show();
  void focusPrevious();
  // False when the screen has no data item.
  bool _getData(solvan::com::ComPtr<ISolvanItem>& item);
  bool setTitle(const std::string& text) { return setValue("title", text); }
  bool setSubtitle(const std::string& text) { return setValue("subtitle", text); }
  bool setActiveSubtitle(const std::string& text) { return setValue("active-subtitle", text); }
  // False when the screen has no control of that name; a control without
  // the interface raises.
  bool getMenu(const std::string& name, solvan::com::ComPtr<ISolvanMenu>& menu);
  bool getControl(const std::string& name, solvan::com::ComPtr<ISolvanControl>& control);

 private:
  bool setValue(const char* key, const std::string& text);
  ISolvanScreen* m_screen;
};

class OSolvanDownloadHelper {
 public:
  using success_t = std::function<void(const std::string& reply)>;
  using failure_t = std::function<void()>;
  struct DownloadCallbacks {
    success_t success;
    failure_t failure;
  };

  void setSystem(ISolvanSystem* system) { m_system = solvan::com::ComPtr<ISolvanSystem>(system); }
  // Sends "orvel-base.generic-download" and answers its "cbfn-index"; -1
  // (nothing sent) without an address or a success callback.
  int32_t get(const std::string& address, success_t success, failure_t failure = {});
  // True for a generic download's reply, which then went to its callback
  // and left the table; a reply without an entry raises.
  bool onMessage(const OMessageIf& message);
  void clear() { m_callbacks.clear(); }
  size_t pending() const { return m_callbacks.size(); }

 private:
  solvan::com::ComPtr<ISolvanSystem> m_system;
  int32_t m_timeout = 5000;
  int32_t m_next = 0;
  std::map<int32_t, DownloadCallbacks> m_callbacks;
};

// The base of the plug-in's modules: each takes the messages the plug-in
// offers it first.
class OMusicModule {
 public:
  OMusicModule(ISolvanSystem* system, ISolvanScreen* screen, OSolvanDownloadHelper& downloads)
      : m_system(system), m_screen(screen), m_downloads(downloads) {}
  virtual ~OMusicModule() = default;
  OMusicModule(const OMusicModule&) = delete;
  OMusicModule& operator=(const OMusicModule&) = delete;
  // True when the module handled the message.
  virtual bool onMessage(const OMessageIf& message) = 0;

  // Kilobytes per second as the base service measured it (-1 not yet, -2 failed).
  int32_t m_bandwidth = 300;

 protected:
  // "left-hand-menu", "results-menu" and "legend" of the screen; when one
  // is missing, asks for the plug-in to be closed and answers false.
  bool _findControls(solvan::com::ComPtr<ISolvanMenu>& left, solvan::com::ComPtr<ISolvanMenu>& results,
                     solvan::com::ComPtr<ISolvanControl>& legend);

  solvan::com::ComPtr<ISolvanSystem> m_system;
  solvan::com::ComPtr<ISolvanScreen> m_screen;
  OSolvanDownloadHelper& m_downloads;
};

// Item helpers of both modules, each host call checked: a value put, a
// value read as text ("" when absent), a new item of a menu (raises when
// the menu gives none), the selected item (null when none).
void putValue(ISolvanItem* item, const char* key, const solvan::oleauto::Variant& value);
std::string itemText(ISolvanItem* item, const char* key);
solvan::com::ComPtr<ISolvanItem> addItem(ISolvanMenu* menu);
solvan::com::ComPtr<ISolvanItem> selectedItem(ISolvanMenu* menu);

// The value of the cookie "name" in a "name=value; name2=value2" text,
// beginning with its "="; "" when there is none. Only the whole name counts.
std::string findCookieValue(const std::string& name, const std::string& cookies);
// The value of one cookie of the portal's web site, in findCookieValue's form.
std::string getCookie(const std::string& name);
// The value of the whole key in an "&"-separated "key=value" list; "" when absent.
std::string findKeyValue(const std::string& text, const std::string& key);

}  // namespace solvan::portal::content::music
