/*
 * Records usage events as comma-text lines and sends them about once a day as one XML document.
 * RecordEvent formats a line and appends it under a file lock. CheckUsageUpload asks
 * UsageUploadDue and, if it agrees, starts a thread for RunUsageUpload, which moves the log into a
 * pending batch, posts the batch and removes it once the answer confirms it. Threads share no log
 * state in memory: they meet in the files, and the order rename, lock, read lets writers continue
 * during an upload. Failures end as a missing line, false or null, not as exceptions to the caller
 * of these entry points.
 */
#include "host/runtime/system/usage_log.h"

#include <fcntl.h>
#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/net/download.h"
#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Now;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::registry::RegRoot;
using solvan::text::Cp1252ToUtf8;
using solvan::text::JoinCommaText;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::text::Trim;
using solvan::files::DateConversionError;
using solvan::files::kInstallKeyPath;
using solvan::system::AppendUsageLine;
using solvan::system::BuildUsageDocument;
using solvan::system::FormatUsageLine;
using solvan::system::IsUploadConfirmed;
using solvan::system::RunUsageUpload;
using solvan::system::UsageUploadDue;
using solvan::system::UsageUploadUrl;
using solvan::system::kUsageServerValue;
using solvan::system::kUsageUploadPath;

namespace {

// Valid UTF-8 with non-ASCII letters goes through GLib, and its result may differ in length. ASCII
// text and bytes that are not valid UTF-8 take the second path, which changes A to Z and leaves
// other bytes alone.
std::string LowerCase(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (!ascii && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lower);
    g_free(lower);
    return out;
  }
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[noreturn]] void ThrowErrno(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// A file descriptor closed with its owner.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Closing the descriptor also releases a flock taken through it, so an Fd's lifetime bounds the
  // lock. A copy would close the same number twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the writers' lock of an open usage file, trying for up to `limit`.
bool LockWithin(int fd, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The lock is tried before the deadline is checked, so even a limit of zero gets one attempt.
    // A lock held elsewhere or an interrupting signal leads to another try; other errors give up
    // at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// True when the open file is still the one at `path` (not moved aside or replaced).
bool StillAt(int fd, const std::string& path) {
  // Device and inode together identify a file whatever its name. If nothing exists at the path,
  // stat fails and the answer is false, just as for a replaced file.
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to open \"" + path + "\"");
  std::ostringstream s;
  // Inserting an empty file sets the fail bit of `s`, not of `in`. Only in.bad() is tested
  // afterwards, so an empty file comes back as an empty string and not as an error.
  s << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Unable to read \"" + path + "\"");
  return s.str();
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from `done`. A signal before any
  // byte was written just repeats the call.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "Unable to write \"" + path + "\"");
    }
    done += static_cast<size_t>(n);
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  // A folder at that path counts as no file, and so does a path that cannot be examined.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of a line as valid UTF-8: lines that are not are read as Windows-1252.
std::string LineAsUtf8(const std::string& line) {
  // The choice is made for the whole line: one invalid sequence makes all its bytes be read as
  // Windows-1252.
  if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return line;
  return Cp1252ToUtf8(line);
}

// True when every character may stand in an XML 1.0 attribute value.
bool IsXmlText(const std::string& text) {
  // Steps by whole characters and therefore needs valid UTF-8, which BuildUsageDocument gets from
  // LineAsUtf8. Most control characters are refused; tab, LF and CR are allowed.
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
              (c >= 0x10000 && c <= 0x10FFFF);
    if (!ok) return false;
  }
  return true;
}

bool IsXmlName(const std::string& name) {
  // xmlValidateName returns 0 for a valid name, and its second argument of 0 refuses blanks around
  // it.
  return !name.empty() && xmlValidateName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

}  // namespace

// ---- Comma text ----

// ---- Files ----

TUsageFiles TUsageFiles::InFolder(const std::string& folder) {
  // The names are appended as they are, so the folder must end in a slash.
  return TUsageFiles{folder + "inst.dat", folder + "ludt.dat", folder + "inst.upload"};
}

TUsageFiles TUsageFiles::InDataFolder() { return InFolder(GetDataFolder() + "inst/"); }

// ---- Recording ----

