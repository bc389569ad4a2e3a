// Saved play lists and the queue as an item list, through the music player
// in the plug-in test host: the real "playlist" loader over the real media
// library, a now-playing screen of the test's own with the controls the
// player reads, generated media on the null output and real files.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "foundation/install_folders.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/base_control.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/media/testing.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/ink_box.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::InkBox;
using solvan::testing::PluginTestHost;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;
using Entry = PluginTestHost::Entry;
using Strings = std::vector<std::string>;

namespace {

// The tests drive the player with messages, commands and the queue's COM interface, and judge it
// by what it sends back, what its screens hold and which files it leaves on disk. The fixture
// builds a new host for each test, while the loaded modules and the play-list folder's path last
// for the process, so that folder is emptied before and after a test. A test calls Load first,
// then fills the queue or saves a list, and reads the result through helpers such as QueueFiles,
// PlayState and ErrorShown. QueueFiles and PlayState clear the host's record of sent messages
// before they ask, so whatever else is wanted from that record must be read before calling them.
const char* const kPlayer = "{E93C69B0-DFF4-4629-A41D-FF0A8BE5D53E}";

// The controls the player reads, and one action to shuffle with.
const char* const kNowPlaying = R"(<screen>
  <actions>
    <action name="do-shuffle" command="SHUFFLE" global="true"><state name="do-shuffle" caption="Shuffle"/></action>
  </actions>
  <cells><cell>
    <pages name="pages">
      <page name="current"><cells><cell/></cells></page>
      <page name="queue"><cells><cell><menu name="queue">
        <mode col_count="1" row_size="0.1"><cells><cell><label caption="{caption}"/></cell></cells></mode>
      </menu></cell></cells></page>
      <page name="playlists"><cells><cell><menu name="playlists">
        <mode col_count="1" row_size="0.1"><cells><cell><label caption="{caption}"/></cell></cells></mode>
      </menu></cell></cells></page>
      <page name="playlist-name"><cells><cell/></cells></page>
    </pages>
  </cell></cells>
</screen>)";

