#pragma once
// The label of the volume that holds a path, as a disc's title shows it.
//
// Threading: any thread.

#include <string>

namespace solvan::volumes {

// The name GIO gives the mounted volume holding path, else the label of its
// file system (libblkid), else empty.
std::string VolumeLabel(const std::string& path);

}  // namespace solvan::volumes
