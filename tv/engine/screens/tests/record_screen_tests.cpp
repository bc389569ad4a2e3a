// The record screen on the real screen engine and controls, headless, with
// the default theme's "tv-record", a real listings file and scheduler, and
// a TV module stand-in that opens the screen and forwards every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
#include "tv/engine/testing/zone_scope.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::tv::OpenListingsDatabase;

namespace {

constexpr char kOpener[] = "{5B0E7A3C-2D41-4C8E-9F16-7A2B3C4D5E61}";

using tvscreens::At;
using tvscreens::Unix;

// The time the up-down controls take for now. SetNowFunction takes a plain function pointer, which
// can carry no state, so the value lives in a global that a test may move, as the spring night
// test does.
double g_now = 0;
double FixedNow() { return g_now; }

class RecordScreenTest : public tvscreens::ScreenTest {
 protected:
  // The clock is set before a screen exists, since the up-downs derive their first values from it.
  // Seed comes after Start because it needs the host's data folder and the listings path.
  void SetUp() override {
    g_now = At(14, 47);
    TUpDownControl::SetNowFunction(&FixedNow);
    Start("");
    Seed();
  }
  // The listings file with two channels and one programme, and one tuner.
  void Seed() {
    // std::ofstream makes no folders, and the defaults test writes tv/defaults.ini straight into
    // this one.
    std::filesystem::create_directories(host->DataFolder() + "tv");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it. With a single tuner, two recordings that overlap on different channels
    // are in conflict, which the conflict tests depend on.
    std::ofstream(host->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"x\"/></group></tuner-config>";
    // The connection goes with this pointer at the end of Seed, so it does not stay open while the
    // screen writes to the file.
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into channels ( channel_id , number , short_name , wanted ) values ( 4 , 7 , 'Seven' , 1 )", {});
    db->ExecArgs("insert into channels ( channel_id , number , short_name , wanted ) values ( 5 , 9 , 'Nine' , 1 )", {});
    // News runs from 18:00 to 19:00 on channel 4. A schedule_id of 0 means that it is not to be
    // recorded yet. The times and ids expected further down follow from this row.
    db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                 "( 12 , 4 , ? , ? , 'News' , 0 )",
                 {DateTimeToPacked(At(18, 0)), DateTimeToPacked(At(19, 0))});
  }
  // The function is set on the control's class and not on one control, so it would outlast the
  // test if it were not taken out here.
  void TearDown() override { TUpDownControl::SetNowFunction(nullptr); }
  // The programme is stored with schedule_id 0. PutSchedule links it to a recording afterwards.
  void PutProgram(int32_t id, int32_t channel, const std::string& title, DATE start, DATE end) {
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                 "( ? , ? , ? , ? , ? , 0 )",
                 {id, channel, DateTimeToPacked(start), DateTimeToPacked(end), title});
  }
  // A stored recording on the only tuner: of the programme, or manual (0).
  void PutSchedule(int32_t id, int32_t program, int32_t channel, const std::string& title, DATE start, DATE end) {
    // The row goes in directly and not through the scheduler, so a test can store a recording that
    // is already running or one that will be in the way. All paddings are 0, so start and end are
    // the plain times of the recording.
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , 1 , ? , ? , 0 , "
        "? , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
        {id, program, channel, title, DateTimeToPacked(start), DateTimeToPacked(end)});
    // The link is kept on both rows: the schedule names its programme and the programme names its
    // schedule. Opening by programme id finds the recording only through this second half.
    if (program != 0) db->ExecArgs("update programs set schedule_id = ? where id = ?", {id, program});
  }
  // Looks at everything sent since the last ClearSent, so a test must clear the list just before
  // the step it asks about.
  bool Heard() {
    for (const auto& m : host->Sent())
      if (m.subject == "opener.heard") return true;
    return false;
  }
  // The values of the conflict list's items, one line each.
  std::string ConflictItems(std::initializer_list<const char*> names) {
    // Every value is followed by a bar and every item by a line break, so one item with three
    // values reads "Late show|8|Nine|". One string then checks the number of items, their order
    // and their values together.
    ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("conflict-list");
    int32_t count = 0;
    OleCheck(list->get_Count(&count));
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(list->get_Items(i, item.put()));
      for (const char* name : names) {
        Variant v;
        OleCheck(item->get_Values(Variant(name), &v));
        out += solvan::oleauto::VariantToString(v) + "|";
      }
      out += "\n";
    }
    return out;
  }

  // A host whose themes are theme_folder's files first, then the default theme.
  void Start(const std::string& theme_folder) { StartHost(OPENER_FOLDER, kOpener, theme_folder); }

  // Opens the screen through the stand-in; the "shown" answer.
  std::string Open(solvan::kit::MessageValues values) {
    // Older answers are dropped first, or the loop would return the one from a previous opening.
    // The error text is appended to the "shown" value, so comparing with "1" also checks that no
    // error came with it.
    host->ClearSent();
    host->Send("opener.open", values);
    host->Send("opener.open-done");
    for (const auto& m : host->Sent())
      if (m.subject == "opener.opened") return m.Value("shown") + m.Value("error");
    return "<no answer>";
  }
  // The "now" sent here and g_now are separate clocks, one for the screen and one for the
  // up-downs. Both say 14:47, and a test that moves one has to move the other.
  std::string OpenProgram(int32_t id) {
    return Open({{"suite-typelib", Variant(SUITE_TYPELIB)}, {"tv-typelib", Variant(TV_TYPELIB)},
                 {"listings", Variant(listings)}, {"method", Variant("record-program")},
                 {"program-id", Variant(id)}, {"now", Variant(Unix(At(14, 47)))}});
  }
  // A channel and a title without a programme or schedule id ask for a new manual recording. The
  // time is a parameter so that it can be moved together with g_now.
  std::string OpenManual(DATE now = At(14, 47)) {
    return Open({{"suite-typelib", Variant(SUITE_TYPELIB)}, {"tv-typelib", Variant(TV_TYPELIB)},
                 {"listings", Variant(listings)}, {"method", Variant("record-schedule")},
                 {"channel-id", Variant(5)}, {"title", Variant("Manual")}, {"now", Variant(Unix(now))}});
  }
  // Both ids are sent each time, with 0 for the one that does not apply. No channel or title goes
  // along, so "record-schedule" with two zeros does not describe a new manual recording.
  std::string OpenOther(const char* method, int32_t program_id, int32_t schedule_id) {
    return Open({{"suite-typelib", Variant(SUITE_TYPELIB)}, {"tv-typelib", Variant(TV_TYPELIB)},
                 {"listings", Variant(listings)}, {"method", Variant(method)}, {"program-id", Variant(program_id)},
                 {"schedule-id", Variant(schedule_id)}, {"now", Variant(Unix(At(14, 47)))}});
  }
  // Text for failure messages: each message with its target and values. The plug-in's own handle
  // comes last, so that the targets can be compared with it.
  std::string Dump() {
    std::string out;
    for (const auto& m : host->Sent()) {
      out += m.subject + ">" + std::to_string(m.target);
      for (const auto& [n, v] : m.values) out += " " + n + "=" + v;
      out += "\n";
    }
    return out + "plugin " + std::to_string(host->PluginHandle());
  }
};

