// The mini guide owned by a small TV module in the plug-in test host, on the
// default theme's pop-ups "tv-miniepg" and "tv-miniguide", over a lineup
// saved through the real engine: channels 3, 7 and 12, and on 7 a programme
// on now, two later today (one to be recorded) and one after midnight. The
// zone puts now around noon, so every programme falls on the day its case
// names. Typed numbers and the idle time-out wait on the test host's clock.
// The channel lookups run over the engine's lists of the same file.
#include <cairo.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "interfaces/menu_epg.h"
#include "interfaces/slider.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "testing/screen_probe.h"
#include "testing/temp_folder.h"
#include "tv/modules/common/tests/module_fixture.h"
#include "tv/player/miniguide/channel_finder.h"

namespace {

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::testing::ScreenControl;
using solvan::testing::ScreenDataText;
using Strings = std::vector<std::string>;

// The plug-in id of the module that owns the guide; Open asks the host to load it.
constexpr char kFixture[] = "{3E9B7C14-6D2A-4F58-A1C3-9B0E5D7F2A61}";
// Values of the "miniguide-type" property, which also serve as the parameters of the cases that
// run in both styles.
constexpr const char* kGrid = "0";
constexpr const char* kSingle = "1";

// A fixed zone in which the local time is now between 12:00 and 13:00.
std::string NoonZone() {
  // The offset is the UTC hour less twelve. At 17:25 UTC the text is "MGT5" and the local time
  // 12:25; at 03:10 UTC it is "MGT-9" and the local time 12:10.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // POSIX offsets count west of Greenwich: "MGT-5" is five hours ahead. The
  // name needs three letters at least, or the zone silently reads as UTC.
  return "MGT" + std::to_string(utc.tm_hour - 12);
}

// Runs the guide inside its owner: the cases drive it with messages and commands through the host,
// then read the outcome from the pop-up's data and controls, the messages sent and the debug log.
class MiniguideTest : public tvmodtest::ModuleTest {
 protected:
  // Kept apart from Prepare so that a derived fixture can write its theme files first and then
  // pass their folder.
  void SetUp() override { Prepare(""); }

  void Prepare(const std::string& theme_folder) {
    now_ = tvmodtest::Now();
    StartHost(FIXTURE_FOLDER, theme_folder);
    // Passes each move of the host's timer clock on to clock_, so that one AdvanceTimers call also
    // drives the wait of a typed number.
    host->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    lineup_ = SaveLineup("Mini");
    // Id (4, 5, 6), number (3, 7, 12) and list index (0, 1, 2) differ for each channel, so mixing
    // them up shows as a wrong result.
    PutChannel(lineup_, 4, 3, "Three");
    PutChannel(lineup_, 5, 7, "Seven");
    PutChannel(lineup_, 6, 12, "Twelve");
    // Start and end are minutes from now. At 12:20 this one runs from 11:50 to 12:50, and the next
    // two follow without a gap until 14:50.
    PutProgram(lineup_, 51, 5, -30, 30, "Live Match");
    PutProgram(lineup_, 52, 5, 30, 90, "Late Film");
    PutProgram(lineup_, 53, 5, 90, 150, "Night Quiz");
    // Thirteen hours after a time between 12:00 and 13:00 lies between 01:00 and 02:00, so this
    // programme falls on the next day whatever the minute of the run.
    PutProgram(lineup_, 54, 5, 13 * 60, 14 * 60, "Small Hours");
    // Carries the id, channel and times of "Night Quiz", whose red recording mark depends on it.
    PutSchedule(lineup_, 1, 53, 5, 90, 150);
    // Channel id 4 gets no programme: the cases for a channel without listings and for a grid with
    // nothing selected rely on that.
    PutProgram(lineup_, 61, 6, -60, 60, "Twelve Live");
  }

