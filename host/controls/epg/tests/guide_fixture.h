// The guide tests' fixture: one real listings file made once per test
// program through the engine's own import calls, and a guide filling a
// headless test screen, made from an "epg" element, with the engine's
// listings object counted and its repaints kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "host/controls/epg/epg_control.h"
#include "host/runtime/system/system_object.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/menu_epg.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"
#include "testing/tv_test_process.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/listings_update.h"

namespace guidetest {

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::LoadComLibrary;
using solvan::files::kInstallKeyPath;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;

using namespace ctltest;
using Strings = std::vector<std::string>;

// The listings' day; "now" is 14:47 on it unless a test moves it.
inline DATE At(int hour, int minute, int day = 20) { return DateFromParts(2026, 12, day, hour, minute); }
inline DATE g_now = 0;

// "dd hh:nn" of a time, whole seconds rounded.
inline std::string Hm(DATE time) {
  const auto p = DateToParts(time + 0.5 / 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %02d:%02d", p.day, p.hour, p.minute);
  return text;
}

inline std::string Tvengine(const Strings& args) {
  Strings argv{SOLVAN_TVENGINE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [status, out] = tvtest::RunProgram(argv);
  EXPECT_EQ(status, 0) << args[0] << ": " << out;
  return out;
}

// One lineup whose listings hold eight wanted channels (two numbered 5) and
// programmes from 11:00 to 17:30, and one of three channels with odd short
// names, made once for the test program through the engine's own import
// calls.
class TGuideListings : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    registry_ = std::make_unique<ScopedTestRegistry>();
    const std::string base = registry_->folder();
    setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", base + "library/");
    key.SetString("data", base + "data/");
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(file).get(), file)));
    server_ = LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);

    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name("Guide"));
    OleCheck(lineup->put_PluginID("{6F1D2C3B-0000-4000-8000-000000000001}"));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
    OleCheck(lineup->get_ID(&Lineup));
    File = base + "data/tv/listings." + std::to_string(Lineup) + ".dat";

    solvan::tv::AcquireTVTypeLibrary();
    ComPtr<TTVUpdateSession> session = TTVUpdateSession::Open(File, Lineup);
    const auto put = [](IDispatch* record, const char* name, const std::string& value) {
      const bool time = std::string(name).find("Time") != std::string::npos;
      CallByName(record, name, DISPATCH_PROPERTYPUT,
                 {time ? Variant::FromDate(solvan::oleauto::TextToDate(value)) : Variant(value)});
    };
    const std::pair<const char*, const char*> channels[] = {
        {"2", "News 24"}, {"5", "Five A"}, {"5", "Five B"}, {"7", "Seven"},
        {"8", "Eight"},   {"9", "Nine"},   {"10", "Ten"},   {"11", "Eleven"}};
    for (const auto& [number, name] : channels) {
      ComPtr<ITVNewChannel> channel = session->NewChannel();
      put(channel.get(), "ExternalID", name);
      put(channel.get(), "Number", number);
      put(channel.get(), "ShortName", name);
      TV_CHANNEL_SAVE_RESULT result = TV_CHANNEL_SAVE_FAILED;
      OleCheck(channel->Save(&result));
      ASSERT_EQ(result, TV_CHANNEL_SAVE_OK) << name;
    }
    struct Programme {
      const char *channel, *start, *end, *title;
      std::vector<std::pair<const char*, const char*>> extra;
    };
    const Programme programmes[] = {
        {"News 24", "14:00", "15:55", "Afternoon News", {{"genre", "News"}, {"genre", "Weather"}, {"Subtitle", "The day"}}},
        {"News 24", "15:55", "16:30", "Bulletin", {}},
        {"News 24", "16:30", "17:30", "Crime Story", {{"ProgramType", "MV"}}},
        {"Five A", "14:30", "15:00", "Darts", {}},
        {"Five A", "15:30", "16:30", "Evening Show", {}},
        {"Eight", "12:00", "13:50", "Hobbies", {}},
        {"Eight", "14:00", "14:35", "Flash", {}},
        {"Eight", "14:35", "16:00", "Gardens", {}},
        {"Nine", "14:00", "16:00", "Nine Live", {}},
        {"Ten", "14:00", "16:00", "Ten Live", {}},
        {"Eleven", "14:00", "16:00", "Eleven Live", {}},
        {"Seven", "11:00", "12:15", "Morning", {}},
        {"Seven", "12:30", "12:34", "Quick", {}},
        {"Seven", "12:34", "13:00", "Recorded Film", {{"Subtitle", "Part one"}}},
        {"Seven", "13:00", "14:00", "Late", {}},
    };
    for (const Programme& p : programmes) {
      ComPtr<ITVNewProgram> program = session->NewProgram();
      put(program.get(), "ChannelExternalID", p.channel);
      put(program.get(), "StartTime", std::string("2026-12-20 ") + p.start);
      put(program.get(), "EndTime", std::string("2026-12-20 ") + p.end);
      put(program.get(), "Title", p.title);
      for (const auto& [name, value] : p.extra) {
        if (std::string(name) == "genre")
          OleCheck(program->AddGenre(value));
        else
          put(program.get(), name, value);
      }
      TV_PROGRAM_SAVE_RESULT result = TV_PROGRAM_SAVE_FAILED;
      OleCheck(program->Save(&result));
      ASSERT_EQ(result, TV_PROGRAM_SAVE_OK) << p.title;
    }
    session->Commit();

    // A second lineup whose short names are no plain file names.
    ComPtr<ITVLineup> other;
    OleCheck(lineups->NewLineup(other.put()));
    OleCheck(other->put_Name("Odd names"));
    OleCheck(other->put_PluginID("{6F1D2C3B-0000-4000-8000-000000000001}"));
    OleCheck(other->Save(&error, &saved));
    ASSERT_TRUE(saved) << error;
    OleCheck(other->get_ID(&OddLineup));
    ComPtr<TTVUpdateSession> odd =
        TTVUpdateSession::Open(base + "data/tv/listings." + std::to_string(OddLineup) + ".dat", OddLineup);
    int number = 0;
    for (const char* name : {"Kids' TV", "A,B)", "../x"}) {
      ComPtr<ITVNewChannel> channel = odd->NewChannel();
      put(channel.get(), "ExternalID", "odd" + std::to_string(++number));
      put(channel.get(), "Number", std::to_string(number));
      put(channel.get(), "ShortName", name);
      TV_CHANNEL_SAVE_RESULT result = TV_CHANNEL_SAVE_FAILED;
      OleCheck(channel->Save(&result));
      ASSERT_EQ(result, TV_CHANNEL_SAVE_OK) << name;
    }
    odd->Commit();
    DataFolder = base + "data/";
  }
  void TearDown() override {
    solvan::tv::ReleaseTVTypeLibrary();
    server_.reset();
    registry_.reset();
  }

  // Takes the engine's class out of the registry and puts it back.
  void Unregister() { EXPECT_EQ(server_->unregister_server()(), S_OK); }
  void Register() { EXPECT_EQ(server_->register_server()(), S_OK); }

  int32_t Lineup = 0, OddLineup = 0;
  std::string File, DataFolder;

 private:
  std::unique_ptr<ScopedTestRegistry> registry_;
  std::shared_ptr<ComLibrary> server_;
};

