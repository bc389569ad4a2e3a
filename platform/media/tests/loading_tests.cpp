// The media layer loads GStreamer's libraries when it is first used, not with
// the program: this test program links the layer only.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>

#include "platform/media/media.h"

// Sanitized builds: GLib keeps its quark table in one block and, when the
// table grows, leaves the old block allocated on purpose (readers without
// the lock may still use it). The first block is made by GLib's start-up,
// which here runs inside the layer's loading of GStreamer: matched by the
// dynamic loader's frames, named by their module on any machine (GLib's own
// frames there have no names); later blocks by the GLib calls that grow the
// table. A leak of the layer's own still shows.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:ld-linux-x86-64.so\nleak:g_quark_from_string\nleak:g_quark_from_static_string\n"
         "leak:g_intern_string\nleak:g_intern_static_string\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

TEST(MediaLoading, GStreamerLoadsWithTheFirstUseOfTheLayer) {
  EXPECT_FALSE(Mapped("libgstreamer-1.0")) << "loaded with the program";
  EXPECT_EQ(solvan::media::MissingElementText("x"), "Element \"x\" is not installed");
  EXPECT_FALSE(Mapped("libgstreamer-1.0")) << "a text needs no GStreamer";
  std::string error;
  ASSERT_TRUE(solvan::media::Initialize(&error)) << error;
  EXPECT_TRUE(Mapped("libgstreamer-1.0"));
  EXPECT_TRUE(solvan::media::HasElement("fakesink"));
  EXPECT_FALSE(solvan::media::HasElement("no-such-element"));
  solvan::media::Player player;
  EXPECT_FALSE(player.VideoSinkName().empty());
  // The options reach the pipeline.
  try {
    solvan::media::PlayerOptions options;
    options.audio_sink = "no-such-sink";
    solvan::media::Player with_missing_sink(options);
    ADD_FAILURE() << "a missing audio sink was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Element \"no-such-sink\" is not installed");
  }
}

}  // namespace
