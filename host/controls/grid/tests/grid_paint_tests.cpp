// Geometry and painting of the grid: layout figures, item areas, frames by
// cell state, whole cells only, pictures from the background resizer,
// scroll indicators and the count text. Pixels are probed on a headless
// form over a theme of solid-colour frames.
#include <gtest/gtest.h>

#include "host/screens/thumbs/image_resizer.h"
#include "platform/loop/message_loop.h"
#include "testing/grid_test_env.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::screens::kResizerHandleMessage;

using namespace gridtest;

namespace {

// Opaque colours with alpha in the top byte, in the form in which the probed pixels are compared.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00,
                   kGrey = 0xFF808080, kWhite = 0xFFFFFFFF;

// Solid frames of each colour, and the selections of the tests.
constexpr const char* kGridPaintTheme =
    "<colors><c-red r=\"255\" g=\"0\" b=\"0\"/><c-green r=\"0\" g=\"255\" b=\"0\"/><c-blue r=\"0\" g=\"0\" b=\"255\"/>"
    "<c-yellow r=\"255\" g=\"255\" b=\"0\"/><c-grey r=\"128\" g=\"128\" b=\"128\"/></colors>"
    "<gradients><g-red start_color=\"c-red\" end_color=\"c-red\"/><g-green start_color=\"c-green\" end_color=\"c-green\"/>"
    "<g-blue start_color=\"c-blue\" end_color=\"c-blue\"/><g-yellow start_color=\"c-yellow\" end_color=\"c-yellow\"/>"
    "<g-grey start_color=\"c-grey\" end_color=\"c-grey\"/></gradients>"
    "<frames><SF-frame gradient=\"g-red\"/><SU-frame gradient=\"g-green\"/><U-frame gradient=\"g-blue\"/>"
    "<red gradient=\"g-red\"/><blue gradient=\"g-blue\"/><yellow gradient=\"g-yellow\"/><grey gradient=\"g-grey\"/></frames>"
    "<fonts><f typeface=\"DejaVu Sans\" size=\"10\"/></fonts>"
    "<text_formats><count font=\"f\" shadow=\"false\"/></text_formats>"
    "<image_formats><stretch mode=\"stretch\" enlarge=\"true\"/></image_formats>"
    "<selections>"
    "<plain><selected frame=\"red\"/><unselected frame=\"blue\"/></plain>"
    "<lit><selected frame=\"red\"/><unselected frame=\"blue\"/><focused frame=\"yellow\"/></lit>"
    "<odd><disabled frame=\"grey\"/><selected frame=\"red\"/><unselected frame=\"blue\"/></odd>"
    "<folders><selected frame=\"red\" folder_frame=\"yellow\"/><unselected frame=\"blue\" folder_frame=\"grey\"/>"
    "</folders>"
    "</selections>";

// Builds grids over the solid-colour theme, so that one probed pixel tells which frame was
// painted. Make returns a raw pointer; a test that builds several grids in the same place deletes
// each one before making the next.
class GridPaintTest : public GridTest {
 protected:
  GridPaintTest() : theme(kGridPaintTheme), themed(theme.stack.get(), {0, 0, 400, 300}) {}

  // A grid over the theme inside the themed screen's root, loaded from xml.
  TRecordingGrid* Make(const std::string& xml, ui::Rect bounds = {0, 0, 300, 100}) {
    TXml doc(xml);
    auto props = Props({{"name", "main"}});
    auto* grid = AddThemed<TRecordingGrid>(themed, theme.stack.get(), themed.root, bounds, std::move(props));
    grid->SetName("main");
    grid->TypeName = "menu";
    // Loading reads the modes and the layout turns them into pixel figures, so UpdateLayout has to
    // come after it.
    grid->LoadChildNodes(doc.Root());
    grid->UpdateLayout();
    return grid;
  }
  // n items whose "frame" names are given in turn.
  static void AddFramed(TGridControl* grid, std::initializer_list<const char*> frames) {
    for (const char* frame : frames) {
      ComPtr<TGridItem> item = grid->NewItem();
      item->SetValue("frame", Variant(frame));
      grid->AddItem(item);
    }
  }
  uint32_t Pixel(int x, int y) { return themed.Pixel(x, y); }
  // Gives the focus to another control of the form.
  void Unfocus() {
    // The second control is made on first use and then kept, since a test may call this once per
    // case. It stands at y 250, clear of the grids, and needs a tab stop to be able to take the
    // focus.
    if (other_ == nullptr) {
      other_ = AddThemed<TBaseControl>(themed, theme.stack.get(), themed.root, {0, 250, 20, 20}, Props({}));
      other_->SetTabStop(true);
    }
    ASSERT_TRUE(other_->SetFocus());
  }

