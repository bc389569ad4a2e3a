// The file browser module launched as the configuration's root menu item by
// the plug-in test host, on the default theme's "MusicFileBrowser" screen,
// over folders the tests make with generated MP3 and FLAC files. The test
// plays both players: it answers the queue requests with queues of its own
// and reads what the module sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/plugins/plugin_props.h"
#include "platform/com/com_runtime.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/screens.h"
#include "platform/media/testing.h"
#include "platform/process/child_process.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Message = PluginTestHost::Message;
using Entry = PluginTestHost::Entry;

namespace {

// Runs the module inside a plug-in test host and checks it from outside: by the messages it sends
// to the players, the values of its browser entries and the states of its screen's actions. Each
// test first lays out files below the fixture's root, then launches, since the browser shows what
// is there, and after that feeds in commands or player messages. The plugins folder and the sample
// media are made once per process and shared by the tests; the files below root and the host
// belong to one test. Saved state lasts as long as a host does, because making a new host wipes
// it.
const char* const kModule = "{D1ED3767-85D7-4302-B08D-0EEC243489F7}";

// Makes the missing parent folders first, so a test can name a nested path straight away. The
// default one-byte content serves where only the file's name or presence matters.
void WriteFile(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The first pair of that name wins. A missing name gives the same empty text as a present but
// empty value, so a comparison with "" accepts both.
std::string EntryValue(const Entry& entry, const std::string& name) {
  for (const auto& [own, text] : entry)
    if (own == name) return text;
  return {};
}

// One plugins folder per process: the deliverables read theirs once.
const std::string& PluginsFolder() {
  // Declared before path, so it is built first and removed last; the reference handed out stays
  // valid until the process ends.
  static TempFolder folder("solvan-file-browser-plugins");
  static const std::string path = [] {
    const std::string root = folder.Path() + "FileBrowserModule/";
    fs::create_directories(root);
    // Links, not copies: creating one does not check that its target exists, so a deliverable that
    // was not built shows up only when the host loads the module.
    for (const char* f : {"FileBrowserModule.so", "FileBrowserModule.plugin", "FileBrowserModule.tlb"})
      fs::create_symlink(std::string(FILE_BROWSER_MODULE_FOLDER) + "/" + f, root + f);
    return folder.Path();
  }();
  return path;
}

// True only when the program ended by itself with exit code 0. Its output is thrown away, so a
// failing caller learns that it failed but not why.
bool RunProgram(std::vector<std::string> argv) {
  solvan::process::TChildOptions options{std::move(argv)};
  options.search_path = true;
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Files;
  options.output_file = options.error_file = "/dev/null";
  solvan::process::TChildProcess child(options);
  return child.Wait(-1) && child.ExitCode() == 0;
}

// Generated once per process and copied where a test wants them: an MP3
// tagged "Song"/"Band"/"Record", the same with an embedded front cover, and
// a FLAC file.
struct Media {
  std::string mp3, mp3_with_picture, flac, jpeg;
};

// The steps build on each other: the MP3 is tagged before it is copied, so both MP3 files carry
// the same tags, and the picture goes into the copy alone. The checks are EXPECT, not ASSERT,
// because an ASSERT cannot stand in a function that returns a value; a failure is reported in
// whichever test asks for the samples first.
const Media& Samples() {
  static TempFolder folder("solvan-file-browser-media");
  static const Media media = [] {
    Media m{folder.Path() + "song.mp3", folder.Path() + "pictured.mp3", folder.Path() + "tune.flac",
            folder.Path() + "cover.jpg"};
    std::string error;
    EXPECT_TRUE(solvan::media::MakeTestSine(m.mp3, 1, "lamemp3enc", &error)) << error;
    EXPECT_TRUE(solvan::media::MakeTestSine(m.flac, 1, "flacenc", &error)) << error;
    // The smallest JPEG the tools take: its start and end markers.
    WriteFile(m.jpeg, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22));
    EXPECT_TRUE(RunProgram({"eyeD3", "-Q", "-t", "Song", "-a", "Band", "-A", "Record", "-Y", "1987", m.mp3}));
    fs::copy_file(m.mp3, m.mp3_with_picture);
    EXPECT_TRUE(RunProgram({"eyeD3", "-Q", "--add-image", m.jpeg + ":FRONT_COVER", m.mp3_with_picture}));
    return m;
  }();
  return media;
}

class FileBrowserModuleTest : public ::testing::Test {
 protected:
  // root ends in a slash, so tests append relative names directly. It lies one level below the
  // temp folder, which leaves room beside it for things that must not be browsed, such as a theme.
  void SetUp() override {
    Samples();
    root = files.Path() + "music/";
    fs::create_directories(root);
  }
  void NewHost(const std::string& theme_folder = "") {
    host.reset();  // one host at a time: each takes over the process's loggers
    host = std::make_unique<PluginTestHost>(PluginsFolder(), true, theme_folder);
    // The install folders are read once per process, so every host shares
    // the first one's state files: each launch starts from none.
    fs::remove_all(::GetDataFolder() + "state");
  }
  // Launches the module as the root menu item "Music folders" over root.
  void Launch(std::vector<std::pair<std::string, std::string>> settings = {}) {
    // A host that is already there is kept, and its saved state with it. A test that launches
    // again to see saved settings depends on this; one that needs a clean start calls NewHost
    // first.
    if (!host) NewHost();
    settings.insert(settings.begin(), {"root-folder", root});
    std::string properties;
    // Names and values go into the XML unescaped, so a setting passed by a test must not contain
    // characters such as & or <.
    for (const auto& [name, value] : settings)
      properties += "<plugin-property name=\"" + name + "\">" + value + "</plugin-property>";
    const std::string config = host->DataFolder() + "configuration.xml";
    WriteFile(config, std::string("<?xml version=\"1.0\"?><configuration version=\"1\"><general><plugin-properties/>"
                                  "</general><users/><menu><menu-item id=\"1\" caption=\"Music folders\" "
                                  "image=\"group-music\" plugin-id=\"") +
                          kModule + "\"><plugin-properties>" + properties +
                          "</plugin-properties></menu-item></menu><plugins/></configuration>");
    // A failed ASSERT leaves only this helper; the test body that called it carries on.
    ASSERT_TRUE(host->LoadRootMenuItem(config)) << ::testing::PrintToString(host->MainLog());
  }
  void LaunchVideo(std::vector<std::pair<std::string, std::string>> settings = {}) {
    settings.insert(settings.begin(), {"audio-video-choice", "Videos"});
    Launch(std::move(settings));
  }
  // Returns the full path, the form in which entries, queues and messages name a file.
  std::string Copy(const std::string& sample, const std::string& relative) {
    const std::string path = root + relative;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(sample, path, fs::copy_options::overwrite_existing);
    return path;
  }

