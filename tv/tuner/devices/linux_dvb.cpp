/*
 * Turns DVB frontends into tuner devices through kernel ioctls and libdvbv5. Enumeration probes
 * the frontend nodes, keeps those with a delivery system it can name and sorts them; opening takes
 * the adapter and frontend numbers back out of the node path. An opened device holds one frontend
 * handle, while section reads and streams open demux descriptors of their own and deliver what the
 * last Tune selected. A channel is first translated by DtvTuningFor and then handed to libdvbv5.
 * Two locks divide the frontend's state: one guards the library handle and the tuned channel, the
 * other the listener and the stop flag.
 */
#include "tv/tuner/devices/linux_dvb.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <libdvbv5/dvb-fe.h>
#include <libdvbv5/dvb-sat.h>

#include "tv/tuner/devices/section_filter.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace solvan::tv::devices {

namespace {

// A file descriptor closed with its owner.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, and by the second close it could belong to another
  // open file.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel delivery systems a frontend offers.
std::vector<uint32_t> OfferedSystems(int fd) {
  // The kernel answers with one delivery system per byte of the buffer and their count in len. A
  // failed call gives an empty list, so the frontend then counts as one that offers nothing.
  dtv_property prop{};
  prop.cmd = DTV_ENUM_DELSYS;
  dtv_properties props{1, &prop};
  std::vector<uint32_t> systems;
  if (ioctl(fd, FE_GET_PROPERTY, &props) == 0)
    for (uint32_t i = 0; i < prop.u.buffer.len && i < sizeof prop.u.buffer.data; ++i)
      systems.push_back(prop.u.buffer.data[i]);
  return systems;
}

bool Offers(const std::vector<uint32_t>& systems, uint32_t s) {
  return std::find(systems.begin(), systems.end(), s) != systems.end();
}

// The order of these tests, not the kernel's, sets the order of the kinds, and LinuxDvbName goes
// by the first. A list of SYS_DVBC_ANNEX_A, SYS_DVBT2 gives DVBT, DVBC and so the DVB-T name. Both
// generations of a system count as one kind, added once.
std::vector<TDeliverySystem> Kinds(const std::vector<uint32_t>& s) {
  std::vector<TDeliverySystem> kinds;
  if (Offers(s, SYS_DVBT) || Offers(s, SYS_DVBT2)) kinds.push_back(TDeliverySystem::DVBT);
  if (Offers(s, SYS_DVBC_ANNEX_A) || Offers(s, SYS_DVBC_ANNEX_C)) kinds.push_back(TDeliverySystem::DVBC);
  if (Offers(s, SYS_DVBS) || Offers(s, SYS_DVBS2)) kinds.push_back(TDeliverySystem::DVBS);
  if (Offers(s, SYS_ATSC)) kinds.push_back(TDeliverySystem::ATSC);
  return kinds;
}

// The card's bus path, from the frontend's device link in sysfs.
std::string BusPath(int adapter, int frontend) {
  std::error_code ec;
  const std::string link =
      "/sys/class/dvb/dvb" + std::to_string(adapter) + ".frontend" + std::to_string(frontend) + "/device";
  // The error_code form keeps a missing link from throwing; the empty string returned then makes
  // the enumeration show the node path instead.
  auto path = std::filesystem::canonical(link, ec);
  return ec ? std::string() : path.string();
}

// A demux section filter: whole sections of one PID and table id, CRC
// checked by the kernel and again by the collector.
class TDemuxSectionFilter : public solvan::com::TComObject<ISTVSectionFilter> {
 public:
  explicit TDemuxSectionFilter(std::string demux) : demux_(std::move(demux)) {}
  // Blocks until the table is complete or the time is up. The descriptor lives for this call
  // alone, so closing it on any return also ends the kernel's filter. E_FAIL means that the demux
  // could not be opened or refused the filter; a time-out of zero or less gives kTableTimedOut
  // without a read.
  HRESULT GetTable(uint16_t pid, uint8_t table_id, int32_t timeout_ms, std::vector<Section>& sections) override {
    sections.clear();
    TFd fd(open(demux_.c_str(), O_RDWR | O_NONBLOCK));
    if (fd.get() < 0) return E_FAIL;
    dmx_sct_filter_params params{};
    params.pid = pid;
    // Byte 0 of the kernel's filter is matched against the table id, and a mask of 0xFF compares
    // all its bits. The remaining mask bytes stay zero and match anything.
    params.filter.filter[0] = table_id;
    params.filter.mask[0] = 0xFF;
    params.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    if (ioctl(fd.get(), DMX_SET_FILTER, &params) != 0) return E_FAIL;
    TTableCollector collector(table_id);
    const int64_t deadline = SteadyMillis() + timeout_ms;
    // The demux returns at most one section per read, and 4096 bytes hold the longest private
    // section.
    std::vector<uint8_t> buffer(4096);
    // The wait is worked out afresh on each pass, so unrelated or repeated sections cannot stretch
    // it: with 500 ms allowed and a section after 120 ms, the next poll waits at most 380 ms.
    for (int64_t left = timeout_ms; left > 0; left = deadline - SteadyMillis()) {
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n <= 0) continue;
      collector.Add(Section(buffer.begin(), buffer.begin() + n));
      if (collector.Complete()) {
        sections = collector.Sections();
        return S_OK;
      }
    }
    return kTableTimedOut;
  }