// Root can write anywhere: while it lives this thread cannot, so a
// read-only folder refuses it as it refuses a user.
class WithoutFileRights {
 public:
  // Only the effective set is reduced. The permitted set keeps both rights, which is what lets the
  // destructor raise them again. The header's zero pid means the calling thread, so the save under
  // test has to run on this thread to be refused.
  WithoutFileRights() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    // Version 3 of the call carries 64 capability bits in two 32-bit halves, so the kernel reads
    // and writes two structures. Both rights dropped here have numbers below 32 and so sit in the
    // first half; the second is passed on as it was read.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Restores the set only if it was really changed: after a failed capget saved_ holds nothing
  // worth writing back.
  ~WithoutFileRights() {
    if (ok_) syscall(SYS_capset, &header_, saved_);
  }
  // False when the rights could not be read or reduced. A test must ask before relying on a
  // refusal, since root would then still write into the read-only folder.
  bool Ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// The root's name and each "item"'s attributes in document order.
struct Document {
  std::string root;
  std::vector<Entry> items;
};

// A missing or unparsable file gives an empty root name and no items, so callers compare the root
// as well to tell this from an empty list.
Document ReadDocument(const std::string& path) {
  Document d;
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) return d;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return d;
  d.root = reinterpret_cast<const char*>(root->name);
  for (xmlNode* n = root->children; n; n = n->next) {
    // The white space between elements arrives as text nodes, which would otherwise count as items
    // without attributes.
    if (n->type != XML_ELEMENT_NODE) continue;
    Entry item;
    for (xmlAttr* a = n->properties; a; a = a->next) {
      // An attribute with an empty value has no child node, so the content comes back null and is
      // stored as "". That keeps artist="" visible as a pair, distinct from an attribute that is
      // absent.
      xmlChar* value = xmlNodeGetContent(a->children);
      item.emplace_back(reinterpret_cast<const char*>(a->name), value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
    d.items.push_back(item);
  }
  return d;
}

// A value that is null or empty reads as "", so a caller cannot tell it from an empty text. A
// failing call throws through OleCheck.
std::string ItemText(ISolvanItem* item, const char* name) {
  Variant v;
  OleCheck(item->get_Values(Variant(name), &v));
  return v.IsNull() || v.IsEmpty() ? std::string() : VariantToString(v);
}

class SavedPlayListsTest : public ::testing::Test {
 protected:
  // The sound file is made once for the suite and shared, because the tests only read it. Its
  // upper-case ending matters to the test that checks that a saved name keeps its case.
  static void SetUpTestSuite() {
    media_ = new TempFolder("solvan-saved-lists-media");
    std::string error;
    ASSERT_TRUE(solvan::media::MakeTestSine(media_->Path() + "Song.MP3", 200, "wavenc", &error)) << error;
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
    // The data folder of the process's first host, which went with it.
    const std::filesystem::path data = std::filesystem::path(PlayLists()).parent_path().parent_path();
    // Deletes only when the parent folder's name starts with the test host's prefix, so a data
    // folder that lies elsewhere is left alone. PlayLists() ends in a slash, hence the two parent
    // steps above: the first drops the slash, the second drops "playlists".
    if (data.parent_path().filename().string().rfind("solvan-plugin-host", 0) == 0)
      std::filesystem::remove_all(data.parent_path());
  }
  void SetUp() override {
    // The library server and the player stay loaded for the process:
    // unloading would drop what they keep for good.
    using Module = std::shared_ptr<solvan::com::ComLibrary>;
    // Held through pointers that are never deleted, so no static destructor unloads the modules at
    // exit either.
    static const Module* library = new Module(solvan::com::LoadComLibrary(SOLVAN_LIBRARY_SERVER));
    static const Module* player =
        new Module(solvan::com::LoadComLibrary(std::string(MUSIC_PLAYER_FOLDER) + "/MusicPlayerService.so"));
    (void)player;
    // The screen file has to exist before a test makes the player show it; the theme folder is
    // handed to the host on the next line.
    theme_.Write("NowPlaying.screen", kNowPlaying);
    host_ = std::make_unique<PluginTestHost>(std::string(MUSIC_PLAYER_FOLDER) + "/../", true, theme_.Path());
    ASSERT_EQ((*library)->register_server()(), S_OK);
    std::filesystem::create_directories(extra_);
    // The folder's path stays the same for the whole process, so lists left by an earlier test
    // would show up in this one.
    std::filesystem::remove_all(PlayLists());
    std::filesystem::create_directories(PlayLists());
  }
  // Loads the player; with trace, its debug trace is on (read once a
  // process, when the player first asks).
  void Load(bool trace = false) {
    if (trace)
      solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                       std::string(solvan::files::kInstallKeyPath))
          .SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
    // The extra folder is quoted because its name holds a comma, which would otherwise be open to
    // reading as a separator in the folder list. The null device lets playback run without sound
    // hardware.
    ASSERT_TRUE(host_->Load(kPlayer, {{"bass-device", std::to_string(solvan::bass::testing::NullDevice())},
                                      {"playlist-folders", "\"" + extra_ + "\""}}))
        << ::testing::PrintToString(host_->MainLog());
  }
  void TearDown() override {
    // Playback is stopped while the host can still deliver the message. The folder is removed only
    // once the host is gone.
    host_->Send("music.stop");
    host_.reset();
    std::filesystem::remove_all(PlayLists());
  }

  // The play-list folder of the data folder the system objects answer: the
  // process reads it once, from its first host.
  static std::string PlayLists() { return GetDataFolder() + "playlists/"; }
  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen("NowPlaying"); }
  template <class I>
  ComPtr<I> Control(const char* name) const {
    // Gives null when the screen has no control of that name. Callers here use the result
    // unchecked, so the name must be one that kNowPlaying defines.
    ComPtr<ISolvanControl> control;
    OleCheck(Screen()->get_Controls(name, control.put()));
    return control ? control.As<I>() : nullptr;
  }
  void ShowPage(const char* page) { OleCheck(Control<ISolvanPages>("pages")->put_Page(page)); }
  std::string Data(const char* name) const {
    ComPtr<ISolvanItem> data;
    OleCheck(Screen()->get_Data(data.put()));
    return ItemText(data.get(), name);
  }
  // Works on anything with get_Count and get_Items, and keeps one text per entry: an entry without
  // the value adds "", so positions in the result match positions in the list.
  template <class List>
  static Strings Values(List* list, const char* name) {
    Strings out;
    int32_t count = 0;
    OleCheck(list->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(list->get_Items(i, item.put()));
      out.push_back(ItemText(item.get(), name));
    }
    return out;
  }
  // An empty list is a case of its own: the player then saves its queue as the menu shows it.
  void Save(const std::string& name, const std::vector<Entry>& list) {
    host_->Send("music.save-playlist", {{"file", Variant(name)}}, false, list);
  }
  // The queue's files, as the player answers them.
  Strings QueueFiles() {
    // Clearing first leaves only the answer to this request. Entries without a file are skipped,
    // so the size counts files and not strictly entries.
    host_->ClearSent();
    host_->Send("music.send-queue");
    Strings files;
    for (const auto& m : host_->Sent())
      if (m.subject == "music.queue")
        for (const Entry& e : m.list)
          for (const auto& [name, text] : e)
            if (name == "file") files.push_back(text);
    return files;
  }
  // Asks for the state instead of waiting for a change. The last answer wins, and "" means that
  // none came.
  std::string PlayState() {
    host_->ClearSent();
    host_->Send("music.send-state");
    std::string state;
    for (const auto& m : host_->Sent())
      if (m.subject == "music.event.play-state-changed") state = m.Value("play-state");
    return state;
  }
  // The error popup's text while it is shown; empty otherwise.
  std::string ErrorShown() {
    ComPtr<ISolvanScreen> popup = host_->MadeScreen("PlaylistError");
    VARIANT_BOOL visible = VARIANT_FALSE;
    // The popup may not have been made yet, may fail to answer or may be hidden; all three count
    // as no error shown.
    if (!popup || FAILED(popup->get_Visible(&visible)) || !visible) return {};
    ComPtr<ISolvanItem> data;
    OleCheck(popup->get_Data(data.put()));
    return ItemText(data.get(), "text");
  }
  void Queue(const std::vector<Entry>& entries) { host_->Send("music.add-to-queue", {}, false, entries); }

