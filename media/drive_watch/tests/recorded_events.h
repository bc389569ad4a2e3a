#pragma once
// Disc events as udev and the volume monitor report them for an optical
// drive (recorded from a real drive, trimmed to what the watch reads).

#include <string>

#include "platform/drives/drive_events.h"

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

}  // namespace drive_watch_test
