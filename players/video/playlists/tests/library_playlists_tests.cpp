/*
 * Checks which entries own and smart play lists take from a library section, and what lists
 * fetched from a web server may name. The suite registers the type library and the library server
 * once under a test registry, and each test starts from a fresh section "Music" with three songs.
 * The tests put the ids of those songs into small list texts, load them from temporary files and
 * compare the entries, each flattened to its values with "|" between them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "players/music/playlists/tests/list_server.h"
#include "players/video/playlists/tests/playlist_test_env.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::com::MakeCom;
using solvan::files::kInstallKeyPath;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::testing::ReadFile;
using solvan::typelib::LoadTypeLibFile;
using Strings = std::vector<std::string>;

namespace {

// A real library folder served by the staged SolvanLibrary, registered once
// for the process; each test fills its own section "Music".
class LibraryListTest : public PlayListTest {
 protected:
  // Both statics last for the whole process, and the early return keeps a repeated suite set-up
  // from registering twice. The registry is declared first so that it is destroyed after the
  // server that was registered under it.
  static void SetUpTestSuite() {
    PlayListTest::SetUpTestSuite();
    static ScopedTestRegistry registry;
    static std::shared_ptr<ComLibrary> server;
    if (server) return;
    ASSERT_TRUE(SUCCEEDED(RegisterTypeLib(LoadTypeLibFile(SUITE_TYPELIB).get(), SUITE_TYPELIB)));
    // The folders are written before the server is loaded and registered, so none of its code runs
    // while they are unset.
    library_folder_ = registry.folder() + "library/";
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", library_folder_);
    key.SetString("data", registry.folder() + "data/");
    server = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(server->register_server()(), S_OK);
  }
  void SetUp() override {
    library_ = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
    // The library folder is shared by the whole process, so the section is deleted before it is
    // opened; otherwise songs from an earlier test would add to the three counted and listed here.
    OleCheck(library_->DeleteSection("Music"));
    OleCheck(library_->OpenSection("Music", VARIANT_TRUE, music_.put()));
    a_ = Add("Song A", "/m/a.mp3", "Band A");
    b_ = Add("Song B", "/m/b.mp3", "Band B");
    c_ = Add("Song C", "/m/c.mp3", "Band A");
  }
  void TearDown() override {
    music_ = nullptr;
    library_ = nullptr;
  }
  // Returns the id the library gave the item, which the tests write into their lists. The artist
  // goes in through the item's tags, and SaveTags must follow, as the lists are answered from the
  // library and the filters ask for {artist}.
  int32_t Add(const std::string& name, const std::string& location, const std::string& artist) {
    ComPtr<ISLItem> item;
    OleCheck(music_->AddItem(name, location, item.put()));
    ComPtr<ISolvanItem> tags;
    OleCheck(item->get_Tags(tags.put()));
    OleCheck(tags->put_Values(Variant("artist"), Variant(artist)));
    OleCheck(item->SaveTags());
    int32_t id = 0;
    OleCheck(item->get_ID(&id));
    return id;
  }
  int32_t ItemCount() {
    int32_t n = 0;
    OleCheck(music_->get_Count(&n));
    return n;
  }
  // The loader is called directly, so the file's extension does not select it. Each call writes
  // the same file name again, which works because the list is fully loaded before the call
  // returns.
  ComPtr<ISolvanItemList> Own(const std::string& items) {
    return Load(MakeCom<TSolvanPlayListLoader>().get(),
                temp_.Write("own.playlist", "<?xml version=\"1.0\"?><playlist>" + items + "</playlist>"));
  }
  ComPtr<ISolvanItemList> Smart(const std::string& items) {
    return Load(MakeCom<TSolvanSmartPlayListLoader>().get(),
                temp_.Write("smart.smart-playlist", "<smartplaylist>" + items + "</smartplaylist>"));
  }
  std::string Id(int32_t id) { return std::to_string(id); }

  // Static because the suite set-up fills it, before any test object exists.
  static inline std::string library_folder_;
  ComPtr<ISolvanLibrary> library_;
  ComPtr<ISLSection> music_;
  int32_t a_ = 0, b_ = 0, c_ = 0;
};

// The order of the fields in each expected line: a library hit reads "/m/b.mp3|Song B|Band
// B|Music|False", while a foreign entry has an empty section and ends in "True".
const Strings kShown = {"file", "caption", "artist", "section", "is-foreign"};

// An id counts only if the item's location agrees with "file", ignoring case: "/M/B.MP3" matches
// song B, whose stored title then replaces "old". The id of song A with the file of song C gives
// C, found by location. When both searches fail, or the section is absent, the entry is built from
// the attributes, with its caption taken from the file name if there is no title.
TEST_F(LibraryListTest, OwnListEntriesAreReadAgainFromTheLibrary) {
  const struct {
    const char* what;
    std::string items;
    Strings expected;
  } cases[] = {
      {"a hit by id", "<item id=\"" + Id(b_) + "\" section=\"Music\" file=\"/M/B.MP3\" title=\"old\"/>",
       {"/m/b.mp3|Song B|Band B|Music|False"}},
      {"a location mismatch falls back to a location search",
       "<item id=\"" + Id(a_) + "\" section=\"Music\" file=\"/m/c.mp3\"/>", {"/m/c.mp3|Song C|Band A|Music|False"}},
      {"no hit: a foreign entry from the attributes",
       "<item id=\"999\" section=\"Music\" file=\"/other/x.ogg\" artist=\"Someone\"/>",
       {"/other/x.ogg|x|Someone||True"}},
      {"no section: foreign", "<item file=\"/m/a.mp3\" title=\"Mine\"/>", {"/m/a.mp3|Mine|||True"}},
      {"a section that does not exist", "<item id=\"" + Id(a_) + "\" section=\"Films\" file=\"/m/a.mp3\"/>",
       {"/m/a.mp3|a|||True"}},
      {"a non-numeric id counts as 0", "<item id=\"x\" section=\"Music\" file=\"/m/a.mp3\"/>",
       {"/m/a.mp3|Song A|Band A|Music|False"}},
      {"items in document order, other elements skipped",
       "<item id=\"" + Id(c_) + "\" section=\"Music\"/><note/><item id=\"" + Id(a_) + "\" section=\"Music\"/>",
       {"/m/c.mp3|Song C|Band A|Music|False", "/m/a.mp3|Song A|Band A|Music|False"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(Own(c.items).get(), kShown), c.expected) << c.what;
  auto list = Own("<item id=\"" + Id(a_) + "\" section=\"Music\"/>");
  EXPECT_EQ(Entries(list.get(), {"id", "image", "external-id"}), Strings{Id(a_) + "||"});
}

// A foreign root and an empty list both load without an error; they just have no entries.
TEST_F(LibraryListTest, ListsThatAreNotOwnListsGiveNothing) {
  for (const char* text : {"<other><item id=\"1\" section=\"Music\"/></other>", "<playlist/>"})
    EXPECT_TRUE(Entries(Load(MakeCom<TSolvanPlayListLoader>().get(), temp_.Write("x.playlist", text)).get(), {"file"})
                    .empty())
        << text;
}

// The first query sorts only its own hits, giving C before A; sorting the whole result by name
// would put B between them. The items with a blank section or a blank filter add nothing, and
// neither stops the queries behind them.
TEST_F(LibraryListTest, SmartListsConcatenateTheirQueriesInDocumentOrder) {
  auto list = Smart(
      "<item section=\"Music\" filter=\"{artist} = 'Band A'\" order=\"item_name desc\"/>"
      "<item section=\" \" filter=\"1 = 1\"/>"
      "<item section=\"Music\" filter=\"  \"/>"
      "<item section=\"Music\" filter=\"{artist} = 'Band B'\"/>");
  EXPECT_EQ(Entries(list.get(), kShown), (Strings{"/m/c.mp3|Song C|Band A|Music|False",
                                                  "/m/a.mp3|Song A|Band A|Music|False",
                                                  "/m/b.mp3|Song B|Band B|Music|False"}));
}

TEST_F(LibraryListTest, AFilterThatIsMoreThanOneStatementGivesNothing) {
  // The filter closes a bracket early and opens another at its end, so inside a bracketed
  // condition it would read as three statements. The item count afterwards shows that the delete
  // did not run.
  auto list = Smart("<item section=\"Music\" filter=\"1); delete from items; select (1\"/>");
  EXPECT_TRUE(Entries(list.get(), {"file"}).empty());
  EXPECT_EQ(ItemCount(), 3);
}

// A section is a bare name in the library folder, never a path to a file.
TEST_F(LibraryListTest, SectionsThatArePathsAreNeverOpened) {
  // A real section file outside the library folder, holding the same items.
  std::string music_file;
  OleCheck(music_->get_FileName(&music_file));
  const std::string outside = temp_.File("elsewhere/Stolen.mlf");
  // The folder must exist first, as copy_file does not create it.
  std::filesystem::create_directories(temp_.File("elsewhere"));
  std::filesystem::copy_file(music_file, outside);
  const std::string bytes = ReadFile(outside);
  // The folder's path ends in "/", so the first parent_path only drops that slash and the second
  // goes up: "/r/library/" leads to "/r/other.mlf", where the section "../other" would land.
  const std::string beside = std::filesystem::path(library_folder_).parent_path().parent_path().string() + "/other.mlf";
  // Drops the four characters of ".mlf", so the path is tried both with its extension and as a
  // name that would get one added.
  const std::string stem = outside.substr(0, outside.size() - 4);
  for (const std::string& section : {std::string("../other"), outside, stem, std::string("sub\\Music"),
                                     std::string("..")}) {
    SCOPED_TRACE(section);
    // The id and file are those of a real song in "Music", yet the entry is foreign with the
    // caption "a", which shows that the section was not opened. A smart list has no attributes to
    // fall back on and gives no entry at all.
    EXPECT_EQ(Entries(Own("<item id=\"" + Id(a_) + "\" section=\"" + section + "\" file=\"/m/a.mp3\"/>").get(),
                      kShown),
              Strings{"/m/a.mp3|a|||True"});
    EXPECT_TRUE(Entries(Smart("<item section=\"" + section + "\" filter=\"1 = 1\"/>").get(), {"file"}).empty());
  }
  // Unchanged bytes show that the outside file was not written to, and the two checks below that
  // no new section file was made.
  EXPECT_EQ(ReadFile(outside), bytes);
  EXPECT_FALSE(std::filesystem::exists(beside));
  EXPECT_FALSE(std::filesystem::exists(library_folder_ + "../other.mlf"));
}

// What a web server's play list can make the player do: only play addresses.
TEST_F(LibraryListTest, DownloadedListsAreReadByTheirLoadersAndNameOnlyAddresses) {
  // LoadPlayList needs registered loaders; clearing first makes the table the same whatever ran
  // before.
  solvan::playlists::ClearPlayListLoaders();
  RegisterPlayListLoaders();
  solvan::testing::TListServer server;
  server.Serve("/x.pls", "[playlist]\nNumberOfEntries=1\nFile1=http://radio.example/live\nTitle1=Live\n");
  const std::string local = "<item id=\"" + Id(a_) + "\" section=\"Music\"/>";
  const std::string named = "/etc/passwd\nfile:///etc/passwd\nhttp://h/a.mp3\n";
  server.Serve("/x.m3u", named);
  server.Serve("/x.asx",
               "<asx><entry><ref href=\"/etc/passwd\"/></entry><entry><ref href=\"file:///etc/passwd\"/></entry>"
               "<entry><ref href=\"http://h/a.mp3\"/></entry></asx>");
  // The last entry decides in this format. Being a local path it leaves the list empty, and the
  // address before it does not step in.
  server.Serve("/last.asx", "<asx><entry><ref href=\"http://h/a.mp3\"/></entry><entry><ref href=\"/etc/passwd\"/></entry></asx>");
  server.Serve("/x.playlist", "<playlist>" + local + "<item file=\"/m/b.mp3\"/><item file=\"http://h/b.mp3\"/></playlist>");
  server.Serve("/x.smart-playlist", "<smartplaylist><item section=\"Music\" filter=\"1 = 1\"/></smartplaylist>");
  const struct {
    const char* path;
    Strings files;
  } cases[] = {
      {"/x.pls", {"http://radio.example/live"}},
      {"/x.m3u", {"http://h/a.mp3"}},
      {"/x.asx", {"http://h/a.mp3"}},
      {"/last.asx", {}},
      {"/x.playlist", {"http://h/b.mp3"}},
      {"/x.smart-playlist", {}},
  };
  for (const auto& c : cases) {
    ComPtr<ISolvanItemList> list;
    LoadPlayList(nullptr, server.Url(c.path), "", list);
    EXPECT_EQ(Entries(list.get(), {"file"}), c.files) << c.path;
  }
  // One request for each of the six cases, so no list was fetched twice.
  EXPECT_EQ(server.Requests(), 6);
  for (const char* ext : {"pls", "m3u", "asx", "playlist", "smart-playlist"})
    EXPECT_FALSE(std::filesystem::exists(GetDataFolder() + "http-playlist." + ext)) << ext;
  // The same lists on the user's own disk are the user's.
  const std::string m3u = temp_.Write("mine.m3u", named);
  ComPtr<ISolvanItemList> mine;
  LoadPlayList(nullptr, m3u, "", mine);
  EXPECT_EQ(Entries(mine.get(), {"file"}), (Strings{"/etc/passwd", "file:///etc/passwd", "http://h/a.mp3"}));
  solvan::playlists::ClearPlayListLoaders();
}

}  // namespace
