/*
 * Checks helpers for paths, packed dates, file times, class names in the registry and failed
 * HRESULTs, mostly with tables of input and expected result. The date cases rest on one 32-bit
 * form with two-second steps: DateTimeToPacked and PackedToDateTime convert to and from it, and
 * the comparisons and file time functions inherit its rounding and its range of years. Cases that
 * need files use a fixture that sets their modification times, and the registry case works under a
 * ScopedTestRegistry. The PATH case changes the process environment and writes the former value
 * back.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/path_utils.h"
#include "platform/com/com_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::com::ComError;
using solvan::com::MakeHResult;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnix;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::files::DateConversionError;

namespace {

TEST(PathRoutines, ResolveRelativePathTable) {
  const std::string base = "/themes/blue/default.resources";
  struct Case {
    std::string base, path, expected;
  };
  // A relative path replaces the file name of the base. Rooted paths and those with a scheme come
  // back unchanged, even "apic:" without slashes. ".." is kept as written, not folded, and a base
  // without a folder adds nothing.
  const Case cases[] = {
      {base, "icons/a.png", "/themes/blue/icons/a.png"},
      {base, "a.png", "/themes/blue/a.png"},
      {base, "/media/x.png", "/media/x.png"},
      {base, "http://host/x.png", "http://host/x.png"},
      {base, "apic:song.mp3", "apic:song.mp3"},
      {base, "../shared/x.png", "/themes/blue/../shared/x.png"},
      {"default.resources", "a.png", "a.png"},
      {"default.resources", "icons/a.png", "icons/a.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveRelativePath(c.base, c.path), c.expected) << c.path;
}

TEST(PathRoutines, NameAndExtensionTable) {
  // One trailing slash is ignored when looking for the last part, but the root stays "/" instead
  // of becoming empty.
  EXPECT_EQ(ExtractLastPathPart("/music/"), "music");
  EXPECT_EQ(ExtractLastPathPart("/music/album"), "album");
  EXPECT_EQ(ExtractLastPathPart("/"), "/");
  EXPECT_EQ(ExtractWideFileName("/a/b.c"), "b.c");
  EXPECT_EQ(ExtractWideFileName("plain"), "plain");
  struct Case {
    std::string path, ext, no_dot, changed;
  };
  // Only a dot in the last path part counts, so "/a.b/song" has no extension and ".log" is
  // appended. Of several dots the last one wins, and a trailing dot is itself the extension "."
  // which gets replaced.
  const Case cases[] = {
      {"/a/song.mp3", ".mp3", "mp3", "/a/song.log"},
      {"/a.b/song", "", "", "/a.b/song.log"},
      {"/a/archive.tar.gz", ".gz", "gz", "/a/archive.tar.log"},
      {"/a/trailing.", ".", "", "/a/trailing.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractWideFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(GetFileExtNoDot(c.path), c.no_dot) << c.path;
    EXPECT_EQ(ChangeWideFileExt(c.path, ".log"), c.changed) << c.path;
  }
  // Just one slash is taken off, not the whole run.
  EXPECT_EQ(ExcludeWideTrailingBackslash("/a/b//"), "/a/b/");
  // A scheme or a folder part makes a text an image path, and blanks around it do not matter. A
  // bare file name does not qualify.
  EXPECT_TRUE(IsImageSourcePath(" http://x/y.jpg "));
  EXPECT_TRUE(IsImageSourcePath("wmpic:song"));
  EXPECT_TRUE(IsImageSourcePath("pictures/a.jpg"));
  EXPECT_FALSE(IsImageSourcePath("background.png"));
}

TEST(PathRoutines, AddFolderToPathComparesWholeEntries) {
  const char* saved = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  setenv("PATH", "/usr/bin:/opt/solvan/", 1);
  AddFolderToPath("/opt/solvan");
  AddFolderToPath("/usr/bin/");
  // A trailing slash is ignored on either side of the comparison, so both folders count as listed
  // and PATH keeps its exact text.
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/opt/solvan/");
  AddFolderToPath("/opt/solv");  // a prefix of a listed entry is not that entry
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/opt/solvan/:/opt/solv");
  setenv("PATH", old.c_str(), 1);
}

DATE At(int y, int mo, int d, int h, int mi, int s, int ms = 0) { return DateFromParts(y, mo, d, h, mi, s, ms); }

TEST(PackedDates, PackingTable) {
  struct Case {
    DATE date;
    int32_t packed;
  };
  // The fields are year minus 1980 from bit 25, month from bit 21, day from bit 16, hour from bit
  // 11, minute from bit 5 and half the seconds. So 1 January 1980 is (1 << 21) | (1 << 16) =
  // 0x00210000, and 1.999 seconds still packs as 0. Years before 1980 or after 2107 do not fit the
  // seven year bits and give 0.
  const Case cases[] = {
      {0, 0},
      {At(1975, 6, 1, 12, 0, 0), 0},
      {At(1979, 12, 31, 23, 59, 59), 0},
      {At(1980, 1, 1, 0, 0, 0), 0x00210000},
      {At(1980, 1, 1, 0, 0, 1, 999), 0x00210000},
      {At(2006, 5, 1, 17, 30, 0), static_cast<int32_t>((26u << 25) | (5u << 21) | (1u << 16) | (17u << 11) | (30u << 5))},
      {At(2107, 12, 31, 23, 59, 59), static_cast<int32_t>(0xFF9FBF7Du)},
      {At(2108, 1, 1, 0, 0, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToPacked(c.date), c.packed) << c.date;
  // Zero is accepted although its month and day fields are 0: it is the result for dates that
  // cannot be packed and maps to date 0.
  EXPECT_EQ(PackedToDateTime(0), 0);
  // 43.5 seconds are stored as 21 steps and come back as 42.
  EXPECT_EQ(PackedToDateTime(DateTimeToPacked(At(2010, 2, 28, 8, 15, 43, 500))), At(2010, 2, 28, 8, 15, 42));
}

TEST(PackedDates, InvalidFieldsRaise) {
  // A valid value, midnight on 1 May 2006, so the rows built on it fail through the one field they
  // add.
  const uint32_t ok = (26u << 25) | (5u << 21) | (1u << 16);
  const uint32_t bad[] = {
      (26u << 25) | (1u << 16),                // month 0
      (26u << 25) | (13u << 21) | (1u << 16),  // month 13
      (26u << 25) | (2u << 21) | (30u << 16),  // 30 February
      ok | (24u << 11),                        // hour 24
      ok | (60u << 5),                         // minute 60
      ok | 30u,                                // 60 seconds
  };
  for (uint32_t v : bad) EXPECT_THROW(PackedToDateTime(static_cast<int32_t>(v)), DateConversionError) << std::hex << v;
}

// The result is the difference of the packed values, so its size is in packed units and mainly its
// sign is of use. One hour is 1 << 11 = 2048, and 17:30:00 equals 17:30:01.9 as both have second
// field 0. From 2044 on the year field is at least 64 and reaches bit 31, which a signed
// comparison would take for a negative number.
TEST(PackedDates, ComparisonsAtTwoSecondResolution) {
  EXPECT_LT(PackedTimeDiff(At(2006, 5, 1, 17, 29, 59), At(2006, 5, 1, 17, 30, 0)), 0);
  EXPECT_EQ(PackedTimeDiff(At(2006, 5, 1, 17, 30, 0), At(2006, 5, 1, 17, 30, 1, 900)), 0);
  EXPECT_EQ(PackedTimeDiff(At(2006, 5, 1, 18, 0, 0), At(2006, 5, 1, 17, 0, 0)), 2048);
  // The sign stays right when only the later time has the top bit set.
  EXPECT_GT(PackedTimeDiff(At(2050, 1, 1, 0, 0, 0), At(2040, 1, 1, 0, 0, 0)), 0);

  // The range includes its start and excludes its end. Times are compared in packed form, so
  // 17:59:57 counts as 17:59:56.
  const DATE start = At(2006, 5, 1, 17, 0, 0), end = At(2006, 5, 1, 18, 0, 0);
  EXPECT_TRUE(IsTimeInRange(start, start, end));
  EXPECT_TRUE(IsTimeInRange(At(2006, 5, 1, 17, 59, 57), start, end));
  EXPECT_FALSE(IsTimeInRange(end, start, end));
  EXPECT_FALSE(IsTimeInRange(At(2006, 5, 1, 16, 59, 58), start, end));
}

TEST(PackedDates, Rounding) {
  // Rounds down, never to the nearest: 10:59:59 gives 10:30, and an exact half hour stays as it
  // is.
  EXPECT_EQ(FloorToHalfHour(At(2006, 5, 1, 10, 59, 59)), At(2006, 5, 1, 10, 30, 0));
  EXPECT_EQ(FloorToHalfHour(At(2006, 5, 1, 10, 29, 0)), At(2006, 5, 1, 10, 0, 0));
  EXPECT_EQ(FloorToHalfHour(At(2006, 5, 1, 10, 30, 0)), At(2006, 5, 1, 10, 30, 0));
  EXPECT_EQ(TruncToMinute(At(2006, 5, 1, 10, 29, 58, 750)), At(2006, 5, 1, 10, 29, 0));
}

class FileTimes : public ::testing::Test {
 protected:
  // Creates the file and returns its full path. The time is set after the temporary stream has
  // closed, since writing would update it again.
  std::string Touch(const std::string& name, int64_t mtime) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << "x";
    struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    utimes(path.c_str(), times);
    return path;
  }
  solvan::testing::TempFolder folder_{"solvan-path"};
  std::filesystem::path dir_ = std::filesystem::path(folder_.Path()).parent_path();
};

TEST_F(FileTimes, LastWriteTimesInPackedLocalForm) {
  const int64_t t = 1146504601;  // 2006-05-01 17:30:01 UTC
  std::string file = Touch("a.log", t);
  EXPECT_EQ(GetFileAge(file), DateTimeToPacked(DateFromUnix(t)));
  // The conversion goes through the packed form, so the odd second of 17:30:01 is lost here too.
  EXPECT_EQ(FileTimeToDateTime(t), PackedToDateTime(DateTimeToPacked(DateFromUnix(t))));
  // A missing file gives -1, while a folder has an age like a file.
  EXPECT_EQ(GetFileAge((dir_ / "missing").string()), -1);
  EXPECT_NE(GetFileAge(dir_.string()), -1);
  // The failure value here is -1, not the 0 that DateTimeToPacked gives, and FileTimeToDateTime
  // turns it into date 0.
  EXPECT_EQ(FileTimeToDosDate(0), -1);  // 1970 cannot be packed
  EXPECT_EQ(FileTimeToDateTime(0), 0);
}

TEST_F(FileTimes, VersionTextOfTheBuild) {
  std::string file = Touch("module.so", 1146504601);
  // The file holds a single "x", so the text has to come from the build constants; the file only
  // needs to exist.
  EXPECT_EQ(GetFileVersionText(file), std::to_string(SOLVAN_VERSION_MAJOR) + "." + std::to_string(SOLVAN_VERSION_MINOR) +
                                          "." + std::to_string(SOLVAN_VERSION_RELEASE) + "." +
                                          std::to_string(SOLVAN_VERSION_BUILD));
  EXPECT_EQ(GetFileVersionText((dir_ / "missing.so").string()), "");
}

TEST(ComHelpers, ClassDisplayNameTable) {
  ScopedTestRegistry registry;
  const std::string clsid = "{0A1B2C3D-0000-4000-8000-00AA00BB00CC}";
  struct Case {
    const char* stored;  // nullptr: no value
    std::string expected;
  };
  // A stored text starting with "@" is a reference to a resource, not a name, so it gives the
  // fallback with or without a comma. An empty or absent value does the same.
  const Case cases[] = {
      {"Media Centre Remote", "Media Centre Remote"},
      {"@%SystemRoot%\\system32\\shell32.dll,-22914", "fallback"},
      {"@%no comma", "fallback"},
      {"", "fallback"},
      {nullptr, "fallback"},
  };
  for (const Case& c : cases) {
    // All rows use the same key, so the row without a value must delete what the row before it
    // stored.
    RegKey key = RegKey::Create(RegRoot::ClassesRoot, "CLSID\\" + clsid);
    if (c.stored)
      key.SetString("LocalizedString", c.stored);
    else
      key.DeleteValue("LocalizedString");
    EXPECT_EQ(GetComClassDisplayName(clsid, "fallback"), c.expected) << (c.stored ? c.stored : "(none)");
  }
  // Here the class key itself does not exist.
  EXPECT_EQ(GetComClassDisplayName("{FFFFFFFF-0000-4000-8000-00AA00BB00CC}", "fallback"), "fallback");
}

TEST(ComHelpers, OleCheckTextMessages) {
  EXPECT_NO_THROW(OleCheckText(S_OK, "fine"));
  // S_FALSE is a success code although it is not S_OK, so the test must be on failure, not on
  // inequality with S_OK.
  EXPECT_NO_THROW(OleCheckText(S_FALSE, "fine"));
  struct Case {
    HRESULT code;
    std::string message;
  };
  // A known code gives its system text and an unknown one its eight hex digits; the caller's text
  // follows after " : ".
  const Case cases[] = {
      {E_FAIL, "Unspecified error : Failed to create system device enumerator"},
      {MakeHResult(0x80041234), "OLE error 80041234 : Failed to create system device enumerator"},
  };
  for (const Case& c : cases) {
    try {
      OleCheckText(c.code, "Failed to create system device enumerator");
      // Without this line a call that raises nothing would skip the checks in the handler and
      // pass.
      ADD_FAILURE() << "no error raised";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ComHelpers, OleCheckFmtFormatsAndFailsOnlyOnAFailureCode) {
  EXPECT_NO_THROW(OleCheckFmt(S_OK, "Failed to tune %d on %s", {506000, "card 1"}));
  try {
    OleCheckFmt(E_FAIL, "Failed to tune %d on %s", {506000, "card 1"});
    ADD_FAILURE() << "no error raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), E_FAIL);
    // The message has the same form as with OleCheckText, with the arguments put into the caller's
    // part.
    EXPECT_EQ(std::string(e.what()), "Unspecified error : Failed to tune 506000 on card 1");
  }
}

}  // namespace
