/*
 * Collects the places where browsing starts from three sources: GIO's mounted volumes, the
 * registry's shell folder values and the XDG user folders. CurrentFileRoots reads them afresh on
 * each call, unless a TScopedFileRoots has put its own set in g_fake, which then is returned as it
 * is. Asking for the real roots can create the documents folder on disk.
 */
#include "host/controls/files/file_roots.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "foundation/install_folders.h"

using solvan::registry::RegRoot;

namespace solvan::files {

namespace {

// Points into the innermost living TScopedFileRoots; null means the real machine is asked.
const TFileRoots* g_fake = nullptr;

constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kMachineShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string RootWithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// GLib owns the returned text, so it is copied and not freed. A folder that is not configured
// comes back as null and turns into an empty string.
std::string XdgFolder(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir != nullptr ? std::string(dir) : std::string();
}

// The registry's value, else the XDG folder of the same use.
std::string ShellFolder(RegRoot root, const char* key, const char* value, const std::string& fallback) {
  std::string path = ReadRegistryText(root, key, value, "");
  return path.empty() ? fallback : path;
}

// The file system root comes first and is there even without a volume monitor; a mount at "/" is
// skipped below so that it isn't listed twice.
std::vector<TFileRoot> MountedVolumes() {
  std::vector<TFileRoot> out{{"/", "/"}};
  GVolumeMonitor* monitor = g_volume_monitor_get();
  if (monitor == nullptr) return out;
  GList* mounts = g_volume_monitor_get_mounts(monitor);
  for (GList* m = mounts; m != nullptr; m = m->next) {
    GMount* mount = G_MOUNT(m->data);
    GFile* root = g_mount_get_root(mount);
    char* path = root != nullptr ? g_file_get_path(root) : nullptr;
    char* name = g_mount_get_name(mount);
    // Volumes without a local path (network shares of the desktop) cannot be listed.
    if (path != nullptr && std::string(path) != "/") out.push_back({RootWithSlash(path), name != nullptr ? name : path});
    // g_mount_get_name and g_file_get_path hand over new strings, and g_mount_get_root a new
    // reference, so each pass releases all three; g_free accepts null.
    g_free(name);
    g_free(path);
    if (root != nullptr) g_object_unref(root);
  }
  g_list_free_full(mounts, g_object_unref);
  g_object_unref(monitor);
  return out;
}

// The XDG documents folder; where the user's folders name none, the
// default of the XDG user folders, "Documents" in the home folder.
std::string DocumentsFolder() {
  std::string dir = XdgFolder(G_USER_DIRECTORY_DOCUMENTS);
  if (dir.empty()) {
    const char* home = g_get_home_dir();
    if (home != nullptr) dir = std::string(home) + "/Documents";
  }
  return dir;
}

// Whether creation worked is judged by the is_directory test, not by the error code: a folder that
// already exists passes, and a failed creation gives an empty path.
std::string PersonalFolder() {
  std::string dir = DocumentsFolder();
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

}  // namespace

TFileRoots CurrentFileRoots() {
  if (g_fake != nullptr) return *g_fake;
  TFileRoots roots;
  roots.Volumes = MountedVolumes();
  roots.NetworkPlaces = ShellFolder(RegRoot::CurrentUser, kUserShellFolders, "Nethood", "");
  roots.Documents = ShellFolder(RegRoot::CurrentUser, kUserShellFolders, "Personal", DocumentsFolder());
  roots.SharedDocuments = ShellFolder(RegRoot::LocalMachine, kMachineShellFolders, "Common Documents",
                                      XdgFolder(G_USER_DIRECTORY_PUBLIC_SHARE));
  roots.PersonalFolder = PersonalFolder();
  return roots;
}

// Remembers the set in place before, so scopes can nest if they end in reverse order. g_fake
// points at this object's own member, which is why the object must stay where it is.
TScopedFileRoots::TScopedFileRoots(TFileRoots roots) : previous_(g_fake), roots_(std::move(roots)) { g_fake = &roots_; }

TScopedFileRoots::~TScopedFileRoots() { g_fake = previous_; }

}  // namespace solvan::files
