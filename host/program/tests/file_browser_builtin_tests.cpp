// The file browser built-in with the default theme's "filebrowser-bi" over
// a small folder tree: the start folder, entering folders and choosing files
// with the remote, and the answers.
#include <filesystem>
#include <fstream>

#include "host/program/tests/screen_builtins_env.h"
#include "interfaces/menu_files.h"
#include "interfaces/screen_controls.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace builtintest;

namespace {

// The fixture lays out a small folder tree and serves it as the browser's only root. Label and
// Folder need an open screen, while Chosen reads the answer after the screen has gone.
class FileBrowserBuiltinTest : public ScreenBuiltinTest {
 protected:
  void SetUp() override {
    ScreenBuiltinTest::SetUp();
    // Creates "root" and "music" on the way to "baroque"; the file below can be written only once
    // "music" exists.
    std::filesystem::create_directories(root + "music/baroque");
    std::filesystem::create_directories(root + "photos");
    std::ofstream(root + "music/song.mp3") << "x";
    browser = AddBuiltin<TFileBrowserBI>();
  }
  std::string Label() {
    ComPtr<ISolvanControl> control;
    OleCheck(browser->Screen()->get_Controls("text", control.put()));
    std::string caption;
    OleCheck(control.As<ISolvanLabel>()->get_Caption(&caption));
    return caption;
  }
  std::string Folder() {
    ComPtr<ISolvanControl> control;
    OleCheck(browser->Screen()->get_Controls("filebrowser", control.put()));
    std::string folder;
    OleCheck(control.As<ISolvanFileBrowser>()->get_Folder(&folder));
    return folder;
  }
  // The ASSERT here leaves only this helper, not the test that called it.
  void Show(const std::string& folder) {
    Request(asker, "filebrowser.show",
            {{"root_folders", Variant(root)}, {"folder", Variant(folder)}, {"id", Variant("rec")}});
    ASSERT_NE(browser->Screen(), nullptr) << ::testing::PrintToString(logs.Main());
  }
  // With no answer or several, the count is returned as text, so that the caller's comparison
  // fails with a readable reason.
  std::string Chosen() {
    const std::vector<TAnswer> got = AnswersTo(asker, "filebrowser.ok");
    if (got.size() != 1) return "(" + std::to_string(got.size()) + " answers)";
    EXPECT_TRUE(got[0].Has("id=rec"));
    for (const std::string& v : got[0].values)
      if (v.rfind("folder=", 0) == 0) return v.substr(7);
    // Reached when the answer has no value starting with "folder=", the seven characters cut off
    // above.
    return "(no folder)";
  }

  // Must stay declared before root, whose initializer reads its path.
  solvan::testing::TempFolder folder_{"fb-builtin"};
  std::string root = folder_.Path() + "root/";
  TFileBrowserBI* browser = nullptr;
};

TEST_F(FileBrowserBuiltinTest, AStartFolderBelowARootOpensThereAndShowsItsPath) {
  Show(root + "music");
  EXPECT_TRUE(Shown(browser->Screen()));
  EXPECT_EQ(Label(), root + "music");
  EXPECT_EQ(Folder(), root + "music");
  EXPECT_EQ(FocusedName(), "filebrowser");
}

// SELECT enters "music" with Back focused. Three DOWNs then pass "baroque" and "song.mp3" and
// leave the list, where SELECT confirms "music". A file needs SELECT on itself first, then DOWN
// and SELECT to confirm.
TEST_F(FileBrowserBuiltinTest, TheRemoteChoosesAFolderOrAFile) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> keys;
    std::string chosen;
  };
  // At the root: "music" then "photos"; in "music": Back, "baroque", "song.mp3".
  const Case cases[] = {
      {"enter a folder", {"SELECT", "DOWN", "DOWN", "DOWN", "SELECT"}, root + "music"},
      {"enter and leave", {"SELECT", "SELECT", "DOWN", "DOWN", "SELECT"}, root},
      {"a file", {"SELECT", "DOWN", "DOWN", "SELECT", "DOWN", "SELECT"}, root + "music/song.mp3"},
      {"a folder inside", {"SELECT", "DOWN", "SELECT", "DOWN", "SELECT"}, root + "music/baroque"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    Show("");
    Commands(c.keys);
    EXPECT_EQ(Chosen(), c.chosen);
    // The prefix covers cancel too, so the bystander must have received no answer of either kind.
    EXPECT_TRUE(AnswersTo(bystander, "filebrowser.").empty());
    EXPECT_EQ(browser->Screen(), nullptr);
  }
}

TEST_F(FileBrowserBuiltinTest, BackCancelsAndCloseAnswersNothing) {
  Show(root + "music");
  // Keeps the screen alive for the check after Back.
  ComPtr<ISolvanScreen> screen(browser->Screen());
  Commands({"BACK"});
  std::vector<TAnswer> got = AnswersTo(asker, "filebrowser.cancel");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].values.empty());
  EXPECT_FALSE(Shown(screen.get()));

  // Without this the cancel above would still match the "filebrowser." prefix in the last check.
  answers.clear();
  Show(root);
  screen = browser->Screen();
  Request(bystander, "filebrowser.close", {});
  EXPECT_FALSE(Shown(screen.get()));
  EXPECT_EQ(browser->Screen(), nullptr);
  EXPECT_TRUE(AnswersTo(asker, "filebrowser.").empty());
}

}  // namespace