  // The fixture loaded with the guide of that style, on the channel at that index.
  void Open(const char* style, int32_t channel_index = 1) {
    // The default index 1 is channel 7, the one with four programmes. The pop-up exists once the
    // module is loaded but stays hidden until Toggle.
    ASSERT_TRUE(host->Load(kFixture, {{"lineup", std::to_string(lineup_)}, {"miniguide-type", style}}))
        << ::testing::PrintToString(host->MainLog());
    host->Send("fixture.channel", {{"index", Variant(channel_index)}});
    ASSERT_TRUE(Popup()) << ::testing::PrintToString(host->MainLog());
  }
  void Toggle() { host->Send("fixture.toggle"); }

  // Tries the grid first and falls back to the other style when the host has made no grid. Each
  // case opens one style, so the answer is unambiguous.
  ComPtr<ISolvanScreen> Popup() const {
    ComPtr<ISolvanScreen> grid = host->MadeScreen("tv-miniepg");
    return grid ? grid : host->MadeScreen("tv-miniguide");
  }
  bool Shown() const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(Popup()->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  std::string Data(const std::string& name) const { return ScreenDataText(Popup().get(), name); }
  // A missing control is recorded as a failure and then counts as hidden. An ASSERT would not
  // compile here, since it returns without a value.
  bool Visible(const std::string& control) const {
    ComPtr<ISolvanControl> c = ScreenControl<ISolvanControl>(Popup().get(), control);
    EXPECT_TRUE(c) << control;
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (c) OleCheck(c->get_Visible(&visible));
    return visible != VARIANT_FALSE;
  }
  ComPtr<ISolvanEPG> Grid() const { return ScreenControl<ISolvanEPG>(Popup().get(), "epgcontrol"); }
  // Gives empty text when the grid has nothing selected, so a case can test for that state.
  std::string GridSelected(const char* value) const {
    ComPtr<ISolvanItem> item;
    OleCheck(Grid()->get_Selected(item.put()));
    return ItemText(item.get(), value);
  }
  // The values of what the fixture told with that subject.
  Strings Told(const std::string& subject, const std::string& value) const {
    // Keeps order and repeats, so comparing the whole list with one entry also shows that the
    // message was not sent twice.
    Strings out;
    for (const auto& m : SentWith(subject)) out.push_back(m.Value(value));
    return out;
  }
  // Matches any part of a line: "guide passed command x" is also found in a line about "xy", so
  // check for the shorter command before sending the longer one.
  bool Logged(const std::string& line) const {
    for (const std::string& l : host->DebugLog())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  void Type(const std::string& digits) {
    for (const char c : digits) host->Command(std::string(1, c));
  }

  // A member, so the zone is in force before SetUp reads the time and stores the programmes.
  solvan::tv::testing::ZoneScope noon_{NoonZone().c_str()};
  solvan::ui::ManualClock clock_{1'000'000};
  // Has to follow clock_, which it refers to: members are destroyed in reverse order, so the scope
  // ends before its clock.
  solvan::ui::ScopedClock scoped_clock_{clock_};
  int32_t lineup_ = 0;
};

// ---- Both styles ----

class MiniguideStyleTest : public MiniguideTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Compares texts; comparing the bare pointers would test addresses.
  bool IsGrid() const { return std::string(GetParam()) == kGrid; }
};

TEST_P(MiniguideStyleTest, TogglePopsUpTheStyleAndBackOrTenIdleSecondsHideIt) {
  Open(GetParam());
  ASSERT_TRUE(host->MadeScreen(IsGrid() ? "tv-miniepg" : "tv-miniguide"));
  EXPECT_FALSE(Shown());
  Toggle();
  ASSERT_TRUE(Shown());
  host->Command("BACK");
  EXPECT_FALSE(Shown());
  Toggle();
  ASSERT_TRUE(Shown());
  // 9000 ms is short of the ten-second limit; the 1500 ms that follow make 10500 ms, just past it.
  // A command in between would start the count anew.
  host->AdvanceTimers(9000);
  EXPECT_TRUE(Shown());
  host->AdvanceTimers(1500);
  EXPECT_FALSE(Shown()) << "ten seconds without a command close it";
  Toggle();
  Toggle();
  EXPECT_FALSE(Shown());
}

TEST_P(MiniguideStyleTest, TypedDigitsShowThenChooseTheirChannelASecondAfterTheLast) {
  Open(GetParam());
  Toggle();
  ASSERT_TRUE(Shown());
  // Other timers may run while the pop-up shows, so the count before the first digit is the
  // measure: a return to it means the number's own timer has stopped.
  const int timers = clock_.RunningTimers();
  host->Command("1");
  // With digits at 0 and 600 ms the wait ends at 1600 ms. The checks fall at 1590 ms, still "12",
  // and at 1610 ms, gone. Counted from the first digit, the wait would have ended at 1000 ms.
  host->AdvanceTimers(600);
  host->Command("2");
  EXPECT_EQ(Data("channel-change"), "12");
  // While a number is being typed, "status" takes the place of "channels"; the commit swaps them
  // back.
  EXPECT_FALSE(Visible("channels"));
  EXPECT_TRUE(Visible("status"));
  EXPECT_TRUE(Logged("guide took command 2"));
  host->AdvanceTimers(990);
  EXPECT_EQ(Data("channel-change"), "12") << "the wait starts again at each digit";
  host->AdvanceTimers(20);
  EXPECT_EQ(Data("channel-change"), "");
  EXPECT_TRUE(Visible("channels"));
  EXPECT_FALSE(Visible("status"));
  EXPECT_EQ(clock_.RunningTimers(), timers);
  if (IsGrid()) {
    EXPECT_EQ(GridSelected("channel-number"), "12");
  }
  EXPECT_EQ(Data("program-title"), "Twelve Live");
  // Eleven digits do not read as a 32-bit number: no channel, the entry gone.
  Type("99999999999");
  // The entry shows as typed and is read as a number at the commit. The largest 32-bit value,
  // 2147483647, has ten digits, so this entry fails to read and channel 12 stays.
  EXPECT_EQ(Data("channel-change"), "99999999999");
  host->AdvanceTimers(1000);
  EXPECT_EQ(Data("channel-change"), "");
  EXPECT_EQ(Data("program-title"), "Twelve Live");
  EXPECT_EQ(clock_.RunningTimers(), timers);
}

// Without the naming function the two runs would be listed by index, 0 and 1.
INSTANTIATE_TEST_SUITE_P(Styles, MiniguideStyleTest, ::testing::Values(kGrid, kSingle),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == kGrid ? "Grid" : "SingleProgramme";
                         });

// ---- Typed numbers ----

// A one-character command is the guide's while it shows, whoever sends it.
TEST_F(MiniguideTest, OneCharacterCommandsAreTakenOnlyWhileTheGuideShows) {
  Open(kSingle);
  // Still hidden: a letter and a digit both go past the guide.
  host->Send("command", {{"command", Variant("x")}});
  host->Send("command", {{"command", Variant("5")}});
  EXPECT_TRUE(Logged("guide passed command x"));
  EXPECT_TRUE(Logged("guide passed command 5"));
  Toggle();
  // Now shown: "x" is taken although it is no digit, and enters nothing; "xy" passes because it
  // has two characters.
  host->Send("command", {{"command", Variant("x")}});
  host->Send("command", {{"command", Variant("xy")}});
  EXPECT_TRUE(Logged("guide took command x"));
  EXPECT_TRUE(Logged("guide passed command xy"));
  EXPECT_EQ(Data("channel-change"), "");
}

// ---- Channels ----

TEST_F(MiniguideTest, ChannelMovesWrapAtEitherEnd) {
  // DOWN steps one index back and UP one forward. From 0, DOWN wraps to 2, number 12; from 2, UP
  // wraps to 0, number 3. The last row has to end on channel 3, as the checks after the loop need
  // the channel without listings.
  struct Case {
    int32_t from;
    const char* command;
    const char* number;
  } cases[] = {{0, "DOWN", "12"}, {2, "UP", "3"}, {0, "UP", "7"}, {1, "DOWN", "3"}};
  Open(kSingle);
  Toggle();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.command);
    // Each row sets its own start, since the guide moves the index itself.
    host->Send("fixture.channel", {{"index", Variant(c.from)}});
    host->Command(c.command);
    EXPECT_EQ(Data("channel-number"), c.number);
  }
  // A channel without listings shows as itself, with nothing of the one before.
  EXPECT_EQ(Data("channel-short-name"), "Three");
  EXPECT_EQ(Data("program-title"), "");
  // The only wanted channel stays itself either way.
  Exec(lineup_, "update channels set wanted = 0 where channel_id <> 6");
  // Replaces the list of three read earlier. The fresh one has just channel id 6 at index 0, and a
  // step either way wraps back to 0.
  host->Send("fixture.read-channels");
  for (const char* command : {"UP", "DOWN"}) {
    host->Send("fixture.channel", {{"index", Variant(int32_t{0})}});
    host->Command(command);
    EXPECT_EQ(Data("channel-number"), "12") << command;
    EXPECT_EQ(Data("program-title"), "Twelve Live") << command;
  }
}

