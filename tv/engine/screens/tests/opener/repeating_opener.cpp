// A TV module as the repeating-recording screen meets it: on "opener.open"
// it opens the listings file it is told, asks the engine object for a
// repeating-recording screen over its own system object and calls the
// method named by "method" ("edit", "cancel", "show-options") with the
// stored repeating recording "rs-id", or with a new one of "rs-type" whose
// "title", "channel-id", "search-criteria", "soft-padding-before" and
// "duplicates" are given; "show-options" also passes the programme
// "program-id" and the schedule "schedule-id". Like the programme screen it
// then puts its own "title" into the screen's data and shows the screen. It
// answers "opener.opened" with "shown" (1 or 0) and "error" (the failed
// call's text), and hands every other message to the screen, as a TV module
// does; each "tv.event.program-changed" that reaches it is told as
// "opener.heard".
#include <cstdint>
#include <memory>
#include <string>

#include "tv/engine/screens/tests/opener/opener_base.h"
#include "tv/engine/system/tv_system.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

class TRepeatingOpener final : public opener::TOpenerBase {
 private:
  void Forward(ISolvanMessage* message) override {
    if (!screen_) return;
    VARIANT_BOOL go_on = VARIANT_TRUE;
    OleCheck(screen_->OnMessage(System(), message, &go_on));
  }

  bool Open(ISolvanMessage* m) override {
    ComPtr<ISolvanTVSystem> engine(MakeCom<TSolvanTVSystem>());
    screen_ = nullptr;
    OleCheck(engine->CreateRepeatingScheduleScreen(System(), listings_.get(), screen_.put()));
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings_->GetScheduler(scheduler.put()));
    ComPtr<ITVRepeatingSchedule> rs;
    if (IntValue(m, "rs-id") != 0) {
      OleCheck(scheduler->FindRepeatingSchedule(IntValue(m, "rs-id"), rs.put()));
    } else {
      OleCheck(scheduler->CreateRepeatingSchedule(rs.put()));
      OleCheck(rs->put_RSType(static_cast<TV_RS_TYPE>(IntValue(m, "rs-type"))));
      OleCheck(rs->put_Title(TextValue(m, "title")));
      OleCheck(rs->put_ChannelID(IntValue(m, "channel-id")));
      OleCheck(rs->put_SearchCriteria(TextValue(m, "search-criteria")));
      OleCheck(rs->put_SoftPaddingBefore(IntValue(m, "soft-padding-before")));
      OleCheck(rs->put_Duplicates(static_cast<TV_DUPLICATES>(IntValue(m, "duplicates"))));
    }
    const std::string method = TextValue(m, "method");
    ComPtr<ISolvanScreen> screen;
    if (method == "edit") {
      OleCheck(screen_->Edit(rs.get(), screen.put()));
    } else if (method == "cancel") {
      OleCheck(screen_->Cancel(rs.get(), screen.put()));
    } else if (method == "show-options") {
      ComPtr<ITVProgram> program;
      ComPtr<ITVSchedule> schedule;
      if (IntValue(m, "program-id") != 0) OleCheck(listings_->FindProgramByID(IntValue(m, "program-id"), program.put()));
      if (IntValue(m, "schedule-id") != 0) OleCheck(scheduler->FindSchedule(IntValue(m, "schedule-id"), schedule.put()));
      OleCheck(screen_->ShowOptions("", rs.get(), program.get(), schedule.get(), screen.put()));
    }
    if (!screen) return false;
    ComPtr<ISolvanItem> data;
    OleCheck(screen->get_Data(data.put()));
    OleCheck(data->put_Values(Variant("title"), Variant(TextValue(m, "screen-title", "Record Season"))));
    OleCheck(screen->Show());
    return true;
  }

  ComPtr<ITVRepeatingScheduleScreen> screen_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kOpenerClass = solvan::com::MakeGuid("{8C1F4A2D-6B3E-4D57-A9C8-2E7F1B3D5A94}");
}  // namespace
SOLVAN_COM_CLASS(TRepeatingOpener, kOpenerClass, "Repeating Opener", "")
