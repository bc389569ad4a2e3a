// The cross menu: the wheel of top-level items, the column table of
// sub-items, moves and the selected values, geometry (also at the smallest
// counts), clicks and its interface.
#include <gtest/gtest.h>

#include "foundation/objects/item_list.h"
#include "host/controls/crossmenu/cross_menu_control.h"
#include "host/screens/controls/item_values.h"
#include "interfaces/screen_controls.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;
using solvan::controls::ItemHas;
using solvan::controls::ItemText;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

constexpr const char* kCrossTheme =
    "<colors><c-red r=\"255\" g=\"0\" b=\"0\"/><c-blue r=\"0\" g=\"0\" b=\"255\"/></colors>"
    "<gradients><g-red start_color=\"c-red\" end_color=\"c-red\"/><g-blue start_color=\"c-blue\" end_color=\"c-blue\"/>"
    "</gradients>";

// Selected cells red, rows blue, sub-item columns red.
constexpr const char* kTemplates =
    "<cells type=\"selected\"><cell fill_gradient=\"g-red\"/></cells>"
    "<cells type=\"top-row\"><cell fill_gradient=\"g-blue\"/></cells>"
    "<cells type=\"bottom-row\" when=\"caption\" matches=\"b*\"><cell fill_gradient=\"g-blue\"/></cells>"
    "<cells type=\"col\"><cell fill_gradient=\"g-red\"/></cells>";

class CrossMenuTest : public ControlsTest {
 protected:
  CrossMenuTest() : theme(kCrossTheme), screen(theme.stack.get(), {0, 0, 400, 400}) {}

  // items: the "item" elements (with their sub-items).
  TCrossMenuControl* Make(const std::string& items,
                          std::initializer_list<std::pair<const char*, const char*>> props = {}) {
    auto* menu = screen.AddControl<TCrossMenuControl>({0, 0, 400, 400}, props);
    TXml doc(std::string("<cross-menu>") + kTemplates + items + "</cross-menu>");
    menu->LoadChildNodes(doc.Root());
    screen.TakePosted();
    return menu;
  }
  static std::string Caption(ISolvanItem* item) { return ItemText(item, "caption"); }
  bool Command(TCrossMenuControl* menu, const char* command) {
    return menu->HandleMessage(nullptr, ctltest::Command(command).get());
  }
  void ClickAt(int x, int y) {
    screen.form.SendMouseDown({x, y});
    screen.form.SendMouseUp({x, y});
  }

  TTheme theme;
  TThemedScreen screen;
};

constexpr const char* kThree = "<item caption=\"a\"/><item caption=\"b\"/><item caption=\"c\"/>";
constexpr const char* kWithSubs =
    "<item caption=\"a\"><item caption=\"a1\"/><item caption=\"a2\"/></item><item caption=\"b\"/>";

}  // namespace

TEST_F(CrossMenuTest, TheRowsTurnLikeAWheel) {
  TCrossMenuControl* menu = Make(kThree);
  // Offsets -6 to -1 above the fixed row 6, +1 below, wrapping round three items.
  const char* expected[] = {"a", "b", "c", "a", "b", "c", "a", "b"};
  for (int r = 0; r < 8; ++r)
    EXPECT_EQ(Caption(TCrossMenuControl::ItemAtOffset(menu->Items(), 6, r, 0).get()), expected[r]) << r;
  EXPECT_EQ(Caption(TCrossMenuControl::ItemAtOffset(nullptr, 0, 3, 0).get()), "");
  EXPECT_EQ(Caption(TCrossMenuControl::ItemAtOffset(menu->Items(), 0, 0, 7).get()), "");

  const struct {
    const char* command;
    bool passed_on;
    int selected;
  } steps[] = {{"DOWN", false, 1}, {"down", false, 2}, {"DOWN", false, 0}, {"UP", false, 2},
               {"SELECT", true, 2}, {"BACK", true, 2}};
  for (const auto& s : steps) {
    EXPECT_EQ(Command(menu, s.command), s.passed_on) << s.command;
    EXPECT_EQ(menu->SelectedIndex(), s.selected) << s.command;
  }
  // The rows in pixels: rows above and matching rows below blue, the selected cell red.
  EXPECT_EQ(screen.Pixel(100, 25), kBlue);
  EXPECT_EQ(screen.Pixel(100, 325), kRed);
  EXPECT_EQ(screen.Pixel(100, 375), kRootColor);  // "a" has no bottom-row template
  Command(menu, "DOWN");
  EXPECT_EQ(screen.Pixel(100, 375), kBlue);  // now "b"
}

