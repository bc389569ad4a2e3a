/*
 * Tests the built-in that turns commands with a jump target into "system.jump" messages and also
 * serves "show" and "focus". Commands are broadcast from a made-up sender; a watcher records what
 * follows, and a counter stands in for bringing the window to the front. The command itself always
 * stays visible to the watcher that subscribes to it.
 */
#include "host/runtime/builtins/jumper.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"

using solvan::oleauto::Variant;

namespace {

class JumperTest : public BuiltinTest {
 protected:
  TJumperBuiltin* LoadJumper(const std::string& actions) {
    auto* jumper = new TJumperBuiltin(Config(actions));
    // Replaces the window call with a counter, so the "focus" case can be checked without a
    // window.
    jumper->BringToFront = [this] {
      ++fronted_;
      return true;
    };
    return Load(jumper);
  }
  int fronted_ = 0;
};

TEST_F(JumperTest, CommandsWithTargetsJumpAndGoOn) {
  AddWatcher("screen", {"command", "system.*"}, 25);
  auto* jumper = LoadJumper(R"(<action name="tv" jump-target="tv-menu"/>
                               <action name="Music" jump-target="old"/><action name="music" jump-target="music-menu"/>
                               <action name="select"/>)");
  // "Music" and "music" are one entry and "select" has no target, which leaves "tv" and "music".
  EXPECT_EQ(jumper->JumpCount(), 2);
  EXPECT_EQ(queue_->PluginAt(queue_->PluginCount() - 1), jumper) << "the jumper stands last";
  struct Case {
    const char* what;
    const char* command;
    std::vector<std::string> screen_sees;
    const char* target;
    int fronted;
  } cases[] = {
      {"trailing blank and lower case", "tv ", {"command", "system.jump"}, "tv-menu", 0},
      {"a later action replaces an earlier", "MUSIC", {"command", "system.jump"}, "music-menu", 0},
      {"action without a target", "select", {"command"}, "", 0},
      {"show", "show", {"command", "system.unhide"}, "", 0},
      {"focus", " Focus", {"command"}, "", 1},
  };
  for (const auto& c : cases) {
    seen_.clear();
    fronted_ = 0;
    Send("command", {{"command", Variant(c.command)}}, 77);
    EXPECT_EQ(Subjects("screen"), c.screen_sees) << c.what;
    // The size check keeps a failed expectation above from reading past the end of seen_; the jump
    // follows the command, so it is at index 1.
    if (*c.target && seen_.size() == 2) {
      EXPECT_EQ(seen_[1].Value("target"), c.target) << c.what;
    }
    EXPECT_EQ(fronted_, c.fronted) << c.what;
  }
}

// Without a single target the masks stay empty, so the broadcast "SHOW" is not acted on. "FOCUS"
// is sent to the jumper's own handle and must be ignored as well.
TEST_F(JumperTest, WithoutTargetsItNeverSubscribes) {
  AddWatcher("screen", {"system.*"}, 25);
  auto* jumper = LoadJumper(R"(<action name="select"/>)");
  EXPECT_TRUE(jumper->SubjectMasks().Empty());
  Send("command", {{"command", Variant("SHOW")}}, 77);
  Send("command", {{"command", Variant("FOCUS")}}, 77, jumper->Handle());
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(fronted_, 0);
}

}  // namespace