  ComPtr<ISolvanScreen> Screen() { return host->FocusedScreen(); }
  // Looks the control up on each call, so the result belongs to the screen of the latest launch.
  // It asks for "MusicFileBrowser" by name and is of no use to a test that launches another
  // screen.
  ComPtr<ISolvanFileBrowser> Browser() {
    ComPtr<ISolvanControl> control;
    OleCheck(host->MadeScreen("MusicFileBrowser")->get_Controls("browser", control.put()));
    return control.As<ISolvanFileBrowser>();
  }
  // Null and empty values both read as "", so tests can compare with "" for a value that was not
  // set.
  static std::string Text(ISolvanItem* item, const std::string& name) {
    Variant v;
    OleCheck(item->get_Values(Variant(name), &v));
    return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v);
  }
  // The browser's entry of that path; fails the test when there is none.
  ComPtr<ISolvanItem> EntryOf(const std::string& path, int32_t* index = nullptr) {
    // Searches the listing as it is now, so a path is found only while its own folder is the one
    // shown. index is left untouched when nothing matches.
    ComPtr<ISolvanFileBrowser> browser = Browser();
    int32_t count = 0;
    OleCheck(browser->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(browser->get_Items(i, entry.put()));
      if (Text(entry.get(), "file-name") == path) {
        if (index) *index = i;
        return entry;
      }
    }
    ADD_FAILURE() << "no entry " << path;
    return nullptr;
  }
  std::string EntryText(const std::string& path, const std::string& name) {
    ComPtr<ISolvanItem> entry = EntryOf(path);
    return entry ? Text(entry.get(), name) : "<none>";
  }
  void Select(const std::string& path) {
    int32_t index = -1;
    EntryOf(path, &index);
    OleCheck(Browser()->put_SelectedIndex(index));
  }
  // Selects the entry and hands the browser a remote's command.
  void Command(const std::string& path, const std::string& command) {
    Select(path);
    // Cleared after the selection and before the command, so that what Sent holds afterwards comes
    // from the command and not from the launch or an earlier step.
    host->ClearSent();
    host->Command(command);
  }
  std::string Data(const std::string& name) {
    ComPtr<ISolvanItem> data;
    OleCheck(host->MadeScreen("MusicFileBrowser")->get_Data(data.put()));
    return Text(data.get(), name);
  }
  std::string ActionState(const std::string& action) {
    std::string state;
    OleCheck(host->MadeScreen("MusicFileBrowser")->get_ActionState(action, &state));
    return state;
  }
  // What went to the players, by subject, in order.
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    // Keeps subjects that begin with either prefix; rfind with position 0 matches at the start
    // only. Messages such as "plugin.close" are left out, so the exact lists in the tests need not
    // mention them.
    for (const Message& m : host->Sent())
      if (m.subject.rfind("music.", 0) == 0 || m.subject.rfind("video.", 0) == 0) out.push_back(m.subject);
    return out;
  }
  // Gives the first message of that subject, or null. The pointer leads into the host's own list,
  // so read it before the next ClearSent.
  const Message* SentOf(const std::string& subject) {
    for (const Message& m : host->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  // The player's queue as its answer carries it.
  static std::vector<Entry> Queue(std::initializer_list<std::string> files) {
    // The order of the files matters: the current-item events count positions from 1, so in
    // Queue({a, b}) position 2 is b.
    std::vector<Entry> list;
    for (const std::string& f : files) list.push_back({{"file", f}, {"caption", "x"}});
    return list;
  }

  // Members are destroyed in reverse order, so the host goes first, while the files it browses
  // still exist.
  TempFolder files{"solvan-file-browser"};
  std::string root;
  std::unique_ptr<PluginTestHost> host;
};

// ---- Settings ----

TEST_F(FileBrowserModuleTest, OnlyTheKindOfFilesOffersChoicesAndTheTableEndsAtNine) {
  Launch();  // registers the class in the host's registry
  // A second object of the class, made directly through COM, so the settings table can be read
  // without going through the launched one.
  ComPtr<ISolvanPlugin> plugin = solvan::com::CreateComObject<ISolvanPlugin>(solvan::com::GuidFromString(kModule));
  const char* const names[] = {"audio-video-choice", "root-folder", "include-videos-masks", "include-masks",
                               "folder-image", "jumpnowplaying", "show-ext", "full-path", "screen"};
  // The table counts from 1. Indexes 0 and 10 lie just outside it and must report false, which is
  // how a caller finds the end.
  for (int32_t index = 0; index <= 10; ++index) {
    SCOPED_TRACE(index);
    ComPtr<TPluginProp> definition = TPluginProp::Create();
    VARIANT_BOOL more = VARIANT_TRUE;
    OleCheck(plugin->GetProperty(index, definition.get(), &more));
    EXPECT_EQ(more != VARIANT_FALSE, index >= 1 && index <= 9);
    if (index < 1 || index > 9) continue;
    std::string name;
    OleCheck(definition->get_Name(&name));
    EXPECT_EQ(name, names[index - 1]);
    Variant choices;
    OleCheck(definition->get_Choices(&choices));
    if (index != 1) {
      EXPECT_TRUE(choices.IsNull() || choices.IsEmpty());
      continue;
    }
    ASSERT_TRUE(choices.IsArray());
    std::vector<std::string> texts;
    const auto& array = choices.array();
    // Both bounds are inclusive, hence the <=.
    for (int32_t i = array.LowerBound(); i <= array.UpperBound(); ++i) texts.push_back(VariantToString(array.Get(i)));
    EXPECT_EQ(texts, (std::vector<std::string>{"Music", "Videos"}));
  }
}

TEST_F(FileBrowserModuleTest, AnotherScreenIsUsedWhenItExistsAndWithoutABrowserNothingIsBrowsed) {
  const std::string theme = files.Path() + "theme/";
  // A valid screen with a label and no control named "browser", which is what the second case
  // needs.
  WriteFile(theme + "Plain.screen", "<?xml version=\"1.0\"?><screen><cells><cell>"
                                    "<label name=\"title\" caption=\"{title}\"/></cell></cells></screen>");
  WriteFile(root + "a.mp3");
  struct Case {
    const char* screen;
    const char* shown;
  };
  // A name that no theme screen has falls back to "MusicFileBrowser"; "Plain" exists in the test's
  // theme and is used even though nothing can be browsed on it.
  for (const Case& c : {Case{"NoSuchScreen", "MusicFileBrowser"}, Case{"Plain", "Plain"}}) {
    SCOPED_TRACE(c.screen);
    NewHost(theme);
    Launch({{"screen", c.screen}});
    ASSERT_NE(host->MadeScreen(c.shown), nullptr);
    EXPECT_EQ(host->MadeScreen(std::string(c.shown) == "Plain" ? "MusicFileBrowser" : "Plain"), nullptr);
    // The player's answers find nothing to mark without a browser.
    host->Send("music.queue", {}, false, Queue({root + "a.mp3"}));
    // Both requests date from the launch, as nothing was cleared since. The queue answer must add
    // no further message, with or without a browser.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.send-queue", "music.send-state"}));
  }
}

// ---- Marks ----

TEST_F(FileBrowserModuleTest, QueuedEntriesAreMarkedAndThePlayingMarkFollowsTheCurrentItem) {
  // Three files for three outcomes: a and b are queued and c is not, so c must stay without a
  // mark.
  const std::string a = Copy(Samples().mp3, "a.mp3"), b = Copy(Samples().mp3, "b.mp3"), c = Copy(Samples().mp3, "c.mp3");
  Launch();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.send-queue", "music.send-state"}));
  host->Send("music.queue", {}, false, Queue({a, b}));
  host->Send("music.event.current-item-changed", {{"position", Variant(1)}, {"file", Variant(a)}}, true);
  struct Row {
    std::string file, mark;
  };
  for (const Row& r : std::vector<Row>{{a, "playing-indicator-img"}, {b, "in-queue-indicator-img"}, {c, ""}})
    EXPECT_EQ(EntryText(r.file, "in-queue-image"), r.mark) << r.file;
  host->Send("music.event.current-item-changed", {{"position", Variant(2)}, {"file", Variant(b)}}, true);
  // The entry that stops playing falls back to the queued mark instead of losing its mark, because
  // it is still in the queue.
  EXPECT_EQ(EntryText(a, "in-queue-image"), "in-queue-indicator-img");
  EXPECT_EQ(EntryText(b, "in-queue-image"), "playing-indicator-img");
  // A changed queue is asked for again.
  host->ClearSent();
  host->Send("music.event.queue-changed", {{"count", Variant(2)}}, true);
  // Only the queue is asked for again; the player's state is not.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.send-queue"}));
}

TEST_F(FileBrowserModuleTest, VideoModeMarksADvdQueuedByItsFolderAndIgnoresTheMusicQueue) {
  WriteFile(root + "Film/VIDEO_TS/VIDEO_TS.IFO");
  const std::string clip = root + "clip.avi", other = root + "other.avi";
  WriteFile(clip);
  WriteFile(other);
  LaunchVideo();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"video.send-queue"}));
  EXPECT_EQ(ActionState("npl"), "npl-movies");
  // The music queue names a file that is listed here, so a module that failed to tell the two
  // players apart would mark it.
  host->Send("music.queue", {}, false, Queue({other}));
  EXPECT_EQ(EntryText(other, "in-queue-image"), "");
  // The list arrives with the event itself here, not as an answer to a request. The DVD stands in
  // it as "dvd:" plus its folder, while the browser's entry has the bare folder path, so the two
  // must be matched across that prefix.
  host->Send("video.event.queue-changed", {}, true, Queue({"dvd:" + root + "Film", clip}));
  // The event carries no file, only a position: the second of the two queued items is clip, so the
  // DVD at position 1 keeps the plain queued mark.
  host->Send("video.event.current-item-changed", {{"position", Variant(2)}}, true);
  EXPECT_EQ(EntryText(root + "Film", "in-queue-image"), "in-queue-indicator-img");
  EXPECT_EQ(EntryText(clip, "in-queue-image"), "playing-indicator-img");
  EXPECT_EQ(EntryText(other, "in-queue-image"), "");
  // A position past the queue leaves nothing playing.
  host->Send("video.event.current-item-changed", {{"position", Variant(7)}}, true);
  EXPECT_EQ(EntryText(clip, "in-queue-image"), "in-queue-indicator-img");
}

