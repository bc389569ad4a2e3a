// A listings import plug-in for tests and the engine's test program: it saves
// the channels and programmes of its plan through the update, reporting one
// progress step per programme, and then ends as the plan says.
#pragma once

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_format.h"
#include "tv/engine/update/import_plugin_factory.h"

namespace solvan::tv::testing {

struct TFixtureChannel {
  std::string external_id;
  int32_t number = 1;
  std::string short_name;
};

// The channel should be the external id of a channel in the plan; nothing here checks that it is.
struct TFixtureProgram {
  std::string channel;  // external id
  DATE start = 0, end = 0;
  std::string title, subtitle, key;
};

// What one import run does: the channels are saved first, then the programmes in their order, then
// the run ends as `end` says. error_text is used by Fail and Raise.
struct TFixturePlan {
  enum class TEnd { Succeed, Fail, Cancel, Raise };

  std::vector<TFixtureChannel> channels;
  std::vector<TFixtureProgram> programs;
  TEnd end = TEnd::Succeed;
  std::string error_text = "The fixture source failed";
  // Runs after the last programme, before the answer (to hold the update).
  std::function<void()> before_answer;

  // One channel "fixture-1" and n half-hour programmes from `first`, one
  // after the other.
  static TFixturePlan Programmes(int32_t n, DATE first) {
    TFixturePlan plan;
    plan.channels.push_back({"fixture-1", 1, "FIX1"});
    for (int32_t i = 0; i < n; ++i)
      plan.programs.push_back({"fixture-1", first + i / 48.0, first + (i + 1) / 48.0, Format("Fixture %d", {i + 1}),
                               std::string(), std::string()});
    return plan;
  }
};

class TFixtureImportPlugin final : public TTVListingsImportPlugin {
 public:
  explicit TFixtureImportPlugin(TFixturePlan plan) : plan_(std::move(plan)) {}

 protected:
  bool Import(ISolvanItem&, ITVListingsImportSystem& system, std::string& error_message) override {
    for (const TFixtureChannel& c : plan_.channels) {
      solvan::com::ComPtr<ITVNewChannel> channel;
      solvan::objects::OleCheck(system.NewChannel(channel.put()));
      solvan::objects::OleCheck(channel->put_ExternalID(c.external_id));
      solvan::objects::OleCheck(channel->put_Number(c.number));
      solvan::objects::OleCheck(channel->put_ShortName(c.short_name));
      TV_CHANNEL_SAVE_RESULT saved = TV_CHANNEL_SAVE_FAILED;
      // The save's result code is not judged: a refused channel does not stop the import, only a
      // failing HRESULT does. The same holds for the programmes below.
      solvan::objects::OleCheck(channel->Save(&saved));
    }
    solvan::com::ComPtr<ISLImportProgress> progress;
    solvan::objects::OleCheck(system.get_Progress(progress.put()));
    const size_t n = plan_.programs.size();
    for (size_t i = 0; i < n; ++i) {
      VARIANT_BOOL go_on = VARIANT_TRUE;
      // Asked before each save, so a cancel at step i leaves i programmes saved. The percentage
      // counts finished programmes: with three it reports 0, 33 and 66. The division is never by
      // zero, as the loop does not run for an empty plan.
      solvan::objects::OleCheck(progress->Progress(static_cast<int32_t>(i * 100 / n), Format("Saving programme %d", {int32_t(i + 1)}),
                                  &go_on));
      if (go_on == VARIANT_FALSE) {
        error_message = "canceled";
        return false;
      }
      const TFixtureProgram& p = plan_.programs[i];
      solvan::com::ComPtr<ITVNewProgram> program;
      solvan::objects::OleCheck(system.NewProgram(program.put()));
      solvan::objects::OleCheck(program->put_ChannelExternalID(p.channel));
      solvan::objects::OleCheck(program->put_StartTime(p.start));
      solvan::objects::OleCheck(program->put_EndTime(p.end));
      solvan::objects::OleCheck(program->put_Title(p.title));
      solvan::objects::OleCheck(program->put_Subtitle(p.subtitle));
      solvan::objects::OleCheck(program->put_EqualityKey(p.key));
      TV_PROGRAM_SAVE_RESULT saved = TV_PROGRAM_SAVE_FAILED;
      solvan::objects::OleCheck(program->Save(&saved));
    }
    // Skipped when unset, and not reached when the progress call cancelled the import.
    if (plan_.before_answer) plan_.before_answer();
    switch (plan_.end) {
      case TFixturePlan::TEnd::Succeed:
        return true;
      case TFixturePlan::TEnd::Fail:
        error_message = plan_.error_text;
        return false;
      case TFixturePlan::TEnd::Cancel:
        error_message = "canceled";
        return false;
      case TFixturePlan::TEnd::Raise:
        // Leaves Import as an exception, with error_message unset, so the caller meets a plug-in
        // that throws instead of answering.
        throw std::runtime_error(plan_.error_text);
    }
    // Reached only if `end` holds a value outside the enumeration.
    return false;
  }

 private:
  TFixturePlan plan_;
};

// A plug-in source that answers the fixture for every id.
inline TImportPluginSource FixtureSource(TFixturePlan plan) {
  // The source owns the plan and copies it into a new plug-in on each call, so every import runs
  // the whole plan from its start.
  return [plan = std::move(plan)](const std::string&) -> solvan::com::ComPtr<ITVListingsImportPlugin> {
    return solvan::com::MakeCom<TFixtureImportPlugin>(plan);
  };
}

}  // namespace solvan::tv::testing