// ---- One programme at a time ----

TEST_F(MiniguideTest, TheArrowsPageTheChannelsProgrammesWithTheirMarks) {
  // The triangles tell whether an earlier or a later programme can be paged to. The "next" text is
  // compared only while the progress bar is hidden, so the first row's "Today" is not checked.
  struct Case {
    const char* title;
    const char* left;
    const char* right;
    const char* next;
    bool progress_shown;
    const char* record;
  } cases[] = {
      {"Live Match", "", "draw:rtriangle", "Today", true, "."},
      {"Late Film", "draw:ltriangle", "draw:rtriangle", "Next Program", false, "."},
      {"Night Quiz", "draw:ltriangle", "draw:rtriangle", "Today", false, "draw:redcircle"},
      {"Small Hours", "draw:ltriangle", "", "Tomorrow", false, "."},
  };
  Open(kSingle);
  Toggle();
  ASSERT_TRUE(Shown());
  // Each pass checks one programme, then pages on. The fourth RIGHT has nowhere to go, which the
  // check after the loop confirms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(Data("program-title"), c.title);
    EXPECT_EQ(Data("channel-number"), "7");
    EXPECT_EQ(Data("left"), c.left);
    EXPECT_EQ(Data("right"), c.right);
    if (!c.progress_shown) {
      EXPECT_EQ(Data("next-program"), c.next);
    }
    EXPECT_EQ(Visible("progressbar"), c.progress_shown);
    EXPECT_EQ(Visible("next"), !c.progress_shown);
    EXPECT_EQ(Data("record"), c.record);
    // The locale's short time, not the date-time it came as.
    EXPECT_TRUE(std::regex_match(Data("program-start-time"), std::regex("[0-9]{1,2}:[0-5][0-9]( [AP]M|:[0-5][0-9])?")))
        << Data("program-start-time");
    host->Command("RIGHT");
  }
  EXPECT_EQ(Data("program-title"), "Small Hours") << "RIGHT stops at the last";
  // Three presses lead from the fourth programme back to the first; the other two try the stop.
  for (int i = 0; i < 5; ++i) host->Command("LEFT");
  EXPECT_EQ(Data("program-title"), "Live Match") << "LEFT stops at the first";
  // The slider runs from the programme's start to its end, now between.
  ComPtr<ISolvanSlider> slider = ScreenControl<ISolvanSlider>(Popup().get(), "program-progress");
  ASSERT_TRUE(slider);
  double low = 0, high = 0, position = 0;
  OleCheck(slider->get_Min(&low));
  OleCheck(slider->get_Max(&high));
  OleCheck(slider->get_Position(&position));
  // Times count in days: from -30 to 30 minutes is one hour, 1/24. The tolerance of 1e-6 day is
  // under a tenth of a second.
  EXPECT_NEAR(high - low, 1.0 / 24, 1e-6);
  EXPECT_GT(position, low);
  EXPECT_LT(position, high);
}

