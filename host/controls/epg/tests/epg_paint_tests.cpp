// What the guide paints, probed in the pixels of the headless test screen:
// spans placed by their times, gaps and programmes in their brushes, points
// where programmes run past the window, the now marker, channel cells with
// their texts and logos (odd short names included), categories, the record
// indicator and the header's texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/locale/format_settings.h"
#include "host/controls/epg/tests/guide_fixture.h"
#include "host/runtime/builtins/translator.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/text_format_resource.h"
#include "platform/gfx/image.h"

using namespace guidetest;

namespace gfx = solvan::gfx;

namespace {

// src over dst, as 8-bit channels.
uint32_t Over(uint32_t dst, uint32_t src) {
  const double a = ((src >> 24) & 0xFF) / 255.0;
  uint32_t out = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    const double c = ((src >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * (1 - a);
    out |= static_cast<uint32_t>(c + 0.5) << shift;
  }
  return out;
}

// Every channel within 3 of the other's.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {24, 16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
  return true;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

#define EXPECT_NEAR_COLOR(actual, expected) EXPECT_PRED2(Near, actual, expected) << Hex(actual) << " vs " << Hex(expected)

const uint32_t kEmpty = Over(kRootColor, 0x33000000);
constexpr uint32_t kSelected = 0xFF00B200;
constexpr uint32_t kProgramme = 0xFF000080;

void WritePicture(const std::string& path, uint32_t argb, const char* mime = "image/png") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gfx::Bitmap picture(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) picture.SetPixel(x, y, argb);
  ASSERT_EQ(picture.Save(path, *gfx::FindEncoder(mime)), gfx::Status::Ok) << path;
}

// The rows are 45 pixels high under a 30-pixel header; the programme area
// starts at 101 and is 498 pixels wide for the 90 minutes of the window.
constexpr int kTop = 30, kRow = 45;
int RowTop(int row) { return kTop + row * kRow; }

class PaintTest : public GuideTest {
 protected:
  TTestGuide* Show(const std::string& attributes = "", DATE now = At(12, 10)) {
    g_now = now;
    return Make("<epg time_slots='3' channel_size='100' " + attributes + "/>");
  }
  uint32_t Pixel(int x, int y) { return screen.Pixel(x, y); }
  // The pixels of the rectangle that differ from colour.
  int Ink(ui::Rect r, uint32_t colour) {
    screen.form.PaintPending();
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) n += Near(FormPixel(screen.form, x, y), colour) ? 0 : 1;
    return n;
  }
};

TEST_F(PaintTest, SpansArePlacedByTheirTimesInWholeSeconds) {
  Show();
  struct Case {
    DATE start, end;
    int left, width;
  } cases[] = {
      {At(12, 45), At(13, 30), 453, 447},
      {At(11, 0), At(12, 45), 3, 447},
      {At(11, 0), At(15, 0), 3, 897},
      // A second short of a quarter: 899 seconds of 5,400 on 900 pixels.
      {At(12, 0), At(12, 15) - 1.0 / 86400, 3, 146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hm(c.start) + "-" + Hm(c.end));
    const ui::Rect span = guide->TimeSpanRect({0, 20, 900, 40}, c.start, c.end);
    EXPECT_EQ(span.x, c.left);
    EXPECT_EQ(span.width, c.width);
    EXPECT_EQ(span.y, 20);
    EXPECT_EQ(span.height, 40);
  }
}

TEST_F(PaintTest, GapsAndProgrammesTakeTheSelectedBrushWhereTheSelectedTimeLies) {
  Show();
  const int y = RowTop(3) + 22;
  // Row 3: Morning to 12:15, a gap to 12:30, Quick to 12:34.
  EXPECT_NEAR_COLOR(Pixel(225, y), kEmpty);
  EXPECT_NEAR_COLOR(Pixel(280, y), kProgramme);
  EXPECT_NEAR_COLOR(Pixel(271, y), Over(kProgramme, 0x50FFFFFF));
  // Quick shows 4 minutes: its outline and fill, and no text.
  EXPECT_EQ(Ink({273, RowTop(3) + 3, 13, kRow - 6}, kProgramme), 0);
  // The channel cell of an unselected row.
  EXPECT_NEAR_COLOR(Pixel(50, RowTop(3) + 2), kEmpty);

  guide->SelectIndex(3);
  guide->SetSelectedTime(At(12, 20));
  guide->InvalidateAll();
  EXPECT_NEAR_COLOR(Pixel(225, y), kSelected);
  EXPECT_NEAR_COLOR(Pixel(280, y), kProgramme);
  EXPECT_NEAR_COLOR(Pixel(50, RowTop(3) + 2), kSelected);
  guide->SetSelectedTime(At(12, 31));
  guide->InvalidateAll();
  EXPECT_NEAR_COLOR(Pixel(225, y), kEmpty);
  EXPECT_NEAR_COLOR(Pixel(280, y), kSelected);
  // Other rows stay as they were: row 0 has nothing in the window.
  EXPECT_NEAR_COLOR(Pixel(300, RowTop(0) + 22), kEmpty);
}