// The up-downs hold minutes and the schedule row holds seconds, so this test follows the same
// paddings through the screen, the row and the defaults file.
TEST_F(RecordScreenTest, AnUnscheduledProgrammeOpensNewOptionsAndRecordsWithItsPaddings) {
  ASSERT_EQ(OpenProgram(12), "1");
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Data("title"), "Recording options");
  EXPECT_EQ(Data("subtitle"), "News");
  EXPECT_TRUE(ActionVisible("close"));
  EXPECT_FALSE(ActionVisible("no-change"));
  EXPECT_TRUE(Visible("start-menu-cell"));
  EXPECT_FALSE(Visible("channel-menu-cell"));

  OleCheck(Control<ISolvanUpDown>("start-ud")->SelectByValue("code", Variant(2)));
  OleCheck(Control<ISolvanUpDown>("stop-ud")->SelectByValue("code", Variant(5)));
  OleCheck(Control<ISolvanUpDown>("quality-ud")->SelectByValue("code", Variant("best")));
  // In this state the save also writes the selections to defaults.ini, which is read at the end.
  // It has to be set before the command.
  OleCheck(Screen()->put_ActionState("default", "default-on"));
  // Drops what the opening sent, so that a notice found below comes from the save.
  host->ClearSent();
  host->Command("RECORD");

  // Two minutes become 120 seconds and five become 300. The stored times include them: 18:00 less
  // 2 minutes is 17:58, and 19:00 plus 5 minutes is 19:05.
  EXPECT_EQ(Sqlite3("select program_id, hard_padding_before, hard_padding_after, start_time, end_time from schedules"),
            "12|120|300|" + std::to_string(DateTimeToPacked(At(17, 58))) + "|" +
                std::to_string(DateTimeToPacked(At(19, 5))) + "\n");
  // Each notice overwrites the flag, so the last one decides. It must carry a schedule other than
  // -1, the value that stands for no schedule.
  bool announced = false;
  for (const auto& m : host->Sent())
    if (m.subject == "opener.heard") announced = m.Value("program-id") == "12" && m.Value("schedule-id") != "-1";
  EXPECT_TRUE(announced) << Dump();
  std::ifstream in(host->DataFolder() + "tv/defaults.ini");
  std::stringstream text;
  text << in.rdbuf();
  // The defaults keep the up-downs' codes, so the paddings appear as 2 and 5 and not in seconds.
  // Options the test did not touch are written too, with the codes they had on the screen.
  EXPECT_EQ(text.str(),
            "[defaults]\nkeep-until=0\nhard-padding-before=2\nhard-padding-after=5\nquality=best\n"
            "soft-padding-before=0\nsoft-padding-after=0\n");
}

