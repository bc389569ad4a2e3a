// The logger family: every diagnostic line of the system goes through ILogger.
//
// A logged line is a prefix and the text. The prefix is the format
// "%s : %6s : [%6u] : %s" of the local date and time ("dd-mmm-yyyy
// hh:nn:ss:zzz", English month names), the time since the logger's previous
// line ("nn.ss.zzz"), the thread id and the logger's name followed by " : "
// (nothing without a name).
//
// Loggers are reference-counted (ComPtr<ILogger>); make them with new and hand
// them to a ComPtr at once. Methods raise only what a member of a
// TMultiLogger raises, or FormatError for a format that does not fit its
// arguments; file problems never raise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/ref_counted.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "interfaces/native.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

struct ILogger : IUnknown {
  static constexpr GUID kIID = IID_ILogger;
  // One prefixed line, under the logger's lock.
  virtual void Log(const std::string& text) = 0;
  // Log of Format(format, args).
  virtual void LogFmt(std::string_view format, std::initializer_list<solvan::text::FormatArg> args) = 0;
  // Log of "EXCEPTION (%s) : %s : %s": the exception's class name, the text and its message.
  virtual void LogException(const std::string& text, const std::exception& error) = 0;
  virtual void LogExceptionFmt(const std::exception& error, std::string_view format,
                               std::initializer_list<solvan::text::FormatArg> args) = 0;
  // The raw line, without prefix.
  virtual void WriteLine(const std::string& line) = 0;
  // Writes buffered lines out (only the file logger buffers).
  virtual void Flush() = 0;
  // Drops buffered or collected lines.
  virtual void Clear() = 0;
  // From now on every Log ends with a Flush; it cannot be switched off.
  virtual void EnableAutoFlush() = 0;
  // A blank: one line " "; any other character: " ", 256 of it, " ".
  virtual void WriteSeparator(char c) = 0;
  // The name shown in every later prefix.
  virtual void SetName(const std::string& name) = 0;
};

namespace solvan::logging {

// The prefix of a line logged at `now` (local time), `elapsed_ms` after the
// logger's previous line (0 for its first), by thread `thread_id`.
std::string FormatLinePrefix(const solvan::oleauto::DateParts& now, int64_t elapsed_ms, uint32_t thread_id, const std::string& name);

// "std::runtime_error", "ComError": the dynamic class name of an exception.
std::string ExceptionClassName(const std::exception& error);

}  // namespace solvan::logging

class TLogger : public solvan::com::TRefCounted<ILogger> {
 public:
  TLogger() = default;
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  void Log(const std::string& text) override;
  void LogFmt(std::string_view format, std::initializer_list<solvan::text::FormatArg> args) override;
  void LogException(const std::string& text, const std::exception& error) override;
  void LogExceptionFmt(const std::exception& error, std::string_view format,
                       std::initializer_list<solvan::text::FormatArg> args) override;
  void Flush() override {}
  void EnableAutoFlush() override { auto_flush_ = true; }
  void WriteSeparator(char c) override;
  void SetName(const std::string& name) override;
  // True while every line would be dropped: callers may skip building them.
  virtual bool WritesNothing() { return false; }

 protected:
  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }
  // The prefix of a line written now; empty when it cannot be built.
  virtual std::string GetLinePrefix();

  std::recursive_mutex lock_;

  // Lock for the life of the object, Unlock also when the body raises.
  class Guard {
   public:
    explicit Guard(TLogger& l) : l_(l) { l_.Lock(); }
    ~Guard() { l_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TLogger& l_;
  };

 private:
  int64_t previous_ms_ = 0;  // wall-clock milliseconds of the previous line, 0 before the first
  // The previous prefix and what it was made of (empty: none yet).
  std::string last_prefix_;
  int64_t last_ms_ = 0, last_elapsed_ = 0;
  uint32_t last_thread_ = 0;
  std::atomic<bool> auto_flush_{false};
  std::string name_;
};

// Drops everything.
class TNullLogger : public TLogger {
 public:
  void WriteLine(const std::string&) override {}
  void Clear() override {}
  bool WritesNothing() override { return true; }

