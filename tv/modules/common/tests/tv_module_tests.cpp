// The TV modules' frame through a module on it: the "lineup" setting, the
// walk to the listings of lineups saved through the real engine with each
// failure policy, and forwarding to stand-in TV screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tv/modules/common/tests/module_fixture.h"
#include "tv/modules/common/tv_module.h"

namespace {

using Strings = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// The same class id text that the probe's source registers itself under; the host loads the probe
// by it, so the two must change together.
constexpr char kProbe[] = "{8C3F2E61-5A47-4D19-B0E2-7F6A1C9D3B54}";

// Each test gets a host with two lineups saved through the engine. The probe reports through the
// debug log, so the tests read its walk and its forwarding from log lines rather than from the
// module object.
class FrameTest : public tvmodtest::ModuleTest {
 protected:
  void SetUp() override {
    StartHost(PROBE_FOLDER);
    // Saved in this order, so first_ is the lineup that the fallback id 1 must open; the first
    // test asserts that it really is 1.
    first_ = SaveLineup("First");
    second_ = SaveLineup("Second");
  }
  // The debug lines of the probe that start with the text.
  Strings Lines(const std::string& start) const {
    // Looks for the text anywhere in a line and keeps the line from there on, so whatever the log
    // puts in front doesn't matter to the comparisons. The log isn't emptied between loads, which
    // is why callers count the lines before an action.
    Strings out;
    for (const std::string& line : host->DebugLog()) {
      const size_t at = line.find(start);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  int32_t first_ = 0, second_ = 0;
};

// Unreadable, empty and missing settings all fall back to 1; the last case, the id of the second
// lineup, proves that a valid number is not overridden by that fallback.
TEST_F(FrameTest, ALineupThatIsNoWholeNumberOpensLineupOne) {
  ASSERT_EQ(first_, 1);
  struct Case {
    Settings settings;
    int32_t listings;
  } cases[] = {
      {{{"lineup", "abc"}}, 1}, {{{"lineup", ""}}, 1},  {{}, 1},
      {{{"lineup", "2.5"}}, 1}, {{{"lineup", "2x"}}, 1}, {{{"lineup", std::to_string(second_)}}, second_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.empty() ? "missing" : c.settings[0].second);
    host->ClearSent();
    const size_t before = Lines("listings ").size();
    ASSERT_TRUE(host->Load(kProbe, c.settings)) << ::testing::PrintToString(host->MainLog());
    const Strings opened = Lines("listings ");
    // Exactly one new line means the probe opened its lineup once in this load; an older line
    // can't satisfy the check, since the count has to grow.
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), "listings " + std::to_string(c.listings));
    EXPECT_TRUE(SentWith("plugin.close").empty());
  }
}

TEST_F(FrameTest, ALineupNoLineupHasClosesOrFailsAsThePolicySays) {
  // Five past the later of the two saved ids, so that no lineup of this fixture answers to it.
  const std::string missing = std::to_string(second_ + 5);
  struct Case {
    const char* policy;
    size_t dialogs, closes;
    bool error_logged;
  } cases[] = {{"dialog", 1, 1, false}, {"close", 0, 1, false}, {"error", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    host->ClearSent();
    // Counts the main log's lines about delivering "plugin.loaded". The log keeps growing across
    // the cases, so only the difference around a load tells whether this policy logged an error.
    const auto errors = [&] {
      const Strings log = host->MainLog();
      return std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("Delivering message \"plugin.loaded\"") != std::string::npos;
      });
    };
    const auto errors_before = errors();
    ASSERT_TRUE(host->Load(kProbe, {{"lineup", missing}, {"on-failure", c.policy}}));
    EXPECT_EQ(errors() - errors_before, c.error_logged ? 1 : 0) << ::testing::PrintToString(host->MainLog());
    const auto dialogs = SentWith("dialogbox.show");
    ASSERT_EQ(dialogs.size(), c.dialogs);
    EXPECT_EQ(SentWith("plugin.close").size(), c.closes);
    if (!dialogs.empty()) {
      EXPECT_EQ(dialogs[0].target, 0);
      EXPECT_EQ(dialogs[0].Value("caption"), "No TV Listings configured");
      EXPECT_EQ(dialogs[0].Value("description"),
                "There are no TV Listings configured yet.  Please run the TV Setup Wizard and add a TV Listing.");
      EXPECT_EQ(dialogs[0].Value("dialog-type"), "okonly");
      // The dialog goes before the module asks to be closed.
      const auto& sent = host->Sent();
      const auto dialog = std::find_if(sent.begin(), sent.end(), [](const auto& m) { return m.subject == "dialogbox.show"; });
      const auto close = std::find_if(sent.begin(), sent.end(), [](const auto& m) { return m.subject == "plugin.close"; });
      EXPECT_LT(dialog - sent.begin(), close - sent.begin());
    }
  }
  // None of the three policies lets the probe go on to its "listings" line after a failed walk.
  EXPECT_TRUE(Lines("listings ").empty());
}

// A screen's answer never keeps the message from the next one. With "a-,b+" the first answers
// false and the second true, so both are offered the message and it is passed on; "a+,b-" ends the
// other way.
TEST_F(FrameTest, ForwardedMessagesReachTheScreensInOrderAndTheLastAnswerDecides) {
  host->WatchPassedOn();
  struct Case {
    const char* screens;
    Strings offered;
    bool passed_on;
  } cases[] = {
      {"", {}, true},
      {"a+", {"offered to a"}, true},
      {"a-", {"offered to a"}, false},
      {"a+,b-", {"offered to a", "offered to b"}, false},
      {"a-,b+", {"offered to a", "offered to b"}, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screens);
    // Each case's probe alone hears its own subject.
    const std::string subject = "probe.other-" + std::to_string(++round);
    ASSERT_TRUE(host->Load(kProbe, {{"screens", c.screens}, {"mask", subject}}));
    const size_t before = Lines("offered to ").size();
    host->Send(subject, {}, true);
    Strings offered = Lines("offered to ");
    // Drops the lines of the earlier cases, leaving what this round's message caused.
    offered.erase(offered.begin(), offered.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(offered, c.offered);
    const Strings& passed = host->PassedOn();
    EXPECT_EQ(std::find(passed.begin(), passed.end(), subject) != passed.end(), c.passed_on);
  }
}

// The fallback -1 marks a refused text, so no case uses "-1" as a valid number. 2147483647 is the
// largest value that fits; one more is refused rather than wrapped.
TEST(WholeNumberTest, ReadsSignedDecimalsInsideThirtyTwoBitsOnly) {
  using solvan::tv::modules::WholeNumber;
  const std::pair<const char*, int32_t> cases[] = {
      {"12", 12},  {"-3", -3},   {"+4", 4},          {"0", 0},           {"", -1},         {"abc", -1},
      {" 5", -1},  {"5 ", -1},   {"1.0", -1},        {"+", -1},          {"2147483647", 2147483647},
      {"2147483648", -1},        {"99999999999", -1}};
  for (const auto& [text, number] : cases) EXPECT_EQ(WholeNumber(text, -1), number) << text;
}

}  // namespace
