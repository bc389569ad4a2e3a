/*
 * Keeps tuning spaces in an ini file, one section per space, and turns sections into objects and
 * back. Load gives the parsed file, or a document with the built-in ATSC space when there is no
 * file; ReadSpace and WriteSpace convert a section, sharing one table of locator keys so that both
 * sides agree. Spaces only reads. FindOrAdd does its whole search, build and save under a named
 * mutex derived from the file's path, so that processes do not overwrite each other's additions.
 */
#include "tv/tuner/library/graph/stv_tuning_spaces.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "platform/inifile/ini_file.h"
#include "platform/kernel/kernel.h"

namespace solvan::tv::graph {

namespace {

// Pairs a key's name with a pointer to the member it fills, so one loop can read or write the
// 32-bit locator fields.
struct TLocatorValue {
  const char* Name;
  int32_t TLocator::*Value;
};
// The names are part of the file format: each is stored with "locator-" in front, as in
// "locator-Bandwidth", so renaming one loses the values already saved. The two int16_t fields do
// not fit the pointer type and are handled separately in ReadSpace and WriteSpace.
const TLocatorValue kLocatorValues[] = {
    {"CarrierFrequency", &TLocator::CarrierFrequency},
    {"InnerFEC", &TLocator::InnerFEC},
    {"InnerFECRate", &TLocator::InnerFECRate},
    {"OuterFEC", &TLocator::OuterFEC},
    {"OuterFECRate", &TLocator::OuterFECRate},
    {"Modulation", &TLocator::Modulation},
    {"SymbolRate", &TLocator::SymbolRate},
    {"Bandwidth", &TLocator::Bandwidth},
    {"LPInnerFEC", &TLocator::LPInnerFEC},
    {"LPInnerFECRate", &TLocator::LPInnerFECRate},
    {"HAlpha", &TLocator::HAlpha},
    {"Guard", &TLocator::Guard},
    {"Mode", &TLocator::Mode},
    {"SignalPolarisation", &TLocator::SignalPolarisation},
    {"OrbitalPosition", &TLocator::OrbitalPosition},
    {"Azimuth", &TLocator::Azimuth},
    {"Elevation", &TLocator::Elevation},
    {"PhysicalChannel", &TLocator::PhysicalChannel},
};

// Indexed by TLocatorKind, so the order must follow the enumerators: "dvbs" at index 2 is
// TLocatorKind::DVBS.
const char* const kLocatorKinds[] = {"atsc", "dvbt", "dvbs", "dvbc"};
// Indexed by TTuningSpaceKind, under the same rule.
const char* const kSpaceKinds[] = {"atsc", "dvb", "dvbs"};

// Finds the text's index and casts it to the enumerator: "dvbt" among the locator kinds is index
// 1, DVBT. The comparison is case-sensitive, and `kind` is left untouched when nothing matches.
template <typename Kind, size_t N>
bool KindOf(const std::string& text, const char* const (&names)[N], Kind& kind) {
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) {
      kind = static_cast<Kind>(i);
      return true;
    }
  return false;
}

// Fields not set here keep their defaults: physical channels 2 to 158, and -1 for the locator's
// 32-bit values.
TTuningSpace BuiltInATSC() {
  TTuningSpace space;
  space.UniqueName = space.FriendlyName = "ATSC";
  space.NetworkType = kNetworkATSC;
  space.Kind = TTuningSpaceKind::ATSC;
  space.DefaultLocator = std::make_shared<TLocator>();
  space.DefaultLocator->Kind = TLocatorKind::ATSC;
  return space;
}

// Builds a space from a section without failing on missing keys: each has a default, mostly -1 for
// not set. A missing friendly name becomes the section's name, and an unknown space kind becomes
// DVB.
TTuningSpace ReadSpace(const solvan::ini::TIniDocument& doc, const std::string& section) {
  TTuningSpace space;
  space.UniqueName = section;
  space.FriendlyName = doc.ReadString(section, "friendly-name", section);
  if (!solvan::com::TryParseGuid(doc.ReadString(section, "network-type", ""), space.NetworkType))
    space.NetworkType = GUID{};
  if (!KindOf(doc.ReadString(section, "space", "dvb"), kSpaceKinds, space.Kind)) space.Kind = TTuningSpaceKind::DVB;
  space.SystemType = doc.ReadInteger(section, "system-type", -1);
  space.LowOscillator = doc.ReadInteger(section, "low-oscillator", -1);
  space.HighOscillator = doc.ReadInteger(section, "high-oscillator", -1);
  space.LNBSwitch = doc.ReadInteger(section, "lnb-switch", -1);
  space.SpectralInversion = doc.ReadInteger(section, "spectral-inversion", -1);
  space.InputRange = doc.ReadString(section, "input-range", "");
  space.MinPhysicalChannel = doc.ReadInteger(section, "min-physical-channel", 2);
  space.MaxPhysicalChannel = doc.ReadInteger(section, "max-physical-channel", 158);
  TLocatorKind kind{};
  // A missing or unknown locator kind leaves DefaultLocator null, and the "locator-" keys are then
  // not read at all.
  if (KindOf(doc.ReadString(section, "locator", ""), kLocatorKinds, kind)) {
    space.DefaultLocator = std::make_shared<TLocator>();
    space.DefaultLocator->Kind = kind;
    for (const TLocatorValue& v : kLocatorValues)
      (*space.DefaultLocator).*v.Value = doc.ReadInteger(section, std::string("locator-") + v.Name, -1);
    space.DefaultLocator->OtherFrequencyInUse =
        static_cast<int16_t>(doc.ReadInteger(section, "locator-OtherFrequencyInUse", 0));
    space.DefaultLocator->WestPosition = static_cast<int16_t>(doc.ReadInteger(section, "locator-WestPosition", 0));
  }
  return space;
}

// Writes only the keys that matter to the space's kind. The rest are absent from the section, so
// ReadSpace gives them their defaults; an oscillator frequency set on a plain DVB space, for
// example, is not kept.
void WriteSpace(solvan::ini::TIniDocument& doc, const TTuningSpace& space) {
  const std::string& section = space.UniqueName;
  auto number = [&](const std::string& key, int32_t value) { doc.WriteString(section, key, std::to_string(value)); };
  doc.WriteString(section, "friendly-name", space.FriendlyName);
  doc.WriteString(section, "network-type", solvan::com::GuidToString(space.NetworkType));
  doc.WriteString(section, "space", kSpaceKinds[static_cast<int>(space.Kind)]);
  if (space.Kind != TTuningSpaceKind::ATSC) number("system-type", space.SystemType);
  if (space.Kind == TTuningSpaceKind::DVBS) {
    number("low-oscillator", space.LowOscillator);
    number("high-oscillator", space.HighOscillator);
    number("lnb-switch", space.LNBSwitch);
    number("spectral-inversion", space.SpectralInversion);
    doc.WriteString(section, "input-range", space.InputRange);
  }
  if (space.Kind == TTuningSpaceKind::ATSC) {
    number("min-physical-channel", space.MinPhysicalChannel);
    number("max-physical-channel", space.MaxPhysicalChannel);
  }
  // Leaving out the "locator" key is how a space without a default locator is stored.
  if (!space.DefaultLocator) return;
  doc.WriteString(section, "locator", kLocatorKinds[static_cast<int>(space.DefaultLocator->Kind)]);
  for (const TLocatorValue& v : kLocatorValues)
    number(std::string("locator-") + v.Name, (*space.DefaultLocator).*v.Value);
  number("locator-OtherFrequencyInUse", space.DefaultLocator->OtherFrequencyInUse);
  number("locator-WestPosition", space.DefaultLocator->WestPosition);
}

bool Exists(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0;
}

// The store's document; one never written holds the built-in space.
solvan::ini::TIniDocument Load(const std::string& file) {
  if (Exists(file)) {
    try {
      // An unreadable file is reported and not replaced by the built-in space, because FindOrAdd
      // would then save over the user's spaces.
      return solvan::ini::LoadIniFile(file);
    } catch (const std::exception& e) {
      throw TTuningSpaceReadError(e.what());
    }
  }
  // This document exists only in memory; the built-in space reaches the disk when FindOrAdd first
  // saves an added space beside it.
  solvan::ini::TIniDocument doc;
  WriteSpace(doc, BuiltInATSC());
  return doc;
}

// Every process of the user that uses the same file takes the same mutex.
std::string LockName(const std::string& file) {
  // Hashing turns a path of any length, slashes included, into a short mutex name. Sixteen hex
  // digits and the terminator fit the 32 bytes.
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(file));
  return std::string("tuning-spaces-") + hash;
}

}  // namespace

