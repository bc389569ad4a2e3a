// Display modes: presets, cell templates and their text formats, switching.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/screens/resources/resource_stack.h"
#include "testing/grid_test_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace gridtest;

namespace {

// A theme in a temporary folder whose default resources hold the modes and
// selections of the tests.
class GridModeTest : public GridTest {
 protected:
  // Both folders have to exist before the resource stack is built over them. The presets a and b
  // name each other on purpose, and each sets a column count and a row size, so a test can tell
  // whose attribute won.
  GridModeTest() {
    std::filesystem::create_directories(folder_.File("own"));
    folder_.Write("default/default.resources",
                  "<resources><menu_modes>"
                  "<a row_size=\"20\" col_count=\"4\" preset=\"b\"/>"
                  "<b col_count=\"3\" oob_right=\"wrap\" row_size=\"30\" preset=\"a\"/>"
                  "</menu_modes><selections>"
                  "<tinted><selected text_format=\"big\" text_color=\"red\"/>"
                  "<unselected text_format=\"small(color=blue)\"/>"
                  "</tinted></selections></resources>");
    stack_ = std::make_unique<TResourceMgr>(folder_.File("default/"), folder_.File("own/"));
  }

  // Declared before the stack so that it is destroyed after it: members go in reverse order, and
  // the files outlive the object that reads them.
  solvan::testing::TempFolder folder_{"solvan-grid"};
  std::unique_ptr<TResourceMgr> stack_;
};

}  // namespace

// The chain runs from m to a to b and back to a, where loading must stop. Nearer attributes win:
// col_count is 2 over 4 and 3, row_size is 20 from a over 30 from b, and oob_right is found in b
// alone.
TEST_F(GridModeTest, APresetChainThatComesBackLoadsUnderTheElementsOwnAttributes) {
  TGridControl* grid = MakeGrid("<menu><mode name=\"m\" preset=\"a\" col_count=\"2\"/></menu>", {100, 0, 300, 100},
                                "main", stack_.get());
  ASSERT_EQ(grid->CurrentMode(), "m");
  EXPECT_EQ(grid->Columns(), 2);                  // the element's own
  EXPECT_EQ(grid->Layout().RowHeight, 20);        // the preset's
  // The value "wrap" is held as 1.
  EXPECT_EQ(grid->Display().OobRight, 1);         // the preset's preset
  // The element's name also survives the merging of the presets.
  EXPECT_EQ(ItemText(grid->CurrentGridMode()->Properties.get(), "name"), "m");
}

TEST_F(GridModeTest, CellTemplatesTakeTheirTextFormatsFromTheSelection) {
  TGridControl* grid = MakeGrid(
      "<menu>"
      "<mode name=\"one\" selection=\"tinted\"><cells id=\"u\"/></mode>"
      "<mode name=\"two\" text_format=\"plain\"><cells id=\"u\"/><cells id=\"s\"/></mode>"
      "</menu>",
      {100, 0, 300, 100}, "main", stack_.get());
  const auto& modes = grid->Modes();
  ASSERT_EQ(modes.size(), 2u);
  const TGridMode& one = *modes[0];
  // A single cells element serves both states, so the two pointers are equal.
  EXPECT_EQ(one.SelectedCells, one.UnselectedCells);
  ASSERT_NE(one.UnselectedCells, nullptr);
  // The separate text_color is folded into the format as an argument, while "small(color=blue)"
  // already carries its colour and is taken as it is.
  EXPECT_EQ(one.SelectedTextFormat, "big(color=red)");
  EXPECT_EQ(one.UnselectedTextFormat, "small(color=blue)");
  EXPECT_EQ(grid->TextColor(), "red");
  const TGridMode& two = *modes[1];
  ASSERT_NE(two.SelectedCells, nullptr);
  ASSERT_NE(two.UnselectedCells, nullptr);
  auto id = [](xmlNode* n) {
    // xmlGetProp returns a copy that the caller owns, so it is released once the string has been
    // filled.
    xmlChar* v = xmlGetProp(n, BAD_CAST "id");
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
  };
  // With two cells elements the first is for unselected and the second for selected items. There
  // is no selection in this mode, so its own text_format serves both states.
  EXPECT_EQ(id(two.UnselectedCells), "u");
  EXPECT_EQ(id(two.SelectedCells), "s");
  EXPECT_EQ(two.SelectedTextFormat, "plain");
  EXPECT_EQ(two.UnselectedTextFormat, "plain");
}

