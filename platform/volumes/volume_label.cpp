/*
 * Finds a label for the volume that holds a path. GIO's name for the enclosing mount's volume
 * comes first, and the file system label from blkid is used when that is empty. A failed step
 * yields an empty string, not an error.
 */
#include "platform/volumes/volume_label.h"

#include <blkid.h>
#include <gio/gio.h>
#include <sys/stat.h>

namespace solvan::volumes {
namespace {

std::string MountedVolumeName(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
  g_object_unref(file);
  if (mount == nullptr) return {};
  std::string name;
  // A mount need not have a volume; the name then stays empty and VolumeLabel goes on to blkid.
  if (GVolume* volume = g_mount_get_volume(mount)) {
    gchar* text = g_volume_get_name(volume);
    if (text != nullptr) name = text;
    g_free(text);
    g_object_unref(volume);
  }
  g_object_unref(mount);
  return name;
}

std::string FileSystemLabel(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char* device = blkid_devno_to_devname(st.st_dev);
  if (device == nullptr) return {};
  std::string label;
  blkid_cache cache = nullptr;
  // With /dev/null as its cache file, blkid neither reads nor rewrites a saved cache.
  if (blkid_get_cache(&cache, "/dev/null") == 0) {
    if (char* value = blkid_get_tag_value(cache, "LABEL", device)) {
      label = value;
      free(value);
    }
    blkid_put_cache(cache);
  }
  free(device);
  return label;
}

}  // namespace

std::string VolumeLabel(const std::string& path) {
  std::string label = MountedVolumeName(path);
  if (label.empty()) label = FileSystemLabel(path);
  return label;
}

}  // namespace solvan::volumes
