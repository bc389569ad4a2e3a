// The shipped template's keys on a virtual X server: the real program with a
// new installation's configuration opens on the home menu, and each key a
// remote or keyboard user reaches for, pressed on its window, becomes the
// command the table says: the keys of the template's input actions through
// the input mapping, the media keys through the focused control. Without a
// display or XTEST it skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_display.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/XF86keysym.h>

namespace {

using solvan::testing::ReadTextFile;

struct KeyCase {
  KeySym key;
  const char* command;
  // Who sends the command: the input mapping broadcasts it, or the focused
  // control turns a media key into it.
  bool mapped;
};

class TemplateKeysDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  TemplateKeysDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "template-keys") {}
  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
  }

  // The keyboard of the virtual server may lack a key: it is given a free key code.
  KeyCode CodeOf(KeySym key) {
    if (const KeyCode code = XKeysymToKeycode(x_, key)) return code;
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(x_, &low, &high);
    KeySym* map = XGetKeyboardMapping(x_, KeyCode(low), high - low + 1, &per);
    KeyCode free_code = 0;
    for (int code = high; code >= low && free_code == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
      if (empty) free_code = KeyCode(code);
    }
    XFree(map);
    if (free_code == 0) return 0;
    KeySym sym = key;
    XChangeKeyboardMapping(x_, free_code, 1, &sym, 1);
    XSync(x_, False);
    // Let the program's toolkit see the new mapping before the key comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return free_code;
  }
  void PressCode(KeyCode code) {
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    XSync(x_, False);
  }

  // The commands of the debug log from the offset on: "sender:command" each.
  std::vector<std::string> CommandsFrom(size_t offset) {
    static constexpr const char* kCommand = "RECEIVE : command : FROM ";
    const std::string log = ReadTextFile(DebugLog());
    std::vector<std::string> out;
    for (size_t at = log.find(kCommand, offset); at != std::string::npos; at = log.find(kCommand, at + 1)) {
      const size_t from = at + std::string(kCommand).size();
      const std::string sender = log.substr(from, log.find(' ', from) - from);
      const size_t value = log.find("  command = ", from);
      if (value == std::string::npos) break;
      const size_t start = value + 12;
      std::string command = log.substr(start, log.find('\n', start) - start);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      if (command.size() >= 2 && command.front() == '"') command = command.substr(1, command.size() - 2);
      out.push_back(sender + ":" + command);
    }
    return out;
  }
};

TEST_F(TemplateKeysDisplayTest, EachKeyOfTheTableReachesTheScreenAsItsCommand) {
  std::vector<KeyCase> cases = {
      {XK_Up, "UP", true},          {XK_Down, "DOWN", true},        {XK_Left, "LEFT", true},
      {XK_Right, "RIGHT", true},    {XK_Return, "SELECT", true},    {XK_KP_Enter, "SELECT", true},
      {XK_Escape, "BACK", true},    {XK_BackSpace, "BACK", true},   {XK_Prior, "CHANNELUP", true},
      {XK_Next, "CHANNELDN", true}, {XK_Home, "FIRST", true},       {XK_End, "LAST", true},
      {XF86XK_AudioPlay, "PLAY", false},          {XF86XK_AudioPause, "PAUSE", false},
      {XF86XK_AudioStop, "STOP", false},          {XF86XK_AudioNext, "NEXT", false},
      {XF86XK_AudioPrev, "PREVIOUS", false},      {XF86XK_AudioForward, "FFWD", false},
      {XF86XK_AudioRewind, "REW", false},         {XF86XK_AudioRecord, "RECORD", false},
      {XF86XK_AudioRaiseVolume, "VOLUP", false},  {XF86XK_AudioLowerVolume, "VOLDN", false},
      {XF86XK_AudioMute, "MUTE", false},          {XF86XK_Back, "BACK", false},
  };
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int d = 0; d < 10; ++d) cases.push_back({KeySym(XK_0 + d), kDigits[d], true});
  // The keypad's digits, with its number lock on (a key that raises no command).
  cases.push_back({XK_Num_Lock, nullptr, true});
  for (int d = 0; d < 10; ++d) cases.push_back({KeySym(XK_KP_0 + d), kDigits[d], true});
  cases.push_back({XK_Num_Lock, nullptr, true});
  // Last: the home key launches the home menu again.
  cases.push_back({XF86XK_HomePage, "HOME", false});

  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  Settle();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.key));
    const KeyCode code = CodeOf(c.key);
    ASSERT_NE(code, 0) << "no key code";
    const size_t offset = ReadTextFile(DebugLog()).size();
    ASSERT_TRUE(solvan::testing::FocusFullScreenWindow(x_));
    PressCode(code);
    if (c.command == nullptr) {
      Settle();
      continue;
    }
    static const std::string kMapper = "BuiltIns.InputMapper";
    const std::string expected = (c.mapped ? kMapper : std::string("a control")) + ":" + c.command;
    auto arrived = [&] {
      for (const std::string& sent : CommandsFrom(offset)) {
        const std::string sender = sent.substr(0, sent.find(':')), command = sent.substr(sent.find(':') + 1);
        if (command == c.command && (c.mapped ? sender == kMapper : sender != kMapper && !sender.empty())) return true;
      }
      return false;
    };
    EXPECT_TRUE(Eventually(arrived)) << expected << "\n" << ReadTextFile(DebugLog()).substr(offset);
    Settle();
  }
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
