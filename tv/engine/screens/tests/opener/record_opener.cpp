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

#include "tv/engine/screens/record_screen.h"
#include "tv/engine/screens/tests/opener/opener_base.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

class TRecordOpener final : public opener::TOpenerBase {
 private:
  void Forward(ISolvanMessage* message) override {
    if (!record_) return;
    VARIANT_BOOL go_on = VARIANT_TRUE;
    OleCheck(record_->OnMessage(System(), message, &go_on));
  }

  bool Open(ISolvanMessage* m) override {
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

  ComPtr<ITVRecordScreen> record_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{5B0E7A3C-2D41-4C8E-9F16-7A2B3C4D5E61}");
}  // namespace
SOLVAN_COM_CLASS(TRecordOpener, kOpenerClass, "Record Opener", "")