  static inline TempFolder* media_ = nullptr;
  TempFolder theme_{"solvan-saved-lists-theme"}, files_{"solvan-saved-lists"};
  // A configured play-list folder whose name holds a comma.
  std::string extra_ = files_.Path() + "more,lists/";
  // Declared last, so it is destroyed before the folders it uses even if TearDown did not reset
  // it.
  std::unique_ptr<PluginTestHost> host_;
};

// An entry with an id is saved as a reference into the library: file, id and section are written,
// while caption, artist and album are left out.
const Entry kLibraryEntry = {{"file", "/Library/Song.flac"}, {"caption", "Library Song"}, {"artist", "Band"},
                             {"id", "12"},                   {"section", "Music"},          {"album", "Album"}};
// Without an id the entry is saved with its own texts. The caption "Plain" is written as
// title="Plain" beside the artist, and the album is dropped.
const Entry kPlainEntry = {{"file", "/Music/Plain.MP3"}, {"caption", "Plain"}, {"artist", "Singer"}, {"album", "X"}};

TEST_F(SavedPlayListsTest, AListIsSavedInsideThePlayListFoldersOnly) {
  Load();
  const Entry library_written = {{"file", "/Library/Song.flac"}, {"id", "12"}, {"section", "Music"}};
  const Entry plain_written = {{"file", "/Music/Plain.MP3"}, {"title", "Plain"}, {"artist", "Singer"}};
  // Mix.m3u exists beforehand, so the second case shows a save replacing the content of a file
  // whose ending is a known play-list kind.
  std::ofstream(PlayLists() + "Mix.m3u") << "/old/entry.mp3\n";
  std::ofstream(PlayLists() + "notes.doc") << "keep me";
  TempFolder outside("solvan-saved-lists-outside");
  struct Case {
    std::string name;
    std::string written;  // the file that holds the list; empty: refused
  } cases[] = {
      {"Road Trip", PlayLists() + "Road Trip.playlist"},
      {PlayLists() + "Mix.m3u", PlayLists() + "Mix.m3u"},
      {extra_ + "Drive", extra_ + "Drive.playlist"},
      {"../x", ""},
      {"/etc/x", ""},
      {outside.Path() + "x", ""},
      {PlayLists() + "../playlists/x", ""},
      // An ending that is no play-list kind gets the list's own; the file of
      // the typed name is kept.
      {PlayLists() + "notes.doc", PlayLists() + "notes.doc.playlist"},
      {"Mr. Smith", PlayLists() + "Mr. Smith.playlist"},
  };
  // The cases share one host, so a refused case has to close its popup before the next one checks
  // that no error is shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(c.name, {kLibraryEntry, kPlainEntry});
    if (c.written.empty()) {
      EXPECT_EQ(ErrorShown(), "Failed to save playlist");
      host_->Command("UP");  // any command closes it
      EXPECT_EQ(ErrorShown(), "");
      continue;
    }
    EXPECT_EQ(ErrorShown(), "");
    const Document d = ReadDocument(c.written);
    EXPECT_EQ(d.root, "playlist");
    // Entries are ordered pairs, so this checks the order of the attributes as well as their
    // values.
    EXPECT_EQ(d.items, (std::vector<Entry>{library_written, plain_written}));
  }
  // These are the places the refused names would have reached: "../x" from the play-list folder is
  // x.playlist in the data folder. The name with "../playlists/" is refused too, though it
  // resolves inside the folder.
  EXPECT_FALSE(std::filesystem::exists("/etc/x.playlist"));
  EXPECT_FALSE(std::filesystem::exists(GetDataFolder() + "x.playlist"));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
  EXPECT_FALSE(std::filesystem::exists(PlayLists() + "x.playlist"));
  EXPECT_EQ(ReadFile(PlayLists() + "notes.doc"), "keep me");
}

