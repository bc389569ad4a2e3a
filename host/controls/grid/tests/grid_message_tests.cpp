// What a grid does with commands, messages, letters, the mouse and its
// timers, and what it publishes into the screen data.
#include <gtest/gtest.h>

#include "testing/grid_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

using namespace gridtest;

namespace {

// Gives the item its values before it joins the grid, so that it arrives complete. The raw pointer
// returned stays valid after the local reference ends because the grid holds its own; it must not
// be used once the item is removed or the grid is gone.
TGridItem* Add(TGridControl* grid, std::initializer_list<std::pair<const char*, Variant>> values) {
  ComPtr<TGridItem> item = grid->NewItem();
  for (const auto& [name, value] : values) item->SetValue(name, value);
  grid->AddItem(item);
  return item.get();
}

}  // namespace

TEST_F(GridTest, CommandsFocusAndTheScreenData) {
  TBaseControl* other = Other("other", {0, 0, 50, 50});
  // The focus is parked on another control first, so that SetFocus on the grid further down is a
  // real change with an exit and an enter message.
  ASSERT_TRUE(other->SetFocus());
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  Add(grid, {{"caption", Variant("Music")}, {"image", Variant("")}, {"command", Variant("play")}});
  Add(grid, {{"caption", Variant("Video")}});
  screen.data->SetValue("menu.selected.stale", Variant("x"));
  screen.data->SetValue("title", Variant("Home"));
  // Reading the record of sent messages also empties it. The result is dropped here so that the
  // next check sees what follows and nothing from the setup.
  Sent();
  auto data = [&](const char* name) { return ItemText(screen.data.get(), name); };

  ASSERT_TRUE(grid->SetFocus());
  EXPECT_EQ(Sent(), (Strings{"control.label.exit@other", "control.menu.enter@main"}));
  EXPECT_EQ(data("menu.selected.caption"), "Music");
  EXPECT_EQ(data("menu.name"), "main");
  // Taking the focus replaces the whole "menu.selected." group: the old "stale" entry goes, and
  // the item's empty image is not published as a name. Names outside the group, such as "title",
  // stay as they were.
  EXPECT_FALSE(screen.data->HasName("menu.selected.image"));
  EXPECT_FALSE(screen.data->HasName("menu.selected.stale"));
  EXPECT_EQ(data("title"), "Home");

  // False means that the grid used the command up, true that it goes on to the owner. Command
  // names match in either case.
  EXPECT_FALSE(Command(grid, "down"));
  EXPECT_EQ(Sent(), Strings{"control.menu.selection-changed@main selected=1"});
  EXPECT_EQ(data("menu.selected.caption"), "Video");

  EXPECT_FALSE(Command(grid, "UP"));
  // The item's own command "play" is sent in upper case in place of the plain SELECT.
  EXPECT_FALSE(Command(grid, "SELECT"));
  EXPECT_EQ(Sent(), (Strings{"control.menu.selection-changed@main selected=0", "command@main command=PLAY"}));
  EXPECT_EQ(data("menu.selected.caption"), "Music");

  // The first item is already selected, so HOME moves nothing, sends no message and is passed on.
  EXPECT_TRUE(Command(grid, "HOME"));
  EXPECT_EQ(Sent(), Strings{});

  Command(grid, "DOWN");
  Sent();
  EXPECT_TRUE(Command(grid, "SELECT"));  // no command: it goes on to the owner
  EXPECT_EQ(Sent(), Strings{});

  ASSERT_TRUE(other->SetFocus());
  EXPECT_EQ(Sent(), (Strings{"control.menu.exit@main", "control.label.enter@other"}));
  // Losing the focus takes the selected item's values out of the screen data, while "menu.name"
  // still tells which menu was last in use.
  EXPECT_FALSE(screen.data->HasName("menu.selected.caption"));
  EXPECT_EQ(data("menu.name"), "main");
  EXPECT_EQ(data("title"), "Home");
}

