#pragma once
// The background image resizer: controls that show many pictures hand each
// one to it, and get either the reduced picture at once or, once five
// low-priority threads have made it, a notification, after which they ask
// again and get it. Finished pictures stay in a most-recently-used list, so
// that scrolling back and forth does not redo the work; reduction goes
// through the thumbnail makers, so pictures also land in the thumbnail
// database. The newest request is served first.
//
// Every request ends either with a picture or with a notification to come
// (unless its picture cannot be made, or its requester cancels): a request is
// serialised with the finishing of its key, and a queued job stays while any
// requester still waits for its key.
//
// Keys are made of the source text, the format, the width and the height, and
// are compared exactly: on Linux "/p/A.jpg" and "/p/a.jpg" are two pictures.
//
// Threading: requesters (TImageResizer, ImageResizerHandle) are made, used and
// freed on the user-interface thread, where their notifications arrive as
// posted messages of their hidden windows. The service and its lists are
// shared with the worker threads; no operation holds two list locks at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/screens/images/image_resource.h"
#include "host/screens/images/thumbnail_maker.h"
#include "platform/com/ref_counted.h"
#include "platform/gfx/image.h"
#include "platform/ui/message_window.h"

namespace solvan::screens {

// The service's notification to a requester's hidden window (WM_USER+2002):
// the tag as first parameter, the service's counter as second.
inline constexpr uint32_t kResizerNotifyMessage = 1024 + 2002;
// A window-bound ImageResizerHandle's message to its control (WM_USER+1001):
// the tag as first parameter, the handle's counter as second.
inline constexpr uint32_t kResizerHandleMessage = 1024 + 1001;

}  // namespace solvan::screens

struct IImageResizer;
// Called on the user-interface thread when a picture asked for with the tag is
// ready.
using TResizerNotifyEvent = std::function<void(IImageResizer* requester, int32_t tag)>;

// Reached only through the reference that NewImageResizer returns.
struct IImageResizer : IUnknown {
  static constexpr GUID kIID = GUID_NULL;
  // Takes over the resource (null: nothing is queued). True with the reduced
  // picture (the caller's own copy) and its placement in the requested box;
  // false when it is queued, and a notification with the tag follows. A
  // keep-size request gives the picture at its own size with all its frames
  // and the placement (0, 0, 0, 0). The format stays the caller's.
  virtual bool Request(std::unique_ptr<TImageResource> resource, const TImageFormatResource* format,
                       solvan::gfx::Rect rect, int32_t tag, solvan::gfx::Image& image,
                       solvan::gfx::Rect& placement, bool keep_size) = 0;
  // Drops this requester's queued jobs (those other requesters wait for stay)
  // and pending notifications; a job in progress still ends in the done list.
  virtual void CancelRequests() = 0;
  // Drops this requester's finished pictures of that source, at every size
  // and format.
  virtual void ForgetImage(const std::string& source) = 0;
  virtual void ForgetAllImages() = 0;

 protected:
  ~IImageResizer() = default;
};

// A requester with its hidden window; notify runs on its notifications.
solvan::com::ComPtr<IImageResizer> NewImageResizer(TResizerNotifyEvent notify);

// A control's hold on a requester: notifications become a posted message to
// the control's window, or a call of the control's method.
class ImageResizerHandle {
 public:
  // Notifications are posted to the window as kResizerHandleMessage.
  static std::unique_ptr<ImageResizerHandle> Create(solvan::ui::WindowHandle window);
  // Notifications call notify directly.
  static std::unique_ptr<ImageResizerHandle> CreateForControl(TResizerNotifyEvent notify);
  ImageResizerHandle(const ImageResizerHandle&) = delete;
  ImageResizerHandle& operator=(const ImageResizerHandle&) = delete;
  // Releases the requester (which cancels its requests).
  ~ImageResizerHandle();

  bool Request(std::unique_ptr<TImageResource> resource, const TImageFormatResource* format,
               solvan::gfx::Rect rect, int32_t tag, solvan::gfx::Image& image, solvan::gfx::Rect& placement,
               bool keep_size = false) {
    return resizer_->Request(std::move(resource), format, rect, tag, image, placement, keep_size);
  }
  void CancelRequests() { resizer_->CancelRequests(); }
  void ForgetImage(const std::string& source) { resizer_->ForgetImage(source); }

 private:
  ImageResizerHandle() = default;
  void Notified(int32_t tag);

  solvan::ui::WindowHandle target_ = 0;
  solvan::com::ComPtr<IImageResizer> resizer_;
  int32_t counter_ = 0;
};

namespace solvan::thumbs {

struct ResizerOptions {
  int threads = 5;
  // The workers run at the lowest priority; tests on a busy machine keep
  // them at normal priority.
  bool lowest_priority = true;
  // Where each worker takes its maker when it starts.
  std::function<solvan::com::ComPtr<IThumbnailMaker>()> maker = solvan::screens::GetThumbnailMaker;
  // Milliseconds on a steady clock, for the ages of finished pictures.
  std::function<int64_t()> now_ms;
};

}  // namespace solvan::thumbs

// The program-wide service behind every requester: the worker threads, the
// to-do list (queued jobs and in-progress markers), the done list (finished
// pictures, most recently used first) and the notification list.
class TGlobalImageResizer {
 public:
  using Options = solvan::thumbs::ResizerOptions;

  explicit TGlobalImageResizer(Options options);
  // Stops and joins the workers; queued and finished jobs go with the lists.
  ~TGlobalImageResizer();
  TGlobalImageResizer(const TGlobalImageResizer&) = delete;
  TGlobalImageResizer& operator=(const TGlobalImageResizer&) = delete;

  bool Request(solvan::ui::WindowHandle requester, std::unique_ptr<TImageResource> resource,
               const TImageFormatResource* format, solvan::gfx::Rect rect, int32_t tag,
               solvan::gfx::Image& image, solvan::gfx::Rect& placement, bool keep_size);
  void CancelRequests(solvan::ui::WindowHandle requester);
  void ForgetImage(solvan::ui::WindowHandle requester, const std::string& source);
  void ForgetAllImages(solvan::ui::WindowHandle requester);

  // What the lists hold now: queued jobs and markers, finished keys (most
  // recently used first), pending notifications.
  int ToDoCount() const;
  std::vector<std::string> DoneKeys() const;
  int NotificationCount() const;

  // The program's service, made on first use.
  static std::shared_ptr<TGlobalImageResizer> Instance();
  // The program's service when it exists, else null.
  static std::shared_ptr<TGlobalImageResizer> Existing();
  // Ends the program's service (its holders keep it until they let go); the
  // next Instance makes a new one with the options given.
  static void Shutdown(Options next = Options());

  struct Lists;

 private:
  void Work(std::stop_token stop);

  std::unique_ptr<Lists> lists_;
  Options options_;
  std::vector<std::jthread> threads_;
};

namespace solvan::screens {

// The value of a notification counter, which then moves on: 1, 2, ..., -1,
// then 1 again, never 0.
int32_t NextResizerCounter(int32_t& counter);

// The key of a request: "source:format key:width:height".
std::string ResizerKey(const std::string& source, const TImageFormatResource& format, int width, int height);

}  // namespace solvan::screens
