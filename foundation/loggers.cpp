/*
 * Builds the prefixed lines of the log and carries them to a file, a string list, the debug trace
 * or several loggers at once. Log takes the logger's lock, joins prefix and text, hands the line
 * to the virtual WriteLine and flushes when auto-flush is on; the formatting and exception calls
 * end there. The file logger collects lines in memory and appends them in one block, from a
 * logging thread, a background thread or its destructor. Its lock is recursive because WriteLine
 * and Flush take it again inside Log.
 */
#include "foundation/loggers.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <typeinfo>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "platform/kernel/kernel.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::Now;
using solvan::logging::ExceptionClassName;
using solvan::logging::FormatLinePrefix;
using solvan::text::FormatArg;

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t WallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DateParts LocalParts(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  if (!localtime_r(&secs, &t)) throw std::runtime_error("no local time");
  DateParts p;
  p.year = t.tm_year + 1900;
  p.month = t.tm_mon + 1;
  p.day = t.tm_mday;
  p.hour = t.tm_hour;
  p.minute = t.tm_min;
  p.second = t.tm_sec;
  p.millisecond = static_cast<int>(ms % 1000);
  p.day_of_week = t.tm_wday;
  return p;
}

}  // namespace

// One snprintf: every logged line pays for its prefix, and the chain of
// Format calls cost more than most lines' own text.
std::string solvan::logging::FormatLinePrefix(const DateParts& now, int64_t elapsed_ms, uint32_t thread_id, const std::string& name) {
  // The wall clock can be set back between two lines; the size of the jump is then shown without a
  // sign.
  if (elapsed_ms < 0) elapsed_ms = -elapsed_ms;
  const int month = now.month >= 1 && now.month <= 12 ? now.month - 1 : 0;
  char elapsed[32];
  // Minutes wrap at the hour: 3725045 ms is 62 minutes, 5 seconds and 45 ms, shown as "02.05.045".
  std::snprintf(elapsed, sizeof elapsed, "%.2d.%.2d.%.3d", static_cast<int>((elapsed_ms / 60000) % 60),
                static_cast<int>((elapsed_ms / 1000) % 60), static_cast<int>(elapsed_ms % 1000));
  char prefix[128];
  const int n = std::snprintf(prefix, sizeof prefix, "%.2d-%s-%.4d %.2d:%.2d:%.2d:%.3d : %6s : [%6u] : ", now.day,
                              kMonths[month], now.year, now.hour, now.minute, now.second, now.millisecond, elapsed,
                              static_cast<unsigned>(thread_id));
  // snprintf returns the length it wanted, which may exceed the buffer, or a negative number on
  // failure; the copy is cut to what the buffer really holds.
  std::string line(prefix, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof prefix - 1) : 0);
  if (!name.empty()) line.append(name).append(" : ");
  return line;
}

std::string solvan::logging::ExceptionClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // Our layers' errors keep the short names the log has always shown ("ComError", "FormatError").
  for (std::string_view layer : {"solvan::com::", "solvan::oleauto::", "solvan::registry::", "solvan::typelib::",
                                 "solvan::text::", "solvan::files::"})
    if (name.starts_with(layer) && name.find("::", layer.size()) == std::string::npos) return name.substr(layer.size());
  return name;
}

// ---- TLogger ----

// Lines logged in a burst share their millisecond: the prefix of the one
// before is reused when nothing in it has changed.
std::string TLogger::GetLinePrefix() {
  try {
    const int64_t now = WallClockMs();
    const int64_t elapsed = previous_ms_ == 0 ? 0 : now - previous_ms_;
    previous_ms_ = now;
    const uint32_t thread = solvan::kernel::CurrentThreadId();
    // The name is not compared, since SetName empties the cached prefix. Within one millisecond
    // the first line may have an elapsed time of 5, the second has 0 and so builds its own prefix,
    // and from the third on the text is reused.
    if (!last_prefix_.empty() && now == last_ms_ && elapsed == last_elapsed_ && thread == last_thread_)
      return last_prefix_;
    last_prefix_ = FormatLinePrefix(LocalParts(now), elapsed, thread, name_);
    last_ms_ = now;
    last_elapsed_ = elapsed;
    last_thread_ = thread;
    return last_prefix_;
  } catch (const std::exception&) {
    return std::string();
  }
}

