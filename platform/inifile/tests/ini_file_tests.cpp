/*
 * Checks INI reading and writing at two levels. The document tests parse literal bytes, in some
 * rows write one value, then compare both the resulting bytes and the values looked up. The file
 * tests work on a path in a temporary folder and look at contents, mode, error text and what is
 * left on disk. The last one forks a writer and keeps reading the same file from the parent until
 * the child has ended.
 */
#include "platform/inifile/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

using solvan::ini::LoadIniFile;
using solvan::ini::ReadIniInteger;
using solvan::ini::ReadIniString;
using solvan::ini::SaveIniFile;
using solvan::ini::TIniDocument;
using solvan::ini::WriteIniString;
using solvan::ini::WriteIniStrings;

namespace {

struct Write {
  const char* section;
  const char* key;
  const char* value;
};
struct Read {
  const char* section;
  const char* key;
  std::optional<std::string> expected;  // nullopt: no such key
};

TEST(IniDocument, ReadsAndWritesByTheProfileRules) {
  // The rows also fix where new lines go. In "write into an existing section" c=3 lands after "
  // odd line", the last non-blank line of [s], and before the blank line that sets off [t]. A new
  // section gets a blank line ahead of it, except in an empty file.
  const struct Case {
    const char* name;
    std::string before;
    std::optional<Write> write;
    // Compared only when the row has a write; the other rows leave it empty and must give back
    // `before`.
    std::string after;  // the bytes after the write
    std::vector<Read> reads;  // after the write
  } cases[] = {
      {"names without regard to case", "[Playlist]\nFile1=/a.mp3\n", {}, "",
       {{"PLAYLIST", "file1", "/a.mp3"}, {"playlist", "File2", std::nullopt}, {"other", "File1", std::nullopt}}},
      {"Unicode names fold", "[Caf\xC3\xA9]\n\xC3\x89t\xC3\xA9=1\n", {}, "",
       {{"CAF\xC3\x89", "\xC3\xA9t\xC3\xA9", "1"}}},
      {"the first key and the first section win", "[s]\nk=first\nK=second\n[S]\nk=third\nonly=later\n", {}, "",
       {{"s", "k", "first"}, {"s", "only", std::nullopt}}},
      {"padded names and values, quotes", "[ s ]\n  key  =   value with  inner \t\nq=\" x \"\nr='y\n", {}, "",
       {{"s", "key", "value with  inner"}, {"s", "q", " x "}, {"s", "r", "'y"}}},
      {"a backslash is an ordinary character", "[graph]\nfile=C:\\new\\t.grf\n", {}, "",
       {{"graph", "file", "C:\\new\\t.grf"}}},
      {"comments, odd lines and keys before any section", "k=v\n; a=1\n[s]\n# c=d\nno equals\n=v\n", {}, "",
       {{"", "k", std::nullopt}, {"s", "# c", std::nullopt}, {"s", "no equals", std::nullopt}}},
      {"write into an existing section", "; top\n[s]\na=1\n  odd line\n\n[t]\nb=2\n", Write{"S", "c", "3"},
       "; top\n[s]\na=1\n  odd line\nc=3\n\n[t]\nb=2\n", {{"s", "c", "3"}, {"t", "b", "2"}}},
      {"write a new section, CR LF kept", "[s]\r\na=1\r\n", Write{"New", "k", "v"},
       "[s]\r\na=1\r\n\r\n[New]\r\nk=v\r\n", {{"new", "K", "v"}, {"s", "a", "1"}}},
      {"write over a duplicate key", "[s]\n  A = old ; x\na=second\n", Write{"s", "a", "new"},
       "[s]\n  A =new\na=second\n", {{"s", "a", "new"}}},
      {"write into a file without a last line end", "[s]\na=1", Write{"s", "b", "2"}, "[s]\na=1\nb=2\n",
       {{"s", "a", "1"}, {"s", "b", "2"}}},
      {"write into an empty file", "", Write{"/v/(a)/[b].avi", "ResumeTime", "12.5"},
       "[/v/(a)/[b].avi]\nResumeTime=12.5\n", {{"/v/(a)/[b].avi", "resumetime", "12.5"}}},
      {"a byte-order mark stays", "\xEF\xBB\xBF[s]\na=1\n", Write{"s", "a", "2"}, "\xEF\xBB\xBF[s]\na=2\n",
       {{"s", "a", "2"}}},
      {"Windows-1252 stays so", "[s]\nt=Caf\xE9\n", Write{"s", "u", "\xC3\x9C\xE2\x82\xAC"},
       "[s]\nt=Caf\xE9\nu=\xDC\x80\n", {{"s", "t", "Caf\xC3\xA9"}, {"s", "u", "\xC3\x9C\xE2\x82\xAC"}}},
      {"Windows-1252 becomes UTF-8 for a character it lacks", "[s]\nt=Caf\xE9\n", Write{"s", "u", "\xE2\x86\x92"},
       "[s]\nt=Caf\xC3\xA9\nu=\xE2\x86\x92\n", {{"s", "t", "Caf\xC3\xA9"}, {"s", "u", "\xE2\x86\x92"}}},
      {"Windows-1252 that would read as UTF-8 becomes UTF-8", "[s]\nt=\xC3\xA9\nx=\xE9\n", Write{"s", "x", "1"},
       "[s]\nt=\xC3\x83\xC2\xA9\nx=1\n", {{"s", "t", "\xC3\x83\xC2\xA9"}}},
  };
  for (const Case& c : cases) {
    TIniDocument doc(c.before);
    if (c.write) {
      doc.WriteString(c.write->section, c.write->key, c.write->value);
      // The last row shows why exact bytes matter: writing x=1 removes \xE9, the one byte that
      // kept the file from being valid UTF-8. Left as they were, the bytes C3 A9 would next be
      // read as one character instead of two, so the file has to turn into UTF-8.
      EXPECT_EQ(doc.Bytes(), c.after) << c.name;
      // What was written reads the same from the bytes.
      TIniDocument again(doc.Bytes());
      EXPECT_EQ(again.Bytes(), doc.Bytes()) << c.name;
    } else {
      // Parsing alone must lose nothing: padding, quotes, comments and duplicate keys all come
      // back as they were.
      EXPECT_EQ(doc.Bytes(), c.before) << c.name;
    }
    for (const Read& r : c.reads) {
      // No row expects this text, so a Find that reports a hit without filling the value fails
      // below.
      std::string value = "untouched";
      const bool found = doc.Find(r.section, r.key, value);
      EXPECT_EQ(found, r.expected.has_value()) << c.name << ": " << r.section << "/" << r.key;
      if (r.expected) {
        EXPECT_EQ(value, *r.expected) << c.name << ": " << r.section << "/" << r.key;
      }
      EXPECT_EQ(doc.ValueExists(r.section, r.key), r.expected.has_value()) << c.name;
    }
  }
}

// The default is -1 so that it differs from 0: "abc" has no leading digits and gives 0, while the
// empty value of f and the missing key give the default. 99999999999 is beyond 32 bits and clamps
// to INT32_MAX.
TEST(IniDocument, WholeNumbersFromTheLeadingDigits) {
  TIniDocument doc("[p]\na=42\nb=  7 \nc=12abc\nd=-3\ne=abc\nf=\ng=99999999999\nh=+5\n");
  const struct {
    const char* key;
    int32_t expected;
  } cases[] = {{"a", 42}, {"b", 7},  {"c", 12},        {"d", -3},     {"e", 0},
               {"f", -1}, {"g", INT32_MAX}, {"h", 5}, {"missing", -1}};
  for (const auto& c : cases) EXPECT_EQ(doc.ReadInteger("p", c.key, -1), c.expected) << c.key;
}

TEST(IniDocument, NamesInFileOrderOnce) {
  TIniDocument doc("x=0\n[One]\nb=1\nA=2\nB=3\n[two]\nc=4\n[ONE]\nz=5\n");
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"One", "two"}));
  // B=3 repeats b under case folding, so b is listed once in its first spelling. The z of the
  // second [ONE] is left out because only the first matching section counts.
  EXPECT_EQ(doc.KeyNames("one"), (std::vector<std::string>{"b", "A"}));
  EXPECT_TRUE(doc.SectionExists("TWO"));
  EXPECT_FALSE(doc.SectionExists("three"));
  EXPECT_TRUE(doc.KeyNames("three").empty());
}

