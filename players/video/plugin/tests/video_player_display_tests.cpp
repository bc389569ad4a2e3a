// The DVD decoder dialog on GTK under a virtual X server: the player's
// EditCustomProperty opens it, and keys pressed on it choose a graph file
// (Tab, Space, Tab, a typed name, Return) or cancel (Escape).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "platform/ui/application.h"
#include "platform/ui/native_dialog.h"
#include "platform/ui/timer.h"
#include "players/video/plugin/video_player.h"
#include "testing/missing_tool.h"
#include "testing/temp_folder.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace {

// The mapped window of that title anywhere below the root (the dialog runs
// in the test's process); 0 when none.
::Window FindWindow(::Display* x, ::Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(x, under, &name) && name) {
    const bool same = title == name;
    XFree(name);
    XWindowAttributes a;
    if (same && XGetWindowAttributes(x, under, &a) && a.map_state == IsViewable) return under;
  }
  ::Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned int n = 0;
  if (XQueryTree(x, under, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = FindWindow(x, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// Presses the keys one per tick of the loop once the dialog shows and has
// the keyboard; the dialog's nested loop runs the ticks.
struct KeyScript {
  ::Display* x = nullptr;
  std::vector<KeySym> keys;
  size_t next = 0;
  int waited = 0;
  ::Window dialog = 0;
  bool opened = false;
  bool done = false;  // the tick has removed itself
  ::Window owner = 0;  // what the dialog stands in front of

  // False once it is done.
  static bool Tick(KeyScript* s) {
    if (s->dialog == 0) {
      s->dialog = FindWindow(s->x, DefaultRootWindow(s->x), "DVD Decoder Selection");
      if (s->dialog == 0) {
        s->done = ++s->waited >= 600;
        return !s->done;
      }
      s->opened = true;
      ::Window owner = 0;
      if (XGetTransientForHint(s->x, s->dialog, &owner)) s->owner = owner;
      XSetInputFocus(s->x, s->dialog, RevertToPointerRoot, CurrentTime);
      XSync(s->x, False);
      return true;
    }
    if (s->next >= s->keys.size()) {
      s->done = true;
      return false;
    }
    const KeySym k = s->keys[s->next++];
    const bool shifted = k >= 'A' && k <= 'Z';
    const KeyCode shift = XKeysymToKeycode(s->x, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(s->x, shift, True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(s->x, shifted ? k - 'A' + 'a' : k);
    XTestFakeKeyEvent(s->x, code, True, CurrentTime);
    XTestFakeKeyEvent(s->x, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(s->x, shift, False, CurrentTime);
    XSync(s->x, False);
    return true;
  }
};

std::vector<KeySym> Typed(const std::string& text) {
  std::vector<KeySym> keys;
  for (char c : text) keys.push_back(c == '.' ? XK_period : static_cast<KeySym>(static_cast<unsigned char>(c)));
  return keys;
}

class DVDDecoderDialogDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!solvan::ui::UseGtk()) SOLVAN_MISSING_TOOL("no display (run under xvfb-run)");
    solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }
  // The player's editor of "DVDDecoder" with the value while the keys are
  // pressed, over a window of the test's as the settings window.
  bool Run(std::string& value, std::vector<KeySym> keys) {
    solvan::ui::NativeWindow settings;
    settings.SetCaption("Settings");
    settings.SetClientSize({300, 200});
    settings.Show();
    settings.Repaint();
    ComPtr<TVideoPlayer> player = MakeCom<TVideoPlayer>();
    player->PluginFolder = folder_.Path();
    KeyScript script{x_, std::move(keys)};
    // A window timer ticks inside the dialog's own loop too.
    solvan::ui::Timer ticks(100);
    ticks.OnTimer = [&] {
      if (!KeyScript::Tick(&script)) ticks.SetEnabled(false);
    };
    ticks.SetEnabled(true);
    VARIANT_BOOL accepted = VARIANT_FALSE;
    EXPECT_EQ(player->EditCustomProperty(static_cast<int32_t>(settings.Handle()), "DVDDecoder", &value, &accepted),
              S_OK);
    ticks.SetEnabled(false);
    EXPECT_TRUE(script.opened) << "the dialog showed";
    EXPECT_NE(settings.Handle(), 0u);
    EXPECT_EQ(script.owner, settings.Handle()) << "in front of the settings window";
    return accepted != VARIANT_FALSE;
  }

  solvan::testing::TempFolder folder_{"solvan-dvd-decoder-display"};
  ::Display* x_ = nullptr;
};

TEST_F(DVDDecoderDialogDisplay, KeysChooseAGraphFileAndReturnAccepts) {
  std::string value;
  std::vector<KeySym> keys = {XK_Tab, XK_space, XK_Tab, XK_Home};
  // The graph box shows its first entry (none here): the typed name is all.
  for (KeySym k : Typed("Mine.grf")) keys.push_back(k);
  keys.push_back(XK_Return);
  EXPECT_TRUE(Run(value, keys));
  EXPECT_EQ(value, "Mine.grf");
}

TEST_F(DVDDecoderDialogDisplay, EscapeCancelsAndKeepsTheValue) {
  std::string value = "PowerDVD";
  EXPECT_FALSE(Run(value, {XK_Tab, XK_space, XK_Escape}));
  EXPECT_EQ(value, "PowerDVD");
}

}  // namespace
