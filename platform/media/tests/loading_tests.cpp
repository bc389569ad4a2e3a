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
// the lock may still use it). The first block is made by GLib's own start,
// which here runs inside the layer's loading of GStreamer; on a machine whose
// plug-ins name enough quarks, it is left behind. Whole stacks, so that the
// loading frame shows through GLib's; by its source file, since builds with
// little debug information name the frame without its namespaces.
extern "C" const char* __lsan_default_suppressions() { return "leak:platform/media/media.cpp\n"; }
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
