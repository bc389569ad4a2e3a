// The audio CD module on the default theme's screen in the plug-in test
// host. The test plays the music player: its "music.cd-tracks" come from
// CUE/BIN images that the drive map stands in for drives, read through
// libcdio, so the CDDB query texts are real. The CD information service
// runs beside the module against a loopback CDDB server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/drive_map.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/menu.h"
#include "media/disc_info/tests/cddb_server.h"
#include "media/disc_info/tests/lookup_wait.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/testing.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using solvan::testing::TempFolder;
using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace {

// Both plug-ins are loaded by these ids from the plug-in folder.
const char* const kModuleId = "{EB2BDFEC-A29C-4010-B955-C8F5D3DE2F40}";
const char* const kServiceId = "{D5143B86-B9CD-46E8-86CE-5EB51A769CB8}";

// A missing value reads as an empty text, so a test can compare it without asking first whether it
// is there.
std::string Text(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(""), &value));
  return solvan::oleauto::VariantToString(value);
}

// Opens the module in a test host and takes the music player's part by sending its messages. The
// tests then look at the screen's menu and labels and at the messages the host recorded, with no
// player running that could answer or change the queue.
class CdPlayerTest : public ::testing::Test {
 protected:
  CdPlayerTest() {
    // Three audio tracks each, of different lengths: different disc ids.
    e_ = solvan::cdrom::WriteTestImage(discs_.Path(), "e", {{0}, {4000}, {9000}}, 15000);
    // Drive F's disc differs from E's in its track starts and length, so that the two query texts
    // tell the drives apart.
    f_ = solvan::cdrom::WriteTestImage(discs_.Path(), "f", {{0}, {3000}, {7000}}, 12000);
    Insert(e_, f_);
  }
  ~CdPlayerTest() override {
    // The host goes first, so that no plug-in is still running when the drive map is taken away.
    host_.reset();
    unsetenv(solvan::files::kDriveImagesVariable);
  }
  // Drive E and F hold these images (a missing file: no disc).
  static void Insert(const std::string& e, const std::string& f) {
    // Overwrites the former value, so a test can change discs while the module is open and then
    // call Report.
    setenv(solvan::files::kDriveImagesVariable, ("E=" + e + ";F=" + f).c_str(), 1);
  }
  // The image must open as a disc, since the result is used without a test.
  static std::string QueryOf(const std::string& image) {
    return solvan::cdrom::Disc::Open(image, nullptr)->CddbQuery();
  }

  // The module opened (with the CD information service on the server
  // beside it when asked for).
  void Open(const Settings& settings = {}, bool with_service = false) {
    // A failed ASSERT in here ends only this helper, and the calling test goes on. A test that
    // opens the module twice resets host_ first.
    host_ = std::make_unique<PluginTestHost>(std::string(PLUGINS_FOLDER) + "/", true);
    if (with_service) {
      // Loaded before the module, so the service is already there when the first "cdinfo.query" is
      // sent.
      ASSERT_TRUE(host_->Load(kServiceId, {{"freedb-url", server_.Url()}})) << ::testing::PrintToString(host_->MainLog());
    }
    ASSERT_TRUE(host_->Load(kModuleId, settings)) << ::testing::PrintToString(host_->MainLog());
  }

  // The music player's answer for the drive, read from its disc as the
  // player does: the count, the query text and each track's length in ms.
  void Report(char letter) {
    const auto drive = solvan::files::DriveByLetter(letter);
    ASSERT_TRUE(drive);
    const auto disc = solvan::cdrom::Disc::Open(drive->device, nullptr);
    const std::string d(1, letter);
    // An empty drive is reported with a count of 0 and without a query text, so the module has
    // nothing to look up.
    if (!disc || !disc->Ready()) {
      host_->Send("music.cd-tracks", {{"drive", Variant(d)}, {"count", Variant(int32_t{0})}});
      return;
    }
    const auto& t = disc->Tracks();
    ASSERT_EQ(t.size(), 3u);
    // An audio CD has 75 sectors to the second: 4500 sectors are 4500 * 1000 / 75 = 60000 ms.
    const auto ms = [&](size_t i) { return Variant(static_cast<int32_t>(t[i].sectors * 1000 / 75)); };
    // The lengths go under "1" to "3", the same names the module uses for titles in its entries,
    // so these reports also show that lengths do not end up as captions.
    host_->Send("music.cd-tracks", {{"drive", Variant(d)},
                                    {"count", Variant(int32_t{3})},
                                    {"cddb-query", Variant(disc->CddbQuery())},
                                    {"1", ms(0)},
                                    {"2", ms(1)},
                                    {"3", ms(2)}});
  }

