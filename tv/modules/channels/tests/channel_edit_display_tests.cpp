// The real program on a virtual X server, from the shipped template's home
// menu with the TV settings and the programme guide beside it: "TV
// Settings" opens the module; a new list is named on its on-screen
// keyboard, three channels are ticked and Back closes it page by page;
// the guide's filter page then offers the list, and choosing it shows its
// channels. The guide's listings lie around the real clock as in the
// guide's own display test: the half hour the test starts in stands for
// 14:30, and the first ticked channel's programme runs from 14:00 to 16:00
// there, so the test may run at any moment. CTest runs it at 1920x1080 and
// 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "testing/guide_listings.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::testing::ReadTextFile;

class ChannelEditDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  ChannelEditDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "channel-edit-display") {}

  void SetUp() override {
    // The template's entries show lineup 1.
    if (!SetUpModule(CHANNELS_FOLDER, "TvChannelEditModule",
                     {"TvChannelEditModule.so", "TvChannelEditModule.plugin", "TvChannelEditModule.tlb"}))
      return;
    LinkPlugin(GUIDE_FOLDER, "TvGuideModule", {"TvGuideModule.so", "TvGuideModule.plugin", "TvGuideModule.tlb"});
    const DATE half_hour_now = std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr)) * 48) / 48;
    solvan::tv::AcquireTVTypeLibrary();
    guidetest::ImportGuideListings(Listings(), 1, half_hour_now - 14.5 / 24);
    solvan::tv::ReleaseTVTypeLibrary();
  }

  std::string Listings() const { return base_ + "data/tv/listings.1.dat"; }
  // The first query row's first field; empty when there is none.
  std::string Query(const std::string& sql) const {
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(Listings());
    ComPtr<IDBTable> rows = db->GetTable(sql);
    return rows->Eof() ? std::string() : std::string(rows->Field(0));
  }

  // Waits for the count-th message of that header ("subject : FROM source ")
  // in the debug log; its value of that name.
  ::testing::AssertionResult Sent(const std::string& header, const std::string& name, size_t count,
                                  std::string* value) {
    if (!Holds(DebugLog(), "RECEIVE : " + header, count))
      return ::testing::AssertionFailure() << header << " #" << count << " not sent\n" << Diagnosis();
    const std::string log = ReadTextFile(DebugLog());
    size_t at = 0;
    for (size_t n = 0; n < count; ++n) at = log.find("RECEIVE : " + header, n == 0 ? 0 : at + 1);
    const size_t next = log.find("RECEIVE : ", at + 1);
    const size_t from = log.find("  " + name + " = ", at);
    if (from == std::string::npos || from > next)
      return ::testing::AssertionFailure() << header << " #" << count << " has no " << name << "\n" << Diagnosis();
    const size_t start = from + name.size() + 5;
    *value = log.substr(start, log.find_first_of("\r\n", start) - start);
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult OnPage(const std::string& page, size_t count = 1) {
    std::string shown;
    for (size_t n = 1; Sent("control.pages.show : FROM ", "page", n, &shown); ++n)
      if (shown == page && --count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << page << " not shown\n" << Diagnosis();
  }
};

TEST_F(ChannelEditDisplayTest, AListNamedAndTickedOnTheKeysShowsInTheGuidesFilterPage) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // The home menu's groups here: "TV Guide", then "TV Settings".
  PressHandled({XK_Down, XK_Return});
  ASSERT_TRUE(Showing("TVChannelEdit"));
  // "Modify Channel Lists"; below the lists, the buttons "New list" and "Back".
  PressHandled({XK_Return});
  ASSERT_TRUE(OnPage("currentchannellists"));
  PressHandled({XK_Down});
  PressHandled({XK_Left, XK_Return});
  ASSERT_TRUE(OnPage("list-name"));
  // The keys from their first, "clr": n four rows down and five across, e
  // and w on the row of q, s below w.
  PressHandled({XK_Down, XK_Down, XK_Down, XK_Down, XK_Right, XK_Right, XK_Right, XK_Right, XK_Right, XK_Return});
  PressHandled({XK_Up, XK_Up, XK_Left, XK_Left, XK_Left, XK_Return});
  PressHandled({XK_Left, XK_Return});
  PressHandled({XK_Down, XK_Return});
  std::string text;
  ASSERT_TRUE(Sent("control.keyboard.text : FROM keyboard ", "text", 4, &text));
  EXPECT_EQ(text, "news");
  // Back keeps the name: the list is saved, still empty, and its channels shown.
  PressHandled({XK_Escape});
  ASSERT_TRUE(OnPage("modifylist"));
  EXPECT_EQ(Query("select name from channel_lists"), "news");
  EXPECT_EQ(Query("select count(*) from channel_list_channels"), "0");
  // "Nine", "Ten" and "Eleven", the sixth to the eighth channels.
  PressHandled({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  PressHandled({XK_Down, XK_Return});
  PressHandled({XK_Down, XK_Return});
  EXPECT_EQ(Query("select group_concat( short_name , ',' ) from ( select c.short_name from channel_list_channels l , "
                  "channels c where c.channel_id = l.channel_id order by l.order_number )"),
            "Nine,Ten,Eleven");
  // Back to the lists, to the sections, and out of the module.
  PressHandled({XK_Escape});
  ASSERT_TRUE(OnPage("currentchannellists", 2));
  PressHandled({XK_Escape});
  ASSERT_TRUE(OnPage("mainpage", 2));
  PressHandled({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "Unloaded plug-in \"TV Channel Lists\"")) << Diagnosis();

  // The guide: below its eight channels the toolbar, on its first button;
  // two to the left, wrapping, is "Channel lists".
  PressHandled({XK_Up, XK_Return});
  ASSERT_TRUE(Showing("EPG"));
  for (int i = 0; i < 8; ++i) PressHandled({XK_Down});
  PressHandled({XK_Left, XK_Left, XK_Return});
  ASSERT_TRUE(OnPage("FilterPage"));
  // The list is the second item, after "All Channels": OK marks it, and
  // "Show these channels" below returns to the grid, now of its three
  // channels, with the toolbar in front. Up enters the grid on its last
  // row; three more reach the first, Nine, and stop there. Its programme
  // is on now: OK asks for its channel.
  PressHandled({XK_Down});
  std::string selected;
  ASSERT_TRUE(Sent("control.menu.selection-changed : FROM channellistmenu ", "selected", 1, &selected));
  EXPECT_EQ(selected, "1");
  PressHandled({XK_Return, XK_Down, XK_Return});
  ASSERT_TRUE(OnPage("EPGPage", 2));
  PressHandled({XK_Up, XK_Up, XK_Up, XK_Up});
  std::string direction;
  ASSERT_TRUE(Sent("control.epg.out-of-bounds : FROM epg ", "direction", 1, &direction));
  EXPECT_EQ(direction, "up");
  PressHandled({XK_Return});
  std::string channel;
  ASSERT_TRUE(Sent("tv.show : FROM ", "channel", 1, &channel));
  EXPECT_EQ(channel, Query("select channel_id from channels where short_name = 'Nine'"));
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