TEST_F(SavedPlayListsTest, AFolderThatCannotBeWrittenKeepsTheOldListWhole) {
  Load();
  Save("Old", {kPlainEntry});
  const std::string old = ReadFile(PlayLists() + "Old.playlist");
  ASSERT_FALSE(old.empty());
  // Old.playlist keeps its own write permission and only the folder loses it. What is refused is
  // creating, renaming or removing a name in the folder, so the old list must survive a save that
  // fails there.
  ASSERT_EQ(chmod(PlayLists().c_str(), 0555), 0);
  {
    // The rights come back at the end of this block, before the folder's mode is restored and the
    // result is read.
    WithoutFileRights rights;
    if (!rights.Ok()) GTEST_SKIP() << "cannot give up the right to write anywhere";
    Save("Old", {kLibraryEntry});
    EXPECT_EQ(ErrorShown(), "Failed to save playlist");
  }
  chmod(PlayLists().c_str(), 0755);
  EXPECT_EQ(ReadFile(PlayLists() + "Old.playlist"), old);
  // The one entry counted is Old.playlist itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PlayLists()), {}), 1) << "no temporary file left";
}

TEST_F(SavedPlayListsTest, AFileNameKeepsItsCaseAndPlaysAgain) {
  Load();
  const std::string song = media_->Path() + "Song.MP3";
  Save("Case", {{{"file", song}, {"caption", "Song"}}});
  // The first attribute of the first item must be the path as given. On a case-sensitive file
  // system a folded "song.mp3" would name no file, and the play state below would not become
  // "play".
  EXPECT_EQ(ReadDocument(PlayLists() + "Case.playlist").items[0][0], (std::pair<std::string, std::string>{"file", song}));
  host_->Send("music.load-playlist", {{"file", Variant(PlayLists() + "Case.playlist")}});
  EXPECT_EQ(QueueFiles(), Strings{song});
  host_->Send("music.play");
  EXPECT_EQ(PlayState(), "play");
}

