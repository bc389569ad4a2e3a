// A wizard host for tests: it journals every call with the step's name and
// type ("host ShowStep start 1", "host Progress p1 Scan 50 sub", "host
// Close") into the run's journal, keeps the step shown last, and answers
// Progress as the test sets it.
#pragma once

#include <stdexcept>
#include <string>

#include "wizards/host/framework/tests/fixtures/wizard_journal.h"
#include "wizards/host/framework/wizard_runner.h"

namespace solvan::testing {

class TRecordingWizardHost final : public ISolvanWizardHost {
 public:
  explicit TRecordingWizardHost(std::string journal) : journal_(std::move(journal)) {}

  void ShowStep(TSolvanWizardStep* step) override {
    Log("ShowStep", step);
    Shown = step;
  }
  void ReadStep(TSolvanWizardStep* step) override { Log("ReadStep", step); }
  void BeginProgress(TSolvanWizardStep* step) override { Log("BeginProgress", step); }
  bool Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                const std::string& subtitle) override {
    AppendJournalLine(journal_, "host Progress " + step->Name() + " " + title + " " + std::to_string(position) + " " +
                                    subtitle);
    if (!ProgressError.empty()) throw std::runtime_error(ProgressError);
    return ProgressAnswer;
  }
  void Close() override { AppendJournalLine(journal_, "host Close"); }

  // The step of the last ShowStep.
  solvan::com::ComPtr<TSolvanWizardStep> Shown;
  bool ProgressAnswer = true;
  // When set, Progress raises it.
  std::string ProgressError;

 private:
  void Log(const char* call, TSolvanWizardStep* step) {
    AppendJournalLine(journal_, std::string("host ") + call + " " + step->Name() + " " + std::to_string(step->StepType()));
  }

  const std::string journal_;
};

}  // namespace solvan::testing