  // Asked of the host each time, because a test may replace the host and with it the screen.
  ComPtr<ISolvanScreen> Screen() const { return host_->MadeScreen("CDPlayer"); }
  ComPtr<ISolvanMenu> Menu() const {
    ComPtr<ISolvanControl> control;
    OleCheck(Screen()->get_Controls("menu", control.put()));
    return control.As<ISolvanMenu>();
  }
  // Each menu item's value of that name.
  Lines MenuValues(const std::string& name) const {
    Lines out;
    ComPtr<ISolvanMenu> menu = Menu();
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(i, item.put()));
      out.push_back(Text(item.get(), name));
    }
    return out;
  }
  std::string Data(const std::string& name) const {
    ComPtr<ISolvanItem> data;
    OleCheck(Screen()->get_Data(data.put()));
    return Text(data.get(), name);
  }
  bool Visible(const std::string& action) const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Screen()->get_ActionVisible(action, &visible));
    return visible != VARIANT_FALSE;
  }
  // Stands for a press of one of the screen's buttons, as the module's ScreenAction receives it.
  void Action(const std::string& action) { host_->Send("action", {{"action", Variant(action)}}); }
  // The subjects the module sent, with "name=value" of what sets them apart.
  Lines Sent(const Lines& subjects) const {
    // The lines keep the order of sending, not the order of the subjects asked for, so comparing
    // them also checks the sequence.
    Lines out;
    for (const auto& m : host_->Sent()) {
      if (std::find(subjects.begin(), subjects.end(), m.subject) == subjects.end()) continue;
      std::string line = m.subject;
      for (const auto& [name, value] : m.values) line += " " + name + "=" + value;
      // Each list item follows after " |", cut down to four names, so pictures and captions need
      // not be spelled out: "music.add-to-queue | track=1 file=track:E:1:".
      for (const auto& entry : m.list) {
        line += " |";
        for (const auto& [name, value] : entry)
          if (name == "file" || name == "track" || name == "title" || name == "artist") line += " " + name + "=" + value;
      }
      out.push_back(line);
    }
    return out;
  }
  // Needed where the service is involved, since its lookup on the server does not finish within
  // the call that started it.
  bool WaitFor(const std::function<bool()>& done) { return cddbtest::WaitFor(*host_, done); }

  TempFolder discs_;
  std::string e_, f_;
  cddbtest::CddbServer server_;
  // Declared last, so it is also destroyed before the server and the disc folder it works with.
  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(CdPlayerTest, OpeningAndClosingHoldAutoplayBackOnlyWhenItIsOff) {
  // Serves both as the filter and as the expected result, which fixes the order of the three
  // requests.
  const Lines asked{"music.send-queue", "music.send-state", "music.get-cd-tracks"};
  const struct {
    const char* autoplay;
    Lines open, close;
  } cases[] = {
      {"False", {"autoplay.cd.enable enable=False"}, {"autoplay.cd.enable enable=True"}},
      {"True", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.autoplay);
    // Without this, Open would build the new host while the old one still exists.
    host_.reset();
    Open({{"autoplay", c.autoplay}});
    EXPECT_EQ(Sent(asked), asked);
    EXPECT_EQ(Sent({"autoplay.cd.enable"}), c.open);
    EXPECT_EQ(Data("subtitle"), "Please insert an Audio CD");
    EXPECT_FALSE(Visible("next-drive"));
    EXPECT_FALSE(Visible("copy"));
    // Drops what was sent on opening, so that only the messages of closing are compared below.
    host_->ClearSent();
    host_->Send("plugin.closing");
    EXPECT_EQ(Sent({"autoplay.cd.enable"}), c.close);
  }
}

TEST_F(CdPlayerTest, TheFirstDriveToReportIsShownAndNextDriveSwitchesBackAndForth) {
  Open();
  host_->ClearSent();
  Report('E');
  EXPECT_FALSE(Visible("next-drive"));
  Report('F');
  // Both discs are looked up at once, although only drive E is on show.
  EXPECT_EQ(Sent({"cdinfo.query"}), (Lines{"cdinfo.query cddb-query=" + QueryOf(e_), "cdinfo.query cddb-query=" + QueryOf(f_)}));
  // F's report leaves the menu alone, because E has already filled it.
  EXPECT_EQ(MenuValues("file"), (Lines{"track:E:1:", "track:E:2:", "track:E:3:"}));
  EXPECT_EQ(MenuValues("caption"), (Lines{"Track 1", "Track 2", "Track 3"}));
  EXPECT_EQ(Data("subtitle"), "Compact Disc (E:)");
  EXPECT_TRUE(Visible("next-drive"));
  EXPECT_TRUE(Visible("copy"));
  // E is entry 0 and F entry 1, so the steps go to 1, to (1 + 1) % 2 = 0 and to 1 again.
  for (const char* drive : {"F", "E", "F"}) {
    Action("next-drive");
    EXPECT_EQ(MenuValues("file")[0], std::string("track:") + drive + ":1:");
    EXPECT_EQ(Data("subtitle"), std::string("Compact Disc (") + drive + ":)");
  }
}