// ---- Pictures ----

TEST_F(FileBrowserModuleTest, EntriesGetThePictureTheirKindAndFolderOffer) {
  struct Case {
    const char* name;
    bool video;
    std::vector<std::string> files;  // made below root
    std::string entry;               // the entry looked at, below root
    std::string image;               // below root; other texts as they stand
    std::string folder_image = "pictures-folder-img";
  };
  // In the rows with several pictures the order of the file names says nothing about the order of
  // preference: "Disc" has folder.jpg written first and must still show album.jpg. The last row
  // makes art.png a folder by putting a file inside it.
  const Case cases[] = {
      {"music file: album.jpg before folder.jpg", false, {"album.jpg", "folder.jpg", "song.mp3"}, "song.mp3",
       "album.jpg"},
      {"music folder: album.jpg inside it", false, {"Disc/folder.jpg", "Disc/album.jpg"}, "Disc", "Disc/album.jpg"},
      {"video file: its own picture first", true, {"folder.jpg", "a.jpg", "a.avi"}, "a.avi", "a.jpg"},
      {"video file without one: folder.jpg", true, {"folder.jpg", "b.jpg", "a.avi"}, "a.avi", "folder.jpg"},
      {"folder without pictures: the setting", false, {"Empty/readme.txt"}, "Empty", "=pictures-folder-img"},
      {"same, setting empty: the control's own", false, {"Empty/readme.txt"}, "Empty", "=", ""},
      {"only X.JPEG", false, {"Disc/X.JPEG"}, "Disc", "Disc/X.JPEG"},
      {"only a hidden .X.JPEG", false, {"Disc/.X.JPEG"}, "Disc", "Disc/.X.JPEG"},
      {"a folder named like a picture is no picture", false, {"Disc/art.png/x.txt"}, "Disc", "=pictures-folder-img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root, so pictures left by the previous case would change the result;
    // WriteFile then makes the folder again.
    fs::remove_all(root);
    for (const std::string& f : c.files) WriteFile(root + f);
    NewHost();
    if (c.video) LaunchVideo({{"folder-image", c.folder_image}});
    else Launch({{"folder-image", c.folder_image}});
    // A leading "=" marks a literal value, so "=pictures-folder-img" is compared without the sign
    // and "=" alone means empty. Anything else is a path below root: "album.jpg" becomes root +
    // "album.jpg".
    const std::string want = c.image[0] == '=' ? c.image.substr(1) : root + c.image;
    EXPECT_EQ(EntryText(root + c.entry, "image"), want);
  }
}

// ---- Titles, actions and the saved state ----

TEST_F(FileBrowserModuleTest, TheSubtitleNamesTheFolderShownAndCloseBecomesBackBelowTheRoot) {
  WriteFile(root + "Rock/song.mp3");
  WriteFile(root + "Rock/Live/song.mp3");
  for (bool full_path : {false, true}) {
    SCOPED_TRACE(full_path);
    NewHost();
    Launch({{"full-path", full_path ? "True" : "False"}});
    EXPECT_EQ(Data("title"), "Music folders");
    EXPECT_EQ(Data("icon"), "group-music");
    EXPECT_EQ(Data("subtitle"), "");
    EXPECT_EQ(ActionState("close"), "close");
    // SELECT on a folder enters it. The listing then shows the contents of Rock, which is why the
    // later lookup of Rock/Live can succeed.
    Command(root + "Rock", "SELECT");
    EXPECT_EQ(Data("subtitle"), full_path ? root + "Rock" : "Rock");
    EXPECT_EQ(ActionState("close"), "back");
    // Back goes up one level at a time, and the screen follows.
    Command(root + "Rock/Live", "SELECT");
    EXPECT_EQ(Data("subtitle"), full_path ? root + "Rock/Live" : "Live");
    // Sent through the host and not through the fixture's Command, since going back needs no entry
    // selected first.
    host->Command("BACK");
    EXPECT_EQ(Data("subtitle"), full_path ? root + "Rock" : "Rock");
    host->Command("BACK");
    EXPECT_EQ(Data("subtitle"), "");
    EXPECT_EQ(ActionState("close"), "close");
    EXPECT_EQ(host->FocusedControl(), "browser");
  }
}

TEST_F(FileBrowserModuleTest, SortPlayModeAndDisplayAreSavedAtCloseAndAppliedAtTheNextStart) {
  WriteFile(root + "a.mp3");
  NewHost();
  Launch();
  EXPECT_EQ(ActionState("playmode"), "plays");
  std::string mode;
  OleCheck(Browser()->get_Mode(&mode));
  EXPECT_EQ(mode, "list");
  // The buttons, as a remote reaches them: RIGHT from the list, then each
  // button's next state.
  host->Command("RIGHT");
  ASSERT_EQ(host->FocusedControl(), "actions-menu");
  // Focus lands on play-all, the first button, so each turn moves down before it presses. The four
  // presses change the play mode, the sort key, the direction and the display, one each.
  for (int i = 0; i < 4; ++i) {
    host->Command("DOWN");
    host->Command("SELECT");
  }
  EXPECT_EQ(ActionState("playmode"), "queues");
  EXPECT_EQ(ActionState("sort-type"), "sort-date");
  EXPECT_EQ(ActionState("sort-asc"), "sort-desc");
  EXPECT_EQ(ActionState("display-type"), "display-type-images");
  OleCheck(Browser()->get_Mode(&mode));
  EXPECT_EQ(mode, "images");
  host->ClearSent();
  host->Command("BACK");  // at the root: the module asks to be closed
  EXPECT_NE(SentOf("plugin.close"), nullptr);
  // The module only asks to be closed; the test plays the other side and tells it that closing has
  // begun. The next launch must find the settings stored by then.
  host->Send("plugin.closing");

  // No NewHost here: it would delete the state folder, and the launch would start from the
  // defaults again.
  Launch();
  ComPtr<ISolvanFileBrowser> browser = Browser();
  std::string key;
  // Starts as the opposite of the expected value, so a getter that left it unset would fail the
  // test.
  VARIANT_BOOL ascending = VARIANT_TRUE;
  OleCheck(browser->get_SortKey(&key));
  OleCheck(browser->get_SortAscending(&ascending));
  OleCheck(browser->get_Mode(&mode));
  EXPECT_EQ(key, "sort-date");
  EXPECT_EQ(ascending, VARIANT_FALSE);
  EXPECT_EQ(mode, "images");
  EXPECT_EQ(ActionState("playmode"), "queues");
  EXPECT_EQ(ActionState("sort-type"), "sort-date");
  EXPECT_EQ(ActionState("sort-asc"), "sort-desc");
}

// ---- Queueing ----

TEST_F(FileBrowserModuleTest, SelectTakesAQueuedEntryOutAndPlayClearsAndPlaysIt) {
  const std::string song = Copy(Samples().mp3, "03 song.mp3");
  Launch();
  host->Send("music.queue", {}, false, Queue({song}));
  // The file is in the queue the player just reported, so SELECT removes it where it would
  // otherwise add it.
  Command(song, "SELECT");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.remove-from-queue", "music.show-now-playing"}));
  EXPECT_EQ(SentOf("music.remove-from-queue")->Value("file"), song);

  Command(song, "PLAY");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.clear-queue", "music.add-to-queue", "music.play",
                                                  "music.show-now-playing"}));
  const Message* add = SentOf("music.add-to-queue");
  ASSERT_EQ(add->list.size(), 1u);
  EXPECT_EQ(EntryValue(add->list[0], "file"), song);
  // Title, artist and album are those written into the sample's tags, not taken from the name "03
  // song.mp3". The image is empty because the file has no embedded picture and its folder holds
  // none.
  EXPECT_EQ(EntryValue(add->list[0], "title"), "Song");
  EXPECT_EQ(EntryValue(add->list[0], "caption"), "Song");
  EXPECT_EQ(EntryValue(add->list[0], "Artist"), "Band");
  EXPECT_EQ(EntryValue(add->list[0], "Album"), "Record");
  EXPECT_EQ(EntryValue(add->list[0], "image"), "");
}

