// The disc auto-play service: on "disk.inserted" it looks at the disc in
// the drive and starts the right player: a DVD's "VIDEO_TS" folder goes to
// the video screen, a video CD's "MPEG2" or "MPEGAV" files and a data disc's
// videos to the video player's queue, an audio CD to the music player.
// "autoplay.*" messages switch each kind off and on while it runs.
//
// The root of a drive is its mount point in the drive map. The folders are
// found without regard to case, as ISO 9660 mounts show their names in lower
// case; an audio CD is one whose table of contents has an audio track.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/drive_map.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/discs.h"
#include "platform/cdrom/cdrom.h"
#include "platform/com/com_server.h"

using solvan::files::OpticalDrive;
using solvan::kit::FoldedSubject;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

const PropertyTable kProperties{
    {"auto-play-dvd", "Auto play DVD", "bool", Variant(true),
     "Set to true if you would like to automatically play DVDs when they are inserted."},
    {"auto-play-cd", "Auto play CD", "bool", Variant(true),
     "Set to true if you would like automatically play CDs when they are inserted."},
    {"auto-play-vcd", "Auto play VCD/SVCD", "bool", Variant(true),
     "Set to true if you would like automatically play VCDs and SVCDs when they are inserted."},
    {"video-include-masks", "Video file types to include", "string", Variant::Null(),
     "Enter any number of video file extensions separated by commas, for example : \"*.avi,*.mpg\" (without the "
     "quotes). Leave this blank to not perform autoplay on discs that may have video files on them."},
};

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The real name of root's sub-folder called name, letter case aside; empty
// when there is none (or no root).
std::string FindFolder(const std::string& root, const char* name) {
  if (root.empty()) return {};
  Dir dir(opendir(root.c_str()));
  if (!dir) return {};
  std::string exact;
  for (dirent* e = readdir(dir.get()); e; e = readdir(dir.get())) {
    if (!SameLetters(e->d_name, name) || !IsFolder(root + e->d_name)) continue;
    if (std::string(e->d_name) == name) return name;  // the exact name first, should both exist
    if (exact.empty()) exact = e->d_name;
  }
  return exact;
}

// The files of a folder (hidden ones too, no sub-folders) in the order the
// file system lists them.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  Dir dir(opendir(folder.c_str()));
  if (!dir) return files;
  for (dirent* e = readdir(dir.get()); e; e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || IsFolder(folder + "/" + name)) continue;
    files.push_back(name);
  }
  return files;
}

// Any failure to read the disc counts as no audio CD.
bool HasAudioTrack(const OpticalDrive& drive) {
  try {
    std::string error;
    auto disc = solvan::cdrom::Disc::Open(drive.device, &error);
    if (!disc || !disc->Ready()) return false;
    for (const auto& track : disc->Tracks())
      if (track.audio) return true;
  } catch (...) {
  }
  return false;
}

class TAutoplay final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TAutoplay() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  std::string SettingsChanged() override {
    masks_.clear();
    for (const std::string& mask : solvan::text::SplitCommaText(Settings().Text("video-include-masks")))
      if (!mask.empty()) masks_.push_back(mask);
    videos_configured_ = !masks_.empty();
    dvd_on_ = cd_on_ = vcd_on_ = videos_on_ = true;
    return {};
  }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TAutoplay;
    static const SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) {
           OleCheck(self.System()->AddSubjectMask("disk.inserted"));
           OleCheck(self.System()->AddSubjectMask("autoplay.*"));
         }},
        {"disk.inserted", [](Self& self, ISolvanMessage* m) { self.Examine(TextValue(m, "drive")); }},
        {"autoplay.dvd.enable", [](Self& self, ISolvanMessage* m) { self.dvd_on_ = Enable(m); }},
        {"autoplay.cd.enable", [](Self& self, ISolvanMessage* m) { self.cd_on_ = Enable(m); }},
        {"autoplay.vcd.enable", [](Self& self, ISolvanMessage* m) { self.vcd_on_ = Enable(m); }},
        {"autoplay.videos.enable", [](Self& self, ISolvanMessage* m) { self.videos_on_ = Enable(m); }},
    };
    kSubjects.Dispatch(FoldedSubject(message), *this, message);
    return false;
  }

 private:
  static bool Enable(ISolvanMessage* m) { return VarToBoolDef(solvan::kit::Value(m, "enable", Variant(true)), true); }

  void Examine(const std::string& letter) {
    if (letter.size() != 1) return;
    const auto drive = solvan::files::DriveByLetter(letter[0]);
    if (!drive) return;
    std::string root = drive->mount_point;
    if (!root.empty() && root.back() != '/') root += '/';
    if (const std::string dvd = FindFolder(root, "VIDEO_TS"); !dvd.empty()) {
      if (Settings().Bool("auto-play-dvd") && dvd_on_)
        Send("standard-action.video.play-dvd", {{"file", Variant(root + dvd + "/")}});
      return;
    }
    for (const char* name : {"MPEG2", "MPEGAV"}) {
      if (const std::string vcd = FindFolder(root, name); !vcd.empty()) {
        if (Settings().Bool("auto-play-vcd") && vcd_on_) QueueFolder(root + vcd);
        return;
      }
    }
    if (HasAudioTrack(*drive)) {
      if (Settings().Bool("auto-play-cd") && cd_on_)
        Send("standard-action.music.play-cd", {{"drive", Variant(std::string(1, drive->letter))}});
      return;
    }
    if (videos_configured_ && videos_on_ && !root.empty()) {
      LogDebug("Looking for video files on inserted disc: " + root);
      ScanForVideos(root);
    }
  }

  void QueueFolder(const std::string& folder) {
    for (const std::string& name : FolderFiles(folder)) Send("video.add-to-queue", {{"file", Variant(folder + "/" + name)}});
    Send("video.now-playing");
  }

  void ScanForVideos(const std::string& root) {
    TDirectoryScan scan;
    scan.Folders = {root};
    scan.IncludeMasks = masks_;
    scan.Recursive = true;
    scan.SkipHidden = true;
    scan.MinSizeKB = 0;
    scan.FollowFileShortcuts = false;
    scan.ReadDetails = false;
    scan.Scan();
    if (scan.Count() == 0) return;
    for (int i = 0; i < scan.Count(); ++i) Send("video.add-to-queue", {{"file", Variant(scan.GetFile(i).FullPath)}});
    Send("video.now-playing");
  }

  std::vector<std::string> masks_;
  bool videos_configured_ = false;
  bool dvd_on_ = true, cd_on_ = true, vcd_on_ = true, videos_on_ = true;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TAutoplay, CLSID_Autoplay, "Autoplay", "")
