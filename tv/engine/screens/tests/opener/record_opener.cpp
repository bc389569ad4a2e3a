// A TV module as the record screen meets it: on "opener.open" it opens the
// listings file it is told, makes a record screen over its own system object
// and calls the opening method named by "method" ("record-program",
// "record-schedule", "cancel-recording", "cancel-schedule") with the
// programme or schedule of "program-id" or "schedule-id" (0 for a
// schedule: a new manual one on "channel-id"). It answers "opener.opened"
// with "shown" (1 or 0) and "error" (the failed call's text), and hands
// every other message to the record screen, as a TV module does; each
// "tv.event.program-changed" that reaches it is told as "opener.heard".
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/screens/record_screen.h"
#include "tv/engine/search/tv_listings.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::FoldedSubject;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

class TRecordOpener final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TRecordOpener() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  bool HandleMessage(ISolvanMessage* message) override {
    if (FoldedSubject(message) == "opener.open") {
      std::string error;
      bool shown = false;
      try {
        shown = Open(message);
      } catch (const std::exception& e) {
        error = e.what();
      }
      solvan::kit::NewMessage(System(), "opener.opened", {{"shown", Variant(shown ? 1 : 0)}, {"error", Variant(error)}})
          ->Send();
      return false;
    }
    if (FoldedSubject(message) == "tv.event.program-changed") {
      // What reached the module, for the test to read.
      solvan::kit::NewMessage(System(), "opener.heard",
                              {{"program-id", Variant(IntValue(message, "program-id"))},
                               {"schedule-id", Variant(IntValue(message, "schedule-id"))}})
          ->Send();
    }
    if (record_) {
      VARIANT_BOOL go_on = VARIANT_TRUE;
      OleCheck(record_->OnMessage(System(), message, &go_on));
    }
    return false;
  }

 private:
  bool Open(ISolvanMessage* m) {
    static const bool libraries = [&] {
      solvan::tv::UseTVTypeLibraryFiles(TextValue(m, "suite-typelib"), TextValue(m, "tv-typelib"));
      return true;
    }();
    (void)libraries;
    if (!TextValue(m, "now").empty()) clock_ = std::make_unique<solvan::tv::ScopedFixedClock>(IntValue(m, "now"));
    listings_ = ComPtr<ITVListings>(MakeCom<TTVListings>(TextValue(m, "listings"), 1));
    record_ = ComPtr<ITVRecordScreen>(MakeCom<TTVRecordScreen>(System(), listings_.get()));
    const std::string method = TextValue(m, "method");
    ComPtr<ITVProgram> program;
    if (IntValue(m, "program-id") != 0) OleCheck(listings_->FindProgramByID(IntValue(m, "program-id"), program.put()));
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings_->GetScheduler(scheduler.put()));
    ComPtr<ITVSchedule> schedule;
    if (IntValue(m, "schedule-id") != 0) {
      OleCheck(scheduler->FindSchedule(IntValue(m, "schedule-id"), schedule.put()));
    } else if (method == "record-schedule" && IntValue(m, "channel-id") != 0) {
      OleCheck(scheduler->CreateSchedule(schedule.put()));
      OleCheck(schedule->put_ChannelID(IntValue(m, "channel-id")));
      OleCheck(schedule->put_Title(TextValue(m, "title")));
    }
    ComPtr<ISolvanScreen> screen;
    if (method == "record-program")
      OleCheck(record_->RecordProgram(program.get(), VARIANT_FALSE, IntValue(m, "confirm") ? VARIANT_TRUE : VARIANT_FALSE,
                                      "", screen.put()));
    else if (method == "record-schedule")
      OleCheck(record_->RecordSchedule(schedule.get(), screen.put()));
    else if (method == "cancel-recording")
      OleCheck(record_->CancelRecording(program.get(), "", screen.put()));
    else if (method == "cancel-schedule")
      OleCheck(record_->CancelSchedule(schedule.get(), screen.put()));
    return screen != nullptr;
  }

  std::unique_ptr<solvan::tv::ScopedFixedClock> clock_;
  ComPtr<ITVListings> listings_;
  ComPtr<ITVRecordScreen> record_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{5B0E7A3C-2D41-4C8E-9F16-7A2B3C4D5E61}");
}  // namespace
SOLVAN_COM_CLASS(TRecordOpener, kOpenerClass, "Record Opener", "")