TEST_F(FileBrowserModuleTest, SelectInEachPlayMode) {
  struct Case {
    const char* playmode;
    bool jump;
    std::vector<std::string> subjects;
  };
  // "queues" neither clears the queue nor opens the now-playing screen, even with the jump setting
  // on; in "plays" mode the setting decides about that last message alone.
  const Case cases[] = {
      {"plays", true, {"music.clear-queue", "music.add-to-queue", "music.play", "music.show-now-playing"}},
      {"plays", false, {"music.clear-queue", "music.add-to-queue", "music.play"}},
      {"queues", true, {"music.add-to-queue", "music.play"}},
  };
  const std::string song = Copy(Samples().mp3, "song.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.playmode) + (c.jump ? " jump" : ""));
    NewHost();
    Launch({{"jumpnowplaying", c.jump ? "True" : "False"}});
    // Sets the mode directly, so the case does not depend on where its button stands in the menu.
    OleCheck(host->MadeScreen("MusicFileBrowser")->put_ActionState("playmode", c.playmode));
    Command(song, "SELECT");
    EXPECT_EQ(Subjects(), c.subjects);
  }
}

TEST_F(FileBrowserModuleTest, PlayOnAFolderQueuesEveryMusicFileBelowItInScanOrderInOneMessage) {
  const std::vector<std::string> top = {Copy(Samples().mp3, "Album/one.mp3"), Copy(Samples().flac, "Album/two.flac")};
  const std::vector<std::string> below = {Copy(Samples().mp3, "Album/CD2/three.mp3")};
  // These three must not be queued: a text file, a hidden file that would otherwise fit by its
  // extension, and a picture, which serves as the image of the songs beside it.
  WriteFile(root + "Album/notes.txt");
  WriteFile(root + "Album/.hidden.mp3");
  WriteFile(root + "Album/folder.jpg");
  // A link back up is followed once; a link to a file is not taken.
  fs::create_directory_symlink(root + "Album", root + "Album/CD2/loop");
  // The expected list below includes this link under its own path: the four queued files are
  // one.mp3, two.flac, three.mp3 and linked.mp3.
  fs::create_symlink(Samples().mp3, root + "Album/CD2/linked.mp3");
  Launch();
  Command(root + "Album", "PLAY");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"music.clear-queue", "music.add-to-queue", "music.play",
                                                  "music.show-now-playing"}));
  const Message* add = SentOf("music.add-to-queue");
  ASSERT_NE(add, nullptr);
  std::vector<std::string> queued;
  for (const Entry& e : add->list) queued.push_back(EntryValue(e, "file"));
  // Four also shows that the loop link adds nothing: walking Album a second time through it would
  // queue the same songs again under longer paths.
  ASSERT_EQ(queued.size(), 4u) << ::testing::PrintToString(queued);
  // Breadth first: the folder's own files (in listing order), then below.
  EXPECT_EQ(std::set<std::string>(queued.begin(), queued.begin() + 2), std::set<std::string>(top.begin(), top.end()));
  // Compared as sets because the order in which a folder lists its files is not fixed; only the
  // split between the first two and the rest is.
  EXPECT_EQ(std::set<std::string>(queued.begin() + 2, queued.end()),
            (std::set<std::string>{below[0], root + "Album/CD2/linked.mp3"}));
  for (const Entry& e : add->list) {
    const bool below_it = EntryValue(e, "file").find("/CD2/") != std::string::npos;
    // The picture lies in Album alone, so the songs in CD2 get none: the folder above is not
    // consulted.
    EXPECT_EQ(EntryValue(e, "image"), below_it ? "" : root + "Album/folder.jpg");
  }
}

