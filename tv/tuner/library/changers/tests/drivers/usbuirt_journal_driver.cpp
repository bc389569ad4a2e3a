// A USB-UIRT driver that journals its calls; UUIRTOpen answers null while
// CHANGER_TEST_OPEN_FAILS is set.
#include <string>

#include "tv/tuner/library/changers/tests/drivers/journal.h"
#include "tv/tuner/library/changers/usbuirt_driver.h"

namespace {
// Only its address matters: UUIRTOpen hands it out as the handle, and the other calls journal
// "(other)" when they are given a different one.
int g_device;
}

// Keeps the functions visible to dlsym even when the library is built with hidden visibility.
#define EXPORT __attribute__((visibility("default")))

extern "C" {

EXPORT UUIRTHandle UUIRTOpen(void) {
  Journal("UUIRTOpen");
  // Read at each call, so a test can switch the failure on without reloading the driver.
  return std::getenv("CHANGER_TEST_OPEN_FAILS") ? nullptr : &g_device;
}

EXPORT int32_t UUIRTClose(UUIRTHandle handle) {
  Journal(handle == &g_device ? "UUIRTClose" : "UUIRTClose (other)");
  return 1;
}

EXPORT int32_t UUIRTTransmitIR(UUIRTHandle handle, const char* code, int32_t code_format, int32_t repeat_count,
                               int32_t inactivity_wait_ms, void* event, void* reserved0, void* reserved1) {
  // The last three arguments are expected to be null; a non-null one adds " (extra)" to the line.
  Journal(std::string("UUIRTTransmitIR ") + (handle == &g_device ? "" : "(other) ") + code + " " +
          std::to_string(code_format) + " " + std::to_string(repeat_count) + " " + std::to_string(inactivity_wait_ms) +
          (event || reserved0 || reserved1 ? " (extra)" : ""));
  return 1;
}
}
