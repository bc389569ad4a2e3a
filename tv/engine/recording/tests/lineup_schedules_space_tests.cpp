// The engine's disk-space housekeeping over a real media library and the
// tuner service's recording folder: recordings being written stay, however
// old their entries look.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/objects/host_interfaces.h"
#include "platform/com/com_runtime.h"
#include "tv/engine/recording/tests/engine_fixture.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::com::MakeCom;
using solvan::com::TComObject;
using solvan::oleauto::Variant;
using solvan::objects::CreateNullInternalSystem;
using solvan::objects::OleCheck;

namespace rectest {
namespace {

// The host's services without a main object, but with a configuration file.
class TConfiguredInternal final : public TComObject<IInternalSystem> {
 public:
  explicit TConfiguredInternal(std::string file) : file_(std::move(file)) {}
  void CreateScreen(int32_t o, const std::string& n, ISolvanItem* p, ISolvanScreen** s) override {
    null_->CreateScreen(o, n, p, s);
  }
  void CreatePopupScreen(int32_t o, const std::string& n, ISolvanItem* p, double w, double h, const std::string& ha,
                         const std::string& va, ISolvanScreen** s) override {
    null_->CreatePopupScreen(o, n, p, w, h, ha, va, s);
  }
  // The one answer that differs: the path given to the constructor. The other calls are handed on
  // to the null system unchanged.
  void GetConfigurationFile(std::string* path) override { *path = file_; }
  void LaunchMenuItem(int32_t id, const std::string& pin, ISolvanItem* p) override { null_->LaunchMenuItem(id, pin, p); }
  void GetUsers(ISolvanItemList** users) override { null_->GetUsers(users); }
  void Login(const std::string& n) override { null_->Login(n); }
  void Logout() override { null_->Logout(); }
  void GetCurrentUser(std::string* n) override { null_->GetCurrentUser(n); }
  void FindSoundFile(const std::string& n, std::string* p) override { null_->FindSoundFile(n, p); }
  void GetAppVersion(std::string* v) override { null_->GetAppVersion(v); }
  void GetThemeID(std::string* id) override { null_->GetThemeID(id); }
  void SetThemeID(const std::string& id) override { null_->SetThemeID(id); }
  void LaunchPlugin(const std::string& id, ISolvanItem* p) override { null_->LaunchPlugin(id, p); }
  HRESULT GetMainWindow(int32_t* w, int32_t* l, int32_t* t, int32_t* wd, int32_t* h) override {
    return null_->GetMainWindow(w, l, t, wd, h);
  }
  void GetThemeFolder(std::string* f) override { null_->GetThemeFolder(f); }
  void FlushImageCache(const std::string& s) override { null_->FlushImageCache(s); }
  void GetNamedItem(const std::string& n, ISolvanItem** i) override { null_->GetNamedItem(n, i); }

 private:
  std::string file_;
  ComPtr<IInternalSystem> null_ = CreateNullInternalSystem();
};

class RecordingSpaceTest : public RecordingEngineTest {
 protected:
  // The base class comes first, because the folder and the manager used below are made there.
  void SetUp() override {
    RecordingEngineTest::SetUp();
    library_server_ = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    // Registers the library server so that the media library can be created by its class
    // identifier, as the test below does.
    ASSERT_EQ(library_server_->register_server()(), S_OK);
    rec_ = folder_ + "rec/";
    std::filesystem::create_directories(rec_);
    // The engine learns the recording folder from this file: the entry under the tuner service's
    // identifier names `rec_`, the same folder the fixture tuner puts into its answers.
    std::ofstream(folder_ + "configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><plugins><plugin plugin-id=\"" << kCLSIDText_TVService
        << "\"><plugin-properties><plugin-property name=\"scheduled-folder\">" << rec_
        << "</plugin-property></plugin-properties></plugin></plugins></configuration>";
    // From here on the manager's system, which Start passes to the engine, names the file written
    // above as its configuration.
    manager_->InternalSystem = MakeCom<TConfiguredInternal>(folder_ + "configuration.xml");
  }
  void TearDown() override {
    // The engine and its objects are let go before the library server, so none of them is left
    // when the server's last reference here is dropped.
    RecordingEngineTest::TearDown();
    library_server_ = nullptr;
  }

  // The file the tuner service will record the schedule into, there already.
  std::string FileOf(int32_t id) {
    ComPtr<ITVSchedule> s;
    OleCheck(scheduler_->FindSchedule(id, s.put()));
    // Builds the same path the fixture tuner will answer with, so the file is there from the start
    // and a deletion would show. The schedule's row must exist before this is called.
    const std::string path = rec_ + TLineupSchedules::GetRecordingFileName(s.get()) + ".dvr-ms";
    std::ofstream(path) << "being written";
    return path;
  }

  std::shared_ptr<ComLibrary> library_server_;
  std::string rec_;
};

TEST_F(RecordingSpaceTest, RecordingsBeingWrittenAreNeverDeletedToMakeRoom) {
  const DATE noon = At(2026, 12, 14, 12, 0);
  // A DATE counts days, so 1 / 1440.0 is one minute: the first recording runs from 12:01 on tuner
  // 1, the second from 12:02 on tuner 2.
  PutRow(1, 1, noon + 1 / 1440.0, noon + 30 / 1440.0);
  PutRow(2, 2, noon + 2 / 1440.0, noon + 30 / 1440.0);
  const std::string first = FileOf(1), second = FileOf(2);
  Start();
  engine_->MinFreeSpace = int64_t{1} << 62;  // never enough room
  // Moves the clock to 12:01, where only the first recording starts.
  Pass(60);
  ASSERT_TRUE(engine_->Tuners[0].Current);
  // The first recording is filed; its stop request let its space go while
  // the tuner still writes. An old entry names the file the second one gets.
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_FALSE, section.put()));
  ASSERT_TRUE(section);
  ComPtr<ISLItem> filed;
  // Finding the entry by its path shows that the engine has filed the first recording by now.
  OleCheck(section->FindItemByLocation(first, filed.put()));
  ASSERT_TRUE(filed);
  // With the reservation gone, the file is known to be in use only through the tuner's current
  // schedule.
  engine_->ReleaseReservation(1);
  ComPtr<ISLItem> stale;
  OleCheck(section->AddItem("Old", second, stale.put()));
  ComPtr<ISolvanItem> tags;
  OleCheck(stale->get_Tags(tags.put()));
  OleCheck(tags->put_Values(Variant("keep_until"), Variant(std::string("0"))));
  // A record time of 1 makes the entry look far older than the running recordings. Its path is the
  // one the second recording is about to be written to, so deleting it would hit that file.
  OleCheck(tags->put_Values(Variant("record-time"), Variant(std::string("1"))));
  OleCheck(stale->SaveTags());