 private:
  std::string demux_;
};

// The whole multiplex from the dvr device, as it arrives.
class TDvrStream : public TTransportStream {
 public:
  // The demux filter sends the whole multiplex to the dvr node, from which Read takes it. Both
  // nodes must open and the filter must be accepted, otherwise the constructor throws and the
  // members already built close their descriptors.
  TDvrStream(const std::string& demux, const std::string& dvr)
      : demux_(open(demux.c_str(), O_RDWR | O_NONBLOCK)), dvr_(open(dvr.c_str(), O_RDONLY | O_NONBLOCK)) {
    if (demux_.get() < 0 || dvr_.get() < 0) throw std::runtime_error("Cannot open the DVB stream of " + dvr);
    dmx_pes_filter_params params{};
    params.pid = 0x2000;  // every PID
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TS_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    if (ioctl(demux_.get(), DMX_SET_PES_FILTER, &params) != 0)
      throw std::runtime_error("Cannot open the DVB stream of " + dvr);
  }
  // Appends up to max packets behind what out already holds and returns how many were added. The
  // descriptor is non-blocking, so with no data waiting read gives -1, out shrinks back to its
  // earlier size and the result is 0.
  size_t Read(std::vector<uint8_t>& out, size_t max) override {
    const size_t at = out.size();
    out.resize(at + max * kPacketSize);
    const ssize_t n = read(dvr_.get(), out.data() + at, max * kPacketSize);
    const size_t whole = n > 0 ? static_cast<size_t>(n) / kPacketSize : 0;
    out.resize(at + whole * kPacketSize);
    return whole;
  }

 private:
  // Held though never read: closing it would remove the filter that feeds dvr_.
  TFd demux_;
  TFd dvr_;
};

