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
  void SetUp() override {
    RecordingEngineTest::SetUp();
    library_server_ = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(library_server_->register_server()(), S_OK);
    rec_ = folder_ + "rec/";
    std::filesystem::create_directories(rec_);
    std::ofstream(folder_ + "configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><plugins><plugin plugin-id=\"" << kCLSIDText_TVService
        << "\"><plugin-properties><plugin-property name=\"scheduled-folder\">" << rec_
        << "</plugin-property></plugin-properties></plugin></plugins></configuration>";
    manager_->InternalSystem = MakeCom<TConfiguredInternal>(folder_ + "configuration.xml");
  }
  void TearDown() override {
    RecordingEngineTest::TearDown();
    library_server_ = nullptr;
  }

  // The file the tuner service will record the schedule into, there already.
  std::string FileOf(int32_t id) {
    ComPtr<ITVSchedule> s;
    OleCheck(scheduler_->FindSchedule(id, s.put()));
    const std::string path = rec_ + TLineupSchedules::GetRecordingFileName(s.get()) + ".dvr-ms";
    std::ofstream(path) << "being written";
    return path;
  }

  std::shared_ptr<ComLibrary> library_server_;
  std::string rec_;
};

TEST_F(RecordingSpaceTest, RecordingsBeingWrittenAreNeverDeletedToMakeRoom) {
  const DATE noon = At(2026, 12, 14, 12, 0);
  PutRow(1, 1, noon + 1 / 1440.0, noon + 30 / 1440.0);
  PutRow(2, 2, noon + 2 / 1440.0, noon + 30 / 1440.0);
  const std::string first = FileOf(1), second = FileOf(2);
  Start();
  engine_->MinFreeSpace = int64_t{1} << 62;  // never enough room
  Pass(60);
  ASSERT_TRUE(engine_->Tuners[0].Current);
  // The first recording is filed; its stop request let its space go while
  // the tuner still writes. An old entry names the file the second one gets.
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_FALSE, section.put()));
  ASSERT_TRUE(section);
  ComPtr<ISLItem> filed;
  OleCheck(section->FindItemByLocation(first, filed.put()));
  ASSERT_TRUE(filed);
  engine_->ReleaseReservation(1);
  ComPtr<ISLItem> stale;
  OleCheck(section->AddItem("Old", second, stale.put()));
  ComPtr<ISolvanItem> tags;
  OleCheck(stale->get_Tags(tags.put()));
  OleCheck(tags->put_Values(Variant("keep_until"), Variant(std::string("0"))));
  OleCheck(tags->put_Values(Variant("record-time"), Variant(std::string("1"))));
  OleCheck(stale->SaveTags());

  Pass(60);
  ASSERT_TRUE(engine_->Tuners[1].Current);
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(LinesStarting("BAD : Could not find any existing recordings to delete").size(), 1u);
  EXPECT_TRUE(LinesStarting("SPACE : Deleting").empty());
}

}  // namespace
}  // namespace rectest
