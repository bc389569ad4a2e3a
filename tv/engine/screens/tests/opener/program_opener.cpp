// A TV module as the programme and schedule screens meet it: on
// "opener.open" it opens the listings file it is told and asks the engine
// object for a schedule screen showing the stored schedule "schedule-id"
// when there is one, else for a programme screen showing the programmes
// "program-ids" (comma-separated) with "allow-upcoming" and
// "start-with-list" (1 or 0), both over its own system object.
// It answers "opener.opened" with "shown" (1 or 0) and "error" (the failed
// call's text), and hands every other message to the screen, as a TV module
// does; each "tv.event.program-changed" that reaches it is told as
// "opener.heard", and once the programme screen has heard it too, as
// "opener.details" with "record-marker" 1 when the details show the record
// marker, else 0.
#include <sstream>
#include <string>

#include "tv/engine/programs/tv_program.h"
#include "tv/engine/screens/tests/opener/opener_base.h"
#include "tv/engine/system/tv_system.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;

namespace {

class TProgramOpener final : public opener::TOpenerBase {
 private:
  void Forward(ISolvanMessage* message) override {
    VARIANT_BOOL go_on = VARIANT_TRUE;
    if (screen_) OleCheck(screen_->OnMessage(System(), message, &go_on));
    if (schedule_screen_) OleCheck(schedule_screen_->OnMessage(System(), message, &go_on));
    if (!shown_ || solvan::kit::FoldedSubject(message) != "tv.event.program-changed") return;
    ComPtr<ISolvanControl> marker;
    OleCheck(shown_->get_Controls("record-marker-cell", marker.put()));
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (marker) OleCheck(marker->get_Visible(&visible));
    solvan::kit::NewMessage(System(), "opener.details",
                            {{"record-marker", solvan::oleauto::Variant(visible != VARIANT_FALSE ? 1 : 0)}})
        ->Send();
  }

  bool Open(ISolvanMessage* m) override {
    ComPtr<ISolvanTVSystem> engine(MakeCom<TSolvanTVSystem>());
    screen_ = nullptr;
    schedule_screen_ = nullptr;
    shown_ = nullptr;
    if (IntValue(m, "schedule-id") != 0) {
      ComPtr<ITVScheduler> scheduler;
      OleCheck(listings_->GetScheduler(scheduler.put()));
      ComPtr<ITVSchedule> schedule;
      OleCheck(scheduler->FindSchedule(IntValue(m, "schedule-id"), schedule.put()));
      OleCheck(engine->CreateScheduleScreen(System(), listings_.get(), schedule_screen_.put()));
      ComPtr<ISolvanScreen> screen;
      OleCheck(schedule_screen_->Show(schedule.get(), screen.put()));
      return screen != nullptr;
    }
    OleCheck(engine->CreateProgramScreen(System(), listings_.get(), screen_.put()));
    auto programs = MakeCom<TTVProgramList>();
    std::istringstream ids(TextValue(m, "program-ids"));
    for (std::string id; std::getline(ids, id, ',');) {
      ComPtr<ITVProgram> program;
      OleCheck(listings_->FindProgramByID(std::stoi(id), program.put()));
      if (program) OleCheck(programs->Add(program.get()));
    }
    ComPtr<ISolvanScreen> screen;
    OleCheck(screen_->Show(programs.get(), IntValue(m, "allow-upcoming") ? VARIANT_TRUE : VARIANT_FALSE,
                           IntValue(m, "start-with-list") ? VARIANT_TRUE : VARIANT_FALSE, TextValue(m, "screen-name"),
                           screen.put()));
    shown_ = screen;
    return screen != nullptr;
  }

  ComPtr<ITVProgramScreen> screen_;
  ComPtr<ITVScheduleScreen> schedule_screen_;
  ComPtr<ISolvanScreen> shown_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{3E9D6B21-7C4A-4F08-B1D2-5A6E8C0F4B37}");
}  // namespace
SOLVAN_COM_CLASS(TProgramOpener, kOpenerClass, "Program Opener", "")
