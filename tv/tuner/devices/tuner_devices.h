// Tuner devices: what live TV, recordings and channel scans receive
// broadcasts through. One enumerator by device category lists Linux DVB
// frontends and file-backed tuners (each sub-folder of tv/streams/ under the
// install root, then under the data folder, whose MPEG-TS files are
// multiplexes named by carrier frequency in kHz, "506000.ts"), and the V4L2
// analogue capture cards (v4l2/v4l2_capture.h).
//
// A digital device offers a frontend (tuning by channel values in the BDA
// numbering of the channel kinds; submitting never waits for lock), its
// transport stream and a section filter. An analogue card offers its
// crossbar, TV tuner, TV audio and encoder controls and a capture node.
//
// Threading: a device and what it hands out are used by one thread at a time;
// the section filter may be asked while another thread reads the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_base.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

namespace solvan::tv::devices {

// The device categories asked for: the BDA receiver components, capture
// devices, BDA network tuners and network providers.
inline constexpr GUID kCategoryBDAReceiver = solvan::com::MakeGuid("{FD0A5AF4-B41D-11D2-9C95-00C04F7971E0}");
inline constexpr GUID kCategoryCapture = solvan::com::MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID kCategoryBDATuner = solvan::com::MakeGuid("{71985F48-1CA1-11D3-9CC8-00C04F7971E0}");
inline constexpr GUID kCategoryBDAProvider = solvan::com::MakeGuid("{71985F4B-1CA1-11D3-9CC8-00C04F7971E0}");
// The categories an analogue card is listed in besides kCategoryCapture.
inline constexpr GUID kCategoryVideoInput = solvan::com::MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr GUID kCategoryCrossbar = solvan::com::MakeGuid("{A799A801-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID kCategoryTVAudio = solvan::com::MakeGuid("{A799A802-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID kCategoryTVTuner = solvan::com::MakeGuid("{A799A800-A46D-11D0-A18C-00A02401DCD4}");
// Hardware encoders; the graph files also name element factories by it.
inline constexpr GUID kCategoryEncoder = solvan::com::MakeGuid("{7A5DE1D3-01A1-452C-B481-4FA2B96271E8}");

enum class TDeliverySystem { DVBT, DVBC, DVBS, ATSC };

struct TDeviceInfo {
  std::string FriendlyName;
  // "#"-separated: field 2 is Id, field 3 Location.
  std::string DisplayName;
  std::string Id;
  std::string Location;
  // How many devices of the same friendly name come before this one.
  int32_t Instance = 0;
  std::vector<TDeliverySystem> DeliverySystems;
  // The device itself: the frontend node, or the folder of a file tuner.
  std::string Node;
};

// Signal strength of a frontend that cannot report one.
inline constexpr int32_t kSignalUnknown = -2147483647 - 1;

// The LNB of a satellite tuning space, in kHz.
struct TLnb {
  int32_t LowOscillator = 9750000;
  int32_t HighOscillator = 10600000;
  int32_t Switch = 11700000;
};

// What a frontend reports to its listener: a tuning was submitted, or the
// lock came or went.
enum class TFrontendEvent { TuningChanged, SignalStatusChanged };
using TFrontendListener = std::function<void(TFrontendEvent)>;

class TDigitalFrontend {
 public:
  virtual ~TDigitalFrontend() = default;
  // Throws std::runtime_error, with the reason, when the frontend would
  // refuse the channel's tuning; changes nothing.
  virtual void Validate(ISTVChannel* channel) = 0;
  // Submits the channel's tuning (a DVB-S, DVB-C, DVB-T or ATSC channel);
  // never waits for lock. Throws std::runtime_error when the frontend refuses it.
  virtual void Tune(ISTVChannel* channel, const TLnb& lnb) = 0;
  // The channel as tuned; null before the first tuning. Any thread.
  virtual solvan::com::ComPtr<ISTVChannel> GetTuned() = 0;
  // One listener at a time (empty: none). It hears on any thread, the
  // tuning thread included, and must only hand the event on; the frontend
  // calls it no more once Listen returned with another.
  virtual void Listen(TFrontendListener listener) = 0;
  virtual bool Locked() = 0;
  // 0 to 100, or kSignalUnknown.
  virtual int32_t SignalStrength() = 0;
};

// The transport stream of the tuned multiplex, 188-byte packets.
class TTransportStream {
 public:
  virtual ~TTransportStream() = default;
  // Appends the packets due by now, at most `max`, and answers how many;
  // never waits.
  virtual size_t Read(std::vector<uint8_t>& out, size_t max) = 0;
};

// A card's input switch as the capture back ends present it: outputs and
// inputs numbered from 0 on their own side, each with a physical connector
// type. False (or -1) where the card will not say.
class TCrossbar {
 public:
  virtual ~TCrossbar() = default;
  virtual bool PinCounts(int32_t& outputs, int32_t& inputs) = 0;
  virtual bool PinInfo(bool input, int32_t index, int32_t& connector_type) = 0;
  virtual bool CanRoute(int32_t output, int32_t input) = 0;
  // The input routed to the output; -1 when it cannot be read.
  virtual int32_t IsRoutedTo(int32_t output) = 0;
  // False when the input cannot go to the output or the card refuses.
  virtual bool Route(int32_t output, int32_t input) = 0;
};

// Answers of TAnalogTuner::SetChannel besides failures (negative codes).
inline constexpr HRESULT kTunedWithSignal = 0;
inline constexpr HRESULT kTunedWithoutSignal = 1;

// An analogue card's TV tuner: channels by number through the channel plan
// of its country code and input type. False where the card refuses.
class TAnalogTuner {
 public:
  virtual ~TAnalogTuner() = default;
  // kTunedWithSignal, kTunedWithoutSignal, or a failure code.
  virtual HRESULT SetChannel(int32_t channel) = 0;
  // The channel of the tuned frequency; false when there is none.
  virtual bool GetChannel(int32_t& channel) = 0;
  virtual bool ChannelMinMax(int32_t& lowest, int32_t& highest) = 0;
  // 1 a signal, 0 none, -1 the card cannot tell; false when it fails.
  virtual bool SignalPresent(int32_t& present) = 0;
  // 0 cable, 1 antenna, for the tuner's input 0.
  virtual bool SetInputType(int32_t input, int32_t type) = 0;
  // 1 television; the card's radio, where it has one, is a node of its own.
  virtual bool SetMode(int32_t mode) = 0;
  // An international dialling code with a channel plan.
  virtual bool SetCountryCode(int32_t code) = 0;
  virtual bool SetTuningSpace(int32_t space) = 0;
  virtual bool StoreAutoTune() = 0;
};

// The sound of the tuner: mono, stereo and the second language.
class TTVAudio {
 public:
  virtual ~TTVAudio() = default;
  // TV audio modes as a mask: 1 mono, 2 stereo, 16 language A, 32 language B.
  virtual bool AvailableModes(int32_t& modes) = 0;
  virtual bool SetMode(int32_t mode) = 0;
};

// A hardware encoder's video bit rate, in bit/s.
class TEncoderControl {
 public:
  virtual ~TEncoderControl() = default;
  // The bit rate, its mode and its peak all answer.
  virtual bool Supported() = 0;
  virtual bool GetBitrate(uint32_t& bits_per_second) = 0;
  virtual bool SetBitrate(int32_t bits_per_second) = 0;
};

struct TCaptureSource {
  std::string Factory;
  // Text properties, set as the element parses them.
  std::vector<std::pair<std::string, std::string>> Properties;
};

class TTunerDevice {
 public:
  virtual ~TTunerDevice() = default;
  // Null for a device without inputs to switch (every digital one).
  virtual TCrossbar* Crossbar() { return nullptr; }
  // The analogue parts; null where the device has none.
  virtual TAnalogTuner* TVTuner() { return nullptr; }
  virtual TTVAudio* TVAudio() { return nullptr; }
  virtual TEncoderControl* Encoder() { return nullptr; }
  // The element an analogue card captures through; no factory for others.
  virtual TCaptureSource CaptureSource() const { return {}; }
  virtual const TDeviceInfo& Info() const = 0;
  // Throws std::runtime_error for a device without one.
  virtual TDigitalFrontend& Frontend() = 0;
  // The stream of what is tuned now; null for an analogue card.
  virtual std::unique_ptr<TTransportStream> OpenStream() = 0;
  virtual solvan::com::ComPtr<ISTVSectionFilter> SectionFilter() = 0;
};

// Microseconds of a monotonic clock; injectable so tests decide when time passes.
using TClock = std::function<int64_t()>;
TClock SteadyClock();

// The devices of a category in a stable order: Linux DVB frontends by bus
// path then node, then the file tuners in folder order.
std::vector<TDeviceInfo> EnumerateTunerDevices(const GUID& category);
// Numbers identical devices: each one's Instance is the count of earlier
// devices with its friendly name (without regard to case).
void NumberInstances(std::vector<TDeviceInfo>& devices);
// Opens a device of the enumeration; throws std::runtime_error when it cannot.
std::unique_ptr<TTunerDevice> OpenTunerDevice(const TDeviceInfo& info, TClock clock = {});

// Throws std::runtime_error, with the reason, unless the channel is of a
// delivery system offered and its values are in range: a DVB-T bandwidth of
// 6, 7 or 8 MHz (or not set), BDA modulation, FEC methods and rates.
void ValidateTuning(ISTVChannel* channel, const std::vector<TDeliverySystem>& offered);

// The 8VSB centre frequency in kHz of a US physical channel (2 to 83); -1 for others.
int32_t AtscCentreFrequency(int32_t physical_channel);
// The carrier frequency in kHz a channel tunes to; -1 when it names none.
int32_t ChannelFrequency(ISTVChannel* channel);

}  // namespace solvan::tv::devices