TEST_F(MiniguideTest, OkWatchesTheShownChannelAndRecordActsOnTheShownProgramme) {
  Open(kSingle);
  Toggle();
  // Paging first tells the shown programme from the one on now, "Live Match".
  host->Command("RIGHT");
  host->Command("RECORD");
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Told("fixture.program-action", "program-title"), Strings{"Late Film"});
  Toggle();
  host->Command("SELECT");
  EXPECT_FALSE(Shown());
  // The channel's number is expected, not its index 1 or its id 5.
  EXPECT_EQ(Told("fixture.watch-channel", "number"), Strings{"7"});
}

// ---- The grid ----

TEST_F(MiniguideTest, GridChoicesWatchTheChannelOrActOnTheProgramme) {
  // Each command leads to one of the two events; nullptr marks the event that must not come.
  struct Case {
    const char* command;
    const char* watched;  // the channel number told, or none
    const char* acted;    // the programme told, or none
  } cases[] = {
      {"SELECT", "7", nullptr},
      {"INFO", nullptr, "Live Match"},
      {"RECORD", nullptr, "Live Match"},
  };
  Open(kGrid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Drops what earlier rows sent, as Told would otherwise return it too.
    host->ClearSent();
    Toggle();
    ASSERT_TRUE(Shown());
    ASSERT_EQ(GridSelected("program-title"), "Live Match");
    EXPECT_EQ(Data("program-title"), "Live Match");
    // Sent as an event of the grid control, the way a choice made in the grid reaches the guide.
    host->SendControlEvent(Popup().get(), "epgcontrol", "command", {{"command", Variant(c.command)}});
    EXPECT_FALSE(Shown());
    EXPECT_EQ(Told("fixture.watch-channel", "number"), c.watched ? Strings{c.watched} : Strings{});
    EXPECT_EQ(Told("fixture.program-action", "program-title"), c.acted ? Strings{c.acted} : Strings{});
  }
  // A programme to come: OK shows its details instead of switching.
  host->ClearSent();
  Toggle();
  host->Command("RIGHT");
  ASSERT_EQ(GridSelected("program-title"), "Late Film");
  EXPECT_EQ(Data("program-title"), "Late Film") << "the grid's selection shows";
  // Lower case here, capitals in the table: both are accepted. The outcome differs because "Late
  // Film" starts 30 minutes from now.
  host->SendControlEvent(Popup().get(), "epgcontrol", "command", {{"command", Variant("select")}});
  EXPECT_EQ(Told("fixture.program-action", "program-title"), Strings{"Late Film"});
  EXPECT_TRUE(Told("fixture.watch-channel", "number").empty());
}

