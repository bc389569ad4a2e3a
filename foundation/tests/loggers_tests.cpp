/*
 * Checks the text and file behaviour of the loggers: line prefixes, the string list, the fan-out
 * to several loggers, debug output on stderr, buffered log files and the global logger variables.
 * The cases log through ILogger and then inspect what arrived in a TStringList, in captured stderr
 * or in a file under a temporary folder. Where a case needs calls such as BufferedLines or
 * SetSizeCap, it keeps a plain pointer beside the ComPtr that owns the object. The debug switch
 * and MainLogger are shared by the whole process, so a case that changes one must set it back
 * before it ends.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "testing/temp_folder.h"

// The class name appears in log lines, so it stays outside any unnamed namespace.

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateParts;
using solvan::logging::FormatLinePrefix;
using solvan::logging::NewMainLogFileLogger;
using solvan::files::SetDebugTraceOnForTesting;

struct EInOutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace {

namespace fs = std::filesystem;

// Counts CR LF pairs, so a lone LF or a last line without an ending adds nothing: "a\r\nb" gives
// 1.
int CountLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

class LoggerFiles : public ::testing::Test {
 protected:
  // dir_ is computed from folder_, so folder_ must stay declared before it.
  solvan::testing::TempFolder folder_{"solvan-log"};
  fs::path dir_ = fs::path(folder_.Path()).parent_path();
};

TEST(LoggerPrefix, LineFormTable) {
  DateParts at;
  at.year = 2006;
  at.month = 5;
  at.day = 1;
  at.hour = 7;
  at.minute = 3;
  at.second = 9;
  at.millisecond = 25;
  struct Case {
    int64_t elapsed_ms;
    uint32_t thread;
    std::string name, expected;
  };
  // Elapsed time reads minutes, seconds, milliseconds, and whole hours drop out: 75000 ms is
  // 01.15.000, while 3720000 ms is 62 minutes and shows as 02.00.000. The thread number is padded
  // to six places but never cut, as the eight-digit row shows. An empty name leaves out its " : "
  // as well.
  const Case cases[] = {
      {0, 1234, "", "01-May-2006 07:03:09:025 : 00.00.000 : [  1234] : "},
      {75000, 1234, "SRVC", "01-May-2006 07:03:09:025 : 01.15.000 : [  1234] : SRVC : "},
      {3720000, 7, "", "01-May-2006 07:03:09:025 : 02.00.000 : [     7] : "},
      {1500, 12345678, "", "01-May-2006 07:03:09:025 : 00.01.500 : [12345678] : "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLinePrefix(at, c.elapsed_ms, c.thread, c.name), c.expected);
}

TEST(StringLogger, LinesExceptionsAndSeparators) {
  TStringList lines;
  ComPtr<ILogger> log = MakeCom<TStringsLogger>(&lines);
  log->Log("first");
  log->LogFmt("%d items", {3});
  log->LogException("Saving", EInOutError("Disk full"));
  log->SetName("SRVC");
  // An empty message still makes a line, which then ends right after the name.
  log->Log("");
  // The checks below index the list, so the case has to stop here if a line is missing.
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_NE(lines[0].find(" : 00.00.000 : ["), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("] : first")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] : 3 items")) << lines[1];
  EXPECT_NE(lines[2].find("] : EXCEPTION (EInOutError) : Saving : Disk full"), std::string::npos);
  EXPECT_TRUE(lines[3].ends_with("] : SRVC : ")) << lines[3];

  lines.Clear();
  log->WriteSeparator('=');
  log->WriteSeparator(' ');
  // A visible separator is three entries: a blank, 256 repeated characters and a blank. A blank
  // separator is a single entry, which makes four in all. None of them carries a prefix, although
  // the name SRVC is still set.
  EXPECT_EQ(lines.Strings(), (std::vector<std::string>{" ", std::string(256, '='), " ", " "}));
  log->Clear();
  EXPECT_EQ(lines.Count(), 0);
}

TEST(MultiLogger, MembersAddTheirOwnPrefixesAndErrorsStopTheFanOut) {
  struct Failing : TStringsLogger {
    using TStringsLogger::TStringsLogger;
    // Log ends in WriteLine, so overriding this one method is enough to make each logged line
    // fail.
    void WriteLine(const std::string&) override { throw std::runtime_error("member failed"); }
  };
  // The loggers receive plain pointers to these lists, so the lists are declared first and outlive
  // them.
  TStringList a, b, c;
  ComPtr<ILogger> first = MakeCom<TStringsLogger>(&a);
  first->SetName("A");
  ComPtr<ILogger> multi = MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{first, MakeCom<TStringsLogger>(&b)});
  multi->WriteSeparator('-');
  // The three separator lines pass through the fan-out as ordinary text, and each member puts its
  // own prefix before them. That differs from a separator written straight to a string logger:
  // here the list of the member named A holds "] : A : ----", and the unnamed one has no name
  // part.
  ASSERT_EQ(a.Count(), 3);
  EXPECT_NE(a[1].find("] : A : ----"), std::string::npos);
  EXPECT_NE(b[0].find("] :  "), std::string::npos);
  multi->Clear();
  EXPECT_EQ(a.Count() + b.Count(), 0);

  ComPtr<ILogger> broken = MakeCom<TMultiLogger>(
      std::vector<ComPtr<ILogger>>{MakeCom<Failing>(&a), MakeCom<TStringsLogger>(&c)});
  EXPECT_THROW(broken->Log("x"), std::runtime_error);
  // The failing member stands first in the vector, so the exception leaves the loop before the
  // second member gets the line.
  EXPECT_EQ(c.Count(), 0);
  // The lock is released on the way out: another thread can still log.
  std::thread other([&] { EXPECT_THROW(broken->Log("again"), std::runtime_error); });
  // A lock still held after the first throw would show as a hang at this join, not as a failed
  // expectation.
  other.join();
}

TEST(DebugOutputLogger, SilentWithoutTheSwitch) {
  // Runs one logger with file descriptor 2 pointed at a temporary file and returns what was
  // written there. The switch is set before the logger is built, and the file must exist before
  // open, which is not asked to create it.
  auto capture = [](bool on) {
    SetDebugTraceOnForTesting(on);
    // Text still buffered for stderr would otherwise land in the capture file and spoil the
    // comparison with an empty string.
    std::fflush(stderr);
    solvan::testing::TempFolder folder("solvan-ods");
    const std::string name = folder.Write("stderr", "");
    int fd = open(name.c_str(), O_RDWR);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    ComPtr<ILogger> log = MakeCom<TODSLogger>("SOLVAN:TV");
    log->Log("tuning");
    log->WriteSeparator('*');
    // Puts the real stderr back before the duplicate is closed; in the other order the descriptor
    // would be lost.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::string out = solvan::testing::ReadFile(name);
    SetDebugTraceOnForTesting(false);
    return out;
  };
  EXPECT_EQ(capture(false), "");
  std::string out = capture(true);
  EXPECT_EQ(out.front(), '<');
  // The constructor argument takes the place of the logger name, and the line ends in LF alone,
  // unlike the CR LF of the log files.
  EXPECT_NE(out.find("] : SOLVAN:TV : tuning\n"), std::string::npos);
}

// What callers may skip building lines for: a logger that drops them all,
// the debug output without the switch, a fan-out whose members all drop.
TEST(DebugOutputLogger, WritesNothingOnlyWhileEveryLineIsDropped) {
  TStringList lines;
  const auto null_logger = [] { return ComPtr<ILogger>(MakeCom<TNullLogger>()); };
  const auto ods = [] { return ComPtr<ILogger>(MakeCom<TODSLogger>("")); };
  const auto strings = [&] { return ComPtr<ILogger>(MakeCom<TStringsLogger>(&lines)); };
  const struct {
    const char* name;
    ComPtr<TLogger> logger;
    bool silent_off, silent_on;  // without and with the debug switch
  } cases[] = {
      {"null", MakeCom<TNullLogger>(), true, true},
      {"debug output", MakeCom<TODSLogger>(""), true, false},
      {"strings", MakeCom<TStringsLogger>(&lines), false, false},
      {"null and debug output", MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{null_logger(), ods()}), true, false},
      {"debug output and strings", MakeCom<TMultiLogger>(std::vector<ComPtr<ILogger>>{ods(), strings()}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same object is asked under both settings, so WritesNothing has to follow the switch as
    // it is now and may not keep an answer from construction.
    SetDebugTraceOnForTesting(false);
    EXPECT_EQ(c.logger->WritesNothing(), c.silent_off);
    SetDebugTraceOnForTesting(true);
    EXPECT_EQ(c.logger->WritesNothing(), c.silent_on);
  }
  SetDebugTraceOnForTesting(false);
}

TEST_F(LoggerFiles, NoLimitWritesOnlyOnFlushOrRelease) {
  // Nothing here creates the logs folder, so the logger has to make it when it first writes.
  const fs::path file = dir_ / "logs" / "a.log";
  {
    // The ComPtr owns the object; raw is valid only inside this block.
    auto* raw = new TBufferedFileLogger(file.string(), 0, 0);
    ComPtr<ILogger> log(raw);
    for (int i = 0; i < 500; ++i) log->Log("line");
    EXPECT_FALSE(fs::exists(file));
    log->Flush();
    EXPECT_EQ(CountLines(solvan::testing::ReadFile(file)), 500);
    // WriteLine adds no prefix, which is why the file can end in a bare "raw" line.
    log->WriteLine("raw");
    EXPECT_EQ(raw->BufferedLines(), 1);
  }
  // Leaving the block released the last reference, and that wrote the one buffered line: 500 + 1 =
  // 501.
  std::string text = solvan::testing::ReadFile(file);
  EXPECT_EQ(CountLines(text), 501);
  EXPECT_TRUE(text.ends_with("\nraw\r\n"));
}

TEST_F(LoggerFiles, LimitFlushesOnTheLineAfterIt) {
  const fs::path file = dir_ / "b.log";
  ComPtr<ILogger> log = MakeCom<TBufferedFileLogger>(file.string(), 100, 0);
  // With a limit of 100, the hundredth line still stays in memory. The next one writes the whole
  // buffer, so the file appears with 101 lines at once.
  for (int i = 0; i < 100; ++i) log->Log("x");
  EXPECT_FALSE(fs::exists(file));
  log->Log("x");
  EXPECT_EQ(CountLines(solvan::testing::ReadFile(file)), 101);

  ComPtr<ILogger> auto_log = MakeCom<TBufferedFileLogger>((dir_ / "c.log").string(), 0, 0);
  auto_log->EnableAutoFlush();
  auto_log->Log("at once");
  EXPECT_EQ(CountLines(solvan::testing::ReadFile(dir_ / "c.log")), 1);
}

// A file at its cap moves to its one predecessor and starts anew; a block
// larger than the cap keeps its newest lines.
TEST_F(LoggerFiles, SizeCapRotatesToOnePredecessor) {
  const fs::path file = dir_ / "OVTV.log";
  const fs::path old = dir_ / "OVTV.old.log";
  // The mark goes before the extension, or at the end of a name that has none.
  EXPECT_EQ(TBufferedFileLogger::PredecessorName(file.string()), old.string());
  EXPECT_EQ(TBufferedFileLogger::PredecessorName("/x/noext"), "/x/noext.old");
  auto* raw = new TBufferedFileLogger(file.string(), 0, 0);
  ComPtr<ILogger> log(raw);
  raw->SetSizeCap(100);
  auto write = [&](char c) {  // 40 bytes with CR LF
    log->WriteLine(std::string(38, c));
    log->Flush();
  };
  write('a');
  write('b');
  EXPECT_EQ(fs::file_size(file), 80u);
  EXPECT_FALSE(fs::exists(old));
  write('c');  // would make 120
  EXPECT_EQ(solvan::testing::ReadFile(old), std::string(38, 'a') + "\r\n" + std::string(38, 'b') + "\r\n");
  EXPECT_EQ(solvan::testing::ReadFile(file), std::string(38, 'c') + "\r\n");
  write('d');
  write('e');  // the second rotation replaces the first predecessor
  EXPECT_EQ(solvan::testing::ReadFile(old), std::string(38, 'c') + "\r\n" + std::string(38, 'd') + "\r\n");
  EXPECT_EQ(solvan::testing::ReadFile(file), std::string(38, 'e') + "\r\n");

  // Five lines make one block of 200 bytes against a cap of 100. Two lines take 80 bytes and a
  // third would make 120, so only y and z remain, and the earlier e line has left the file too.
  for (char c : std::string("vwxyz")) log->WriteLine(std::string(38, c));
  log->Flush();
  EXPECT_EQ(solvan::testing::ReadFile(file), std::string(38, 'y') + "\r\n" + std::string(38, 'z') + "\r\n");
  log->Log("and the logger goes on");
  log->Flush();
  EXPECT_NE(solvan::testing::ReadFile(file).find("and the logger goes on"), std::string::npos);
  // The prefixed line takes about 74 bytes, too many to join the 80 already there, so it starts a
  // new file within the cap.
  EXPECT_LE(fs::file_size(file), 100u);
}

TEST_F(LoggerFiles, UnwritableFileKeepsItsLines) {
  // A plain file in the folder's place makes both creating the folder and opening the log fail,
  // whatever rights the test runs with.
  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  const fs::path file = dir_ / "blocker" / "d.log";
  auto* raw = new TBufferedFileLogger(file.string(), 0, 0);
  ComPtr<ILogger> log(raw);
  log->Log("one");
  log->Log("two");
  EXPECT_NO_THROW(log->Flush());
  // A failed write keeps its lines in order to try again, so the later flush delivers all three.
  EXPECT_EQ(raw->BufferedLines(), 2);
  fs::remove(dir_ / "blocker");
  log->Log("three");
  log->Flush();
  EXPECT_EQ(raw->BufferedLines(), 0);
  EXPECT_EQ(CountLines(solvan::testing::ReadFile(file)), 3);
}

TEST_F(LoggerFiles, RotationByAgeTable) {
  struct Case {
    int64_t age_seconds;
    int rotation_days;
    bool moved;
  };
  // The move happens once the age reaches the given number of full days: 23 hours stays, 24 hours
  // moves. Zero days turns rotation off.
  const Case cases[] = {
      {23 * 3600, 1, false},
      {24 * 3600, 1, true},
      {3 * 24 * 3600, 1, true},
      {3 * 24 * 3600, 0, false},
      {3 * 24 * 3600, 4, false},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "tv.log";
    std::ofstream(file) << "old\r\n";
    const time_t written = time(nullptr) - c.age_seconds;
    struct timeval times[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(utimes(file.c_str(), times), 0);
    // The name set aside carries the local date of the file's last write, not today's date.
    std::tm local{};
    localtime_r(&written, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const fs::path aside = dir_ / (std::string("tv.") + date + ".log");
    // The target already exists, so a move has to replace it; without a move it keeps this text
    // and the comparison below is false.
    std::ofstream(aside) << "replaced by the move\r\n";

    { ComPtr<ILogger> log = MakeCom<TBufferedFileLogger>(file.string(), 0, c.rotation_days); }
    // The logger was released without a line, so nothing has recreated the file after a move.
    EXPECT_EQ(!fs::exists(file), c.moved) << c.age_seconds;
    EXPECT_EQ(solvan::testing::ReadFile(aside) == "old\r\n", c.moved) << c.age_seconds;
    fs::remove(file);
    fs::remove(aside);
  }
}

TEST_F(LoggerFiles, PeriodicFlushAndManyThreads) {
  const fs::path file = dir_ / "main.log";
  auto* raw = new TBufferedFileLogger(file.string(), 0, 0);
  ComPtr<ILogger> log(raw);
  // No Flush call follows until the threads are done, so the first line can reach the disk only
  // through the timer. The loop below waits about two seconds at most.
  raw->StartPeriodicFlush(std::chrono::milliseconds(20));
  log->Log("soon on disk");
  // The file may show before its first line does.
  for (int i = 0; i < 200 && CountLines(solvan::testing::ReadFile(file)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(CountLines(solvan::testing::ReadFile(file)), 1);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 250; ++i) log->LogFmt("thread %d line %d", {t, i});
    });
  for (auto& th : threads) th.join();
  log->Flush();
  std::string text = solvan::testing::ReadFile(file);
  // 4 threads of 250 lines plus the first line make 1001. The timer keeps flushing meanwhile, so a
  // line lost or written twice between buffer and file would change the count.
  EXPECT_EQ(CountLines(text), 1001);
  EXPECT_NE(text.find("] : thread 3 line 249\r\n"), std::string::npos);
}

TEST_F(LoggerFiles, MainLogKeepsMemoryBounded) {
  const fs::path file = dir_ / "OVTV.log";
  ComPtr<ILogger> log = NewMainLogFileLogger(file.string());
  // Runs one line past the limit, and that extra line triggers the write; no Flush is called.
  for (int i = 0; i <= kMainLogLineLimit; ++i) log->Log("line");
  EXPECT_EQ(CountLines(solvan::testing::ReadFile(file)), kMainLogLineLimit + 1);
}

TEST(GlobalLoggers, StartAsDoNothingLoggers) {
  ASSERT_TRUE(MainLogger);
  ASSERT_TRUE(DebugLogger);
  MainLogger->Log("into the void");
  MainLogger->Flush();
  TStringList lines;
  ComPtr<ILogger> saved = MainLogger;
  MainLogger = MakeCom<TStringsLogger>(&lines);
  MainLogger->Log("kept");
  // The list is local, so the string logger must be out of the global before the list is
  // destroyed.
  MainLogger = saved;
  EXPECT_EQ(lines.Count(), 1);
}

}  // namespace
