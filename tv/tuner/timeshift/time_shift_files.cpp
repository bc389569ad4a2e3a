/*
 * Keeps a ring of time-shift fragments on disk together with its stub, an INI text that tells
 * readers which fragments exist and what range they cover. The ring changes its copy of the stub
 * under one lock and replaces the file after each change, so a reader finds either the old stub or
 * the new one whole. Begin has to come first: until it names a stub, the other changes do nothing.
 * Readers poll the file's inode and time and parse it again when either differs. Recording tags
 * use the same replacement for a file beside the recording.
 */
#include "tv/tuner/timeshift/time_shift_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "foundation/player_utils.h"
#include "platform/inifile/ini_file.h"

namespace solvan::tv::timeshift {

namespace {

constexpr const char* kStub = "Stub";
// Keeps a damaged count from sending the parser through billions of sections.
constexpr size_t kMaxFragments = 100000;

std::string FragmentSection(size_t n) { return "Fragment " + std::to_string(n); }

// A whole decimal number, sign allowed; nothing else around it.
bool ParseNumber(const std::string& text, int64_t* value) {
  // Twenty characters hold the longest 64-bit value, the lowest one with its sign. A missing key
  // arrives here as an empty text and is refused.
  if (text.empty() || text.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Refuses numbers out of range, text after the number as in "1x", and text without any digits.
  if (errno != 0 || *end != '\0' || end == text.c_str()) return false;
  *value = v;
  return true;
}

// Gives "0A1B2C3D" for "/x/0A1B2C3D.stv-stub". A name whose only dot comes first is kept whole.
std::string Title(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A file that cannot be opened reads as empty, which ParseStub then refuses and ReadRecordingTags
// takes as no tags.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Beside the file, flushed to the disk, then renamed over it.
void ReplaceFile(const std::string& file, const std::string& bytes) {
  // In the same folder, because a rename replaces a file in one step only within one file system.
  // mkstemp fills in the six letters.
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw std::runtime_error("Unable to write \"" + file + "\" : " + std::strerror(errno));
  size_t done = 0;
  // A write may take only part of the bytes or be interrupted by a signal, so it goes on from
  // where it got to.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file for its owner alone, and the new mode lets other users read it. The
  // flush comes before the rename so that a power cut cannot leave the final name on missing data.
  const bool ok = done == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // Kept because close may change errno.
  const int saved = errno;
  ::close(fd);
  if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
    const int reason = ok ? errno : saved;
    ::unlink(temporary.c_str());
    throw std::runtime_error("Unable to write \"" + file + "\" : " + std::strerror(reason));
  }
}

}  // namespace

std::string FormatStub(const TStub& stub) {
  solvan::ini::TIniDocument doc;
  doc.WriteString(kStub, "Version", "1");
  doc.WriteString(kStub, "Folder", stub.Folder);
  doc.WriteString(kStub, "Live", stub.Live ? "1" : "0");
  doc.WriteString(kStub, "Earliest", std::to_string(stub.Earliest));
  doc.WriteString(kStub, "Latest", std::to_string(stub.Latest));
  doc.WriteString(kStub, "Fragments", std::to_string(stub.Fragments.size()));
  for (size_t i = 0; i < stub.Fragments.size(); ++i) {
    // Sections count from 1 while the vector counts from 0, so the first entry becomes "Fragment
    // 1"; ParseStub counts the same way.
    const std::string section = FragmentSection(i + 1);
    doc.WriteString(section, "File", stub.Fragments[i].File);
    doc.WriteString(section, "WallClock", std::to_string(stub.Fragments[i].WallClock));
    doc.WriteString(section, "Start", std::to_string(stub.Fragments[i].Start));
  }
  return doc.Bytes();
}

bool ParseStub(const std::string& bytes, TStub* stub, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = "The stub file is damaged: " + why;
    return false;
  };
  const solvan::ini::TIniDocument doc(bytes);
  // Filled separately and moved out at the very end, so a damaged stub leaves the caller's one
  // untouched.
  TStub out;
  int64_t version = 0, live = 0, count = 0;
  if (!ParseNumber(doc.ReadString(kStub, "Version", ""), &version) || version != 1)
    return fail("no version 1 stub");
  out.Folder = doc.ReadString(kStub, "Folder", "");
  if (out.Folder.empty() || out.Folder.back() != '/') return fail("no folder");
  if (!ParseNumber(doc.ReadString(kStub, "Live", ""), &live) || (live != 0 && live != 1)) return fail("no live flag");
  out.Live = live == 1;
  if (!ParseNumber(doc.ReadString(kStub, "Earliest", ""), &out.Earliest)) return fail("no earliest position");
  if (!ParseNumber(doc.ReadString(kStub, "Latest", ""), &out.Latest)) return fail("no latest position");
  if (!ParseNumber(doc.ReadString(kStub, "Fragments", ""), &count) || count < 0 ||
      static_cast<uint64_t>(count) > kMaxFragments)
    return fail("no fragment count");
  for (int64_t i = 1; i <= count; ++i) {
    const std::string section = FragmentSection(static_cast<size_t>(i));
    TFragment f;
    f.File = doc.ReadString(section, "File", "");
    // A name in the folder, never a way out of it.
    if (f.File.empty() || f.File.find('/') != std::string::npos || f.File == "." || f.File == "..")
      return fail("fragment " + std::to_string(i) + " has no file");
    if (!ParseNumber(doc.ReadString(section, "WallClock", ""), &f.WallClock) ||
        !ParseNumber(doc.ReadString(section, "Start", ""), &f.Start))
      return fail("fragment " + std::to_string(i) + " has no times");
    // Equal starts are allowed, which OpenFragment relies on when it raises a start that went
    // back.
    if (!out.Fragments.empty() && f.Start < out.Fragments.back().Start)
      return fail("fragment " + std::to_string(i) + " starts before the one before it");
    out.Fragments.push_back(std::move(f));
  }
  *stub = std::move(out);
  return true;
}

// Throws std::runtime_error when the file cannot be replaced.
void WriteStubFile(const std::string& file, const TStub& stub) { ReplaceFile(file, FormatStub(stub)); }

// Fragment 4 of "0A1B2C3D.stv-stub" is "SBE-0A1B2C3D-4.tmp". The title in the name is what lets
// several stubs share one folder.
std::string FragmentName(const std::string& stub_file, uint32_t n) {
  return "SBE-" + Title(stub_file) + "-" + std::to_string(n) + ".tmp";
}

void TTimeShiftRing::Configure(const TRingSettings& settings) {
  // Checked before anything is stored, so refused settings leave the earlier ones in force.
  if (settings.Minimum < 1 || settings.Maximum < settings.Minimum)
    throw std::invalid_argument("The file counts must satisfy 1 <= minimum <= maximum");
  if (settings.Seconds < 1) throw std::invalid_argument("The file duration must be at least one second");
  std::lock_guard<std::mutex> guard(lock_);
  // A new maximum applies from the next fragment, but a new folder only from the next Begin.
  settings_ = settings;
}

TRingSettings TTimeShiftRing::Settings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

std::string TTimeShiftRing::StubFile() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stub_file_;
}