// libdvbv5's handle is used by the tuner's thread and, while a listener is
// set, by a thread that watches the lock.
class TLinuxFrontend : public TDigitalFrontend {
 public:
  TLinuxFrontend(int adapter, int frontend) {
    parms_ = dvb_fe_open(adapter, frontend, 0, 0);
    if (!parms_) throw std::runtime_error("Cannot open DVB frontend " + std::to_string(frontend) + " of adapter " +
                                          std::to_string(adapter));
    // A second, read-only descriptor can be opened beside libdvbv5's and is needed just for this
    // query. If it fails, offered_ stays empty and DtvTuningFor refuses any channel.
    TFd fd(open(("/dev/dvb/adapter" + std::to_string(adapter) + "/frontend" + std::to_string(frontend)).c_str(),
                O_RDONLY | O_NONBLOCK));
    if (fd.get() >= 0) offered_ = OfferedSystems(fd.get());
  }
  // The flag is set under the lock so that the watcher cannot miss it between its test and its
  // wait. The join must come before the close, because the watcher calls Locked, which uses
  // parms_.
  ~TLinuxFrontend() override {
    {
      std::lock_guard<std::mutex> guard(listen_lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    dvb_fe_close(parms_);
  }

  void Validate(ISTVChannel* channel) override {
    ValidateTuning(channel, Kinds(offered_));
    // The result is dropped; the call is made for its exceptions, so a channel the frontend cannot
    // receive is refused here just as in Tune.
    DtvTuningFor(channel, offered_);
  }
  void Tune(ISTVChannel* channel, const TLnb& lnb) override {
    // Worked out before the lock and before any library call, so an unsuitable channel throws with
    // the frontend untouched.
    const TDtvTuning tuning = DtvTuningFor(channel, offered_);
    {
      std::lock_guard<std::mutex> guard(parms_lock_);
      // This must precede the stored values, since choosing a system makes libdvbv5 rebuild its
      // parameter list for it.
      if (dvb_set_sys(parms_, static_cast<fe_delivery_system_t>(tuning.System)) != 0)
        throw std::runtime_error("The frontend refused its delivery system");
      if (tuning.System == SYS_DVBS || tuning.System == SYS_DVBS2) {
        // The tuning space's LNB, when libdvbv5 knows one like it.
        if (lnb.LowOscillator != 9750000 || lnb.HighOscillator != 10600000 || lnb.Switch != 11700000)
          throw std::runtime_error("The LNB of the tuning space is not supported");
        const int index = dvb_sat_search_lnb("UNIVERSAL");
        parms_->lnb = index >= 0 ? dvb_sat_get_lnb(index) : nullptr;
      }
      for (const TDtvProperty& p : tuning.Properties) dvb_fe_store_parm(parms_, p.Command, p.Value);
      if (dvb_fe_set_parms(parms_) != 0) throw std::runtime_error("The frontend refused the tuning");
      // Set once the frontend has taken the tuning, so after a refusal GetTuned still gives the
      // earlier channel. It is built from the channel's text, not kept as the caller's object.
      tuned_ = ParseChannel(channel->GetText());
    }
    // The listener is called after parms_lock_ is released, so it may call GetTuned, Locked or
    // SignalStrength. It runs with listen_lock_ held and must not call Listen, which would wait
    // for that same lock.
    std::lock_guard<std::mutex> guard(listen_lock_);
    if (listener_) listener_(TFrontendEvent::TuningChanged);
  }
  ComPtr<ISTVChannel> GetTuned() override {
    std::lock_guard<std::mutex> guard(parms_lock_);
    return tuned_;
  }
  // The watcher starts with the first listener and then runs until the destructor. An empty
  // listener silences the events without ending the thread, and a later one is served by the same
  // thread.
  void Listen(TFrontendListener listener) override {
    std::lock_guard<std::mutex> guard(listen_lock_);
    listener_ = std::move(listener);
    if (listener_ && !watcher_.joinable()) watcher_ = std::thread([this] { Watch(); });
  }
  bool Locked() override {
    std::lock_guard<std::mutex> guard(parms_lock_);
    uint32_t status = 0;
    // Statistics must be fetched before they can be retrieved; a failure of either step counts as
    // no lock.
    if (dvb_fe_get_stats(parms_) != 0 || dvb_fe_retrieve_stats(parms_, DTV_STATUS, &status) != 0) return false;
    return status & FE_HAS_LOCK;
  }
  int32_t SignalStrength() override {
    std::lock_guard<std::mutex> guard(parms_lock_);
    if (dvb_fe_get_stats(parms_) != 0) return kSignalUnknown;
    dtv_stats* stats = dvb_fe_retrieve_stats_layer(parms_, DTV_STAT_SIGNAL_STRENGTH, 0);
    // A driver may report decibels instead, which have no fixed full scale to take a percentage
    // of, so they count as unknown. On the relative scale 65535 is full: 32768 * 100 / 65535 gives
    // 50.
    if (!stats || stats->scale != FE_SCALE_RELATIVE) return kSignalUnknown;
    return static_cast<int32_t>(uint64_t(stats->uvalue) * 100 / 65535);
  }

 private:
  // Reports each change of the lock, looking four times a second.
  void Watch() {
    // The state at the start is the baseline and is not reported; the first event comes with the
    // first change after it.
    bool locked = Locked();
    std::unique_lock<std::mutex> guard(listen_lock_);
    while (!wake_.wait_for(guard, std::chrono::milliseconds(250), [this] { return stopping_; })) {
      // Locked waits for parms_lock_ and talks to the driver. Releasing listen_lock_ meanwhile
      // keeps Listen and the destructor from waiting on that, and avoids taking the two locks in
      // opposite orders.
      guard.unlock();
      const bool now = Locked();
      guard.lock();
      if (now == locked) continue;
      locked = now;
      if (listener_) listener_(TFrontendEvent::SignalStatusChanged);
    }
  }

  dvb_v5_fe_parms* parms_ = nullptr;
  std::vector<uint32_t> offered_;
  // Guards parms_ and tuned_.
  std::mutex parms_lock_;
  ComPtr<ISTVChannel> tuned_;
  // Guards stopping_ and listener_, and the start of watcher_.
  std::mutex listen_lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  TFrontendListener listener_;
  std::thread watcher_;
};

class TLinuxDvbTuner : public TTunerDevice {
 public:
  // Members are built in the order of their declaration, so adapter_folder_ must stay declared
  // before filter_, whose path is made from it.
  TLinuxDvbTuner(TDeviceInfo info, int adapter, int frontend)
      : info_(std::move(info)),
        frontend_(adapter, frontend),
        adapter_folder_("/dev/dvb/adapter" + std::to_string(adapter) + "/"),
        filter_(MakeCom<TDemuxSectionFilter>(adapter_folder_ + "demux0")) {}
  const TDeviceInfo& Info() const override { return info_; }
  TDigitalFrontend& Frontend() override { return frontend_; }
  std::unique_ptr<TTransportStream> OpenStream() override {
    return std::make_unique<TDvrStream>(adapter_folder_ + "demux0", adapter_folder_ + "dvr0");
  }
  ComPtr<ISTVSectionFilter> SectionFilter() override { return filter_; }

 private:
  TDeviceInfo info_;
  TLinuxFrontend frontend_;
  std::string adapter_folder_;
  ComPtr<ISTVSectionFilter> filter_;
};

// Adapter and frontend numbers of a frontend node path.
bool NodeNumbers(const std::string& node, int& adapter, int& frontend) {
  // The first digits in the path must be the adapter's: "/dev/dvb/adapter0/frontend1" gives 0 and
  // 1. Both numbers must be read for the result to be true.
  return std::sscanf(node.c_str(), "%*[^0-9]%d/frontend%d", &adapter, &frontend) == 2;
}

}  // namespace

std::string LinuxDvbName(const std::vector<uint32_t>& systems) {
  const std::vector<TDeliverySystem> kinds = Kinds(systems);
  if (kinds.empty()) return {};
  switch (kinds.front()) {
    case TDeliverySystem::DVBT: return "Linux DVB-T tuner";
    case TDeliverySystem::DVBC: return "Linux DVB-C tuner";
    case TDeliverySystem::DVBS: return "Linux DVB-S tuner";
    case TDeliverySystem::ATSC: return "Linux ATSC tuner";
  }
  return {};
}

std::vector<TDeviceInfo> EnumerateLinuxDvb(const std::string& dvb_root) {
  struct Found {
    std::string bus;
    int adapter, frontend;
    TDeviceInfo info;
  };
  std::vector<Found> found;
  std::error_code ec;
  // The error_code forms make a missing or unreadable root end the loop quietly. Each adapter
  // folder has its own code below, so a failure inside one does not stop the search of the others.
  for (std::filesystem::directory_iterator a(dvb_root, ec), end; !ec && a != end; a.increment(ec)) {
    int adapter = -1;
    if (std::sscanf(a->path().filename().c_str(), "adapter%d", &adapter) != 1) continue;
    std::error_code fec;
    for (std::filesystem::directory_iterator f(a->path(), fec); !fec && f != end; f.increment(fec)) {
      int frontend = -1;
      if (std::sscanf(f->path().filename().c_str(), "frontend%d", &frontend) != 1) continue;
      // Opening read-only lets a frontend be listed while another program is tuned with it.
      TFd fd(open(f->path().c_str(), O_RDONLY | O_NONBLOCK));
      dvb_frontend_info fe{};
      if (fd.get() < 0 || ioctl(fd.get(), FE_GET_INFO, &fe) != 0) continue;
      const std::vector<uint32_t> systems = OfferedSystems(fd.get());
      TDeviceInfo d;
      d.FriendlyName = LinuxDvbName(systems);
      // An empty name means that no offered system is one of the known kinds, so the node is left
      // out.
      if (d.FriendlyName.empty()) continue;
      d.Id = kLinuxDvbId;
      d.Node = f->path().string();
      const std::string bus = BusPath(adapter, frontend);
      d.Location = std::string(fe.name) + " " + (bus.empty() ? d.Node : bus);
      d.DisplayName = "solvan:" + std::string(kLinuxDvbId) + "#" + d.Id + "#" + d.Location + "#" + d.Node;
      d.DeliverySystems = Kinds(systems);
      found.push_back({bus, adapter, frontend, std::move(d)});
    }
  }
  // Directory order is not fixed, so the sort makes the list repeatable. The numbers compare as
  // integers, which puts adapter2 before adapter10 on one bus; frontends without a bus path come
  // first. It has to precede NumberInstances, which is given the devices in this order.
  std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
    return std::tie(x.bus, x.adapter, x.frontend) < std::tie(y.bus, y.adapter, y.frontend);
  });
  std::vector<TDeviceInfo> out;
  for (auto& f : found) out.push_back(std::move(f.info));
  NumberInstances(out);
  return out;
}

