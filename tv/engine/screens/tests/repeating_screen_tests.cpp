// The repeating-recording screen on the real screen engine and controls,
// headless, with the default theme's "TV-Repeating", a real listings file
// with one configured tuner, the real scheduler and repeating-schedule Save,
// and a TV module stand-in that opens the screen and forwards every message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "host/controls/updown/updown_control.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/oleauto/oleauto.h"
#include "platform/process/child_process.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/screens/tests/screen_fixture.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::tv::OpenListingsDatabase;

namespace {

constexpr char kOpener[] = "{8C1F4A2D-6B3E-4D57-A9C8-2E7F1B3D5A94}";
// The two values of rs_type, both in the message that opens the screen and in the stored row. A
// time-based recording is set by channel, days and times, a season by its search text.
constexpr int kTime = 0, kSearch = 1;

using tvscreens::At;
using tvscreens::Unix;

// The up-downs' clock. It is a global because SetNowFunction takes a plain function pointer, and
// it has to agree with the "now" that Open sends.
double g_now = 0;
double FixedNow() { return g_now; }
// A time as sqlite3 prints it from the file, ready to be joined into an expected line of output.
std::string Packed(DATE d) { return std::to_string(DateTimeToPacked(d)); }

using tvscreens::Locker;

// A test fills the file with Exec, PutRS and PutSchedule, opens a screen with Open and then drives
// it by commands and button presses. What happened is read from the file, from the controls and
// from Heard.
class RepeatingScreenTest : public tvscreens::ScreenTest {
 protected:
  // The clock must be in place before a screen is opened, because the start and stop times first
  // shown are derived from it.
  void SetUp() override {
    g_now = At(14, 47);
    TUpDownControl::SetNowFunction(&FixedNow);
    Start("");
  }
  // The function belongs to the control's class and would otherwise stay set after the test.
  void TearDown() override { TUpDownControl::SetNowFunction(nullptr); }

  // A host whose themes are theme_folder's files first, then the default
  // theme; the listings file with two channels, two programmes and a tuner.
  void Start(const std::string& theme_folder) {
    // A test may call this again to change the theme. It then gets a new host, and everything
    // below is written for that host.
    StartHost(OPENER_FOLDER, kOpener, theme_folder);
    std::filesystem::create_directories(host->DataFolder() + "tv");
    std::ofstream(host->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"x\"/></group></tuner-config>";
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into channels ( channel_id , number , short_name , wanted ) values ( 4 , 7 , 'KABC' , 1 )", {});
    db->ExecArgs("insert into channels ( channel_id , number , short_name , wanted ) values ( 5 , 9 , 'Nine' , 1 )", {});
    // News and Film run at the same time on different channels, so the single tuner can record
    // only one of them. The search title is the lower-case title, the form in which "title news"
    // names the programme.
    for (const auto& [id, channel, title] : {std::tuple{12, 4, "News"}, std::tuple{13, 5, "Film"}})
      db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , search_title , "
                   "schedule_id ) values ( ? , ? , ? , ? , ? , lower( ? ) , 0 )",
                   {id, channel, DateTimeToPacked(At(18, 0)), DateTimeToPacked(At(19, 0)), title, title});
  }
  // Opens a connection for one statement and lets it go on return, so none is left open when the
  // screen saves or a Locker takes the file.
  void Exec(const std::string& sql, std::vector<solvan::db::SQLArg> args = {}) {
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs(sql, args);
  }
  // A stored repeating recording.
  void PutRS(int32_t id, int type, int32_t priority, const std::string& title, const std::string& search,
             int32_t soft_before = 0) {
    // The frequency and the times are filled in even for a season recording, which has no use for
    // them. The conversion test relies on this to see that a save clears them. The soft padding is
    // in seconds.
    Exec("insert into repeating_schedules ( rs_id , rs_type , priority , title , hard_padding_before , "
         "hard_padding_after , soft_padding_before , soft_padding_after , channel_id , start_time , end_time , "
         "frequency , search_criteria , keep_until , folder , quality , keep_at_most , repeats , created_by , "
         "duplicates ) values ( ? , ? , ? , ? , 0 , 0 , ? , 0 , ? , ? , ? , ? , ? , 0 , '' , 'default' , 0 , 0 , "
         "'' , 0 )",
         {id, type, priority, title, soft_before, type == kTime ? 4 : 0, DateTimeToPacked(At(18, 0)),
          DateTimeToPacked(At(19, 0)), std::string("mon"), search});
  }
  // A stored schedule on the only tuner.
  void PutSchedule(int32_t id, int32_t program, int32_t channel, int32_t rs_id, DATE start, DATE end) {
    // The fixed title tells a schedule's own name from its programme's in the conflict list. An
    // rs_id of 0 means that the schedule belongs to no series.
    Exec("insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
         "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
         "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , 1 , ? , ? , ? , "
         "'Stored' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
         {id, program, channel, rs_id, DateTimeToPacked(start), DateTimeToPacked(end)});
    // The programme has to name its schedule as well. A manual recording, with programme 0, has no
    // such row to update.
    if (program) Exec("update programs set schedule_id = ? where id = ?", {id, program});
  }
  // Film on the only tuner at the time of News.
  void PutFilmRecording() { PutSchedule(7, 13, 5, 0, At(18, 0), At(19, 0)); }

