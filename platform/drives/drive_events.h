#pragma once
// The system's disc events: udev's block devices (media changes of optical
// drives, as udev's property sets) and the mounts GIO's volume monitor sees,
// both watched on the default main context.
//
// Stand-in: when SOLVAN_DRIVE_EVENTS_FD names a file descriptor (a datagram
// socket), the source reads its events from there instead, one event a
// datagram in the form FormatDriveEvent writes, so tests feed recorded events.
//
// Threading: opened, fed and closed on the user-interface thread; the sink is
// called there, from the main loop.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace solvan::drives {

inline constexpr const char* kDriveEventsFdVariable = "SOLVAN_DRIVE_EVENTS_FD";

struct DriveEvent {
  enum class Kind { Device, Mount };
  Kind kind = Kind::Device;
  // Device: udev's properties (ACTION, DEVNAME, ID_CDROM, DISK_MEDIA_CHANGE,
  // ID_CDROM_MEDIA, ID_FS_TYPE, ...). Mount: DEVNAME and MOUNT_POINT.
  std::map<std::string, std::string> properties;
  std::string Property(const std::string& name) const;
};

// "device" or "mount", then one "NAME=value" line for each property.
std::string FormatDriveEvent(const DriveEvent& event);
// Null for a text that is not an event.
std::unique_ptr<DriveEvent> ParseDriveEvent(const std::string& text);

class DriveEventSource {
 public:
  using Sink = std::function<void(const DriveEvent&)>;
  virtual ~DriveEventSource() = default;
  // The machine's events, or the stand-in's; std::runtime_error when neither
  // can be watched.
  static std::unique_ptr<DriveEventSource> Open(Sink sink);
};

}  // namespace solvan::drives