 private:
  TBaseControl* other_ = nullptr;

 protected:

  // Declared before the themed screen, whose constructor is handed this theme's stack; swapping
  // the two members would pass on an object not yet built.
  TTheme theme;
  TThemedScreen themed;
};

// The resizer's workers at normal priority, and no pictures left from other tests.
class GridImageTest : public GridPaintTest {
 protected:
  GridImageTest() { TGlobalImageResizer::Shutdown(Options()); }
  ~GridImageTest() override { TGlobalImageResizer::Shutdown(); }
  static TGlobalImageResizer::Options Options() {
    TGlobalImageResizer::Options o;
    o.threads = 2;
    o.lowest_priority = false;
    return o;
  }
  static bool RunUntil(const std::function<bool()>& done) { return MessageLoop::Instance().RunUntil(done, 20000); }
  // Delivers every message posted so far.
  static void Drain() {
    // The marker is posted behind the messages already waiting, so its arrival means that they
    // have been handled. The flag is declared first because the window's callback writes to it.
    bool seen = false;
    ui::MessageWindow marker([&](uint32_t, uintptr_t, intptr_t) { seen = true; });
    ui::Post(marker.Handle(), 1);
    RunUntil([&] { return seen; });
  }
};

}  // namespace

TEST_F(GridTest, LayoutFigures) {
  // Bands come off the height first, and fractions are shares. In the first case 400 less two
  // bands of 40 leaves 320; a quarter of that is a row of 80, so four fit. In the second, 0.1 of
  // 300 gives bands of 30, and 240 / 30 is 8. A scroll_size of 1 means one pixel, not the whole
  // height: 298 / 30 gives 9 whole rows.
  struct Case {
    const char* mode;
    int height;
    int header, footer, row, per_page;
  } cases[] = {
      {"row_size=\"0.25\" scroll_position=\"top-bottom\" scroll_size=\"40\"", 400, 40, 40, 80, 4},
      {"row_size=\"30\" scroll_position=\"top-bottom\" scroll_size=\"0.1\"", 300, 30, 30, 30, 8},
      {"row_size=\"30\" scroll_position=\"top-bottom\" scroll_size=\"1\"", 300, 1, 1, 30, 9},
      {"scroll_position=\"bottom\" scroll_size=\"0.1\"", 300, 0, 30, 24, 11},
      // No text formats: 24-pixel rows.
      {"", 100, 0, 0, 24, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TGridControl* grid = MakeGrid(std::string("<menu><mode ") + c.mode + "/></menu>", {0, 0, 300, c.height});
    const TGridLayout& l = grid->Layout();
    EXPECT_EQ(l.HeaderHeight, c.header);
    EXPECT_EQ(l.FooterHeight, c.footer);
    EXPECT_EQ(l.RowHeight, c.row);
    EXPECT_EQ(l.RowsPerPage, c.per_page);
  }
}

TEST_F(GridTest, CellRectanglesAndHitTests) {
  // Two gaps of 10 leave 300 of the 320 pixels, so each column is 100 wide and they start at 0,
  // 110 and 220.
  TGridControl* grid = MakeGrid("<menu><mode col_count=\"3\" col_space=\"10\" row_size=\"40\"/></menu>", {0, 0, 320, 100});
  AddItems(grid, 7);
  EXPECT_EQ(grid->GetCellRect(0, 0), (ui::Rect{0, 0, 100, 40}));
  EXPECT_EQ(grid->GetCellRect(1, 0), (ui::Rect{110, 0, 100, 40}));
  EXPECT_EQ(grid->GetCellRect(2, 1), (ui::Rect{220, 40, 100, 40}));
  // Column 3 and row 3 do not exist, as seven items in three columns fill rows 0 to 2. Such cells
  // yield an empty rectangle.
  EXPECT_EQ(grid->GetCellRect(3, 0), ui::Rect{});
  EXPECT_EQ(grid->GetCellRect(0, 3), ui::Rect{});
  // The third row runs past the bottom: counted as neither visible nor hit.
  EXPECT_TRUE(grid->IsCellVisible(0, 1));
  // Row 2 would span 80 to 120 in a height of 100.
  EXPECT_FALSE(grid->IsCellVisible(0, 2));
  // A cell outside the list altogether counts as visible, so the answer does not prove that the
  // cell exists.
  EXPECT_TRUE(grid->IsCellVisible(5, 9));
  EXPECT_EQ(grid->VisibleRowCount(), 2);

  // The last of several columns is cut back to the items area.
  TGridControl* wide = MakeGrid("<menu><mode col_count=\"2\" col_size=\"200\"/></menu>", {0, 0, 300, 100}, "wide");
  AddItems(wide, 2);
  // The columns ask for 400 pixels in a width of 300, so the second one keeps 100.
  EXPECT_EQ(wide->GetCellRect(1, 0), (ui::Rect{200, 0, 100, 24}));
}

TEST_F(GridTest, AFixedHeaderSurvivesLayoutExceptTopBottomBands) {
  TGridControl* grid = MakeGrid("<menu><mode row_size=\"20\"/></menu>", {0, 0, 300, 100});
  grid->SetHeaderHeight(30);
  grid->UpdateLayout();
  EXPECT_EQ(grid->Layout().HeaderHeight, 30);
  EXPECT_EQ(grid->GetItemsRect(), (ui::Rect{0, 30, 300, 70}));
  // The fixed header leaves 70 pixels for the items, room for three whole rows of 20.
  EXPECT_EQ(grid->Layout().RowsPerPage, 3);
  TGridControl* banded =
      MakeGrid("<menu><mode scroll_position=\"top-bottom\" scroll_size=\"10\"/></menu>", {0, 0, 300, 100}, "b");
  banded->SetHeaderHeight(30);
  banded->UpdateLayout();
  // With bands at top and bottom the layout derives the header from scroll_size again, so the 30
  // set by hand gives way to 10.
  EXPECT_EQ(banded->Layout().HeaderHeight, 10);
}

TEST_F(GridTest, ItemAreasByTextPosition) {
  // Expected areas for a cell of 200 by 50. An image_size of -1 makes the picture a square of the
  // height; a fraction is a share of the width when the text stands beside it and of the height
  // when above or below. In the padding case the row space leaves 40 of the height and the outer
  // padding a frame of 190 by 30. A tenth of each side, 19 and 3, then leaves 152 by 24 inside: a
  // picture 24 wide and a caption of 128.
  struct Case {
    const char* mode;
    ui::Rect frame, image, caption;
  } cases[] = {
      {"image_size=\"-1\" text_position=\"right\" text_in_frame=\"false\"", {0, 0, 50, 50}, {0, 0, 50, 50},
       {50, 0, 150, 50}},
      {"image_size=\"-1\" text_position=\"right\"", {0, 0, 200, 50}, {0, 0, 50, 50}, {50, 0, 150, 50}},
      {"image_size=\"0.5\" text_position=\"left\"", {0, 0, 200, 50}, {100, 0, 100, 50}, {0, 0, 100, 50}},
      {"image_size=\"0.6\"", {0, 0, 200, 50}, {0, 0, 200, 30}, {0, 30, 200, 20}},
      {"image_size=\"0.6\" text_position=\"top\"", {0, 0, 200, 50}, {0, 20, 200, 30}, {0, 0, 200, 20}},
      {"image_size=\"0.5\" text_position=\"over\" text_in_frame=\"false\"", {0, 0, 200, 50}, {0, 0, 200, 50},
       {0, 0, 200, 50}},
      // Paddings: row_space off the bottom, out_frame_padding all round, in_frame_padding inside the frame.
      {"image_size=\"-1\" text_position=\"right\" row_space=\"10\" out_frame_padding=\"5\" in_frame_padding=\"0.1\"",
       {5, 5, 190, 30}, {24, 8, 24, 24}, {48, 8, 128, 24}},
      // Square frames around the picture: the caption takes the picture's height.
      {"image_size=\"0.5\" text_position=\"left\" text_in_frame=\"false\" square_frame=\"true\"",
       {100, 0, 50, 50}, {100, 0, 50, 50}, {0, 0, 100, 50}},
      // No picture: the frame holds the caption, shrunk only by pixel paddings.
      {"in_frame_padding=\"0.2\"", {0, 0, 200, 50}, {}, {0, 0, 200, 50}},
      {"in_frame_padding=\"4\" square_frame=\"true\"", {0, 0, 50, 50}, {}, {4, 4, 42, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TGridControl* grid = MakeGrid(std::string("<menu><mode ") + c.mode + "/></menu>", {0, 0, 200, 50});
    // The areas come from the mode and the given rectangle alone, so the grid needs no items.
    const TGridControl::TItemAreas a = grid->ItemAreas({0, 0, 200, 50}, false);
    EXPECT_EQ(a.Frame, c.frame);
    EXPECT_EQ(a.Image, c.image);
    EXPECT_EQ(a.Caption, c.caption);
  }
}

TEST_F(GridPaintTest, TemplateFramesFollowTheCellState) {
  // The template puts the cell state into the frame name: SF is selected with focus, SU selected
  // without it, and U unselected. The theme has a frame of its own colour for each result.
  TRecordingGrid* grid = Make(
      "<menu><mode row_size=\"40\" col_count=\"3\">"
      "<cells frame=\"{:cell-state}-frame\" selected_frame=\"{:cell-state}-frame\"/></mode></menu>",
      {0, 0, 300, 100});
  AddItems(grid, 3);
  grid->SetFocus();
  grid->SelectIndex(1);
  // The columns are 100 wide, so x 50, 150 and 250 probe the middles of items 0, 1 and 2.
  EXPECT_EQ(Pixel(150, 20), kRed);
  EXPECT_EQ(Pixel(50, 20), kBlue);
  EXPECT_EQ(Pixel(250, 20), kBlue);
  Unfocus();
  ASSERT_FALSE(grid->Focused());
  EXPECT_EQ(Pixel(150, 20), kGreen);
  EXPECT_EQ(Pixel(50, 20), kBlue);
  // Painting leaves the state in the item as a value of its own, where the template's placeholder
  // finds it.
  EXPECT_EQ(ItemText(grid->GetItem(1), ":cell-state"), "SU");
  // Setting the state repaints nothing by itself.
  grid->Repainted.clear();
  // If storing the state went through the usual change hook, each paint would ask for another one.
  // Nothing may be pending here.
  themed.form.PaintPending();
  EXPECT_TRUE(grid->Repainted.empty());
}

TEST_F(GridPaintTest, TheFocusedFrameOnlyFromAFocusedEntry) {
  struct Case {
    const char* selection;
    uint32_t focused, unfocused;
  } cases[] = {{"lit", kYellow, kRed}, {"odd", kRed, kRed}, {"plain", kRed, kRed}};
  // "lit" has a focused entry and turns yellow with the focus. "odd" starts with a disabled entry
  // and "plain" has just the two basic ones; neither may lend another frame to the focused state.
  // With sel_focused_only off, the selected frame stays after the focus has gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    TRecordingGrid* grid = Make(std::string("<menu><mode row_size=\"40\" sel_focused_only=\"false\" selection=\"") +
                                c.selection + "\"/></menu>");
    AddItems(grid, 2);
    grid->SetFocus();
    EXPECT_EQ(Pixel(150, 20), c.focused);
    EXPECT_EQ(Pixel(150, 60), kBlue);
    Unfocus();
    EXPECT_EQ(Pixel(150, 20), c.unfocused);
    delete grid;
  }
}

TEST_F(GridPaintTest, FolderFramesAndPlaceholders) {
  for (const char* selection : {"folders", "plain"}) {
    SCOPED_TRACE(selection);
    TRecordingGrid* grid =
        Make(std::string("<menu><mode row_size=\"30\" col_count=\"2\" selection=\"") + selection + "\"/></menu>");
    AddItems(grid, 4);
    // The name's presence switches the folder frame on, whatever its value: it is empty here and
    // "no" for item 3 below.
    grid->GetItem(1)->SetValue("use-folder-frame", Variant(""));
    grid->GetItem(2)->SetPlaceholder(true);
    grid->SetFocus();
    grid->SelectIndex(3);
    grid->GetItem(3)->SetValue("use-folder-frame", Variant("no"));
    const bool folders = selection == std::string("folders");
    EXPECT_EQ(Pixel(75, 15), kBlue);
    // Item 1 stands in column 1 of row 0. The "plain" selection names no folder frames, so the
    // ordinary ones are used there.
    EXPECT_EQ(Pixel(225, 15), folders ? kGrey : kBlue);
    // A placeholder takes up its cell but paints nothing, so the background shows through.
    EXPECT_EQ(Pixel(75, 45), kRootColor);
    EXPECT_EQ(Pixel(225, 45), folders ? kYellow : kRed);
    delete grid;
  }
}

TEST_F(GridPaintTest, OnlyWholeCellsArePainted) {
  TRecordingGrid* grid = Make("<menu><mode row_size=\"40\" selection=\"plain\"/></menu>", {0, 0, 300, 60});
  AddItems(grid, 3);
  EXPECT_EQ(Pixel(150, 20), kRed);
  // Row 1 would show from 40 to 60: its bottom-right pixel lies outside.
  EXPECT_EQ(Pixel(150, 50), kRootColor);
}

TEST_F(GridPaintTest, ScrollIndicators) {
  TPictureFile arrow(4, 4, kGreen);
  const std::string mode = "row_size=\"30\" scroll_position=\"bottom\" scroll_size=\"20\" scroll_up_image=\"" +
                           arrow.Path() + "\" scroll_down_image=\"" + arrow.Path() + "\"";
  // The footer takes 20 of the 100 pixels, which leaves two rows of 30 per page, so top row 8 is
  // the last page of ten items. Up shows once something lies above and down while something lies
  // below. scroll_always overrides both ends of the list, and scroll_unfocused="false" hides the
  // pair while the grid lacks the focus.
  struct Case {
    const char* attributes;
    bool focused;
    int top_row;
    bool up, down;
  } cases[] = {
      {"", true, 0, false, true},
      {"", true, 3, true, true},
      {"", true, 8, true, false},
      {"", false, 3, true, true},
      {"scroll_unfocused=\"false\"", false, 3, false, false},
      {"scroll_unfocused=\"false\"", true, 3, true, true},
      {"scroll_always=\"true\"", true, 0, true, true},
      {"scroll_always=\"true\"", true, 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attributes) + (c.focused ? " focused " : " ") + std::to_string(c.top_row));
    TRecordingGrid* grid = Make("<menu><mode " + mode + " " + c.attributes + "/></menu>", {0, 0, 300, 100});
    AddItems(grid, 10);
    grid->SetTopRow(c.top_row);  // one column of 10, 2 rows per page
    if (c.focused) {
      grid->SetFocus();
    } else {
      Unfocus();
    }
    EXPECT_EQ(grid->ScrollUpVisible(), c.up);
    EXPECT_EQ(grid->ScrollDownVisible(), c.down);
    // The pair stands at the footer's right: up at 260..280, down at 280..300.
    EXPECT_EQ(Pixel(270, 90) == kGreen, c.up);
    // The methods and the pixels are checked side by side, so the answer and the painting cannot
    // drift apart.
    EXPECT_EQ(Pixel(290, 90) == kGreen, c.down);
    delete grid;
  }
}