TEST(IniDocument, TextsThatCouldNotBeReadBackAreRefused) {
  const std::string before = "[s]\na=1\n";
  TIniDocument doc(before);
  // Each text would change meaning when read back: key "k=v" with value 1, for instance, would
  // come back as key k with value "v=1". The key of two blanks trims to an empty one.
  const Write bad[] = {{"s", "a", "1\nagsid=2"}, {"s", "a", "x\ry"}, {"s\n[t]", "a", "1"}, {"s", "", "1"},
                       {"s", "  ", "1"},        {"s", "k=v", "1"},  {"s", "[t]", "1"},   {"s", "; c", "1"},
                       {"s", "#c", "1"}};
  for (const Write& w : bad) {
    EXPECT_THROW(doc.WriteString(w.section, w.key, w.value), std::invalid_argument) << w.key << "=" << w.value;
    // One document serves all rows, so a refused write that left a partial change behind would
    // show here.
    EXPECT_EQ(doc.Bytes(), before);
  }
}

class IniFiles : public ::testing::Test {
 protected:
  // Must stay declared before file_, whose initialiser uses it; members are initialised in
  // declaration order.
  solvan::testing::TempFolder folder_{"solvan-ini"};
  std::string file_ = folder_.File("station.ini");
};

TEST_F(IniFiles, AMissingFileGivesTheDefaultsAndIsCreatedByAWrite) {
  EXPECT_EQ(ReadIniString(file_, "station", "agsid", "none"), "none");
  EXPECT_EQ(ReadIniInteger(file_, "station", "agsid", 7), 7);
  WriteIniString(file_, "station", "agsid", "720384965");
  EXPECT_EQ(solvan::testing::ReadFile(file_), "[station]\nagsid=720384965\n");
  EXPECT_EQ(ReadIniInteger(file_, "STATION", "AgsId", 7), 720384965);
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Dir()), {}), 1);
}

