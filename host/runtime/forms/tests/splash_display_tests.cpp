// Tests that open windows; CTest runs them under their own virtual X server,
// and without a display they run on the window layer's headless back end.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/runtime/forms/message_box.h"
#include "host/runtime/ipc/outside_quit.h"
#include "host/runtime/forms/splash_form.h"
#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/clock.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::loop::MessageLoop;
using solvan::ipc::StartIsBlocked;
using solvan::ipc::kCanStartMarker;
using solvan::ipc::kUpdateCaption;
using solvan::forms::ShowStartupSplash;

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder for pictures and ini files, with the window layer started before
// the test body runs.
class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    solvan::ui::UseGtk();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The temporary stream closes at the end of the statement, so a reader opened next sees the
  // whole text.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
  // A plain picture of the given size.
  void Picture(const std::string& name, int w, int h) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.2, 0.6, 0.2);
    cairo_paint(cr);
    // The drawing context is finished before the surface is written out.
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, Path(name).c_str());
    cairo_surface_destroy(s);
  }
  solvan::testing::TempFolder folder_{"solvan-splash"};
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

// Compares a 32-bit pixel, red in bits 16 to 23 and blue lowest, with a colour of 0 to 1
// components. Each channel may differ by up to 12 of 255. The mask in the helper drops the higher
// channels that a shift leaves in place.
bool Near(uint32_t pixel, const TRgb& c) {
  auto close = [](uint32_t v, double want) {
    return std::abs(static_cast<int>(v & 0xFF) - static_cast<int>(std::lround(want * 255))) <= 12;
  };
  return close(pixel >> 16, c.R) && close(pixel >> 8, c.G) && close(pixel, c.B);
}

}  // namespace

// Counts bar and track pixels along one row of the painted window. The built-in picture is 400
// wide, so half of the full width is 200 and about 198 track pixels remain.
TEST_F(Display, SplashAtHalfShowsTheBarHalfFilled) {
  TSplashForm splash;
  splash.SetVersion("", "1.0 Solvan Media Centre");
  splash.Show();
  splash.SetProgress(50, "Loading plug-ins");
  const TSplashLayout& l = splash.Layout();
  EXPECT_EQ(splash.BarWidth(), l.FullWidth / 2);

  // What the window shows (the window layer puts its buffer on the screen as it is).
  cairo_surface_t* shot = splash.Window().Surface();
  ASSERT_EQ(cairo_image_surface_get_width(shot), l.ClientWidth);
  // Half the track's height down, the row is clear of the rounded corners. The stride counts
  // bytes, so it is applied before the cast to whole pixels.
  const unsigned char* row =
      cairo_image_surface_get_data(shot) + (l.BarY + l.TrackHeight / 2) * cairo_image_surface_get_stride(shot);
  int bar = 0, track = 0;
  for (int x = l.TrackX; x < l.TrackX + l.TrackWidth; ++x) {
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    if (Near(p, splash.BarColor()))
      ++bar;
    else if (Near(p, splash.TrackColor()))
      ++track;
  }
  // The allowance of three pixels covers the blended edges, which may match neither colour.
  EXPECT_NEAR(bar, l.FullWidth / 2, 3);
  EXPECT_NEAR(track, l.TrackWidth - l.FullWidth / 2, 3);
}