  // At 12:02 the second start has to make room while both files are in use.
  Pass(60);
  ASSERT_TRUE(engine_->Tuners[1].Current);
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  // The whole log is searched, from the first start on, so the message may appear just once in the
  // test.
  EXPECT_EQ(LinesStarting("BAD : Could not find any existing recordings to delete").size(), 1u);
  EXPECT_TRUE(LinesStarting("SPACE : Deleting").empty());
}

// What a start notification makes MakeRoom reserve: its minutes, else the
// schedule's own length on the instant line; its bit rate read unsigned,
// 5000 kbit/s when missing or 0, at most 18000.
TEST_F(RecordingSpaceTest, AStartNotificationsDurationAndBitRateSizeTheReservation) {
  // An empty variant marks a value that the notification leaves out altogether, unlike a 0 or a
  // text that is sent.
  const Variant missing;
  const struct {
    const char* name;
    // From 13:00 to 14:30 is 90 minutes, reserved where the notified duration is of no use. On 28
    // March 2027 Berlin's clocks go from 2:00 to 3:00, so 1:30 to 3:30 lasts only 60 minutes.
    DATE start, end;
    // The values as sent. A bit rate of -1 read unsigned is 4294967295 and so ends at the cap of
    // 18000, while -1 minutes falls back to the schedule's length.
    Variant minutes, bitrate;
    int32_t reserved_minutes, reserved_bitrate;
  } cases[] = {
      {"as notified", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}), Variant(int32_t{6000}),
       30, 6000},
      {"no duration", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), missing, Variant(int32_t{6000}), 90, 6000},
      {"duration 0", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{0}), Variant(int32_t{6000}),
       90, 6000},
      {"duration no number", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(std::string("long")),
       Variant(int32_t{6000}), 90, 6000},
      {"across the clock change", At(2027, 3, 28, 1, 30), At(2027, 3, 28, 3, 30), Variant(int32_t{-1}),
       Variant(int32_t{6000}), 60, 6000},
      {"no bit rate", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}), missing, 30, 5000},
      {"bit rate 0", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}), Variant(int32_t{0}), 30,
       5000},
      {"bit rate no number", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}), Variant(std::string("fast")),
       30, 5000},
      {"bit rate at the cap", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}),
       Variant(int32_t{18000}), 30, 18000},
      {"bit rate too high", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}),
       Variant(int32_t{25000}), 30, 18000},
      {"negative bit rate", At(2026, 12, 14, 13, 0), At(2026, 12, 14, 14, 30), Variant(int32_t{30}),
       Variant(int32_t{-1}), 30, 18000},
  };
  int32_t id = 0;
  // The rows get the ids 1, 2, 3 and so on in table order, and the second loop counts the same
  // way, so each case meets its own schedule.
  for (const auto& c : cases) PutRow(++id, 1, c.start, c.end);
  // The clock stays at noon and the schedules start later, so what arrives are the notifications
  // sent by hand below.
  Start();
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ComPtr<ISolvanMessage> started;
    OleCheck(tuner_->GetSystem()->NewMessage("tv-scheduler.notify.recording-started", started.put()));
    OleCheck(started->put_Values(Variant("schedule-id"), Variant(id)));
    OleCheck(started->put_Values(Variant("lineup-id"), Variant(int32_t{1})));
    // Each case names a file of its own, so no two reservations share one.
    OleCheck(started->put_Values(Variant("program-filename"), Variant(rec_ + "r" + std::to_string(id) + ".dvr-ms")));
    if (!c.minutes.IsEmpty()) OleCheck(started->put_Values(Variant("duration-minutes"), c.minutes));
    if (!c.bitrate.IsEmpty()) OleCheck(started->put_Values(Variant("bitrate"), c.bitrate));
    // Sent to the manager, whose Route hands it to the engine's RecordingStarted just like a real
    // answer of the tuner service.
    OleCheck(started->SendTo(static_cast<int32_t>(manager_->Handle())));
    Settle();
    // Starting from -1 keeps a missing reservation apart from one of size 0.
    int64_t reserved = -1;
    for (const SpaceReservation& r : engine_->Reservations)
      if (r.ScheduleID == id) reserved = r.Size;
    // The expected size comes from the engine's own estimate, so the test checks which minutes and
    // bit rate were chosen and not the formula behind them.
    EXPECT_EQ(reserved, solvan::tv::EstimatedRecordingSize(c.reserved_minutes, c.reserved_bitrate));
  }
}

}  // namespace
}  // namespace rectest
