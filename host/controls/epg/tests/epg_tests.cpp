// The programme guide over a real listings file that the engine's test
// program writes: rows and header, the time window and its moves, the moves
// from programme to programme, the interface (through the vtable and
// IDispatch), the queries a paint costs, commands, the now timer and clicks.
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

namespace {

// The listings' day; "now" is 14:47 on it unless a test moves it.
DATE At(int hour, int minute, int day = 20) { return DateFromParts(2026, 12, day, hour, minute); }
DATE g_now = 0;

// "dd hh:nn" of a time, whole seconds rounded.
std::string Hm(DATE time) {
  const auto p = DateToParts(time + 0.5 / 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %02d:%02d", p.day, p.hour, p.minute);
  return text;
}

std::string Tvengine(const Strings& args) {
  Strings argv{SOLVAN_TVENGINE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [status, out] = tvtest::RunProgram(argv);
  EXPECT_EQ(status, 0) << args[0] << ": " << out;
  return out;
}

// One lineup whose listings hold eight wanted channels (two numbered 5) and
// programmes around 14:00 to 17:30, made once for the test program through
// the engine's own import calls.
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
  }
  void TearDown() override {
    solvan::tv::ReleaseTVTypeLibrary();
    server_.reset();
    registry_.reset();
  }

  // Takes the engine's class out of the registry and puts it back.
  void Unregister() { EXPECT_EQ(server_->unregister_server()(), S_OK); }
  void Register() { EXPECT_EQ(server_->register_server()(), S_OK); }

  int32_t Lineup = 0;
  std::string File;

 private:
  std::unique_ptr<ScopedTestRegistry> registry_;
  std::shared_ptr<ComLibrary> server_;
};

TGuideListings* const kListings =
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

TEST_F(GuideTest, RowSizeFallsBackToSixRowsAndTheHeaderFollowsItsHeight) {
  struct Case {
    const char* attributes;
    int rows, header;
  } cases[] = {{"", 6, 30}, {"row_size='2'", 6, 30}, {"row_size='0.25'", 4, 30}, {"header_height='40'", 6, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    delete guide;
    Make(std::string("<epg time_slots='3' ") + c.attributes + "/>");
    EXPECT_EQ(guide->RowsPerPage(), c.rows);
    EXPECT_EQ(guide->Layout().HeaderHeight, c.header);
    EXPECT_EQ(guide->Count(), 8);
  }
  // A display mode carries the attributes as well.
  delete guide;
  Make("<epg><mode name='m' time_slots='2' row_size='0.25' header_height='0.2'/></epg>");
  EXPECT_EQ(guide->RowsPerPage(), 4);
  EXPECT_EQ(guide->Layout().HeaderHeight, 60);
  EXPECT_EQ(Window(), "20 14:30-15:30 @20 14:47");
}

TEST_F(GuideTest, TransportCommandsMoveTheWindowAndTheSelectedTimeOnlyWhenItFallsOut) {
  struct Case {
    Strings commands;
    std::string window;
  } cases[] = {
      {{}, "20 14:30-16:00 @20 14:47"},
      {{"next"}, "20 16:00-17:30 @20 16:17"},
      {{"previous"}, "20 13:00-14:30 @20 13:17"},
      {{"ffwd"}, "21 14:30-16:00 @21 14:47"},
      {{"REW"}, "19 14:30-16:00 @19 14:47"},
      {{"next", "next", "stop"}, "20 14:30-16:00 @20 14:47"},
      {{"next", "previous"}, "20 14:30-16:00 @20 14:47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    delete guide;
    Make();
    for (const std::string& command : c.commands) EXPECT_FALSE(Command(command.c_str()));
    EXPECT_EQ(Window(), c.window);
  }
  // "stop" with the selected time inside the window moves it to now alone.
  guide->SetSelectedTime(At(15, 20));
  g_now = At(14, 52);
  EXPECT_FALSE(Command("stop"));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
  // Codes past 4 do nothing; a page keeps a selected time that stays inside.
  OleCheck(Intf()->MoveTime(Variant(5)));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
  OleCheck(Intf()->MoveTime(Variant(4)));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 14:52");
}

TEST_F(GuideTest, WindowMovesReportTheNewProgrammeUnderTheSelection) {
  Make();
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  EXPECT_FALSE(Command("previous"));
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
}

TEST_F(GuideTest, RightAndLeftStepFromProgrammeToProgrammeAndPullTheWindow) {
  Make();
  // Onto the last programme of the window, which starts 5 minutes before
  // its end and runs past it: the window follows by half an hour.
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:55");
  // Its neighbour lies outside: the window moves, the selection to its start.
  EXPECT_FALSE(Command("RIGHT"));
  EXPECT_EQ(Title(), "Crime Story");
  EXPECT_EQ(Window(), "20 15:30-17:00 @20 16:30");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Window(), "20 15:30-17:00 @20 15:55");
  // Past the last programme of the row: the window alone moves.
  EXPECT_FALSE(Command("right"));
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 16:00-17:30 @20 16:30");

  // The mirror on the row of channel 8: back onto a programme that ends 5
  // minutes after the window start, then back past the window start.
  delete guide;
  Make();
  guide->SelectIndex(4);
  EXPECT_EQ(Title(), "Gardens");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Flash");
  EXPECT_EQ(Window(), "20 14:00-15:30 @20 14:30");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Title(), "Hobbies");
  EXPECT_EQ(Window(), "20 13:30-15:00 @20 13:30");
}

TEST_F(GuideTest, RightInARowWithoutProgrammesOrInAGapMovesTheWindow) {
  Make();
  guide->SelectIndex(3);  // channel 7 has no programmes
  EXPECT_EQ(Title(), "none");
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:17");
  EXPECT_FALSE(Command("left"));
  EXPECT_EQ(Window(), "20 14:30-16:00 @20 15:17");
  guide->SelectIndex(1);  // "Five A": a gap from 15:00 to 15:30
  guide->SetSelectedTime(At(15, 10));
  EXPECT_FALSE(Command("right"));
  EXPECT_EQ(Window(), "20 15:00-16:30 @20 15:10");
  EXPECT_EQ(Title(), "none");
}

TEST_F(GuideTest, TheLineupLoadsOnceAndTheChannelListsAnswerErrors) {
  Make("<epg time_slots='3'/>", false);
  EXPECT_EQ(guide->Count(), 0);
  OleCheck(Intf()->put_Lineup(0));
  EXPECT_EQ(guide->Count(), 0);
  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  EXPECT_EQ(guide->Count(), 8);
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  TCountingListings* first = guide->Counted;
  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  EXPECT_EQ(guide->Counted, first);
  EXPECT_EQ(Events(), Strings{});
  int32_t lineup = 0;
  OleCheck(Intf()->get_Lineup(&lineup));
  EXPECT_EQ(lineup, kListings->Lineup);

  EXPECT_TRUE(FAILED(Intf()->LoadChannels(999)));
  EXPECT_EQ(guide->Count(), 0);
  EXPECT_EQ(Events(), Strings{});
  OleCheck(Intf()->LoadChannels(0));
  EXPECT_EQ(guide->Count(), 8);
  // A lineup that does not exist shows no rows and reports nothing.
  OleCheck(Intf()->put_Lineup(kListings->Lineup + 40));
  EXPECT_EQ(guide->Count(), 0);
}

TEST_F(GuideTest, SelectChannelEndsOnTheLastRowOfThatNumber) {
  Make();
  OleCheck(Intf()->SelectChannel(5));
  EXPECT_EQ(guide->SelectedIndex(), 2);
  OleCheck(Intf()->SelectChannel(42));
  EXPECT_EQ(guide->SelectedIndex(), 2);
  OleCheck(Intf()->SelectChannel(8));
  EXPECT_EQ(guide->SelectedIndex(), 4);
}

bool ToBeRecorded(ITVProgram* p) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(p->get_IsToBeRecorded(&yes));
  return yes != VARIANT_FALSE;
}