std::unique_ptr<TTunerDevice> OpenLinuxDvb(const TDeviceInfo& info) {
  int adapter = -1, frontend = -1;
  if (!NodeNumbers(info.Node, adapter, frontend)) throw std::runtime_error("No DVB frontend \"" + info.Node + "\"");
  return std::make_unique<TLinuxDvbTuner>(info, adapter, frontend);
}

// The system matters just for values without a case: -1 gives VSB_8 for ATSC, QPSK for DVB-S and
// QAM_AUTO for the others.
uint32_t DtvModulation(int32_t bda, TDeliverySystem system) {
  switch (bda) {
    case 1: return QAM_16;
    case 2: return QAM_32;
    case 3: return QAM_64;
    case 7: return QAM_128;
    case 11: return QAM_256;
    case 20: return QPSK;
    case 23: return VSB_8;
    case 24: return VSB_16;
  }
  if (system == TDeliverySystem::ATSC) return VSB_8;
  if (system == TDeliverySystem::DVBS) return QPSK;
  return QAM_AUTO;
}

// The numbering has gaps: 7, 9 and 10 have no case here and end as FEC_AUTO, like -1 and 0.
uint32_t DtvCodeRate(int32_t bda) {
  switch (bda) {
    case 1: return FEC_1_2;
    case 2: return FEC_2_3;
    case 3: return FEC_3_4;
    case 4: return FEC_3_5;
    case 5: return FEC_4_5;
    case 6: return FEC_5_6;
    case 8: return FEC_7_8;
    case 11: return FEC_2_5;
    case 12: return FEC_6_7;
    case 13: return FEC_8_9;
    case 14: return FEC_9_10;
  }
  return FEC_AUTO;
}