TEST_F(GridTest, SwitchingModes) {
  auto* grid = MakeGrid(
      "<menu><mode name=\"List\" row_size=\"20\"/><mode name=\"Grid\" row_size=\"50\" col_count=\"3\"/>"
      "<mode name=\"fixed\" row_size=\"20\" fixed_sel_row=\"1\"/></menu>");
  ASSERT_EQ(grid->CurrentMode(), "List");
  AddItems(grid, 7);
  grid->SelectIndex(4);
  Sent();
  using Rects = std::vector<ui::Rect>;

  grid->Repainted.clear();
  // The early return compares the names exactly, while the search for a mode ignores case. That is
  // why "List" does nothing but "list" applies the mode again, repaints everything and leaves the
  // caller's spelling as the current name.
  grid->SetMode("List");  // the same name: nothing
  grid->SetMode("nosuch");
  EXPECT_TRUE(grid->Repainted.empty());

  grid->SetMode("list");  // another case re-applies
  EXPECT_EQ(grid->CurrentMode(), "list");
  EXPECT_EQ(grid->Repainted, Rects{grid->ClientRect()});

  grid->SetMode("GRID");
  // Seven items in three columns make three rows. The selected index 4 is kept, and its cell is
  // worked out anew: row 1, column 1, since 4 = 1 * 3 + 1.
  EXPECT_EQ(grid->Columns(), 3);
  EXPECT_EQ(grid->Rows(), 3);
  EXPECT_EQ(grid->SelectedIndex(), 4);
  EXPECT_EQ(grid->SelectedColumn(), 1);
  EXPECT_EQ(grid->SelectedRow(), 1);
  EXPECT_EQ(grid->SelectionStackDepth(), 0);

  grid->NextMode();
  EXPECT_EQ(grid->CurrentMode(), "fixed");
  EXPECT_EQ(grid->TopRow(), 3);  // the selected row 4 sits on visible row 1
  // After the last mode the next one is the first again, under the name as written in the XML.
  grid->NextMode();
  EXPECT_EQ(grid->CurrentMode(), "List");
  EXPECT_EQ(grid->SelectedIndex(), 4);
}

TEST_F(GridTest, ModeMessagesAndAModelessGridStaysPut) {
  auto* grid = MakeGrid("<menu><mode name=\"a\" row_size=\"20\"/><mode name=\"b\" row_size=\"10\"/></menu>");
  ComPtr<ISolvanMessage> m = NewMessage("control.set-mode");
  OleCheck(m->put_Values(Variant("mode"), Variant("b")));
  // The grid acts on mode messages and still answers true, unlike the commands it uses up.
  EXPECT_TRUE(grid->HandleMessage(nullptr, m.get()));
  EXPECT_EQ(grid->CurrentMode(), "b");
  EXPECT_EQ(grid->Layout().RowHeight, 10);
  EXPECT_TRUE(grid->HandleMessage(nullptr, NewMessage("control.next-mode").get()));
  EXPECT_EQ(grid->CurrentMode(), "a");

  auto* bare = MakeGrid("<menu/>");
  // With no modes there is nothing to step to; the name stays empty and the display settings keep
  // their defaults.
  bare->NextMode();
  EXPECT_EQ(bare->CurrentMode(), "");
  EXPECT_TRUE(bare->Display().SelFocusedOnly);
  EXPECT_EQ(bare->Display().FixedSelRow, -1);
}
