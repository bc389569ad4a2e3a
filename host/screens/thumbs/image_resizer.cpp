/*
 * Makes reduced pictures on worker threads and tells the requesters' windows when they are ready.
 * Request answers at once from the done list, or queues a job and registers a notification. A
 * worker takes the job nearest the back of the to-do list, makes the picture, puts it at the front
 * of the done list and posts a message carrying only the tag, so the picture is fetched by asking
 * again. The list and notification locks are held one at a time; where request_lock is needed too,
 * it is taken first.
 */
#include "host/screens/thumbs/image_resizer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::screens::GetThumbnailMaker;
using solvan::screens::NextResizerCounter;
using solvan::screens::ResizerKey;
using solvan::screens::kResizerHandleMessage;
using solvan::screens::kResizerNotifyMessage;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;

namespace {

constexpr int kWaitMs = 333;
// Compared before a new entry goes in, so the done list can hold 101 entries for a while. At 101
// the next insertion first drops old entries and, if that freed none, trims.
constexpr int kDoneSoftLimit = 100;
constexpr int64_t kOldAfterMs = 30'000;
constexpr int64_t kCleanUpSpacingMs = 65'000;
constexpr double kTrimFraction = 0.4;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct TToDoItem {
  std::string key;
  ui::WindowHandle requester = 0;
  std::unique_ptr<TImageResource> resource;
  TImageFormatResource format;
  gfx::Rect rect;
  int32_t tag = 0;
  bool keep_size = false;
  gfx::Rect placement;
  gfx::Image result;
  // Set when the job is queued, again when work on it starts, and on each hit in the done list, so
  // age there means time since last use.
  int64_t time = 0;
};

// An ordered list of (key, job) entries; a missing job marks a key in
// progress. Guarded by its own lock.
struct TResizerList {
  struct Entry {
    std::string key;
    std::unique_ptr<TToDoItem> job;
  };

  int IndexOf(const std::string& key) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].key == key) return int(i);
    return -1;
  }
  // Lock held: whether an entry with a job exists.
  bool HasJob() const {
    for (const Entry& e : entries)
      if (e.job) return true;
    return false;
  }

  mutable std::mutex lock;
  std::condition_variable has_jobs;
  // Order carries meaning. In the to-do list the job nearest the back is taken next; in the done
  // list the front is the entry most recently made or asked for. Done entries have a job in every
  // case, which CleanUpOld and Request rely on when they dereference it.
  std::vector<Entry> entries;
  int64_t last_clean_up = 0;
};

struct TNotifyItem {
  ui::WindowHandle window;
  std::string key;
  int32_t tag;
};

}  // namespace

struct TGlobalImageResizer::Lists {
  TResizerList to_do;
  TResizerList done;
  // Guards the notifications and the counter, which Notify advances while holding it.
  mutable std::mutex notify_lock;
  std::vector<TNotifyItem> notifications;
  int32_t counter = 1;
  // Serialises a request with the finishing of a job and with cancelling, so
  // that no job finishes between a request's look-ups and its registration.
  std::mutex request_lock;
  std::stop_source stop;
  std::function<int64_t()> now;

  // Done list's lock held.
  void CleanUpOld(bool forced) {
    const int64_t now_ms = now();
    if (!forced && now_ms - done.last_clean_up < kCleanUpSpacingMs) return;
    done.last_clean_up = now_ms;
    // At most half the list goes in one pass. Halves round to the even number in the default
    // rounding mode: 5 entries allow 2 deletions, 7 allow 4, and a single entry allows none.
    const int most = static_cast<int>(std::nearbyint(done.entries.size() / 2.0));
    int deleted = 0;
    // Walks from the back, where the least recently used entries lie; going down also keeps the
    // remaining indexes valid after an erase.
    for (int i = int(done.entries.size()) - 1; i >= 0 && deleted < most; --i) {
      if (now_ms - done.entries[i].job->time <= kOldAfterMs) continue;
      done.entries.erase(done.entries.begin() + i);
      ++deleted;
    }
    if (deleted > 0)
      DebugTraceFmt("RESIZER : CLEARED %d OLD ONES : %d LEFT", {deleted, int(done.entries.size())});
  }