TEST_F(PaintTest, ProgrammesRunningPastTheWindowEndInAPoint) {
  Show();
  // Morning began at 11:00: its left end is a point; Late runs to 14:00:
  // its right end is one. The corners beside a point stay unpainted.
  EXPECT_NEAR_COLOR(Pixel(105, RowTop(3) + 1), kRootColor);
  EXPECT_FALSE(Near(Pixel(107, RowTop(3) + 22), kRootColor));
  EXPECT_NEAR_COLOR(Pixel(597, RowTop(3) + 1), kRootColor);
  EXPECT_FALSE(Near(Pixel(596, RowTop(3) + 22), kRootColor));
  // Straight ends reach the corners.
  EXPECT_FALSE(Near(Pixel(293, RowTop(3) + 1), kRootColor));
}

TEST_F(PaintTest, TheSubtitleTakesTheLowerLineOnlyWithTwoLineDisplay) {
  // Recorded Film, 12:34 to 13:00: its text area is 299 to 425 across the row.
  const ui::Rect lower{300, RowTop(3) + 34, 120, 9};
  Show();
  EXPECT_GT(Ink(lower, kProgramme), 0);
  delete guide;
  Show("two_line_display='false'");
  EXPECT_EQ(Ink(lower, kProgramme), 0);
  EXPECT_GT(Ink({300, RowTop(3) + 3, 120, 30}, kProgramme), 0);
}

TEST_F(PaintTest, AProgrammeWithoutEndIsNotDrawnAndLeavesTheGapsAlone) {
  Show();
  // Late (13:00 to 14:00) of row 3 once more at the end of the row's list,
  // telling an end time of 0.
  guide->SelectIndex(3);
  guide->SetSelectedTime(At(13, 10));
  ComPtr<ITVProgram> late;
  guide->FindSelectedProgram(&late);
  ASSERT_TRUE(late);
  int32_t channel = 0;
  OleCheck(late->get_ChannelID(&channel));
  guide->SelectIndex(0);
  guide->Counted->Appended = ComPtr<ITVProgram>(new TEndlessProgram(late));
  guide->Counted->AppendedChannel = channel;
  // A page on and back: the rows are asked again.
  OleCheck(Intf()->MoveTime(Variant(0)));
  OleCheck(Intf()->MoveTime(Variant(1)));
  guide->InvalidateAll();
  const int y = RowTop(3) + 40;  // below the titles
  // Morning before the gap, the gap 12:15 to 12:30, and Late as it was.
  EXPECT_NEAR_COLOR(Pixel(150, y), kProgramme);
  EXPECT_NEAR_COLOR(Pixel(225, y), kEmpty);
  EXPECT_NEAR_COLOR(Pixel(560, y), kProgramme);
  EXPECT_GE(guide->Counted->Queries.size(), 1u);
}

