// A new installation on a virtual X server: the real program seeds its
// configuration from the shipped template, whose home menu holds "Audio
// CD"; the music player, the CD information service (on a loopback CDDB
// server) and the module run in it, and drive E holds a CUE/BIN image. By
// arrows and Return alone the module is opened, its track list fills with
// the disc's titles, and OK on the first track plays it.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/drive_map.h"
#include "media/disc_info/tests/cddb_server.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/testing.h"
#include "testing/program_display.h"

namespace {

using solvan::testing::ReadTextFile;

// Puts the properties into the template's entry of that plug-in.
void Configure(const std::string& file, const std::string& plugin_id, const std::string& properties) {
  std::string text = ReadTextFile(file);
  const size_t entry = text.find("<plugin plugin-id=\"" + plugin_id + "\">");
  ASSERT_NE(entry, std::string::npos) << plugin_id;
  const size_t at = text.find("<plugin-properties/>", entry);
  ASSERT_NE(at, std::string::npos) << plugin_id;
  text.replace(at, std::string("<plugin-properties/>").size(), "<plugin-properties>" + properties + "</plugin-properties>");
  std::ofstream(file, std::ios::binary) << text;
}

class CdPlayerDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  CdPlayerDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "cd-player-display") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    run_.LinkPlugin(CD_PLAYER_FOLDER, "CdPlayerModule");
    run_.LinkPlugin(DISC_INFO_FOLDER, "DiscInfoService");
    run_.LinkPlugin(MUSIC_PLAYER_FOLDER, "MusicPlayerService");
    const std::string image = solvan::cdrom::WriteTestImage(base_, "disc", {{0}, {4000}, {9000}}, 15000);
    ASSERT_FALSE(image.empty());
    setenv(solvan::files::kDriveImagesVariable, ("E=" + image).c_str(), 1);
    const std::string query = solvan::cdrom::Disc::Open(image, nullptr)->CddbQuery(), id = query.substr(0, 8);
    server_.Set("cddb query " + query, "200 rock " + id + " Band / Record\r\n");
    server_.Set("cddb read rock " + id,
                "210 rock " + id + "\r\nDTITLE=Band / Record\r\nTTITLE0=First Song\r\nTTITLE1=Second\r\nTTITLE2=Third\r\n.\r\n");
    Configure(base_ + "root/wizard.xml", "{D5143B86-B9CD-46E8-86CE-5EB51A769CB8}",
              "<plugin-property name=\"freedb-url\">" + server_.Url() + "</plugin-property>");
  }
  void TearDown() override {
    ProgramDisplayTest::TearDown();
    unsetenv(solvan::files::kDriveImagesVariable);
  }
  ::testing::AssertionResult Logged(const std::string& part) {
    if (Holds(DebugLog(), part)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not logged\n" << Diagnosis();
  }

  cddbtest::CddbServer server_;
};

TEST_F(CdPlayerDisplayTest, TheDiscsTitlesAreShownAndOkPlaysATrack) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup", 1));
  // "Audio CD" is the only group whose module is installed: OK opens it.
  Press({XK_Return});
  ASSERT_TRUE(Showing("CDPlayer", 1));
  ASSERT_TRUE(Logged("DELIVER : cdinfo.result.get-details : TO Audio CD Module "));
  // The focus on the track list (LEFT from the buttons), the first track, OK.
  Press({XK_Left, XK_Home, XK_Return});
  ASSERT_TRUE(Logged("DELIVER : music.play : TO "));
  // The player plays the track with the title it was given.
  ASSERT_TRUE(Logged("  caption = First Song"));
  ASSERT_TRUE(Logged("  file = track:E:1:"));
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
