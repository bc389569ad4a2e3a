// What the TV modules' tests share: a plug-in test host on the real screen
// engine with the default theme, the TV engine's class and type library
// registered in its registry, lineups saved through the engine and a
// listings file written with SQL. The listings lie around the real clock
// (the engine reads no other), hours away from every edge the tests meet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "testing/guide_listings.h"
#include "interfaces/host.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"
#include "platform/typelib/typelib.h"
#include "testing/plugin_host.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/testing/zone_scope.h"

namespace tvmodtest {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

// Now, to the minute, and a time that many minutes away from it.
inline DATE Now() { return std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr)) * 1440) / 1440; }
inline int32_t Minutes(DATE now, int minutes) { return DateTimeToPacked(now + minutes / 1440.0); }

class ModuleTest : public ::testing::Test {
 protected:
  // A host discovering the plug-ins of that folder, the engine registered;
  // a theme folder's screens come before the default theme's.
  void StartHost(const std::string& plugins_folder, const std::string& theme_folder = "") {
    host = std::make_unique<solvan::testing::PluginTestHost>(plugins_folder, true, theme_folder);
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB)));
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);
    std::filesystem::create_directories(host->DataFolder() + "tv");
    // The engine's import marks are per user and name a lineup by its id
    // alone: tests running side by side would see each other's imports.
    const std::string runtime = host->DataFolder() + "run";
    std::filesystem::create_directories(runtime);
    setenv("SOLVAN_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    host.reset();
    unsetenv("SOLVAN_RUNTIME_DIR");
  }

  // A new lineup saved through the engine, with one tuner configured for it.
  int32_t SaveLineup(const char* name) {
    const int32_t id = guidetest::SaveLineup(name);
    std::ofstream(host->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"" << id
        << "\"><tuner device=\"a\" instance=\"0\" graph=\"g\" id=\"x\"/></group></tuner-config>";
    return id;
  }
  std::string ListingsFile(int32_t lineup) const {
    return host->DataFolder() + "tv/listings." + std::to_string(lineup) + ".dat";
  }
  void Exec(int32_t lineup, const std::string& sql, std::vector<solvan::db::SQLArg> args = {}) {
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(ListingsFile(lineup));
    db->ExecArgs(sql, args);
  }
  void PutChannel(int32_t lineup, int32_t id, int32_t number, const std::string& name) {
    Exec(lineup, "insert into channels ( channel_id , external_id , number , short_name , wanted ) values ( ? , ? , ? , ? , 1 )",
         {id, name, number, name});
  }
  // From and to are minutes from now.
  void PutProgram(int32_t lineup, int32_t id, int32_t channel, int from, int to, const std::string& title,
                  const std::string& subtitle = "") {
    Exec(lineup,
         "insert into programs ( id , channel_id , start_time , end_time , title , subtitle , search_title , "
         "schedule_id ) values ( ? , ? , ? , ? , ? , ? , lower( ? ) , 0 )",
         {id, channel, Minutes(now_, from), Minutes(now_, to), title, subtitle, title});
  }
  void PutChannelList(int32_t lineup, int32_t id, const std::string& name, const std::vector<int32_t>& channels) {
    Exec(lineup, "insert into channel_lists ( list_id , name , users ) values ( ? , ? , '' )", {id, name});
    for (size_t i = 0; i < channels.size(); ++i)
      Exec(lineup, "insert into channel_list_channels ( list_id , channel_id , order_number ) values ( ? , ? , ? )",
           {id, channels[i], static_cast<int32_t>(i)});
  }
  // A stored recording of the programme on the only tuner.
  void PutSchedule(int32_t lineup, int32_t id, int32_t program, int32_t channel, int from, int to) {
    Exec(lineup,
         "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
         "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
         "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , 1 , ? , ? , 0 , "
         "'Recorded' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
         {id, program, channel, Minutes(now_, from), Minutes(now_, to)});
    Exec(lineup, "update programs set schedule_id = ? where id = ?", {id, program});
  }

  // The messages the plug-in sent with that subject.
  std::vector<solvan::testing::PluginTestHost::Message> SentWith(const std::string& subject) const {
    std::vector<solvan::testing::PluginTestHost::Message> out;
    for (const auto& m : host->Sent())
      if (m.subject == subject) out.push_back(m);
    return out;
  }

  // The engine reads local readings; the zone is fixed for them.
  solvan::tv::testing::ZoneScope zone_{"UTC"};
  DATE now_ = Now();
  std::unique_ptr<solvan::testing::PluginTestHost> host;

 private:
  std::shared_ptr<solvan::com::ComLibrary> server_;
};

}  // namespace tvmodtest