TEST_F(GridTest, AnEmptyGridPassesCommandsOnAndIgnoresVisibility) {
  auto* grid = MakeGrid("<menu autoselect=\"2\"><mode row_size=\"20\"/></menu>");
  EXPECT_EQ(grid->AutoSelectSeconds(), 2);
  EXPECT_TRUE(Command(grid, "UP"));
  EXPECT_TRUE(Command(grid, "SELECT"));
  // Well past the two seconds of autoselect, yet without items no timer was ever started and
  // nothing is sent.
  clock.Advance(5000);
  EXPECT_EQ(Sent(), Strings{});
  EXPECT_EQ(clock.RunningTimers(), 0);
  EXPECT_TRUE(Message(grid, "control.visible", {{"visible-state", Variant(false)}}));
  EXPECT_TRUE(grid->Visible());
}

// The moves come at 0 and 1500 ms. At 3000 ms the first wait of two seconds would be long over,
// but the second move restarted it, so SELECT is due at 3500 ms.
TEST_F(GridTest, AutoSelectSendsSelectOnceAfterTheLastMove) {
  auto* grid = MakeGrid("<menu autoselect=\"2\"><mode row_size=\"20\"/></menu>");
  AddItems(grid, 4);
  Sent();
  Command(grid, "DOWN");
  clock.Advance(1500);
  Command(grid, "DOWN");
  clock.Advance(1500);
  EXPECT_EQ(Sent(), (Strings{"control.menu.selection-changed@main selected=1",
                             "control.menu.selection-changed@main selected=2"}));
  clock.Advance(500);
  EXPECT_EQ(Sent(), Strings{"command@main command=SELECT"});
  // The grid remembers index 2 as the selection it has already sent SELECT for. A timer that runs
  // out again on the same index therefore sends nothing.
  EXPECT_EQ(grid->AutoSelectMemory(), 2);
  Message(grid, "control.next-mode");  // restarts the timer, but the selection is unchanged
  clock.Advance(5000);
  EXPECT_EQ(Sent(), Strings{});
}

// "b" is typed at 0 ms and "e" at 400 ms. The text is still waiting at 800 ms and is used at 900
// ms, which is 500 ms after the last letter. "be" then finds "bEta" at index 2 regardless of case,
// ahead of "Best" at index 3.
TEST_F(GridTest, TypeAheadJumpsToTheTypedCaption) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  for (const char* caption : {"Alpha", "Bob", "bEta", "Best"}) Add(grid, {{"caption", Variant(caption)}});
  Message(grid, "control.input", {{"key", Variant("b")}});
  clock.Advance(300);
  // Digits, blanks, several letters at once and an empty key are not added to the typed text.
  for (const char* ignored : {"7", " ", "ab", ""}) Message(grid, "control.input", {{"key", Variant(ignored)}});
  clock.Advance(100);
  Message(grid, "control.input", {{"key", Variant("e")}});
  clock.Advance(400);  // the last letter restarted the wait
  EXPECT_EQ(grid->TypedText(), "be");
  clock.Advance(100);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(grid->TypedText(), "");
  Message(grid, "control.input", {{"key", Variant("\xC3\xA9")}});  // one code point of two bytes
  EXPECT_EQ(grid->TypedText(), "\xC3\xA9");
  // Switching type-ahead off stops further letters from being taken but leaves the text already
  // typed in place.
  grid->TypeAhead = false;
  Message(grid, "control.input", {{"key", Variant("x")}});
  EXPECT_EQ(grid->TypedText(), "\xC3\xA9");
}