  // What the stand-in opens: a stored repeating recording (rs_id) or a new
  // one of the type, and for "show-options" a programme or a schedule.
  struct Opening {
    // The defaults describe a new season recording without a channel, so a test names only what
    // differs. Designated initializers must follow the order in which the members are declared
    // here.
    const char* method = "edit";
    int32_t rs_id = 0, type = kSearch, channel = 0, soft_before = 0, duplicates = 0, program = 0, schedule = 0;
    const char* script = "";
    const char* screen_title = "Record Season";
  };
  // Opens the screen through the stand-in; the "shown" answer and the error.
  std::string Open(const Opening& o) {
    // Clearing first makes sure that the answer found belongs to this opening. The error text is
    // joined to the "shown" value, so "1" means shown without an error, and a failure reads as "0"
    // followed by its message.
    host->ClearSent();
    host->Send("opener.open",
               {{"suite-typelib", Variant(SUITE_TYPELIB)}, {"tv-typelib", Variant(TV_TYPELIB)},
                {"listings", Variant(listings)}, {"now", Variant(Unix(At(14, 47)))}, {"method", Variant(o.method)},
                {"rs-id", Variant(o.rs_id)}, {"rs-type", Variant(o.type)},
                {"title", Variant(o.type == kTime ? "Evening" : "News")}, {"channel-id", Variant(o.channel)},
                {"search-criteria", Variant(o.type == kTime ? "" : "title news")},
                {"soft-padding-before", Variant(o.soft_before)}, {"duplicates", Variant(o.duplicates)},
                {"program-id", Variant(o.program)}, {"schedule-id", Variant(o.schedule)},
                {"script", Variant(o.script)}, {"screen-title", Variant(o.screen_title)}});
    for (const auto& m : host->Sent())
      if (m.subject == "opener.opened") return m.Value("shown") + m.Value("error");
    return "<no answer>";
  }
  std::string OpenNew(int type, int32_t channel = 0) { return Open({.type = type, .channel = channel}); }
  std::string OpenStored(int32_t id, const char* method = "edit") { return Open({.method = method, .rs_id = id}); }