TEST_F(RecordScreenTest, AManualRecordingStartsAtTheHalfHourAndEndsTheNextDayAfterMidnight) {
  ASSERT_EQ(OpenManual(), "1");
  EXPECT_EQ(Data("title"), "Recording options");
  EXPECT_EQ(Data("subtitle"), "Manual");
  EXPECT_TRUE(Visible("channel-menu-cell"));
  EXPECT_FALSE(Visible("start-menu-cell"));
  // The start is the current time taken down to the half hour, so 14:47 gives 14:30, and the end
  // is one hour later.
  EXPECT_DOUBLE_EQ(Value("start-time-ud"), At(14, 30));
  EXPECT_DOUBLE_EQ(Value("stop-time-ud"), At(15, 30));
  // The whole part of a DATE is the day and the fraction is the time of day, so cutting the
  // fraction off leaves today's midnight to compare with.
  EXPECT_DOUBLE_EQ(std::trunc(Value("date-ud")), At(0, 0));
  int32_t channels = 0;
  OleCheck(Control<ISolvanUpDown>("channel-ud")->get_Count(&channels));
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(Data("program-duration"), "1:00");

  // Equal times save nothing.
  OleCheck(Control<ISolvanUpDown>("stop-time-ud")->put_Value(Variant::FromDate(At(14, 30))));
  // The refused save leaves the screen open, and the steps below go on with the same controls
  // without opening it again.
  host->Command("RECORD");
  EXPECT_EQ(Sqlite3("select count(*) from schedules"), "0\n");

  OleCheck(Control<ISolvanUpDown>("channel-ud")->SelectByValue("channel-id", Variant(5)));
  OleCheck(Control<ISolvanUpDown>("start-time-ud")->put_Value(Variant::FromDate(At(23, 30))));
  // Only the time of day is set here, and 0:30 lies before the 23:30 start. The screen has to take
  // it as the following day.
  OleCheck(Control<ISolvanUpDown>("stop-time-ud")->put_Value(Variant::FromDate(At(0, 30))));
  // The duration and the channel name are derived from the up-downs, so they are read only after
  // the host has delivered what the changes set off.
  host->Deliver();
  // From 23:30 to 0:30 is one hour across midnight, not 23 hours backwards.
  EXPECT_EQ(Data("program-duration"), "1:00");
  EXPECT_EQ(Data("channel-short-name"), "Nine");
  host->Command("RECORD");
  // Adding 1 to a DATE moves it by one day, so the end is half past midnight tomorrow. Program 0
  // marks the recording as manual.
  EXPECT_EQ(Sqlite3("select channel_id, program_id, start_time, end_time from schedules"),
            "5|0|" + std::to_string(DateTimeToPacked(At(23, 30))) + "|" +
                std::to_string(DateTimeToPacked(At(0, 30) + 1)) + "\n");
}

