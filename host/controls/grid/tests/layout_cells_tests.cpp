// Cell templates: lengths and paddings, content choice, expansion of
// captions, pictures and frames against the item, and layout caching.
#include <gtest/gtest.h>

#include "host/controls/grid/layout_cells.h"
#include "host/screens/thumbs/image_resizer.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"
#include "testing/themed_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

using namespace ctltest;
namespace gfx = solvan::gfx;

namespace {

// Start and end colour of a gradient are the same, so a frame paints one flat colour and a test
// can compare a pixel with an exact value.
constexpr const char* kCellsTheme =
    "<colors><c-red r=\"255\" g=\"0\" b=\"0\"/><c-blue r=\"0\" g=\"0\" b=\"255\"/></colors>"
    "<gradients><g-red start_color=\"c-red\" end_color=\"c-red\"/><g-blue start_color=\"c-blue\" end_color=\"c-blue\"/>"
    "</gradients>"
    "<frames><red gradient=\"g-red\"/><blue gradient=\"g-blue\"/></frames>"
    "<fonts><f typeface=\"DejaVu Sans\" size=\"10\"/></fonts>"
    "<text_formats><plain font=\"f\" shadow=\"false\"/></text_formats>";

// Builds cell templates from XML text against a small theme. The image resizer is shared by the
// whole process, so it is shut down before and after a test; otherwise pictures requested by one
// test would show up in the counts of another.
class LayoutCellsTest : public ControlsTest {
 protected:
  LayoutCellsTest() : theme(kCellsTheme) { TGlobalImageResizer::Shutdown(); }
  ~LayoutCellsTest() override { TGlobalImageResizer::Shutdown(); }

  // The document is gone when this returns, so the tests rely on the template having read all it
  // needs while it was constructed.
  std::unique_ptr<TLayoutCells> Cells(const std::string& xml) {
    TXml doc(xml);
    return std::make_unique<TLayoutCells>(theme.stack.get(), "plain", doc.Root());
  }
  static std::vector<gfx::Rect> Outers(const TLayoutCells& cells) {
    std::vector<gfx::Rect> out;
    for (const auto& c : cells.Cells()) out.push_back(c->Outer);
    return out;
  }
  static ComPtr<TDictionary> Item(std::initializer_list<std::pair<const char*, const char*>> values) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    for (const auto& [name, value] : values) item->SetValue(name, Variant(value));
    return item;
  }
  // Whether any pixel of the bitmap is painted.
  static bool Painted(gfx::Bitmap& bmp) {
    // Counts a non-zero value as painted, which works on a bitmap that starts out as or was
    // cleared to 0.
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x)
        if (bmp.GetPixel(x, y) != 0) return true;
    return false;
  }

  // Templates receive a raw pointer to its resource stack. They are locals of the tests and so are
  // destroyed before this member.
  TTheme theme;
};

}  // namespace