TEST_F(PaintTest, FramedEdgeMarkersNeedMoreThanTwoVisibleMinutes) {
  // One slot, 12:00 to 12:30, over the area from 101: the programmes of row
  // 2 show 2 minutes at either edge, those of row 5 show 3.
  g_now = At(12, 10);
  Make("<epg time_slots='1' channel_size='100' use_frames='true'/>");
  const auto white = [&](int row, int x) {
    screen.form.PaintPending();
    int n = 0;
    for (int y = RowTop(row) + 12; y < RowTop(row) + kRow - 12; ++y)
      for (int dx = 0; dx < 16; ++dx) {
        const uint32_t p = FormPixel(screen.form, x + dx, y);
        n += ((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
      }
    return n;
  };
  EXPECT_GT(white(5, 104), white(2, 104));  // "left-triangle"
  EXPECT_GT(white(5, 578), white(2, 578));  // "playing-indicator-img"
}

TEST_F(PaintTest, ASubtitleMakesRoomForTheLeftPointWithoutFrames) {
  // Afternoon News began before 14:30: its title starts 6 pixels further
  // right beside the point than in frame mode, where a marker takes the
  // point's place (left of x 110), and than on one line.
  const auto title_start = [&](const std::string& attributes) {
    delete guide;
    Show(attributes, At(14, 47));
    guide->SelectIndex(5);
    screen.form.PaintPending();
    int first = 1000;
    // White text; the outline is too faint to count.
    for (int y = RowTop(0) + 3; y < RowTop(0) + kRow - 3; ++y)
      for (int x = 110; x < 500; ++x) {
        const uint32_t p = FormPixel(screen.form, x, y);
        if (((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) > 0xB0) first = std::min(first, x);
      }
    return first;
  };
  const int framed = title_start("use_frames='true'");
  ASSERT_LT(framed, 1000);
  EXPECT_EQ(title_start("") - framed, 6);
  EXPECT_EQ(title_start("two_line_display='false'") - framed, 0);
}

TEST_F(PaintTest, TheNowMarkerIsAMinuteLessThreePixelsWide) {
  Show();
  // 12:10 of 12:00 to 13:30 over 497 pixels from 101: 156 + 3, 2 wide.
  EXPECT_NEAR_COLOR(Pixel(159, 1), 0xFFFFFF00);
  EXPECT_NEAR_COLOR(Pixel(160, 1), 0xFFFFFF00);
  EXPECT_FALSE(Near(Pixel(158, 1), 0xFFFFFF00));
  EXPECT_FALSE(Near(Pixel(161, 1), 0xFFFFFF00));

  delete guide;
  Show("show_now_marker='false'");
  EXPECT_FALSE(Near(Pixel(159, 1), 0xFFFFFF00));
  // A day over the same width: a minute is no pixel wide, nothing shows.
  delete guide;
  g_now = At(12, 10);
  Make("<epg time_slots='48' channel_size='100' now_marker_color='FF00FF00'/>");
  for (int x = 101; x < 599; ++x) EXPECT_FALSE(Near(Pixel(x, 1), 0xFFFFFF00)) << x;
}

TEST_F(PaintTest, ChannelCellsShowNumberAndNameAsTheDisplayTypeSays) {
  const ui::Rect cell{0, RowTop(3), 100, kRow};
  std::map<int, int> ink;
  for (int type : {0, 1, 2, 3}) {
    delete guide;
    Show("channel_display_type='" + std::to_string(type) + "'");
    ink[type] = Ink(cell, kEmpty);
  }
  // "7 Seven", "Seven", "7", nothing.
  EXPECT_GT(ink[0], ink[1]);
  EXPECT_GT(ink[1], ink[2]);
  EXPECT_GT(ink[2], 0);
  EXPECT_EQ(ink[3], 0);
}

TEST_F(PaintTest, LogosComeFromTheChannelIconsFolderByShortName) {
  const std::string icons = kListings->DataFolder + "tv/channel_icons/";
  WritePicture(icons + "Seven.png", 0xFF00FF00);
  WritePicture(icons + "Eight.jpg", 0xFFFF0000, "image/jpeg");
  Show("display_icons='true'");
  // Into the left 40 % of the cell, with alpha 0.9.
  EXPECT_NEAR_COLOR(Pixel(20, RowTop(3) + 22), Over(kEmpty, 0xE600FF00));
  EXPECT_NEAR_COLOR(Pixel(60, RowTop(3) + 2), kEmpty);
  EXPECT_NEAR_COLOR(Pixel(20, RowTop(4) + 22), Over(kEmpty, 0xE6FF0000));
  EXPECT_NEAR_COLOR(Pixel(20, RowTop(5) + 22), kEmpty);  // "Nine" has none

  delete guide;
  Show("display_icons='true' channel_display_type='3'");
  EXPECT_NEAR_COLOR(Pixel(80, RowTop(3) + 22), Over(kEmpty, 0xE600FF00));
  EXPECT_EQ(Ink({0, RowTop(5), 100, kRow}, kEmpty), 0);
}

TEST_F(PaintTest, ShortNamesFromListingsNeitherBreakNorLeaveTheLogoFolder) {
  const std::string data = kListings->DataFolder;
  WritePicture(data + "tv/channel_icons/Kids' TV.png", 0xFF0000FF);
  WritePicture(data + "tv/channel_icons/A,B).png", 0xFF0000FF);
  WritePicture(data + "tv/x.png", 0xFF0000FF);
  g_now = At(12, 10);
  Make("<epg time_slots='3' channel_size='100' display_icons='true' channel_display_type='3'/>", false);
  OleCheck(Intf()->put_Lineup(kListings->OddLineup));
  EXPECT_EQ(guide->Count(), 3);
  // Row 0 is the selected one.
  EXPECT_NEAR_COLOR(Pixel(50, RowTop(0) + 22), Over(kSelected, 0xE60000FF));
  EXPECT_NEAR_COLOR(Pixel(50, RowTop(1) + 22), Over(kEmpty, 0xE60000FF));
  // "../x" would reach tv/x.png.
  EXPECT_NEAR_COLOR(Pixel(50, RowTop(2) + 22), kEmpty);
}

TEST_F(PaintTest, CategoriesColourTheCellsTheLastMatchSeen) {
  struct Case {
    const char* rules;
    DATE now;
    int x;
    uint32_t colour;
  } cases[] = {
      // Afternoon News has the genres News and Weather.
      {"FF00FF00;News|FFFF0000;Weather", At(14, 47), 104, 0xFFFF0000},
      {"FFFF0000;Weather|FF00FF00;News", At(14, 47), 104, 0xFF00FF00},
      {"FFFF0000;Sport,Weather|FF00FF00;Sport", At(14, 47), 104, 0xFFFF0000},
      // A colour that is no hexadecimal number skips its rule.
      {"FF00FF00;News|nothex;Weather", At(14, 47), 104, 0xFF00FF00},
      // Crime Story is a movie (16:30 of 16:00 to 17:30); Bulletin is not:
      // nothing is drawn beside the point of its left end.
      {"FF0000FF;movies", At(16, 10), 270, 0xFF0000FF},
      {"FF0000FF;movies", At(16, 10), 104, kRootColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " at " + std::to_string(c.x));
    delete guide;
    Show(std::string("show_categories='") + c.rules + "'", c.now);
    EXPECT_NEAR_COLOR(Pixel(c.x, RowTop(0) + 22), c.colour);
  }
}

TEST_F(PaintTest, CategoryGenresAreTranslatedBeforeTheyAreLookedUp) {
  solvan::testing::TempFolder folder("epg-language");
  folder.Write("test.lang", "Forecast=Weather\n");
  theme.stack->Translator = solvan::builtins::CreateTranslator(folder.File("test.lang"), false);
  Show("show_categories='FF0000FF;Forecast'", At(14, 47));
  EXPECT_NEAR_COLOR(Pixel(104, RowTop(0) + 22), 0xFF0000FF);
}

TEST_F(PaintTest, AProgrammeToBeRecordedShowsTheIndicatorAtTheRightOfItsText) {
  Show();
  guide->SelectIndex(3);
  guide->SetSelectedTime(At(12, 40));
  ComPtr<ITVProgram> film;
  guide->FindSelectedProgram(&film);
  ASSERT_TRUE(film);
  int32_t id = 0, channel = 0;
  OleCheck(film->get_ID(&id));
  OleCheck(film->get_ChannelID(&channel));
  guide->SelectIndex(0);
  // The film's text area: 299 to 425, the full row height; the indicator
  // takes its right 22 pixels, a centred square less 2 on each side.
  const ui::Rect square{405, RowTop(3) + 13, 18, 18};
  // Before the recording is scheduled nothing red is there.
  EXPECT_EQ(Ink({square.x + 6, square.y + 6, 6, 6}, 0xFFFF0000), 36);
  Tvengine({"add", kListings->File, "2026-12-20 12:34", "2026-12-20 13:00", "title=Recorded Film",
            "program=" + std::to_string(id), "channel=" + std::to_string(channel), "tuners=1"});
  OleCheck(Intf()->RefreshProgram(id));
  const uint32_t centre = Pixel(square.x + 9, square.y + 9);
  EXPECT_GT((centre >> 16) & 0xFF, 0xB0u) << Hex(centre);
  EXPECT_LT((centre >> 8) & 0xFF, 0x60u) << Hex(centre);
  EXPECT_NEAR_COLOR(Pixel(square.x - 2, square.y - 8), kProgramme);
}

TEST_F(PaintTest, TheHeaderShowsTheDateAndTheSlotTimesOfTheLocale) {
  {
    solvan::locale::ScopedProcessFormatSettings english(solvan::locale::EnglishFormatSettings());
    Show("", At(14, 47));
    EXPECT_EQ(guide->HeaderTexts(), (Strings{"Sun 12/20", "2:30 PM", "3:00 PM", "3:30 PM"}));
  }
  solvan::locale::LocaleTexts german;
  german.AbDay = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  german.Day = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  german.AbMon = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  german.Mon = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
                "November", "Dezember"};
  german.DateFormat = "%d.%m.%Y";
  german.DateTimeFormat = "%a %d %b %Y %T %Z";
  german.TimeFormat = "%T";
  german.Radix = ",";
  german.Thousands = ".";
  const solvan::locale::FormatSettings settings = solvan::locale::FormatSettingsFromTexts(german);
  solvan::locale::ScopedProcessFormatSettings de(settings);
  EXPECT_EQ(guide->HeaderTexts(), (Strings{"So 12.20", "14:30", "15:00", "15:30"}));
}

TEST_F(PaintTest, TheDefaultThemesGuideTextsFitTheirCellsAt1080And720) {
  const std::string folder = std::string(SOLVAN_SOURCE_DIR) + "/themes/default/";
  TResourceMgr stack(folder, folder);
  for (const char* image : {"left-triangle", "playing-indicator-img"}) {
    std::unique_ptr<TImageResource> picture = LoadImageResource(stack, image, false);
    ASSERT_TRUE(picture) << image;
  }
  auto header = GetTextFormatResource(stack, "guide-header", false);
  auto title = GetTextFormatResource(stack, "guide-title", false);
  auto second = GetTextFormatResource(stack, "guide-second-line", false);
  ASSERT_TRUE(header && title && second);
  solvan::locale::ScopedProcessFormatSettings english(solvan::locale::EnglishFormatSettings());
  gfx::Bitmap scratch(1, 1);
  gfx::Graphics g(scratch);
  for (const ui::Rect bounds : {ui::Rect{0, 0, 1920, 1080}, ui::Rect{0, 0, 1280, 720}}) {
    SCOPED_TRACE(bounds.width);
    // A TV screen's guide: the lower two thirds, four slots, a fifth for the channels.
    TThemedScreen tv(&stack, bounds);
    const ui::Rect area{0, bounds.height / 3, bounds.width, bounds.height * 2 / 3};
    auto props = Props({{"name", "guide"}, {"time_slots", "4"}, {"channel_size", "0.2"},
                        {"title_format", "guide-header"}, {"text_format", "guide-title"},
                        {"second_line_text_format", "guide-second-line"}});
    g_now = At(22, 10);
    auto* big = AddThemed<TTestGuide>(tv, &stack, tv.root, area, std::move(props));
    big->LoadChildNodes(nullptr);
    big->UpdateLayout();
    OleCheck(ComPtr<ISolvanControl>(big->Intf()).As<ISolvanEPG>()->put_Lineup(kListings->Lineup));
    tv.Pixel(0, 0);
    const int header_height = big->Layout().HeaderHeight;
    ui::Rect band{0, 0, area.width - 1, header_height - 1};
    const ui::Rect channel = big->SplitChannelColumn(band);
    const Strings texts = big->HeaderTexts();
    const gfx::Rect wide{0, 0, 4000, 400};
    EXPECT_LE(header->MeasureText(g, texts[0], wide).width, channel.width);
    // "10:30 PM" is as wide as a slot time gets.
    const ui::Rect slot = big->TimeSpanRect(band, At(22, 30), At(23, 0));
    const int indent = std::min(big->Layout().RowHeight / 3, slot.width) / 2;
    const gfx::Rect measured = header->MeasureText(g, "10:30 PM", wide);
    EXPECT_LE(measured.width, slot.width - indent);
    EXPECT_LE(measured.height, header_height);
    // The longest channel text, in the row's channel cell.
    ui::Rect row = big->GetCellRect(0, 0);
    const ui::Rect cell = big->SplitChannelColumn(row);
    const gfx::Rect name = title->MeasureText(g, "11 Eleven", wide);
    EXPECT_LE(name.width, cell.width);
    EXPECT_LE(name.height, cell.height);
    // Title and subtitle share a row: 60 % and the rest less 3.
    EXPECT_LE(title->MeasureText(g, "Afternoon News", wide).height, cell.height * 6 / 10);
    EXPECT_LE(second->MeasureText(g, "The day", wide).height, cell.height - cell.height * 6 / 10 - 3);
    delete big;
  }
}

}  // namespace
