// Engine objects answer late-bound callers from the engine's registered
// library exactly as bound callers are answered.
#include "tv/engine/object/tv_object.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/testing.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToInt32;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::typelib::TypeAttr;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;

namespace {

// Equality compares every field, the date exactly, which holds because the tests pass the same
// value through both routes.
struct KeywordSearch {
  std::string keywords;
  int32_t type = 0, channel = 0, limit = 0;
  DATE from = 0;
  bool operator==(const KeywordSearch&) const = default;
};

// A listings object that records its keyword searches and fails one lookup.
class TListingsProbe final : public TSolvanTVImpl<ITVListings> {
 public:
  // The flag is optional; when given, it must outlive the probe, because the destructor writes to
  // it.
  explicit TListingsProbe(bool* destroyed = nullptr)
      : TSolvanTVImpl<ITVListings>(IID_ITVListings), destroyed_(destroyed) {}
  ~TListingsProbe() override {
    if (destroyed_) *destroyed_ = true;
  }

  HRESULT SearchByKeywords(const std::string& Ketwords, TV_KWD_SEARCH_TYPE SearchType, int32_t ChannelOrListID,
                           DATE FromTime, int32_t Limit, ITVProgramList** Result) override {
    // The braces fill KeywordSearch in its field order, where the limit comes before the date,
    // unlike in the parameter list.
    return Safe([&] { searches.push_back({Ketwords, SearchType, ChannelOrListID, Limit, FromTime}); }, Result);
  }
  HRESULT FindProgramByID(int32_t ProgramID, ITVProgram** Result) override {
    // The exception is thrown inside Safe, which turns it into a failing result; its text carries
    // the id so that a test can tell one failure from another.
    return Safe([&] { throw std::runtime_error("No programme " + std::to_string(ProgramID)); }, Result);
  }
  HRESULT get_ID(int32_t* Value) override {
    return Safe([&] { *Value = 42; }, Value);
  }