 protected:
  void Lock() override {}
  void Unlock() override {}
  std::string GetLinePrefix() override { return std::string(); }
};

// Appends every line to a string list that the caller owns and keeps alive.
class TStringsLogger : public TLogger {
 public:
  explicit TStringsLogger(TStringList* target) : target_(target) {}
  void WriteLine(const std::string& line) override;
  void Clear() override;

 protected:
  TStringList* target_;
};

// Buffers lines and appends them, each followed by CR LF, to a file on Flush:
// when more than `max_lines` are buffered (0: no limit), after every Log with
// auto-flush, every interval of a periodic flush, and when the logger goes.
// A file that cannot be written keeps its lines buffered for the next flush.
// With `rotation_days` above 0, an existing file whose last write is that many
// days old (or more) is first moved aside to the name with its date before the
// extension ("tv.log" to "tv.2006-05-01.log").
// No file grows past its size cap (kLogFileSizeCap unless set): a flush that
// would pass it first moves the file to its one predecessor, the name with
// ".old" before the extension ("OVTV.log" to "OVTV.old.log"), replacing an
// older one, and starts the file anew. So lines from outside can never fill
// the disk.
inline constexpr uint64_t kLogFileSizeCap = uint64_t(16) << 20;

class TBufferedFileLogger : public TStringsLogger {
 public:
  TBufferedFileLogger(const std::string& file_name, int max_lines, int rotation_days);
  ~TBufferedFileLogger() override;

  void SetSizeCap(uint64_t bytes);
  // The name the file moves to when it reaches its cap.
  static std::string PredecessorName(const std::string& file_name);

  void WriteLine(const std::string& line) override;
  void Clear() override;
  void Flush() override;

  // Flushes from a background thread every `interval` as well; a second call
  // changes the interval.
  void StartPeriodicFlush(std::chrono::milliseconds interval);

  const std::string& FileName() const { return file_name_; }
  int BufferedLines();

 private:
  void StopPeriodicFlush();

  TStringList buffer_;
  std::string file_name_;
  int max_lines_;
  uint64_t size_cap_ = kLogFileSizeCap;
  std::mutex flusher_mutex_;
  std::condition_variable flusher_wake_;
  std::chrono::milliseconds flush_interval_{0};
  bool stop_flusher_ = false;
  std::thread flusher_;
};

// Passes every line to DebugTrace, so it writes only while the debug switch is
// on; its prefix ends in the prefix text and " : " when that is not empty.
class TODSLogger : public TLogger {
 public:
  explicit TODSLogger(const std::string& prefix) : prefix_(prefix) {}
  void WriteLine(const std::string& line) override;
  void Clear() override {}
  bool WritesNothing() override;

 protected:
  std::string GetLinePrefix() override;

 private:
  std::string prefix_;
};

// Hands every line to the Log of each member in order (each adds its own
// prefix); Flush and Clear reach each member in order.
class TMultiLogger : public TLogger {
 public:
  explicit TMultiLogger(std::vector<solvan::com::ComPtr<ILogger>> loggers) : loggers_(std::move(loggers)) {}
  void WriteLine(const std::string& line) override;
  void Flush() override;
  void Clear() override;
  bool WritesNothing() override;

 protected:
  std::string GetLinePrefix() override { return std::string(); }

 private:
  std::vector<solvan::com::ComPtr<ILogger>> loggers_;
};

// The main log of the user-interface instance, which runs for weeks: it writes
// its lines out once more than kMainLogLineLimit are buffered and at least
// every kMainLogFlushInterval, so memory stays bounded and a crash loses
// little. No renaming by age.
inline constexpr int kMainLogLineLimit = 100;
inline constexpr std::chrono::milliseconds kMainLogFlushInterval{5000};
namespace solvan::logging {
solvan::com::ComPtr<ILogger> NewMainLogFileLogger(const std::string& file_name);
}  // namespace solvan::logging

// The process-wide loggers: do-nothing loggers until the program entry
// replaces them, before other threads start logging.
extern solvan::com::ComPtr<ILogger> MainLogger;
extern solvan::com::ComPtr<ILogger> DebugLogger;