TEST_F(MiniguideTest, AGridCommandWithNothingSelectedIsNotConsumed) {
  // Index 0 is channel 3, which has no programmes, so the grid finds nothing to select.
  Open(kGrid, 0);
  Toggle();
  ASSERT_TRUE(Shown());
  ASSERT_EQ(GridSelected("program-id"), "");
  host->SendControlEvent(Popup().get(), "epgcontrol", "command", {{"command", Variant("select")}});
  // Without a selection the guide declines the command: it is passed on, the pop-up stays open and
  // no channel is chosen.
  EXPECT_TRUE(Logged("guide passed command select"));
  EXPECT_TRUE(Shown());
  EXPECT_TRUE(Told("fixture.watch-channel", "number").empty());
}

// ---- The colour key ----

class MiniguideColorKeyTest : public MiniguideTest {
 protected:
  // A screen of black with a white label, in a theme folder of the test's own.
  void SetUp() override {
    // Each file is closed at the end of its statement, so both are complete before Prepare starts
    // the host on the folder.
    std::ofstream(theme_.Path() + "colour-key.resources")
        << "<?xml version=\"1.0\"?><resources><colors><white r=\"255\" g=\"255\" b=\"255\"/></colors>"
           "<fonts><font-big typeface=\"DejaVu Sans\" size=\"60\" style=\"bold\" shadow=\"false\"/></fonts>"
           "<text_formats><big-white font=\"font-big\" color=\"white\"/></text_formats></resources>";
    std::ofstream(theme_.Path() + "colour-key-test.screen")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><screen resources=\"colour-key\"><cells>"
           "<cell padding=\"0.3\"><label caption=\"WWWWWWWW\" text_format=\"big-white\"/></cell></cells></screen>";
    Prepare(theme_.Path());
  }
  solvan::testing::TempFolder theme_{"solvan-miniguide-theme"};
};

