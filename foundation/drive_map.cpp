/*
 * Maps drive letters to optical drives, from the environment text when it is set and otherwise
 * from udev's device nodes joined with the mount table. Both lookups walk a list that
 * OpticalDrives builds afresh on each call. Nothing is cached, so two calls may disagree when a
 * drive or mount changes in between.
 */
#include "foundation/drive_map.h"

#include <libudev.h>
#include <mntent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace solvan::files {
namespace {

// Mount points are written with octal escapes for blanks and the like.
std::string MountPointOf(const std::string& device) {
  FILE* mounts = setmntent("/proc/self/mounts", "r");
  if (!mounts) return {};
  std::string found;
  mntent entry{};
  char buffer[4096];
  // getmntent_r turns the octal escapes back into characters. The first matching line wins when a
  // device is mounted more than once, and no match leaves the result empty.
  while (getmntent_r(mounts, &entry, buffer, sizeof buffer) != nullptr) {
    if (device == entry.mnt_fsname) {
      found = entry.mnt_dir;
      break;
    }
  }
  endmntent(mounts);
  return found;
}

std::vector<std::string> CdromNodes() {
  std::vector<std::string> nodes;
  std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), &udev_unref);
  if (!u) return nodes;
  std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> e(udev_enumerate_new(u.get()),
                                                                      &udev_enumerate_unref);
  if (!e) return nodes;
  udev_enumerate_add_match_subsystem(e.get(), "block");
  udev_enumerate_add_match_property(e.get(), "ID_CDROM", "1");
  udev_enumerate_scan_devices(e.get());
  for (udev_list_entry* l = udev_enumerate_get_list_entry(e.get()); l; l = udev_list_entry_get_next(l)) {
    udev_device* d = udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(l));
    if (!d) continue;
    // The node text belongs to d, so it is copied into the vector before the unref below.
    if (const char* node = udev_device_get_devnode(d)) nodes.push_back(node);
    udev_device_unref(d);
  }
  // Letters are handed out by position, so sorting keeps them independent of the order udev lists
  // devices in.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

}  // namespace

std::vector<OpticalDrive> ParseDriveImages(const std::string& text) {
  std::vector<OpticalDrive> drives;
  std::stringstream pairs(text);
  for (std::string pair; std::getline(pairs, pair, ';');) {
    const size_t eq = pair.find('=');
    // The letter must be exactly one character with something after the "=". "E=" is too short,
    // "EF=/a" has its "=" at 2, and an empty piece between two semicolons has none.
    if (eq != 1 || pair.size() < 3) continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(pair[0])));
    if (letter < 'A' || letter > 'Z') continue;
    if (std::any_of(drives.begin(), drives.end(), [&](const OpticalDrive& d) { return d.letter == letter; })) continue;
    std::string image = pair.substr(2), mount_point;
    // "E=/discs/a.cue|/discs/tree" splits into image "/discs/a.cue" and mount point "/discs/tree".
    // "E=|/discs/tree" leaves no image and is dropped before it can claim E, so a later pair for E
    // still counts.
    if (const size_t bar = image.find('|'); bar != std::string::npos) {
      mount_point = image.substr(bar + 1);
      image.resize(bar);
    }
    if (image.empty()) continue;
    drives.push_back({letter, image, mount_point, true});
  }
  std::sort(drives.begin(), drives.end(), [](const OpticalDrive& a, const OpticalDrive& b) { return a.letter < b.letter; });
  return drives;
}

std::vector<OpticalDrive> OpticalDrives() {
  // A variable that is set but holds no valid pair gives an empty map; the machine's drives are
  // not consulted.
  if (const char* images = std::getenv(kDriveImagesVariable)) return ParseDriveImages(images);
  std::vector<OpticalDrive> drives;
  char letter = 'D';
  for (const std::string& node : CdromNodes()) {
    if (letter > 'Z') break;
    drives.push_back({letter++, node, MountPointOf(node), false});
  }
  return drives;
}

std::optional<OpticalDrive> DriveByLetter(char letter) {
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const OpticalDrive& d : OpticalDrives())
    if (d.letter == wanted) return d;
  return std::nullopt;
}

std::optional<OpticalDrive> DriveByDevice(const std::string& device) {
  for (const OpticalDrive& d : OpticalDrives())
    if (d.device == device) return d;
  return std::nullopt;
}

}  // namespace solvan::files