TEST_F(CrossMenuTest, SubItemsTheColumnTableAndTheSelectedValues) {
  TCrossMenuControl* menu = Make(kWithSubs);
  EXPECT_EQ(menu->ColumnTable(), (std::vector<int32_t>{-1, 0, 1, -1}));
  Command(menu, "RIGHT");
  EXPECT_EQ(menu->SubIndex(), 1);
  EXPECT_EQ(menu->ColumnTable(), (std::vector<int32_t>{-1, 1, 0, -1}));
  ComPtr<ISolvanItem> selected = menu->GetSelected();
  EXPECT_EQ(Caption(selected.get()), "a");
  EXPECT_EQ(ItemText(selected.get(), "sub.caption"), "a2");
  Command(menu, "RIGHT");
  EXPECT_EQ(menu->SubIndex(), 0);
  Command(menu, "LEFT");
  EXPECT_EQ(menu->SubIndex(), 1);
  // The sub-item right of the selection is painted, the one left of it not (a duplicate).
  EXPECT_EQ(screen.Pixel(200, 325), kRed);
  EXPECT_EQ(screen.Pixel(20, 325), kRootColor);
  // Down resets the sub-index; without sub-items no "sub." values.
  Command(menu, "DOWN");
  EXPECT_EQ(menu->SubIndex(), 0);
  selected = menu->GetSelected();
  EXPECT_EQ(Caption(selected.get()), "b");
  EXPECT_FALSE(ItemHas(selected.get(), "sub.caption"));
  EXPECT_EQ(menu->ColumnTable(), (std::vector<int32_t>{-1, -1, -1, -1}));
  Command(menu, "LEFT");
  EXPECT_EQ(menu->SubIndex(), 0);
}

TEST_F(CrossMenuTest, Geometry) {
  TCrossMenuControl* menu = Make(kThree);
  TCrossGeometry g = menu->Geometry();
  EXPECT_EQ(g.VerticalBand, (ui::Rect{50, 0, 100, 400}));
  EXPECT_EQ(g.Rows[0], (ui::Rect{50, 0, 100, 50}));
  EXPECT_EQ(g.Selected, (ui::Rect{50, 300, 100, 50}));
  EXPECT_EQ(g.HorizontalBand, (ui::Rect{0, 300, 400, 50}));
  EXPECT_EQ(g.Columns, (std::vector<ui::Rect>{{-50, 300, 100, 50}, {50, 300, 100, 50}, {150, 300, 100, 50},
                                              {250, 300, 100, 50}}));
  // A taller selected row, wider selected cell, and the first column fixed.
  TCrossMenuControl* inflated = Make(kThree, {{"sel_v_inflate", "0.5"}, {"sel_h_inflate", "0.1"},
                                              {"fixed_sel_col", "0"}, {"row_count", "4"}, {"fixed_sel_row", "1"}});
  g = inflated->Geometry();
  // p = 100, q = 200, then p = (400 - 200) / 3 = 66, q = 400 - 198 = 202.
  EXPECT_EQ(g.Rows[1], (ui::Rect{50, 66, 100, 202}));
  EXPECT_EQ(g.Rows[2], (ui::Rect{50, 268, 100, 66}));
  EXPECT_EQ(g.Selected, (ui::Rect{40, 66, 120, 202}));
  EXPECT_EQ(g.HorizontalBand, (ui::Rect{0, 134, 400, 66}));
  // (400 - 120 - 50) / 3 = 76 each, all right of the selected cell.
  EXPECT_EQ(g.Columns[1], (ui::Rect{160, 134, 76, 66}));
  EXPECT_EQ(g.Columns[3], (ui::Rect{312, 134, 76, 66}));
}