std::string solvan::system::FormatUsageLine(const std::string& event_name, ISolvanItem* values, int64_t unix_time) {
  std::vector<std::string> fields;
  // The event name goes first because BuildUsageDocument takes field 0 as the element name.
  fields.push_back(LowerCase(event_name));
  if (values) {
    int32_t count = 0;
    OleCheckText(values->get_Count(&count), "reading the event's values");
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheckText(values->get_Names(i, &name), "reading the event's values");
      Variant value;
      OleCheckText(values->get_Values(Variant(i), &value), "reading the event's values");
      Variant plain = value.Deref();
      // Null and empty values give empty text instead of being converted, so the field stays in
      // the line as "name=".
      std::string text = plain.IsNull() || plain.IsEmpty() ? std::string() : VariantToString(plain);
      // The value keeps its case. Quoting is left to JoinCommaText, so the pair Channel and "Main
      // News" ends up as one quoted field, "channel=Main News".
      fields.push_back(LowerCase(Trim(name)) + "=" + Trim(text));
    }
  }
  fields.push_back("t=" + std::to_string(unix_time));
  return JoinCommaText(fields);
}

void solvan::system::AppendUsageLine(const std::string& log_file, const std::string& line) {
  std::error_code ec;
  // An error here is ignored, because a folder that is really missing makes the open below fail
  // with a clearer message.
  std::filesystem::create_directories(std::filesystem::path(log_file).parent_path(), ec);
  const std::string bytes = line + "\r\n";
  // A writer whose file the upload moved aside meanwhile opens the new log.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Opened anew on each attempt, so after a move the path leads to the new log, created if need
    // be. O_APPEND puts the bytes at the current end whatever others have added.
    Fd f(::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (f.fd < 0) ThrowErrno(errno, "Unable to open \"" + log_file + "\"");
    // The wait is short because RecordEvent runs in its caller's thread; after 250 ms the line is
    // given up.
    if (!LockWithin(f.fd, std::chrono::milliseconds(250)))
      throw std::runtime_error("The usage log \"" + log_file + "\" is held by another writer");
    // This check must follow the lock. The upload may rename the file between open and lock, and a
    // line written then could land in a file whose lines were already read. Leaving the iteration
    // closes the descriptor and so drops the lock.
    if (!StillAt(f.fd, log_file)) continue;
    WriteAll(f.fd, bytes, log_file);
    return;
  }
  throw std::runtime_error("The usage log \"" + log_file + "\" keeps moving");
}

TSolvanInstrumentation::TSolvanInstrumentation() = default;

TSolvanInstrumentation::TSolvanInstrumentation(std::string log_file) : log_file_(std::move(log_file)) {}

void TSolvanInstrumentation::RecordEvent(const std::string& event_name, ISolvanItem* values) {
  try {
    // An empty path stands for the data folder, which is looked up again for each event.
    const std::string file = log_file_.empty() ? TUsageFiles::InDataFolder().Log : log_file_;
    AppendUsageLine(file, FormatUsageLine(event_name, values, UnixTimeNow()));
  } catch (...) {
    // Usage events are best effort: a failure costs this one line only.
  }
}

ComPtr<ISolvanInstrumentation> solvan::system::NewSolvanInstrumentation() {
  return MakeCom<TSolvanInstrumentation>();
}

// ---- The daily upload ----

void WriteUploadStamp(const std::string& stamp_file, DATE now) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(stamp_file).parent_path(), ec);
  std::ofstream out(stamp_file, std::ios::binary | std::ios::trunc);
  out << DateTimeToPacked(now);
  // Closing flushes the buffer, so the test after it also sees a write that failed only at that
  // point.
  out.close();
  if (!out) throw std::runtime_error("Unable to write \"" + stamp_file + "\"");
}

void WriteUploadStamp(const std::string& stamp_file) { WriteUploadStamp(stamp_file, Now()); }

bool solvan::system::UsageUploadDue(const TUsageFiles& files, DATE now) {
  // With neither log nor batch there is nothing to send, and no stamp is written either.
  if (!FileExists(files.Log) && !FileExists(files.Upload)) return false;
  if (!FileExists(files.Stamp)) {
    // The first sight of a log starts the waiting time, so its first upload comes at least 23
    // hours later.
    WriteUploadStamp(files.Stamp, now);
    return false;
  }
  std::string text = ReadWholeFile(files.Stamp);
  // Only the first line counts. Without a line break `end` is npos and substr takes the whole
  // text.
  size_t end = text.find_first_of("\r\n");
  std::string first = Trim(text.substr(0, end));
  if (first.empty()) return true;
  // Not a number reads as 0, which is no time at all and so long past.
  int64_t packed = 0;
  try {
    size_t used = 0;
    packed = std::stoll(first, &used, 10);
    // stoll stops at the first character that is no digit, so "123abc" would pass as 123.
    // Comparing the used length turns it into 0.
    if (used != first.size()) packed = 0;
  } catch (const std::exception&) {
    packed = 0;
  }
  // Checked before the cast, since PackedToDateTime takes a 32-bit number.
  if (packed <= 0 || packed > INT32_MAX) return true;
  DATE stamp;
  try {
    stamp = PackedToDateTime(static_cast<int32_t>(packed));
  } catch (const DateConversionError&) {
    return true;  // a stamp that decodes to no date must not stop uploads for good
  }
  // DATE counts days, so 23 hours is about 0.958. A stamp 22 hours old gives about 0.917 and is
  // not due. The absolute value makes a stamp far in the future due as well.
  return std::fabs(now - stamp) >= 23.0 / 24.0;
}