  // Done list's lock held.
  void Trim() {
    const int count = int(done.entries.size());
    // Keeps the front 60 percent, rounded down: 101 entries leave 60. With one entry this gives 0,
    // and the list is left alone.
    const int keep = static_cast<int>(count * (1 - kTrimFraction));
    if (keep >= count || keep <= 0) return;
    done.entries.resize(keep);
    DebugTraceFmt("RESIZER : CLEARED %d : %d LEFT", {count - keep, keep});
  }

  // Tells every (window, key, tag) waiting for the key once.
  void Notify(const std::string& key) {
    std::lock_guard lock(notify_lock);
    for (;;) {
      int last = -1;
      for (int i = int(notifications.size()) - 1; i >= 0; --i)
        if (notifications[i].key == key) {
          last = i;
          break;
        }
      if (last < 0) return;
      // A copy, because the erase below moves or destroys the element while its fields are still
      // being compared. Two registrations with the same window, key and tag give one message; the
      // same window with tags 7 and 8 gets two.
      const TNotifyItem item = notifications[last];
      ui::Post(item.window, kResizerNotifyMessage, static_cast<uint32_t>(item.tag), NextResizerCounter(counter));
      std::erase_if(notifications, [&](const TNotifyItem& n) {
        return n.window == item.window && n.key == item.key && n.tag == item.tag;
      });
    }
  }

  // The newest queued job, replaced by an in-progress marker at the front;
  // null when none comes within the wait.
  std::unique_ptr<TToDoItem> TakeNext(std::stop_token stop) {
    std::unique_lock lock(to_do.lock);
    // Markers do not count as work, so a list holding only jobs in progress still lets the worker
    // sleep. The timeout returns null, which gives Work its chance to clean up.
    if (!to_do.has_jobs.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
          return stop.stop_requested() || to_do.HasJob();
        }) ||
        stop.stop_requested())
      return nullptr;
    for (int i = int(to_do.entries.size()) - 1; i >= 0; --i) {
      if (!to_do.entries[i].job) continue;
      std::unique_ptr<TToDoItem> job = std::move(to_do.entries[i].job);
      to_do.entries.erase(to_do.entries.begin() + i);
      // The marker keeps the key findable while the picture is being made, so a repeated request
      // only registers a notification instead of queuing a second job. A repeat may rotate the
      // marker to the back, which is why the loop skips entries without a job.
      to_do.entries.insert(to_do.entries.begin(), TResizerList::Entry{job->key, nullptr});
      return job;
    }
    return nullptr;
  }
};

// Returns the current value and advances it. The unsigned addition lets 2147483647 wrap to the
// lowest negative number without overflow, and stepping from -1 goes to 1, so a counter started at
// 1 never yields 0.
int32_t solvan::screens::NextResizerCounter(int32_t& counter) {
  const int32_t value = counter;
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1);
  if (counter == 0) counter = 1;
  return value;
}

// The source comes first, followed by a colon, because RemoveByRequester finds all sizes and
// formats of one picture by that prefix.
std::string solvan::screens::ResizerKey(const std::string& source, const TImageFormatResource& format, int width, int height) {
  return Format("%s:%s:%d:%d", {source, format.FormatKey(), width, height});
}

// ---- The service ----