TEST_F(SavedPlayListsTest, WithoutAListTheQueueIsSavedAsItsMenuShowsIt) {
  Load();
  Queue({{{"file", "/a.mp3"}, {"caption", "A"}, {"artist", "Ann"}},
         {{"file", "/hidden.mp3"}, {"caption", "Hidden"}, {"invisible", "True"}},
         {{"file", "http://radio/stream"}, {"caption", "Track"}, {"playlist-caption", "Station"}}});
  // The invisible entry has no row, and a playlist-caption takes the place of the caption, so
  // "Track" appears as "Station".
  EXPECT_EQ(Values(Control<ISolvanMenu>("queue").get(), "caption"), (Strings{"A", "Station"}));
  ShowPage("queue");
  Save("From Queue", {});
  // The file follows the menu: two items, the second titled "Station". An entry without an artist
  // gets an empty attribute.
  EXPECT_EQ(ReadDocument(PlayLists() + "From Queue.playlist").items,
            (std::vector<Entry>{{{"file", "/a.mp3"}, {"title", "A"}, {"artist", "Ann"}},
                                {{"file", "http://radio/stream"}, {"title", "Station"}, {"artist", ""}}}));
  EXPECT_EQ(Data("subtitle"), "From Queue") << "the name became the play list's";
}

TEST_F(SavedPlayListsTest, TheSavedListsOfEveryFolderAreListedByLowerCasedCaption) {
  Load();
  // This path lies in extra_, the configured folder, so the result must merge two folders. Of the
  // files written here only banana.m3u is listed: a dot file, an unknown ending and a file in a
  // subfolder are passed over.
  files_.Write("more,lists/banana.m3u", "/x.mp3\n");
  files_.Write("more,lists/.hidden.m3u", "/x.mp3\n");
  files_.Write("more,lists/notes.doc", "x");
  files_.Write("more,lists/sub/deep.m3u", "/x.mp3\n");
  std::ofstream(PlayLists() + "cherry.pls") << "[playlist]\n";
  ShowPage("playlists");
  Save("Apple", {kPlainEntry});  // a save while the lists are shown lists them anew
  ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>("playlists");
  EXPECT_EQ(Values(menu.get(), "caption"), (Strings{"Apple", "banana", "cherry"}));
  // The key is the caption in lower case and gives the order, while the caption keeps its own
  // case.
  EXPECT_EQ(Values(menu.get(), "key"), (Strings{"apple", "banana", "cherry"}));
  EXPECT_EQ(Values(menu.get(), "file"),
            (Strings{PlayLists() + "Apple.playlist", extra_ + "banana.m3u", PlayLists() + "cherry.pls"}));
}