std::string solvan::system::BuildUsageDocument(const std::vector<std::string>& lines) {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  // Frees the document with all its nodes on every way out, including an exception while a line is
  // split.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> guard(doc, xmlFreeDoc);
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "doc", nullptr);
  xmlDocSetRootElement(doc, root);
  for (const std::string& raw : lines) {
    std::vector<std::string> fields = SplitCommaText(LineAsUtf8(raw));
    if (fields.empty()) continue;
    std::string element = LowerCase(fields[0]);
    if (!IsXmlName(element)) continue;
    // Attributes are gathered before the node exists, so a line refused halfway leaves no partial
    // element.
    std::vector<std::pair<std::string, std::string>> attributes;
    bool ok = true;
    for (size_t i = 1; i < fields.size() && ok; ++i) {
      size_t eq = fields[i].find('=');
      if (eq == std::string::npos) continue;
      std::string name = Trim(fields[i].substr(0, eq));
      if (name.empty()) continue;
      std::string value = fields[i].substr(eq + 1);
      // A bad name or value ends the loop and drops the whole line, unlike the fields skipped
      // above.
      ok = IsXmlName(name) && IsXmlText(value);
      attributes.emplace_back(std::move(name), std::move(value));
    }
    if (!ok) continue;
    xmlNodePtr node = xmlNewChild(root, nullptr, BAD_CAST element.c_str(), nullptr);
    // When a line repeats a name, xmlSetProp replaces the earlier value, so the last one stays.
    for (const auto& [name, value] : attributes) xmlSetProp(node, BAD_CAST name.c_str(), BAD_CAST value.c_str());
  }
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 0);
  if (!buffer) throw std::runtime_error("Unable to write the usage document");
  std::string out(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  xmlFree(buffer);
  return out;
}

bool solvan::system::IsUploadConfirmed(const std::string& answer) {
  // The parser takes the length as an int, so longer answers are refused before the cast.
  if (answer.empty() || answer.size() > INT32_MAX) return false;
  xmlDocPtr doc = xmlReadMemory(answer.data(), static_cast<int>(answer.size()), "answer.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // libxml2 keeps a declared namespace prefix out of the node name, so a prefixed root matches
  // too.
  bool ok = root && root->name && SameText(reinterpret_cast<const char*>(root->name), "success");
  xmlFreeDoc(doc);
  return ok;
}

std::string solvan::system::UsageUploadUrl(const std::string& server) {
  std::string s = Trim(server);
  // Empty means no server is configured. It must not get a scheme and path, because
  // CheckUsageUpload tests for an empty URL.
  if (s.empty()) return s;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.find("://") == std::string::npos) s = "https://" + s;
  return s + std::string(kUsageUploadPath);
}