TEST_F(FileBrowserModuleTest, PlayAllOfFoldersOnlySendsTheClearAndInVideoModeTheNowPlaying) {
  WriteFile(root + "One/x.txt");
  WriteFile(root + "Two/x.txt");
  struct Case {
    bool video;
    std::vector<std::string> subjects;
  };
  // Play-all finds no file at this level and does not go into the folders, so no add message
  // follows the clear. The video player is still told to show itself.
  for (const Case& c : {Case{false, {"music.clear-queue"}}, Case{true, {"video.clear-queue", "video.now-playing"}}}) {
    SCOPED_TRACE(c.video);
    NewHost();
    if (c.video) LaunchVideo();
    else Launch();
    host->ClearSent();
    host->Command("RIGHT");
    host->Command("SELECT");  // the first button: play-all
    EXPECT_EQ(Subjects(), c.subjects);
    if (c.video) {
      EXPECT_EQ(SentOf("video.now-playing")->Value("auto-resume"), "False");
    }
  }
}

TEST_F(FileBrowserModuleTest, VideoFilesAndDvdsGoToTheVideoPlayer) {
  WriteFile(root + "Film/VIDEO_TS/VIDEO_TS.IFO");
  const std::string ifo = root + "Film/VIDEO_TS/VIDEO_TS.IFO";
  const std::string clip = root + "clip.avi";
  WriteFile(clip);
  WriteFile(root + "clip.jpg");
  // The mask needs *.ifo for the scan of Film to pick up its VIDEO_TS.IFO; the lower-case mask
  // must match the upper-case name.
  LaunchVideo({{"include-videos-masks", "*.avi,*.ifo"}});
  Command(clip, "SELECT");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"video.clear-queue", "video.add-to-queue", "video.now-playing"}));
  // A video travels in the message's own values, where music files travel as entries of its list.
  EXPECT_EQ(SentOf("video.add-to-queue")->Value("file"), clip);
  EXPECT_EQ(SentOf("video.add-to-queue")->Value("image"), root + "clip.jpg");

  // The folder tree: the DVD's IFO file is played as a DVD by its path.
  Command(root + "Film", "PLAY");
  // "video.play-dvd" takes the place of the add message, and its path is the IFO file itself, not
  // the folder.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"video.clear-queue", "video.play-dvd", "video.now-playing"}));
  EXPECT_EQ(SentOf("video.play-dvd")->Value("path"), ifo);
}