TEST_F(IniFiles, AReplacedFileKeepsItsMode) {
  folder_.Write("station.ini", "[media]\nurl=http://h/q?x=1\n");
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  WriteIniString(file_, "station", "agsid", "1");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The write renames a new file over the old one, so the mode survives only if it is carried
  // over. The mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(solvan::testing::ReadFile(file_), "[media]\nurl=http://h/q?x=1\n\n[station]\nagsid=1\n");
}

TEST_F(IniFiles, FailuresNameTheFile) {
  try {
    LoadIniFile(folder_.Dir());
    FAIL() << "a folder read as a file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read \"" + folder_.Dir() + "\" : Is a directory");
  }
  const std::string lost = folder_.File("no/such/list.pls");
  // The missing file itself would be fine, but its parent folder does not exist either, so the
  // write has nowhere to put its temporary file.
  EXPECT_THROW(WriteIniString(lost, "playlist", "File1", "/a.mp3"), std::runtime_error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Dir()), {}), 0);
}

// The batch lands as the same writes one at a time would, whichever part of
// the file each value goes to, and keeps the file as it was when one of its
// texts is refused.
TEST_F(IniFiles, ABatchWritesAsSingleWritesDoAndReplacesTheFileOnce) {
  const std::string start = "[a]\nx=1\n\n[b]\ny=2\n";
  const std::vector<solvan::ini::TIniValue> values = {
      {"7", "freq", "dvbt:506000"}, {"7", "name", "One"},    // a new section, then a key added at the end
      {"A", "z", "3"},                                        // a key added to an earlier section
      {"7", "NAME", "Uno"},                                   // a key added at the end, written again
      {"b", "y", "4"},           {"9", "freq", "dvbt:522000"}, {"7", "long-name", "One (P)"},
  };
  folder_.Write("single.ini", start);
  for (const auto& v : values) WriteIniString(folder_.File("single.ini"), v.Section, v.Key, v.Value);
  folder_.Write("station.ini", start);
  WriteIniStrings(file_, values);
  EXPECT_EQ(solvan::testing::ReadFile(file_), solvan::testing::ReadFile(folder_.File("single.ini")));
  EXPECT_EQ(ReadIniString(file_, "7", "name", ""), "Uno");
  // Sections follow the order of their first write, so 7 precedes 9; "A" matches [a] and adds
  // none.
  EXPECT_EQ(LoadIniFile(file_).SectionNames(), (std::vector<std::string>{"a", "b", "7", "9"}));

  folder_.Write("station.ini", start);
  // The first value is acceptable and the second is not. The unchanged file shows that the batch
  // is checked in full before anything is saved.
  EXPECT_THROW(WriteIniStrings(file_, {{"1", "name", "ok"}, {"2", "name", "two\nlines"}}), std::invalid_argument);
  EXPECT_EQ(solvan::testing::ReadFile(file_), start);
}

// A reader in another process sees one whole version or the other while a
// writer rewrites the file over and over.
TEST_F(IniFiles, AReaderNeverSeesAHalfWrittenFile) {
  std::string body = "[playlist]\n";
  // Brings the file to nearly 7 KB with File200 close to its end, so a truncated copy would lack
  // that key.
  for (int i = 1; i <= 200; ++i) body += "File" + std::to_string(i) + "=/music/album/track " + std::to_string(i) + ".mp3\n";
  folder_.Write("station.ini", body + "[end]\nmark=0\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      // The mark's length runs through 1 to 6 and 0, so the file's size changes from one version
      // to the next.
      for (int i = 1; i <= 40; ++i) WriteIniString(file_, "end", "mark", std::string(static_cast<size_t>(i % 7), 'x'));
    } catch (...) {
      status = 1;
    }
    // Leaves without running destructors or exit handlers, so the child does not remove the
    // temporary folder or go on as a second test runner.
    _exit(status);
  }
  int reads = 0;
  int status = 0;
  for (;;) {
    // Sampled before the read, so at least one read happens after the writer has finished.
    const bool done = waitpid(child, &status, WNOHANG) == child;
    TIniDocument doc = LoadIniFile(file_);
    ASSERT_EQ(doc.ReadString("playlist", "File200", ""), "/music/album/track 200.mp3");
    const std::string mark = doc.ReadString("end", "mark", "missing");
    // An empty mark passes too, since find_first_not_of finds nothing in it; i = 7 writes one.
    // "missing" would fail.
    ASSERT_TRUE(mark == "0" || mark.find_first_not_of('x') == std::string::npos) << mark;
    ++reads;
    if (done) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(reads, 1);
  // The last write had i = 40, and 40 % 7 is 5, so five x's remain.
  EXPECT_EQ(ReadIniString(file_, "end", "mark", ""), std::string(40 % 7, 'x'));
}

}  // namespace
