// A stand-in TV engine for the browse module's tests, registered in place of
// the real one: every lineup opens, its listings refuse their scheduler.
// Nothing else answers; a module that asks more gets E_NOTIMPL.
#include <stdexcept>
#include <string>

#include "platform/com/com_server.h"
#include "tv/engine/object/tv_object.h"

using solvan::com::ComCreateObject;
using solvan::com::ComServerModule;
using solvan::com::MakeCom;

namespace {

// Serves a chain of objects in which each one makes the next: TEngine hands out TLineups, that
// hands out a TLineup, and that hands out a TListings, where GetScheduler throws. A client starts
// from the class that ServerUnit registers under CLSID_SolvanTVSystem and follows the getters
// down. The objects hold no data of their own, so two calls of the same getter give separate but
// equal objects. Each working getter runs its body through Safe, while the other methods return a
// plain error code and touch none of their arguments.
class TListings final : public TSolvanTVImpl<ITVListings> {
 public:
  TListings() : TSolvanTVImpl<ITVListings>(IID_ITVListings) {}

  HRESULT GetScheduler(ITVScheduler** Result) override {
    // The exception is raised inside Safe, the wrapper the working getters also use, so the
    // refusal takes a different road from the E_NOTIMPL stubs below. The lambda has no normal end:
    // it puts no scheduler in Result, and the caller gets what Safe makes of the exception.
    return Safe([&] { throw std::runtime_error("the stand-in has no scheduler"); }, Result);
  }

