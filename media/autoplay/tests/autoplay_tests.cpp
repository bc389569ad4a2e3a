// The disc auto-play service in the plug-in test host, on stand-in drives:
// CUE/BIN images written here (an audio track, or a data track with a disc
// tree in a test folder as its mounted file system).
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/drive_map.h"
#include "media/drive_watch/tests/recorded_events.h"
#include "platform/cdrom/testing.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Settings = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

namespace {

// Checks which player messages the auto-play service sends for a disc, by loading the real plug-in
// into a test host and comparing its recorded messages with the expected lines. A test builds a
// disc tree in a temporary folder, points drive E at an image and that tree through an environment
// variable, then sends or feeds an insertion. The variable belongs to the whole process, so the
// fixture sets it before the host loads and clears it at the end. Some tests change it under a
// running host and so rely on the service looking the drive up afresh at each insertion.
const char* const kAutoplayId = "{96E9EF02-85E5-44B4-8BB6-DB4EC5550964}";
const char* const kDriveWatchId = "{0CC22455-281D-4D81-8F54-A413CFDC514F}";
const char* const kVideoScreenId = "{71507FD6-44B5-4D03-A912-8D6CDE3DE58B}";

// Creates missing parent folders first, so a test can name a nested file directly. The temporary
// stream closes at the end of the statement, so the file is complete on return.
void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// The names of a folder's files in the order the file system lists them.
Lines Listed(const std::string& folder) {
  Lines names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list. Names starting with a dot are kept,
  // matching how the service queues a video CD folder, while sub-folders fail the regular-file
  // check.
  for (dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir))
    if (e->d_type == DT_REG) names.push_back(e->d_name);
  if (dir) closedir(dir);
  return names;
}

// The files a video scan of the disc finds, in the directory scanner's own
// order: the service must queue them in that order.
Lines Scanned(const std::string& root, const std::vector<std::string>& masks) {
  // These options mirror the ones the service sets for its own scan. If they drift apart, the
  // expected list no longer describes what the service should queue.
  TDirectoryScan scan;
  scan.Folders = {root};
  scan.IncludeMasks = masks;
  scan.Recursive = true;
  scan.SkipHidden = true;
  scan.FollowFileShortcuts = false;
  scan.ReadDetails = false;
  scan.Scan();
  Lines paths;
  for (int i = 0; i < scan.Count(); ++i) paths.push_back(scan.GetFile(i).FullPath);
  return paths;
}

class AutoplayTest : public ::testing::Test {
 protected:
  // One audio and one data image serve every test. The files of a data disc come from the mounted
  // folder, not the image, so the same data image can stand for a DVD, a video CD or a disc of
  // videos.
  AutoplayTest() {
    audio_ = solvan::cdrom::WriteTestImage(discs_.Path(), "audio", {{0, true}}, 1000);
    data_ = solvan::cdrom::WriteTestImage(discs_.Path(), "data", {{0, false}}, 1000);
  }
  ~AutoplayTest() override {
    // The host goes first, so the plug-ins are gone before their drive disappears from the
    // environment. Clearing the variable keeps the drive from leaking into the next test.
    host_.reset();
    unsetenv(solvan::files::kDriveImagesVariable);
  }

