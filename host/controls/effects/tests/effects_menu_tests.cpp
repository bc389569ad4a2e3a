// The effects menu: the size ramp away from the selection, the circular
// indent, and the plain grid's look with the defaults.
#include <gtest/gtest.h>

#include "host/controls/effects/effects_menu.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/clock.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

using namespace ctltest;

namespace {

// Item() compares with this exact value, so a pixel blended at a scaled edge counts as no item;
// the probes therefore keep a little way off such edges.
constexpr uint32_t kItem = 0xFF2040C0;

// Paints every item as a solid block over its rectangle, so that where a
// row lands shows in the pixels.
class TBlockMenu : public TEffectsMenu {
 public:
  using TEffectsMenu::TEffectsMenu;

 protected:
  void PaintPlainItem(solvan::gfx::Graphics& g, int, bool, const Rect& rect, int) override {
    g.FillRectangle(solvan::gfx::SolidBrush(kItem), solvan::gfx::RectF{float(rect.x), float(rect.y),
                                                                      float(rect.width), float(rect.height)});
  }
};

// The theme is declared before the screen because the screen is built from its resource stack, and
// so it also outlives the screen.
class EffectsMenuTest : public ControlsTest {
 protected:
  EffectsMenuTest() : theme(""), screen(theme.stack.get(), {0, 0, 200, 250}) {}

  // With the default bounds the five rows of 50 pixels fill the height of 250 exactly. Row 0 ends
  // up selected, so a row's index is also its distance from the selection.
  template <class T = TBlockMenu>
  T* Make(const std::string& mode_attributes, int items = 5, ui::Rect bounds = {0, 0, 200, 250}) {
    auto* m = AddThemed<T>(screen, theme.stack.get(), screen.root, bounds, Props({{"name", "fx"}}));
    TXml doc("<effects_menu><mode row_size=\"50\" " + mode_attributes + "/></effects_menu>");
    m->LoadChildNodes(doc.Root());
    for (int i = 0; i < items; ++i) {
      ComPtr<TGridItem> item = m->NewItem();
      item->SetValue("caption", Variant(std::to_string(i)));
      m->AddItem(item);
    }
    m->UpdateLayout();
    EXPECT_TRUE(m->SetFocus());
    m->SelectIndex(0);
    return m;
  }
  bool Item(int x, int y) { return screen.Pixel(x, y) == kItem; }

  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock scoped_clock{clock};
  TTheme theme;
  TThemedScreen screen;
};

}  // namespace

TEST_F(EffectsMenuTest, RowsShrinkWithTheirDistanceFromTheSelection) {
  Make("ramp_size_min=\"50\"");
  // Row 0, selected: the whole cell.
  EXPECT_TRUE(Item(0, 0));
  EXPECT_TRUE(Item(199, 49));
  // Row 1 at 87.5 %: 175 x 43 centred in (0, 50, 200, 50).
  EXPECT_FALSE(Item(10, 75));
  // The left edge is at (200 - 175) / 2 = 12 and the right one at 187; vertically the block runs
  // from 53 to 96.
  EXPECT_TRUE(Item(14, 75));
  EXPECT_TRUE(Item(185, 75));
  EXPECT_FALSE(Item(189, 75));
  EXPECT_FALSE(Item(100, 51));
  EXPECT_TRUE(Item(100, 55));
  // Row 4 at 50 %: 100 x 25 from (50, 212).
  EXPECT_FALSE(Item(47, 224));
  // Distance 4 of at most 4 gives r = 1, the minimum size; the block spans 50 to 150 across and
  // 212 to 237 down.
  EXPECT_TRUE(Item(52, 224));
  EXPECT_TRUE(Item(147, 224));
  EXPECT_FALSE(Item(152, 224));
  EXPECT_FALSE(Item(100, 209));
  EXPECT_TRUE(Item(100, 214));
}

TEST_F(EffectsMenuTest, TheCircularIndentFollowsAnArc) {
  // The full indent is 200 * 0.2 = 40 pixels. The middle row gets all of it, its neighbours half
  // and the outer rows none.
  Make("circular_indent=\"0.2\"");
  const struct {
    int row, left;
  } rows[] = {{0, 0}, {1, 20}, {2, 40}, {3, 20}, {4, 0}};
  for (const auto& r : rows) {
    const int y = r.row * 50 + 25;
    if (r.left > 0) {
      EXPECT_FALSE(Item(r.left - 1, y)) << r.row;
    }
    EXPECT_TRUE(Item(r.left, y)) << r.row;
    EXPECT_TRUE(Item(r.left + 159, y)) << r.row;  // 80 % wide
    // Row 2 ends at 40 + 160 = 200, the edge of the screen, so it has no pixel to its right to
    // probe.
    if (r.left + 160 < 200) {
      EXPECT_FALSE(Item(r.left + 160, y)) << r.row;
    }
  }
}

TEST_F(EffectsMenuTest, OneRowPerPagePaintsWithoutIndent) {
  // A height of 50 holds a single row. The arc's half height would then be 0, and the indent would
  // divide by it.
  auto* m = Make("circular_indent=\"0.2\"", 5, {0, 0, 200, 50});
  ASSERT_EQ(m->RowsPerPage(), 1);
  EXPECT_TRUE(Item(0, 25));
  EXPECT_TRUE(Item(199, 25));
}

TEST_F(EffectsMenuTest, ASelectionOffThePageKeepsRowsAtTheirSmallestSize) {
  auto* m = Make("ramp_size_min=\"50\"");
  // Selected while all five rows fit; shrinking the control afterwards is what leaves the
  // selection off the page.
  m->SelectIndex(4);
  m->SetBounds({0, 0, 200, 100});  // two rows a page; the selection lies below them
  m->UpdateLayout();
  ASSERT_EQ(m->TopRow(), 0);
  // Row 0 is 4 away while the page spans a distance of 1. Unclamped, r = 4 would give a scale of
  // 0.5 + 0.5 * (1 - 4) = -1; clamped, it gives 0.5.
  EXPECT_TRUE(Item(100, 25));  // centred at half size
  EXPECT_FALSE(Item(10, 5));
}

TEST_F(EffectsMenuTest, TheDefaultsPaintAsTheGrid) {
  // Uses the real class, as TBlockMenu would paint blocks and hide a difference from the grid.
  auto* m = Make<TEffectsMenu>("");
  std::vector<uint32_t> effects;
  for (int y = 0; y < 250; y += 7)
    for (int x = 0; x < 200; x += 7) effects.push_back(screen.Pixel(x, y));
  // The menu goes before the grid is created over the same area, so the second set of samples
  // shows the grid alone.
  delete m;
  auto* grid = AddThemed<TGridControl>(screen, theme.stack.get(), screen.root, {0, 0, 200, 250}, Props({}));
  TXml doc("<menu><mode row_size=\"50\"/></menu>");
  grid->LoadChildNodes(doc.Root());
  for (int i = 0; i < 5; ++i) {
    ComPtr<TGridItem> item = grid->NewItem();
    item->SetValue("caption", Variant(std::to_string(i)));
    grid->AddItem(item);
  }
  grid->UpdateLayout();
  EXPECT_TRUE(grid->SetFocus());
  grid->SelectIndex(0);
  std::vector<uint32_t> plain;
  for (int y = 0; y < 250; y += 7)
    for (int x = 0; x < 200; x += 7) plain.push_back(screen.Pixel(x, y));
  EXPECT_EQ(effects, plain);
}
