// Button groups: filling the grid, remembered buttons, states and visibility.
#include <gtest/gtest.h>

#include "testing/grid_test_env.h"

using namespace gridtest;

namespace {

// "play" occurs in two groups, so a change to one group can be told from a change to several.
// "empty" has a child but no action, "childless" has nothing inside, and the last group has no
// name.
const char* const kMenu =
    "<menu><mode row_size=\"20\"/>"
    "<buttons name=\"player\">"
    "<button name=\"play\"><action name=\"play\" caption=\"Play\"/><action name=\"pause\" caption=\"Pause\"/></button>"
    "<button name=\"stop\" hidden=\"true\"><action name=\"stop\" caption=\"Stop\"/></button>"
    "<button name=\"next\"><action name=\"next\" caption=\"Next\"/></button>"
    "<button name=\"empty\"><note/></button>"
    "<button name=\"childless\"/>"
    "</buttons>"
    "<buttons name=\"Album\"><button name=\"play\"><action name=\"play\" caption=\"Play all\"/>"
    "<action name=\"pause\" caption=\"Pause all\"/></button><button name=\"shuffle\"><action caption=\"Shuffle\"/>"
    "</button></buttons>"
    "<buttons><button name=\"x\"><action caption=\"Unnamed\"/></button></buttons>"
    "</menu>";

std::string Captions(TGridControl* grid) {
  std::string out;
  // The semicolon after each caption keeps an item without one visible in the result.
  for (int i = 0; i < grid->Count(); ++i) out += ItemText(grid->GetItem(i), "caption") + ";";
  return out;
}

}  // namespace

TEST_F(GridTest, TheFirstGroupFillsTheGridWithoutHiddenOrStatelessButtons) {
  auto* grid = MakeGrid(kMenu);
  EXPECT_EQ(grid->GetButtonsName(), "player");
  EXPECT_EQ(Captions(grid), "Play;Next;");
  ASSERT_EQ(grid->ButtonGroups().size(), 3u);  // sorted by name: "", "Album", "player"
  EXPECT_EQ(grid->ButtonGroups()[0]->Name(), "");
  // Five buttons are declared and four kept. "empty" is among them, though it has no state to show
  // in the grid.
  EXPECT_EQ(grid->ButtonGroups()[2]->Buttons().size(), 4u);  // the childless one is left out
  grid->ShowButtons("");
  EXPECT_EQ(Captions(grid), "Unnamed;");
  // An unknown name leaves the shown group as it was.
  grid->ShowButtons("nosuch");
  EXPECT_EQ(grid->GetButtonsName(), "");
  EXPECT_EQ(Captions(grid), "Unnamed;");
}

TEST_F(GridTest, AGroupSelectsItsRememberedButtonAgain) {
  auto* grid = MakeGrid(kMenu);
  grid->SelectIndex(1);  // its state is named "next": the group remembers that
  grid->ShowButtons("album");
  EXPECT_EQ(Captions(grid), "Play all;Shuffle;");
  EXPECT_EQ(grid->SelectedIndex(), 0);
  grid->ShowButtons("PLAYER");
  EXPECT_EQ(grid->SelectedIndex(), 1);
  // Showing Stop pushes Next from index 1 to 2. The selection stays at 1, so it now rests on Stop,
  // and the test has to select 2 to get back to Next.
  grid->SetButtonVisible("player", "stop", true);  // the shown group refills and keeps the index
  EXPECT_EQ(Captions(grid), "Play;Stop;Next;");
  EXPECT_EQ(grid->SelectedIndex(), 1);
  grid->SelectIndex(2);
  grid->ShowButtons("album");
  // Changed while the other group is shown, so Next moves back to index 1 unseen. Finding it there
  // shows that the name was remembered, not the old index 2.
  grid->SetButtonVisible("player", "stop", false);
  grid->ShowButtons("player");
  EXPECT_EQ(Captions(grid), "Play;Next;");
  EXPECT_EQ(grid->SelectedIndex(), 1);  // "next", found by name
}

TEST_F(GridTest, ButtonStatesForOneGroupOrEvery) {
  auto* grid = MakeGrid(kMenu);
  // The state is matched regardless of letter case, and reading it back gives the spelling from
  // the XML.
  grid->SetButtonState("album", "play", "PAUSE");  // not shown: silently
  EXPECT_EQ(Captions(grid), "Play;Next;");
  EXPECT_EQ(grid->GetButtonState("Album", "play"), "pause");
  EXPECT_EQ(grid->GetButtonState("player", "play"), "play");
  EXPECT_EQ(grid->GetButtonState("player", "nosuch"), "");
  EXPECT_EQ(grid->GetButtonState("nosuch", "play"), "");
  grid->SelectIndex(1);
  // An empty group name stands for every group. The group that is really unnamed has no "play"
  // button, so the change in "player" cannot come from a lookup by that name.
  grid->SetButtonState("", "play", "pause");
  EXPECT_EQ(Captions(grid), "Pause;Next;");
  EXPECT_EQ(grid->SelectedIndex(), 1);
  grid->ShowButtons("album");
  EXPECT_EQ(Captions(grid), "Pause all;Shuffle;");

  // A visible button asked to show does nothing and does not refill.
  auto* recording = static_cast<TRecordingGrid*>(grid);
  // Cleared so that repaints caused by the earlier calls do not count. An unknown state must be as
  // quiet as a button that is already visible.
  recording->Repainted.clear();
  grid->SetButtonVisible("album", "shuffle", true);
  grid->SetButtonState("album", "play", "nosuch");
  EXPECT_TRUE(recording->Repainted.empty());
}
