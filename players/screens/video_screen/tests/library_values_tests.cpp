// A queue item's media-library values against a real media library in a
// registry of the test's own; a section name from outside never reaches a
// file beside the library folder (watched with inotify).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "players/screens/video_screen/library_values.h"
#include "players/video/window/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::video_screen::AddLibraryValues;

namespace {

// The names of the files opened in a folder while it is watched.
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CREATE);
  }
  ~OpenedFiles() {
    if (fd_ >= 0) close(fd_);
  }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;
  bool Watching() const { return fd_ >= 0; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0) names.emplace_back(event->name);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

ComPtr<ISolvanItem> Item(std::initializer_list<std::pair<const char*, const char*>> values) {
  ComPtr<ISolvanItem> item = TDictionary::CreateCounted();
  for (const auto& [name, value] : values) OleCheck(item->put_Values(Variant(name), Variant(value)));
  return item;
}

TEST(LibraryValuesTest, TheLibraryItemLendsItsTagsAndPicture) {
  solvan::testing::VideoLibrary library;
  ComPtr<ISLItem> film = library.Add("videos", "Film", "/videos/film.avi", "ext-7", {{"genre", "Drama"}});
  OleCheck(film->put_Image("/pictures/film.jpg"));
  int32_t id = 0;
  OleCheck(film->get_ID(&id));
  const std::string id_text = std::to_string(id);
  struct Case {
    const char* name;
    ComPtr<ISolvanItem> item;
    std::string genre, image;
  };
  const Case cases[] = {
      {"by external id", Item({{"section", "videos"}, {"externalid", "ext-7"}}), "Drama", "/pictures/film.jpg"},
      {"by id", Item({{"section", "videos"}, {"id", id_text.c_str()}}), "Drama", "/pictures/film.jpg"},
      {"not in the library", Item({{"section", "videos"}, {"externalid", "none"}, {"image", "own.jpg"}}), "",
       "own.jpg"},
      {"a section that does not exist", Item({{"section", "missing"}, {"externalid", "ext-7"}}), "", ""},
      {"no section", Item({{"externalid", "ext-7"}}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddLibraryValues(library.Library().get(), c.item.get());
    EXPECT_EQ(ItemText(c.item.get(), "genre"), c.genre);
    EXPECT_EQ(ItemText(c.item.get(), "image"), c.image);
  }
  EXPECT_FALSE(std::filesystem::exists(library.Folder() + "missing.mlf"));
}

// Queue items come from any sender, the network included.
TEST(LibraryValuesTest, ASectionOutsideTheLibraryFolderIsNeverOpened) {
  solvan::testing::VideoLibrary library;
  const std::string beside = library.Folder() + "../";
  // A section one folder up, holding the item the request asks for; planted
  // by its path, since "../x" would name a file beside the working folder.
  library.Add(beside + "x.mlf", "Secret", "/secret.avi", "ext-9", {{"genre", "Hidden"}});
  OpenedFiles opened(beside);
  ASSERT_TRUE(opened.Watching());
  for (const char* section : {"../x", "..", "library/../../x", "/x", "\\x"}) {
    SCOPED_TRACE(section);
    ComPtr<ISolvanItem> item = Item({{"section", section}, {"externalid", "ext-9"}, {"name", "Own"}});
    AddLibraryValues(library.Library().get(), item.get());
    EXPECT_EQ(ItemText(item.get(), "genre"), "");
    EXPECT_EQ(ItemText(item.get(), "name"), "Own");
  }
  for (const std::string& name : opened.Names()) EXPECT_EQ(name.find("x.mlf"), std::string::npos) << name;
}

}  // namespace