// Headless the layer composes the pop-up itself: keyed on black, the black
// ground is clear and the white label opaque.
TEST_F(MiniguideColorKeyTest, APopupKeyedOnBlackIsClearWhereBlackAndOpaqueWhereWhite) {
  Open(kSingle);
  host->Send("fixture.keyed-popup", {{"screen", Variant("colour-key-test")}, {"rgb", Variant(int32_t{0})}});
  ComPtr<ISolvanScreen> popup = host->MadeScreen("colour-key-test");
  ASSERT_TRUE(popup);
  // The property is a signed 32-bit value, hence the cast: opaque black arrives as -16777216. The
  // ground has to start opaque, or clear pixels would prove nothing about the key.
  OleCheck(popup->put_BackgroundColor(static_cast<int32_t>(0xFF000000)));
  int32_t handle = 0;
  OleCheck(popup->get_WindowHandle(&handle));
  solvan::ui::Form* form = solvan::ui::FormOfHandle(static_cast<uint32_t>(handle));
  ASSERT_NE(form, nullptr);
  // Paints at once instead of waiting for a message loop, so the surface holds the finished
  // picture when it is read.
  form->Invalidate();
  form->PaintPending();
  cairo_surface_t* surface = form->Surface();
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  // The stride is in bytes and may exceed four times the width, so each row is located in bytes
  // and then read as 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  int clear = 0, white = 0, black = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The top byte is alpha: 0 is fully clear, the other two values are opaque white and opaque
      // black. Blended pixels at the letters' edges match none of them, so the counts need not add
      // up to w * h.
      const uint32_t p = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride)[x];
      clear += p == 0;
      white += p == 0xFFFFFFFFu;
      black += p == 0xFF000000u;
    }
  EXPECT_GT(clear, w * h / 2) << "the black ground lets the picture through";
  EXPECT_GT(white, 0) << "the label stays";
  EXPECT_EQ(black, 0) << "no opaque black is left";
  // The guide's own pop-up takes the same key.
  host->Send("fixture.color-key", {{"rgb", Variant(int32_t{0})}});
  OleCheck(Popup()->get_WindowHandle(&handle));
  form = solvan::ui::FormOfHandle(static_cast<uint32_t>(handle));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ColorKey(), 0u);
}

// ---- The usage log ----

TEST_F(MiniguideTest, UsageEventsReachTheUsageLogWithTheirPairs) {
  // Four texts make the pairs cid=bbc1 and pid=key-51; the three of the next event leave pid
  // without a value. The pattern has to match the whole file, so that second event must write
  // nothing.
  Open(kSingle);
  host->Send("fixture.usage", {{"event", Variant("wtv")}, {"texts", Variant("cid|bbc1|pid|key-51")}});
  host->Send("fixture.usage", {{"event", Variant("wtv")}, {"texts", Variant("cid|bbc1|pid")}});
  std::ifstream file(host->DataFolder() + "inst/inst.dat", std::ios::binary);
  // The parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_match(log, std::regex("wtv,cid=bbc1,pid=key-51,t=[0-9]+\r\n"))) << log;
}