TEST_F(Display, SplashDressesItselfFromTheBrandFile) {
  Picture("splash.png", 302, 120);
  Write("brand.ini",
        "[main]\nsplash.image=splash.png\nsplash.background.color=$00102030\n"
        "splash.progress.color=$000000FF\nsplash.text.color=255\n");
  // The reader is built after the file is written, and the image name in it is resolved against
  // the ini file's folder.
  TIniFile brand(Path("brand.ini"));
  TSplashForm splash;
  EXPECT_EQ(splash.TextColor(), (TRgb{139 / 255.0, 0, 0})) << "design colour without a brand";
  // Without a reader the call changes nothing, and the form can still be dressed afterwards.
  splash.ApplyBrand(nullptr);
  splash.ApplyBrand(&brand);
  EXPECT_EQ(splash.PictureWidth(), 302);
  // The low byte is red, so $00102030 has red 30, green 20 and blue 10 in hexadecimal.
  EXPECT_EQ(splash.BackgroundColor(), (TRgb{0x30 / 255.0, 0x20 / 255.0, 0x10 / 255.0}));
  EXPECT_EQ(splash.TrackColor(), (TRgb{139 / 255.0, 0, 0})) << "the key's default";
  EXPECT_EQ(splash.BarColor(), (TRgb{1, 0, 0}));
  EXPECT_EQ(splash.TextColor(), (TRgb{1, 0, 0}));
  splash.Show();
  splash.SetProgress(50, "half");
  // The 302-pixel picture gives a full width of 302, half of which is 151.
  EXPECT_EQ(splash.BarWidth(), 151);
  // Zero percent changes the text and leaves the bar where it was.
  splash.SetProgress(0, "text only");
  EXPECT_EQ(splash.BarWidth(), 151);
  EXPECT_EQ(splash.StatusText(), "text only");
  splash.SetProgress(100, "Ready");
  EXPECT_EQ(splash.BarWidth(), 302);

  splash.SetVersion("1.2", "");
  EXPECT_TRUE(splash.VersionVisible());
  EXPECT_FALSE(splash.ProductVisible());
  splash.SetVersion("", "1.2 Solvan");
  EXPECT_FALSE(splash.VersionVisible());
  EXPECT_TRUE(splash.ProductVisible());
  EXPECT_EQ(splash.ProductText(), "1.2 Solvan");

  // A picture that cannot be had, or a colour that is no integer, fails the splash.
  Write("notes.txt", "not a picture");
  // The cases are no key, an empty name, a missing file, a file that is no picture, and a good
  // picture with a bad colour. The last one relies on splash.png from above, so that the colour
  // alone is at fault.
  for (const char* bad : {"[main]\n", "[main]\nsplash.image=\n", "[main]\nsplash.image=gone.png\n",
                          "[main]\nsplash.image=notes.txt\n",
                          "[main]\nsplash.image=splash.png\nsplash.progress.color=orange\n"}) {
    Write("bad.ini", bad);
    TIniFile reader(Path("bad.ini"));
    TSplashForm other;
    // The base class is expected because the causes raise different types: a missing name is a
    // runtime_error, a bad integer an invalid_argument.
    EXPECT_THROW(other.ApplyBrand(&reader), std::exception) << bad;
  }
  // With the option set, not even a valid brand produces a splash.
  EXPECT_EQ(ShowStartupSplash(true, &brand, "1.2 Solvan"), nullptr);
}

// Drives modal boxes by jobs posted beforehand: ShowModal blocks this thread, and the jobs run
// from the loop inside it. Time moves only when a job advances the manual clock, so the countdown
// is exact and the test does not wait for real seconds.
TEST_F(Display, TimedBoxClosesWithOkOrAfterItsSeconds) {
  MessageLoop& loop = MessageLoop::Instance();
  solvan::ui::ManualClock clock;
  // Installed before a box exists, so the countdowns run on the manual clock; declared after it,
  // so it is removed before the clock is destroyed.
  solvan::ui::ScopedClock installed(clock);
  {
    TTimedMessageForm form(nullptr, "Caption", "Some text", 5);
    std::string title, time_before, time_after;
    loop.Post([&] {
      title = form.Window().Caption();
      time_before = form.TimeText();
      clock.Advance(1000);
      // One advanced second takes the shown number from 5 to 4 within the same job.
      time_after = form.TimeText();
      form.Window().SendKey(solvan::ui::KeysymFromName("Return"));  // Enter: the default button
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_FALSE(form.Window().Visible());
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(time_before, "5");
    EXPECT_EQ(time_after, "4");
  }
  {
    // Escape and the window's close button cancel, as the countdown does.
    TTimedMessageForm form(nullptr, "Caption", "Some text", 5);
    loop.Post([&] { form.Window().SendKey(solvan::ui::KeysymFromName("Escape")); });
    EXPECT_EQ(form.ShowModal(), mrCancel);
  }
  {
    TTimedMessageForm form(nullptr, "Caption", "Some text", 5);
    loop.Post([&] { form.Window().SendClose(); });
    EXPECT_EQ(form.ShowModal(), mrCancel);
  }
  const int64_t start = clock.NowMs();
  // 999 ms must leave the one-second box open; the next job's single millisecond completes the
  // second. A box closing early would return before that job and make the difference below 999.
  loop.Post([&] { clock.Advance(999); });
  loop.Post([&] { clock.Advance(1); });
  EXPECT_EQ(ShowTimedMessage(nullptr, "Caption", "Waits", 1), mrCancel);
  EXPECT_EQ(clock.NowMs() - start, 1000);
}

TEST_F(Display, RefusedUserInterfaceStartShowsTheUpdateBox) {
  ::setenv("SOLVAN_RUNTIME_DIR", dir_.c_str(), 1);
  // Creates an empty file; its presence in the runtime folder is what blocks the start. The folder
  // variable has to be set before StartIsBlocked runs.
  std::ofstream(dir_ / std::string(kCanStartMarker));
  std::string title, text;
  solvan::ui::ManualClock clock;
  solvan::ui::ScopedClock installed(clock);
  // Posted first because StartIsBlocked does not return while its box is open. The caption has to
  // be read inside the job, before the clock runs the box's second out.
  MessageLoop::Instance().Post([&] {
    for (solvan::ui::Form* form : solvan::ui::Forms())
      if (form->Visible() && !form->Caption().empty()) title = form->Caption();
    clock.Advance(1000);
  });
  EXPECT_TRUE(StartIsBlocked(false, 1));
  EXPECT_EQ(title, kUpdateCaption);
  ::unsetenv("SOLVAN_RUNTIME_DIR");
}
