// TV listings for tests: lineups saved through the TV engine's class and
// filled through the engine's own import calls. The headless tests and the
// display test share them; the engine's class must be registered first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "tv/engine/update/listings_update.h"

namespace guidetest {

// A new lineup saved under the name; answers its id.
inline int32_t SaveLineup(const char* name) {
  using solvan::objects::OleCheck;
  solvan::com::ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  if (!tv) throw std::runtime_error("The TV engine could not be created");
  solvan::com::ComPtr<ITVLineups> lineups;
  OleCheck(tv->GetLineups(lineups.put()));
  solvan::com::ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  OleCheck(lineup->put_Name(name));
  OleCheck(lineup->put_PluginID("{6F1D2C3B-0000-4000-8000-000000000001}"));
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  if (!saved) throw std::runtime_error("The lineup was not saved: " + error);
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  return id;
}

inline void PutValue(IDispatch* record, const char* name, const solvan::oleauto::Variant& value) {
  solvan::objects::CallByName(record, name, DISPATCH_PROPERTYPUT, {value});
}

// Channels as (number, short name), each its own external id.
inline void ImportChannels(TTVUpdateSession& session, const std::vector<std::pair<std::string, std::string>>& channels) {
  using solvan::oleauto::Variant;
  for (const auto& [number, name] : channels) {
    solvan::com::ComPtr<ITVNewChannel> channel = session.NewChannel();
    PutValue(channel.get(), "ExternalID", Variant(name));
    PutValue(channel.get(), "Number", Variant(number));
    PutValue(channel.get(), "ShortName", Variant(name));
    TV_CHANNEL_SAVE_RESULT result = TV_CHANNEL_SAVE_FAILED;
    solvan::objects::OleCheck(channel->Save(&result));
    ASSERT_EQ(result, TV_CHANNEL_SAVE_OK) << name;
  }
}

// The guide's lineup: eight wanted channels (two numbered 5) and programmes
// from 11:00 to 17:30 on the day `day` (its midnight), into the file of the
// lineup.
inline void ImportGuideListings(const std::string& file, int32_t lineup, DATE day) {
  using solvan::oleauto::Variant;
  solvan::com::ComPtr<TTVUpdateSession> session = TTVUpdateSession::Open(file, lineup);
  ImportChannels(*session, {{"2", "News 24"}, {"5", "Five A"}, {"5", "Five B"}, {"7", "Seven"},
                            {"8", "Eight"}, {"9", "Nine"}, {"10", "Ten"}, {"11", "Eleven"}});
  struct Programme {
    const char* channel;
    int start, end;  // minutes from midnight
    const char* title;
    std::vector<std::pair<const char*, const char*>> extra;
  };
  const auto hm = [](int h, int m) { return h * 60 + m; };
  const Programme programmes[] = {
      {"News 24", hm(14, 0), hm(15, 55), "Afternoon News", {{"genre", "News"}, {"genre", "Weather"}, {"Subtitle", "The day"}}},
      {"News 24", hm(15, 55), hm(16, 30), "Bulletin", {}},
      {"News 24", hm(16, 30), hm(17, 30), "Crime Story", {{"ProgramType", "MV"}}},
      {"Five A", hm(14, 30), hm(15, 0), "Darts", {}},
      {"Five A", hm(15, 30), hm(16, 30), "Evening Show", {}},
      {"Eight", hm(12, 0), hm(13, 50), "Hobbies", {}},
      {"Eight", hm(14, 0), hm(14, 35), "Flash", {}},
      {"Eight", hm(14, 35), hm(16, 0), "Gardens", {}},
      {"Nine", hm(14, 0), hm(16, 0), "Nine Live", {}},
      {"Ten", hm(14, 0), hm(16, 0), "Ten Live", {}},
      {"Eleven", hm(14, 0), hm(16, 0), "Eleven Live", {}},
      {"Seven", hm(11, 0), hm(12, 15), "Morning", {}},
      {"Seven", hm(12, 30), hm(12, 34), "Quick", {}},
      {"Seven", hm(12, 34), hm(13, 0), "Recorded Film", {{"Subtitle", "Part one"}}},
      {"Seven", hm(13, 0), hm(14, 0), "Late", {}},
      // Two and three minutes inside 12:00 to 12:30 at either edge.
      {"Five B", hm(10, 0), hm(12, 2), "Overnight", {}},
      {"Five B", hm(12, 28), hm(13, 0), "Short", {}},
      {"Nine", hm(10, 0), hm(12, 3), "Nine Early", {}},
      {"Nine", hm(12, 27), hm(13, 0), "Nine Late", {}},
  };
  for (const Programme& p : programmes) {
    solvan::com::ComPtr<ITVNewProgram> program = session->NewProgram();
    PutValue(program.get(), "ChannelExternalID", Variant(p.channel));
    PutValue(program.get(), "StartTime", Variant::FromDate(day + p.start / 1440.0));
    PutValue(program.get(), "EndTime", Variant::FromDate(day + p.end / 1440.0));
    PutValue(program.get(), "Title", Variant(p.title));
    for (const auto& [name, value] : p.extra) {
      if (std::string(name) == "genre")
        solvan::objects::OleCheck(program->AddGenre(value));
      else
        PutValue(program.get(), name, Variant(value));
    }
    TV_PROGRAM_SAVE_RESULT result = TV_PROGRAM_SAVE_FAILED;
    solvan::objects::OleCheck(program->Save(&result));
    ASSERT_EQ(result, TV_PROGRAM_SAVE_OK) << p.title;
  }
  session->Commit();
}

}  // namespace guidetest
