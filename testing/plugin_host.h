// An in-process host for one plug-in under test: the plug-ins folder is
// discovered and the plug-in launched by its identifier the way the program
// does (its main file registered when its class is not, its settings asked
// for and handed over, "plugin.loaded" sent), on the real message queue with
// real system objects, in a registry and data folder of the test's own.
//
//   solvan::testing::PluginTestHost host;   // the staged plug-ins
//   host.Load("{...}");
//   host.Send("my.ping", {{"text", Variant("hi")}});
//   EXPECT_EQ(host.Sent()[0].subject, "my.pong");
//
// Screens, when asked for, are the real screen engine's on the headless
// window back end. The plug-in's timers run on a hand-driven clock: AdvanceTimers moves it
// and delivers what falls due. Threading: the test's thread is the loop's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/plugin_kit/message_helpers.h"
#include "platform/oleauto/oleauto.h"

class TPlugin;

namespace solvan::testing {

class PluginTestHost {
 public:
  // An item's values as texts, in order.
  using Entry = std::vector<std::pair<std::string, std::string>>;
  // A message the plug-in sent: its subject, its values as texts in order,
  // its target handle (0: everyone) and the entries of its item list; the
  // values that hold an object also as sent (held while the message is kept).
  struct Message {
    std::string subject;
    Entry values;
    int32_t target = 0;
    std::vector<Entry> list;
    std::vector<std::pair<std::string, solvan::oleauto::Variant>> objects;
    std::string Value(const std::string& name) const;
  };

  // plugins_folder: where discovery looks; empty: the staged tree's plugins/.
  // With screens, the plug-in's screens come from the screen engine on the
  // headless window back end (1920x1080 unless screen_size says otherwise)
  // with the staged default theme, or with theme_folder's files first and
  // the default theme's after them; that folder is also the system
  // information's "theme-path".
  explicit PluginTestHost(const std::string& plugins_folder = "", bool screens = false,
                          const std::string& theme_folder = "", std::pair<int, int> screen_size = {1920, 1080});
  ~PluginTestHost();
  PluginTestHost(const PluginTestHost&) = delete;
  PluginTestHost& operator=(const PluginTestHost&) = delete;

  // How many plug-in descriptions discovery found.
  int32_t Discovered() const;
  // Launches the plug-in with configured setting texts and delivers
  // "plugin.loaded"; false (the reason is in MainLog) when the launch failed.
  bool Load(const std::string& plugin_id, const std::vector<std::pair<std::string, std::string>>& settings = {});
  // Load with launch values: its "plugin.loaded" carries them, as a launch
  // from the home menu's entry does ("launch-mode", "caption", ...).
  bool LoadWithData(const std::string& plugin_id, solvan::kit::MessageValues launch_values);
  // Launches a plug-in object the test made itself (the plug-in's classes
  // linked into the test, so that it can look inside) as Load launches the
  // discovered plug-in of that id, with its description; false when there
  // is no such description or its settings failed.
  bool LoadObject(const std::string& plugin_id, ISolvanPlugin* plugin,
                  const std::vector<std::pair<std::string, std::string>>& settings = {});
  // LoadObject whose "plugin.loaded" carries the launch values, as LoadWithData's does.
  bool LoadObjectWithData(const std::string& plugin_id, ISolvanPlugin* plugin,
                          solvan::kit::MessageValues launch_values);
  // Hands the plug-in under test new setting texts, as the host does after
  // an edit; false when it refused them or none is loaded.
  bool ApplySettings(const std::vector<std::pair<std::string, std::string>>& settings);
  // Reads the configuration file as the program does and launches its root
  // menu item, whose plug-in becomes the one under test. The plug-ins'
  // system objects answer with the file's name, launch its menu items and
  // give the signed-in user. False (the reason is in MainLog) when nothing
  // was launched.
  bool LoadRootMenuItem(const std::string& configuration_file);
  // The user the system objects report as signed in (empty: nobody).
  void SetCurrentUser(const std::string& user_name);
  // What the system objects answer as the program's version and as its
  // command-line options (names without the minus sign, no values); set
  // them before Load.
  void SetAppVersion(const std::string& version);
  void SetCommandLineOptions(const std::vector<std::string>& options);
  // A system message to everyone, as the program sends after loading.
  void SendSystemLoaded();

  // From the test's own record to the plug-in (to everyone with broadcast),
  // with list as its item list, then delivered with whatever follows from it.
  void Send(const std::string& subject, solvan::kit::MessageValues values = {}, bool broadcast = false,
            const std::vector<Entry>& list = {});
  // An event of a control on one of the plug-in's screens as the control
  // sends it ("control.video.buffering" ...): from that screen under the
  // control's name, to the plug-in, then delivered. Lets a test report what
  // a real control reports only at moments it cannot choose.
  void SendControlEvent(ISolvanScreen* screen, const std::string& control, const std::string& subject,
                        solvan::kit::MessageValues values = {});
  // A remote's command (SELECT, BACK, UP, 3 ...) as the input mapping
  // broadcasts it: the shown screen hands it to its focused control.
  void Command(const std::string& command);
  // From now on, the subjects of the test's broadcasts that the plug-in
  // passed on (did not consume) are kept, in order: a record after the
  // plug-in's receives them.
  void WatchPassedOn();
  const std::vector<std::string>& PassedOn() const { return passed_on_; }
  // Moves the plug-in's timer clock on and delivers the expiries.
  void AdvanceTimers(int64_t ms);
  // Told the milliseconds each time that clock moves, before the expiries
  // at that time are delivered: a test keeps the screens' clock in step.
  void OnTimerClockMove(std::function<void(int64_t moved_ms)> moved);
  // Delivers everything posted so far, and what that posts in turn.
  void Deliver();

  // What the plug-in sent since the load (or the last ClearSent), in order:
  // to everyone, to the test, and to the host (its "plugin.close").
  const std::vector<Message>& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  int32_t PluginHandle() const;
  // The handle of the test's own record, which Send sends from.
  int32_t TestHandle() const;
  // The main and debug log lines, each without the logger's time prefix.
  std::vector<std::string> MainLog() const;
  std::vector<std::string> DebugLog() const;
  // The installation's data folder (with "/").
  std::string DataFolder() const;
  // The focused control of the main window; empty without screens or focus.
  std::string FocusedControl() const;
  // The screen that holds the focus; null without screens or focus.
  solvan::com::ComPtr<ISolvanScreen> FocusedScreen() const;
  // The last screen or popup screen of that name the plug-in was given;
  // null when none. The host holds it until it goes.
  solvan::com::ComPtr<ISolvanScreen> MadeScreen(const std::string& name) const;

 private:
  // The launched plug-in becomes the one under test; false when none.
  bool Adopt(TPlugin* plugin);
  bool LaunchObject(const std::string& plugin_id, ISolvanPlugin* plugin,
                    const std::vector<std::pair<std::string, std::string>>& settings, ISolvanItem* launch_values);

  struct State;
  std::unique_ptr<State> state_;
  std::vector<Message> sent_;
  std::vector<std::string> passed_on_;
};

}  // namespace solvan::testing