TEST_F(GridPaintTest, TheCountText) {
  TPictureFile arrow(4, 4, kGreen);
  TRecordingGrid* grid = Make("<menu><mode row_size=\"30\" scroll_position=\"bottom\" scroll_size=\"20\" "
                              "numitems_text_format=\"count\" scroll_down_image=\"" + arrow.Path() + "\"/></menu>");
  // An empty grid has nothing to scroll to and so no count text either.
  EXPECT_EQ(grid->CountText(), "");
  AddItems(grid, 10);
  grid->SetFocus();
  grid->SelectIndex(2);
  // The text counts from one, so index 2 reads as 3.
  EXPECT_EQ(grid->CountText(), "3 of 10");
  // A total set from outside replaces the number of loaded items, as for a list that is loaded in
  // parts; 0 goes back to the grid's own count.
  grid->SetTotalCount(120);
  EXPECT_EQ(grid->CountText(), "3 of 120");
  grid->SetTotalCount(0);
  EXPECT_EQ(grid->CountText(), "3 of 10");
  // Something is written beside the indicators.
  bool written = false;
  // Searches the footer to the left of the indicators, which start at 260, and stops at the first
  // pixel that differs from the background. No exact glyph pixel is expected, since that would
  // depend on the font rendering.
  for (int x = 0; x < 260 && !written; ++x)
    for (int y = 80; y < 100 && !written; ++y) written = Pixel(x, y) != kRootColor;
  EXPECT_TRUE(written);
  // Nothing without an indicator showing.
  grid->SelectIndex(9);
  // Makes sure the last page is showing, where the down indicator disappears and takes the count
  // text with it.
  grid->PageDown();
  ASSERT_FALSE(grid->ScrollDownVisible());
  EXPECT_EQ(grid->CountText(), "");
  // A selection change repaints the footer.
  grid->Repainted.clear();
  grid->SelectIndex(8);
  // The cells are repainted too, so the footer is looked for among the recorded rectangles instead
  // of being expected alone.
  EXPECT_NE(std::find(grid->Repainted.begin(), grid->Repainted.end(), grid->GetFooterRect()), grid->Repainted.end());
}