TEST_F(FileBrowserModuleTest, AnEmbeddedPictureServesASingleFileAndTheFolderServesAList) {
  const std::string song = Copy(Samples().mp3_with_picture, "pictured.mp3");
  Launch();
  Command(song, "PLAY");
  ASSERT_NE(SentOf("music.add-to-queue"), nullptr);
  // "apic:" before the song's path stands for the picture inside that file, so no separate image
  // file is needed.
  EXPECT_EQ(EntryValue(SentOf("music.add-to-queue")->list.at(0), "image"), "apic:" + song);

  struct Case {
    const char* name;
    std::vector<std::string> pictures;
    std::string image;
  };
  // The order counts: nothing removes cover.jpg between the cases, so the one without a picture
  // has to run first.
  const Case cases[] = {{"no picture file", {}, ""}, {"a cover", {"cover.jpg"}, root + "cover.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& p : c.pictures) WriteFile(root + p);
    NewHost();
    Launch();
    host->ClearSent();
    host->Command("RIGHT");
    host->Command("SELECT");  // play-all
    const Message* add = SentOf("music.add-to-queue");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->list.size(), 1u);
    // The same song is sent as under PLAY, but as part of a list its embedded picture is ignored:
    // without a cover file the image is empty, not "apic:".
    EXPECT_EQ(EntryValue(add->list[0], "image"), c.image);
  }
}

TEST_F(FileBrowserModuleTest, AFileWhoseTagsCannotBeReadIsQueuedUnderItsName) {
  const std::string broken = root + "07 - Broken_Song.mp3";
  // Three hundred bytes of 0xFF hold no tags, which leaves the file's name as the source of the
  // title and track.
  WriteFile(broken, std::string(300, '\xFF'));
  Launch();
  Command(broken, "PLAY");
  const Message* add = SentOf("music.add-to-queue");
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->list.size(), 1u);
  EXPECT_EQ(EntryValue(add->list[0], "file"), broken);
  // From "07 - Broken_Song.mp3" the number before the dash becomes track "7", without its zero,
  // and the rest loses the extension and has its underscore turned into a space.
  EXPECT_EQ(EntryValue(add->list[0], "title"), "Broken Song");
  EXPECT_EQ(EntryValue(add->list[0], "Track"), "7");
}

}  // namespace