TEST_F(RecordScreenTest, AConflictIsListedCancelledThroughTheNestedScreenAndTheRecordingSavedAgain) {
  {
    // The block ends the connection before the screen uses the file. The Film row is inserted with
    // schedule 7 already in it, so it needs no later update to be linked.
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                 "( 13 , 5 , ? , ? , 'Film' , 7 )",
                 {DateTimeToPacked(At(18, 0)), DateTimeToPacked(At(19, 0))});
    db->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( 7 , 0 , 1 , 13 , 5 , 0 , "
        "'Film' , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
        {DateTimeToPacked(At(18, 0)), DateTimeToPacked(At(19, 0))});
  }
  ASSERT_EQ(OpenProgram(12), "1");
  host->Command("RECORD");
  // Film and News both run from 18:00 to 19:00, on different channels, and there is one tuner. The
  // save therefore ends on the conflicts page.
  ASSERT_EQ(Page(), "conflicts");
  EXPECT_EQ(Data("title"), "Recording conflicts");
  std::string state;
  OleCheck(Screen()->get_ActionState("do-nothing", &state));
  EXPECT_EQ(state, "do-nothing");
  ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("conflict-list");
  ComPtr<ISolvanItem> item;
  // The item stands for the recording in the way and carries its schedule id, which the screen
  // needs to cancel that recording when the item is chosen.
  OleCheck(list->get_Items(0, item.put()));
  ASSERT_TRUE(item);
  Variant caption, schedule;
  OleCheck(item->get_Values(Variant("caption"), &caption));
  OleCheck(item->get_Values(Variant("schedule-id"), &schedule));
  EXPECT_EQ(solvan::oleauto::VariantToString(caption), "Film");
  EXPECT_EQ(solvan::oleauto::VariantToString(schedule), "7");

  // A change without schedule starts no retry.
  host->Send("tv.event.program-changed", {{"program-id", Variant(13)}, {"schedule-id", Variant(-1)}});
  EXPECT_EQ(Page(), "conflicts");
  EXPECT_EQ(Sqlite3("select count(*) from schedules where program_id = 12"), "0\n");

  // The command goes to the control that has the focus and acts on its selected item, so both have
  // to be set before SELECT.
  OleCheck(list->put_SelectedIndex(0));
  OleCheck(list->SetFocus());
  host->Command("SELECT");
  // The prompt belongs to a second screen opened over the first. From here Page and Data read that
  // one, until it closes and the first is in front again.
  ASSERT_EQ(Page(), "delete-prompt");
  EXPECT_EQ(Data("title"), "Cancel recording");
  EXPECT_EQ(Data("subtitle"), "Film");
  // The name is stored in deleted_by at the moment of cancelling, so the user has to be set before
  // the button is pressed.
  host->SetCurrentUser("ann");
  host->ClearSent();
  // One press runs the whole chain: schedule 7 is cancelled, the change is announced, the first
  // screen hears it and saves again, and with the tuner free the save succeeds.
  Press("delete-buttons", "delete-yes");
  EXPECT_EQ(Sqlite3("select deleted_by, reason, status from schedules where schedule_id = 7"),
            "ann|Canceled manually|CANCELED\n");
  // The outer screen heard of it and saved its own recording.
  EXPECT_EQ(Page(), "confirmation");
  EXPECT_EQ(Data("title"), "Recording added");
  // Before the cancellation this count was 0, so the row can only come from the repeated save.
  EXPECT_EQ(Sqlite3("select count(*) from schedules where program_id = 12 and deleted = 0"), "1\n");
  // More than one notice may have arrived, so the flag keeps a match once found. The notice must
  // name both the cancelled schedule and its programme.
  bool cancelled_heard = false;
  for (const auto& m : host->Sent())
    cancelled_heard = cancelled_heard || (m.subject == "opener.heard" && m.Value("schedule-id") == "7" &&
                                          m.Value("program-id") == "13");
  EXPECT_TRUE(cancelled_heard);
  // Cleared so that the notice for News is looked for only among the messages that follow
  // "continue".
  host->ClearSent();
  Press("confirmation-buttons", "continue");
  bool added_heard = false;
  for (const auto& m : host->Sent())
    added_heard = added_heard || (m.subject == "opener.heard" && m.Value("program-id") == "12");
  EXPECT_TRUE(added_heard);
}

