// The plug-in's test fixture shared by the radio's and the music videos'
// tests: the plug-in object launched in the plug-in test host on the
// headless screen engine with the default theme's screen "OrvelMusic", the
// test playing the portal base service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/base_service_host.h"
#include "portal/content/common/tests/menu_items.h"
#include "portal/content/music/orvel_music.h"
#include "portal/content/music/wavelander.h"
#include "portal/service/web_api/web_api.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace music_test {

namespace music = solvan::portal::content::music;
namespace util = solvan::portal::content::util;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using Entry = PluginTestHost::Entry;
using Message = PluginTestHost::Message;


inline constexpr const char* kMusicId = "{E6AE2910-BFE5-4306-9A31-EF15D79AA2E1}";

inline constexpr const char* kGenres =
    "<O><APPMINI><GROUP><CATEGORY id='11'>Rock</CATEGORY><CATEGORY id='12'>Jazz</CATEGORY></GROUP>"
    "<CATEGORY id='13'>Pop</CATEGORY></APPMINI></O>";
// A name with an accent and an emoji, as the service sends it: UTF-8.
inline constexpr const char* kCafe = "Caf\xC3\xA9 \xF0\x9F\x8E\xB5";
inline const std::string kStations = std::string(
    "<O><CATEGORY><NAME>Rock Classics</NAME>"
    "<STATION id='501'><NAME>") + kCafe + "</NAME><ARTIST><IMAGE>http://127.0.0.1:1/501.png</IMAGE></ARTIST></STATION>"
    "<STATION id='502'><NAME>Second</NAME><ARTIST><IMAGE>http://127.0.0.1:1/502.png</IMAGE></ARTIST></STATION>"
    "</CATEGORY></O>";

// The plug-in's own library, registered as the program registers it: the
// objects the tests make answer IDispatch from it.
inline void RegisterMusicLibrary() {
  const std::string file = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelMusic/OrvelMusic.tlb";
  ASSERT_EQ(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(file).get(), file), S_OK);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The items of a menu, each its values as texts in order.
inline std::vector<Entry> Items(ISolvanMenu* menu) { return content_test::MenuItems(menu); }

// The values the test asks an item for, in the test's order; "-" for a missing one.
inline std::vector<std::string> Pick(const Entry& entry, std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  for (const char* key : keys) {
    std::string found = "-";
    for (const auto& [name, text] : entry)
      if (name == key) found = text;
    out.push_back(found);
  }
  return out;
}

// The only saved sign-in, "alice", with which the real base service signs in at once.
inline ::testing::AssertionResult SaveToken(content_test::TBaseServiceHost& base) {
  ComPtr<ISolvanGlobalProperties> store = base.Store();
  if (!store) return ::testing::AssertionFailure() << "no global properties";
  if (store->DeleteProperty("orvel-base.login-tokens") != S_OK ||
      store->SetValue("orvel-base.login-tokens", "alice", solvan::dataprotect::Protect("tok-a")) != S_OK)
    return ::testing::AssertionFailure() << "the token was not saved";
  return ::testing::AssertionSuccess();
}

// The plug-in object launched in the test host, the test playing the base
// service; its runtime folder a temporary one.
class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SOLVAN_RUNTIME_DIR", runtime_.Dir().c_str(), 1);
    plugin_.reset();
    host_.reset();  // one host at a time: each takes over the process's loggers
    host_ = std::make_unique<PluginTestHost>("", true);
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), "http://portal.test");
    RegisterMusicLibrary();
    plugin_ = solvan::com::MakeCom<music::COrvelMusicPlugin>();
    ASSERT_TRUE(host_->LoadObject(kMusicId, plugin_.get())) << ::testing::PrintToString(host_->MainLog());
    host_->ClearSent();
  }
  void TearDown() override {
    plugin_.reset();
    host_.reset();
    unsetenv("SOLVAN_RUNTIME_DIR");
  }

  void Launch(const std::string& mode) { host_->Send("plugin.loaded", {{"launch-mode", Variant(mode)}}); }
  void LoginOk() { host_->Send("orvel-base.response.login-ok", {{"user", Variant("alice")}}); }
  // "wavelander" signed in, the genres answered (the screen shown) and,
  // with stations, the first genre's stations too.
  void StartRadio(bool stations = true) {
    Launch("wavelander");
    LoginOk();
    Answer(0, kGenres);
    ASSERT_TRUE(Shown());
    if (stations) Answer(1, kStations);
  }
  const Message* Find(const std::string& subject) const {
    for (const Message& m : host_->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  std::vector<std::string> Subjects() const {
    std::vector<std::string> out;
    for (const Message& m : host_->Sent()) out.push_back(m.subject);
    return out;
  }
  // The generic downloads asked for since the last ClearSent: (url, cbfn-index).
  std::vector<std::pair<std::string, std::string>> Downloads() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Message& m : host_->Sent())
      if (m.subject == "orvel-base.generic-download") out.emplace_back(m.Value("url"), m.Value("cbfn-index"));
    return out;
  }
  void Answer(int32_t index, const std::string& result) {
    host_->ClearSent();
    host_->Send("orvel-base.response.generic-download-ok",
                {{"cbfn-index", Variant(index)}, {"result", Variant(result)}});
  }
  // The plug-in's own answer to a message made under its system object.
  HRESULT Offer(const std::string& subject, solvan::kit::MessageValues values, bool* not_consumed = nullptr) {
    ComPtr<ISolvanMessage> m;
    EXPECT_EQ(system()->NewMessage(subject, m.put()), S_OK);
    solvan::kit::SetValues(m.get(), values);
    VARIANT_BOOL go_on = VARIANT_FALSE;
    const HRESULT hr = plugin_->OnMessage(system(), m.get(), &go_on);
    if (not_consumed) *not_consumed = go_on != VARIANT_FALSE;
    host_->Deliver();
    return hr;
  }
  ISolvanSystem* system() const { return plugin_->systemObject(); }
  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen("OrvelMusic"); }
  bool Shown() const {
    ComPtr<ISolvanScreen> screen = Screen();
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (screen) {
      EXPECT_EQ(screen->get_Visible(&visible), S_OK);
    }
    return visible != VARIANT_FALSE;
  }
  ComPtr<ISolvanMenu> Menu(const char* name) const { return util::get_control<ISolvanMenu>(Screen().get(), name); }
  std::string Data(const char* key) const {
    ComPtr<ISolvanItem> data;
    EXPECT_EQ(Screen()->get_Data(data.put()), S_OK);
    Variant v;
    EXPECT_EQ(data->get_Values(Variant(key), &v), S_OK);
    return solvan::oleauto::VariantToString(v);
  }
  music::OWavelander* Radio() const { return dynamic_cast<music::OWavelander*>(plugin_->module()); }
  bool Closed() const { return Find("plugin.close") != nullptr; }
  std::string StationFile() const { return runtime_.File(music::kStationFileName); }

  solvan::testing::TempFolder runtime_{"solvan-music-runtime"};
  std::unique_ptr<PluginTestHost> host_;
  ComPtr<music::COrvelMusicPlugin> plugin_;
};

}  // namespace music_test
