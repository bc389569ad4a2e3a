// The listings import scheduler: a general plug-in without a screen that
// wakes on its own wake timers, decides which lineup's listings are due and
// imports one at a time on a thread of idle priority, writing why it did what
// into the data folder's logs/listings.log.
//
// Threading: checks, timers and the log run on the user-interface thread.
// The import thread has its own engine object and reaches the plug-in only
// through the running flag and the log mailbox, whose lines are written on
// the user-interface thread while the thread waits. Close waits for the
// thread, so nothing of it runs after the plug-in closed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/loggers.h"
#include "tv/modules/common/tv_module.h"

namespace solvan::tv::modules {

// Where "now" comes from: UTC milliseconds since the epoch.
using TNowSource = std::function<int64_t()>;
int64_t SystemNowMs();

// The import thread's way to the log: a line handed in waits until the
// user-interface thread has written it; once the mailbox is closed a line is
// dropped at once. Shared by the plug-in and its thread.
class TLogMailbox {
 public:
  using Writer = std::function<void(const std::string& line)>;
  explicit TLogMailbox(Writer writer);
  ~TLogMailbox();
  TLogMailbox(const TLogMailbox&) = delete;
  TLogMailbox& operator=(const TLogMailbox&) = delete;

  // From any thread but the loop's; empty texts are not sent.
  void Send(const std::string& text);
  // Loop thread: writes the lines waiting now.
  void Drain();
  // Loop thread: writes lines as they come until done() answers true (it is
  // asked again whenever Wake is called).
  void DrainUntil(const std::function<bool()>& done);
  void Wake();
  // Loop thread: no line is written after this.
  void Close();

 private:
  struct Line {
    std::string text;
    bool written = false;
  };
  Writer writer_;
  uint32_t target_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Line*> pending_;
  bool closed_ = false;
};

// What the plug-in and its import thread share.
struct TImportShared {
  std::atomic<bool> Running{false};  // the plug-in's import event
  std::atomic<bool> Closing{false};  // the import's progress answers "stop"
  std::shared_ptr<TLogMailbox> Mailbox;
};

// One import of one lineup on its own thread of idle priority.
class TImportThread {
 public:
  // Sets the running flag, then starts the thread.
  TImportThread(int32_t lineup_id, std::shared_ptr<TImportShared> shared);
  ~TImportThread();  // joins
  TImportThread(const TImportThread&) = delete;
  TImportThread& operator=(const TImportThread&) = delete;

  // The thread's name, as /proc shows it.
  static constexpr char kImportThreadName[] = "listings-import";

 private:
  static void Body(int32_t lineup_id, const std::shared_ptr<TImportShared>& shared);
  std::thread thread_;
};

class TTVListingsImport : public TTVModule {
 public:
  explicit TTVListingsImport(TNowSource now = SystemNowMs);
  ~TTVListingsImport() override;

  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override;

  bool ImportRunning() const { return shared_ && shared_->Running.load(); }

 protected:
  const solvan::kit::PropertyTable& Properties() const override;
  std::string SettingsChanged() override;
  bool HandleMessage(ISolvanMessage* message) override;
  // On "tv-listings.check-imports".
  void CheckImports();
  // On "plugin.closing" (and at the end, when none came).
  void Close();

 private:
  void Start();
  void Write(const std::string& line);
  int64_t NowSeconds() const { return now_() / 1000; }
  // Today's date at ImportHour as an instant; with next_if_passed, the same
  // hour a day later once that moment has passed.
  int64_t TodayAtHour(int64_t now_s, bool next_if_passed) const;
  std::string TimeText(int64_t unix_seconds) const;
  // Whether the lineup's scheduler has a recording within 30 minutes; a
  // scheduler that cannot answer has none.
  bool RecordingSoon(ITVLineup* lineup, int64_t now_s) const;

  TNowSource now_;
  bool auto_schedule_ = true;
  int32_t import_hour_ = 4;
  solvan::com::ComPtr<ILogger> import_log_;
  std::shared_ptr<TImportShared> shared_;
  std::unique_ptr<TImportThread> thread_;
  bool closed_ = false;
};

}  // namespace solvan::tv::modules
