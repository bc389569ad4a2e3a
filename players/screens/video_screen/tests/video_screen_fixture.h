// The video screen service in the plug-in test host, on the default theme's
// screens (headless window back end), with the real message queue and a
// stand-in player that answers its commands with scripted events. Sent() is
// the journal of what the service said. Shared by the service's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/screens.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace video_screen_testing {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Message = PluginTestHost::Message;
using Strings = std::vector<std::string>;


inline const char* const kService = "{646A9675-38E2-4B2D-A67D-D75638BF1E79}";
inline const char* const kFixturePlayer = "{2E51C6A4-7B3D-4F1E-9A28-6D0C5B7E4F93}";

inline const std::string& PluginsFolder() {
  static TempFolder folder("solvan-video-screen-plugins");
  static const std::string path = [] {
    std::filesystem::create_directory_symlink(VIDEO_SCREEN_FOLDER, folder.Path() + "VideoScreenService");
    std::filesystem::create_directory_symlink(FIXTURE_PLAYER_FOLDER, folder.Path() + "FixturePlayer");
    return folder.Path();
  }();
  return path;
}

inline bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

// The start of a file: the panel's bounds once it is laid out, then window,
// queue, position, play.
inline const Strings kFileStart = {"tv.stop",
                                   "video.set-window-bounds",
                                   "music.stop",
                                   "video.set-window",
                                   "video.set-window-bounds",
                                   "video.clear-queue",
                                   "video.add-to-queue",
                                   "video.set-queue-position",
                                   "video.play",
                                   "video.set-window-bounds"};

class VideoScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // theme_folder: screens that stand before the default theme's.
  void Start(const std::vector<std::pair<std::string, std::string>>& settings = {},
             const std::string& theme_folder = "") {
    host.reset();  // one host at a time
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true, theme_folder);
    ASSERT_TRUE(host->Load(kFixturePlayer)) << ::testing::PrintToString(host->MainLog());
    ASSERT_TRUE(host->Load(kService, settings)) << ::testing::PrintToString(host->MainLog());
    host->ClearSent();
  }

  // What the stand-in player reports as the resume point of what plays.
  struct ResumePoint {
    Variant dvd = Variant(false);
    Variant time = Variant(int32_t{3725});
    std::string file = "/videos/a.avi";
    std::string name;
    std::string part = "-1";
  };
  // The stand-in player answers the next "video.play" with the resume point.
  void ScriptResume(const ResumePoint& r) {
    host->Send("fixture-player.script",
               {{"on", Variant("video.play")},
                {"reply", Variant("video.event.resume-video")},
                {"file", Variant(r.file)},
                {"time", r.time},
                {"dvd", r.dvd},
                {"name", Variant(r.name)},
                {"part-id", Variant(r.part)}},
               true);
  }

  ComPtr<ISolvanScreen> Panel() const { return host->MadeScreen("VideoPanel"); }
  ComPtr<ISolvanScreen> Dialog() const { return host->MadeScreen("Resume-dialog"); }
  static bool Shown(const ComPtr<ISolvanScreen>& screen) {
    VARIANT_BOOL v = VARIANT_FALSE;
    if (screen) OleCheck(screen->get_Visible(&v));
    return Yes(v);
  }
  static std::string Data(const ComPtr<ISolvanScreen>& screen, const char* name) {
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    Variant value;
    OleCheck(data->GetValueDef(name, Variant(""), &value));
    return VariantToString(value);
  }
  static std::string State(const ComPtr<ISolvanScreen>& screen, const char* action) {
    std::string state;
    OleCheck(screen->get_ActionState(action, &state));
    return state;
  }

  Strings Subjects() const {
    Strings out;
    for (const Message& m : host->Sent()) out.push_back(m.subject);
    return out;
  }
  std::vector<Message> SentOf(const std::string& subject) const {
    std::vector<Message> out;
    for (const Message& m : host->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }

  std::unique_ptr<PluginTestHost> host;
};

}  // namespace video_screen_testing