  HRESULT SearchByTitle(const std::string&, int32_t, DATE, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT SearchByTimeSlice(DATE, DATE, int32_t, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT SearchByStartTime(DATE, DATE, int32_t, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT NewProgramGroups(ITVProgramGroups**) override { return E_NOTIMPL; }
  HRESULT FindProgramByID(int32_t, ITVProgram**) override { return E_NOTIMPL; }
  HRESULT GetChannelLists(const std::string&, ITVChannelLists**) override { return E_NOTIMPL; }
  HRESULT NewChannelList(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT GetAllChannels(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelListByID(int32_t, ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelByID(int32_t, ITVChannel**) override { return E_NOTIMPL; }
  HRESULT DeleteChannelList(int32_t, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SearchByKeywords(const std::string&, TV_KWD_SEARCH_TYPE, int32_t, DATE, int32_t, ITVProgramList**) override {
    return E_NOTIMPL;
  }
  HRESULT SearchByProgramType(const std::string&, DATE, DATE, int32_t, int32_t, ITVProgramList**) override {
    return E_NOTIMPL;
  }
  HRESULT SearchByEqualityKey(const std::string&, int32_t, DATE, int32_t, ITVProgramList**) override {
    return E_NOTIMPL;
  }
  HRESULT get_ID(int32_t*) override { return E_NOTIMPL; }
  HRESULT GetProgramsToBeRecorded(int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT GetPeople(const std::string&, ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT GetAllPeopleRoles(ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT SearchByPerson(int32_t, int32_t, DATE, int32_t, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT GetMasterChannels(ITVChannelList**) override { return E_NOTIMPL; }
  HRESULT FindChannelByExternalID(const std::string&, ITVChannel**) override { return E_NOTIMPL; }
  HRESULT ChannelExistsByExternalID(const std::string&, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CustomSearch(const std::string&, std::string*, ITVProgramList**) override { return E_NOTIMPL; }
  HRESULT get_HasAnyPrograms(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

class TLineup final : public TSolvanTVImpl<ITVLineup> {
 public:
  TLineup() : TSolvanTVImpl<ITVLineup>(IID_ITVLineup) {}

  HRESULT GetListings(ITVListings** Result) override {
    // The object from MakeCom is a temporary that ends with this statement, so the caller can rely
    // only on the reference that CopyToOut places in Result.
    return Safe([&] { solvan::com::CopyToOut(MakeCom<TListings>(), Result); }, Result);
  }

  // The stubs write nothing to their out parameters. A caller has to check the HRESULT before it
  // reads the variable it passed in.
  HRESULT get_ID(int32_t*) override { return E_NOTIMPL; }
  HRESULT get_Name(std::string*) override { return E_NOTIMPL; }
  HRESULT put_Name(const std::string&) override { return E_NOTIMPL; }
  HRESULT get_PluginID(std::string*) override { return E_NOTIMPL; }
  HRESULT put_PluginID(const std::string&) override { return E_NOTIMPL; }
  HRESULT get_UpdateFrequency(std::string*) override { return E_NOTIMPL; }
  HRESULT put_UpdateFrequency(const std::string&) override { return E_NOTIMPL; }
  HRESULT get_UpdateTime(DATE*) override { return E_NOTIMPL; }
  HRESULT put_UpdateTime(DATE) override { return E_NOTIMPL; }
  HRESULT get_LastUpdateTime(DATE*) override { return E_NOTIMPL; }
  HRESULT put_LastUpdateTime(DATE) override { return E_NOTIMPL; }
  HRESULT get_LastUpdateOK(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_LastUpdateOK(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_LastUpdateStatus(std::string*) override { return E_NOTIMPL; }
  HRESULT put_LastUpdateStatus(const std::string&) override { return E_NOTIMPL; }
  HRESULT get_TunerCount(int32_t*) override { return E_NOTIMPL; }
  HRESULT put_TunerCount(int32_t) override { return E_NOTIMPL; }
  HRESULT Save(std::string*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_PluginProperties(ISolvanItem**) override { return E_NOTIMPL; }
  HRESULT ImportListings(ISLImportProgress*, std::string*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_IsImportInProgress(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

class TLineups final : public TSolvanTVImpl<ITVLineups> {
 public:
  TLineups() : TSolvanTVImpl<ITVLineups>(IID_ITVLineups) {}

  // The identifier is unnamed because it is not looked at: GetLineup(1) and GetLineup(99) both
  // succeed, each with a new TLineup.
  HRESULT GetLineup(int32_t, ITVLineup** Result) override {
    return Safe([&] { solvan::com::CopyToOut(MakeCom<TLineup>(), Result); }, Result);
  }

  // Neither the count nor the items can be read, so a client reaches a lineup by identifier
  // through GetLineup and not by walking the collection.
  HRESULT get_Count(int32_t*) override { return E_NOTIMPL; }
  HRESULT get_Items(int32_t, ITVLineup**) override { return E_NOTIMPL; }
  HRESULT NewLineup(ITVLineup**) override { return E_NOTIMPL; }
  HRESULT DeleteLineup(int32_t, VARIANT_BOOL*) override { return E_NOTIMPL; }
};

class TEngine final : public TSolvanTVImpl<ISolvanTVSystem> {
 public:
  TEngine() : TSolvanTVImpl<ISolvanTVSystem>(IID_ISolvanTVSystem) {}

  // The first step of the chain, and the one method of the engine that succeeds.
  HRESULT GetLineups(ITVLineups** Result) override {
    return Safe([&] { solvan::com::CopyToOut(MakeCom<TLineups>(), Result); }, Result);
  }

  HRESULT GetScheduleManager(ITVScheduleManager**) override { return E_NOTIMPL; }
  HRESULT CreateProgramScreen(ISolvanSystem*, ITVListings*, ITVProgramScreen**) override { return E_NOTIMPL; }
  HRESULT CreateRecordScreen(ISolvanSystem*, ITVListings*, ITVRecordScreen**) override { return E_NOTIMPL; }
  HRESULT CreateRepeatingScheduleScreen(ISolvanSystem*, ITVListings*, ITVRepeatingScheduleScreen**) override {
    return E_NOTIMPL;
  }
  HRESULT CreateScheduleScreen(ISolvanSystem*, ITVListings*, ITVScheduleScreen**) override { return E_NOTIMPL; }
};

// The engine's library is held while the stand-in is loaded, as the real
// server holds it.
struct ServerUnit {
  ServerUnit() {
    solvan::tv::AcquireTVTypeLibrary();
    // The class is added under the same CLSID that clients pass when they create the TV engine,
    // which is what leads their request to TEngine.
    ComServerModule::Get().AddClass(CLSID_SolvanTVSystem, "Stand-in SolvanTVSystem", "", &ComCreateObject<TEngine>,
                                    LIBID_SolvanTV);
  }
  // Pairs with the acquire in the constructor, so one load and unload of the library takes and
  // gives back one hold.
  ~ServerUnit() { solvan::tv::ReleaseTVTypeLibrary(); }
};

// Nothing reads this object; its constructor and destructor do the work. As a namespace-scope
// static it is built when the library is loaded, which puts the class in the module's table.
const ServerUnit g_unit;

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