int64_t TTimeShiftRing::NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TTimeShiftRing::Begin(const std::string& stub_file) {
  std::lock_guard<std::mutex> guard(lock_);
  // The same stub goes on counting and another stub starts from 0. A reader still holding the old
  // list then never finds new data under an old name.
  if (stub_file != stub_file_) next_ = 0;
  stub_file_ = stub_file;
  // Fixed for the whole run, so that changed settings cannot part the fragments from the folder
  // named in the stub.
  folder_ = WithSlash(settings_.Folder.empty() ? GetTempFolder() : settings_.Folder);
  // Every earlier fragment of this stub, those of a run that crashed too.
  const std::string prefix = "SBE-" + Title(stub_file) + "-";
  // With the error code, a folder that cannot be opened counts as empty here instead of throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    // The length check asks for at least one character between the prefix and ".tmp".
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 4 && name.ends_with(".tmp"))
      std::filesystem::remove(entry.path(), ec);
  }
  stub_ = TStub{};
  stub_.Folder = folder_;
  stub_.Live = true;
  // Written directly and not through WriteLocked, so a stub that cannot be created reaches the
  // caller as an exception.
  WriteStubFile(stub_file_, stub_);
}

std::string TTimeShiftRing::OpenFragment(int64_t start) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stub_file_.empty()) return "";
  TFragment f{FragmentName(stub_file_, next_++), NowMicroseconds(), start};
  // A start that goes back is raised to the one before it, as ParseStub refuses a list whose
  // starts fall: 90 after 100 is stored as 100.
  if (!stub_.Fragments.empty() && f.Start < stub_.Fragments.back().Start) f.Start = stub_.Fragments.back().Start;
  stub_.Fragments.push_back(f);
  // The maximum is at least 1, so the fragment just added stays and front() below is valid.
  while (stub_.Fragments.size() > static_cast<size_t>(settings_.Maximum)) {
    std::remove((folder_ + stub_.Fragments.front().File).c_str());
    stub_.Fragments.erase(stub_.Fragments.begin());
  }
  stub_.Latest = std::max(stub_.Latest, f.Start);
  // Follows the oldest fragment forward but keeps a later position set by SetEarliest.
  stub_.Earliest = std::max(stub_.Earliest, stub_.Fragments.front().Start);
  WriteLocked();
  // The file does not exist yet; creating it at this path is up to the caller.
  return folder_ + f.File;
}

