#pragma once
// Disc events as udev and the volume monitor report them for an optical
// drive (trimmed to what the watch reads), and a feed that hands them to the
// drive watch in the plug-in test host.

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/drives/drive_events.h"
#include "testing/plugin_host.h"

namespace drive_watch_test {

using solvan::drives::DriveEvent;

// "change" with DISK_MEDIA_CHANGE=1: a disc came (with or without a file
// system) or went.
inline DriveEvent MediaChange(const std::string& device, bool medium, bool file_system = false) {
  DriveEvent e;
  e.properties = {{"ACTION", "change"},     {"DEVNAME", device}, {"DEVTYPE", "disk"},
                  {"SUBSYSTEM", "block"},   {"ID_CDROM", "1"},   {"DISK_MEDIA_CHANGE", "1"},
                  {"ID_TYPE", "cd"}};
  if (medium) {
    e.properties["ID_CDROM_MEDIA"] = "1";
    if (file_system)
      e.properties["ID_FS_TYPE"] = "iso9660";
    else
      e.properties["ID_CDROM_MEDIA_TRACK_COUNT_AUDIO"] = "1";
  }
  return e;
}

// A USB disk attached: "add", no ID_CDROM.
inline DriveEvent UsbDiskAdded(const std::string& device) {
  DriveEvent e;
  e.properties = {{"ACTION", "add"}, {"DEVNAME", device}, {"DEVTYPE", "disk"}, {"SUBSYSTEM", "block"},
                  {"ID_BUS", "usb"}, {"ID_FS_TYPE", "vfat"}};
  return e;
}

inline DriveEvent Mounted(const std::string& device, const std::string& mount_point) {
  DriveEvent e;
  e.kind = DriveEvent::Kind::Mount;
  e.properties = {{"DEVNAME", device}, {"MOUNT_POINT", mount_point}};
  return e;
}

// The drive event source's stand-in for the life of the object: events fed
// here reach the source through the main loop, then the bus delivers.
class DriveFeed {
 public:
  DriveFeed() {
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds_) == 0)
      setenv(solvan::drives::kDriveEventsFdVariable, std::to_string(fds_[0]).c_str(), 1);
  }
  ~DriveFeed() {
    unsetenv(solvan::drives::kDriveEventsFdVariable);
    close(fds_[0]);
    close(fds_[1]);
  }
  DriveFeed(const DriveFeed&) = delete;
  DriveFeed& operator=(const DriveFeed&) = delete;

  bool Feed(solvan::testing::PluginTestHost& host, const DriveEvent& event) {
    const std::string text = solvan::drives::FormatDriveEvent(event);
    if (send(fds_[1], text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    host.Deliver();
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace drive_watch_test