TEST_F(SavedPlayListsTest, LoadingReplacesOrAppendsAndNeverStartsPlayback) {
  Load();
  Save("Two", {{{"file", "/one.mp3"}, {"caption", "One"}}, {{"file", "/two.mp3"}, {"caption", "Two"}}});
  const std::string two = PlayLists() + "Two.playlist";
  // This entry must be gone after the first load, because a load without "clear" replaces the
  // queue.
  Queue({{{"file", "/old.mp3"}}});
  host_->Send("music.load-playlist", {{"file", Variant(two)}});
  EXPECT_EQ(QueueFiles(), (Strings{"/one.mp3", "/two.mp3"}));
  // With "clear" set to "false" the two entries join the two already there, which gives the four
  // that the later checks count on.
  host_->Send("music.load-playlist", {{"file", Variant(two)}, {"clear", Variant("false")}});
  EXPECT_EQ(QueueFiles(), (Strings{"/one.mp3", "/two.mp3", "/one.mp3", "/two.mp3"}));
  EXPECT_EQ(PlayState(), "stop");

  // A file no loader knows leaves the queue; the name is the file's all the same.
  ShowPage("queue");
  host_->Send("music.load-playlist", {{"file", Variant(files_.Write("Unknown Kind.xyz", "?"))}});
  EXPECT_EQ(QueueFiles().size(), 4u);
  EXPECT_EQ(Data("subtitle"), "Unknown Kind");
  // A list without entries does not empty the queue, even though "clear" is not given, but its
  // name still becomes the subtitle.
  host_->Send("music.load-playlist", {{"file", Variant(files_.Write("Empty.playlist", "<playlist/>"))}});
  EXPECT_EQ(QueueFiles().size(), 4u);
  EXPECT_EQ(Data("subtitle"), "Empty");
  // A broken file is an error of the message; the queue stays.
  host_->Send("music.load-playlist", {{"file", Variant(files_.Write("Broken.playlist", "<playlist><item"))}});
  EXPECT_EQ(QueueFiles().size(), 4u);
}

TEST_F(SavedPlayListsTest, ShufflingMovesEveryEntryAndThePlayingOnePlaysOn) {
  Load();
  const std::string song = media_->Path() + "Song.MP3";
  std::vector<Entry> entries = {{{"file", song}}};
  // The character after the slash decides: b, c and d stay visible, e and f become invisible. With
  // the song that makes six entries, the last two hidden.
  for (const char* f : {"/b.mp3", "/c.mp3", "/d.mp3", "/e.mp3", "/f.mp3"})
    entries.push_back({{"file", f}, {"invisible", f[1] >= 'e' ? "true" : "false"}});
  Queue(entries);
  host_->Send("music.play");
  ASSERT_EQ(PlayState(), "play");
  host_->Send("music.show-playlist");  // shuffling is an action of the queue page
  std::set<std::string> moved;
  Strings before = QueueFiles();
  // One shuffle may leave an entry where it was, so rounds go on until each entry has been seen to
  // move, at most 60 times.
  for (int round = 0; round < 60 && moved.size() < before.size(); ++round) {
    host_->Command("SHUFFLE");
    const Strings after = QueueFiles();
    // Compared without regard to order: a shuffle may neither lose nor repeat an entry.
    ASSERT_EQ(std::multiset<std::string>(after.begin(), after.end()),
              std::multiset<std::string>(before.begin(), before.end()));
    // An entry counts as moved when its old place now holds a different file. The files are all
    // different, so the name is enough to identify it.
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) moved.insert(before[i]);
    before = after;
  }
  EXPECT_EQ(moved.size(), entries.size()) << "the invisible tail moves too";
  host_->ClearSent();
  host_->Send("music.send-current-item");
  std::string file, position;
  for (const auto& m : host_->Sent())
    if (m.subject == "music.event.current-item-changed") file = m.Value("file"), position = m.Value("position");
  EXPECT_EQ(file, song);
  // The position counts from zero and must follow the playing song to its place in the latest
  // order, which the loop left in before.
  EXPECT_EQ(position, std::to_string(std::find(before.begin(), before.end(), song) - before.begin()));
  EXPECT_EQ(PlayState(), "play");

  // Two entries keep their order.
  host_->Send("music.clear-queue");
  Queue({{{"file", "/1.mp3"}}, {{"file", "/2.mp3"}}});
  // A fair shuffle of two entries would keep their order five times running in only 1 of 32 runs,
  // so repeating it makes the check meaningful.
  for (int round = 0; round < 5; ++round) host_->Command("SHUFFLE");
  EXPECT_EQ(QueueFiles(), (Strings{"/1.mp3", "/2.mp3"}));
}