// The scheduler answers invalid times for a programme without length.
TEST_F(RecordScreenTest, ARefusedSaveChangesNoPageAndSendsNothing) {
  {
    // Start and end are both 20:00, so the programme has no length and the scheduler turns the
    // recording down.
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                 "( 14 , 4 , ? , ? , 'Blank' , 0 )",
                 {DateTimeToPacked(At(20, 0)), DateTimeToPacked(At(20, 0))});
  }
  ASSERT_EQ(OpenProgram(14), "1");
  host->ClearSent();
  host->Command("RECORD");
  // The options stay in front, so the user can change something or leave. Neither the conflicts
  // page nor the confirmation may appear.
  EXPECT_EQ(Page(), "options");
  EXPECT_EQ(Sqlite3("select count(*) from schedules"), "0\n");
  for (const auto& m : host->Sent()) EXPECT_NE(m.subject, "opener.heard");
}

// The duration shown is the time between the two instants, not the
// difference of the readings.
TEST_F(RecordScreenTest, TheSpringNightSummaryCountsTheSkippedHour) {
  // The zone must be set before the dates are made and the screen is opened, because a DATE is a
  // local reading and its instant depends on the zone.
  solvan::tv::testing::ZoneScope zone("Europe/Berlin");
  // In this night Berlin's clocks go from 2:00 straight to 3:00.
  const DATE night = solvan::oleauto::DateFromParts(2027, 3, 28, 0, 10);
  // Replaces the afternoon time from SetUp. OpenManual gets the same value, so that both clocks
  // stand in this night.
  g_now = night;
  ASSERT_EQ(OpenManual(night), "1");
  // Counted from 0:10, the start is 1 hour 20 minutes on, at 1:30, and the end 3 hours 20 minutes
  // on, at 3:30. The readings are two hours apart, but the hour from 2:00 to 3:00 does not exist,
  // so one hour passes.
  OleCheck(Control<ISolvanUpDown>("start-time-ud")->put_Value(Variant::FromDate(night + 1.0 / 24 + 20.0 / 1440)));
  OleCheck(Control<ISolvanUpDown>("stop-time-ud")->put_Value(Variant::FromDate(night + 3.0 / 24 + 20.0 / 1440)));
  host->Deliver();
  EXPECT_EQ(Data("program-duration"), "1:00");
}

