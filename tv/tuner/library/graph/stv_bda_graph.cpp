/*
 * Builds a digital tuner's graph around its network provider, then translates between channels,
 * tune requests and the frontend. Preparing the provider settles the device, network, tuning space
 * and locator that later calls rely on, so setting or reading a channel before that raises an
 * error. SetChannel copies a channel into a request and the shared locator, turns both back into a
 * channel for the frontend, and has it validated before it is tuned. GetChannel goes the other
 * way, from what the frontend reports. Frontend events pass through the receiver and the message
 * loop to the hook.
 */
#include "tv/tuner/library/graph/stv_bda_graph.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "platform/loop/message_loop.h"
#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/scan/stv_digital_scanners.h"

namespace solvan::tv::graph {

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;

namespace {

constexpr const char* kNoInterface = "No such interface supported";

// One network a provider can stand for: the provider's class id is compared with NetworkType, and
// SpaceName is the key its tuning space is looked up by.
struct TNetworkRow {
  GUID NetworkType;
  TNetworkType Network;
  const char* SpaceName;
};
// A provider class id outside these rows stops the build. The DVB spaces are created under these
// names when the store lacks them; the ATSC one has to exist already.
const TNetworkRow kNetworks[] = {
    {kNetworkATSC, TNetworkType::ATSC, "ATSC"},
    {kNetworkDVBT, TNetworkType::DVBT, "Solvan TV DVB-T"},
    {kNetworkDVBS, TNetworkType::DVBS, "Solvan TV DVB-S"},
    {kNetworkDVBC, TNetworkType::DVBC, "Solvan TV DVB-C"},
};

// Callers go on to use or write what was tested, so a true condition must end in an exception, not
// a return.
void RaiseIfNoInterface(bool missing, const std::string& text) {
  if (missing) RaisePlatformError(kNoInterface, text);
}

// The filter element of the section with that id; null when there is none.
xmlNode* FilterNode(xmlDoc* doc, const std::string& id) {
  for (xmlNode* node : SelectGraphSection(doc, "sink").Filters)
    if (solvan::text::SameText(GetXmlNodeAttribute(node, "id"), id)) return node;
  return nullptr;
}

// The space keeps its input range as a text; a channel keeps a number.
int32_t InputRangeNumber(const TTuningSpace& space) {
  char* end = nullptr;
  const long range = std::strtol(space.InputRange.c_str(), &end, 10);
  // strtol leaves end at the first character it cannot take, so only a text that is a number to
  // its end counts: "2" gives 2, "2a" gives -1. The empty text needs its own test, since end then
  // points at the terminator and would pass as 0.
  return space.InputRange.empty() || *end ? -1 : static_cast<int32_t>(range);
}

// The request and locator values of a tuned channel; false for a channel of
// no digital kind.
bool RequestOf(ISTVChannel* channel, TTuneRequest& request) {
  ComPtr<ISTVChannel> c(channel);
  // A new locator for each call, so reading a tuned channel back does not write into the graph's
  // shared one.
  auto locator = std::make_shared<TLocator>();
  if (auto atsc = c.As<ISTVATSCChannel>()) {
    request.Kind = TTuneRequestKind::ATSC;
    request.MajorChannel = atsc->GetMajorChannel();
    request.MinorChannel = atsc->GetMinorChannel();
    locator->Kind = TLocatorKind::ATSC;
    locator->PhysicalChannel = atsc->GetPhysicalChannel();
    request.Locator = locator;
    return true;
  }
  // The values common to the DVB networks are read through this interface first; the narrower
  // DVB-T and DVB-S interfaces are asked for afterwards and add their own.
  auto dvb = c.As<ISTVDVBChannel>();
  if (!dvb) return false;
  request.Kind = TTuneRequestKind::DVB;
  request.ONID = dvb->GetONID();
  request.TSID = dvb->GetTSID();
  request.SID = dvb->GetSID();
  locator->CarrierFrequency = dvb->GetCarrierFrequency();
  locator->InnerFEC = dvb->GetInnerFEC();
  locator->InnerFECRate = dvb->GetInnerFECRate();
  locator->OuterFEC = dvb->GetOuterFEC();
  locator->OuterFECRate = dvb->GetOuterFECRate();
  locator->Modulation = dvb->GetModulation();
  locator->SymbolRate = dvb->GetSymbolRate();
  if (auto t = c.As<ISTVDVBTChannel>()) {
    locator->Kind = TLocatorKind::DVBT;
    locator->Bandwidth = t->GetBandwidth();
    locator->LPInnerFEC = t->GetLPInnerFEC();
    locator->LPInnerFECRate = t->GetLPInnerFECRate();
    locator->HAlpha = t->GetHAlpha();
    locator->Guard = t->GetGuard();
    locator->Mode = t->GetMode();
    locator->OtherFrequencyInUse = t->GetOtherFrequencyInUse();
  } else if (auto s = c.As<ISTVDVBSChannel>()) {
    locator->Kind = TLocatorKind::DVBS;
    locator->SignalPolarisation = s->GetSignalPolarisation();
    locator->WestPosition = s->GetWestPosition();
    locator->OrbitalPosition = s->GetOrbitalPosition();
    locator->Azimuth = s->GetAzimuth();
    locator->Elevation = s->GetElevation();
  } else {
    // A DVB channel that is neither DVB-T nor DVB-S is taken as DVB-C, which adds nothing to the
    // common values.
    locator->Kind = TLocatorKind::DVBC;
  }
  request.Locator = locator;
  return true;
}

// The request as the device layer takes it: a channel of the locator's kind
// with the space's LNB values.
ComPtr<ISTVChannel> ChannelOf(const TTuneRequest& request, const TTuningSpace& space) {
  // Needs a request whose Locator is set; SetChannel has LocatorOf put it there.
  const TLocator& l = *request.Locator;
  switch (l.Kind) {
    case TLocatorKind::ATSC:
      return CreateATSCChannel(request.MajorChannel, request.MinorChannel, l.PhysicalChannel);
    case TLocatorKind::DVBT:
      return CreateDVBTChannel(request.ONID, request.TSID, request.SID, l.CarrierFrequency, l.Bandwidth, l.InnerFEC,
                               l.InnerFECRate, l.Modulation, l.OuterFEC, l.OuterFECRate, l.SymbolRate, l.Guard,
                               l.HAlpha, l.LPInnerFEC, l.LPInnerFECRate, l.Mode, l.OtherFrequencyInUse);
    case TLocatorKind::DVBS:
      // The LNB values come from the space, not from the channel that was set, so they agree with
      // the TLnb that SetChannel hands to Tune.
      return CreateDVBSChannel(request.ONID, request.TSID, request.SID, l.CarrierFrequency, l.SignalPolarisation,
                               l.SymbolRate, l.InnerFEC, l.InnerFECRate, l.Modulation, l.OuterFEC, l.OuterFECRate,
                               l.Azimuth, l.Elevation, l.OrbitalPosition, l.WestPosition, space.HighOscillator,
                               InputRangeNumber(space), space.LNBSwitch, space.LowOscillator, space.SpectralInversion);
    case TLocatorKind::DVBC:
      break;
  }
  return CreateDVBCChannel(request.ONID, request.TSID, request.SID, l.CarrierFrequency, l.SymbolRate, l.Modulation,
                           l.InnerFEC, l.InnerFECRate, l.OuterFEC, l.OuterFECRate);
}

// The locator values every DVB network tunes, in the order they are set.
void SetCommonLocatorValues(TLocator& locator, ISTVDVBChannel& channel) {
  // Writes into the graph's shared locator, so the values stay there after the request is gone.
  locator.CarrierFrequency = channel.GetCarrierFrequency();
  locator.InnerFEC = channel.GetInnerFEC();
  locator.InnerFECRate = channel.GetInnerFECRate();
  locator.OuterFEC = channel.GetOuterFEC();
  locator.OuterFECRate = channel.GetOuterFECRate();
  locator.Modulation = channel.GetModulation();
  locator.SymbolRate = channel.GetSymbolRate();
}

// Checks the request's kind first: a space whose requests are not DVB raises here, before
// SetChannel has touched the locator.
void SetServiceIds(TTuneRequest& request, ISTVDVBChannel& channel) {
  RaiseIfNoInterface(request.Kind != TTuneRequestKind::DVB, "Failed to get DVBTuneRequest interface from tune request");
  request.ONID = channel.GetONID();
  request.TSID = channel.GetTSID();
  request.SID = channel.GetSID();
}

// A failed validation or submission: traced, then passed on.
[[noreturn]] void RaiseTuneError(const std::exception& e, const std::string& text) {
  // The device layer's reason comes first, then the failed step and the channel's text. The error
  // code is E_FAIL whatever was thrown.
  const std::string message = std::string(e.what()) + " : " + text;
  ::DebugTrace(message);
  throw solvan::com::ComError(E_FAIL, message);
}

}  // namespace

// Each receiver registers a target of its own, which ties the posted messages to the receiver's
// lifetime.
TBroadcastEventReceiver::TBroadcastEventReceiver(TSTVBDASinkGraph* graph)
    : graph_(graph), target_(MessageLoop::Instance().RegisterTarget()) {}

TBroadcastEventReceiver::~TBroadcastEventReceiver() { MessageLoop::Instance().DestroyTarget(target_); }

// Turns the event id into message 2000 or 2001 and posts it, so the hook does not run inside the
// frontend's call. The posted function captures the graph pointer by value and does not touch the
// receiver.
HRESULT TBroadcastEventReceiver::Fire(const GUID& event_id) {
  int32_t message = 0;
  if (event_id == kEventTuningChanged) message = kMessageTuningChanged;
  else if (event_id == kEventSignalStatusChanged) message = kMessageSignalStatusChanged;
  else return S_OK;
  // The graph outlives the target: it destroys this receiver first.
  MessageLoop::Instance().PostTo(target_, [graph = graph_, message] { graph->OnBroadcastMessage(message); });
  return S_OK;
}

// The listener holds its own reference to the receiver, so it is cleared before receiver_ is
// dropped; otherwise the receiver and its target could outlive the graph they point to.
TSTVBDASinkGraph::~TSTVBDASinkGraph() {
  if (tuner_) tuner_->Listen(nullptr);
  receiver_ = nullptr;
}

void TSTVBDASinkGraph::Create(TXmlDocument document, int32_t instance, bool tolerate) {
  // Kept before the base class builds, because PrepareProvider reads the provider's class id from
  // document_ while that call is still running.
  document_ = document;
  TSTVSinkGraph::Create(std::move(document), instance, tolerate);
  RaiseErrorIfText(!FindFilterRecordByCategory(kCatBdaProvider), "Graph does not have a provider filter");
  // A provider record alone does not prove that it was prepared, so the fields PrepareProvider
  // fills are checked too. Past these checks tuner_ can be used without a test.
  RaiseErrorIfText(!tuner_, "Graph does not have an ITuner filter");
  RaiseErrorIfText(!space_, "Unable to get tuning space");
  RaiseErrorIfText(!locator_, "Tuning space does not have a valid default locator");
  // The frontend is the graph's broadcast event service: it reports tuning
  // and lock changes, which the receiver advised on it hands on.
  receiver_ = solvan::com::MakeCom<TBroadcastEventReceiver>(this);
  // An event other than TuningChanged is passed on as a signal status change. The lambda holds a
  // counted reference to the receiver, which the destructor has to take into account.
  tuner_->Listen([receiver = receiver_](devices::TFrontendEvent event) {
    receiver->Fire(event == devices::TFrontendEvent::TuningChanged ? kEventTuningChanged
                                                                   : kEventSignalStatusChanged);
  });
}

// Without a provider nothing is prepared here, and Create raises the error afterwards.
void TSTVBDASinkGraph::FiltersAdded() {
  if (TSTVFilterInfo* provider = FindFilterRecordByCategory(kCatBdaProvider)) PrepareFilter(*provider);
}

// The provider gets its digital preparation on top of the base class's, which runs first for each
// record.
void TSTVBDASinkGraph::PrepareFilter(TSTVFilterInfo& record) {
  TSTVSinkGraph::PrepareFilter(record);
  if (record.Category == kCatBdaProvider) PrepareProvider(record);
}

void TSTVBDASinkGraph::PrepareProvider(const TSTVFilterInfo& record) {
  // The tuner: the frontend of the graph's digital device.
  TSTVFilterInfo* device_record = FindFilterRecordByCategory(kCatBdaTuner);
  // Without a tuner filter the capture filter leads to the device; with neither, device_ is null
  // and the missing tuner raises below.
  if (!device_record) device_record = FindFilterRecordByCategory(kCatBdaCapture);
  device_ = device_record ? FilterDevice(*device_record->Filter) : nullptr;
  // Cleared first, so that a device whose Frontend() throws leaves null and not the frontend of an
  // earlier preparation. The exception itself gives way to the error below.
  tuner_ = nullptr;
  try {
    // tuner_ is a plain pointer to what the device returns by reference, so device_ has to be held
    // as long as tuner_ is used.
    if (device_) tuner_ = &device_->Frontend();
  } catch (const std::exception&) {
  }
  RaiseIfNoInterface(!tuner_, "Failed to get ITuner interface from provider");
  GUID clsid{};
  // The class id is read from the graph file's element with the record's id, not asked of the
  // filter object.
  xmlNode* node = FilterNode(document_.get(), record.ID);
  if (!node || !solvan::com::TryParseGuid(GetXmlNodeAttribute(node, "clsid"), clsid))
    RaisePlatformError("Class not registered", "Failed to get provider CLSID");
  // The provider's class id doubles as the network type, so one comparison yields both the network
  // and the name of its space.
  const TNetworkRow* row = nullptr;
  for (const TNetworkRow& r : kNetworks)
    if (r.NetworkType == clsid) row = &r;
  RaiseErrorIfText(!row, "Unable to determine network type from provider filter");
  network_ = row->Network;

  // Both are emptied so that the tests below see only what this preparation made. CreateSpace sets
  // locator_ just when it added the space.
  space_.reset();
  locator_.reset();
  CreateSpace(row->SpaceName, row->NetworkType);
  RaiseErrorIfText(!space_, "Tuning space is nil after all");
  if (!locator_) {
    // With a stored space as with a new one, locator_ is the same object as the space's default
    // locator, so what SetChannel writes to one shows in the other.
    locator_ = space_->DefaultLocator;
    RaiseErrorIfText(!locator_, "Default locator for tuning space is nil");
  }
  if (locator_->Kind == TLocatorKind::DVBT) locator_->OtherFrequencyInUse = -1;
  // The space is the graph's; the frontend gets its LNB with each tuning.
}

// Finds the space by name or adds a new one. network_ has to be set before the call, since the
// maker picks the kind, system type and locator by it.
void TSTVBDASinkGraph::CreateSpace(const std::string& name, const GUID& network_type) {
  TTuningSpaceStore store;
  auto make = [&]() -> TTuningSpace {
    // An ATSC space is not made here: asking the maker for one raises instead.
    RaiseErrorIfText(network_ == TNetworkType::ATSC, "Failed to find default tuning space \"" + name + "\"");
    TTuningSpace space;
    space.Kind = network_ == TNetworkType::DVBS ? TTuningSpaceKind::DVBS : TTuningSpaceKind::DVB;
    space.UniqueName = name;
    space.FriendlyName = name;
    space.NetworkType = network_type;
    // DVB-T gets 1, DVB-S 2 and DVB-C 0; ATSC has already raised above.
    space.SystemType = network_ == TNetworkType::DVBT ? 1 : network_ == TNetworkType::DVBS ? 2 : 0;
    space.DefaultLocator = std::make_shared<TLocator>();
    space.DefaultLocator->Kind = network_ == TNetworkType::DVBT   ? TLocatorKind::DVBT
                                 : network_ == TNetworkType::DVBS ? TLocatorKind::DVBS
                                                                  : TLocatorKind::DVBC;
    if (network_ == TNetworkType::DVBS) {
      // A default-constructed TLnb supplies the oscillators and switch of a new DVB-S space; from
      // then on the space's own values count.
      const devices::TLnb universal;
      space.LowOscillator = universal.LowOscillator;
      space.HighOscillator = universal.HighOscillator;
      space.LNBSwitch = universal.Switch;
      space.SpectralInversion = 2;  // normal
    }
    return space;
  };
  bool added = false;
  TTuningSpace space;
  try {
    // The store's read and write errors are caught apart, so that the message says whether finding
    // or adding the space failed.
    space = store.FindOrAdd(name, make, added);
  } catch (const TTuningSpaceReadError& e) {
    RaisePlatformError(e.what(), "Failed to get tuning spaces for \"" + name + "\"");
  } catch (const TTuningSpaceWriteError& e) {
    RaisePlatformError(e.what(), "Failed to add tuning space \"" + name + "\" to system tuning spaces");
  }
  space_ = std::make_unique<TTuningSpace>(std::move(space));
  // A space made here keeps the locator it was made with.
  if (added) locator_ = space_->DefaultLocator;
}

// When tuning, the graph's locator wins and is placed in the request. When reading, the request's
// own locator wins and the request stays unchanged, so the graph's values do not hide those of the
// tuned channel.
TLocatorPtr TSTVBDASinkGraph::LocatorOf(TTuneRequest& request, bool for_tuning) {
  if (for_tuning && locator_) {
    request.Locator = locator_;
    return locator_;
  }
  if (request.Locator) return request.Locator;
  TLocatorPtr locator = space_ ? space_->DefaultLocator : nullptr;
  RaiseErrorIfText(!locator, "Tuning space has a NULL default locator");
  if (for_tuning) request.Locator = locator;
  return locator;
}

// The channel has to be of the network's own kind: a DVB-C channel on a DVB-T graph raises
// "Invalid channel type for DVB-T : " with its text, and a null channel raises the same with no
// text.
void TSTVBDASinkGraph::SetChannel(ISTVChannel* channel) {
  RaiseErrorIfText(!space_, "Graph has no tuning space");
  RaiseErrorIfText(!tuner_, "Graph has no tuner");
  TTuneRequest request = space_->CreateTuneRequest();
  // The reference stays valid because LocatorOf also stored the locator in request, which lives to
  // the end of the call.
  TLocator& locator = *LocatorOf(request, true);
  ComPtr<ISTVChannel> c(channel);
  const std::string text = channel ? channel->GetText() : "";
  switch (network_) {
    case TNetworkType::DVBT: {
      auto dvbt = c ? c.As<ISTVDVBTChannel>() : nullptr;
      RaiseErrorIfText(!dvbt, "Invalid channel type for DVB-T : " + text);
      SetServiceIds(request, *dvbt);
      RaiseIfNoInterface(locator.Kind != TLocatorKind::DVBT,
                         "Failed to get DVB-T locator interface from tune request locator");
      locator.Bandwidth = dvbt->GetBandwidth();
      locator.LPInnerFEC = dvbt->GetLPInnerFEC();
      locator.LPInnerFECRate = dvbt->GetLPInnerFECRate();
      locator.HAlpha = dvbt->GetHAlpha();
      locator.Guard = dvbt->GetGuard();
      locator.Mode = dvbt->GetMode();
      locator.OtherFrequencyInUse = dvbt->GetOtherFrequencyInUse();
      SetCommonLocatorValues(locator, *dvbt);
      break;
    }
    case TNetworkType::DVBS: {
      auto dvbs = c ? c.As<ISTVDVBSChannel>() : nullptr;
      RaiseErrorIfText(!dvbs, "Invalid channel type for DVB-S : " + text);
      SetServiceIds(request, *dvbs);
      RaiseIfNoInterface(locator.Kind != TLocatorKind::DVBS,
                         "Failed to get DVB-S locator interface from tune request locator");
      locator.SignalPolarisation = dvbs->GetSignalPolarisation();
      locator.WestPosition = dvbs->GetWestPosition();
      locator.OrbitalPosition = dvbs->GetOrbitalPosition();
      locator.Azimuth = dvbs->GetAzimuth();
      locator.Elevation = dvbs->GetElevation();
      // The channel's LNB values stay unused: the space keeps its own.
      SetCommonLocatorValues(locator, *dvbs);
      break;
    }
    case TNetworkType::DVBC: {
      auto dvbc = c ? c.As<ISTVDVBCChannel>() : nullptr;
      RaiseErrorIfText(!dvbc, "Invalid channel type for DVB-C : " + text);
      SetServiceIds(request, *dvbc);
      RaiseIfNoInterface(locator.Kind != TLocatorKind::DVBC,
                         "Failed to get DVB-C locator interface from tune request locator");
      SetCommonLocatorValues(locator, *dvbc);
      break;
    }
    case TNetworkType::ATSC: {
      auto atsc = c ? c.As<ISTVATSCChannel>() : nullptr;
      RaiseErrorIfText(!atsc, "Invalid channel type for ATSC : " + text);
      RaiseIfNoInterface(request.Kind != TTuneRequestKind::ATSC,
                         "Failed to get ATSCChannel interface from tune request");
      RaiseIfNoInterface(locator.Kind != TLocatorKind::ATSC, "Failed to get ATSC locator interface");
      // ATSC splits its numbers: the physical channel goes to the shared locator, the major and
      // minor channel to the request.
      locator.PhysicalChannel = atsc->GetPhysicalChannel();
      request.MajorChannel = atsc->GetMajorChannel();
      request.MinorChannel = atsc->GetMinorChannel();
      break;
    }
  }
  const ComPtr<ISTVChannel> tuning = ChannelOf(request, *space_);
  try {
    // A refused request does not reach Tune, and the message tells which of the two steps failed.
    tuner_->Validate(tuning.get());
  } catch (const std::exception& e) {
    RaiseTuneError(e, "Failed to validate tune request for : " + text);
  }
  devices::TLnb lnb;
  // For the other kinds of space the default-constructed TLnb is passed on.
  if (space_->Kind == TTuningSpaceKind::DVBS) lnb = {space_->LowOscillator, space_->HighOscillator, space_->LNBSwitch};
  try {
    tuner_->Tune(tuning.get(), lnb);
  } catch (const std::exception& e) {
    RaiseTuneError(e, "Failed to submit tune request for : " + text);
  }
  // The time-shift files and recordings carry the tuned service alone.
  if (request.Kind == TTuneRequestKind::DVB)
    if (solvan::media::TFilterPtr demux = FindFilterByCategory(kCatMpeg2Demux))
      solvan::media::TFilterGraph::SetDemuxProgram(*demux, request.SID);
}

ComPtr<ISTVChannel> TSTVBDASinkGraph::GetChannel() {
  // The answer when the request is not of the network's kind; a missing tuner raises instead.
  ComPtr<ISTVChannel> result = CreateInvalidChannel();
  RaiseErrorIfText(!tuner_, "Graph has no tuner");
  TTuneRequest request;
  const ComPtr<ISTVChannel> tuned = tuner_->GetTuned();
  // With nothing tuned, or a channel of no digital kind, a fresh request from the space is read.
  // If it brings no locator, LocatorOf answers the space's default one, which holds what
  // SetChannel last wrote.
  if (!tuned || !RequestOf(tuned.get(), request)) {
    RaiseErrorIfText(!space_, "Failed to create new tune request");
    request = space_->CreateTuneRequest();
  }
  const TLocator& l = *LocatorOf(request, false);
  // What the locator cannot tell reads as not set.
  auto from = [&](TLocatorKind kind, int32_t value) { return l.Kind == kind ? value : -1; };
  // A DVB-T graph that reads a DVB-C locator gets -1 for the carrier frequency and 0 for
  // OtherFrequencyInUse, while the service ids still come from the request.
  auto flag = [&](TLocatorKind kind, int16_t value) { return l.Kind == kind ? value : int16_t{0}; };
  switch (network_) {
    case TNetworkType::ATSC:
      if (request.Kind != TTuneRequestKind::ATSC) return result;
      return CreateATSCChannel(request.MajorChannel, request.MinorChannel,
                               from(TLocatorKind::ATSC, l.PhysicalChannel));
    case TNetworkType::DVBT: {
      if (request.Kind != TTuneRequestKind::DVB) return result;
      const TLocatorKind k = TLocatorKind::DVBT;
      return CreateDVBTChannel(request.ONID, request.TSID, request.SID, from(k, l.CarrierFrequency),
                               from(k, l.Bandwidth), from(k, l.InnerFEC), from(k, l.InnerFECRate),
                               from(k, l.Modulation), from(k, l.OuterFEC), from(k, l.OuterFECRate),
                               from(k, l.SymbolRate), from(k, l.Guard), from(k, l.HAlpha), from(k, l.LPInnerFEC),
                               from(k, l.LPInnerFECRate), from(k, l.Mode), flag(k, l.OtherFrequencyInUse));
    }
    case TNetworkType::DVBS: {
      // The LNB values below are read from the space, so a missing space or one of another kind
      // gives the invalid channel.
      if (request.Kind != TTuneRequestKind::DVB || !space_ || space_->Kind != TTuningSpaceKind::DVBS) return result;
      const TLocatorKind k = TLocatorKind::DVBS;
      return CreateDVBSChannel(request.ONID, request.TSID, request.SID, from(k, l.CarrierFrequency),
                               from(k, l.SignalPolarisation), from(k, l.SymbolRate), from(k, l.InnerFEC),
                               from(k, l.InnerFECRate), from(k, l.Modulation), from(k, l.OuterFEC),
                               from(k, l.OuterFECRate), from(k, l.Azimuth), from(k, l.Elevation),
                               from(k, l.OrbitalPosition), flag(k, l.WestPosition), space_->HighOscillator,
                               InputRangeNumber(*space_), space_->LNBSwitch, space_->LowOscillator,
                               space_->SpectralInversion);
    }
    case TNetworkType::DVBC: {
      if (request.Kind != TTuneRequestKind::DVB) return result;
      const TLocatorKind k = TLocatorKind::DVBC;
      return CreateDVBCChannel(request.ONID, request.TSID, request.SID, from(k, l.CarrierFrequency),
                               from(k, l.SymbolRate), from(k, l.Modulation), from(k, l.InnerFEC),
                               from(k, l.InnerFECRate), from(k, l.OuterFEC), from(k, l.OuterFECRate));
    }
  }
  return result;
}

// Answers without a tuner too, unlike GetChannel and SetChannel, which raise.
int32_t TSTVBDASinkGraph::GetSignalStrength() { return tuner_ ? tuner_->SignalStrength() : devices::kSignalUnknown; }

int32_t TSTVBDASinkGraph::GetBitrate() { return network_ == TNetworkType::ATSC ? 18000 : 8000; }

std::unique_ptr<TSTVChannelScanner> TSTVBDASinkGraph::CreateScanner() {
  if (network_ == TNetworkType::ATSC) return std::make_unique<TSTVATSCChannelScanner>(*this);
  return std::make_unique<TSTVDVBChannelScanner>(*this);
}

ComPtr<ISTVSectionFilter> TSTVBDASinkGraph::SectionFilter() const { return device_ ? device_->SectionFilter() : nullptr; }

// Reached through the function Fire posts; with no hook set the message is dropped.
void TSTVBDASinkGraph::OnBroadcastMessage(int32_t message) {
  if (hook_) hook_(*this, message);
}

}  // namespace solvan::tv::graph