TEST_F(CrossMenuTest, TheSmallestCountsAndFixedCellsOutsideThemPaint) {
  const struct {
    const char* rows;
    const char* cols;
    const char* fixed_row;
    const char* fixed_col;
    int row_count, col_count, row, col;
  } cases[] = {{"1", "1", "6", "1", 1, 1, 0, 0},
               {"0", "0", "0", "0", 1, 1, 0, 0},
               {"-3", "2", "-1", "5", 1, 2, 0, 1},
               {"8", "4", "20", "-2", 8, 4, 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rows) + " x " + c.cols);
    TCrossMenuControl* menu = Make(kWithSubs, {{"row_count", c.rows}, {"col_count", c.cols},
                                               {"fixed_sel_row", c.fixed_row}, {"fixed_sel_col", c.fixed_col},
                                               {"sel_v_inflate", "0.2"}});
    EXPECT_EQ(menu->RowCount(), c.row_count);
    EXPECT_EQ(menu->ColCount(), c.col_count);
    EXPECT_EQ(menu->FixedRow(), c.row);
    EXPECT_EQ(menu->FixedColumn(), c.col);
    EXPECT_EQ(menu->ColumnTable().size(), size_t(c.col_count));
    const TCrossGeometry g = menu->Geometry();
    EXPECT_EQ(g.Selected.Bottom() <= 400, true);
    EXPECT_EQ(screen.Pixel(g.Selected.x + 5, g.Selected.y + 5), kRed);
    delete menu;
  }
}

TEST_F(CrossMenuTest, Clicks) {
  TCrossMenuControl* menu = Make(kWithSubs + std::string("<item caption=\"c\"/>"));
  // The selected cell is 50, 300, 100 x 50: fifths of 20 x 10.
  ClickAt(100, 325);
  const std::vector<std::string> posted = screen.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].substr(0, posted[0].find('>')), "command");
  EXPECT_EQ(ItemText(screen.last[0].get(), "command"), "SELECT");
  ClickAt(100, 305);
  EXPECT_EQ(menu->SelectedIndex(), 2);
  ClickAt(100, 345);
  EXPECT_EQ(menu->SelectedIndex(), 0);
  ClickAt(55, 325);
  EXPECT_EQ(menu->SubIndex(), 1);
  ClickAt(145, 325);
  EXPECT_EQ(menu->SubIndex(), 0);
  // Rows above: the clicked item becomes the selected one, the sub-index stays.
  ClickAt(145, 325);
  ClickAt(100, 275);
  EXPECT_EQ(menu->SelectedIndex(), 2);
  EXPECT_EQ(menu->SubIndex(), 1);
  ClickAt(100, 225);
  EXPECT_EQ(menu->SelectedIndex(), 0);
  // A column right of the selection moves the sub-index by its distance.
  menu->MoveLeft();
  ASSERT_EQ(menu->SubIndex(), 0);
  ClickAt(300, 325);
  EXPECT_EQ(menu->SubIndex(), 0);  // two steps round two sub-items
  ClickAt(200, 325);
  EXPECT_EQ(menu->SubIndex(), 1);
  screen.form.SendWheel({100, 100}, 120);
  EXPECT_EQ(menu->SelectedIndex(), 2);
  screen.form.SendWheel({100, 100}, -120);
  EXPECT_EQ(menu->SelectedIndex(), 0);
}

TEST_F(CrossMenuTest, TheInterface) {
  TCrossMenuControl* menu = Make(kWithSubs);
  ComPtr<ISolvanCrossMenu> intf = ComPtr<ISolvanControl>(menu->Intf()).As<ISolvanCrossMenu>();
  ASSERT_TRUE(intf);
  EXPECT_EQ(SlotTable(intf.get()), (std::vector<std::string>{"14 get Items", "15 call Refresh", "16 get Selected"}));
  ComPtr<ISolvanItemList> list;
  OleCheck(intf->get_Items(list.put()));
  EXPECT_EQ(list.get(), menu->Items());
  ComPtr<ISolvanItem> selected;
  OleCheck(intf->get_Selected(selected.put()));
  EXPECT_EQ(ItemText(selected.get(), "sub.caption"), "a1");
  // A plug-in's own sub-items; a value that is no list counts as none.
  ComPtr<ISolvanItem> b;
  OleCheck(list->get_Items(1, b.put()));
  OleCheck(b->put_Values(Variant("items"), Variant("not a list")));
  Command(menu, "DOWN");
  EXPECT_EQ(menu->ColumnTable(), (std::vector<int32_t>{-1, -1, -1, -1}));
  OleCheck(intf->Refresh());
  EXPECT_TRUE(menu->TabStop());
}
