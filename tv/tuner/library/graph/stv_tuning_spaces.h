// The tuning objects of digital tuning: locators (where a multiplex is),
// tune requests (a locator and the service), tuning spaces (a network's
// names, type and default locator) and the system's store of tuning spaces.
// Values keep the BDA numbering of the channel kinds; -1 is not set.
//
// The store is a key file in the data folder, one section per space named by
// its unique name (found without regard to case). A store that was never
// written holds the built-in "ATSC" space; a user may remove it from the file.
// Finding or adding a space runs under a lock shared by every process of the
// user, so two processes asking at once add a space once; the file is
// replaced whole.
//
// Threading: objects are plain values for one thread; the store may be used
// from any thread and process at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/com_base.h"

namespace solvan::tv::graph {

// The networks' type ids: the class ids of their network providers.
inline constexpr GUID kNetworkATSC = solvan::com::MakeGuid("{0DAD2FDD-5FD7-11D3-8F50-00C04F7971E2}");
inline constexpr GUID kNetworkDVBT = solvan::com::MakeGuid("{216C62DF-6D7F-4E9A-8571-05F14EDB766A}");
inline constexpr GUID kNetworkDVBS = solvan::com::MakeGuid("{FA4B375A-45B4-4D45-8440-263957B11623}");
inline constexpr GUID kNetworkDVBC = solvan::com::MakeGuid("{DC0C0FE7-0485-4266-B93F-68FBF80ED834}");

enum class TLocatorKind { ATSC, DVBT, DVBS, DVBC };

struct TLocator {
  TLocatorKind Kind = TLocatorKind::DVBT;
  int32_t CarrierFrequency = -1;
  int32_t InnerFEC = -1;
  int32_t InnerFECRate = -1;
  int32_t OuterFEC = -1;
  int32_t OuterFECRate = -1;
  int32_t Modulation = -1;
  int32_t SymbolRate = -1;
  // DVB-T
  int32_t Bandwidth = -1;
  int32_t LPInnerFEC = -1;
  int32_t LPInnerFECRate = -1;
  int32_t HAlpha = -1;
  int32_t Guard = -1;
  int32_t Mode = -1;
  int16_t OtherFrequencyInUse = 0;
  // DVB-S
  int32_t SignalPolarisation = -1;
  int16_t WestPosition = 0;
  int32_t OrbitalPosition = -1;
  int32_t Azimuth = -1;
  int32_t Elevation = -1;
  // ATSC
  int32_t PhysicalChannel = -1;
};
using TLocatorPtr = std::shared_ptr<TLocator>;

enum class TTuneRequestKind { DVB, ATSC };

struct TTuneRequest {
  TTuneRequestKind Kind = TTuneRequestKind::DVB;
  int32_t ONID = -1;
  int32_t TSID = -1;
  int32_t SID = -1;
  int32_t MajorChannel = -1;
  int32_t MinorChannel = -1;
  TLocatorPtr Locator;
};

// An ATSC space, a DVB space, or a DVB-S space with its LNB.
enum class TTuningSpaceKind { ATSC, DVB, DVBS };

struct TTuningSpace {
  std::string UniqueName;
  std::string FriendlyName;
  GUID NetworkType{};
  TTuningSpaceKind Kind = TTuningSpaceKind::DVB;
  // DVB: 0 cable, 1 terrestrial, 2 satellite; -1 not set.
  int32_t SystemType = -1;
  // DVB-S, in kHz; the input range as the space keeps it, a text.
  int32_t LowOscillator = -1;
  int32_t HighOscillator = -1;
  int32_t LNBSwitch = -1;
  int32_t SpectralInversion = -1;
  std::string InputRange;
  // ATSC
  int32_t MinPhysicalChannel = 2;
  int32_t MaxPhysicalChannel = 158;
  // Null when the space has none.
  TLocatorPtr DefaultLocator;

  // A new request of the space's kind, without locator.
  TTuneRequest CreateTuneRequest() const;
};

// The store's file could not be read, or not be written.
struct TTuningSpaceReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TTuningSpaceWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TTuningSpaceStore {
 public:
  // The store's file; the default is <data>/tv/tuning-spaces.ini.
  explicit TTuningSpaceStore(std::string file = DefaultFile());
  static std::string DefaultFile();
  const std::string& File() const { return file_; }

  // Every space in file order, read afresh. Throws TTuningSpaceReadError.
  std::vector<TTuningSpace> Spaces() const;
  // Under the lock: the first space whose unique name is `name` in any case;
  // else the one `make` builds (it may throw) added to the store. `added`
  // tells which. Throws TTuningSpaceReadError, or TTuningSpaceWriteError
  // when the space could not be added.
  TTuningSpace FindOrAdd(const std::string& name, const std::function<TTuningSpace()>& make, bool& added);

 private:
  std::string file_;
};

}  // namespace solvan::tv::graph
