// What the recording engine's tests share: a lineup with a real listings
// file and tuner configuration, the real message queue with the engine's
// plug-in (a small schedule manager that routes notifications), a fixture
// tuner service that answers by SendTo as told, a record that sees every
// broadcast, and a hand-driven clock behind both the timer worker and the
// engine.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/variant_utils.h"
#include "foundation/xml/plugin_description.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_queue.h"
#include "host/runtime/system/system_object.h"
#include "platform/registry/registry.h"
#include "testing/timer_fakes.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/listings/lineups.h"
#include "tv/runtime/sl_logger.h"
#include "tv/engine/recording/lineup_schedules.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"

namespace rectest {

using solvan::tv::ScopedFixedClock;
using solvan::tv::TReadingEdge;

inline DATE At(int y, int mo, int d, int h = 0, int mi = 0) { return solvan::oleauto::DateFromParts(y, mo, d, h, mi); }
// Reads a wall-clock time in the zone in force and gives Unix seconds: noon on 14 December in
// Berlin is 11:00 UTC.
inline int64_t UnixOf(DATE reading, TReadingEdge edge = TReadingEdge::Opening) {
  return solvan::tv::LocalReadingToUnix(reading, edge);
}

// A missing, an empty and a null value all come back as an empty string, so a test can't tell them
// apart by this.
inline std::string TextValue(ISolvanItem* item, const std::string& name) {
  solvan::oleauto::Variant v;
  solvan::objects::OleCheck(item->GetValueDef(name, solvan::oleauto::Variant(), &v));
  if (v.IsEmpty() || v.IsNull()) return std::string();
  return solvan::oleauto::VariantToString(v);
}

// The lines of a log object, as the host would get them.
class TLogLines : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanLog> {
 public:
  TLogLines() : TSolvanIntfImpl(ISolvanLog::kIID, true) {}
  HRESULT Write(const std::string& text) override {
    return Safe([&] { lines.push_back(text); });
  }
  std::vector<std::string> lines;
};

// One message as a record saw it: subject, a copy of the values, list items.
struct TSeen {
  std::string subject;
  // A dictionary of its own, so what later handlers do to the message doesn't change what was
  // noted.
  solvan::com::ComPtr<TDictionary> values;
  int32_t list_items = 0;
  std::string Text(const std::string& name) const { return TextValue(values.get(), name); }
};

inline TSeen SeenOf(ISolvanMessage* message) {
  TSeen seen;
  solvan::objects::OleCheck(message->get_Subject(&seen.subject));
  seen.values = TDictionary::CreateCounted();
  solvan::com::ComPtr<ISolvanItem> item;
  // The result isn't checked: a message that offers no item leaves the pointer null, and the noted
  // values then stay an empty dictionary.
  message->QueryInterface(ISolvanItem::kIID, item.put_void());
  if (item) solvan::objects::OleCheck(seen.values->CopyFrom(item.get()));
  solvan::com::ComPtr<ISolvanItemList> lists;
  solvan::objects::OleCheck(message->get_Lists(lists.put()));
  // This counts the entries of the message's Lists; without any lists object the count stays 0.
  if (lists) solvan::objects::OleCheck(lists->get_Count(&seen.list_items));
  return seen;
}

// A record that notes what it is handed and may act on it.
class TSeeingRecord : public TPlugin {
 public:
  TSeeingRecord(const std::string& name, const std::string& mask) : TPlugin(name) {
    // With an empty mask no subject is subscribed to here.
    if (!mask.empty()) SubjectMasks().Add(mask);
  }
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override {
    *continue_delivery = VARIANT_TRUE;
    // Noted before OnMessage runs, so the copy shows the message as it came in, even if the
    // callback changes it or sends others.
    seen.push_back(SeenOf(message));
    if (OnMessage) OnMessage(message);
    return S_OK;
  }
  std::vector<TSeen> seen;
  std::function<void(ISolvanMessage*)> OnMessage;
};

// How the fixture tuner service answers.
enum class TStartAnswer { Started, StartFailed, Silent };
// Silent leaves the request unanswered, which lets a test look at the engine while it is still
// waiting.
enum class TStopAnswer { Finished, Silent };

// The tuner service as the engine meets it: subscribes "tv-tuner.*" and
// answers the requester by SendTo with the request's values.
class TFixtureTuner : public TSeeingRecord {
 public:
  TFixtureTuner(const std::string& name, const std::string& folder) : TSeeingRecord(name, "tv-tuner.*"), folder_(folder) {
    // The callback reads `start`, `stop` and `reason` anew at each request, so a test can change
    // the answer between two recordings.
    OnMessage = [this](ISolvanMessage* m) { Answer(m); };
  }
  TStartAnswer start = TStartAnswer::Started;
  TStopAnswer stop = TStopAnswer::Finished;
  std::string reason;  // of a failed start