TEST_F(GridTest, TheMouse) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\" col_count=\"2\" hot_track=\"true\"/></menu>");
  AddItems(grid, 20);  // 10 rows, 5 showing
  Add(grid, {{"caption", Variant("with command")}, {"command", Variant("go")}});
  Sent();
  auto click = [&](ui::Point p) {
    screen.form.SendMouseDown(p);
    screen.form.SendMouseUp(p);
  };
  // Two columns share the width of 300, so x 260 is 160 inside the grid and falls in column 1.
  // With y 30 in row 1 the index is 1 * 2 + 1 = 3. The item has no command of its own, so the
  // click sends plain SELECT.
  click({260, 30});  // column 1, row 1 (the grid stands at x 100)
  EXPECT_EQ(grid->SelectedIndex(), 3);
  EXPECT_EQ(Sent(), (Strings{"control.menu.selection-changed@main selected=3", "command@main command=SELECT"}));

  // One wheel notch of 120 moves the selection by a row, which is two items here: 3 to 5 and back.
  screen.form.SendWheel({150, 10}, -120);
  EXPECT_EQ(grid->SelectedIndex(), 5);
  screen.form.SendWheel({150, 10}, 120);
  EXPECT_EQ(grid->SelectedIndex(), 3);
  screen.form.SendWheel({150, 10}, -240);  // pages: 5 rows on
  // Index 11 is column 1 of row 5, so the selection has left row 1 but kept its column.
  EXPECT_EQ(grid->SelectedIndex(), 11);
  Sent();

  screen.form.SendMouseMove({130, 90});  // hot tracking follows the pointer
  // The pointer stands in the fifth row showing. The selected row counts from the start of the
  // list, so the top row has to be added.
  EXPECT_EQ(grid->SelectedRow(), grid->TopRow() + 4);
  EXPECT_EQ(grid->SelectedColumn(), 0);

  // Item 20 is alone in row 10, column 0. It is selected beforehand, so the click below sends its
  // command without a selection change.
  grid->SelectIndex(20);
  Sent();
  const ui::Rect cell = grid->GetCellRect(0, 10);
  // Cell rectangles are relative to the grid, while the form's mouse events need form coordinates,
  // hence the 100 added to x.
  click({100 + cell.x + 5, cell.y + 5});
  EXPECT_EQ(Sent(), (Strings{"command@main command=GO"}));
}

TEST_F(GridTest, SortingKeepsNoSortItemsFirstAndTheSelection) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  Add(grid, {{"caption", Variant("b")}, {"artist", Variant("Beta")}});
  // The mere presence of "no-sort" counts; its value is empty here.
  Add(grid, {{"caption", Variant("back")}, {"no-sort", Variant("")}});
  Add(grid, {{"caption", Variant("a")}, {"artist", Variant("Alpha")}});
  Add(grid, {{"caption", Variant("c")}, {"artist", Variant("Gamma")}});
  grid->SelectIndex(3);
  auto captions = [&] {
    std::string out;
    for (int i = 0; i < grid->Count(); ++i) out += ItemText(grid->GetItem(i), "caption") + " ";
    return out;
  };
  grid->Sort();  // by "caption", ascending
  EXPECT_EQ(captions(), "back a b c ");
  // Descending by artist gives Gamma, Beta, Alpha, that is c, b, a. The reversal does not touch
  // "back", which stays in front.
  Message(grid, "control.sort", {{"key", Variant("artist")}, {"ascending", Variant("false")}});
  EXPECT_EQ(captions(), "back c b a ");
  EXPECT_EQ(ItemText(grid->GetSelectedItem(), "caption"), "c");
  // The selection follows the item "c" from index 3 to index 1 instead of staying on the position.
  EXPECT_EQ(grid->SelectedIndex(), 1);
  // Sorting also renumbers the items, so a row taken before a sort may no longer hold after it.
  EXPECT_EQ(grid->GetItem(1)->Row(), 1);
  // A key of blanks alone counts as no key, and the list keeps its present order.
  grid->SetSortKey("  ");
  grid->Sort();
  EXPECT_EQ(captions(), "back c b a ");
}

