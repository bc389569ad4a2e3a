/*
 * Tests the loader registry and LoadPlayList with a recording loader, temporary files and a local
 * web server. The fixture empties the registry around each test, because it is shared by the whole
 * process, and puts the default download limits back afterwards. Tests register a loader, load a
 * path, and then compare the resulting entries, what the loader recorded and how many requests the
 * server saw. The data folder is redirected through a test registry before the first test runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "platform/com/ref_counted.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "players/music/playlists/playlist_loader.h"
#include "players/music/playlists/tests/list_server.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::files::kInstallKeyPath;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::playlists::ClearPlayListLoaders;
using solvan::playlists::SetDownloadLimitsForTesting;
using solvan::playlists::TDownloadLimits;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::testing::ReadFile;
using solvan::testing::TListServer;

namespace {

// Reads a file of one address a line into entries; a missing file gives no
// list. Records what it was asked and what the file held at that moment.
class TLineLoader : public solvan::com::TRefCounted<IPlayListLoader> {
 public:
  explicit TLineLoader(std::string name = {}) : name_(std::move(name)) {}
  void Load(ISolvanItem* source, const std::string& path, ComPtr<ISolvanItemList>& list) override {
    // Recorded before the error and missing-file exits, so a test can inspect a call that gave no
    // list. The text is read now because a downloaded file is deleted after loading.
    ++calls;
    last_source = source;
    last_path = path;
    last_text = ReadFile(path);
    if (!error.empty()) throw std::runtime_error(error);
    // Leaves list as LoadPlayList set it, null, which then becomes an empty list for the caller.
    if (!std::filesystem::exists(path)) return;
    auto result = TSolvanItemList::Create();
    std::istringstream lines(last_text);
    for (std::string line; std::getline(lines, line);) {
      ComPtr<TDictionary> entry = TDictionary::CreateCounted();
      entry->SetValue("file", line);
      entry->SetValue("loader", name_);
      result->Add(entry.get());
    }
    list = result;
  }
  int calls = 0;
  // Not reference-counted: good for comparing identity while the test still holds the source.
  ISolvanItem* last_source = nullptr;
  std::string last_path, last_text, error;

 private:
  std::string name_;
};

// The data folder is read once per process: one for the whole program.
const std::string& DataFolder() {
  // Declared before folder, whose initialiser uses it. Both are static, so the redirected registry
  // lasts as long as the process may look up the data folder.
  static ScopedTestRegistry registry;
  static const std::string folder = [] {
    // Has to be written before GetDataFolder is called, since the value is read once and then
    // kept.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("data", registry.folder() + "data/");
    return GetDataFolder();
  }();
  return folder;
}

std::vector<std::string> Files(ISolvanItemList* list) {
  std::vector<std::string> files;
  int32_t n = 0;
  list->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<ISolvanItem> item;
    list->get_Items(i, item.put());
    Variant v;
    item->get_Values(Variant("file"), &v);
    files.push_back(VariantToString(v));
  }
  return files;
}

class PlayListRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
    DataFolder();
  }
  // Also clears before the test, so loaders registered elsewhere in the process cannot affect it.
  void SetUp() override { ClearPlayListLoaders(); }
  void TearDown() override {
    ClearPlayListLoaders();
    // The braces make a default limits object, 8 MiB and 30000 ms, undoing what a test set.
    SetDownloadLimitsForTesting({});
  }
  // Returns the same object that the registry holds, so a test can read its counters or set its
  // error after registering it.
  ComPtr<TLineLoader> Register(const std::string& key, const std::string& name = {}) {
    auto loader = MakeCom<TLineLoader>(name);
    RegisterPlayListLoader(key, loader);
    return loader;
  }
  // Passes an empty hint, so the extension comes from the path alone. The check for null holds
  // every load in these tests to the promise that a list always comes back.
  ComPtr<ISolvanItemList> Load(const std::string& path, ISolvanItem* source = nullptr) {
    ComPtr<ISolvanItemList> list;
    LoadPlayList(source, path, "", list);
    EXPECT_NE(list, nullptr);
    return list;
  }
  // Returns a fixed text when nothing is thrown, so a missing error shows up as a plain mismatch
  // in the comparison.
  static std::string ErrorOf(const std::string& path) {
    try {
      ComPtr<ISolvanItemList> list;
      LoadPlayList(nullptr, path, "", list);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  solvan::testing::TempFolder temp_;
};

TEST_F(PlayListRegistryTest, KeysMatchWithoutRegardToCase) {
  Register("m3u");
  EXPECT_TRUE(IsPlayListFile("/music/X.M3U"));
  EXPECT_FALSE(IsPlayListFile("/music/x.pls"));
  // The last part of this path equals the key, but without a dot it is not an extension.
  EXPECT_FALSE(IsPlayListFile("/music/m3u"));
  EXPECT_NE(FindPlayListLoader("M3U"), nullptr);

  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  EXPECT_FALSE(IsPlayListItem(item.get()));  // no "file"
  EXPECT_FALSE(IsPlayListItem(nullptr));
  item->SetValue("file", "/music/a.m3u");
  EXPECT_TRUE(IsPlayListItem(item.get()));
  item->SetValue("file", "/music/a.mp3");
  EXPECT_FALSE(IsPlayListItem(item.get()));
}

TEST_F(PlayListRegistryTest, TheFirstOfTwoRegistrationsIsFoundAndBothAreListed) {
  auto first = Register("m3u", "first");
  Register("pls");
  // Differs from the first key only in case, so lookup treats it as a duplicate, while the masks
  // keep its own spelling.
  Register("M3U", "second");
  EXPECT_EQ(FindPlayListLoader("m3u").get(), first.get());
  std::vector<std::string> masks;
  GetPlayListMasks(masks);
  EXPECT_EQ(masks, (std::vector<std::string>{"*.m3u", "*.pls", "*.M3U"}));

  const std::string file = temp_.Write("a.m3u", "/music/1.mp3\n");
  auto list = Load(file);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(Files(list.get()), std::vector<std::string>{"/music/1.mp3"});
}

TEST_F(PlayListRegistryTest, WithoutLoadersNothingIsAListAndEveryLoadIsEmpty) {
  std::vector<std::string> masks;
  GetPlayListMasks(masks);
  EXPECT_TRUE(masks.empty());
  TListServer server;
  server.Serve("/list.pls", "http://h/a.mp3\n");
  for (const std::string& path : {temp_.Write("a.m3u", "/x.mp3\n"), server.Url("/list.pls")})
    EXPECT_TRUE(Files(Load(path).get()).empty()) << path;
  // With no key registered, the address is not recognised as a play list, so the server is never
  // asked.
  EXPECT_EQ(server.Requests(), 0);
}

TEST_F(PlayListRegistryTest, ALocalListIsReadInPlaceWithItsSource) {
  auto loader = Register("m3u");
  const std::string file = temp_.Write("mix.m3u", "/music/1.mp3\nfile:///music/2.mp3\n");
  ComPtr<TDictionary> source = TDictionary::CreateCounted();
  auto list = Load(file, source.get());
  EXPECT_EQ(loader->last_path, file);
  EXPECT_EQ(loader->last_source, source.get());
  // Local lists are the user's own: every entry stays.
  EXPECT_EQ(Files(list.get()), (std::vector<std::string>{"/music/1.mp3", "file:///music/2.mp3"}));
  // Removal applies to downloaded copies; a list read in place must survive the load.
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(PlayListRegistryTest, AnHttpListIsDownloadedIntoTheDataFolderReadAndRemoved) {
  auto loader = Register("pls");
  TListServer server;
  server.Serve("/list.pls", "http://radio.example/stream\n");
  auto list = Load(server.Url("/list.pls"));
  EXPECT_EQ(server.Requests(), 1);
  // The name comes from a fixed stem and the extension, not from the address: "/list.pls" becomes
  // "http-playlist.pls".
  EXPECT_EQ(loader->last_path, DataFolder() + "http-playlist.pls");
  EXPECT_EQ(loader->last_text, "http://radio.example/stream\n");
  EXPECT_EQ(Files(list.get()), std::vector<std::string>{"http://radio.example/stream"});
  EXPECT_FALSE(std::filesystem::exists(DataFolder() + "http-playlist.pls"));
}

TEST_F(PlayListRegistryTest, HttpsAndStreamsAreNotDownloaded) {
  auto loader = Register("pls");
  TListServer server;
  server.Serve("/list.pls", "http://h/a.mp3\n");
  server.Serve("/stream", "audio");
  std::string https = server.Url("/list.pls");
  https.replace(0, 4, "https");
  for (const std::string& path : {https, server.Url("/stream")}) EXPECT_TRUE(Files(Load(path).get()).empty()) << path;
  EXPECT_EQ(server.Requests(), 0);
  // The stream address comes second and matches no loader, so the last recorded path is still the
  // https one. No such file exists on disk, so the loader gives no list and the result is empty.
  EXPECT_EQ(loader->last_path, https);  // handed to the loader as it stands
}

TEST_F(PlayListRegistryTest, ADownloadedListKeepsOnlyNetworkAddresses) {
  Register("m3u");
  TListServer server;
  // Nine entries, of which five have an accepted scheme. The expected result also shows that the
  // order is kept and that the upper-case scheme passes unchanged.
  server.Serve("/list.m3u",
               "/etc/passwd\nfile:///x\nhttp://h/a.mp3\nHTTPS://h/b.mp3\nmms://h/c\nmmsh://h/d\nrtsp://h/e\n"
               "../secret.mp3\nsmb://h/f\n");
  EXPECT_EQ(Files(Load(server.Url("/list.m3u")).get()),
            (std::vector<std::string>{"http://h/a.mp3", "HTTPS://h/b.mp3", "mms://h/c", "mmsh://h/d", "rtsp://h/e"}));
}

TEST_F(PlayListRegistryTest, ADownloadedSmartListIsNeverRun) {
  auto smart = Register("smart-playlist");
  TListServer server;
  server.Serve("/x.smart-playlist", "http://h/a.mp3\n");
  EXPECT_TRUE(Files(Load(server.Url("/x.smart-playlist")).get()).empty());
  // The file is fetched, but the loader is never called, so the empty result does not come from
  // filtering its entries.
  EXPECT_EQ(smart->calls, 0);
  // A local one is the user's own.
  EXPECT_EQ(Files(Load(temp_.Write("mine.smart-playlist", "/a.mp3\n")).get()).size(), 1u);
}

TEST_F(PlayListRegistryTest, FailedDownloadsRaiseTheDownloadError) {
  Register("pls");
  TListServer server;
  server.Serve("/silent.pls", TListServer::kSilent);
  server.Serve("/trickle.pls", TListServer::kTrickle);
  server.Serve("/endless.pls", TListServer::kEndless);
  // Each case fails for a different reason but must raise the same message. The trickle sends a
  // byte about every 100 ms, which never reaches the 5000 ms inactivity time-out, so its 1500 ms
  // total limit has to end it. The endless body instead runs into 262144 bytes, sixteen of the
  // server's 16384-byte blocks, well before its 30 seconds.
  struct Case {
    const char* path;
    const char* why;
    TDownloadLimits limits;
  } cases[] = {
      {"/missing.pls", "404", {}},
      {"/silent.pls", "nothing for longer than the inactivity time-out", {}},
      {"/trickle.pls", "a byte now and then, for longer than the whole time allowed", {1 << 20, 1500}},
      {"/endless.pls", "more bytes than a play list may have", {256 * 1024, 30000}},
  };
  for (const Case& c : cases) {
    // Set anew for every case, so the short total time of the trickle does not carry over to the
    // next one.
    SetDownloadLimitsForTesting(c.limits);
    const std::string url = server.Url(c.path);
    EXPECT_EQ(ErrorOf(url), "Error downloading playlist from " + url) << c.why;
  }
  // What the endless server sent stopped at the limit.
  EXPECT_LE(std::filesystem::file_size(DataFolder() + "http-playlist.pls"), 256u * 1024);
}

TEST_F(PlayListRegistryTest, ALoadersOwnErrorReachesTheCallerUnchanged) {
  auto loader = Register("m3u");
  loader->error = "Invalid play list";
  // Done once with a local file and once over http, because the download path has its own error
  // text that must not replace the loader's.
  EXPECT_EQ(ErrorOf(temp_.Write("bad.m3u", "x")), "Invalid play list");
  TListServer server;
  server.Serve("/bad.m3u", "x");
  EXPECT_EQ(ErrorOf(server.Url("/bad.m3u")), "Invalid play list");
}

TEST_F(PlayListRegistryTest, ClearingReleasesEveryLoader) {
  auto loader = Register("m3u");
  // AddRef returns the new count, and the Release after it restores the old one. With two
  // references, the test's and the registry's, held is 3; once the registry lets go, the same call
  // returns 2.
  const int32_t held = loader->AddRef();
  loader->Release();
  ClearPlayListLoaders();
  EXPECT_EQ(loader->AddRef(), held - 1);
  loader->Release();
  EXPECT_TRUE(solvan::playlists::PlayListLoaders().empty());
  EXPECT_FALSE(IsPlayListFile("a.m3u"));
}

}  // namespace