void TTimeShiftRing::SetEarliest(int64_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stub_file_.empty()) return;
  const int64_t oldest = stub_.Fragments.empty() ? 0 : stub_.Fragments.front().Start;
  // Cannot point before the data that is left: with the oldest fragment at 100, a position of 50
  // becomes 100.
  stub_.Earliest = std::max(position, oldest);
  // Keeps the range from turning round when the new position lies beyond the newest fragment's
  // start.
  stub_.Latest = std::max(stub_.Latest, stub_.Earliest);
  WriteLocked();
}

void TTimeShiftRing::End(int64_t latest) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stub_file_.empty()) return;
  // The fragments stay on disk and in the stub, so the ended buffer can still be played until the
  // next Begin for this stub.
  stub_.Live = false;
  stub_.Latest = std::max(stub_.Latest, latest);
  WriteLocked();
}

// The caller must hold lock_, which is not taken here because a std::mutex cannot be locked twice
// by one thread.
void TTimeShiftRing::WriteLocked() noexcept {
  try {
    WriteStubFile(stub_file_, stub_);
  } catch (const std::exception& e) {
    // On a streaming thread: the next change tries again.
    std::fprintf(stderr, "time-shift: %s\n", e.what());
  }
}

bool TStubReader::Open(const std::string& stub_file, std::string* error) {
  file_ = stub_file;
  struct stat st {};
  if (::stat(stub_file.c_str(), &st) != 0) {
    if (error) *error = "Unable to read \"" + stub_file + "\" : " + std::strerror(errno);
    return false;
  }
  // Noted before the content is read. If the stub is replaced in between, the noted values are the
  // old ones and the next WaitForChange reads it again; the other way round, that change could be
  // missed.
  inode_ = st.st_ino;
  mtime_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ParseStub(ReadAll(stub_file), &stub_, error);
}

int64_t TStubReader::Earliest() const {
  const int64_t oldest = stub_.Fragments.empty() ? 0 : stub_.Fragments.front().Start;
  return std::max(stub_.Earliest, oldest);
}

bool TStubReader::WaitForChange(int timeout_ms, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A file that cannot be examined counts as unchanged and is tried again until the time is up.
    // The time is compared as well because a file system may give a freed inode number to a new
    // file.
    struct stat st {};
    // Every write renames a new file into place: a new inode.
    if (::stat(file_.c_str(), &st) == 0 &&
        (st.st_ino != inode_ ||
         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != mtime_ns_))
      return Open(file_, error);
    // Comes after the look at the file, so even a timeout of 0 checks once.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = "The stub did not change";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool WriteRecordingTags(const std::string& recording,
                        const std::vector<std::pair<std::string, std::string>>& tags) {
  solvan::ini::TIniDocument doc;
  bool any = false;
  try {
    for (const auto& [name, value] : tags) {
      if (name.empty() || value.empty()) continue;
      doc.WriteString("Solvan", name, value);
      any = true;
    }
  } catch (const std::exception&) {
    // A tag the file cannot hold ends the tagging; what came before stays.
  }
  // With nothing to store, no file is written and tags from an earlier call stay as they are.
  if (!any) return true;
  try {
    ReplaceFile(recording + ".tags", doc.Bytes());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A recording without a tags file gives an empty list, not an error.
std::vector<std::pair<std::string, std::string>> ReadRecordingTags(const std::string& recording) {
  const solvan::ini::TIniDocument doc(ReadAll(recording + ".tags"));
  std::vector<std::pair<std::string, std::string>> tags;
  for (const std::string& key : doc.KeyNames("Solvan")) tags.emplace_back(key, doc.ReadString("Solvan", key, ""));
  return tags;
}

}  // namespace solvan::tv::timeshift
