#pragma once
// The drive map: a letter for each optical drive, from "D" upward in the
// order of the drives' device nodes (udev's block devices with ID_CDROM=1),
// with its device and its mount point, for every module that meets a disc.
//
// Stand-ins: when SOLVAN_DRIVE_IMAGES is set ("E=/discs/a.cue;F=/discs/b.cue"),
// the map holds those CUE/BIN images under their letters instead of the
// machine's drives; "E=/discs/a.cue|/discs/tree" also names the folder that
// stands for the disc's mounted file system. It is read from the environment each time, so every copy
// of the map in the process, and the program's children, see the same drives.
//
// Threading: any thread.

#include <optional>
#include <string>
#include <vector>

namespace solvan::files {

inline constexpr const char* kDriveImagesVariable = "SOLVAN_DRIVE_IMAGES";

struct OpticalDrive {
  char letter = 'D';
  std::string device;       // the device node, or the image's CUE file
  std::string mount_point;  // empty when nothing is mounted
  bool image = false;
};

// The drives, in letter order.
std::vector<OpticalDrive> OpticalDrives();
// The drive of a letter (either case); none when no drive has it.
std::optional<OpticalDrive> DriveByLetter(char letter);
// The drive of a device node (or stand-in image); none when no drive has it.
std::optional<OpticalDrive> DriveByDevice(const std::string& device);

// The stand-ins of a SOLVAN_DRIVE_IMAGES text, in letter order; pairs whose
// letter is not A to Z or whose image is empty are left out, and of two for
// one letter the first counts.
std::vector<OpticalDrive> ParseDriveImages(const std::string& text);

}  // namespace solvan::files