// Whole numbers, digits as text, missing values, fractions and words alternate under one key, so
// the comparison meets pairs of unlike kinds. The exact order is left open; what must hold is that
// no item is lost and that each one knows its new place.
TEST_F(GridTest, SortingMixedValuesStaysInsideTheList) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  for (int i = 0; i < 1000; ++i) {
    ComPtr<TGridItem> item = grid->NewItem();
    switch (i % 5) {
      // 7919 shares no factor with 1000, so these values are all different and arrive out of
      // order.
      case 0: item->SetValue("caption", Variant(int32_t(i * 7919 % 1000))); break;
      case 1: item->SetValue("caption", Variant(std::to_string(i * 31 % 97))); break;
      case 2: break;  // no value
      case 3: item->SetValue("caption", Variant(1.5 * i)); break;
      default: item->SetValue("caption", Variant("text " + std::to_string(i)));
    }
    grid->AddItem(item);
  }
  grid->SetSortAscending(false);
  grid->Sort();
  EXPECT_EQ(grid->Count(), 1000);
  for (int i = 0; i < grid->Count(); ++i) EXPECT_EQ(grid->GetItem(i)->Row(), i);
}

TEST_F(GridTest, FindingItems) {
  auto* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>");
  Add(grid, {{"id", Variant("abc")}});
  Add(grid, {{"id", Variant(int32_t(5))}});
  Add(grid, {{"id", Variant("5")}});
  int32_t index = 0;
  // The text "5" matches the number 5 at index 1, before the text at index 2: values are compared
  // across types and the first match wins.
  EXPECT_EQ(grid->FindItem("id", Variant("5"), &index), grid->GetItem(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(grid->FindItem("ID", Variant("abc"), &index), grid->GetItem(0));
  // A failed search also sets the index, to -1, so a caller cannot mistake an earlier result for a
  // new one.
  EXPECT_EQ(grid->FindItem("id", Variant("none"), &index), nullptr);
  EXPECT_EQ(index, -1);
  // An item that lacks the name is no match even for an empty value.
  EXPECT_EQ(grid->FindItem("other", Variant(), &index), nullptr);
}

TEST_F(GridTest, ActionsFillTheGridAndKeepTheSelectedAction) {
  TXml actions(
      "<actions>"
      "<action name=\"A\"><state caption=\"First\" image=\"a.png\"/></action>"
      "<action name=\"B\"><state caption=\"Second\"/></action>"
      "<action name=\"C\"><state caption=\"Third\"/></action>"
      "</actions>");
  // The actions must be known to the screen before the grid is made, because the grid takes its
  // captions from them by name while loading.
  screen.actions.LoadActions(nullptr, actions.Root());
  auto* grid = MakeGrid(
      "<menu><mode row_size=\"20\"/><actions use_images=\"false\">"
      "<action name=\"A\"/><action name=\"B\"/><action name=\"C\"/></actions></menu>");
  ASSERT_EQ(grid->Count(), 3);
  EXPECT_EQ(ItemText(grid->GetItem(0), "caption"), "First");
  EXPECT_FALSE(grid->GetItem(0)->HasName("image"));
  EXPECT_EQ(ItemText(grid->GetItem(2), ".action"), "C");
  grid->SelectIndex(1);
  Sent();
  // An item made from an action carries its name in ".action", and SELECT asks the screen to
  // execute that action instead of sending a menu command.
  EXPECT_FALSE(Command(grid, "SELECT"));
  EXPECT_EQ(Sent(), Strings{"screen.execute-action@screen.test action=B"});

  screen.actions.FindByName("A")->Visible = false;
  // The grid is told of the change explicitly and fills itself again without A. B was selected at
  // index 1 and is now at index 0, so the selection is restored by action name and not by
  // position.
  grid->ActionVisibilityChanged("A");
  ASSERT_EQ(grid->Count(), 2);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_EQ(ItemText(grid->GetSelectedItem(), ".action"), "B");
}