TEST_F(GuideTest, RefreshProgramReloadsALoadedProgrammeInPlace) {
  Make();
  guide->SelectIndex(5);  // "Nine Live"
  screen.TakePosted();
  ComPtr<ITVProgram> shown(guide->CurrentProgram());
  ASSERT_TRUE(shown);
  EXPECT_FALSE(ToBeRecorded(shown.get()));
  int32_t id = 0, channel = 0;
  OleCheck(shown->get_ID(&id));
  OleCheck(shown->get_ChannelID(&channel));
  // An identifier no loaded row holds changes nothing.
  const int repaints = guide->Repaints;
  OleCheck(Intf()->RefreshProgram(id + 1000));
  EXPECT_EQ(guide->Repaints, repaints);

  Tvengine({"add", kListings->File, "2026-12-20 14:00", "2026-12-20 16:00", "title=Nine Live",
       "program=" + std::to_string(id), "channel=" + std::to_string(channel), "tuners=1"});
  OleCheck(Intf()->RefreshProgram(id));
  EXPECT_TRUE(ToBeRecorded(shown.get()));
  EXPECT_EQ(guide->CurrentProgram(), shown.get());
  EXPECT_EQ(guide->SelectedIndex(), 5);
  EXPECT_GT(guide->Repaints, repaints);
  EXPECT_EQ(Events(), Strings{});

  // 0 reloads the rows: new programme objects on the next look.
  OleCheck(Intf()->RefreshProgram(0));
  EXPECT_EQ(guide->Count(), 8);
  EXPECT_EQ(guide->SelectedIndex(), 5);
  ComPtr<ITVProgram> again;
  guide->FindSelectedProgram(&again);
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), shown.get());
  EXPECT_TRUE(ToBeRecorded(again.get()));
}

