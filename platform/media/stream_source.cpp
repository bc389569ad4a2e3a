#include "platform/media/stream_source.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <memory>

#include "platform/media/media.h"

namespace solvan::media {

namespace {

// Packets a buffer carries at most: about 64 KB.
constexpr size_t kPacketsPerBuffer = 348;
constexpr size_t kPacket = 188;
// How long the first packets of a buffer wait for more.
constexpr gint64 kGatherMicroseconds = 40000;

}  // namespace

std::unique_ptr<TStreamSource> TStreamSource::Create(TPacketRead read, std::string* error) {
  if (!Initialize(error)) return nullptr;
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  if (!src) {
    if (error) *error = MissingElementText("appsrc");
    return nullptr;
  }
  std::unique_ptr<TStreamSource> source(new TStreamSource());
  source->read_ = std::move(read);
  source->element_ = gst_object_ref_sink(src);
  GstCaps* caps = gst_caps_new_simple("video/mpegts", "systemstream", G_TYPE_BOOLEAN, TRUE, "packetsize", G_TYPE_INT,
                                      188, nullptr);
  // A live source in bytes: the stream comes at the broadcast's own rate.
  g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_BYTES, "do-timestamp", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = [](GstAppSrc* appsrc, guint length, gpointer self) { NeedData(appsrc, length, self); };
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, source.get(), nullptr);
  return source;
}

TStreamSource::~TStreamSource() {
  stopped_ = true;
  if (element_) {
    // No callbacks is an empty table: appsrc refuses a null one.
    GstAppSrcCallbacks none{};
    gst_app_src_set_callbacks(GST_APP_SRC(element_), &none, nullptr, nullptr);
    gst_object_unref(static_cast<GstElement*>(element_));
  }
}

void TStreamSource::NeedData(void* appsrc, unsigned, void* self) {
  auto* source = static_cast<TStreamSource*>(self);
  auto packets = std::make_unique<std::vector<uint8_t>>();
  packets->reserve(kPacketsPerBuffer * kPacket);
  // Waits for the stream in short steps, so Stop and Drain are noticed soon,
  // and gathers it into buffers of some size: each buffer costs every element
  // downstream a call, whatever it holds.
  gint64 first = 0;
  while (!source->stopped_ && !source->draining_) {
    const size_t have = packets->size() / kPacket;
    if (source->read_(*packets, kPacketsPerBuffer - have) > 0 && first == 0) first = g_get_monotonic_time();
    if (packets->size() / kPacket >= kPacketsPerBuffer) break;
    if (first != 0 && g_get_monotonic_time() - first >= kGatherMicroseconds) break;
    g_usleep(5000);
  }
  if (!source->stopped_ && !packets->empty()) {
    // The buffer takes the packets over: no copy.
    std::vector<uint8_t>* data = packets.release();
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data->data(), data->size(), 0,
                                                    data->size(), data,
                                                    [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
  }
  // What was gathered when a drain began still goes out first.
  if (source->stopped_ || source->draining_) gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
}

}  // namespace solvan::media