// A size of 0.5 is a share of the row (150 of 300), a size above 1 is in pixels, -1 makes the cell
// square (60 in a row 60 high), and a cell without a size takes the rest (300 - 150 - 60 = 90). In
// the last case 101 pixels are left for two flexible cells: both get 50 and one pixel stays
// unused.
TEST_F(LayoutCellsTest, LengthsAlongTheRow) {
  const std::string sizes = "<cell size=\"0.5\"/><cell size=\"-1\"/><cell/>";
  struct Case {
    std::string xml;
    gfx::Rect rect;
    std::vector<gfx::Rect> cells;
  } cases[] = {
      {"<cells orientation=\"cols\">" + sizes + "</cells>", {0, 0, 300, 60},
       {{0, 0, 150, 60}, {150, 0, 60, 60}, {210, 0, 90, 60}}},
      {"<cells>" + sizes + "</cells>", {0, 0, 60, 300}, {{0, 0, 60, 150}, {0, 150, 60, 60}, {0, 210, 60, 90}}},
      {"<cells orientation=\"COLS\">" + sizes + "</cells>", {10, 5, 300, 60},
       {{10, 5, 150, 60}, {160, 5, 60, 60}, {220, 5, 90, 60}}},
      // Flexible cells get nothing when fixed ones take more than the row; no clipping.
      {"<cells orientation=\"cols\"><cell/><cell size=\"150\"/><cell size=\"0\"/><cell size=\"100\"/></cells>",
       {0, 0, 200, 20}, {{0, 0, 0, 20}, {0, 0, 150, 20}, {150, 0, 0, 20}, {150, 0, 100, 20}}},
      // Two flexible cells share what is left; other negative sizes are flexible.
      {"<cells orientation=\"cols\"><cell size=\"-2\"/><cell size=\"50\"/><cell/></cells>", {0, 0, 151, 20},
       {{0, 0, 50, 20}, {50, 0, 50, 20}, {100, 0, 50, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto cells = Cells(c.xml);
    cells->Layout(c.rect);
    EXPECT_EQ(Outers(*cells), c.cells);
    // The bounds are the rectangle passed in, even when the cells overrun it or leave a pixel
    // over.
    EXPECT_EQ(cells->Bounds(), c.rect);
  }
}

// Fractions are taken from the cell's width for left and right and from its height for top and
// bottom, and a side's own padding adds to the common one. In the third case the left is 20 + 10 =
// 30 and the right 20 + 3 = 23, which leaves 147 of 200; the top is 10 + 2 = 12 and the bottom 10
// + 20 = 30, which leaves 58 of 100. A padding that is no number counts as 0.
TEST_F(LayoutCellsTest, PaddingsAndBordersGiveTheInnerRectangle) {
  struct Case {
    const char* cell;
    gfx::Rect inner;
  } cases[] = {
      {"padding=\"0.1\"", {20, 10, 160, 80}},
      {"padding=\"5\"", {5, 5, 190, 90}},
      {"padding=\"0.1\" left_padding=\"0.05\" right_padding=\"3\" top_padding=\"2\" bottom_padding=\"0.2\"",
       {30, 12, 147, 58}},
      {"padding=\"x\"", {0, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    auto cells = Cells(std::string("<cells><cell ") + c.cell + "/></cells>");
    cells->Layout({0, 0, 200, 100});
    EXPECT_EQ(cells->Cells()[0]->Inner, c.inner);
  }
  // A nested row lies in the inner rectangle.
  auto nested = Cells("<cells><cell padding=\"10\"><cells orientation=\"cols\"><cell size=\"0.5\"/><cell/></cells>"
                      "</cell></cells>");
  nested->Layout({0, 0, 200, 100});
  ASSERT_EQ(nested->Cells()[0]->Kind, TLayoutCell::Content::Cells);
  // The padding of 10 leaves 180 x 80 at (10, 10), and the half-size cell takes 90 of those 180.
  EXPECT_EQ(Outers(*nested->Cells()[0]->Cells), (std::vector<gfx::Rect>{{10, 10, 90, 80}, {100, 10, 90, 80}}));
}

TEST_F(LayoutCellsTest, TheFirstContentElementCounts) {
  auto cells = Cells(
      "<cells><cell><label caption=\"{caption}\" translate=\"TRUE\"/><image image=\"{image}\"/></cell>"
      "<cell><image image=\"{image}\"/><label caption=\"x\"/></cell><cell> <other/> </cell></cells>");
  ASSERT_EQ(cells->Cells().size(), 3u);
  EXPECT_EQ(cells->Cells()[0]->Kind, TLayoutCell::Content::Label);
  // The placeholder is kept as written, since one template serves many items and is expanded when
  // an item is painted.
  EXPECT_EQ(cells->Cells()[0]->Caption, "{caption}");
  EXPECT_TRUE(cells->Cells()[0]->TranslateCaption);
  EXPECT_NE(cells->Cells()[0]->TextFormat, nullptr);
  EXPECT_EQ(cells->Cells()[1]->Kind, TLayoutCell::Content::Image);
  EXPECT_EQ(cells->Cells()[2]->Kind, TLayoutCell::Content::None);
}

TEST_F(LayoutCellsTest, EmptyExpansionsDrawAndRequestNothing) {
  TPictureFile picture(4, 4, 0xFFFFFFFF);
  auto handle = ImageResizerHandle::CreateForControl([](IImageResizer*, int32_t) {});
  auto cells = Cells(
      "<cells orientation=\"cols\"><cell><label caption=\"{caption}\"/></cell>"
      "<cell><image image=\"{image}\"/></cell></cells>");
  gfx::Bitmap bmp(100, 20);
  gfx::Graphics g(bmp);
  PaintCellTemplate(*cells, g, {0, 0, 100, 20}, false, 1, handle.get(), Item({{"other", "x"}}).get());
  EXPECT_FALSE(Painted(bmp));
  auto service = TGlobalImageResizer::Existing();
  // Existing() may return null when nothing has asked for a picture yet, so a missing service and
  // an idle one both pass.
  EXPECT_TRUE(service == nullptr || service->ToDoCount() + service->DoneKeys().size() == 0);
  // The same template with values writes the caption and asks for the picture.
  PaintCellTemplate(*cells, g, {0, 0, 100, 20}, false, 1, handle.get(),
                    Item({{"caption", "Music"}, {"image", picture.Path().c_str()}}).get());
  EXPECT_TRUE(Painted(bmp));
  service = TGlobalImageResizer::Existing();
  ASSERT_NE(service, nullptr);
  // Waiting and finished requests are added up, because the picture may already be done when the
  // counts are read.
  EXPECT_GT(service->ToDoCount() + service->DoneKeys().size(), 0u);
}

// A selected cell uses selected_frame instead of the item's own frame, so "blue" comes out red. A
// frame name that is unknown or empty paints nothing and is no error.
TEST_F(LayoutCellsTest, FramesExpandAgainstEachItem) {
  auto cells = Cells("<cells frame=\"{frame}\" selected_frame=\"red\"><cell/></cells>");
  gfx::Bitmap bmp(40, 10);
  gfx::Graphics g(bmp);
  const struct {
    const char* frame;
    bool selected;
    uint32_t color;
  } cases[] = {{"blue", false, 0xFF0000FF}, {"red", false, 0xFFFF0000}, {"blue", true, 0xFFFF0000},
               {"nosuch", false, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // Without clearing, the cases that paint nothing would still find the colour of the case
    // before.
    g.Clear(0);
    PaintCellTemplate(*cells, g, {20, 0, 20, 10}, c.selected, 0, nullptr, Item({{"frame", c.frame}}).get());
    EXPECT_EQ(bmp.GetPixel(30, 5), c.color);
    // The cell covers x 20 to 39, so a pixel at 10 shows that the frame stays inside it.
    EXPECT_EQ(bmp.GetPixel(10, 5), 0u);
  }
}

TEST_F(LayoutCellsTest, OneLayoutPerCellSize) {
  auto cells = Cells("<cells orientation=\"cols\"><cell size=\"0.5\"/><cell/></cells>");
  gfx::Bitmap bmp(200, 100);
  gfx::Graphics g(bmp);
  ComPtr<TDictionary> item = Item({});
  for (int i = 0; i < 100; ++i)
    PaintCellTemplate(*cells, g, {0, (i % 4) * 20, 100, 20}, i % 2 == 0, i, nullptr, item.get());
  // Position, selection and index varied over the 100 paintings, but the size was 100 x 20
  // throughout, so the first layout served them all.
  EXPECT_EQ(cells->LayoutCount(), 1);
  // Laid out at the origin, drawn at the cell: the origin is back afterwards.
  EXPECT_EQ(cells->Bounds(), (gfx::Rect{0, 0, 100, 20}));
  EXPECT_EQ(g.GetTransform(), gfx::Matrix{});
  PaintCellTemplate(*cells, g, {0, 0, 100, 30}, false, 0, nullptr, item.get());
  // A change of height alone is enough to need a new layout.
  EXPECT_EQ(cells->LayoutCount(), 2);
}