TEST_F(GuideTest, SelectedHoldsChannelProgrammeDetailsAndGenresInThatOrder) {
  Make("<epg time_slots='3'/>", false);
  ComPtr<ISolvanItem> empty;
  OleCheck(Intf()->get_Selected(empty.put()));
  ASSERT_TRUE(empty);
  int32_t count = -1;
  OleCheck(empty->get_Count(&count));
  EXPECT_EQ(count, 0);

  OleCheck(Intf()->put_Lineup(kListings->Lineup));
  ComPtr<ISolvanItem> item;
  OleCheck(Intf()->get_Selected(item.put()));
  OleCheck(item->get_Count(&count));
  Strings names;
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    names.push_back(name);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front().rfind("channel-", 0), 0u);
  EXPECT_EQ(names.back(), "program-genre");
  const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("channel-short-name"), at("program-title"));
  EXPECT_LT(at("program-title"), count - 1);
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "program-genre"), "(News/Weather)");
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "program-title"), "Afternoon News");
  EXPECT_EQ(solvan::controls::ItemText(item.get(), "channel-short-name"), "News 24");
}

TEST_F(GuideTest, EverySlotAnswersLateBoundCallsToo) {
  Make("<epg time_slots='3'/>", false);
  IDispatch* late = Intf().get();
  EXPECT_EQ(SlotTable(late),
            (Strings{"41 call MoveTime", "42 call LoadChannels", "43 call RefreshProgram",
                     "44 get Lineup", "45 put Lineup", "46 call PageUp", "47 call PageDown", "48 call SelectChannel"}));
  CallByName(late, "Lineup", DISPATCH_PROPERTYPUT, {Variant(kListings->Lineup)});
  EXPECT_EQ(VariantToInt32(CallByName(late, "Lineup", DISPATCH_PROPERTYGET, {})), kListings->Lineup);
  CallByName(late, "MoveTime", DISPATCH_METHOD, {Variant(0)});
  EXPECT_EQ(Window(), "20 16:00-17:30 @20 16:17");
  CallByName(late, "SelectChannel", DISPATCH_METHOD, {Variant(8)});
  EXPECT_EQ(guide->SelectedIndex(), 4);
  CallByName(late, "PageUp", DISPATCH_METHOD, {});
  EXPECT_EQ(guide->SelectedIndex(), 0);
  CallByName(late, "PageDown", DISPATCH_METHOD, {});
  EXPECT_EQ(guide->SelectedIndex(), 5);
  CallByName(late, "RefreshProgram", DISPATCH_METHOD, {Variant(0)});
  CallByName(late, "LoadChannels", DISPATCH_METHOD, {Variant(0)});
  EXPECT_EQ(guide->Count(), 8);
  const Variant selected = CallByName(late, "Selected", DISPATCH_PROPERTYGET, {});
  ASSERT_TRUE(ComPtr<IDispatch>(selected.dispatch()).As<ISolvanItem>());
}

TEST_F(GuideTest, APaintAsksOncePerPaintedRowAfterTheWindowMoved) {
  Make();
  // The move itself consults the selected row; the paint asks for the others.
  guide->Counted->Queries.clear();
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(guide->Counted->Queries.size(), 1u);
  screen.Pixel(0, 0);
  const auto& queries = guide->Counted->Queries;
  ASSERT_EQ(queries.size(), 6u);
  std::map<int32_t, int> channels;
  for (const auto& [channel, limit] : queries) {
    EXPECT_LT(channel, 0);
    EXPECT_EQ(limit, 0);
    ++channels[channel];
  }
  EXPECT_EQ(channels.size(), 6u);
  guide->InvalidateAll();
  screen.Pixel(0, 0);
  EXPECT_EQ(queries.size(), 6u);
}