inline TGuideListings* const kListings =
    static_cast<TGuideListings*>(::testing::AddGlobalTestEnvironment(new TGuideListings));

// The engine's listings object with every time-slice query noted (channel
// id, limit) on its way through.
class TCountingListings final : public ITVListings {
 public:
  explicit TCountingListings(ComPtr<ITVListings> real) : real_(std::move(real)) {}
  std::vector<std::pair<int32_t, int32_t>> Queries;

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == ITVListings::kIID || iid == IDispatch::kIID || iid == IUnknown::kIID) {
      *out = static_cast<ITVListings*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    const int32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(uint32_t* count) override { return real_->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override { return real_->GetTypeInfo(index, lcid, info); }
  HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid, DISPID* ids) override {
    return real_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SearchByTitle(const std::string& SearchString, int32_t ChannelOrListID, DATE FromTime, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByTitle(SearchString, ChannelOrListID, FromTime, Limit, Result); }
  HRESULT SearchByTimeSlice(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit, ITVProgramList** Result) override {
    Queries.push_back({ChannelOrListID, Limit});
    return real_->SearchByTimeSlice(FromTime, ToTime, ChannelOrListID, Limit, Result);
  }
  HRESULT SearchByStartTime(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByStartTime(FromTime, ToTime, ChannelOrListID, Limit, Result); }
  HRESULT NewProgramGroups(ITVProgramGroups** Result) override { return real_->NewProgramGroups(Result); }
  HRESULT FindProgramByID(int32_t ProgramID, ITVProgram** Result) override { return real_->FindProgramByID(ProgramID, Result); }
  HRESULT GetChannelLists(const std::string& ForUser, ITVChannelLists** Result) override { return real_->GetChannelLists(ForUser, Result); }
  HRESULT NewChannelList(ITVChannelList** Result) override { return real_->NewChannelList(Result); }
  HRESULT GetAllChannels(ITVChannelList** Result) override { return real_->GetAllChannels(Result); }
  HRESULT FindChannelListByID(int32_t ChannelListID, ITVChannelList** Result) override { return real_->FindChannelListByID(ChannelListID, Result); }
  HRESULT FindChannelByID(int32_t ChannelID, ITVChannel** Result) override { return real_->FindChannelByID(ChannelID, Result); }
  HRESULT DeleteChannelList(int32_t ChannelListID, VARIANT_BOOL* Result) override { return real_->DeleteChannelList(ChannelListID, Result); }
  HRESULT SearchByKeywords(const std::string& Ketwords, TV_KWD_SEARCH_TYPE SearchType, int32_t ChannelOrListID, DATE FromTime, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByKeywords(Ketwords, SearchType, ChannelOrListID, FromTime, Limit, Result); }
  HRESULT SearchByProgramType(const std::string& ProgramType, DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByProgramType(ProgramType, FromTime, ToTime, ChannelOrListID, Limit, Result); }
  HRESULT SearchByEqualityKey(const std::string& EqualityKey, int32_t ChannelOrListID, DATE FromTime, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByEqualityKey(EqualityKey, ChannelOrListID, FromTime, Limit, Result); }
  HRESULT get_ID(int32_t* Value) override { return real_->get_ID(Value); }
  HRESULT GetProgramsToBeRecorded(int32_t ChannelOrListID, ITVProgramList** Result) override { return real_->GetProgramsToBeRecorded(ChannelOrListID, Result); }
  HRESULT GetPeople(const std::string& SearchString, ISolvanItem** Result) override { return real_->GetPeople(SearchString, Result); }
  HRESULT GetAllPeopleRoles(ISolvanItem** Result) override { return real_->GetAllPeopleRoles(Result); }
  HRESULT SearchByPerson(int32_t PersonID, int32_t ChannelOrListID, DATE FromTime, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByPerson(PersonID, ChannelOrListID, FromTime, Limit, Result); }
  HRESULT GetMasterChannels(ITVChannelList** Result) override { return real_->GetMasterChannels(Result); }
  HRESULT FindChannelByExternalID(const std::string& ChannelExternalID, ITVChannel** Result) override { return real_->FindChannelByExternalID(ChannelExternalID, Result); }
  HRESULT ChannelExistsByExternalID(const std::string& ChannelExternalID, VARIANT_BOOL* Result) override { return real_->ChannelExistsByExternalID(ChannelExternalID, Result); }
  HRESULT GetScheduler(ITVScheduler** Result) override { return real_->GetScheduler(Result); }
  HRESULT CustomSearch(const std::string& SearchQuery, std::string* ErrorText, ITVProgramList** Result) override { return real_->CustomSearch(SearchQuery, ErrorText, Result); }
  HRESULT get_HasAnyPrograms(VARIANT_BOOL* Value) override { return real_->get_HasAnyPrograms(Value); }

 private:
  ComPtr<ITVListings> real_;
  int32_t refs_ = 0;
};

// The guide with its listings counted and its repaints kept.
class TTestGuide : public TEPGControl {
 public:
  using TEPGControl::TEPGControl;
  TCountingListings* Counted = nullptr;
  int Repaints = 0;

 protected:
  ComPtr<ITVListings> LineupListings(ITVLineup* lineup) override {
    auto* counted = new TCountingListings(TEPGControl::LineupListings(lineup));
    Counted = counted;
    return ComPtr<ITVListings>(counted);
  }
  void InvalidateArea(const ui::Rect& rect) override {
    ++Repaints;
    TEPGControl::InvalidateArea(rect);
  }
};

class GuideTest : public ControlsTest {
 protected:
  GuideTest() : theme(""), screen(theme.stack.get(), {0, 0, 600, 300}) {
    g_now = At(14, 47);
    TEPGControl::SetTimeSource([] { return g_now; });
  }
  ~GuideTest() override {
    delete guide;
    TEPGControl::SetTimeSource(nullptr);
  }

  // A guide filling the screen, made from the "epg" element xml, showing the lineup.
  TTestGuide* Make(const std::string& xml = "<epg time_slots='3'/>", bool lineup = true) {
    TXml doc(xml);
    auto props = Props({{"name", "guide"}});
    for (xmlAttr* a = doc.Root()->properties; a != nullptr; a = a->next) {
      xmlChar* v = xmlNodeListGetString(doc.Root()->doc, a->children, 1);
      props->SetValue(reinterpret_cast<const char*>(a->name), Variant(reinterpret_cast<const char*>(v)));
      xmlFree(v);
    }
    guide = AddThemed<TTestGuide>(screen, theme.stack.get(), screen.root, {0, 0, 600, 300}, std::move(props));
    guide->SetName("guide");
    guide->LoadChildNodes(doc.Root());
    guide->UpdateLayout();
    guide->SetFocus();
    if (lineup) OleCheck(Intf()->put_Lineup(kListings->Lineup));
    screen.Pixel(0, 0);
    screen.TakePosted();
    return guide;
  }
  ComPtr<ISolvanEPG> Intf() { return ComPtr<ISolvanControl>(guide->Intf()).As<ISolvanEPG>(); }
  bool Command(const char* command, ISolvanSystem* system = nullptr) {
    return guide->HandleMessage(system, ctltest::Command(command).get());
  }
  std::string Title() {
    ITVProgram* p = guide->CurrentProgram();
    std::string title = "none";
    if (p != nullptr) OleCheck(p->get_Title(&title));
    return title;
  }
  // "window start - end, selected time".
  std::string Window() {
    return Hm(guide->WindowStart()) + "-" + Hm(guide->WindowEnd()).substr(3) + " @" + Hm(guide->SelectedTime());
  }
  Strings Events() {
    Strings out;
    for (const std::string& p : screen.TakePosted())
      if (p.rfind("control.epg.", 0) == 0) out.push_back(p.substr(12, p.find('>') - 12));
    return out;
  }

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
  TTestGuide* guide = nullptr;
};

}  // namespace guidetest
