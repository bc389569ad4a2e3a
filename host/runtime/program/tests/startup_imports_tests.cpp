// The program's start-up pass over the media library's imports, through the
// registered library server and the folder import plug-in.
#include "host/runtime/program/startup_imports.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/imports_fixture.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::objects::OleCheck;
using solvan::library::SetImportClock;

namespace {

class CollectingLogger final : public TLogger {
 public:
  void WriteLine(const std::string& line) override { lines.push_back(line); }
  void Clear() override { lines.clear(); }
  // The lines without their prefixes.
  std::vector<std::string> Texts(const std::vector<std::string>& expected) const {
    // Matches by line ending, because the prefix in front of the text varies. Matches are returned
    // in log order and repeats are kept, so comparing the result with the expected list checks
    // order and number too; other lines are ignored.
    std::vector<std::string> found;
    for (const auto& line : lines)
      for (const auto& e : expected)
        if (line.size() >= e.size() && line.compare(line.size() - e.size(), e.size(), e) == 0) found.push_back(e);
    return found;
  }
  std::vector<std::string> lines;
};

TEST_F(ImportsTest, StartupRunsStartupAndMissedImportsWithProgress) {
  ComPtr<TSLImports> imports = Imports();
  // A fixed clock keeps the choice of missed imports independent of when the test runs.
  SetImportClock([] { return 46000.5; });
  // Saves an import with the given schedule; the outcome text steers what the import plug-in
  // answers.
  auto with = [&](const char* name, const char* frequency, const char* outcome, bool run_missed) {
    ComPtr<ISLImport> i = AddImport(imports.get(), name, "Music", kEarlyId, outcome);
    OleCheck(i->put_ScheduleFrequency(frequency));
    OleCheck(i->put_ScheduleInterval(1));
    OleCheck(i->put_RunMissed(ToVariantBool(run_missed)));
    OleCheck(i->Save());
  };
  // First and Broken run because they are startup imports, and Hourly because it was missed and
  // asks to be caught up. "Not missed" does not ask for that, and "Never" has no frequency, so its
  // run-missed flag has no effect.
  with("First", "startup", "ok", false);
  with("Not missed", "hours", "ok", false);
  with("Broken", "startup", "false", true);
  with("Never", "", "ok", true);
  with("Hourly", "hours", "ok", true);

  std::vector<std::pair<int, std::string>> shown;
  auto log = MakeCom<CollectingLogger>();
  RunStartupImports(
      25, 50, [&](int percent, const std::string& text) { shown.emplace_back(percent, text); },
      [](const std::string& text) { return "> " + text; }, log.get());
  // Three imports share the range from 25 to 50, about 8 each, and progress is shown before each
  // one: 25, 33, 41. The failure of Broken does not stop Hourly.
  const std::vector<std::pair<int, std::string>> expected_shown = {
      {25, "> Running import \"First\""}, {33, "> Running import \"Broken\""}, {41, "> Running import \"Hourly\""}};
  EXPECT_EQ(shown, expected_shown);
  const std::vector<std::string> expected = {
      "Running startup imports", "Ran import \"First\"",
      "Failed to run import \"Broken\" : Import failed : The import plug-in returned false from the Import method",
      "Ran import \"Hourly\""};
  EXPECT_EQ(log->Texts(expected), expected);

  // With nothing to run.
  Db()->Exec("update imports set schedule_freq = ''");
  log->lines.clear();
  shown.clear();
  // With no import to run, no progress is shown and the text callback may be null.
  RunStartupImports(25, 50, [&](int p, const std::string& t) { shown.emplace_back(p, t); }, nullptr, log.get());
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(log->Texts({"No startup imports to run"}), std::vector<std::string>{"No startup imports to run"});
}

}  // namespace