TEST_F(GuideTest, GuideIsBroadcastAndPassedOnWhileUpAndDownReevaluateTheProgramme) {
  Make();
  auto record = std::make_unique<TTestRecord>("epg-test", 0, nullptr);
  record->Queue = ComPtr<IMessageQueue>(screen.queue.get());
  ComPtr<IRecordSystem> system = TSystem::Create(*record);
  EXPECT_TRUE(Command("guide", system->Interface()));
  EXPECT_EQ(screen.TakePosted(), Strings{"epg.guide>0"});
  ASSERT_EQ(screen.last.size(), 1u);
  int32_t values = -1;
  OleCheck(screen.last[0]->get_Count(&values));
  EXPECT_EQ(values, 0);

  EXPECT_FALSE(Command("DOWN"));
  EXPECT_EQ(guide->SelectedIndex(), 1);
  EXPECT_EQ(Title(), "Darts");
  EXPECT_EQ(Events(), Strings{"selection-changed"});
  EXPECT_FALSE(Command("UP"));
  EXPECT_EQ(Title(), "Afternoon News");
  EXPECT_EQ(Events(), Strings{"selection-changed"});

  // Letters typed at the guide do not jump.
  auto key = NewMessage("control.input");
  OleCheck(key->put_Values(Variant("key"), Variant("N")));
  guide->HandleMessage(nullptr, key.get());
  clock.Advance(1000);
  EXPECT_EQ(guide->SelectedIndex(), 0);
}

TEST_F(GuideTest, TheNowTimerRepaintsOnceAMinute) {
  Make();
  clock.Advance(3000);
  const int before = guide->Repaints;
  g_now = At(14, 47) + 30.0 / 86400;
  clock.Advance(1000);
  EXPECT_EQ(guide->Repaints, before);
  g_now = At(14, 48);
  clock.Advance(3000);
  EXPECT_EQ(guide->Repaints, before + 1);

  delete guide;
  Make("<epg time_slots='3' show_now_marker='false'/>");
  const int quiet = guide->Repaints;
  g_now = At(14, 50);
  clock.Advance(2000);
  EXPECT_EQ(guide->Repaints, quiet);
}

TEST_F(GuideTest, AClickOnAProgrammesSpanSelectsIt) {
  Make("<epg time_slots='3' channel_size='100'/>");
  // Row 0 is 30 to 75; the programme area starts at 101 and is 498 wide
  // for 90 minutes: 15:55 lies at 101 + 498 * 85 / 90 = 571.
  screen.form.SendMouseDown({580, 50});
  screen.form.SendMouseUp({580, 50});
  EXPECT_EQ(Title(), "Bulletin");
  EXPECT_EQ(Hm(guide->SelectedTime()), "20 15:55");
  // A click on row 4 in the channel column selects the row alone.
  screen.form.SendMouseDown({50, 30 + 4 * 45 + 10});
  screen.form.SendMouseUp({50, 30 + 4 * 45 + 10});
  EXPECT_EQ(guide->SelectedIndex(), 4);
  EXPECT_EQ(Hm(guide->SelectedTime()), "20 15:55");
  EXPECT_EQ(Title(), "Gardens");
}

TEST_F(GuideTest, AScreenWithoutTimeSlotsWorksAsOneSlot) {
  Make("<epg/>");
  EXPECT_EQ(Window(), "20 14:30-15:00 @20 14:47");
  const ui::Rect span = guide->TimeSpanRect({0, 0, 300, 10}, At(14, 45), At(15, 30));
  EXPECT_EQ(span.x, 153);
  EXPECT_EQ(span.width, 147);
  EXPECT_FALSE(Command("next"));
  EXPECT_EQ(Window(), "20 15:00-15:30 @20 15:17");
}

TEST_F(GuideTest, WithoutTheEngineTheGuideCannotBeMade) {
  kListings->Unregister();
  EXPECT_THROW(
      {
        std::unique_ptr<TEPGControl> lost(TBaseControl::Create<TEPGControl>(
            static_cast<ui::Control*>(screen.panel), Props({{"name", "guide"}}), theme.stack.get()));
      },
      std::exception);
  kListings->Register();
}

}  // namespace