uint32_t DtvGuardInterval(int32_t bda) {
  switch (bda) {
    case 1: return GUARD_INTERVAL_1_32;
    case 2: return GUARD_INTERVAL_1_16;
    case 3: return GUARD_INTERVAL_1_8;
    case 4: return GUARD_INTERVAL_1_4;
  }
  return GUARD_INTERVAL_AUTO;
}

// The values do not follow the carrier count: 2 is 8K and 3 is 4K.
uint32_t DtvTransmissionMode(int32_t bda) {
  switch (bda) {
    case 1: return TRANSMISSION_MODE_2K;
    case 2: return TRANSMISSION_MODE_8K;
    case 3: return TRANSMISSION_MODE_4K;
  }
  return TRANSMISSION_MODE_AUTO;
}

// The argument numbers the choices and is not alpha itself, so 3 stands for alpha 4.
uint32_t DtvHierarchy(int32_t bda) {
  switch (bda) {
    case 1: return HIERARCHY_1;
    case 2: return HIERARCHY_2;
    case 3: return HIERARCHY_4;
  }
  return HIERARCHY_AUTO;
}

uint32_t DtvPolarisation(int32_t bda) {
  switch (bda) {
    case 1: return POLARIZATION_H;
    case 2: return POLARIZATION_V;
    case 3: return POLARIZATION_L;
    case 4: return POLARIZATION_R;
  }
  return POLARIZATION_OFF;
}