TEST_F(SavedPlayListsTest, TheQueueInterfaceIsLiveAndFailsCleanlyAfterClosing) {
  Load(true);
  const std::string song = media_->Path() + "Song.MP3";
  Queue({{{"file", song}}, {{"file", "/b.mp3"}}});
  host_->Send("music.play");
  // Only messages sent after this point may supply the interface, and only one addressed to the
  // test's own handle is taken.
  host_->ClearSent();
  host_->Send("music.get-playlist-interface");
  ComPtr<ISolvanItemList> queue;
  for (const auto& m : host_->Sent())
    if (m.subject == "music.playlist-interface" && m.target == host_->TestHandle())
      for (const auto& [name, value] : m.objects)
        if (name == "interface") queue = ComPtr<IUnknown>(value.unknown()).As<ISolvanItemList>();
  ASSERT_TRUE(queue);
  int32_t count = 0, index = 0;
  OleCheck(queue->get_Count(&count));
  EXPECT_EQ(count, 2);

  // The entry itself: a change through it is the queue's.
  ComPtr<ISolvanItem> entry;
  OleCheck(queue->get_Items(1, entry.put()));
  OleCheck(entry->put_Values(Variant("caption"), Variant("Changed")));
  ComPtr<ISolvanItem> found;
  OleCheck(queue->Find("caption", Variant("Changed"), found.put()));
  EXPECT_EQ(found.get(), entry.get());
  OleCheck(queue->IndexOf("file", Variant("/b.mp3"), &index));
  EXPECT_EQ(index, 1);
  // A value that no entry has is no error: the call succeeds and answers -1.
  OleCheck(queue->IndexOf("file", Variant("/none.mp3"), &index));
  EXPECT_EQ(index, -1);
  ComPtr<ISolvanItem> made;
  // The call succeeds but hands back no entry, so callers must check the pointer and not just the
  // result code.
  OleCheck(queue->AddNew(made.put()));
  EXPECT_FALSE(made);

  // A deep copy; what changes in it stays there.
  ComPtr<ISolvanItemList> copy;
  // The copy is taken while the queue holds two entries, the song and /b.mp3. Those two are what
  // AddCopiesOf appends further down, whatever the queue holds by then.
  OleCheck(queue->Clone(copy.put()));
  ComPtr<ISolvanItem> copied;
  OleCheck(copy->get_Items(1, copied.put()));
  OleCheck(copied->put_Values(Variant("caption"), Variant("Copy")));
  EXPECT_EQ(ItemText(entry.get(), "caption"), "Changed");

  // A saved play list, read by the real loader, adds its entries.
  Save("Pair", {{{"file", "/p.mp3"}}, {{"file", "/q.mp3"}}});
  ComPtr<TDictionary> list = TDictionary::CreateCounted();
  list->SetValue("file", Variant(PlayLists() + "Pair.playlist"));
  // The added item carries nothing but the list's file. The queue takes in the two entries read
  // from it, not the list as an entry of its own.
  OleCheck(queue->Add(list.get()));
  EXPECT_EQ(QueueFiles(), (Strings{song, "/b.mp3", "/p.mp3", "/q.mp3"}));
  {
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one call, so the trace line found must come from it.
    OleCheck(queue->AddCopiesOf(copy.get()));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("SOLVAN:MUSIC: PLAYLIST ADD FROM LIST TOOK "), std::string::npos) << trace;
  }
  EXPECT_EQ(QueueFiles(), (Strings{song, "/b.mp3", "/p.mp3", "/q.mp3", song, "/b.mp3"}));
  // Swapping places 0 and 2 turns song, b, p, q, song, b into p, b, song, q, song, b, and deleting
  // place 1 then removes the first b. The playing song moves from 0 to 2 and then to 1, and plays
  // on.
  OleCheck(queue->Exchange(0, 2));
  OleCheck(queue->Delete(1));
  EXPECT_EQ(QueueFiles(), (Strings{"/p.mp3", song, "/q.mp3", song, "/b.mp3"}));
  EXPECT_EQ(PlayState(), "play");
  OleCheck(queue->Clear());
  EXPECT_EQ(QueueFiles(), Strings{});
  EXPECT_EQ(PlayState(), "stop");

  // The test still holds the interface after the player has closed. Each call must then answer
  // with a failure code and not touch a queue that is gone.
  host_->Send("plugin.closing");
  EXPECT_TRUE(FAILED(queue->get_Count(&count)));
  EXPECT_TRUE(FAILED(queue->get_Items(0, entry.put())));
  EXPECT_TRUE(FAILED(queue->Add(list.get())));
  EXPECT_TRUE(FAILED(queue->Clear()));
}

}  // namespace

