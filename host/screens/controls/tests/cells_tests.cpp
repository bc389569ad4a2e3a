// Cells and overlays: the layout table, insets, screen padding, overlays and
// the control interface's visibility on cells.
#include <gtest/gtest.h>

#include "host/screens/controls/cells.h"
#include "testing/controls_test_env.h"
#include "testing/theme_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::UseSuiteTypeLibraryFile;

using namespace ctltest;

namespace {

// One row of the layout table: the area and settings given to a cells control, and the rectangle
// each of its cells must end up with.
struct LayoutCase {
  const char* name;
  ui::Size area;
  // True stacks the cells from top to bottom, false places them from left to right; the sizes
  // count along that direction.
  bool vertical;
  // Space kept free at both ends of an axis. A value below 1 is taken as a fraction of the area, a
  // larger one as pixels.
  double xpad, ypad;
  // 0 asks for an equal share of what the others leave, a value between 0 and 1 is a fraction of
  // the area, 1 or more is pixels and -1 makes the cell square.
  std::vector<double> sizes;  // -2 marks a hidden cell
  std::vector<ui::Rect> expected;  // empty rectangle: a hidden cell, left alone
};

}  // namespace

TEST(CellsLayout, Table) {
  UseSuiteTypeLibraryFile(StagedTypeLib());
  // Some rows worked out. Pixels and shares: 401 - 100 = 301 is split into 150 and 151, the odd
  // pixel going to the last cell. Fractions: 0.25 * 800 = 200, then 1 pixel, which leaves 599.
  // Oversize: 80 + 80 is more than 100, so the share gets height 0 at y 160. A padding of 0.5
  // takes 100 of 200 pixels on both sides and leaves width 0, while 0.6 is ignored.
  const LayoutCase cases[] = {
      {"pixels and shares", {200, 401}, true, 0, 0, {100, 0, 0},
       {{0, 0, 200, 100}, {0, 100, 200, 150}, {0, 250, 200, 151}}},
      {"a hidden cell takes nothing", {200, 401}, true, 0, 0, {100, -2, 0}, {{0, 0, 200, 100}, {}, {0, 100, 200, 301}}},
      {"fractions and one pixel", {800, 100}, false, 0, 0, {0.25, 1, 0},
       {{0, 0, 200, 100}, {200, 0, 1, 100}, {201, 0, 599, 100}}},
      {"a square cell", {800, 100}, false, 0, 0, {-1, 0}, {{0, 0, 100, 100}, {100, 0, 700, 100}}},
      {"oversize cells leave no share", {200, 100}, true, 0, 0, {80, 80, 0},
       {{0, 0, 200, 80}, {0, 80, 200, 80}, {0, 160, 200, 0}}},
      {"screen padding of a half", {200, 100}, false, 0.5, 0, {0}, {{100, 0, 0, 100}}},
      {"screen padding 0.6 is no pixel", {200, 100}, false, 0.6, 0, {0}, {{0, 0, 200, 100}}},
      {"screen padding in pixels and fractions", {200, 100}, true, 10, 0.1, {0},
       {{10, 10, 180, 80}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestScreen screen({0, 0, c.area.width, c.area.height});
    auto* root = screen.Add<TCellsControl>();
    root->Vertical = c.vertical;
    root->XPad = c.xpad;
    root->YPad = c.ypad;
    std::vector<TCellControl*> cells;
    for (double size : c.sizes) {
      auto* cell = screen.Add<TCellControl>(root);
      // The mark -2 belongs to the table and is not passed on. The hidden cell gets size 0, which
      // would claim a share if it were visible, so the row proves that hiding alone takes it out
      // of the layout.
      cell->Size = size == -2 ? 0 : size;
      if (size == -2) cell->Hide();
      cells.push_back(cell);
    }
    // Runs once all cells exist, because a share depends on the sizes of all the others.
    root->Layout();
    for (size_t i = 0; i < cells.size(); ++i)
      if (c.sizes[i] != -2) {
        EXPECT_EQ(cells[i]->Bounds(), c.expected[i]) << i;
      }
  }
}

// The general padding and the one for a single side add up. 0.1 is 20 pixels across and 10 down,
// so left is 20 + 10 = 30, right 200 - 20 = 180 and top 10.
TEST_F(ControlsTest, CellInsetsFromPaddingsInPixelsAndFractions) {
  TTestScreen screen;
  auto* cell = screen.Add<TCellControl>(nullptr, {0, 0, 200, 100},
                                        Props({{"padding", "0.1"}, {"left_padding", "10"}, {"name", "c1"},
                                               {"size", "0.5"}, {"bottom_padding", "0.99"}}));
  EXPECT_EQ(cell->ControlName(), "c1");
  EXPECT_EQ(cell->Size, 0.5);
  // 0.99 is still a fraction: 99 of 100 pixels.
  const ui::Rect r = cell->GetAdjustedClientRect();
  // The bottom comes to 100 - 10 - 99 = -9, above the top at 10: paddings larger than the cell
  // give a negative height that is not cut off at 0.
  EXPECT_EQ((TEdgeRect{r.x, r.y, r.Right(), r.Bottom()}), (TEdgeRect{30, 10, 180, 10 + 100 - 10 - 10 - 99}));
  cell->BottomPadding = 0;
  // The padding was written straight into the field; Realign makes the cell work out its inner
  // rectangle with it.
  cell->Realign();
  // Content aligned to fill the cell fills the inner rectangle.
  auto* content = screen.Add<TBaseControl>(cell);
  // Setting the alignment places the control at once; no layout call comes before the check.
  content->SetAlign(ui::Align::Client);
  EXPECT_EQ(content->Bounds(), (ui::Rect{30, 10, 150, 80}));
}

// An item of a class of its own: read through its interface, not in place.
class TOtherItem : public TDictionary {
 public:
  // Passes the item interface's id to the base, which makes this a different kind of item with the
  // same contents.
  TOtherItem() : TDictionary(ISolvanItem::kIID, false) {}
};

// Fills a plain dictionary and the item of the other class with the same values and expects the
// same cell from both. The names are in mixed case and the values are texts, so the cell has to
// ignore case and convert to numbers and flags.
TEST_F(ControlsTest, CellPropertiesReadAlikeFromEveryKindOfItem) {
  const std::pair<const char*, const char*> values[] = {
      {"Padding", "0.1"}, {"LEFT_padding", "10"}, {"name", "c2"}, {"Size", "0.5"}, {"visible", "false"}};
  // Lives until the end of the test and so outlasts the screens made in the loop.
  TOtherItem other;
  auto plain = TDictionary::CreateUncounted();
  for (const auto& [name, value] : values) {
    other.SetValue(name, Variant(value));
    plain->SetValue(name, Variant(value));
  }
  for (TDictionary* item : {static_cast<TDictionary*>(plain.get()), static_cast<TDictionary*>(&other)}) {
    // A fresh screen and cell for each item, so nothing the first item set can make the second one
    // pass.
    TTestScreen screen;
    auto* cell = screen.Add<TCellControl>(nullptr, {0, 0, 200, 100});
    cell->ApplyProperties(item);
    EXPECT_EQ(cell->ControlName(), "c2");
    EXPECT_EQ(cell->Size, 0.5);
    EXPECT_FALSE(cell->Visible());
    const ui::Rect r = cell->GetAdjustedClientRect();
    // The insets as before but without a bottom padding: 20 + 10 = 30 on the left and 100 - 10 =
    // 90 at the bottom.
    EXPECT_EQ((TEdgeRect{r.x, r.y, r.Right(), r.Bottom()}), (TEdgeRect{30, 10, 180, 90}));
    // What the item lacks keeps its value.
    cell->ApplyProperties(Props({{"name", "c3"}}).get());
    // The second item holds a name alone: the name changes and the size set before stays.
    EXPECT_EQ(cell->Size, 0.5);
    EXPECT_EQ(cell->ControlName(), "c3");
  }
}

// Three cells share 300 pixels, 100 each. With the middle one hidden the other two get 150, and
// showing it again restores the old places. No Layout call follows put_Visible, so the change of
// visibility has to lay out the parent by itself.
TEST_F(ControlsTest, HidingACellThroughItsInterfaceGivesItsSpaceToTheOthers) {
  TTestScreen screen({0, 0, 100, 300});
  auto* root = screen.Add<TCellsControl>();
  TCellControl* cells[3];
  // Bound by reference, so the new cells are stored in the array.
  for (auto*& cell : cells) cell = screen.Add<TCellControl>(root);
  root->Layout();
  ASSERT_EQ(cells[2]->Bounds(), (ui::Rect{0, 200, 100, 100}));
  ComPtr<ISolvanControl> intf(cells[1]->Intf());
  ASSERT_EQ(intf->put_Visible(VARIANT_FALSE), S_OK);
  EXPECT_EQ(cells[0]->Bounds(), (ui::Rect{0, 0, 100, 150}));
  EXPECT_EQ(cells[2]->Bounds(), (ui::Rect{0, 150, 100, 150}));
  ASSERT_EQ(intf->put_Visible(VARIANT_TRUE), S_OK);
  EXPECT_EQ(cells[2]->Bounds(), (ui::Rect{0, 200, 100, 100}));
}

TEST_F(ControlsTest, OverlaysArePlacedFollowTheDataAndPaintBeneathTheCells) {
  TPictureFile red(8, 8, 0xFFFF0000u);
  TTestScreen screen({0, 0, 640, 100});
  auto* root = screen.Add<TCellsControl>();
  root->SetBuffered(true);
  root->SetOpaque(true);
  root->SetBackgroundColor(0xFF0000FFu);
  screen.data->SetValue("picture", Variant(red.Path()));
  screen.data->SetValue("title", Variant("Hello"));
  // Builds an overlay description. The item returned lives to the end of the statement that adds
  // the overlay, which covers the raw pointer passed from it.
  auto overlay = [](std::initializer_list<std::pair<const char*, const char*>> values) {
    auto item = TDictionary::CreateCounted();
    for (const auto& [name, value] : values) item->SetValue(name, Variant(value));
    return item;
  };
  // With neither an image nor a caption there is nothing to show, and the overlay is dropped.
  root->AddOverlay(overlay({{"left", "0.5"}, {"width", "1"}, {"top", "0"}, {"height", "1"}}).get());
  EXPECT_TRUE(root->Overlays.empty());
  root->AddOverlay(overlay({{"image", "{picture}"}, {"left", "0.5"}, {"width", "1"}, {"height", "1"}}).get());
  root->AddOverlay(overlay({{"caption", "{title}"}, {"left", "10"}, {"top", "0.5"}, {"width", "100"}}).get());
  ASSERT_EQ(root->Overlays.size(), 2u);
  // The width "1" is the whole 640 pixels here, unlike a cell's size, where 1 is one pixel.
  // Starting at 0.5 * 640 = 320 the rectangle runs to 960, past the control's edge, and is not
  // shortened.
  EXPECT_EQ(root->Overlays[0]->OverlayRect(root->ClientRect()), (ui::Rect{320, 0, 640, 100}));
  // Pixels and fractions mix: left 10 pixels, top 0.5 * 100 = 50. The height was not given and is
  // 0.
  EXPECT_EQ(root->Overlays[1]->OverlayRect(root->ClientRect()), (ui::Rect{10, 50, 100, 0}));
  // Pictures expand at once; captions wait for the first data change.
  EXPECT_EQ(root->Overlays[0]->Text, red.Path());
  EXPECT_EQ(root->Overlays[1]->Text, "");
  // Stands in for the data change that makes the caption read "title" from the screen's data.
  root->Refresh();
  EXPECT_EQ(root->Overlays[1]->Text, "Hello");

  // The cell covers the whole root. The picture must show through it, since overlays belong to the
  // background that the cell paints.
  screen.Add<TCellControl>(root);
  root->Layout();
  screen.form.PaintPending();
  // Left of the picture the root's colour shows; 320 is the picture's first column, and 639, 99
  // the form's last pixel, so the 8 by 8 picture is stretched over the visible part.
  EXPECT_EQ(FormPixel(screen.form, 100, 50), 0xFF0000FFu);
  EXPECT_EQ(FormPixel(screen.form, 320, 50), 0xFFFF0000u);
  EXPECT_EQ(FormPixel(screen.form, 639, 99), 0xFFFF0000u);
}

namespace {
// Adds nothing; it gives the theme tests here a suite name of their own.
class ThemedCells : public ThemeFixture {};
}  // namespace

TEST_F(ThemedCells, FillAndBorderComeFromTheThemeAndInsetTheContent) {
  UseSuiteTypeLibraryFile(StagedTypeLib());
  // The resources have to be written before LoadBlue reads them. A colour component left out
  // counts as 255: blue sets red and green to 0 and shows as 0xFF0000FF.
  Write("default/default.resources",
        Resources("<colors><blue r=\"0\" g=\"0\"/><red g=\"0\" b=\"0\"/></colors>"
                  "<gradients><solid start_color=\"blue\" end_color=\"blue\"/></gradients>"
                  "<pens><wide width=\"3\" color=\"red\"/></pens><borders><box pen=\"wide\"/></borders>"));
  // Declared before the screen and so destroyed after it, because the cell is given a plain
  // pointer to this stack.
  std::unique_ptr<TResourceMgr> stack = LoadBlue();
  TTestScreen screen({0, 0, 100, 100});
  auto* root = screen.Add<TCellsControl>();
  root->SetBuffered(true);
  root->SetOpaque(true);
  // Created by hand in order to pass the resource stack. What then remains is attaching the cell
  // to the screen and its data and adding it to the root.
  auto* cell = TBaseControl::Create<TCellControl>(
      screen.panel, Props({{"fill_gradient", "solid"}, {"border", "box"}}), static_cast<TResourceStack*>(stack.get()));
  cell->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
  root->AddCell(cell);
  root->Layout();
  // The width comes from the pen the border names. It insets the content on all four sides: 100 -
  // 2 * 3 = 94.
  EXPECT_EQ(cell->BorderWidth, 3);
  EXPECT_EQ(cell->GetAdjustedClientRect(), (ui::Rect{3, 3, 94, 94}));
  screen.form.PaintPending();
  EXPECT_EQ(FormPixel(screen.form, 50, 50), 0xFF0000FFu);
  // x 1 lies within the 3 pixel border on the left.
  EXPECT_EQ(FormPixel(screen.form, 1, 50), 0xFFFF0000u);
}

// A control inside a cell paints the cell's fill as its background. Over an
// opaque fill the pixels are the fill's whatever lies under them; through a
// translucent one the control's clear to black still shows, and not the
// window's own colour.
TEST_F(ThemedCells, AControlClearsUnderItsCellsFillUnlessTheFillIsOpaque) {
  UseSuiteTypeLibraryFile(StagedTypeLib());
  Write("default/default.resources",
        Resources("<colors><blue r=\"0\" g=\"0\"/><glass a=\"128\" r=\"0\" g=\"0\"/></colors>"
                  "<gradients><solid start_color=\"blue\" end_color=\"blue\" direction=\"vertical\"/>"
                  "<clear start_color=\"glass\" end_color=\"glass\"/></gradients>"));
  std::unique_ptr<TResourceMgr> stack = LoadBlue();
  const struct {
    const char* fill;
    // The glass colour is blue with alpha 128. Over black that gives a blue of 255 * 128 / 255 =
    // 128, which is 0x80.
    uint32_t shown;
  } cases[] = {{"solid", 0xFF0000FFu}, {"clear", 0xFF000080u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    TTestScreen screen({0, 0, 100, 100});
    // A magenta window: if its colour came through the translucent fill, the red component would
    // be far from 0.
    screen.form.SetColor(0xFFFF00FFu);
    auto* root = screen.Add<TCellsControl>();
    root->SetBuffered(true);
    root->SetOpaque(true);
    auto* cell = TBaseControl::Create<TCellControl>(screen.panel, Props({{"fill_gradient", c.fill}}),
                                                    static_cast<TResourceStack*>(stack.get()));
    cell->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
    root->AddCell(cell);
    root->SetBounds({0, 0, 100, 100});
    root->Layout();
    auto* inner = screen.Add<TBaseControl>(cell, {10, 10, 50, 50});
    screen.form.PaintPending();
    // The first paint draws everything. This repaint covers the inner control alone, so the
    // control itself has to bring the clear and the cell's fill.
    inner->Invalidate();
    screen.form.PaintPending();
    const uint32_t p = FormPixel(screen.form, 30, 30);
    EXPECT_EQ(p >> 24, 0xFFu);
    // Red and green must match exactly, which rules out the magenta; blue may differ by 1 from
    // rounding in the blend.
    EXPECT_EQ(p & 0xFFFF00u, c.shown & 0xFFFF00u) << std::hex << p;
    EXPECT_NEAR(int(p & 0xFF), int(c.shown & 0xFF), 1) << std::hex << p;
  }
}

// Overlays and backgrounds draw through the theme's image resources (colour
// changes and fit modes) and text formats.
TEST_F(ThemedCells, OverlaysAndBackgroundsDrawThroughTheThemesResources) {
  UseSuiteTypeLibraryFile(StagedTypeLib());
  // The logo names a source file and a colour change from green to red, so a red pixel proves that
  // the picture was drawn through the resource and not as the plain file.
  Write("default/default.resources",
        Resources("<colors><green r=\"0\" b=\"0\"/><red g=\"0\" b=\"0\"/><yellow b=\"0\"/></colors>"
                  "<images><logo source=\"logo.png\" old_color=\"green\" new_color=\"red\"/></images>"
                  "<fonts><plain typeface=\"DejaVu Sans\" size=\"30\" shadow=\"false\" shrink=\"false\"/></fonts>"
                  "<text_formats><big font=\"plain\" color=\"yellow\"/></text_formats>"));
  TPictureFile green(4, 2, 0xFF00FF00u);
  // Puts the picture beside the resource file under the name its source attribute gives, before
  // the theme is loaded.
  std::filesystem::copy_file(green.Path(), Path("default/logo.png"));
  std::unique_ptr<TResourceMgr> stack = LoadBlue();
  TTestScreen screen({0, 0, 200, 100});
  auto* root = TBaseControl::Create<TCellsControl>(screen.panel, nullptr, static_cast<TResourceStack*>(stack.get()));
  root->AttachToScreen(&screen, kOwnerHandle, screen.data.get());
  root->SetParent(screen.panel);
  root->SetBuffered(true);
  root->SetOpaque(true);
  root->SetBackgroundColor(0xFF0000FFu);
  auto item = [](std::initializer_list<std::pair<const char*, const char*>> values) {
    auto i = TDictionary::CreateCounted();
    for (const auto& [name, value] : values) i->SetValue(name, Variant(value));
    return i;
  };
  // A 4x2 picture fitted into 100x100 keeps its shape: a band in the middle.
  root->AddOverlay(item({{"image", "logo"}, {"mode", "fit"}, {"width", "100"}, {"height", "100"}}).get());
  // The caption gets the right half of the form, x 100 to 199 over the full height, clear of the
  // picture on the left.
  root->AddOverlay(item({{"caption", "{title}"}, {"text_format", "big"}, {"left", "100"}, {"width", "100"},
                         {"height", "1"}}).get());
  screen.data->SetValue("title", Variant("WWWW"));
  // The caption is expanded here, after the title has been set.
  root->Refresh();
  screen.Add<TCellControl>(root);  // a cells control paints through its cells
  root->Layout();
  screen.form.PaintPending();
  // The 4 by 2 picture grows to 100 by 50 and is centred, covering y 25 to 74: y 50 is inside the
  // band, y 10 above it.
  EXPECT_EQ(FormPixel(screen.form, 50, 50), 0xFFFF0000u);   // remapped to red
  EXPECT_EQ(FormPixel(screen.form, 50, 10), 0xFF0000FFu);   // outside the fitted band
  int yellow = 0;
  for (int x = 100; x < 200; ++x)
    for (int y = 0; y < 100; ++y) yellow += FormPixel(screen.form, x, y) == 0xFFFFFF00u;
  // Counts pure yellow alone, so smoothed glyph edges are left out; the low limit asks for drawn
  // text without depending on the exact shapes.
  EXPECT_GT(yellow, 20);

  // The background image of a control is stretched over all of it.
  root->SetBackgroundColor(0);
  // The name is that of the theme's image, so the background goes through the same colour change
  // as the overlay did.
  root->SetBackgroundImage("logo");
  // Without the overlays, whatever red is found below must come from the background.
  root->Overlays.clear();
  screen.form.PaintPending();
  EXPECT_EQ(FormPixel(screen.form, 5, 5), 0xFFFF0000u);
  // Near the opposite corner from the point before: a 4 by 2 picture drawn unscaled or fitted into
  // a band would miss one or both.
  EXPECT_EQ(FormPixel(screen.form, 195, 95), 0xFFFF0000u);
}
