// The exported functions: one port and one command table per process.
#include "drivers/ir/quillon2.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "drivers/ir/remote_file.h"
#include "drivers/ir/transceiver.h"

namespace {

// A command record made by the library, with the storage its pointers use.
struct OwnedCommand {
  IrCommand command{};
  IrSignal signal{};
  std::string name;
  std::string text;

  // Both pointers are taken after the strings have been moved in, because a short string keeps its
  // characters inside the string object itself. They aim into this very object, so a copied or
  // moved OwnedCommand would still point at the old one; that is why records are held by
  // unique_ptr and stay at one address.
  OwnedCommand(std::string n, std::string t) : name(std::move(n)), text(std::move(t)) {
    signal.text = text.data();
    command.name = name.data();
    command.signal = &signal;
  }
};

// Lives as long as the library is loaded: unloading closes a port still
// open and frees every record handed out.
struct DriverState {
  quillon2::Transceiver device;
  // Holds plain pointers in the order PlayCommand searches them. They may lead to records in
  // owned_commands or to commands the caller allocated, so clearing this vector frees nothing.
  std::vector<IrCommand*> commands;
  std::vector<intptr_t> remotes;
  std::deque<std::unique_ptr<OwnedCommand>> owned_commands;
  std::deque<std::unique_ptr<IrRemote>> owned_remotes;

  // The returned pointer stays valid while the deque grows, since only the unique_ptr lives in it
  // and the record itself does not move.
  OwnedCommand* Keep(std::unique_ptr<OwnedCommand> c) {
    owned_commands.push_back(std::move(c));
    return owned_commands.back().get();
  }
};

DriverState g_state;

constexpr char kDeviceName[] = "Quillon2";
constexpr char kDeviceVersion[] = "1.0";

bool Usable(const IrCommand* c) { return c && c->name && c->signal && c->signal->text; }

}  // namespace

extern "C" {

bool OpenDevice(int32_t port) {
  try {
    return g_state.device.Open(port);
  } catch (...) {
    // An Open that throws may have got part of the way, so the device is closed before failure is
    // reported; the exception must not cross the C interface.
    g_state.device.Close();
    return false;
  }
}

bool CloseDevice(void) {
  g_state.device.Close();
  return true;
}

void InitDevice(void) {}

const char* DeviceName(void) { return kDeviceName; }

const char* DeviceVersion(void) { return kDeviceVersion; }

IrRemote* LoadRemotes(const char* path) {
  // The old table goes first, whether or not the file can be read.
  g_state.commands.clear();
  if (!path) return nullptr;
  try {
    std::optional<std::vector<quillon2::RemoteEntry>> entries = quillon2::ReadRemoteFile(path);
    if (!entries) return nullptr;
    auto remote = std::make_unique<IrRemote>();
    std::vector<IrCommand*> table;
    table.reserve(entries->size());
    std::vector<std::unique_ptr<OwnedCommand>> made;
    made.reserve(entries->size());
    IrCommand* previous = nullptr;
    // Each record points to the one read before it. For commands A, B and C, A gets a null next, B
    // points to A, C points to B, and previous ends as C, which becomes remote->last.
    for (quillon2::RemoteEntry& e : *entries) {
      auto c = std::make_unique<OwnedCommand>(std::move(e.name), std::move(e.signal));
      c->command.next = previous;
      previous = &c->command;
      table.push_back(&c->command);
      made.push_back(std::move(c));
    }
    remote->last = previous;
    for (auto& c : made) g_state.Keep(std::move(c));
    g_state.owned_remotes.push_back(std::move(remote));
    // The swap comes last and cannot throw, so a load that runs out of memory midway leaves the
    // table empty rather than partly filled.
    g_state.commands.swap(table);
    return g_state.owned_remotes.back().get();
  } catch (...) {
    return nullptr;
  }
}

int32_t SaveRemotes(IrRemote* /*remote*/, const char* path) {
  if (!path) return -1;
  try {
    std::vector<quillon2::RemoteEntry> entries;
    entries.reserve(g_state.commands.size());
    for (const IrCommand* c : g_state.commands) {
      // One incomplete command fails the whole save before the file is touched.
      if (!Usable(c)) return -1;
      entries.push_back({c->name, c->signal->text});
    }
    return quillon2::WriteRemoteFile(path, entries) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

void FreeRemotes(void* /*any*/) {}

int32_t CreateRemote(void* /*any*/) { return 0; }

void AddRemote(intptr_t remote) {
  try {
    g_state.remotes.push_back(remote);
  } catch (...) {
  }
}

void AddCommand(IrCommand* command) {
  if (!command) return;
  try {
    g_state.commands.push_back(command);
  } catch (...) {
  }
}

IrCommand* RecordCommand(const char* name) {
  if (!name) return nullptr;
  try {
    std::optional<std::string> signal = g_state.device.Learn();
    if (!signal) return nullptr;
    auto c = std::make_unique<OwnedCommand>(name, std::move(*signal));
    c->signal.flags = 0;
    // Taken from the stored text, so "ABC123" gives 6. Commands made by LoadRemotes keep the zero
    // from their initialiser.
    c->signal.length = static_cast<int32_t>(c->text.size());
    c->signal.reserved = 0;
    return &g_state.Keep(std::move(c))->command;
  } catch (...) {
    return nullptr;
  }
}

void PlayCommand(IrRemote* /*remote*/, const char* name, int32_t /*extra*/) {
  if (!name) return;
  for (const IrCommand* c : g_state.commands) {
    if (c->name && std::strcmp(c->name, name) == 0) {
      // The first match decides: when it has no signal text, a later command of the same name is
      // not tried.
      if (!Usable(c)) return;
      try {
        g_state.device.Play(c->signal->text);
      } catch (...) {
      }
      return;
    }
  }
}

int32_t FindBitRate(void* /*any*/) { return 0; }

int32_t FindCarrierFrequency(void* /*any*/) { return 0; }

bool NeedBitrate(void* /*any*/) { return false; }

bool NeedCarrierFrequency(void* /*any*/) { return false; }

}  // extern "C"