namespace {

TEST_F(SavedPlayListsTest, TheErrorPopupIsCentredAndItsTextLegibleAtBothSizes) {
  Load();
  for (const solvan::ui::Size size : {solvan::ui::Size{1920, 1080}, solvan::ui::Size{1280, 720}}) {
    SCOPED_TRACE(size.width);
    // Set before the save that raises the popup, so that the popup is laid out for this size.
    solvan::ui::SetHeadlessScreenSize(size);
    Save("../x", {kPlainEntry});
    ASSERT_EQ(ErrorShown(), "Failed to save playlist");
    ComPtr<ISolvanControl> label;
    OleCheck(host_->MadeScreen("PlaylistError")->get_Controls("text", label.put()));
    // The player runs in the test's own process, so the control object behind the interface can be
    // reached and measured directly.
    auto* link = dynamic_cast<TControlLink*>(label.get());
    ASSERT_NE(link, nullptr);
    TBaseControl& text = link->Control();
    solvan::ui::Form* form = text.GetForm();
    ASSERT_NE(form, nullptr);
    const solvan::ui::Rect window = form->Bounds();
    // For 1920 by 1080 this means about 1440 by 356, placed near 240, 362. The tolerance of one
    // pixel allows for rounding.
    EXPECT_NEAR(window.width, 0.75 * size.width, 1);
    EXPECT_NEAR(window.height, 0.33 * size.height, 1);
    EXPECT_NEAR(window.x, (size.width - window.width) / 2, 1);
    EXPECT_NEAR(window.y, (size.height - window.height) / 2, 1);

    // The text must be drawn before its pixels are measured. The label's origin is then converted,
    // because the surface is addressed in the form's coordinates.
    form->PaintPending();
    const solvan::ui::Point origin = text.ClientToForm({0, 0});
    const solvan::ui::Rect ink = InkBox(form->Surface(), {origin.x, origin.y, text.Width(), text.Height()});
    // Letters a reader sees from the sofa, whole inside the label.
    EXPECT_GE(ink.height, size.height / 45) << ink.height;
    // At 1920 by 1080 the text must be at least 24 pixels high and 240 wide, at 1280 by 720 at
    // least 16 and 160.
    EXPECT_GE(ink.width, size.width / 8) << ink.width;
    // The comparisons are strict so that a blank column remains on both sides; ink touching an
    // edge could be text that was cut off.
    EXPECT_GT(ink.x, origin.x);
    EXPECT_LT(ink.Right(), origin.x + text.Width());
    // Closes the popup so that the next size starts without one.
    host_->Command("BACK");
    EXPECT_EQ(ErrorShown(), "");
  }
}

}  // namespace