  // The remaining methods exist only to make the class concrete, and answer E_NOTIMPL.
  HRESULT SearchByTitle(const std::string&, int32_t, DATE, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT SearchByTimeSlice(DATE, DATE, int32_t, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT SearchByStartTime(DATE, DATE, int32_t, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT NewProgramGroups(ITVProgramGroups**) override { return E_NOTIMPL; }
  HRESULT GetChannelLists(const std::string&, ITVChannelLists**) override { return E_NOTIMPL; }
  HRESULT NewChannelList(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT GetAllChannels(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelListByID(int32_t, ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelByID(int32_t, ITVChannel**) override { return E_NOTIMPL; }
  HRESULT DeleteChannelList(int32_t, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SearchByProgramType(const std::string&, DATE, DATE, int32_t, int32_t, ITVProgramList**) override {
    return E_NOTIMPL;
  }
  HRESULT SearchByEqualityKey(const std::string&, int32_t, DATE, int32_t, ITVProgramList**) override {
    return E_NOTIMPL;
  }
  HRESULT GetProgramsToBeRecorded(int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT GetPeople(const std::string&, ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT GetAllPeopleRoles(ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT SearchByPerson(int32_t, int32_t, DATE, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT GetMasterChannels(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelByExternalID(const std::string&, ITVChannel**) override { return E_NOTIMPL; }
  HRESULT ChannelExistsByExternalID(const std::string&, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetScheduler(ITVScheduler**) override { return E_NOTIMPL; }
  HRESULT CustomSearch(const std::string&, std::string*, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT get_HasAnyPrograms(VARIANT_BOOL*) override { return E_NOTIMPL; }

  // One entry per call in order of arrival, so a test can compare a late-bound call with a direct
  // one.
  std::vector<KeywordSearch> searches;

 private:
  bool* destroyed_;
};

// An interface of the engine with no members beyond the plug-in's, which the
// suite's library describes.
class TManagerProbe final : public TSolvanTVImpl<ITVScheduleManager> {
 public:
  TManagerProbe() : TSolvanTVImpl<ITVScheduleManager>(IID_ITVScheduleManager) {}

  HRESULT OnMessage(ISolvanSystem*, ISolvanMessage*, VARIANT_BOOL* go_on) override {
    // The flag is the method's return value for late-bound callers, who see it as false.
    return Safe([&] { *go_on = VARIANT_FALSE; }, go_on);
  }
  HRESULT GetProperty(int32_t, ISolvanPluginProperty*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetProperties(ISolvanItem*, std::string*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT EditCustomProperty(int32_t number, const std::string& text, std::string* value,
                             VARIANT_BOOL* done) override {
    return Safe(
        [&] {
          *value = text + ":" + std::to_string(number);
          *done = VARIANT_TRUE;
        },
        done);
  }
};

// Each test gets a fresh fixture. The registry member is built before SetUp and destroyed after
// TearDown, so the libraries are registered, loaded and released while it exists.
class TVObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration must come before the acquire, which finds the engine's library through the
    // registry. If an assertion fails here, TearDown still runs, and its release does nothing
    // while the load count is 0.
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB})
      ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(file).get(), file)));
    solvan::tv::AcquireTVTypeLibrary();
  }
  void TearDown() override { solvan::tv::ReleaseTVTypeLibrary(); }

  ScopedTestRegistry registry_;
};

TEST_F(TVObjectTest, RegisteredLibraryAnswersNamesWithTheirIdentifiers) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(LIBID_SolvanTV, 1, 0, 0, lib.put()), S_OK);
  ComPtr<ITypeLib> suite;
  ASSERT_EQ(LoadRegTypeLib(LIBID_SolvanSuite, 1, 0, 0, suite.put()), S_OK);
  ComPtr<ITypeInfo> plugin;
  ASSERT_EQ(suite->GetTypeInfoOfGuid(IID_ISolvanPlugin, plugin.put()), S_OK);
  const std::string on_message = "OnMessage";
  DISPID plugin_on_message = DISPID_UNKNOWN;
  // The inherited member's identifier is read from the suite's library instead of being written as
  // a number, so the last case below checks that both libraries agree.
  ASSERT_EQ(plugin->GetIDsOfNames(&on_message, 1, &plugin_on_message), S_OK);

  struct Case {
    GUID iid;
    std::string name;
    DISPID id;
  };
  // The names in lower case check that lookup ignores case. Identifier 0 for Items is the value
  // automation reserves for an object's default member.
  const Case cases[] = {
      {IID_ITVListings, "SearchByKeywords", 212},
      {IID_ITVListings, "customsearch", 224},
      {IID_ITVListings, "HasAnyPrograms", 225},
      {IID_ITVProgramList, "Items", 0},
      {IID_ITVScheduleScreen, "Show", 301},
      {IID_ITVRepeatingSchedule, "IsNew", 223},
      {IID_ITVPerson, "Role", 204},
      {IID_ITVPerson, "RoleID", 203},
      {IID_ISolvanTVSystem, "GetLineups", 207},
      // Screens reach the plug-in members they inherit from the suite's library.
      {IID_ITVScheduleScreen, "onmessage", plugin_on_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(c.iid, info.put()), S_OK);
    // Reset for each case, so that a failed lookup cannot pass on the identifier left by the one
    // before.
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(info->GetIDsOfNames(&c.name, 1, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(TVObjectTest, NamedArgumentsReachTheSameSlotWithTheSameValues) {
  auto probe = MakeCom<TListingsProbe>();
  ComPtr<ITVListings> listings = probe;
  const DATE from = 46000.5;
  ComPtr<ITVProgramList> list;
  // The direct call leaves the reference record, searches[0], that the late-bound call has to
  // reproduce.
  ASSERT_EQ(probe->SearchByKeywords("news weather", TV_KWD_SEARCH_TYPE_ALL, -3, from, 10, list.put()), S_OK);

  // Every argument by name, in another order and another case.
  const std::string names[] = {"searchbykeywords", "LIMIT", "Ketwords", "fromtime", "SearchType", "ChannelOrListID"};
  DISPID ids[6];
  // The first name is the method and the other five are its parameters: ids[0] becomes the
  // member's identifier, ids[1] to ids[5] the parameter positions. Ketwords is declared first, so
  // ids[2] is 0.
  ASSERT_EQ(probe->GetIDsOfNames(GUID_NULL, names, 6, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 212);
  EXPECT_EQ(ids[2], 0);
  // The values follow the order of the names after the method: args[0] is the limit, because
  // names[1] is LIMIT, and so on to the channel.
  Variant args[] = {Variant(int32_t(10)), Variant(std::string("news weather")), Variant::FromDate(from),
                    Variant(int32_t(TV_KWD_SEARCH_TYPE_ALL)), Variant(int32_t(-3))};
  // Five arguments, all five named. Skipping ids[0] pairs args[i] with ids[i + 1], so no argument
  // is placed by position.
  DISPPARAMS params{args, ids + 1, 5, 5};
  Variant result;
  EXCEPINFO excep;
  uint32_t arg_err = 0;
  ASSERT_EQ(probe->Invoke(ids[0], GUID_NULL, 0, DISPATCH_METHOD, &params, &result, &excep, &arg_err), S_OK);

  // An assertion, not an expectation, because the next lines index both entries.
  ASSERT_EQ(probe->searches.size(), 2u);
  EXPECT_EQ(probe->searches[1], probe->searches[0]);
  EXPECT_EQ(probe->searches[0], (KeywordSearch{"news weather", TV_KWD_SEARCH_TYPE_ALL, -3, 10, from}));
  EXPECT_EQ(VariantToInt32(CallByName(listings.get(), "id", DISPATCH_PROPERTYGET, {})), 42);
}

TEST_F(TVObjectTest, InheritedPluginMembersAreReachedLateBound) {
  ComPtr<ITVScheduleManager> manager = MakeCom<TManagerProbe>();
  EXPECT_EQ(VariantToBool(CallByName(manager.get(), "OnMessage", DISPATCH_METHOD, {Variant(), Variant()})), false);
  Variant value(std::string("old"));
  // The third argument is passed by reference, so the method overwrites "old" in the caller's
  // variant, while its last out parameter comes back as the call's result.
  EXPECT_TRUE(VariantToBool(CallByName(manager.get(), "editcustomproperty", DISPATCH_METHOD,
                                       {Variant(int32_t(3)), Variant(std::string("x")), Variant::ByRef(&value)})));
  EXPECT_EQ(value.str(), "x:3");
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(manager->GetTypeInfo(0, 0, info.put()), S_OK);
  const TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->name, "ITVScheduleManager");
  // IUnknown and IDispatch take slots 0 to 6 and the four plug-in methods 7 to 10, so the
  // interface's own members would start at 11.
  EXPECT_EQ(attr->first_slot, 11);
}

TEST_F(TVObjectTest, FailuresBecomeErrorResultsWithNilOutValues) {
  ComPtr<ITVListings> probe = MakeCom<TListingsProbe>();
  // A non-null pointer of the wrong type that is never dereferenced. It only shows that the
  // failing call overwrites the out value with null.
  auto* stale = reinterpret_cast<ITVProgram*>(probe.get());
  ITVProgram* program = stale;
  HRESULT hr = probe->FindProgramByID(7, &program);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(program, nullptr);
  try {
    OleCheck(hr);
    ADD_FAILURE() << "no error";
  } catch (const ComError& e) {
    EXPECT_STREQ(e.what(), "No programme 7");
  }
  // Late-bound callers get the same text.
  try {
    // A different id from the direct call, so that error text left over from the first failure
    // could not pass.
    CallByName(probe.get(), "FindProgramByID", DISPATCH_METHOD, {Variant(int32_t(8))});
    ADD_FAILURE() << "no error";
  } catch (const ComError& e) {
    EXPECT_STREQ(e.what(), "No programme 8");
  }
  EXPECT_EQ(probe.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_ITVListings), S_OK);
}

// The count starts at 0 and runs 1 after AddRef, 2 after QueryInterface, 1 after Release and 0
// when disp lets go, which destroys the object.
TEST_F(TVObjectTest, CountingIsAlwaysOn) {
  bool destroyed = false;
  ITVListings* raw = new TListingsProbe(&destroyed);
  EXPECT_EQ(raw->AddRef(), 1);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(raw->QueryInterface(IDispatch::kIID, disp.put_void()), S_OK);
  EXPECT_EQ(raw->Release(), 1);
  EXPECT_FALSE(destroyed);
  disp = nullptr;
  EXPECT_TRUE(destroyed);
}

// Uses no fixture, because only the suite's library may be registered here. The load count must be
// 0 on entry, since a nested acquire returns early and reports nothing.
TEST(TVObjectWithoutLibraryTest, StartUpReportsTheFailureAndConstructionsFail) {
  ScopedTestRegistry registry;
  ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
  testing::internal::CaptureStderr();
  solvan::tv::AcquireTVTypeLibrary();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to load type library : Library not registered"), std::string::npos) << log;
  try {
    ComPtr<ITVListings> probe = MakeCom<TListingsProbe>();
    ADD_FAILURE() << "constructed without a library";
  } catch (const ComError& e) {
    EXPECT_TRUE(FAILED(e.code()));
    EXPECT_STREQ(e.what(), "Failed to load type library : Library not registered");
  }
  // The failed acquire was counted too. This release brings the count back to 0 and clears the
  // stored reason, so a later test loads afresh.
  solvan::tv::ReleaseTVTypeLibrary();
}

}  // namespace