TTuneRequest TTuningSpace::CreateTuneRequest() const {
  TTuneRequest request;
  // DVB-S spaces also get a DVB request; only ATSC has a kind of its own. The ids stay -1 and the
  // locator null for the caller to fill in.
  request.Kind = Kind == TTuningSpaceKind::ATSC ? TTuneRequestKind::ATSC : TTuneRequestKind::DVB;
  return request;
}

TTuningSpaceStore::TTuningSpaceStore(std::string file) : file_(std::move(file)) {}

std::string TTuningSpaceStore::DefaultFile() { return ::GetDataFolder() + "tv/tuning-spaces.ini"; }

std::vector<TTuningSpace> TTuningSpaceStore::Spaces() const {
  const solvan::ini::TIniDocument doc = Load(file_);
  std::vector<TTuningSpace> spaces;
  for (const std::string& section : doc.SectionNames()) spaces.push_back(ReadSpace(doc, section));
  return spaces;
}

TTuningSpace TTuningSpaceStore::FindOrAdd(const std::string& name, const std::function<TTuningSpace()>& make,
                                          bool& added) {
  added = false;
  // The optional lets the mutex be created inside the try block and still live until the function
  // returns.
  std::optional<solvan::kernel::NamedMutex> mutex;
  try {
    mutex.emplace(solvan::kernel::NamedMutex::Create(LockName(file_)));
  } catch (const std::exception& e) {
    throw TTuningSpaceReadError(e.what());
  }
  if (!mutex->Wait()) throw TTuningSpaceReadError("Unable to lock \"" + file_ + "\"");
  // Loaded only after the lock is held, so a space just added by another process is found here and
  // not added twice.
  solvan::ini::TIniDocument doc = Load(file_);
  for (const std::string& section : doc.SectionNames())
    if (solvan::text::SameText(section, name)) return ReadSpace(doc, section);
  // Nothing has been saved yet, so an exception from `make` leaves the file as it was. The section
  // is named by the UniqueName that `make` sets, which must match `name` or the next call will not
  // find the space.
  TTuningSpace space = make();
  WriteSpace(doc, space);
  std::error_code ec;
  // The error is ignored here; if the folder is really missing, the save below fails and reports
  // it.
  std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ec);
  try {
    solvan::ini::SaveIniFile(file_, doc);
  } catch (const std::exception& e) {
    throw TTuningSpaceWriteError(e.what());
  }
  // Set only after the save, so it stays false when an exception leaves the function.
  added = true;
  return space;
}

}  // namespace solvan::tv::graph
