// Downloads reporting to a progress sink (ISLImportProgress), and a queue of
// downloads on their own threads whose events run on the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/net/download.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"
#include "interfaces/library.h"

// DownloadUrl reporting percent and text to a sink; a sink answering that the
// work must not continue cancels the download. A null sink reports nothing.
int DownloadUrlWithProgress(const std::string& url, std::ostream& target, int timeout_ms, const std::string& user,
                            const std::string& password, ISLImportProgress* sink, bool reload, bool accept_any,
                            const std::string& agent = "");

class TMultiDownloader;

// The sink of one queued download: posts each changed percent to the queue's
// loop target and answers "go on" until the queue is canceled.
class TDLProgress : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TDLProgress(uint32_t target, int32_t handle, std::shared_ptr<TCancelHandle> cancel,
              std::function<void(int32_t handle, int32_t percent)> deliver);
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override;

 private:
  uint32_t target_;
  int32_t handle_;
  int32_t last_percent_ = -1;
  std::shared_ptr<TCancelHandle> cancel_;
  std::function<void(int32_t, int32_t)> deliver_;
};

class TMultiDownloader {
 public:
  using TErrorEvent = std::function<void(TMultiDownloader& sender, ISolvanItem* item, const std::string& error)>;
  using TCompleteEvent = std::function<void(TMultiDownloader& sender, ISolvanItem* item, int status,
                                            std::shared_ptr<std::ostream> stream)>;
  using TProgressEvent = std::function<void(TMultiDownloader& sender, ISolvanItem* item, int percent)>;

  // Made and used on the loop's thread.
  TMultiDownloader();
  // Cancels: running downloads stop at their next report and call no event.
  ~TMultiDownloader();
  TMultiDownloader(const TMultiDownloader&) = delete;
  TMultiDownloader& operator=(const TMultiDownloader&) = delete;

  // Starts a download into stream on a thread of its own. The events get a
  // copy of item (an empty item when null) holding ".download-handle".
  // Answers that handle.
  int32_t Download(const std::string& url, std::shared_ptr<std::ostream> stream, int timeout_ms, ISolvanItem* item,
                   bool accept_any, bool reload);

  TErrorEvent OnError;
  TCompleteEvent OnComplete;
  TProgressEvent OnProgress;
  std::string Agent;  // empty: the process's default agent

  int32_t Running() const { return running_; }
  ISolvanItemList* Pending() const { return pending_.get(); }

 private:
  solvan::com::ComPtr<ISolvanItem> TakePending(int32_t handle, bool remove);

  solvan::com::ComPtr<ISolvanItemList> pending_;
  int32_t next_handle_ = 1;
  uint32_t target_ = 0;
  int32_t running_ = 0;
  std::shared_ptr<TCancelHandle> cancel_;
};
