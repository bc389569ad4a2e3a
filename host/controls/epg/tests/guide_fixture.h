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
#include "testing/guide_listings.h"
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
// The time the guide is given through the source GuideTest installs. A test may assign to it at
// any point; the GuideTest constructor sets it back for the next test.
inline DATE g_now = 0;

// "dd hh:nn" of a time, whole seconds rounded.
inline std::string Hm(DATE time) {
  // A DATE counts days, so 0.5 / 86400 is half a second. Without it a 14:47 stored a hair too low
  // could print as 14:46.
  const auto p = DateToParts(time + 0.5 / 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %02d:%02d", p.day, p.hour, p.minute);
  return text;
}

// Runs the engine program with these arguments and returns its output. A non-zero exit is recorded
// as a failure that does not stop the test, so the output still comes back. Pass at least one
// argument, as the failure text reads args[0].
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
  // The steps build on each other: the registry's folder is the base of every path, the keys name
  // those folders, and the server must be registered before listings are imported. A failed ASSERT
  // leaves at once, with the later steps undone.
  void SetUp() override {
    // Keeps local times the same on every machine; tzset makes the C library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // Has to outlive everything that uses its keys or files, so it is let go last in TearDown. Its
    // folder is joined straight to names such as "run", which relies on a closing slash.
    registry_ = std::make_unique<ScopedTestRegistry>();
    const std::string base = registry_->folder();
    setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", base + "library/");
    key.SetString("data", base + "data/");
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(file).get(), file)));
    // Kept loaded in a member because Register and Unregister call its entry points again in the
    // middle of tests.
    server_ = LoadComLibrary(SOLVAN_TV_SERVER);
    ASSERT_EQ(server_->register_server()(), S_OK);

    // The lineup comes first because its id is part of the file name: id 3 gives
    // data/tv/listings.3.dat.
    Lineup = SaveLineup("Guide");
    File = base + "data/tv/listings." + std::to_string(Lineup) + ".dat";
    solvan::tv::AcquireTVTypeLibrary();
    ImportGuideListings(File, Lineup, DateFromParts(2026, 12, 20));
    // A fatal assertion inside a helper returns from that helper only, so its failure has to be
    // asked for here before going on.
    if (::testing::Test::HasFatalFailure()) return;

    // A second lineup whose short names are no plain file names.
    OddLineup = SaveLineup("Odd names");
    ComPtr<TTVUpdateSession> odd =
        TTVUpdateSession::Open(base + "data/tv/listings." + std::to_string(OddLineup) + ".dat", OddLineup);
    // Between them the names hold an apostrophe, a space, a comma, a closing bracket and a step up
    // to the parent folder.
    ImportChannels(*odd, {{"1", "Kids' TV"}, {"2", "A,B)"}, {"3", "../x"}});
    if (::testing::Test::HasFatalFailure()) return;
    odd->Commit();
    // Set last, so it stays empty when an earlier step has failed.
    DataFolder = base + "data/";
  }
  // Undoes SetUp in reverse: first the type library, then the server, and the registry under both
  // of them last.
  void TearDown() override {
    solvan::tv::ReleaseTVTypeLibrary();
    server_.reset();
    registry_.reset();
  }

  // Takes the engine's class out of the registry and puts it back.
  void Unregister() { EXPECT_EQ(server_->unregister_server()(), S_OK); }
  void Register() { EXPECT_EQ(server_->register_server()(), S_OK); }

  // Both ids are 0 until SetUp has run, so read them inside a test and not while static objects
  // are being made.
  int32_t Lineup = 0, OddLineup = 0;
  std::string File, DataFolder;

 private:
  std::unique_ptr<ScopedTestRegistry> registry_;
  std::shared_ptr<ComLibrary> server_;
};

// GoogleTest owns and deletes the environment; this pointer only borrows it. Being inline, it is
// registered once even when several source files include this header.
inline TGuideListings* const kListings =
    static_cast<TGuideListings*>(::testing::AddGlobalTestEnvironment(new TGuideListings));

// The counting of a wrapper that stands in for one engine interface.
template <class Self, class I>
class TWrapperOf : public I {
 public:
  // Answers for the wrapper alone and does not ask the wrapped object. An interface only the real
  // one has is therefore refused, and no caller gets past the wrapper by this way.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == I::kIID || iid == IDispatch::kIID || iid == IUnknown::kIID) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0, so a new wrapper has no owner until the first AddRef takes it to 1. The
  // count is a plain integer, so all holders must be on one thread.
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    const int32_t n = --refs_;
    // The cast to Self makes the full object's destructor run, which also releases the wrapped
    // engine object.
    if (n == 0) delete static_cast<Self*>(this);
    return n;
  }

 private:
  int32_t refs_ = 0;
};