TEST_F(RecordScreenTest, OpeningByMethod) {
  {
    ComPtr<IDB> db = OpenListingsDatabase(listings);
    db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , schedule_id ) values "
                 "( 13 , 5 , ? , ? , 'Film' , 7 )",
                 {DateTimeToPacked(At(20, 0)), DateTimeToPacked(At(21, 0))});
    // Paddings are stored in seconds: 120 and 600 around the recording, and a soft 300 after it.
    // The stored times already include the first two, so 20:00 to 21:00 becomes 19:58 to 21:10.
    db->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status , quality ) values ( 7 , 0 , 1 , "
        "13 , 5 , 0 , 'Film' , ? , ? , 120 , 600 , 0 , 300 , 0 , 1 , -1 , 'NEW' , 'better' )",
        {DateTimeToPacked(At(19, 58)), DateTimeToPacked(At(21, 10))});
  }
  // A programme to be recorded shows its schedule's options, paddings in minutes.
  ASSERT_EQ(OpenOther("record-program", 13, 0), "1");
  EXPECT_EQ(Data("title"), "Change recording options");
  EXPECT_FALSE(ActionVisible("close"));
  EXPECT_TRUE(ActionVisible("no-change"));
  // The seconds divided by 60 give the codes: 120 is 2, 600 is 10 and 300 is 5. The other two
  // options are stored as codes and come back unchanged.
  const std::pair<const char*, const char*> codes[] = {
      {"keep-ud", "-1"}, {"start-ud", "2"}, {"stop-ud", "10"}, {"after-padding-ud", "5"}, {"quality-ud", "better"}};
  for (const auto& [name, code] : codes) {
    ComPtr<ISolvanItem> item;
    OleCheck(Control<ISolvanUpDown>(name)->get_Selected(item.put()));
    Variant v;
    OleCheck(item->get_Values(Variant("code"), &v));
    EXPECT_EQ(solvan::oleauto::VariantToString(v), code) << name;
  }
  // The page and the title are checked only when shown is "1".
  struct Case {
    const char* method;
    int32_t program, schedule;
    std::string shown, page, title;
  };
  // Programme 12 has no schedule, so there is nothing to cancel. Programme 13 leads to schedule 7
  // through its own row, so the same prompt appears as for the schedule id itself. Without any id
  // "record-schedule" has nothing to open.
  const Case cases[] = {
      {"cancel-recording", 12, 0, "0", "", ""},
      {"cancel-recording", 13, 0, "1", "delete-prompt", "Cancel recording"},
      {"cancel-schedule", 0, 7, "1", "delete-prompt", "Cancel recording"},
      {"record-schedule", 0, 0, "0", "", ""},
      {"record-schedule", 0, 7, "1", "options", "Change recording options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.program) + " " + std::to_string(c.schedule));
    ASSERT_EQ(OpenOther(c.method, c.program, c.schedule), c.shown);
    // A refused opening brings no new screen, so there is no page of its own to read.
    if (c.shown != "1") continue;
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(Data("title"), c.title);
  }
}

// Reads the code of the selected item, which must exist. The pointer is only borrowed: in the
// calls below the temporary ComPtr keeps the control alive until the whole expression is done.
std::string Code(ISolvanUpDown* control) {
  ComPtr<ISolvanItem> item;
  OleCheck(control->get_Selected(item.put()));
  Variant v;
  OleCheck(item->get_Values(Variant("code"), &v));
  return solvan::oleauto::VariantToString(v);
}

TEST_F(RecordScreenTest, TheDefaultsFileSelectsKnownCodesAndAnUnreadableOneIsPassedOver) {
  const std::string file = host->DataFolder() + "tv/defaults.ini";
  // Written as a person might: a comment line, a capital in the section and the key, and spaces
  // around the value. The screen still has to find "lowest".
  std::ofstream(file) << "; by hand\n[Defaults]\nQuality = lowest \nhard-padding-before=7\nsoft-padding-after=2\n";
  ASSERT_EQ(OpenProgram(12), "1");
  EXPECT_EQ(Code(Control<ISolvanUpDown>("quality-ud").get()), "lowest");
  EXPECT_EQ(Code(Control<ISolvanUpDown>("start-ud").get()), "0");  // 7 is no item's code
  EXPECT_EQ(Code(Control<ISolvanUpDown>("after-padding-ud").get()), "2");
  OleCheck(Screen()->put_ActionState("default", "default-on"));
  host->Command("RECORD");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The rewrite keeps the comment, the order and the spelling of keys already there and replaces
  // what follows the equals sign. Keys that were absent are appended. The padding of 7 becomes 0,
  // because the code selected on the screen is saved and not the value that was read.
  EXPECT_EQ(text.str(), "; by hand\n[Defaults]\nQuality =lowest\nhard-padding-before=0\nsoft-padding-after=2\n"
                        "keep-until=0\nhard-padding-after=0\nsoft-padding-before=0\n");

  // A folder in the file's place: the screen file's selections, and saving still works.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  ASSERT_EQ(OpenManual(), "1");
  EXPECT_EQ(Code(Control<ISolvanUpDown>("quality-ud").get()), "default");
  OleCheck(Screen()->put_ActionState("default", "default-on"));
  host->Command("RECORD");
  // News is already in the table from the first half, so only manual rows are counted. The manual
  // recording runs from 14:30 to 15:30 and does not meet News on the tuner.
  EXPECT_EQ(Sqlite3("select count(*) from schedules where program_id = 0"), "1\n");
}