  std::string ActionState(const std::string& name) {
    std::string state;
    OleCheck(Screen()->get_ActionState(name, &state));
    return state;
  }
  // Takes the screen as an argument because the tests mostly ask about one that is no longer in
  // front. A true VARIANT_BOOL is -1 and not 1, so the comparison is with VARIANT_FALSE.
  static bool Shown(ISolvanScreen* screen) {
    VARIANT_BOOL v = VARIANT_FALSE;
    OleCheck(screen->get_Visible(&v));
    return v != VARIANT_FALSE;
  }
  // The value name can be changed because the channel up-downs keep their id under "channel-id"
  // and not under "code". An item must be selected.
  std::string Selected(const std::string& updown, const char* value = "code") {
    ComPtr<ISolvanItem> item;
    OleCheck(Control<ISolvanUpDown>(updown)->get_Selected(item.put()));
    Variant v;
    OleCheck(item->get_Values(Variant(value), &v));
    return VariantToString(v);
  }
  // The captions of a menu's or an up-down's items, or one value of each.
  template <class I>
  std::vector<std::string> Items(const std::string& name, const char* value = "caption") {
    // Menus and up-downs are separate interfaces that happen to share get_Count and get_Items, so
    // a template serves both.
    ComPtr<I> control = Control<I>(name);
    int32_t count = 0;
    OleCheck(control->get_Count(&count));
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(control->get_Items(i, item.put()));
      Variant v;
      OleCheck(item->get_Values(Variant(value), &v));
      out.push_back(VariantToString(v));
    }
    return out;
  }
  // The change notices the stand-in heard, as "program-id/schedule-id".
  std::vector<std::string> Heard() {
    // Keeps the order and the number of notices, so a comparison also catches one sent twice.
    // "0/0" announces a change to a whole series, "-1/9" one to schedule 9 without a programme.
    std::vector<std::string> out;
    for (const auto& m : host->Sent())
      if (m.subject == "opener.heard") out.push_back(m.Value("program-id") + "/" + m.Value("schedule-id"));
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(RepeatingScreenTest, TheScreenIsBuiltForItsKind) {
  // The stored series that the last case opens by its id 3.
  PutRS(3, kSearch, 100000, "Stored", "title news");
  struct Case {
    const char* name;
    // A function and not a result, because each screen must be opened in its own round, just
    // before it is checked.
    std::function<std::string()> open;
    std::string rs_type;
    Strings channel_menu;
    std::string channel_menu_selected;
    bool is_new;
  };
  // The channel menu offers "Any channel" and, if the screen was opened with a channel, that one
  // too, which is then selected. The time-based case fills the menu in the same way but does not
  // show it.
  const Case cases[] = {
      {"new time-based", [&] { return OpenNew(kTime, 5); }, "repeating recording", {"Any channel", "9 Nine"}, "5",
       true},
      {"season without channel", [&] { return OpenNew(kSearch); }, "season ticket", {"Any channel"}, "0", true},
      {"season on channel 7", [&] { return OpenNew(kSearch, 4); }, "season ticket", {"Any channel", "7 KABC"}, "4",
       true},
      {"stored season", [&] { return OpenStored(3); }, "season ticket", {"Any channel"}, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.open(), "1");
    const bool time_based = c.rs_type == "repeating recording";
    EXPECT_EQ(Page(), "options");
    EXPECT_EQ(Data("title"), "Record Season");
    EXPECT_EQ(Data("rs-type"), c.rs_type);
    EXPECT_EQ(Items<ISolvanUpDown>("channel-menu"), c.channel_menu);
    EXPECT_EQ(Selected("channel-menu", "channel-id"), c.channel_menu_selected);
    EXPECT_EQ(Items<ISolvanUpDown>("channel", "channel-short-name"), (Strings{"KABC", "Nine"}));
    // With "Any channel" alone there is nothing to choose, so the cell is hidden. A time-based
    // recording hides it in any case and uses the up-down that lists all channels.
    EXPECT_EQ(Visible("channel-menu-cell"), !time_based && c.channel_menu.size() > 1);
    // The two groups of cells exclude each other: the first belongs to season recordings, the
    // second to time-based ones.
    for (const char* cell : {"repeat-menu-cell", "duplicates-menu-cell", "start-menu-cell", "stop-menu-cell"})
      EXPECT_EQ(Visible(cell), !time_based) << cell;
    for (const char* cell : {"frequency-cell", "start-time-cell", "stop-time-cell", "channel-cell"})
      EXPECT_EQ(Visible(cell), time_based) << cell;
    EXPECT_EQ(ActionVisible("close"), c.is_new);
    EXPECT_EQ(ActionVisible("no-change"), !c.is_new);
    EXPECT_EQ(ActionState("default"), "default-off");
    if (!time_based) continue;
    EXPECT_EQ(Selected("channel", "channel-id"), "5");
    // The current time of 14:47 is taken down to the half hour, and the recording lasts one hour.
    EXPECT_DOUBLE_EQ(Value("start-time"), At(14, 30));
    EXPECT_DOUBLE_EQ(Value("stop-time"), At(15, 30));
  }
}

TEST_F(RepeatingScreenTest, PaddingsDefaultsAndTimesConvertBetweenScreenAndRow) {
  // 90 seconds show as one minute and are saved as 60.
  PutRS(3, kSearch, 100000, "News", "title news", 90);
  ASSERT_EQ(OpenStored(3), "1");
  // The menu holds whole minutes, so 90 divided by 60 is cut to 1. Saving turns that back into 60
  // seconds, which means that a save changes the stored value even when nobody touched the menu.
  EXPECT_EQ(Selected("padding-menu"), "1");
  host->Command("RECORD");
  EXPECT_EQ(Page(), "confirmation");
  // A season recording keeps no frequency and no time of day: the row holds
  // the day of the save only.
  EXPECT_EQ(Sqlite3("select soft_padding_before , frequency , start_time , end_time , channel_id from "
                    "repeating_schedules where rs_id = 3"),
            "60||" + Packed(At(0, 0)) + "|" + Packed(At(0, 0)) + "|0\n");

  // A defaults value that no item has keeps the schedule's selection.
  std::ofstream(host->DataFolder() + "tv/defaults.ini") << "[defaults]\nsoft-padding-before=7\nquality=best\n";
  // 120 seconds select the item 2. The defaults ask for 7, which no item has, so 2 stays, while
  // "best" exists and is taken.
  ASSERT_EQ(Open({.soft_before = 120}), "1");
  EXPECT_EQ(Selected("padding-menu"), "2");
  EXPECT_EQ(Selected("quality-menu"), "best");

  // A time-based recording stores its times of day and keeps its duplicates.
  ASSERT_EQ(Open({.type = kTime, .channel = 5, .duplicates = 2}), "1");
  OleCheck(Control<ISolvanUpDown>("frequency")->SelectByValue("code", Variant("week-end")));
  // Makes the save write the defaults file as well, which is read at the end.
  OleCheck(Screen()->put_ActionState("default", "default-on"));
  host->ClearSent();
  host->Command("RECORD");
  EXPECT_EQ(Data("confirmation-message"), "The recording was saved successfully");
  EXPECT_EQ(Heard(), Strings{"0/0"});
  // The times are the ones first shown, 14:30 and 15:30. Duplicates stay at 2 although this kind
  // of recording hides that option, so the value must come from the schedule and not be reset by
  // the hidden control.
  EXPECT_EQ(Sqlite3("select rs_type , channel_id , frequency , start_time , end_time , duplicates , "
                    "hard_padding_before , repeats from repeating_schedules where title = 'Evening'"),
            "0|5|week-end|" + Packed(At(14, 30)) + "|" + Packed(At(15, 30)) + "|2|0|0\n");
  // The time-based defaults leave the season recording's keys alone.
  std::ifstream in(host->DataFolder() + "tv/defaults.ini");
  std::stringstream text;
  text << in.rdbuf();
  // The 7 gives way to the selected 0, and keys not there before are appended. Nothing is added
  // for hard paddings, repeats or duplicates, which a time-based recording does not offer.
  EXPECT_EQ(text.str(), "[defaults]\nsoft-padding-before=0\nquality=best\nkeep-until=0\nsoft-padding-after=0\n"
                        "keep-at-most=0\n");
}

TEST_F(RepeatingScreenTest, EachChoiceSavesWithItsModeAndShowsTheOutcome) {
  // The screen puts the save's own error text behind a fixed opening. The second half is what the
  // save reports when it cannot start its transaction.
  const std::string failed =
      "There was a problem saving this recording, the error message was : Failed to start a transaction, the DB is "
      "probably locked";
  const std::string ok = "The recording was saved successfully";
  // What the save meets: a free tuner, the Film recording in the way, or a locked file.
  enum Outcome { kFits, kConflicts, kFails };
  struct Case {
    bool stored;
    const char* action;
    Outcome outcome;
    std::string page, message;
    // The priority of the saved row (empty: no row), which tells the mode:
    // low 199900, high 200100, same 100000.
    std::string priority;
  };
  // The numbers come from "Other" at 200000: a new series goes 100 below it, to 199900, and
  // "record-all" goes 100 above it, to 200100. A stored series keeps its 100000 unless
  // "record-all" raises it. Where the save stops or fails, a new series has no row and a stored
  // one keeps its old priority.
  const Case cases[] = {
      {false, "record", kFits, "confirmation", ok, "199900"},
      {false, "record", kConflicts, "conflicts", "", ""},
      {false, "record", kFails, "confirmation", failed, ""},
      {false, "record-as-shown", kFits, "confirmation", ok, "199900"},
      {false, "record-as-shown", kConflicts, "confirmation", ok, "199900"},
      {false, "record-as-shown", kFails, "confirmation", failed, ""},
      {false, "record-all", kFits, "confirmation", ok, "200100"},
      {false, "record-all", kConflicts, "confirmation", ok, "200100"},
      {false, "record-all", kFails, "confirmation", failed, ""},
      {true, "record", kFits, "confirmation", ok, "100000"},
      {true, "record", kConflicts, "conflicts", "", "100000"},
      {true, "record", kFails, "confirmation", failed, "100000"},
      {true, "record-as-shown", kFits, "confirmation", ok, "100000"},
      {true, "record-as-shown", kConflicts, "confirmation", ok, "100000"},
      {true, "record-as-shown", kFails, "confirmation", failed, "100000"},
      {true, "record-all", kFits, "confirmation", ok, "200100"},
      {true, "record-all", kConflicts, "confirmation", ok, "200100"},
      {true, "record-all", kFails, "confirmation", failed, "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? "stored " : "new ") + c.action + " " + std::to_string(c.outcome));
    // All cases share one listings file, so the tables are emptied and the programmes released
    // before each round.
    Exec("delete from schedules");
    Exec("delete from repeating_schedules");
    Exec("update programs set schedule_id = 0");
    // Gives the new priorities something to be measured against. Its search text fits neither
    // programme, so it takes no part in the conflicts.
    PutRS(2, kSearch, 200000, "Other", "title nothing");
    if (c.stored) PutRS(3, kSearch, 100000, "News", "title news");
    if (c.outcome == kConflicts) PutFilmRecording();
    ASSERT_EQ(c.stored ? OpenStored(3) : OpenNew(kSearch), "1");
    // The lock has to outlast the if block and end at a chosen point, hence the optional. The
    // screen is opened before it is taken, so the opening does not meet a locked file.
    std::optional<Locker> lock;
    if (c.outcome == kFails) {
      ASSERT_TRUE(lock.emplace(listings).locked);
    }
    host->ClearSent();
    if (std::string(c.action) == "record") {
      host->Command("RECORD");
    } else {
      // The other two buttons are on the conflicts page, which RECORD reaches only when there is a
      // conflict. Turning to the page directly lets them be tried with a free tuner and a locked
      // file too.
      OleCheck(Control<ISolvanPages>("pages")->put_Page("conflicts"));
      Press("conflict-buttons", c.action);
    }
    // Released before Sqlite3 reads the file below.
    lock.reset();
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(Data("confirmation-message"), c.message);
    // A change is announced once after a successful save, and not at all when the save failed or
    // stopped at the conflicts.
    EXPECT_EQ(Heard(), c.message == ok ? Strings{"0/0"} : Strings{});
    // sqlite3 ends each row with a line break, so "199900" arrives with one and it is cut off.
    // Empty output means that there is no row and is left alone, since pop_back needs a character.
    std::string priority = Sqlite3("select priority from repeating_schedules where title = 'News'");
    if (!priority.empty()) priority.pop_back();
    EXPECT_EQ(priority, c.priority);
    if (c.page == "conflicts") {
      // The button for leaving reads differently: a stored series stays as it was, a new one is
      // not recorded.
      EXPECT_EQ(ActionState("do-nothing"), c.stored ? "no-change" : "do-nothing");
    }
  }
}

TEST_F(RepeatingScreenTest, TheConflictListShowsWhatWillAndWillNotRecord) {
  PutFilmRecording();
  // The only showing of the season conflicts.
  ASSERT_EQ(OpenNew(kSearch), "1");
  host->Command("RECORD");
  ASSERT_EQ(Page(), "conflicts");
  // A count of zero is shown as a word, other counts as digits.
  EXPECT_EQ(Data("will-record-count"), "none");
  EXPECT_EQ(Data("will-not-record-count"), "1");
  // A showing that will not record is followed by the recordings in its way, whose text is
  // indented. The same order holds for the captions and the programme ids below.
  EXPECT_EQ(Items<ISolvanMenu>("conflict-list", "conflict-text"), (Strings{"Will not record", "   conflicts with"}));
  EXPECT_EQ(Items<ISolvanMenu>("conflict-list"), (Strings{"News", "Film"}));
  EXPECT_EQ(Items<ISolvanMenu>("conflict-list", "program-id"), (Strings{"12", "13"}));

  // A daily recording on channel 7 at the time of the film: today's showing
  // conflicts, the others record; its showings have no programme and carry
  // their times.
  ASSERT_EQ(OpenNew(kTime, 4), "1");
  // The up-downs begin at 14:30 and 15:30, where nothing is in the way. Moving them to 18:00 and
  // 19:00 makes today's showing meet Film.
  OleCheck(Control<ISolvanUpDown>("start-time")->put_Value(Variant::FromDate(At(18, 0))));
  OleCheck(Control<ISolvanUpDown>("stop-time")->put_Value(Variant::FromDate(At(19, 0))));
  host->Command("RECORD");
  ASSERT_EQ(Page(), "conflicts");
  const Strings texts = Items<ISolvanMenu>("conflict-list", "conflict-text");
  // Checked before the first three entries are read, as a shorter list would be read past its end.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Will not record");
  EXPECT_EQ(texts[1], "   conflicts with");
  EXPECT_EQ(texts[2], "Will record");
  // Two rows do not count as recording: today's showing and the Film row beneath it. All the
  // others are showings that record.
  EXPECT_EQ(Data("will-record-count"), std::to_string(texts.size() - 2));
  EXPECT_EQ(Data("will-not-record-count"), "1");
  ComPtr<ISolvanItem> first;
  OleCheck(Control<ISolvanMenu>("conflict-list")->get_Items(0, first.put()));
  Variant caption, start, end;
  OleCheck(first->get_Values(Variant("caption"), &caption));
  OleCheck(first->get_Values(Variant("program-start-time"), &start));
  OleCheck(first->get_Values(Variant("program-end-time"), &end));
  EXPECT_EQ(VariantToString(caption), "Evening");
  EXPECT_DOUBLE_EQ(solvan::oleauto::VariantToDate(start), At(18, 0));
  EXPECT_DOUBLE_EQ(solvan::oleauto::VariantToDate(end), At(19, 0));
  // Leaving saves nothing.
  Press("conflict-buttons", "do-nothing");
  // RECORD was given for a season and for a daily recording, and both stopped at the conflicts.
  // Neither may have left a row behind.
  EXPECT_EQ(Sqlite3("select count(*) from repeating_schedules"), "0\n");

  // A showing that conflicts only with the series itself records; a
  // problem does not.
  PutSchedule(8, 12, 4, 0, At(18, 0), At(19, 0));
  // Schedule 9 has no programme, so its rows in the list carry the stored title. Schedule 8
  // belongs to News and takes the programme's title.
  PutSchedule(9, 0, 5, 0, At(20, 0), At(21, 0));
  ASSERT_EQ(Open({.script = "8:4,9:3,9:1:7"}), "1");
  host->Command("RECORD");
  ASSERT_EQ(Page(), "conflicts");
  // The three results make four rows, because the last one adds a row for Film.
  EXPECT_EQ(Items<ISolvanMenu>("conflict-list", "conflict-text"),
            (Strings{"Will record", "Problem with", "Will not record", "   conflicts with"}));
  EXPECT_EQ(Items<ISolvanMenu>("conflict-list"), (Strings{"News", "Stored", "Stored", "Film"}));
  EXPECT_EQ(Data("will-record-count"), "1");
  // The problem and the conflict both count as not recording. The row for Film is no showing of
  // the series and is not counted.
  EXPECT_EQ(Data("will-not-record-count"), "2");
}

TEST_F(RepeatingScreenTest, OptionsForOneShowingOfferTheSeriesOrTheShowing) {
  PutRS(3, kSearch, 100000, "News", "title news");
  PutRS(4, kTime, 90000, "Evening", "");
  PutSchedule(8, 12, 4, 3, At(18, 0), At(19, 0));
  PutSchedule(9, 0, 4, 4, At(18, 0), At(19, 0));
  // program and schedule pick the showing and 0 stands for none. single tells whether the buttons
  // for one showing are offered.
  struct Case {
    int32_t rs, program, schedule;
    std::string message;
    bool single;
    std::string change_state;
  };
  // The message depends on how the showing is given: by a programme, by a schedule without one, or
  // not at all. In the last case only the series can be changed or cancelled.
  const Case cases[] = {
      {3, 12, 0, "This program is part of a season recording. What would you like to do?", true, "change-rs"},
      {4, 0, 9, "This recording is part of a series of repeating recordings. What would you like to do?", true,
       "change-rs-time"},
      {3, 0, 0, "What would you like to do?", false, "change-rs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(Open({.method = "show-options", .rs_id = c.rs, .program = c.program, .schedule = c.schedule}),
              "1");
    EXPECT_EQ(Page(), "recording-options");
    EXPECT_EQ(Data("recording-options-message"), c.message);
    EXPECT_EQ(ActionVisible("change-single"), c.single);
    EXPECT_EQ(ActionVisible("cancel-single"), c.single);
    // The state also carries the kind of series, since the time-based one, number 4, uses the
    // names that end in "-time".
    EXPECT_EQ(ActionState("change-rs"), c.change_state);
    EXPECT_EQ(ActionState("cancel-rs"), c.rs == 4 ? "cancel-rs-time" : "cancel-rs");
  }
  // The series' own pages.
  Press("recording-options-buttons", "change-rs");
  EXPECT_EQ(Page(), "options");
  ASSERT_EQ(OpenStored(3, "show-options"), "1");
  Press("recording-options-buttons", "cancel-rs");
  EXPECT_EQ(Page(), "delete-prompt");
  ComPtr<ISolvanScreen> left = Screen();
  ASSERT_EQ(OpenStored(3, "show-options"), "1");
  // Keeps hold of this screen so that it can be asked afterwards, when Screen returns another one.
  ComPtr<ISolvanScreen> repeating = Screen();
  Press("recording-options-buttons", "dont-change");
  EXPECT_FALSE(Shown(repeating.get()));

  // One showing goes to a record screen, and this screen goes.
  ASSERT_EQ(Open({.method = "show-options", .rs_id = 3, .program = 12}), "1");
  repeating = Screen();
  Press("recording-options-buttons", "change-single");
  EXPECT_FALSE(Shown(repeating.get()));
  // This control belongs to the record screen, so finding it shows which screen is now in front.
  ASSERT_TRUE(Control<ISolvanUpDown>("keep-ud"));
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Data("title"), "Change recording options");
  // The showing is a manual one and is named by its schedule, as there is no programme id to give.
  ASSERT_EQ(Open({.method = "show-options", .rs_id = 4, .schedule = 9}), "1");
  repeating = Screen();
  Press("recording-options-buttons", "cancel-single");
  EXPECT_FALSE(Shown(repeating.get()));
  ASSERT_TRUE(Control<ISolvanUpDown>("keep-ud"));
  EXPECT_EQ(Page(), "delete-prompt");
  // Its actions reach it through this screen's object.
  host->ClearSent();
  Press("delete-buttons", "delete-yes");
  EXPECT_EQ(Sqlite3("select deleted , status from schedules where schedule_id = 9"), "1|CANCELED\n");
  // The notice carries -1 in the programme's place because schedule 9 has none.
  EXPECT_EQ(Heard(), Strings{"-1/9"});
}

// Handing one showing over takes this screen away for good without bringing
// back the screen beneath it: the record screen stays in front, and leaving
// the record screen returns to the screen beneath, not to this one.
TEST_F(RepeatingScreenTest, HandingOverLeavesTheScreenBeneathHidden) {
  PutRS(3, kSearch, 100000, "News", "title news");
  PutSchedule(8, 12, 4, 3, At(18, 0), At(19, 0));
  // Both ways of handing over are tried on the same rows. Going back from the record screen
  // changes nothing in the file, so the second round starts as the first did.
  for (const char* action : {"change-single", "cancel-single"}) {
    SCOPED_TRACE(action);
    // The title differs from the usual one, so that the screen can be recognised when it returns.
    ASSERT_EQ(Open({.screen_title = "Beneath"}), "1");
    ComPtr<ISolvanScreen> beneath = Screen();
    ASSERT_EQ(Open({.method = "show-options", .rs_id = 3, .program = 12}), "1");
    ComPtr<ISolvanScreen> repeating = Screen();
    // Opening a second screen hides the first. If it did not, the later check that it stays hidden
    // would have no meaning.
    ASSERT_FALSE(Shown(beneath.get()));
    Press("recording-options-buttons", action);
    EXPECT_FALSE(Shown(repeating.get()));
    // Closing a screen normally brings back the one below it. Here the record screen takes the
    // place, so the lower one must not appear in between.
    EXPECT_FALSE(Shown(beneath.get()));
    ASSERT_TRUE(Control<ISolvanUpDown>("keep-ud")) << "the record screen is in front";
    // One step back has to pass over the repeating screen, which must not come up again.
    host->Command("BACK");
    EXPECT_TRUE(Shown(beneath.get()));
    EXPECT_EQ(Data("title"), "Beneath");
    EXPECT_FALSE(Shown(repeating.get()));
  }
}

TEST_F(RepeatingScreenTest, DeletingTheSeriesDeletesItsShowingsUnlessTheFileIsBusy) {
  PutRS(3, kSearch, 100000, "News", "title news");
  PutSchedule(8, 12, 4, 3, At(18, 0), At(19, 0));
  // Runs from 14:00 to 15:00, which includes the current 14:47, while schedule 8 is still to come.
  // The two are treated differently when the series goes.
  PutSchedule(10, 0, 4, 3, At(14, 0), At(15, 0));  // recording now
  // Set before the deletion, which stores the name with each schedule it cancels.
  host->SetCurrentUser("ann");

  // While the file is busy the prompt stays and nothing is announced.
  ASSERT_EQ(OpenStored(3, "cancel"), "1");
  ComPtr<ISolvanScreen> screen = Screen();
  EXPECT_EQ(Page(), "delete-prompt");
  {
    Locker lock(listings);
    // The checks below mean something only if the file is really locked.
    ASSERT_TRUE(lock.locked);
    host->ClearSent();
    Press("delete-buttons", "delete-yes");
  }
  EXPECT_TRUE(Shown(screen.get()));
  EXPECT_EQ(Page(), "delete-prompt");
  EXPECT_EQ(Heard(), Strings{});
  EXPECT_EQ(Sqlite3("select count(*) from repeating_schedules"), "1\n");

  host->ClearSent();
  // The same prompt is used again without reopening, so the failed attempt must have left it
  // working.
  Press("delete-buttons", "delete-yes");
  EXPECT_FALSE(Shown(screen.get()));
  EXPECT_EQ(Heard(), Strings{"0/0"});
  // The coming showing is marked deleted, with the user and the reason, and keeps its series
  // number. The running one is left to finish: it is not deleted, but its rs_id becomes 0, since
  // the series it belonged to is gone.
  EXPECT_EQ(Sqlite3("select schedule_id , deleted , rs_id , deleted_by , reason from schedules order by schedule_id"),
            "8|1|3|ann|Canceled manually\n10|0|0||\n");
  EXPECT_EQ(Sqlite3("select count(*) from repeating_schedules"), "0\n");
}

// A theme without "pages" gives no screen; one without another control fails.
TEST_F(RepeatingScreenTest, AScreenFileWithoutItsControls) {
  // Starts from the default theme's own file, so the test follows changes made to it as long as
  // the searched tags remain.
  std::ifstream in(std::string(SOLVAN_SOURCE_DIR) + "/themes/default/TV-Repeating.screen");
  std::stringstream text;
  text << in.rdbuf();
  struct Case {
    const char* from;
    const char* to;
    std::string shown;
  };
  // Without "pages" the answer is a plain "0" and no error. Any missing option control is named in
  // the error text, which Open joins to the "0".
  const Case cases[] = {
      {"<pages name=\"pages\">", "</pages>", "0"},
      {"<updown name=\"kam-menu\"", "</updown>", "0The screen \"TV-Repeating\" has no control \"kam-menu\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    solvan::testing::TempFolder theme{"solvan-tv-repeating-theme"};
    std::string screen = text.str();
    const size_t from = screen.find(c.from);
    const size_t to = screen.find(c.to, from);
    ASSERT_NE(from, std::string::npos);
    // Removes everything from the opening tag through the closing one. The closing tag is searched
    // from the opening one onward, and its length is added so that no part of it stays behind.
    screen.erase(from, to + std::string(c.to).size() - from);
    std::ofstream(theme.Path() + "TV-Repeating.screen") << screen;
    // The theme is searched first when the host starts, so the changed file has to be written
    // before this. Start also fills the listings again for the new host.
    Start(theme.Path());
    EXPECT_EQ(OpenNew(kSearch), c.shown);
  }
}

}  // namespace