TEST_F(CdPlayerTest, SelectAndPlayFollowTheQueueAndTheSelectState) {
  Open();
  Report('E');
  ComPtr<ISolvanMenu> menu = Menu();
  // The commands below must come from the menu; from elsewhere on the screen the module would
  // ignore SELECT and PLAY.
  OleCheck(menu.As<ISolvanControl>()->SetFocus());
  // Track 3 is queued and playing, track 2 queued.
  host_->Send("music.queue", {}, false, {{{"file", "track:E:2:"}}, {{"file", "track:E:3:"}}});
  host_->Send("music.event.current-item-changed", {{"file", Variant("track:E:3:")}});
  // Track 3 is both queued and current and gets the playing mark, track 2 is only queued, and
  // track 1 is neither.
  EXPECT_EQ(MenuValues("in-queue-image"), (Lines{"", "in-queue-indicator-img", "playing-indicator-img"}));

  const Lines player{"music.remove-from-queue", "music.clear-queue", "music.add-to-queue", "music.play"};
  const struct {
    const char* name;
    const char* select;  // the state of the action "select"
    int32_t index;
    const char* command;
    Lines sent;
  } cases[] = {
      {"select on a queued track removes it", "plays", 2, "SELECT", {"music.remove-from-queue"}},
      {"whatever the select state", "queues", 1, "SELECT", {"music.remove-from-queue"}},
      {"play on a queued track plays it alone", "queues", 2, "PLAY",
       {"music.clear-queue", "music.add-to-queue | track=3 file=track:E:3:", "music.play"}},
      {"select plays", "plays", 0, "SELECT",
       {"music.clear-queue", "music.add-to-queue | track=1 file=track:E:1:", "music.play"}},
      {"select queues", "queues", 0, "SELECT", {"music.add-to-queue | track=1 file=track:E:1:", "music.play"}},
  };
  // The cases share one open module. As no player acts on the messages, tracks 2 and 3 stay queued
  // throughout, and the third case still finds track 3 marked after the first has asked for its
  // removal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OleCheck(Screen()->put_ActionState("select", c.select));
    // The index counts from 0, so index 2 selects track 3.
    OleCheck(menu->put_SelectedIndex(c.index));
    host_->ClearSent();
    host_->Command(c.command);
    Lines sent = Sent(player);
    // The removal carries all values of the menu item. Only its file is checked, and the line is
    // then cut to the subject to fit the table.
    if (!sent.empty() && sent[0].rfind("music.remove-from-queue", 0) == 0) {
      EXPECT_NE(sent[0].find("file=track:E:" + std::to_string(c.index + 1) + ":"), std::string::npos) << sent[0];
      sent[0] = "music.remove-from-queue";
    }
    EXPECT_EQ(sent, c.sent);
  }
  // The items handed to the player show the CD's pictures.
  ComPtr<ISolvanItem> selected;
  // Still the first track, which the last case selected; the module marked the menu item itself
  // before copying it.
  OleCheck(menu->get_Selected(selected.put()));
  EXPECT_EQ(Text(selected.get(), "otitle"), "logo-cdplayer");
  EXPECT_EQ(Text(selected.get(), "image"), "cd-coverart");

  host_->ClearSent();
  // The last case left the state at "queues", with which no "music.clear-queue" would be sent.
  OleCheck(Screen()->put_ActionState("select", "plays"));
  Action("play-all");
  EXPECT_EQ(Sent(player), (Lines{"music.clear-queue",
                                 "music.add-to-queue | track=1 file=track:E:1: | track=2 file=track:E:2:"
                                 " | track=3 file=track:E:3:",
                                 "music.play"}));
}