TEST_F(GridImageTest, APictureArrivesLaterAndRepaintsItsCellOnly) {
  TPictureFile picture(8, 8, kWhite);
  TRecordingGrid* grid = Make("<menu><mode row_size=\"40\" col_count=\"3\" selection=\"plain\" image_size=\"1\" "
                              "image_format=\"stretch\"/></menu>");
  AddItems(grid, 3);
  grid->GetItem(1)->SetValue("image", Variant(picture.Path()));
  Unfocus();
  // Before it is ready the picture's area shows the frame.
  EXPECT_EQ(Pixel(150, 20), kBlue);
  // Cleared after the probe, so that the next repaint recorded is the one caused by the finished
  // picture.
  grid->Repainted.clear();
  ASSERT_TRUE(RunUntil([&] { return !grid->Repainted.empty(); }));
  // Lets messages still waiting arrive first; a second or wider repaint would then show up in the
  // comparison below.
  Drain();
  EXPECT_EQ(grid->Repainted, (std::vector<ui::Rect>{grid->GetCellRect(1, 0)}));
  EXPECT_EQ(Pixel(150, 20), kWhite);
  // Item 0 is selected but has the unselected frame, because the grid is without the focus.
  EXPECT_EQ(Pixel(50, 20), kBlue);

  // A sequence of 0, or the id of a removed item, changes nothing.
  const int32_t id = grid->GetItem(1)->Id();
  grid->Repainted.clear();
  // The message carries the item id and a sequence number. The cast to an unsigned 32-bit value
  // keeps a negative id from being widened with its sign.
  ui::Post(grid->ImageWindow(), kResizerHandleMessage, uint32_t(id), 0);
  Drain();
  EXPECT_TRUE(grid->Repainted.empty());
  // Holding a reference keeps the item alive after its removal, so the lookup below fails because
  // the grid has dropped the id and not because the object is gone.
  ComPtr<TGridItem> removed(grid->GetItem(1));
  grid->RemoveItem(static_cast<IGridItem*>(removed.get()));
  grid->Repainted.clear();
  // The sequence is not 0 this time, so it is the unknown id that must stop the message.
  ui::Post(grid->ImageWindow(), kResizerHandleMessage, uint32_t(id), 5);
  Drain();
  EXPECT_TRUE(grid->Repainted.empty());
  EXPECT_EQ(grid->FindItemById(id), nullptr);
  // The item that moved up to index 1 is still found under its own id.
  EXPECT_EQ(grid->FindItemById(grid->GetItem(1)->Id()), grid->GetItem(1));
}

