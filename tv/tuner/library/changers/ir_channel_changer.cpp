/*
 * Sends a channel as infrared commands through a driver library loaded at run time. Acquire loads
 * the library, binds its six functions, loads the remotes and opens the port, in that order;
 * ReleaseDriver undoes as much of this as was done. SetChannel then plays one named command per
 * digit with the loaded remotes, so a constructed changer holds its library, remotes and device
 * until it is destroyed.
 */
#include "tv/tuner/library/changers/ir_channel_changer.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/text_utils.h"

namespace solvan::tv::changers {

namespace {

// The value PlayCommand's callers pass; the driver ignores it.
constexpr int32_t kPlayExtra = 15;

std::string DriverFile(const std::string& kind) {
  if (solvan::text::SameText(kind, "ir200l")) return "as_ir200l.so";
  if (solvan::text::SameText(kind, "quillon2")) return QUILLON2_FILE_NAME;
  throw std::runtime_error("Unknown channel changer type \"" + kind + "\"");
}

}  // namespace

TIR200LQuillon2ChannelChanger::TIR200LQuillon2ChannelChanger(ISolvanItem* properties)
    : TSTVChannelChanger(properties) {
  library_path_ = DriverFolder() + DriverFile(PropertyText(properties, "channel-changer"));
  try {
    Acquire(properties);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so a half-finished
    // Acquire is undone here.
    ReleaseDriver();
    throw;
  }
}

TIR200LQuillon2ChannelChanger::~TIR200LQuillon2ChannelChanger() { ReleaseDriver(); }

void TIR200LQuillon2ChannelChanger::Acquire(ISolvanItem* properties) {
  std::string error;
  if (!library_.Open(library_path_, &error))
    throw std::runtime_error("Failed to load DLL \"" + library_path_ + "\" : " + error);
  // All six must be bound before remotes_ or device_open_ is set, since ReleaseDriver calls
  // through the pointers without checking them.
  if (!library_.Bind(init_device_, "InitDevice") || !library_.Bind(open_device_, "OpenDevice") ||
      !library_.Bind(load_remotes_, "LoadRemotes") || !library_.Bind(play_command_, "PlayCommand") ||
      !library_.Bind(free_remotes_, "FreeRemotes") || !library_.Bind(close_device_, "CloseDevice"))
    throw std::runtime_error("One or more functions could not be located in IrTuner device driver DLL \"" +
                             library_path_ + "\"");

  const std::string tvr = PropertyText(properties, "code-file");
  if (tvr.empty()) throw std::runtime_error("Missing TVR file");
  std::error_code ec;
  if (!std::filesystem::exists(tvr, ec)) throw std::runtime_error("TVR file \"" + tvr + "\" does not exist");
  remotes_ = load_remotes_(tvr.c_str());
  if (!remotes_) throw std::runtime_error("Driver failed to load TVR file \"" + tvr + "\"");

  const int32_t port = PropertyInt(properties, "serial-port", -1);
  if (port < 1) throw std::runtime_error("Invalid COM port");
  device_open_ = open_device_(port);
  if (!device_open_) throw std::runtime_error("Failed to open device on COM" + std::to_string(port));
  init_device_();
}

void TIR200LQuillon2ChannelChanger::ReleaseDriver() {
  // The library goes last: the close and free functions are code inside it.
  if (device_open_) close_device_();
  device_open_ = false;
  // The driver is given the address of the pointer, not the pointer itself.
  if (remotes_) free_remotes_(&remotes_);
  remotes_ = nullptr;
  library_.Close();
}

void TIR200LQuillon2ChannelChanger::Play(const char* command) {
  play_command_(remotes_, command, kPlayExtra);
  WaitChangeDelay();
}

void TIR200LQuillon2ChannelChanger::SetChannel(int32_t channel) {
  // Channel 42 with three digits plays CHANNEL0, CHANNEL4 and CHANNEL2.
  for (char digit : FormatChannel(channel)) Play(("CHANNEL" + std::string(1, digit)).c_str());
  if (SendEnter()) Play("CHANNELENTER");
  TSTVChannelChanger::SetChannel(channel);
}

}  // namespace solvan::tv::changers