// ---- Channel lookups ----

class ChannelFinderTest : public MiniguideTest {
 protected:
  // Fetches the list anew at each call, so a call after Exec sees the changed table, and two calls
  // give two lists to compare.
  ComPtr<ITVChannelList> AllChannels() {
    ComPtr<ISolvanTVSystem> tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->GetLineup(lineup_, lineup.put()));
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
    ComPtr<ITVChannelList> channels;
    OleCheck(listings->GetAllChannels(channels.put()));
    return channels;
  }
  // A missing channel gives empty text, so "" in a table of cases means not found.
  static std::string Name(const ComPtr<ITVChannel>& channel) {
    std::string name;
    if (channel) OleCheck(channel->get_ShortName(&name));
    return name;
  }
};

TEST_F(ChannelFinderTest, TuningTextsMatchByWhatTheyTune) {
  // The rows expect a match on the first six fields, whatever the case of the letters: 28006 is
  // found with 9:9 or nothing after it, 28007 is not. A plain number matches by value, so "7"
  // finds '07'.
  Exec(lineup_, "update channels set frequency = 'dvbt:506000:8:-1:-1:28006:1:2' where channel_id = 4");
  Exec(lineup_, "update channels set frequency = '07' where channel_id = 5");
  Exec(lineup_, "update channels set frequency = 'dvbt:522000:8:-1:-1:28106' where channel_id = 6");
  const ComPtr<ITVChannelList> channels = AllChannels();
  struct Case {
    const char* tuning;
    const char* found;
  } cases[] = {
      {"dvbt:506000:8:-1:-1:28006:9:9", "Three"},
      {"DVBT:506000:8:-1:-1:28006", "Three"},
      {"dvbt:506000:8:-1:-1:28007", ""},
      {"7", "Seven"},
      {"8", ""},
      {"dvbt:522000:8:-1:-1:28106", "Twelve"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(FindChannelByTuning(channels.get(), c.tuning)), c.found) << c.tuning;
  EXPECT_FALSE(FindChannelByTuning(nullptr, "7"));
}

TEST_F(ChannelFinderTest, NumbersIdentifiersAndIndexesAcrossLists) {
  const ComPtr<ITVChannelList> channels = AllChannels();
  const ComPtr<ITVChannelList> other = AllChannels();
  EXPECT_EQ(Name(FindChannelByNumber(channels.get(), 12)), "Twelve");
  EXPECT_FALSE(FindChannelByNumber(channels.get(), 13));
  EXPECT_EQ(Name(FindChannelByID(channels.get(), 5)), "Seven");
  // 7 is a channel number but no channel's id, so this lookup has to fail.
  EXPECT_FALSE(FindChannelByID(channels.get(), 7));
  EXPECT_FALSE(FindChannelByID(nullptr, 5));
  EXPECT_FALSE(FindChannelByNumber(nullptr, 12));
  // These channels come from the other list, so the match has to rest on the channel's identity
  // rather than on the same list entry.
  for (int32_t i = 0; i < 3; ++i) {
    ComPtr<ITVChannel> channel;
    OleCheck(other->get_Items(i, channel.put()));
    EXPECT_EQ(IndexOfChannel(channels.get(), channel.get()), i);
  }
  ComPtr<ITVChannel> first;
  OleCheck(other->get_Items(0, first.put()));
  EXPECT_EQ(IndexOfChannel(nullptr, first.get()), -1);
  EXPECT_EQ(IndexOfChannel(channels.get(), nullptr), -1);
  // The channel object read before the update is still used for the lookup; the fresh list leaves
  // the unwanted channel out, hence -1.
  Exec(lineup_, "update channels set wanted = 0 where channel_id = 4");
  EXPECT_EQ(IndexOfChannel(AllChannels().get(), first.get()), -1) << "a channel the list lacks";
}

}  // namespace
