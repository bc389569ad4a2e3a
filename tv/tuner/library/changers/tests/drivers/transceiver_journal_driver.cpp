// A transceiver driver with the six exports the changer binds; it journals
// its calls. Built without PlayCommand as the library lacking one export.
#include <string>

#include "drivers/ir/quillon2.h"
#include "tv/tuner/library/changers/tests/drivers/journal.h"

namespace {
IrRemote g_remote{};
}

extern "C" {

QUILLON2_EXPORT void InitDevice(void) { Journal("InitDevice"); }

QUILLON2_EXPORT bool OpenDevice(int32_t port) {
  Journal("OpenDevice " + std::to_string(port));
  return std::getenv("CHANGER_TEST_OPEN_FAILS") == nullptr;
}

QUILLON2_EXPORT IrRemote* LoadRemotes(const char* path) {
  Journal(std::string("LoadRemotes ") + path);
  return &g_remote;
}

#ifndef LACK_PLAY_COMMAND
QUILLON2_EXPORT void PlayCommand(IrRemote* remote, const char* name, int32_t extra) {
  Journal(std::string("PlayCommand ") + (remote == &g_remote ? "" : "(other) ") + name + " " + std::to_string(extra));
}
#endif

// Given the address of the variable that holds the remotes reference.
QUILLON2_EXPORT void FreeRemotes(void* any) {
  Journal(*static_cast<IrRemote**>(any) == &g_remote ? "FreeRemotes" : "FreeRemotes (other)");
}

QUILLON2_EXPORT bool CloseDevice(void) {
  Journal("CloseDevice");
  return true;
}
}