  // Drive E holds the image, with the folder as its mounted file system
  // (none: not mounted); the service is loaded afresh.
  // With also_load, that plug-in is loaded first.
  PluginTestHost& Start(const std::string& image, const std::string& mount_point, const Settings& settings,
                        const char* also_load = nullptr) {
    UseDrive(image, mount_point);
    // Without this reset the new host would be built while the old one still lived, since the
    // assignment destroys the old host only after the new one exists.
    host_.reset();
    host_ = std::make_unique<PluginTestHost>(std::string(PLUGINS_FOLDER) + "/");
    if (also_load) {
      EXPECT_TRUE(host_->Load(also_load)) << ::testing::PrintToString(host_->MainLog());
    }
    EXPECT_TRUE(host_->Load(kAutoplayId, settings)) << ::testing::PrintToString(host_->MainLog());
    // Drops whatever was sent during loading, so the record starts empty for the test.
    host_->ClearSent();
    return *host_;
  }
  // The players' messages sent: "subject value".
  Lines Played() const {
    Lines lines;
    for (const auto& m : host_->Sent()) {
      // A match at position 0 means the subject starts with the prefix. The dot matters:
      // "video.now-playing" passes, but "video-screen.heard" does not.
      if (m.subject.rfind("video.", 0) != 0 && m.subject.rfind("standard-action.", 0) != 0) continue;
      std::string line = m.subject;
      // Only values are appended, not their names, so a message without values stays a bare
      // subject.
      for (const auto& [name, value] : m.values) line += " " + value;
      lines.push_back(line);
    }
    return lines;
  }
  static void UseDrive(const std::string& image, const std::string& mount_point) {
    // The form is "E=image|folder"; with no mount point the bar is left out as well. The final 1
    // replaces an earlier value, which lets a test swap discs.
    setenv(solvan::files::kDriveImagesVariable,
           ("E=" + image + (mount_point.empty() ? "" : "|" + mount_point)).c_str(), 1);
  }
  // Inserts the disc in drive E; Played() then holds only what it caused.
  void Insert() {
    host_->ClearSent();
    host_->Send("disk.inserted", {{"drive", Variant("E")}}, true);
  }

