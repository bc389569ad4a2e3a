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
// "opener.heard". With "script" the recording is a scripted season whose
// Save answers a conflict with the stored schedules the script lists as
// "id:type" or "id:type:conflicting id", comma-separated: the conflict
// types the engine's own Save never reports.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tv/engine/screens/tests/opener/opener_base.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_schedule.h"
#include "tv/engine/system/tv_system.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// A season recording that keeps what is put into it and whose Save answers
// the scripted result.
class TScriptedSeries final : public TSolvanTVImpl<ITVRepeatingSchedule> {
 public:
  explicit TScriptedSeries(ComPtr<ITVRepeatingScheduleResult> result)
      : TSolvanTVImpl<ITVRepeatingSchedule>(IID_ITVRepeatingSchedule), result_(std::move(result)) {}

#define SCRIPTED_PROPERTY(Type, Name, Initial)                       \
  HRESULT get_##Name(Type* Value) override {                         \
    *Value = Name##_;                                                \
    return S_OK;                                                     \
  }                                                                  \
  HRESULT put_##Name(Type Value) override {                          \
    Name##_ = Value;                                                 \
    return S_OK;                                                     \
  }                                                                  \
  Type Name##_ = Initial;
#define SCRIPTED_TEXT(Name)                                          \
  HRESULT get_##Name(std::string* Value) override {                  \
    *Value = Name##_;                                                \
    return S_OK;                                                     \
  }                                                                  \
  HRESULT put_##Name(const std::string& Value) override {            \
    Name##_ = Value;                                                 \
    return S_OK;                                                     \
  }                                                                  \
  std::string Name##_;
  SCRIPTED_PROPERTY(int32_t, ID, -1)
  SCRIPTED_PROPERTY(TV_RS_TYPE, RSType, TV_RS_TYPE_SEARCH)
  SCRIPTED_PROPERTY(int32_t, HardPaddingBefore, 0)
  SCRIPTED_PROPERTY(int32_t, HardPaddingAfter, 0)
  SCRIPTED_PROPERTY(int32_t, SoftPaddingBefore, 0)
  SCRIPTED_PROPERTY(int32_t, SoftPaddingAfter, 0)
  SCRIPTED_PROPERTY(int32_t, ChannelID, 0)
  SCRIPTED_PROPERTY(DATE, StartTime, 0)
  SCRIPTED_PROPERTY(DATE, EndTime, 0)
  SCRIPTED_PROPERTY(TV_KEEP_UNTIL, KeepUntil, TV_KEEP_UNTIL_SPACE_NEEDED)
  SCRIPTED_PROPERTY(int32_t, KeepAtMost, 0)
  SCRIPTED_PROPERTY(TV_REPEATS, Repeats, TV_REPEATS_ALL)
  SCRIPTED_PROPERTY(TV_DUPLICATES, Duplicates, TV_DUPLICATES_ALL)
  SCRIPTED_TEXT(Title)
  SCRIPTED_TEXT(Frequency)
  SCRIPTED_TEXT(SearchCriteria)
  SCRIPTED_TEXT(Folder)
  SCRIPTED_TEXT(Quality)
  SCRIPTED_TEXT(CreatedBy)
#undef SCRIPTED_PROPERTY
#undef SCRIPTED_TEXT

  HRESULT get_Priority(int32_t* Value) override {
    *Value = 0;
    return S_OK;
  }
  HRESULT Save(TV_RS_SAVE_MODE, ISolvanLog*, ITVRepeatingScheduleResult** Result) override {
    solvan::com::CopyToOut(result_, Result);
    return S_OK;
  }
  HRESULT GetSchedules(ITVScheduleList** Result) override {
    solvan::com::CopyToOut(MakeCom<TTVScheduleList>(), Result);
    return S_OK;
  }
  HRESULT get_LogText(std::string* Value) override {
    *Value = Title_;
    return S_OK;
  }
  HRESULT IsNew(VARIANT_BOOL* Result) override {
    *Result = VARIANT_TRUE;
    return S_OK;
  }

 private:
  ComPtr<ITVRepeatingScheduleResult> result_;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The conflict the script describes, over the stored schedules.
ComPtr<ITVRepeatingScheduleResult> ScriptedResult(ITVScheduler* scheduler, const std::string& script) {
  auto result = MakeCom<TTVRepeatingScheduleResult>();
  auto find = [&](const std::string& id) {
    ComPtr<ITVSchedule> s;
    OleCheck(scheduler->FindSchedule(std::stoi(id), s.put()));
    return s;
  };
  for (const std::string& entry : Split(script, ',')) {
    const std::vector<std::string> parts = Split(entry, ':');
    auto conflicts = MakeCom<TTVScheduleList>();
    if (parts.size() > 2) conflicts->Add(find(parts[2]));
    result->AddSchedule(find(parts[0]), ComPtr<ITVScheduleList>(conflicts),
                        static_cast<TV_CONFLICT_TYPE>(std::stoi(parts[1])));
  }
  result->Set(TV_ADD_SCHEDULE_CONFLICT, "");
  return ComPtr<ITVRepeatingScheduleResult>(result);
}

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
    if (!TextValue(m, "script").empty()) {
      rs = ComPtr<ITVRepeatingSchedule>(MakeCom<TScriptedSeries>(ScriptedResult(scheduler.get(), TextValue(m, "script"))));
      OleCheck(rs->put_Title(TextValue(m, "title")));
    } else if (IntValue(m, "rs-id") != 0) {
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