  // A message from this record with the request's values to the requester.
  void Reply(ISolvanMessage* request, const std::string& subject, const std::function<void(ISolvanMessage*)>& fill) {
    solvan::com::ComPtr<ISolvanMessage> reply;
    solvan::objects::OleCheck(GetSystem()->NewMessage(subject, reply.put()));
    solvan::com::ComPtr<ISolvanItem> values;
    request->QueryInterface(ISolvanItem::kIID, values.put_void());
    // The request's values go in first and `fill` runs after them, so it can read what was copied
    // and replace it, as full_path does with the file name.
    solvan::objects::OleCheck(reply->CopyFrom(values.get()));
    if (fill) fill(reply.get());
    int32_t source = 0;
    // The handle of the requester is the address of the reply, so it goes back to that record and
    // isn't broadcast.
    solvan::objects::OleCheck(request->get_SourceHandle(&source));
    solvan::objects::OleCheck(reply->SendTo(source));
  }

 private:
  void Answer(ISolvanMessage* m) {
    std::string subject;
    solvan::objects::OleCheck(m->get_Subject(&subject));
    // Turns the bare name of the request into the path the service would write: "News" becomes the
    // folder, "News" and ".dvr-ms". A missing name counts as empty.
    auto full_path = [&](ISolvanMessage* reply) {
      solvan::oleauto::Variant name;
      solvan::objects::OleCheck(reply->GetValueDef("program-filename", solvan::oleauto::Variant(""), &name));
      solvan::objects::OleCheck(reply->put_Values(solvan::oleauto::Variant("program-filename"), solvan::oleauto::Variant(folder_ + solvan::oleauto::VariantToString(name) + ".dvr-ms")));
    };
    if (subject == "tv-tuner.start-recording") {
      if (start == TStartAnswer::Started)
        Reply(m, "tv-scheduler.notify.recording-started", [&](ISolvanMessage* r) {
          full_path(r);
          // The answer names a bit rate of its own, written over any the request carried.
          solvan::objects::OleCheck(r->put_Values(solvan::oleauto::Variant("bitrate"), solvan::oleauto::Variant(int32_t{6000})));
        });
      else if (start == TStartAnswer::StartFailed)
        Reply(m, "tv-scheduler.notify.recording-start-failed", [&](ISolvanMessage* r) {
          if (!reason.empty()) solvan::objects::OleCheck(r->put_Values(solvan::oleauto::Variant("reason"), solvan::oleauto::Variant(reason)));
        });
    } else if (subject == "tv-tuner.stop-recording" && stop == TStopAnswer::Finished) {
      Reply(m, "tv-scheduler.notify.recording-finished", full_path);
    }
  }
  std::string folder_;
};

class RecordingEngineTest : public solvan::tv::testing::ListingsTest {
 protected:
  static constexpr const char* kZone = "Europe/Berlin";

  // Runs once for the whole suite, ahead of the first SetUp.
  static void SetUpTestSuite() { TSystem::Install(); }