// The engine's listings object with every time-slice query noted (channel
// id, limit) on its way through.
class TCountingListings final : public TWrapperOf<TCountingListings, ITVListings> {
 public:
  explicit TCountingListings(ComPtr<ITVListings> real) : real_(std::move(real)) {}
  // One entry for each time-slice query in call order, failed ones included. Nothing here empties
  // it, so a test that counts from a certain point clears it first.
  std::vector<std::pair<int32_t, int32_t>> Queries;

  // This and the other one-line calls below hand arguments and result through unchanged and leave
  // no entry in Queries.
  HRESULT GetTypeInfoCount(uint32_t* count) override { return real_->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override { return real_->GetTypeInfo(index, lcid, info); }
  HRESULT GetIDsOfNames(const IID& riid, const std::string* names, uint32_t count, LCID lcid, DISPID* ids) override {
    return real_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  // Calls by dispatch id are refused, so none can run a time-slice query that Queries misses.
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SearchByTitle(const std::string& SearchString, int32_t ChannelOrListID, DATE FromTime, int32_t Limit, ITVProgramList** Result) override { return real_->SearchByTitle(SearchString, ChannelOrListID, FromTime, Limit, Result); }
  // Notes the query before passing it on, then may lengthen the answer to imitate listings with
  // one more programme.
  HRESULT SearchByTimeSlice(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit, ITVProgramList** Result) override {
    Queries.push_back({ChannelOrListID, Limit});
    const HRESULT hr = real_->SearchByTimeSlice(FromTime, ToTime, ChannelOrListID, Limit, Result);
    // A single channel is asked for by its negated id: with AppendedChannel 7 only a query for -7
    // gets the extra programme. A failed query returns here, before its result is touched.
    if (FAILED(hr) || !Appended || ChannelOrListID != -AppendedChannel) return hr;
    // The outcome of Add becomes the outcome of the query, so a failed Add shows up as a failed
    // search.
    return (*Result)->Add(Appended.get());
  }
  // Added at the end of every time slice of that channel.
  ComPtr<ITVProgram> Appended;
  // The plain channel id, without the minus sign the query carries. It has no effect while
  // Appended is null.
  int32_t AppendedChannel = 0;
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
};

// A programme of the listings that tells an end time of 0 (one without end).
class TEndlessProgram final : public TWrapperOf<TEndlessProgram, ITVProgram> {
 public:
  explicit TEndlessProgram(ComPtr<ITVProgram> real) : real_(std::move(real)) {}
  // Only the end time is replaced. The start, the length in minutes and get_IsOver still come from
  // the real programme, so they need not agree with an end of 0.
  HRESULT get_EndTime(DATE* Value) override {
    *Value = 0;
    return S_OK;
  }
// Args repeats the parameter names of Params as a call list. The override in each line makes the
// build fail if a signature here stops matching the interface.
#define GUIDE_PASS(Name, Params, Args) \
  HRESULT Name Params override { return real_->Name Args; }
  GUIDE_PASS(GetTypeInfoCount, (uint32_t* c), (c))
  GUIDE_PASS(GetTypeInfo, (uint32_t i, LCID l, ITypeInfo** t), (i, l, t))
  GUIDE_PASS(GetIDsOfNames, (const IID& r, const std::string* n, uint32_t c, LCID l, DISPID* d), (r, n, c, l, d))
  GUIDE_PASS(Invoke, (DISPID d, const IID& r, LCID l, uint16_t f, DISPPARAMS* p, Variant* v, EXCEPINFO* e, uint32_t* a),
             (d, r, l, f, p, v, e, a))
  GUIDE_PASS(get_ID, (int32_t* v), (v))
  GUIDE_PASS(get_ChannelID, (int32_t* v), (v))
  GUIDE_PASS(get_StartTime, (DATE* v), (v))
  GUIDE_PASS(get_Title, (std::string* v), (v))
  GUIDE_PASS(get_Subtitle, (std::string* v), (v))
  GUIDE_PASS(get_TVRating, (std::string* v), (v))
  GUIDE_PASS(get_MovieRating, (std::string* v), (v))
  GUIDE_PASS(get_ProgramType, (std::string* v), (v))
  GUIDE_PASS(get_SortTitle, (std::string* v), (v))
  GUIDE_PASS(get_SearchTitle, (std::string* v), (v))
  GUIDE_PASS(get_EqualityKey, (std::string* v), (v))
  GUIDE_PASS(get_Channel, (ITVChannel** v), (v))
  GUIDE_PASS(get_Details, (ITVProgramDetails** v), (v))
  GUIDE_PASS(GetAsSolvanItem, (ISolvanItem** v), (v))
  GUIDE_PASS(get_IsOver, (VARIANT_BOOL* v), (v))
  GUIDE_PASS(get_IsOnNow, (VARIANT_BOOL* v), (v))
  GUIDE_PASS(get_DurationMinutes, (int32_t* v), (v))
  GUIDE_PASS(Reload, (VARIANT_BOOL* v), (v))
  GUIDE_PASS(get_ScheduleID, (int32_t* v), (v))
  GUIDE_PASS(get_IsToBeRecorded, (VARIANT_BOOL* v), (v))
  GUIDE_PASS(GetAsProgramList, (ITVProgramList** v), (v))
  GUIDE_PASS(SetScheduleID, (int32_t id, VARIANT_BOOL* v), (id, v))
  GUIDE_PASS(get_LogText, (std::string* v), (v))
  GUIDE_PASS(GetSchedule, (ITVSchedule** v), (v))
  GUIDE_PASS(GetRepeatingSchedule, (ITVListings* l, ITVRepeatingSchedule** v), (l, v))
#undef GUIDE_PASS

 private:
  ComPtr<ITVProgram> real_;
};

// The guide with its listings counted and its repaints kept.
class TTestGuide : public TEPGControl {
 public:
  using TEPGControl::TEPGControl;
  // Borrowed: the guide's own reference keeps the object alive. It points at the wrapper made
  // last, so read it only while the guide still holds those listings.
  TCountingListings* Counted = nullptr;
  // Runs from the guide's construction and is not set back by Make. Compare the values before and
  // after a step instead of expecting a fixed number.
  int Repaints = 0;

 protected:
  // Replaces the listings the guide would use by a counting wrapper around them, so its queries
  // run against the real data and are noted on the way.
  ComPtr<ITVListings> LineupListings(ITVLineup* lineup) override {
    auto* counted = new TCountingListings(TEPGControl::LineupListings(lineup));
    Counted = counted;
    return ComPtr<ITVListings>(counted);
  }
  // Counts the request and then carries it out, so the picture on the test screen stays right.
  void InvalidateArea(const ui::Rect& rect) override {
    ++Repaints;
    TEPGControl::InvalidateArea(rect);
  }
};

// Gives each test a fresh theme, screen and clock. A test calls Make first, since the helpers
// below work on the guide it leaves in the member.
class GuideTest : public ControlsTest {
 protected:
  GuideTest() : theme(""), screen(theme.stack.get(), {0, 0, 600, 300}) {
    g_now = At(14, 47);
    // The function reads g_now at each call, so a test moves the time by plain assignment and need
    // not install the source again.
    TEPGControl::SetTimeSource([] { return g_now; });
  }
  ~GuideTest() override {
    // Deleted in the body because the members, among them the screen and theme the guide was built
    // on, are destroyed only after it. A test that made no guide deletes null, which does nothing.
    delete guide;
    TEPGControl::SetTimeSource(nullptr);
  }

  // A guide filling the screen, made from the "epg" element xml, showing the lineup.
  TTestGuide* Make(const std::string& xml = "<epg time_slots='3'/>", bool lineup = true) {
    // Copies the element's attributes into the properties as text, then builds, loads, lays out
    // and focuses the guide before giving it a lineup. With lineup false that last step is left
    // out. Call it once in a test, as the destructor deletes only the guide made last.
    TXml doc(xml);
    auto props = Props({{"name", "guide"}});
    for (xmlAttr* a = doc.Root()->properties; a != nullptr; a = a->next) {
      // libxml2 hands out an allocated string here, which is why each one is freed at the end of
      // its round.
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
    // Messages posted while the guide was being made are taken and dropped, so that Events tells
    // only what the test itself caused.
    screen.TakePosted();
    return guide;
  }
  ComPtr<ISolvanEPG> Intf() { return ComPtr<ISolvanControl>(guide->Intf()).As<ISolvanEPG>(); }
  // Hands the command straight to the guide and returns the guide's own answer; the system is null
  // unless the test passes one.
  bool Command(const char* command, ISolvanSystem* system = nullptr) {
    return guide->HandleMessage(system, ctltest::Command(command).get());
  }
  // Gives "none" when no programme is current. The pointer is borrowed from the guide and so is
  // not released here.
  std::string Title() {
    ITVProgram* p = guide->CurrentProgram();
    std::string title = "none";
    if (p != nullptr) OleCheck(p->get_Title(&title));
    return title;
  }
  // "window start - end, selected time".
  std::string Window() {
    // The substr(3) drops the day of the end time: 14:30 to 16:00 with 14:47 selected gives "20
    // 14:30-16:00 @20 14:47". An end past midnight therefore shows no change of day.
    return Hm(guide->WindowStart()) + "-" + Hm(guide->WindowEnd()).substr(3) + " @" + Hm(guide->SelectedTime());
  }
  // Names of the guide's own messages since the last call, in the order posted; messages of other
  // kinds are taken too and lost.
  Strings Events() {
    Strings out;
    // The prefix "control.epg." is 12 characters long, and the name runs from there up to the '>':
    // "control.epg.selection-changed>..." becomes "selection-changed".
    for (const std::string& p : screen.TakePosted())
      if (p.rfind("control.epg.", 0) == 0) out.push_back(p.substr(12, p.find('>') - 12));
    return out;
  }

  // The clock members stand before the theme and screen, so the manual clock is in force while
  // those are built and until they are gone. The theme in turn precedes the screen, which takes
  // its stack.
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
  TTestGuide* guide = nullptr;
};

}  // namespace guidetest