namespace {

// Moves the log's lines into the pending batch. Writers that still hold the
// moved file finish their line first; later ones start a new log.
void MoveLogIntoBatch(const TUsageFiles& files) {
  const std::string part = files.Upload + ".part";
  // A part file without a batch becomes the batch, so its lines are sent before newer ones.
  if (!FileExists(files.Upload) && FileExists(part)) ::rename(part.c_str(), files.Upload.c_str());
  if (!FileExists(files.Log)) return;
  const bool batch_exists = FileExists(files.Upload);
  // Without an earlier batch the renamed log itself is the batch and nothing is copied. Otherwise
  // it passes through the part file and is appended to the lines already waiting.
  const std::string moving = batch_exists ? part : files.Upload;
  if (batch_exists && FileExists(moving)) {
    // A merge that was cut short: its lines join the batch first.
    std::string rest = ReadWholeFile(moving);
    Fd out(::open(files.Upload.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (out.fd < 0) ThrowErrno(errno, "Unable to open \"" + files.Upload + "\"");
    WriteAll(out.fd, rest, files.Upload);
    ::unlink(moving.c_str());
  }
  // The rename is atomic: a writer either has the old file open or opens a new log. One that gets
  // the lock later sees through StillAt that its file has moved.
  if (::rename(files.Log.c_str(), moving.c_str()) != 0) ThrowErrno(errno, "Unable to move \"" + files.Log + "\"");
  Fd moved(::open(moving.c_str(), O_RDONLY | O_CLOEXEC));
  if (moved.fd < 0) ThrowErrno(errno, "Unable to open \"" + moving + "\"");
  // Waiting for the lock lets a writer that had the file locked finish.
  if (!LockWithin(moved.fd, std::chrono::seconds(5))) throw std::runtime_error("The usage log stays locked");
  if (!batch_exists) return;
  // Read only with the lock held, so the line of the last writer is complete and included.
  std::string lines = ReadWholeFile(moving);
  Fd out(::open(files.Upload.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (out.fd < 0) ThrowErrno(errno, "Unable to open \"" + files.Upload + "\"");
  WriteAll(out.fd, lines, files.Upload);
  ::unlink(moving.c_str());
}

}  // namespace

bool solvan::system::RunUsageUpload(const TUsageFiles& files, const std::string& url) {
  try {
    MoveLogIntoBatch(files);
    if (!FileExists(files.Upload)) {
      // Having nothing to send counts as success, and the stamp starts the next waiting time.
      WriteUploadStamp(files.Stamp);
      return true;
    }
    TStringList list;
    list.SetText(ReadWholeFile(files.Upload));
    std::vector<std::string> lines;
    for (const auto& item : list.Items())
      if (!item.Text.empty()) lines.push_back(item.Text);
    // A batch of blank lines only is removed without contacting the server.
    if (lines.empty()) {
      WriteUploadStamp(files.Stamp);
      ::unlink(files.Upload.c_str());
      return true;
    }
    const std::string document = BuildUsageDocument(lines);
    TUploadSettings settings;
    settings.FieldName = "metrics";
    // The part carries the log's name, inst.dat, although its content is built from the batch.
    settings.FileName = ExtractWideFileName(files.Log);
    settings.ContentType = "text/xml";
    settings.Base64 = false;
    const std::string answer = HttpUploadFile(url, &document, {}, settings);
    // A refusal leaves batch and stamp as they are, so the next check finds the upload still due.
    if (!IsUploadConfirmed(answer)) return false;
    // Written before the batch is removed: if the stamp cannot be written, the exception keeps the
    // lines on disk.
    WriteUploadStamp(files.Stamp);
    ::unlink(files.Upload.c_str());
    return true;
  } catch (...) {
    return false;  // the files stay for the next daily start
  }
}

std::shared_ptr<TUploadThread> TUploadThread::Start(TUsageFiles files, std::string url) {
  auto self = std::make_shared<TUploadThread>();
  // The thread holds its own reference, so the object lives until the upload ends even if the
  // caller drops the returned pointer.
  std::thread([self, files = std::move(files), url = std::move(url)] {
    sched_param param{};
    // SCHED_IDLE gives the upload processor time that other threads leave over. The result is
    // ignored, since a refusal only means normal priority.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    bool ok = RunUsageUpload(files, url);
    // Stored before done_ is set under the mutex, so whoever sees done_ through WaitFor also sees
    // the final result.
    self->succeeded_ = ok;
    std::lock_guard lock(self->m_);
    self->done_ = true;
    self->cv_.notify_all();
  }).detach();
  return self;
}

bool TUploadThread::WaitFor(int timeout_ms) {
  std::unique_lock lock(m_);
  // The predicate covers an upload that finished before the wait began, as well as wake-ups
  // without cause. False means only that the time ran out; the upload itself goes on.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; });
}

std::shared_ptr<TUploadThread> CheckUsageUpload(const TUsageFiles& files, const std::string& url, DATE now) {
  try {
    // The URL is tested first, so without a server no stamp file is created.
    if (url.empty() || !UsageUploadDue(files, now)) return nullptr;
    return TUploadThread::Start(files, url);
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<TUploadThread> CheckUsageUpload() {
  try {
    // A missing value reads as empty text, which becomes an empty URL and so ends in null without
    // an upload.
    const std::string server = ReadRegistryText(RegRoot::LocalMachine, kInstallKeyPath, kUsageServerValue, "");
    return CheckUsageUpload(TUsageFiles::InDataFolder(), UsageUploadUrl(server), Now());
  } catch (...) {
    return nullptr;
  }
}