TEST_F(GridImageTest, ItemsDrawTheirTemplatesFramesAndPictures) {
  TPictureFile picture(8, 8, kWhite);
  // Each cell of 100 is split into halves: an empty one that shows the frame, and one for the
  // picture. The frame name and the picture path both come from the item, so two items under one
  // template can look different.
  TRecordingGrid* grid = Make(
      "<menu><mode row_size=\"40\" col_count=\"2\" selection=\"plain\">"
      "<cells orientation=\"cols\" frame=\"{frame}\"><cell size=\"0.5\"/>"
      "<cell><image image=\"{picture}\" image_format=\"stretch\"/></cell></cells></mode></menu>",
      {0, 0, 200, 40});
  AddFramed(grid, {"red", "yellow"});
  grid->GetItem(1)->SetValue("picture", Variant(picture.Path()));
  Unfocus();
  EXPECT_EQ(Pixel(25, 20), kRed);
  EXPECT_EQ(Pixel(125, 20), kYellow);
  // The picture has not arrived yet, so its half still shows the frame.
  EXPECT_EQ(Pixel(175, 20), kYellow);
  // The arrival marks the cell for repainting without drawing it at once, so each pass paints what
  // is pending before it probes the pixel again.
  ASSERT_TRUE(RunUntil([&] {
    themed.form.PaintPending();
    return Pixel(175, 20) == kWhite;
  }));
  EXPECT_EQ(Pixel(125, 20), kYellow);
  // This is the picture half of item 0, which has no "picture" value, so its frame stays
  // uncovered.
  EXPECT_EQ(Pixel(75, 20), kRed);
}
