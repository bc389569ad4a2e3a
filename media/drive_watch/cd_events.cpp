/*
 * Turns the system's drive events into one arrival report per inserted disc and a report on its
 * removal, and reads, changes and puts back two auto-run switches in the registry. Notify keeps a
 * state per device name: a media change announces a disc without a file system at once, or starts
 * a numbered wait that a mount event or SettleElapsed ends, whichever comes first. Both option
 * classes save what they find when constructed, so they have to be created before the switches are
 * changed.
 */
#include "media/drive_watch/cd_events.h"

#include <cctype>
#include <stdexcept>

#include "foundation/drive_map.h"
#include "platform/registry/registry.h"

namespace solvan::drives {
namespace {

using solvan::registry::RegAccess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::RegType;
using solvan::registry::RegValue;

constexpr const char* kPolicyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kPolicyValue = "NoDriveTypeAutoRun";
constexpr uint32_t kNoCdRomAutoRun = 0x20;

struct VerbKey {
  RegRoot root;
  const char* path;
};
constexpr std::array<VerbKey, TAudioCDOptions::kKeys> kVerbKeys{{
    {RegRoot::LocalMachine, "SOFTWARE\\Classes\\AudioCD\\Shell"},
    {RegRoot::ClassesRoot, "AudioCD\\Shell"},
}};

// The policy value as a number, with its form; none when the switch cannot
// act on it.
std::optional<RegValue> PolicyValue(std::optional<RegKey>* key_out = nullptr, RegAccess access = RegAccess::Read) {
  std::optional<RegKey> key = RegKey::Open(RegRoot::CurrentUser, kPolicyKey, access);
  if (!key) return std::nullopt;
  auto value = key->QueryValue(kPolicyValue);
  if (!value) return std::nullopt;
  if (value.value.type == RegType::Binary) {
    if (value.value.binary.size() != 4) return std::nullopt;
    const auto& b = value.value.binary;
    // The lowest byte comes first: 20 00 00 00 reads as 0x20. The last byte is widened to unsigned
    // before its shift, since 0x80 or more would not fit a signed int.
    value.value.dword = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  } else if (value.value.type != RegType::Dword) {
    return std::nullopt;
  }
  // The key is handed out on success alone, so SetAutoRun writes through the same open key it read
  // from.
  if (key_out) *key_out = key;
  return value.value;
}

bool IsPlay(const std::string& verb) {
  if (verb.size() != 4) return false;
  std::string folded;
  // The cast is needed because tolower is undefined for negative values, which a char may hold.
  for (char c : verb) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded == "play";
}

std::string KeyName(size_t key) {
  return std::string(solvan::registry::RegRootName(kVerbKeys[key].root)) + "\\" + kVerbKeys[key].path;
}

}  // namespace

TCDOptions::TCDOptions() : saved_(AutoRun()) {}

bool TCDOptions::Present() { return PolicyValue().has_value(); }

bool TCDOptions::AutoRun() const {
  const auto value = PolicyValue();
  return !value || (value->dword & kNoCdRomAutoRun) == 0;
}

void TCDOptions::SetAutoRun(bool on) {
  std::optional<RegKey> key;
  auto value = PolicyValue(&key, RegAccess::ReadWrite);
  if (!value) return;
  // Other bits are kept: 0x91 becomes 0xB1 when auto-run is turned off and 0x91 again when it is
  // turned on.
  const uint32_t changed = on ? value->dword & ~kNoCdRomAutoRun : value->dword | kNoCdRomAutoRun;
  if (changed == value->dword) return;
  if (value->type == RegType::Dword) {
    key->SetDword(kPolicyValue, changed);
  } else {
    key->SetBinary(kPolicyValue, {static_cast<uint8_t>(changed), static_cast<uint8_t>(changed >> 8),
                                  static_cast<uint8_t>(changed >> 16), static_cast<uint8_t>(changed >> 24)});
  }
}

TAudioCDOptions::TAudioCDOptions() {
  // A missing key stays without a saved verb, while a key without a default value is saved as "",
  // which Restore can write back.
  for (size_t i = 0; i < kKeys; ++i)
    if (auto key = RegKey::Open(kVerbKeys[i].root, kVerbKeys[i].path)) saved_[i] = key->QueryString("").value_or("");
}

bool TAudioCDOptions::AutoRun() const {
  for (const VerbKey& k : kVerbKeys) {
    auto key = RegKey::Open(k.root, k.path);
    if (!key || !IsPlay(key->QueryString("").value_or(""))) return false;
  }
  return true;
}

bool TAudioCDOptions::WriteVerb(size_t key, const std::string& verb) {
  auto open = RegKey::Open(kVerbKeys[key].root, kVerbKeys[key].path, RegAccess::ReadWrite);
  if (!open) return false;
  open->SetString("", verb);
  return true;
}

void TAudioCDOptions::SetAutoRun(bool on) {
  for (size_t i = 0; i < kKeys; ++i) {
    // Keys before the failing one are already written and marked as changed, so Restore still puts
    // them back.
    if (!WriteVerb(i, on ? "play" : "")) throw std::runtime_error("the key " + KeyName(i) + " does not exist");
    changed_[i] = true;
  }
}

void TAudioCDOptions::Restore() {
  if (!(Reset & kResetAutorun)) return;
  for (size_t i = 0; i < kKeys; ++i) {
    if (!changed_[i] || !saved_[i]) continue;
    try {
      WriteVerb(i, *saved_[i]);
      // Reached only when the write did not throw; after an exception the mark stays and a later
      // Restore tries again.
      changed_[i] = false;
    } catch (const std::exception&) {
    }
  }
}

void TCDEvents::Report(const TDeviceChangeEvent& handler, char letter) {
  if (!handler) return;
  try {
    handler(*this, letter);
  } catch (const std::exception& e) {
    if (OnHandlerError) OnHandlerError(e.what());
  }
}

void TCDEvents::Notify(const DriveEvent& event) {
  if (!Reporting()) return;
  const std::string device = event.Property("DEVNAME");
  const auto drive = solvan::files::DriveByDevice(device);
  if (!drive) return;
  DriveState& state = drives_[device];
  if (event.kind == DriveEvent::Kind::Mount) {
    if (state.medium != Medium::Waiting) return;
    // The state changes before the handler runs, so a handler that throws does not cause a second
    // announcement.
    state.medium = Medium::Announced;
    Report(AfterArrival, drive->letter);
    return;
  }
  // Attaching or detaching the drive itself counts for nothing.
  if (event.Property("ACTION") != "change" || event.Property("ID_CDROM") != "1" ||
      event.Property("DISK_MEDIA_CHANGE") != "1")
    return;
  if (event.Property("ID_CDROM_MEDIA") != "1") {
    state = {Medium::None, 0};
    Report(AfterRemove, drive->letter);
    return;
  }
  // A further media change for a disc already waiting or announced is ignored until a removal
  // resets the state.
  if (state.medium != Medium::None) return;
  if (event.Property("ID_FS_TYPE").empty()) {
    state.medium = Medium::Announced;
    Report(AfterArrival, drive->letter);
    return;
  }
  state = {Medium::Waiting, ++waits_};
  if (OnWait) OnWait(device, state.wait);
}

void TCDEvents::SettleElapsed(const std::string& device, int32_t wait) {
  auto it = drives_.find(device);
  // A wait that is out of date ends here: with a disc inserted (wait 1), removed, and another
  // inserted (wait 2), the end of wait 1 finds number 2 and does nothing.
  if (it == drives_.end() || it->second.medium != Medium::Waiting || it->second.wait != wait) return;
  if (!Reporting()) return;
  it->second.medium = Medium::Announced;
  if (const auto drive = solvan::files::DriveByDevice(device)) Report(AfterArrival, drive->letter);
}

}  // namespace solvan::drives