  // The steps build on each other: the install folders and tuner configuration come first, then
  // the channel, the saved lineup with its listings and scheduler, and the queue with its three
  // records. No engine exists yet; a test calls Start when its rows are in place.
  void SetUp() override {
    ListingsTest::SetUp();
    // Points the install folders at the test's own folder, so nothing is looked up in a real
    // installation.
    solvan::registry::RegKey key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    key.SetString("data", folder_);
    key.SetString("library", folder_ + "library/");
    key.SetString("plugins", folder_ + "plugins/");
    UseTuners(2);
    // Channel 4 is the one that AddSchedule, PutProgram and PutRow refer to by number, so it must
    // exist before they are used.
    db_->Exec(
        "insert into channels ( channel_id , external_id , number , short_name , long_name , frequency , image_id , "
        "wanted ) values ( 4 , 'bbc1.example' , 1 , 'BBC1' , 'BBC One' , '610000' , 'bbc1.png' , 1 )");
    lineups_ = solvan::com::MakeCom<TTVLineups>(solvan::tv::TLineupFolders{folder_ + "library/", folder_});
    solvan::objects::OleCheck(lineups_->NewLineup(lineup_.put()));
    solvan::objects::OleCheck(lineup_->put_Name("Home"));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    solvan::objects::OleCheck(lineup_->Save(&error, &saved));
    // A failed assertion leaves SetUp at once, with the listings, queue and log still unset.
    ASSERT_TRUE(saved) << error;
    solvan::objects::OleCheck(lineup_->GetListings(listings_.put()));
    solvan::objects::OleCheck(listings_->GetScheduler(scheduler_.put()));

    queue_ = std::make_unique<TMessageQueue>(1, solvan::bus::MessageTransportFactory{});
    // The fixture never deletes the three records it creates. It keeps plain pointers to them,
    // which are for use only until TearDown resets the queue.
    manager_ = new TSeeingRecord("Schedule Manager", "tv-scheduler.*");
    manager_->OnMessage = [this](ISolvanMessage* m) { Route(m); };
    queue_->AddPlugin(manager_);
    tuner_ = new TFixtureTuner("TV Tuner Service", folder_ + "rec/");
    // The description with the service's identifier is attached before the record joins the queue,
    // so it is already known by that identifier when it gets there.
    Describe(*tuner_, kCLSIDText_TVService);
    queue_->AddPlugin(tuner_);
    spy_ = new TSeeingRecord("Spy", "*");
    queue_->AddPlugin(spy_);
    log_ = solvan::com::MakeCom<TLogLines>();
    // The test keeps its own reference to the log object, so it can read the lines the engine
    // writes through the logger.
    logger_ = solvan::com::ComPtr<ILogger>(solvan::com::MakeCom<TSLLogger>(log_.get()).get());
    // Timers and engine clock must agree, so each move of the timers sets the clock too, from
    // milliseconds to whole seconds.
    fake_.OnMove = [this](int64_t ms) { clock_.Set(ms / 1000); };
  }

  void TearDown() override {
    // The engine goes first, since it uses the timers, the queue's system and the lineup released
    // after it. The lineup's objects follow from the inside out, ahead of the base class's own
    // clean-up.
    engine_.reset();
    other_.reset();
    queue_.reset();
    scheduler_ = nullptr;
    listings_ = nullptr;
    lineup_ = nullptr;
    lineups_ = nullptr;
    ListingsTest::TearDown();
  }

