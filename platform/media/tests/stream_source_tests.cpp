// A packet reader's stream through the source element into a pipeline that
// parses it as MPEG-TS.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/stream_source.h"

using solvan::media::TStreamSource;

namespace {

// A null packet with a counter in its first payload byte.
std::vector<uint8_t> Packet(uint8_t n) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x1F;
  p[2] = 0xFF;
  // The high half marks a packet with payload only, the low half is the four-bit continuity
  // counter: for n = 17 this byte is 0x11, while the payload byte keeps 17.
  p[3] = 0x10 | (n & 0x0F);
  p[4] = n;
  return p;
}

TEST(StreamSource, FeedsTheReadersPacketsInOrderUntilStopped) {
  std::string error;
  ASSERT_TRUE(solvan::media::Initialize(&error)) << error;
  std::atomic<int> sent{0};
  // Nothing at first, then two packets a read: the element waits for them.
  std::atomic<int> calls{0};
  auto source = TStreamSource::Create(
      [&](std::vector<uint8_t>& out, size_t max) -> size_t {
        // Calls 0, 1 and 2 bring nothing, which must not count as the end of the stream.
        if (calls++ < 3) return 0;
        size_t n = 0;
        // Both n and max count packets, not bytes.
        for (; n < 2 && n < max; ++n) {
          auto p = Packet(static_cast<uint8_t>(sent++));
          out.insert(out.end(), p.begin(), p.end());
        }
        return n;
      },
      &error);
  ASSERT_TRUE(source) << error;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* parse = gst_element_factory_make("tsparse", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  ASSERT_TRUE(parse && sink);
  // Samples are handed over as they come, without waiting for the clock.
  g_object_set(sink, "sync", FALSE, nullptr);
  auto* src = static_cast<GstElement*>(source->Element());
  gst_bin_add_many(GST_BIN(pipeline), src, parse, sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, parse, sink, nullptr));
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  std::vector<uint8_t> received;
  // Buffers need not match packets, so the bytes are joined until 20 packets (3760 bytes) are in.
  while (received.size() < 188 * 20) {
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "try-pull-sample", GST_SECOND * 5, &sample);
    ASSERT_TRUE(sample) << "no data";
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    received.insert(received.end(), map.data, map.data + map.size);
    // The buffer belongs to the sample, so it is unmapped before the sample goes.
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  // Packet 7, for one, has its counter at 7 * 188 + 4 = 1320; a lost or swapped packet shows as a
  // wrong number.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(received[i * 188 + 4], i) << i;
  // The reader refers to this function's counters, so the feed ends before they go out of scope.
  // The pipeline must reach NULL before its last reference is dropped.
  source->Stop();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