// A theme whose screen lacks an option up-down: the option reads as none.
TEST_F(RecordScreenTest, AThemeWithoutTheSoftPaddingSavesWithoutIt) {
  solvan::testing::TempFolder theme{"solvan-tv-record-theme"};
  std::string screen = tvscreens::DefaultScreenText("tv-record.screen");
  // Cuts the whole element out of the default screen's text. The search for the closing tag starts
  // at the opening one, so it finds the tag of this up-down, and 9 is the length of "</updown>".
  const size_t from = screen.find("<updown name=\"padding-ud\"");
  const size_t to = screen.find("</updown>", from);
  ASSERT_NE(from, std::string::npos);
  screen.erase(from, to + 9 - from);
  std::ofstream(theme.Path() + "tv-record.screen") << screen;
  // This replaces the host from SetUp with one that looks in the theme folder first, so the
  // listings have to be seeded again.
  Start(theme.Path());
  Seed();
  ASSERT_EQ(OpenProgram(12), "1");
  // Makes sure that the changed screen file is the one in use. With the default theme the control
  // would exist and the test would pass without testing anything.
  ASSERT_FALSE(Control<ISolvanUpDown>("padding-ud"));
  host->Command("RECORD");
  EXPECT_EQ(Sqlite3("select program_id, soft_padding_before from schedules"), "12|0\n");
}

// A manual recording in the way is listed by its own title and channel,
// and choosing it offers to cancel that recording.
TEST_F(RecordScreenTest, AManualRecordingInTheWayIsListedAndCancelledThroughItsSchedule) {
  // From 18:30 to 19:30 it overlaps News by half an hour, which is enough for a conflict. With
  // programme 0 there is no programme row to take a title or channel from.
  PutSchedule(8, 0, 5, "Late show", At(18, 30), At(19, 30));
  ASSERT_EQ(OpenProgram(12), "1");
  host->Command("RECORD");
  ASSERT_EQ(Page(), "conflicts");
  EXPECT_EQ(ConflictItems({"caption", "schedule-id", "channel-short-name"}), "Late show|8|Nine|\n");
  ComPtr<ISolvanMenu> list = Control<ISolvanMenu>("conflict-list");
  OleCheck(list->put_SelectedIndex(0));
  OleCheck(list->SetFocus());
  host->Command("SELECT");
  ASSERT_EQ(Page(), "delete-prompt");
  EXPECT_EQ(Data("subtitle"), "Late show");
  Press("delete-buttons", "delete-yes");
  EXPECT_EQ(Sqlite3("select deleted , status from schedules where schedule_id = 8"), "1|CANCELED\n");
  // Cancelling freed the tuner, and the first screen saved News when it heard of it.
  EXPECT_EQ(Page(), "confirmation");
}

// While another process holds the file's write lock, "delete-yes" keeps
// the prompt and announces nothing; once the lock is gone it cancels.
TEST_F(RecordScreenTest, CancellingWhileTheFileIsBusyKeepsThePrompt) {
  PutSchedule(7, 12, 4, "News", At(18, 0), At(19, 0));
  ASSERT_EQ(OpenOther("cancel-schedule", 0, 7), "1");
  // Held so that the front screen can be compared with it later. The reference also keeps the
  // object alive, so a new screen cannot turn up at the same address.
  ComPtr<ISolvanScreen> screen = Screen();
  ASSERT_EQ(Page(), "delete-prompt");
  {
    tvscreens::Locker lock(listings);
    // Without the lock the cancellation would simply succeed, and the checks below would fail for
    // the wrong reason.
    ASSERT_TRUE(lock.locked);
    host->ClearSent();
    Press("delete-buttons", "delete-yes");
  }
  EXPECT_EQ(Screen().get(), screen.get());
  EXPECT_EQ(Page(), "delete-prompt");
  EXPECT_FALSE(Heard()) << Dump();
  // Read after the block has released the lock.
  EXPECT_EQ(Sqlite3("select deleted from schedules where schedule_id = 7"), "0\n");

  host->ClearSent();
  Press("delete-buttons", "delete-yes");
  // Another screen in front means that the prompt has closed.
  EXPECT_NE(Screen().get(), screen.get());
  EXPECT_TRUE(Heard());
  EXPECT_EQ(Sqlite3("select deleted , status from schedules where schedule_id = 7"), "1|CANCELED\n");
}