  // Writes the configuration file anew with one group: for 2 tuners the instances 0 and 1 with the
  // ids "t0" and "t1".
  void UseTuners(int tuners) {
    std::string group;
    for (int i = 0; i < tuners; ++i)
      group += "<tuner device=\"d\" instance=\"" + std::to_string(i) + "\" graph=\"g\" id=\"t" + std::to_string(i) + "\"/>";
    std::ofstream(folder_ + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group>" + group + "</group></tuner-config>";
  }

  // Gives the record a description with that plug-in identifier.
  void Describe(TPlugin& record, const std::string& plugin_id) {
    const std::string path = folder_ + "plugins/" + record.Name() + "/p.plugin";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The unnamed stream closes at the end of this statement, so the file is complete when the
    // next line loads it.
    std::ofstream(path) << "<plugin-description><plugin-name>" << record.Name() << "</plugin-name><plugin-id>"
                        << plugin_id << "</plugin-id><plugin-type>general</plugin-type></plugin-description>";
    record.Description = solvan::xml::LoadPlugindescription(path);
  }

  // What the schedule manager does with a notification: to the engine by subject.
  void Route(ISolvanMessage* m) {
    // Notifications that arrive before Start, or while StartAt swaps engines, go no further. The
    // manager has noted them in its `seen` all the same.
    if (!engine_) return;
    std::string subject;
    solvan::objects::OleCheck(m->get_Subject(&subject));
    if (subject == "tv-scheduler.notify.recording-started") engine_->RecordingStarted(m);
    if (subject == "tv-scheduler.notify.recording-start-failed") engine_->RecordingStartFailed(m);
    if (subject == "tv-scheduler.notify.recording-finished") engine_->RecordingFinished(m);
  }

  void Start() {
    // The callback puts the hand-driven timers behind the engine's timer manager, so no test waits
    // for real time. Settle then delivers what the engine posted while it was being built.
    engine_ = std::make_unique<TLineupSchedules>(
        manager_->GetSystem().get(), logger_.get(), lineup_.get(), true, 2,
        [this](TTimerManager& timers) { timers.UseBackend(fake_.Factory(), &fake_); });
    Settle();
  }
  // Starts afresh at another moment (another zone's dates): the engine's
  // timers and clock from then on.
  void StartAt(int64_t unix_seconds) {
    // The old engine has to go before the clock jumps and before `other_` is replaced, because
    // after an earlier StartAt it still uses the timers held there.
    engine_.reset();
    clock_.Set(unix_seconds);
    other_ = std::make_unique<TManualTimers>(unix_seconds * 1000);
    other_->OnMove = [this](int64_t ms) { clock_.Set(ms / 1000); };
    engine_ = std::make_unique<TLineupSchedules>(
        manager_->GetSystem().get(), logger_.get(), lineup_.get(), true, 2,
        [this](TTimerManager& timers) { timers.UseBackend(other_->Factory(), other_.get()); });
    Settle();
  }
  // After StartAt the first set of timers drives nothing any more, so whatever moves or reads the
  // time has to ask here.
  TManualTimers& Timers() { return other_ ? *other_ : fake_; }

  // Runs the loop until every message posted on the way has been delivered.
  void Settle() {
    // Handling one message may post the next, such as a request, its answer and the engine's
    // reaction to it. Eight rounds are the limit; a longer chain would still be under way on
    // return.
    for (int i = 0; i < 8; ++i) TManualTimers::Drain();
  }
  // Moves the clock on; each timer fires at its time and its messages travel.
  void Pass(int64_t seconds) {
    Timers().Advance(seconds * 1000, true);
    Settle();
  }
  void PassTo(DATE reading, TReadingEdge edge = TReadingEdge::Opening) {
    // Passes the distance from now to the reading: with the clock at 12:00, a reading of 12:30
    // moves it 1800 seconds. The reading must not lie in the past.
    Pass(UnixOf(reading, edge) - clock_now());
  }
  int64_t clock_now() { return Timers().NowMs() / 1000; }

  // A one-off schedule added through the lineup's scheduler; its id.
  int32_t AddSchedule(DATE start, DATE end, const std::function<void(ITVSchedule*)>& fill = {}) {
    solvan::com::ComPtr<ITVSchedule> s;
    solvan::objects::OleCheck(scheduler_->CreateSchedule(s.put()));
    solvan::objects::OleCheck(s->put_StartTime(start));
    solvan::objects::OleCheck(s->put_EndTime(end));
    solvan::objects::OleCheck(s->put_Title("News"));
    solvan::objects::OleCheck(s->put_ChannelID(4));
    // Without soft padding the recording's times are the plain start and end. `fill` runs after
    // all these defaults and can replace each of them.
    solvan::objects::OleCheck(s->put_SoftPaddingBefore(0));
    solvan::objects::OleCheck(s->put_SoftPaddingAfter(0));
    if (fill) fill(s.get());
    solvan::com::ComPtr<ITVScheduleResult> result;
    solvan::objects::OleCheck(scheduler_->AddSchedule(s.get(), result.put()));
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    solvan::objects::OleCheck(result->get_Code(&code));
    // An expectation and not an assertion, so the id is still read and returned after a refusal,
    // with the test marked as failed.
    EXPECT_EQ(code, TV_ADD_SCHEDULE_OK);
    int32_t id = 0;
    solvan::objects::OleCheck(s->get_ID(&id));
    return id;
  }
  void PutProgram(int32_t id, DATE start, DATE end, const std::string& title, const std::string& key) {
    // The title serves three columns: as it is, in lower case as the search title, and as the sort
    // title. The subtitle is "Late" for every programme, and the details row below shares the
    // programme's id.
    db_->ExecArgs("insert into programs ( id , channel_id , external_id , start_time , end_time , title , "
                  "subtitle , search_title , sort_title , schedule_id ) values ( ? , 4 , ? , ? , ? , ? , 'Late' , "
                  "lower( ? ) , ? , 0 )",
                  {id, key, DateTimeToPacked(start), DateTimeToPacked(end), title, title, title});
    db_->ExecArgs("insert into program_details ( id , long_desc ) values ( ? , 'Tonight' )", {id});
  }

  // A schedule row as another process writes it.
  void PutRow(int32_t id, int32_t tuner, DATE start, DATE end, int32_t pad_before = 0, int32_t pad_after = 0,
              bool wake = false, int32_t program = 0) {
    // Writes straight into the table, past the scheduler and without touching the data version. An
    // engine that is already running needs BumpVersion to take notice, so rows are simplest to add
    // before Start. Tuners count from 1 here: tuner 1 is Tuners[0] in the engine.
    db_->ExecArgs(
        "insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , title , "
        "start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
        "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( ? , 0 , ? , ? , 4 , 0 , "
        "'News' , ? , ? , 0 , 0 , ? , ? , 0 , ? , 0 , 'NEW' )",
        {id, tuner, program, DateTimeToPacked(start), DateTimeToPacked(end), pad_before, pad_after, wake ? 1 : 0});
  }
  // Another writer's change: the engine reloads at its next poll.
  void BumpVersion() {
    db_->Exec("update parameters set param_value = param_value + 1 where param_name = 'schedule-data-version'");
  }

  std::string Row(int32_t id, const std::string& columns = "status") {
    // Reads the row from the database itself and not through the engine's objects, so it shows
    // what was really stored. Trailing line ends are cut off, and a missing row gives an empty
    // string.
    std::string out = Sqlite3("select " + columns + " from schedules where schedule_id = " + std::to_string(id));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The messages of a subject the spy saw (broadcasts) or the manager got.
  std::vector<TSeen> Seen(const std::string& subject, const TSeeingRecord* record = nullptr) const {
    std::vector<TSeen> out;
    // Without a record the spy's messages are searched, in the order they arrived.
    for (const TSeen& s : (record ? record : spy_)->seen)
      if (s.subject == subject) out.push_back(s);
    return out;
  }
  // Lines starting with the text.
  std::vector<std::string> LinesStarting(const std::string& head) const {
    std::vector<std::string> out;
    for (const std::string& l : log_->lines)
      if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
  }
  // The UTC due time (seconds) of each engine timer of that name.
  std::vector<int64_t> Due(const std::string& name) {
    std::vector<int64_t> out;
    // Timers are looked up by number, so the ids 1 to 1999 are tried in turn. A negative due time
    // means the timer isn't pending. The result follows the ids and not the due times.
    for (int32_t id = 1; id < 2000; ++id) {
      const TTimerInfo* t = engine_->Timers.FindTimer(id);
      if (t && t->Subject == name && Timers().DueOf(id) >= 0) out.push_back(Timers().DueOf(id) / 1000);
    }
    return out;
  }

  // The order of the members counts. The zone must be in force before `start_unix_` is worked out
  // from a local reading, and the clock and timers are then set from that one value.
  solvan::tv::testing::ZoneScope zone_{kZone};
  // Fixed English formats keep the date text in recording file names the same on every machine.
  solvan::locale::ScopedProcessFormatSettings english_{solvan::locale::EnglishFormatSettings()};
  int64_t start_unix_ = UnixOf(At(2026, 12, 14, 12, 0));
  ScopedFixedClock clock_{start_unix_};
  TManualTimers fake_{start_unix_ * 1000};
  solvan::com::ComPtr<ITVLineups> lineups_;
  solvan::com::ComPtr<ITVLineup> lineup_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ITVScheduler> scheduler_;
  std::unique_ptr<TMessageQueue> queue_;
  TSeeingRecord* manager_ = nullptr;
  TFixtureTuner* tuner_ = nullptr;
  TSeeingRecord* spy_ = nullptr;
  solvan::com::ComPtr<TLogLines> log_;
  solvan::com::ComPtr<ILogger> logger_;
  // Declared before the engine and so destroyed after it, as the engine may be running on these
  // timers.
  std::unique_ptr<TManualTimers> other_;
  std::unique_ptr<TLineupSchedules> engine_;
};

}  // namespace rectest