  // Declared before the host, so the folder is destroyed after it and the disc files outlast the
  // plug-ins.
  TempFolder discs_;
  std::string audio_, data_;
  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(AutoplayTest, TheDiscsStructureChoosesThePlayer) {
  using Tree = std::function<void(const std::string& root)>;
  // The film beside the DVD folder shows that structure wins: with DVD play off and a matching
  // mask, the service still stops at the DVD folder and queues nothing.
  const Tree dvd = [](const std::string& root) {
    Touch(root + "VIDEO_TS/VIDEO_TS.IFO");
    Touch(root + "film.avi");
  };
  const Tree vcd = [](const std::string& root) {
    // MPEG2 is tried before MPEGAV and ends the search, so the MPEGAV file must not appear. The
    // hidden file is expected, the one in SUB is not.
    for (const char* f : {"MPEG2/AVSEQ01.MPG", "MPEG2/.hidden.dat", "MPEG2/avseq02.mpg", "MPEG2/SUB/x.mpg", "MPEGAV/AVSEQ09.DAT"})
      Touch(root + f);
  };
  const Tree videos = [](const std::string& root) {
    for (const char* f : {"m.avi", "a.avi", "sub/b.MPG", "z.mpg", "sub/y.avi", "c.txt", ".hidden/d.avi", ".e.avi"})
      Touch(root + f);
  };
  const struct {
    const char* name;
    Tree tree;  // null: an audio CD, not mounted
    Settings settings;
    // A function rather than a list, because the paths depend on the case's root and the order can
    // be read only once the tree exists.
    std::function<Lines(const std::string& root)> sent;
  } cases[] = {
      {"DVD, DVD off, videos matching", dvd, {{"auto-play-dvd", "False"}, {"video-include-masks", "*.avi"}},
       [](const std::string&) { return Lines{}; }},
      {"DVD", dvd, {}, [](const std::string& root) { return Lines{"standard-action.video.play-dvd " + root + "VIDEO_TS/"}; }},
      {"DVD in lower case", [](const std::string& root) { Touch(root + "video_ts/video_ts.ifo"); }, {},
       [](const std::string& root) { return Lines{"standard-action.video.play-dvd " + root + "video_ts/"}; }},
      {"video CD: MPEG2 only, every file in listed order", vcd, {},
       [](const std::string& root) {
         Lines lines;
         for (const std::string& f : Listed(root + "MPEG2")) lines.push_back("video.add-to-queue " + root + "MPEG2/" + f);
         lines.push_back("video.now-playing");
         return lines;
       }},
      {"video CD, VCD off", vcd, {{"auto-play-vcd", "False"}}, [](const std::string&) { return Lines{}; }},
      {"empty MPEG2", [](const std::string& root) { std::filesystem::create_directories(root + "mpeg2"); }, {},
       [](const std::string&) { return Lines{"video.now-playing"}; }},
      {"audio CD", nullptr, {}, [](const std::string&) { return Lines{"standard-action.music.play-cd E"}; }},
      {"audio CD, CD off", nullptr, {{"auto-play-cd", "False"}}, [](const std::string&) { return Lines{}; }},
      {"videos, in scan order", videos, {{"video-include-masks", "*.avi, *.mpg"}},
       [](const std::string& root) {
         Lines lines;
         for (const std::string& f : Scanned(root, {"*.avi", "*.mpg"})) lines.push_back("video.add-to-queue " + f);
         // Guards against a scanner error that both sides would share. Of the eight files, c.txt
         // matches no mask and the two hidden paths are skipped, leaving m.avi, a.avi, z.mpg,
         // sub/b.MPG and sub/y.avi.
         EXPECT_EQ(lines.size(), 5u);
         lines.push_back("video.now-playing");
         return lines;
       }},
      {"videos, no masks", videos, {{"video-include-masks", ""}}, [](const std::string&) { return Lines{}; }},
      {"videos, none matching", videos, {{"video-include-masks", "*.mkv"}}, [](const std::string&) { return Lines{}; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered folder per case keeps one case's files out of the next.
    const std::string root = discs_.Path() + "tree" + std::to_string(++n) + "/";
    if (c.tree) {
      std::filesystem::create_directories(root);
      c.tree(root);
    }
    // The mount point is passed without its final slash, so the expected paths also check that the
    // service adds it.
    Start(c.tree ? data_ : audio_, c.tree ? root.substr(0, root.size() - 1) : "", c.settings);
    Insert();
    EXPECT_EQ(Played(), c.sent(root));
  }
}

TEST_F(AutoplayTest, TheSwitchesHoldEachKindBackUntilSwitchedOnAgain) {
  Start(audio_, "", {});
  host_->Send("autoplay.cd.enable", {{"enable", Variant(false)}}, true);
  Insert();
  EXPECT_EQ(Played(), Lines{});
  // With no "enable" value the message counts as switching on.
  host_->Send("autoplay.cd.enable", {}, true);
  Insert();
  EXPECT_EQ(Played(), Lines{"standard-action.music.play-cd E"});

  // Every kind switched off; applying the settings again switches every kind
  // back on.
  const std::string dvd = discs_.Path() + "dvd/", vcd = discs_.Path() + "vcd/", videos = discs_.Path() + "videos/";
  Touch(dvd + "VIDEO_TS/VIDEO_TS.IFO");
  Touch(vcd + "MPEG2/AVSEQ01.MPG");
  Touch(videos + "a.avi");
  const Settings masks{{"video-include-masks", "*.avi"}};
  Start(data_, dvd, masks);
  // The text "False" must work like the boolean sent to the other kinds.
  host_->Send("autoplay.dvd.enable", {{"enable", Variant("False")}}, true);
  for (const char* kind : {"cd", "vcd", "videos"})
    host_->Send(std::string("autoplay.") + kind + ".enable", {{"enable", Variant(false)}}, true);
  const struct {
    std::string image, mount_point;
    Lines played;
  } discs[] = {
      {data_, dvd, {"standard-action.video.play-dvd " + dvd + "VIDEO_TS/"}},
      {audio_, "", {"standard-action.music.play-cd E"}},
      {data_, vcd, {"video.add-to-queue " + vcd + "MPEG2/AVSEQ01.MPG", "video.now-playing"}},
      {data_, videos, {"video.add-to-queue " + videos + "a.avi", "video.now-playing"}},
  };
  for (const auto& d : discs) {
    UseDrive(d.image, d.mount_point);
    Insert();
    // The first expected line names the disc in a failure, as the actual result should be empty.
    EXPECT_EQ(Played(), Lines{}) << d.played.front();
  }
  // The masks are unchanged; what matters is that applying settings resets the service's four
  // switches to on.
  ASSERT_TRUE(host_->ApplySettings(masks));
  for (const auto& d : discs) {
    UseDrive(d.image, d.mount_point);
    Insert();
    EXPECT_EQ(Played(), d.played);
  }
}

TEST_F(AutoplayTest, ADriveWhoseRootCannotBeReadSendsNothing) {
  const Settings all{{"video-include-masks", "*.avi"}};
  // Neither path opens as a folder, so no disc structure is found and the data image has no audio
  // track. The video scan then finds nothing and returns before sending "video.now-playing".
  for (const std::string& mount_point : {discs_.Path() + "gone", discs_.Path() + "data.bin"}) {
    Start(data_, mount_point, all);
    Insert();
    EXPECT_EQ(Played(), Lines{}) << mount_point;
  }
  // A letter the drive map does not know.
  host_->Send("disk.inserted", {{"drive", Variant("Q")}}, true);
  // The last insertion left no player messages, so any line here would come from drive Q.
  EXPECT_EQ(Played(), Lines{});
}

// A video screen stand-in subscribed to the standard action receives it
// from the service. The stand-in is the plug-in under test, so the record
// holds what it says.
TEST_F(AutoplayTest, AVideoScreenSubscribedToTheStandardActionReceivesIt) {
  const std::string root = discs_.Path() + "dvd/", plugins = discs_.Path() + "plugins/";
  Touch(root + "VIDEO_TS/VIDEO_TS.IFO");
  std::filesystem::create_directories(plugins);
  std::filesystem::create_directory_symlink(std::string(PLUGINS_FOLDER) + "/DiscAutoplayService",
                                            plugins + "DiscAutoplayService");
  std::filesystem::create_directory_symlink(VIDEO_SCREEN_FOLDER, plugins + "VideoScreenFixture");
  UseDrive(data_, root);
  host_ = std::make_unique<PluginTestHost>(plugins);
  ASSERT_TRUE(host_->Load(kAutoplayId)) << ::testing::PrintToString(host_->MainLog());
  ASSERT_TRUE(host_->Load(kVideoScreenId)) << ::testing::PrintToString(host_->MainLog());
  Insert();
  Lines heard;
  // Played() would filter this subject out, so the record is read directly.
  for (const auto& m : host_->Sent())
    if (m.subject == "video-screen.heard") heard.push_back(m.Value("file"));
  EXPECT_EQ(heard, Lines{root + "VIDEO_TS/"});
}

// One process: a fed insertion goes through the drive watch to auto-play,
// whose standard action reaches the bus.
TEST_F(AutoplayTest, AFedInsertionReachesAutoplayThroughTheDriveWatch) {
  drive_watch_test::DriveFeed feed;
  const std::string root = discs_.Path() + "dvd/";
  Touch(root + "VIDEO_TS/VIDEO_TS.IFO");
  PluginTestHost& host = Start(data_, root, {}, kDriveWatchId);
  ASSERT_TRUE(feed.Feed(host, drive_watch_test::MediaChange(data_, true, true)));
  // The media change alone must start nothing; playing waits for the mount event. The record is
  // not cleared in between, so the last check also proves the DVD is started just once.
  EXPECT_EQ(Played(), Lines{});
  ASSERT_TRUE(feed.Feed(host, drive_watch_test::Mounted(data_, root)));
  EXPECT_EQ(Played(), Lines{"standard-action.video.play-dvd " + root + "VIDEO_TS/"});
}

}  // namespace