// A recording already running can no longer change its start, quality or
// early padding, nor for a manual one its channel, day or start time.
TEST_F(RecordScreenTest, ARecordingInProgressHidesWhatCanNoLongerChange) {
  // At 14:47 both Noon, from 14:00 to 15:00, and the manual recording from 14:30 to 15:30 are
  // running. News at 18:00 has not begun.
  PutProgram(13, 4, "Noon", At(14, 0), At(15, 0));
  PutSchedule(7, 13, 4, "Noon", At(14, 0), At(15, 0));
  PutSchedule(8, 0, 5, "Manual", At(14, 30), At(15, 30));
  PutSchedule(9, 12, 4, "News", At(18, 0), At(19, 0));
  // The order gives the digits in the cases their meaning. The first three cells are options of a
  // programme's recording, the last three set up a manual one.
  const char* const cells[] = {"start-menu-cell",      "quality-menu-cell", "padding-menu-cell",
                               "start-time-menu-cell", "date-menu-cell",    "channel-menu-cell"};
  struct Case {
    const char* name;
    const char* method;
    int32_t program, schedule;
    std::string visible;  // of the cells above, 1 for shown
  };
  // News, which is still to come, shows its three options. The last three stay hidden even there,
  // because its channel, day and start come from the programme.
  const Case cases[] = {
      {"programme, running", "record-program", 13, 0, "000000"},
      {"manual, running", "record-schedule", 0, 8, "000000"},
      {"programme, later", "record-program", 12, 0, "111000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenOther(c.method, c.program, c.schedule), "1");
    std::string visible;
    for (const char* cell : cells) visible += Visible(cell) ? "1" : "0";
    EXPECT_EQ(visible, c.visible);
  }
}

// The theme's folder items: one whose code is not "folder" leaves the
// choice to the tuner service (an empty folder), a "folder" one names it.
TEST_F(RecordScreenTest, OnlyAFolderItemNamesTheFolder) {
  solvan::testing::TempFolder theme{"solvan-tv-record-theme"};
  std::string screen = tvscreens::DefaultScreenText("tv-record.screen");
  const std::string item = "<item code=\"default\" caption=\"Default folder\"/>";
  const size_t at = screen.find(item);
  ASSERT_NE(at, std::string::npos);
  // The new item goes right behind the default one, so the up-down offers one item of each kind.
  screen.insert(at + item.size(), "<item code=\"folder\" caption=\"Films\"/>");
  std::ofstream(theme.Path() + "tv-record.screen") << screen;
  Start(theme.Path());
  Seed();
  for (const auto& [code, folder] : {std::pair{"default", ""}, std::pair{"folder", "Films"}}) {
    SCOPED_TRACE(code);
    // Both tables are reset in each round. Otherwise programme 12 would still be scheduled in the
    // second one, and the screen would open to change that recording and not to add one.
    OpenListingsDatabase(listings)->ExecArgs("delete from schedules", {});
    OpenListingsDatabase(listings)->ExecArgs("update programs set schedule_id = 0", {});
    ASSERT_EQ(OpenProgram(12), "1");
    OleCheck(Control<ISolvanUpDown>("folder-ud")->SelectByValue("code", Variant(code)));
    host->Command("RECORD");
    // For the "folder" item the caption is stored, not the code. The default item stores an empty
    // text although it has a caption too.
    EXPECT_EQ(Sqlite3("select program_id , folder from schedules"), "12|" + std::string(folder) + "\n");
  }
}

}  // namespace
