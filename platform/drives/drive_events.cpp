/*
 * Turns media changes and new mounts into DriveEvents and hands them to one sink. Open chooses the
 * source: text datagrams parsed by ParseDriveEvent, or udev's monitor together with GIO's volume
 * monitor. Both sources register GLib callbacks that carry a bare `this`, so their destructors
 * must take the callbacks away before the object goes, and events arrive only while the main loop
 * runs.
 */
#include "platform/drives/drive_events.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <libudev.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace solvan::drives {

std::string DriveEvent::Property(const std::string& name) const {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

// Properties come out in name order, as the map keeps them. A value must hold no line break, since
// ParseDriveEvent starts a new property at each one.
std::string FormatDriveEvent(const DriveEvent& event) {
  std::string text = event.kind == DriveEvent::Kind::Mount ? "mount\n" : "device\n";
  for (const auto& [name, value] : event.properties) text += name + "=" + value + "\n";
  return text;
}

std::unique_ptr<DriveEvent> ParseDriveEvent(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line)) return nullptr;
  auto event = std::make_unique<DriveEvent>();
  if (line == "mount")
    event->kind = DriveEvent::Kind::Mount;
  else if (line != "device")
    return nullptr;
  while (std::getline(lines, line)) {
    // The first '=' splits, so "A=b=c" gives A the value "b=c". Lines without a name or '=' are
    // skipped, and a repeated name keeps its last value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    event->properties[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return event;
}

namespace {

// Events from a datagram socket the tests hold; the descriptor stays theirs.
class FeedSource final : public DriveEventSource {
 public:
  FeedSource(int fd, Sink sink) : fd_(fd), sink_(std::move(sink)) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, &FeedSource::Readable, this);
  }
  ~FeedSource() override { g_source_remove(source_); }

 private:
  static gboolean Readable(int fd, GIOCondition, gpointer self) {
    char buffer[8192];
    // MSG_DONTWAIT keeps the user interface from hanging if nothing is there after all. A datagram
    // longer than the buffer is cut to 8192 bytes.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (auto event = ParseDriveEvent(std::string(buffer, static_cast<size_t>(n))))
        static_cast<FeedSource*>(self)->sink_(*event);
    }
    return G_SOURCE_CONTINUE;
  }
  int fd_;
  Sink sink_;
  guint source_ = 0;
};

// udev's media changes of block devices and GIO's mounts.
class SystemSource final : public DriveEventSource {
 public:
  explicit SystemSource(Sink sink) : sink_(std::move(sink)) {
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // A failed udev_new leaves monitor_ null and ends here too. The filter is set before receiving
    // starts; it passes whole disks and leaves out partitions.
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      // A constructor that throws gets no destructor call, so what was opened must be released
      // here.
      Release();
      throw std::runtime_error("Cannot watch the block devices");
    }
    watch_ = g_unix_fd_add(udev_monitor_get_fd(monitor_), G_IO_IN, &SystemSource::DeviceReadable, this);
    volumes_ = g_volume_monitor_get();
    mount_handler_ = g_signal_connect(volumes_, "mount-added", G_CALLBACK(&SystemSource::MountAdded), this);
  }
  ~SystemSource() override { Release(); }

 private:
  // Serves a half-built object as well, hence the checks and resets. The handler is disconnected
  // before the unref because the volume monitor is shared and may live on, and the watch goes
  // before the monitor that owns its descriptor.
  void Release() {
    if (volumes_) {
      g_signal_handler_disconnect(volumes_, mount_handler_);
      g_object_unref(volumes_);
      volumes_ = nullptr;
    }
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
  }

  static gboolean DeviceReadable(int, GIOCondition, gpointer data) {
    auto* self = static_cast<SystemSource*>(data);
    udev_device* device = udev_monitor_receive_device(self->monitor_);
    if (!device) return G_SOURCE_CONTINUE;
    DriveEvent event;
    // The list belongs to the device, so names and values are copied into the event before the
    // device is released.
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e; e = udev_list_entry_get_next(e)) {
      const char* value = udev_list_entry_get_value(e);
      event.properties[udev_list_entry_get_name(e)] = value ? value : "";
    }
    // Written after the list, so it replaces an ACTION found there.
    if (const char* action = udev_device_get_action(device)) event.properties["ACTION"] = action;
    udev_device_unref(device);
    self->sink_(event);
    return G_SOURCE_CONTINUE;
  }

  static void MountAdded(GVolumeMonitor*, GMount* mount, gpointer data) {
    auto* self = static_cast<SystemSource*>(data);
    DriveEvent event;
    event.kind = DriveEvent::Kind::Mount;
    if (GVolume* volume = g_mount_get_volume(mount)) {
      if (char* device = g_volume_get_identifier(volume, G_VOLUME_IDENTIFIER_KIND_UNIX_DEVICE)) {
        event.properties["DEVNAME"] = device;
        g_free(device);
      }
      g_object_unref(volume);
    }
    if (GFile* root = g_mount_get_root(mount)) {
      // Null for a root without a local path; the event then goes out without MOUNT_POINT.
      if (char* path = g_file_get_path(root)) {
        event.properties["MOUNT_POINT"] = path;
        g_free(path);
      }
      g_object_unref(root);
    }
    // A mount without a volume or a device name, such as a network share, cannot be matched to a
    // drive and is dropped.
    if (!event.Property("DEVNAME").empty()) self->sink_(event);
  }

  Sink sink_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  guint watch_ = 0;
  GVolumeMonitor* volumes_ = nullptr;
  gulong mount_handler_ = 0;
};

}  // namespace

std::unique_ptr<DriveEventSource> DriveEventSource::Open(Sink sink) {
  // Once the variable is set, even to nothing, the system's events are never used instead: "7"
  // opens descriptor 7, while "", "7x" and "-1" throw.
  if (const char* fd = std::getenv(kDriveEventsFdVariable)) {
    char* end = nullptr;
    const long n = std::strtol(fd, &end, 10);
    if (end == fd || *end || n < 0) throw std::runtime_error(std::string("No drive event feed \"") + fd + "\"");
    return std::make_unique<FeedSource>(static_cast<int>(n), std::move(sink));
  }
  return std::make_unique<SystemSource>(std::move(sink));
}

}  // namespace solvan::drives