// 1 has no case and joins the unset values in INVERSION_AUTO; 2 is the normal spectrum and 3 the
// inverted one.
uint32_t DtvInversion(int32_t bda) {
  switch (bda) {
    case 2: return INVERSION_OFF;
    case 3: return INVERSION_ON;
  }
  return INVERSION_AUTO;
}

// Asks the channel for each digital interface in turn, and the first it supports decides the
// branch. Each branch checks the offer before it sets anything, so the caller gets a full tuning
// or an exception.
TDtvTuning DtvTuningFor(ISTVChannel* channel, const std::vector<uint32_t>& offered) {
  TDtvTuning t;
  auto set = [&](uint32_t command, uint32_t value) { t.Properties.push_back({command, value}); };
  // An unset frequency of -1 becomes 0 instead of wrapping to a huge unsigned value. 474000 kHz
  // gives 474000000 Hz, well inside 32 bits.
  auto frequency_hz = [](int32_t khz) { return static_cast<uint32_t>(std::max(khz, 0)) * 1000u; };
  if (auto dvbt = ComPtr<ISTVChannel>(channel).As<ISTVDVBTChannel>()) {
    if (!Offers(offered, SYS_DVBT) && !Offers(offered, SYS_DVBT2))
      throw std::runtime_error("The frontend cannot receive DVB-T");
    t.System = Offers(offered, SYS_DVBT2) ? SYS_DVBT2 : SYS_DVBT;
    set(DTV_FREQUENCY, frequency_hz(dvbt->GetCarrierFrequency()));
    // A bandwidth of -1 or 0 is taken as 8 MHz, so 8000000 goes to the kernel.
    const int32_t bw = dvbt->GetBandwidth() > 0 ? dvbt->GetBandwidth() : 8;
    set(DTV_BANDWIDTH_HZ, static_cast<uint32_t>(bw) * 1000000u);
    set(DTV_MODULATION, DtvModulation(dvbt->GetModulation(), TDeliverySystem::DVBT));
    set(DTV_CODE_RATE_HP, DtvCodeRate(dvbt->GetInnerFECRate()));
    set(DTV_CODE_RATE_LP, DtvCodeRate(dvbt->GetLPInnerFECRate()));
    set(DTV_GUARD_INTERVAL, DtvGuardInterval(dvbt->GetGuard()));
    set(DTV_TRANSMISSION_MODE, DtvTransmissionMode(dvbt->GetMode()));
    set(DTV_HIERARCHY, DtvHierarchy(dvbt->GetHAlpha()));
    set(DTV_INVERSION, INVERSION_AUTO);
  } else if (auto dvbc = ComPtr<ISTVChannel>(channel).As<ISTVDVBCChannel>()) {
    if (!Offers(offered, SYS_DVBC_ANNEX_A) && !Offers(offered, SYS_DVBC_ANNEX_C))
      throw std::runtime_error("The frontend cannot receive DVB-C");
    // Annex A wins when both are offered. The symbol rate below is scaled like the frequency, so
    // 6900 becomes 6900000 symbols a second.
    t.System = Offers(offered, SYS_DVBC_ANNEX_A) ? SYS_DVBC_ANNEX_A : SYS_DVBC_ANNEX_C;
    set(DTV_FREQUENCY, frequency_hz(dvbc->GetCarrierFrequency()));
    set(DTV_SYMBOL_RATE, static_cast<uint32_t>(std::max(dvbc->GetSymbolRate(), 0)) * 1000u);
    set(DTV_MODULATION, DtvModulation(dvbc->GetModulation(), TDeliverySystem::DVBC));
    set(DTV_INNER_FEC, DtvCodeRate(dvbc->GetInnerFECRate()));
    set(DTV_INVERSION, INVERSION_AUTO);
  } else if (auto dvbs = ComPtr<ISTVChannel>(channel).As<ISTVDVBSChannel>()) {
    if (!Offers(offered, SYS_DVBS) && !Offers(offered, SYS_DVBS2))
      throw std::runtime_error("The frontend cannot receive DVB-S");
    // In Hz a carrier such as 11836500 kHz would not fit the 32-bit value, whose limit is
    // 4294967295.
    t.System = Offers(offered, SYS_DVBS2) ? SYS_DVBS2 : SYS_DVBS;
    // Satellite frequencies stay in kHz: libdvbv5 works out the LNB's.
    set(DTV_FREQUENCY, static_cast<uint32_t>(std::max(dvbs->GetCarrierFrequency(), 0)));
    set(DTV_SYMBOL_RATE, static_cast<uint32_t>(std::max(dvbs->GetSymbolRate(), 0)) * 1000u);
    set(DTV_INNER_FEC, DtvCodeRate(dvbs->GetInnerFECRate()));
    set(DTV_POLARIZATION, DtvPolarisation(dvbs->GetSignalPolarisation()));
    set(DTV_INVERSION, DtvInversion(dvbs->GetSpectralInversion()));
  } else if (auto atsc = ComPtr<ISTVChannel>(channel).As<ISTVATSCChannel>()) {
    if (!Offers(offered, SYS_ATSC)) throw std::runtime_error("The frontend cannot receive ATSC");
    // The channel gives a physical channel number, not a frequency; a negative answer marks a
    // number without one and is refused before the conversion could turn it into 0.
    const int32_t khz = AtscCentreFrequency(atsc->GetPhysicalChannel());
    if (khz < 0) throw std::runtime_error("No ATSC physical channel " + std::to_string(atsc->GetPhysicalChannel()));
    t.System = SYS_ATSC;
    set(DTV_FREQUENCY, frequency_hz(khz));
    set(DTV_MODULATION, VSB_8);
  } else {
    throw std::runtime_error("The channel is no digital channel");
  }
  return t;
}

}  // namespace solvan::tv::devices