TGlobalImageResizer::TGlobalImageResizer(Options options) : lists_(std::make_unique<Lists>()), options_(std::move(options)) {
  lists_->now = options_.now_ms ? options_.now_ms : SteadyMs;
  lists_->to_do.last_clean_up = lists_->done.last_clean_up = lists_->now();
  // The threads start last, since Work uses the lists, the clock and the options straight away.
  for (int i = 0; i < options_.threads; ++i) threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

TGlobalImageResizer::~TGlobalImageResizer() {
  lists_->stop.request_stop();
  for (auto& t : threads_) t.request_stop();
  {
    // Taking the lock and letting it go ensures that no worker is between testing for a stop and
    // falling asleep. Otherwise it could miss the wake-up and sleep out its 333 ms.
    std::lock_guard lock(lists_->to_do.lock);
  }
  lists_->to_do.has_jobs.notify_all();
  // Joins the workers while the lists still exist. A picture being made is finished first; jobs
  // still queued are dropped.
  threads_.clear();
}

void TGlobalImageResizer::Work(std::stop_token thread_stop) {
  DebugTrace("RESIZER : THREAD STARTING");
  // On Linux the nice value belongs to the thread, so passing the thread id lowers this worker
  // alone and leaves the rest of the process as it was.
  if (options_.lowest_priority) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  // Each worker asks for its own maker. A factory in the options that returns null leads straight
  // to TDefaultMaker, without trying GetThumbnailMaker.
  ComPtr<IThumbnailMaker> maker = options_.maker ? options_.maker() : GetThumbnailMaker();
  if (!maker) maker = MakeCom<TDefaultMaker>();
  Lists& l = *lists_;
  const std::stop_token service_stop = l.stop.get_token();
  int processed = 0;
  while (!thread_stop.stop_requested() && !service_stop.stop_requested()) {
    try {
      std::unique_ptr<TToDoItem> job = l.TakeNext(service_stop);
      if (!job) {
        std::lock_guard lock(l.done.lock);
        l.CleanUpOld(false);
        continue;
      }
      ++processed;
      // Copied because the job is reset or moved away before the key is last used.
      const std::string key = job->key;
      DebugTraceFmt("RESIZER : PROCESSING \"%s\"", {key});
      const int64_t started = SteadyMs();
      bool made = false;
      try {
        job->time = l.now();
        if (job->resource) {
          try {
            if (job->keep_size) {
              job->result = *job->resource->GetImage();
              job->placement = gfx::Rect{0, 0, 0, 0};
            } else {
              job->result = maker->MakeFromResource(*job->resource, job->format, job->rect.width,
                                                    job->rect.height, job->placement);
            }
          } catch (...) {
            job->resource->FreeImage();
            throw;
          }
          // Called on the failing path as well as here. After success the resource object stays
          // with its job in the done list, so its picture has to be let go now.
          job->resource->FreeImage();
          made = job->result.Ok();
        }
      } catch (const std::exception& e) {
        DebugTraceFmt("RESIZER : EXCEPTION \"%s\"", {std::string(e.what())});
      }
      DebugTraceFmt("RESIZER : %1.4n : FINISHED \"%s\"", {(SteadyMs() - started) / 1000.0, key});
      // A failed job reaches neither the done list nor Notify, but its marker is still removed
      // below, so a later request for the key can queue it again.
      if (!made) job.reset();
      {
        // Storing, notifying and removing the marker are one step for Request. Without this lock a
        // request could see the marker, then register just after Notify had run, and wait for a
        // message that never comes.
        std::lock_guard request(l.request_lock);
        if (job) {
          try {
            std::lock_guard lock(l.done.lock);
            if (int(l.done.entries.size()) > kDoneSoftLimit) {
              l.CleanUpOld(true);
              if (int(l.done.entries.size()) > kDoneSoftLimit) l.Trim();
            }
            l.done.entries.insert(l.done.entries.begin(), TResizerList::Entry{key, std::move(job)});
          } catch (const std::exception& e) {
            DebugTraceFmt("RESIZER : EXCEPTION \"%s\"", {std::string(e.what())});
          }
          l.Notify(key);
        }
        std::lock_guard lock(l.to_do.lock);
        std::erase_if(l.to_do.entries, [&](const TResizerList::Entry& e) { return e.key == key; });
      }
    } catch (const std::exception& e) {
      DebugTraceFmt("RESIZER : EXCEPTION \"%s\"", {std::string(e.what())});
    }
  }
  DebugTraceFmt("RESIZER : THREAD EXITING : PROCESSED %d IMAGES", {processed});
}

// True means the picture was ready and is in image. False with a resource and a format means a
// message with the tag follows once the picture is made; without either of them nothing is
// registered.
bool TGlobalImageResizer::Request(ui::WindowHandle requester, std::unique_ptr<TImageResource> resource,
                                  const TImageFormatResource* format, gfx::Rect rect, int32_t tag,
                                  gfx::Image& image, gfx::Rect& placement, bool keep_size) {
  image = gfx::Image();
  placement = gfx::Rect{0, 0, 0, 0};
  if (!resource || !format) return false;
  const std::string key = ResizerKey(resource->Source(), *format, rect.width, rect.height);
  Lists& l = *lists_;
  std::lock_guard request(l.request_lock);
  {
    std::lock_guard lock(l.done.lock);
    const int i = l.done.IndexOf(key);
    if (i >= 0) {
      // Moves the hit to the front, out of Trim's reach for longest: A, B, C with a hit on C
      // becomes C, A, B.
      std::rotate(l.done.entries.begin(), l.done.entries.begin() + i, l.done.entries.begin() + i + 1);
      TToDoItem& job = *l.done.entries.front().job;
      image = job.result;
      placement = job.placement;
      job.time = l.now();
      return true;
    }
  }
  {
    std::lock_guard lock(l.to_do.lock);
    const int i = l.to_do.IndexOf(key);
    if (i >= 0) {
      // Moves the key to the back, where TakeNext looks first: A, B, C with A asked for again
      // becomes B, C, A. The queued job keeps its own resource and requester; the new resource is
      // dropped.
      std::rotate(l.to_do.entries.begin() + i, l.to_do.entries.begin() + i + 1, l.to_do.entries.end());
    } else {
      auto job = std::make_unique<TToDoItem>();
      job->key = key;
      job->requester = requester;
      job->resource = std::move(resource);
      // The job runs after this call has returned, so it keeps its own format instead of the
      // caller's pointer.
      job->format = format->Clone();
      job->rect = rect;
      job->tag = tag;
      job->keep_size = keep_size;
      job->time = l.now();
      l.to_do.entries.push_back(TResizerList::Entry{key, std::move(job)});
      l.to_do.has_jobs.notify_one();
    }
  }
  std::lock_guard lock(l.notify_lock);
  // Registering after queuing is in time, because a worker that has already taken the job cannot
  // finish it until request_lock is released.
  l.notifications.push_back(TNotifyItem{requester, key, tag});
  return false;
}

void TGlobalImageResizer::CancelRequests(ui::WindowHandle requester) {
  Lists& l = *lists_;
  std::lock_guard request(l.request_lock);
  // The keys other requesters still wait for, with one of them.
  std::map<std::string, ui::WindowHandle> awaited;
  {
    std::lock_guard lock(l.notify_lock);
    std::erase_if(l.notifications, [&](const TNotifyItem& n) { return n.window == requester; });
    for (const TNotifyItem& n : l.notifications) awaited.emplace(n.key, n.window);
  }
  std::lock_guard lock(l.to_do.lock);
  for (int i = int(l.to_do.entries.size()) - 1; i >= 0; --i) {
    TResizerList::Entry& e = l.to_do.entries[i];
    // A job in progress has only a marker here and cannot be called back; its picture still goes
    // to the done list.
    if (!e.job || e.job->requester != requester) continue;
    auto other = awaited.find(e.key);
    if (other != awaited.end())
      e.job->requester = other->second;  // another control still waits for it
    else
      l.to_do.entries.erase(l.to_do.entries.begin() + i);
  }
}

namespace {

void RemoveByRequester(TResizerList& list, ui::WindowHandle requester, const std::string* source) {
  std::lock_guard lock(list.lock);
  const std::string prefix = source ? *source + ":" : std::string();
  // Only entries stored under this requester go, and a null source matches all of them. The colon
  // in the prefix keeps "a.jpg" from also matching "a.jpg2".
  std::erase_if(list.entries, [&](const TResizerList::Entry& e) {
    return e.job && e.job->requester == requester && (!source || e.key.starts_with(prefix));
  });
}

}  // namespace

void TGlobalImageResizer::ForgetImage(ui::WindowHandle requester, const std::string& source) {
  if (source.empty()) return;
  RemoveByRequester(lists_->done, requester, &source);
}

void TGlobalImageResizer::ForgetAllImages(ui::WindowHandle requester) {
  RemoveByRequester(lists_->done, requester, nullptr);
}

int TGlobalImageResizer::ToDoCount() const {
  std::lock_guard lock(lists_->to_do.lock);
  // Includes the markers of jobs in progress.
  return int(lists_->to_do.entries.size());
}

std::vector<std::string> TGlobalImageResizer::DoneKeys() const {
  std::lock_guard lock(lists_->done.lock);
  std::vector<std::string> keys;
  for (const auto& e : lists_->done.entries) keys.push_back(e.key);
  return keys;
}

int TGlobalImageResizer::NotificationCount() const {
  std::lock_guard lock(lists_->notify_lock);
  return int(lists_->notifications.size());
}

namespace {

std::mutex g_service_lock;
std::shared_ptr<TGlobalImageResizer> g_service;
TGlobalImageResizer::Options g_next_options;

}  // namespace

std::shared_ptr<TGlobalImageResizer> TGlobalImageResizer::Instance() {
  std::lock_guard lock(g_service_lock);
  // Started on first use, with the options left by the last Shutdown.
  if (!g_service) g_service = std::make_shared<TGlobalImageResizer>(g_next_options);
  return g_service;
}

// Null when no service runs. Destroying a requester goes through here, so that it does not start
// threads just to cancel nothing.
std::shared_ptr<TGlobalImageResizer> TGlobalImageResizer::Existing() {
  std::lock_guard lock(g_service_lock);
  return g_service;
}

void TGlobalImageResizer::Shutdown(Options next) {
  std::shared_ptr<TGlobalImageResizer> old;
  {
    std::lock_guard lock(g_service_lock);
    // Swapped out so that the last reference is dropped after the lock is released; joining the
    // workers under it would hold up Instance and Existing. Callers that still hold the service
    // keep it alive until they let go.
    old.swap(g_service);
    g_next_options = std::move(next);
  }
}

// ---- Requesters ----

namespace {

class TImageResizer final : public TRefCounted<IImageResizer> {
 public:
  explicit TImageResizer(TResizerNotifyEvent notify)
      : notify_(std::move(notify)), window_([this](uint32_t message, uintptr_t w, intptr_t) {
          // The cast restores negative tags: -1 travels as 4294967295 and comes back as -1.
          if (message == kResizerNotifyMessage && notify_) notify_(this, static_cast<int32_t>(w));
        }) {}

  ~TImageResizer() override {
    if (auto service = TGlobalImageResizer::Existing()) service->CancelRequests(window_.Handle());
    notify_ = nullptr;
  }

  bool Request(std::unique_ptr<TImageResource> resource, const TImageFormatResource* format, gfx::Rect rect,
               int32_t tag, gfx::Image& image, gfx::Rect& placement, bool keep_size) override {
    return TGlobalImageResizer::Instance()->Request(window_.Handle(), std::move(resource), format, rect, tag, image,
                                                    placement, keep_size);
  }
  void CancelRequests() override { TGlobalImageResizer::Instance()->CancelRequests(window_.Handle()); }
  void ForgetImage(const std::string& source) override {
    if (source.empty()) return;
    TGlobalImageResizer::Instance()->ForgetImage(window_.Handle(), source);
  }
  void ForgetAllImages() override {
    if (auto service = TGlobalImageResizer::Existing()) service->ForgetAllImages(window_.Handle());
  }

 private:
  TResizerNotifyEvent notify_;
  // Declared after notify_ and so destroyed before it, since the window's handler reads notify_.
  ui::MessageWindow window_;
};

}  // namespace

ComPtr<IImageResizer> NewImageResizer(TResizerNotifyEvent notify) {
  return MakeCom<TImageResizer>(std::move(notify));
}

std::unique_ptr<ImageResizerHandle> ImageResizerHandle::Create(ui::WindowHandle window) {
  std::unique_ptr<ImageResizerHandle> handle(new ImageResizerHandle());
  handle->target_ = window;
  handle->counter_ = 1;
  // The raw pointer stays good when the handle is returned, because moving a unique_ptr does not
  // move the object it owns.
  ImageResizerHandle* self = handle.get();
  handle->resizer_ = NewImageResizer([self](IImageResizer*, int32_t tag) { self->Notified(tag); });
  return handle;
}

// Notifications go straight to the given callback; Notified and the target window play no part in
// this form.
std::unique_ptr<ImageResizerHandle> ImageResizerHandle::CreateForControl(TResizerNotifyEvent notify) {
  std::unique_ptr<ImageResizerHandle> handle(new ImageResizerHandle());
  handle->resizer_ = NewImageResizer(std::move(notify));
  return handle;
}

ImageResizerHandle::~ImageResizerHandle() = default;

void ImageResizerHandle::Notified(int32_t tag) {
  ui::Post(target_, kResizerHandleMessage, static_cast<uint32_t>(tag), NextResizerCounter(counter_));
}
