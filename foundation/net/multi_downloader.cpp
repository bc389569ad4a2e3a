/*
 * Runs each queued download on a detached thread and brings its progress and outcome back to the
 * loop's thread as posted work. A handle ties the two sides together: it is stored in the item's
 * copy in the pending list, travels with each post, and finds the copy again there. The list and
 * the running count are touched only on the loop's thread and so have no lock. Destroying the
 * queue sets the shared cancel handle and then destroys the loop target.
 */
#include "foundation/net/multi_downloader.h"

#include <thread>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

namespace {
const char kHandleName[] = ".download-handle";
}

int DownloadUrlWithProgress(const std::string& url, std::ostream& target, int timeout_ms, const std::string& user,
                            const std::string& password, ISLImportProgress* sink, bool reload, bool accept_any,
                            const std::string& agent) {
  TProgressSink wrapped;
  // Without a sink the wrapper stays an empty function. Otherwise it holds its own reference, and
  // a sink that leaves the answer untouched means "go on".
  if (sink) {
    ComPtr<ISLImportProgress> keep(sink);
    wrapped = [keep](int percent, const std::string& text) {
      VARIANT_BOOL go_on = VARIANT_TRUE;
      OleCheck(keep->Progress(percent, text, &go_on));
      return go_on != VARIANT_FALSE;
    };
  }
  return DownloadUrlWithProgress(url, target, timeout_ms, user, password, std::move(wrapped), reload, accept_any,
                                 agent);
}

TDLProgress::TDLProgress(uint32_t target, int32_t handle, std::shared_ptr<TCancelHandle> cancel,
                         std::function<void(int32_t, int32_t)> deliver)
    : TSolvanIntfImpl(ISLImportProgress::kIID, true),
      target_(target),
      handle_(handle),
      cancel_(std::move(cancel)),
      deliver_(std::move(deliver)) {}

HRESULT TDLProgress::Progress(int32_t percent, const std::string&, VARIANT_BOOL* continue_work) {
  return Safe([&] {
    // Only a changed percent goes to the loop: at most one event per percent.
    if (percent != last_percent_) {
      // Starts at -1, so a first report of 0 is posted too: 0, 0, 1 gives two events.
      last_percent_ = percent;
      // Copies, because the posted work may run after this object is gone.
      const int32_t handle = handle_;
      auto deliver = deliver_;
      MessageLoop::Instance().PostTo(target_, [deliver, handle, percent] { deliver(handle, percent); });
    }
    *continue_work = cancel_->IsSet() ? VARIANT_FALSE : VARIANT_TRUE;
  });
}

TMultiDownloader::TMultiDownloader()
    : pending_(TSolvanItemList::Create()),
      target_(MessageLoop::Instance().RegisterTarget()),
      cancel_(std::make_shared<TCancelHandle>()) {}

TMultiDownloader::~TMultiDownloader() {
  cancel_->Set();
  // Work posted to a destroyed target is dropped: no event after this.
  MessageLoop::Instance().DestroyTarget(target_);
}

// Answers null when no pending item has the handle. The item is fetched before its entry is
// deleted, so the reference keeps it alive for the event.
ComPtr<ISolvanItem> TMultiDownloader::TakePending(int32_t handle, bool remove) {
  int32_t index = -1;
  OleCheck(pending_->IndexOf(kHandleName, Variant(handle), &index));
  if (index < 0) return nullptr;
  ComPtr<ISolvanItem> item;
  OleCheck(pending_->get_Items(index, item.put()));
  if (remove) OleCheck(pending_->Delete(index));
  return item;
}

int32_t TMultiDownloader::Download(const std::string& url, std::shared_ptr<std::ostream> stream, int timeout_ms,
                                   ISolvanItem* item, bool accept_any, bool reload) {
  cancel_->Reset();
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  if (item) OleCheck(copy->CopyFrom(item));
  const int32_t handle = next_handle_;
  copy->SetValue(kHandleName, Variant(handle));
  // Added before the thread starts, so that even the first event finds its item.
  OleCheck(pending_->Add(copy.get()));
  ++running_;
  // Counts up as unsigned, where passing 2147483647 is defined and goes on at -2147483648; the
  // step from -1 goes to 1, so 0 is never a handle.
  next_handle_ = next_handle_ == -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(next_handle_) + 1);

  // What the thread needs, by value: the downloader may be gone before it ends.
  const uint32_t target = target_;
  auto cancel = cancel_;
  const std::string agent = Agent;
  // Uses the queue, so it may run only as work posted to its target. The item stays pending for
  // the final event.
  auto deliver_progress = [this](int32_t h, int32_t percent) {
    if (!OnProgress) return;
    if (ComPtr<ISolvanItem> it = TakePending(h, false)) {
      try {
        OnProgress(*this, it.get(), percent);
      } catch (...) {
      }
    }
  };
  std::thread([=, this] {
    auto sink = MakeCom<TDLProgress>(target, handle, cancel, deliver_progress);
    try {
      const int status =
          DownloadUrlWithProgress(url, *stream, timeout_ms, "", "", sink.get(), reload, accept_any, agent);
      // The post holds the stream too, keeping it alive until the completion event has run.
      MessageLoop::Instance().PostTo(target, [this, handle, status, stream] {
        // Count and list are updated before the event, so a handler sees this download as
        // finished.
        --running_;
        ComPtr<ISolvanItem> it = TakePending(handle, true);
        if (OnComplete) {
          try {
            OnComplete(*this, it.get(), status, stream);
          } catch (...) {
          }
        }
      });
    } catch (const std::exception& e) {
      if (cancel->IsSet()) return;  // the stream goes with this thread
      const std::string message = e.what();
      MessageLoop::Instance().PostTo(target, [this, handle, message] {
        --running_;
        ComPtr<ISolvanItem> it = TakePending(handle, true);
        if (OnError) {
          try {
            OnError(*this, it.get(), message);
          } catch (...) {
          }
        }
      });
    }
  }).detach();
  return handle;
}
