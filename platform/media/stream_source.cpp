#include "platform/media/stream_source.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "platform/media/media.h"

namespace solvan::media {

namespace {

// Packets a buffer carries at most: about 64 KB.
constexpr size_t kPacketsPerBuffer = 348;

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
    gst_app_src_set_callbacks(GST_APP_SRC(element_), nullptr, nullptr, nullptr);
    gst_object_unref(static_cast<GstElement*>(element_));
  }
}

void TStreamSource::NeedData(void* appsrc, unsigned, void* self) {
  auto* source = static_cast<TStreamSource*>(self);
  std::vector<uint8_t> packets;
  // Waits for the stream in short steps, so Stop is noticed soon.
  while (!source->stopped_ && source->read_(packets, kPacketsPerBuffer) == 0) g_usleep(5000);
  if (source->stopped_) {
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    return;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(packets.data(), packets.size());
  gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

}  // namespace solvan::media