void TLogger::Log(const std::string& text) {
  Guard guard(*this);
  WriteLine(GetLinePrefix() + text);
  if (auto_flush_) Flush();
}

void TLogger::LogFmt(std::string_view format, std::initializer_list<FormatArg> args) { Log(Format(format, args)); }

void TLogger::LogException(const std::string& text, const std::exception& error) {
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  Log(Format("EXCEPTION (%s) : %s : %s", {ExceptionClassName(error), text, error.what()}));
}

void TLogger::LogExceptionFmt(const std::exception& error, std::string_view format,
                              std::initializer_list<FormatArg> args) {
  LogException(Format(format, args), error);
}

void TLogger::WriteSeparator(char c) {
  // These are raw lines without a prefix; under a TMultiLogger the members' Log adds one to each.
  WriteLine(" ");
  if (c == ' ') return;
  WriteLine(std::string(256, c));
  WriteLine(" ");
}

void TLogger::SetName(const std::string& name) {
  Guard guard(*this);
  name_ = name;
  last_prefix_.clear();
}

// ---- TStringsLogger ----

void TStringsLogger::WriteLine(const std::string& line) {
  if (target_) target_->Add(line);
}

void TStringsLogger::Clear() {
  if (target_) target_->Clear();
}

// ---- TBufferedFileLogger ----

TBufferedFileLogger::TBufferedFileLogger(const std::string& file_name, int max_lines, int rotation_days)
    : TStringsLogger(&buffer_), file_name_(file_name), max_lines_(max_lines) {
  if (rotation_days <= 0) return;
  const int32_t age = GetFileAge(file_name_);
  if (age == -1 || age == 0) return;  // no file, or no time (values from 2044 on are negative)
  try {
    const DATE written = PackedToDateTime(age);
    if (std::fabs(Now() - written) < rotation_days) return;
    const DateParts p = DateToParts(written);
    const std::string ext = GetFileExtNoDot(file_name_);
    const std::string moved =
        ChangeWideFileExt(file_name_, Format(".%.4d-%.2d-%.2d.%s", {p.year, p.month, p.day, ext}));
    if (::rename(file_name_.c_str(), moved.c_str()) == 0) {
      // Make the move durable before new lines go to a new file.
      int dir = ::open(std::filesystem::path(moved).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
  } catch (const std::exception&) {
    // A file time that cannot be read or a failed move leaves the file where it is.
  }
}

TBufferedFileLogger::~TBufferedFileLogger() {
  // The thread uses this object, so it must be joined before the last flush and before the members
  // are destroyed.
  StopPeriodicFlush();
  try {
    Flush();
  } catch (...) {
  }
}

void TBufferedFileLogger::SetSizeCap(uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // 0 turns the cap off.
  size_cap_ = bytes;
}

std::string TBufferedFileLogger::PredecessorName(const std::string& file_name) {
  const std::string ext = GetFileExtNoDot(file_name);
  return ext.empty() ? file_name + ".old" : ChangeWideFileExt(file_name, ".old." + ext);
}

void TBufferedFileLogger::WriteLine(const std::string& line) {
  // The buffer is shared with the periodic flush, so even raw lines take the lock.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  buffer_.Add(line);
  // With a limit of 100 the 101st line triggers the write. If the file cannot be opened the count
  // stays above the limit, so each further line tries again.
  if (max_lines_ > 0 && buffer_.Count() > max_lines_) Flush();
}

void TBufferedFileLogger::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  buffer_.Clear();
}

int TBufferedFileLogger::BufferedLines() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return buffer_.Count();
}