TEST_F(CdPlayerTest, ARemovedDiscEmptiesTheListAndTakesTheFocusOffIt) {
  Open();
  Report('E');
  OleCheck(Menu().As<ISolvanControl>()->SetFocus());
  host_->Deliver();
  ASSERT_EQ(host_->FocusedControl(), "menu");
  // No image of this name was written, so E now reads as empty while F keeps its disc.
  Insert(discs_.Path() + "none.cue", f_);
  host_->ClearSent();
  // E is the drive on show, so its report is redrawn even with a count of 0.
  Report('E');
  EXPECT_TRUE(MenuValues("file").empty());
  // The entry of E remains with no tracks, which is why the text names the drive, unlike the one
  // shown before any report.
  EXPECT_EQ(Data("subtitle"), "Please insert an Audio CD (E:)");
  EXPECT_FALSE(Visible("copy"));
  host_->Deliver();
  // Refill saw the focus on the menu it had just emptied and sent it back.
  EXPECT_NE(host_->FocusedControl(), "menu");
  EXPECT_TRUE(Sent({"cdinfo.query"}).empty());
}

TEST_F(CdPlayerTest, BackMovesFromTheTracksToTheButtonsAndThenCloses) {
  Open();
  Report('E');
  OleCheck(Menu().As<ISolvanControl>()->SetFocus());
  host_->Deliver();
  host_->ClearSent();
  // From the menu, BACK only moves the focus; the module must not ask to be closed yet.
  host_->Command("BACK");
  EXPECT_EQ(host_->FocusedControl(), "actions-menu");
  EXPECT_TRUE(Sent({"plugin.close"}).empty());
  // The focus is now outside the menu but on the same screen, so this BACK closes the module.
  host_->Command("BACK");
  EXPECT_EQ(Sent({"plugin.close"}).size(), 1u);
}

// The module with the CD information service and the server: the disc gets
// its names, a second details answer changes nothing, a new report starts
// over, and "copy" carries titles only once there are any.
TEST_F(CdPlayerTest, TheServiceNamesTheDiscAndCopyCarriesTheTitles) {
  // The query text begins with the eight digits of the disc id, which the server's answers have to
  // repeat.
  const std::string query = QueryOf(e_), id = query.substr(0, 8);
  server_.Set("cddb query " + query, "200 rock " + id + " Band / Record\r\n");
  server_.Set("cddb read rock " + id,
              "210 rock " + id + "\r\nDTITLE=Band / Record\r\nDYEAR=1994\r\nTTITLE0=One\r\nTTITLE1=Guest / Two\r\n"
              "TTITLE2=Three\r\n.\r\n");
  Open({}, true);
  Report('E');
  // Sent before any waiting, while the disc has no names yet.
  Action("copy");
  // The request goes out all the same, with three tracks whose titles and artists are empty.
  const Lines blank{"music.cd-copier.start-copy drive=E count=3 cddb-query=" + query +
                    " | track=1 title= artist= | track=2 title= artist= | track=3 title= artist="};
  EXPECT_EQ(Sent({"music.cd-copier.start-copy"}), blank);

  const Lines named{"One", "Two", "Three"};
  // The captions change from "Track 1" and so on only when the query and the details have both
  // been answered.
  ASSERT_TRUE(WaitFor([&] { return MenuValues("caption") == named; })) << ::testing::PrintToString(MenuValues("caption"));
  EXPECT_EQ(Data("title"), "Record");
  EXPECT_EQ(Data("subtitle"), "Band");
  // Album data belongs to the disc, and Refill writes it to each of the three items.
  EXPECT_EQ(MenuValues("year"), (Lines{"1994", "1994", "1994"}));
  host_->ClearSent();
  Action("copy");
  const Lines copy = Sent({"music.cd-copier.start-copy"});
  ASSERT_EQ(copy.size(), 1u);
  // The title "Guest / Two" is split into an artist and a title; the other two tracks take the
  // artist of the disc.
  EXPECT_NE(copy[0].find(" | track=1 title=One artist=Band | track=2 title=Two artist=Guest | track=3 title=Three "
                         "artist=Band"),
            std::string::npos)
      << copy[0];

  // A second answer for a named disc is ignored.
  host_->Send("cdinfo.result.get-details", {{"cddb-query", Variant(query)}, {"album", Variant("Other")}}, false,
              {{{"title", "X"}}, {{"title", "Y"}}, {{"title", "Z"}}});
  // The entry already has its names, so neither the titles nor the album of this answer get
  // through.
  EXPECT_EQ(MenuValues("caption"), named);
  EXPECT_EQ(Data("title"), "Record");

  // A new report clears what was learned and asks again; the service
  // answers from its cache.
  const size_t asked = server_.Targets().size();
  host_->ClearSent();
  Report('E');
  // The cleared entry makes the module ask again, although the disc is the same.
  EXPECT_EQ(Sent({"cdinfo.query"}), Lines{"cdinfo.query cddb-query=" + query});
  EXPECT_TRUE(WaitFor([&] { return MenuValues("caption") == named; }));
  // The names came back without another request to the server.
  EXPECT_EQ(server_.Targets().size(), asked);
}

}  // namespace