void TBufferedFileLogger::Flush() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (buffer_.IsEmpty()) return;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(file_name_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::string block;
  for (const TStringList::Item& item : buffer_.Items()) {
    block += item.Text;
    block += "\r\n";
  }
  if (size_cap_ > 0 && block.size() > size_cap_) {
    // Only the newest whole lines of a block larger than the cap are kept.
    const size_t from = block.find("\r\n", block.size() - size_cap_);
    // Cuts at a line end: with a cap of 10 and three lines of 4 letters (18 bytes with their
    // ends), the search starts at 8, finds the end at 10 and keeps the last 6 bytes. A newest line
    // longer than the cap leaves nothing.
    block.erase(0, from == std::string::npos ? block.size() : from + 2);
  }
  int fd = ::open(file_name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the lines stay for the next flush
  struct stat st {};
  if (size_cap_ > 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + block.size() > size_cap_) {
    ::close(fd);
    ::rename(file_name_.c_str(), PredecessorName(file_name_).c_str());
    // The old descriptor would still write to the renamed file, so the name is opened afresh.
    fd = ::open(file_name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  size_t done = 0;
  while (done < block.size()) {
    ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The lock has been held since the block was built, so no newer line can be dropped here
  // unwritten.
  if (done == block.size()) buffer_.Clear();
}

void TBufferedFileLogger::StartPeriodicFlush(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> guard(flusher_mutex_);
    // The floor keeps an interval of zero from turning the thread into a busy loop.
    flush_interval_ = std::max(interval, std::chrono::milliseconds(10));
  }
  flusher_wake_.notify_all();
  // A thread already running stays and takes the new interval at its next wait.
  if (flusher_.joinable()) return;
  flusher_ = std::thread([this] {
    std::unique_lock<std::mutex> guard(flusher_mutex_);
    while (!stop_flusher_) {
      flusher_wake_.wait_for(guard, flush_interval_);
      if (stop_flusher_) break;
      // Released during the file work, so that a stop or a new interval need not wait for the
      // disk. A stop set meanwhile is seen by the loop's own test.
      guard.unlock();
      Flush();
      guard.lock();
    }
  });
}

void TBufferedFileLogger::StopPeriodicFlush() {
  {
    std::lock_guard<std::mutex> guard(flusher_mutex_);
    // Set under the mutex so that it cannot fall between the thread's test and its wait, where the
    // wake-up would be missed until the interval ran out.
    stop_flusher_ = true;
  }
  flusher_wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

ComPtr<ILogger> solvan::logging::NewMainLogFileLogger(const std::string& file_name) {
  auto logger = MakeCom<TBufferedFileLogger>(file_name, kMainLogLineLimit, 0);
  // The thread holds a plain pointer and no reference, so it does not keep the logger alive.
  logger->StartPeriodicFlush(kMainLogFlushInterval);
  return logger;
}

// ---- TODSLogger ----

void TODSLogger::WriteLine(const std::string& line) { DebugTrace(line); }

bool TODSLogger::WritesNothing() { return !IsDebugTraceOn(); }

std::string TODSLogger::GetLinePrefix() {
  std::string prefix = TLogger::GetLinePrefix();
  if (!prefix_.empty()) prefix += prefix_ + " : ";
  return prefix;
}

// ---- TMultiLogger ----

void TMultiLogger::WriteLine(const std::string& line) {
  for (const ComPtr<ILogger>& l : loggers_)
    if (l) l->Log(line);
}

bool TMultiLogger::WritesNothing() {
  for (const ComPtr<ILogger>& l : loggers_) {
    // An ILogger that is no TLogger cannot be asked, so it counts as writing; null members and an
    // empty list count as silent.
    auto* own = dynamic_cast<TLogger*>(l.get());
    if (l && !(own && own->WritesNothing())) return false;
  }
  return true;
}

void TMultiLogger::Flush() {
  // With auto-flush on, this logger's Log ends here, so members are flushed even when their own
  // auto-flush is off.
  for (const ComPtr<ILogger>& l : loggers_)
    if (l) l->Flush();
}

void TMultiLogger::Clear() {
  for (const ComPtr<ILogger>& l : loggers_)
    if (l) l->Clear();
}

// ---- The process-wide loggers ----

ComPtr<ILogger> MainLogger = MakeCom<TNullLogger>();
// Starts as a real object and not as null, so it can be called before the program entry sets its
// logger.
ComPtr<ILogger> DebugLogger = MakeCom<TNullLogger>();
