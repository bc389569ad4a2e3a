/*
 * Keeps a table of keys, names and texts in one line-based text file that is shared under a lock.
 * Public operations hand a change function to Update, which takes the lock, reads the file into a
 * fresh table, runs the change, and writes the table back only when the change answers true.
 * Reading and writing meet in the escape rules: a raw tab separates fields and a raw newline ends
 * a record, so neither may appear unescaped inside a text.
 */
#include "portal/service/global_properties/global_properties_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "foundation/text_utils.h"
#include "platform/kernel/whole_files.h"

using solvan::text::SameText;

namespace solvan::portal {

namespace {

constexpr std::string_view kHeader = "solvan-global-properties 1\n";
constexpr std::string_view kTrailer = "end\n";

// Bytes from 0x80 up pass unescaped, so UTF-8 text stays as it is. '%' must be in the set, or a
// text holding "%09" would come back as a tab.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

void AppendEscaped(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!NeedsEscape(c)) {
      out += ch;
      continue;
    }
    // A tab is 9: 9 >> 4 is 0 and 9 & 15 is 9, which gives "%09". '%' itself is 0x25 and becomes
    // "%25".
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: every byte that the writer escapes must come escaped.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (NeedsEscape(c)) return false;
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4", i + 2 is 2 and so is the size, which refuses
    // it.
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

TGlobalProperty* FindProperty(TGlobalPropertyTable& table, std::string_view key) {
  for (TGlobalProperty& p : table)
    if (SameText(p.Key, key)) return &p;
  return nullptr;
}

[[noreturn]] void FileError(const char* action, const std::string& file_name, int err) {
  throw std::runtime_error(std::string("Unable to ") + action + " \"" + file_name + "\" : " + std::strerror(err));
}

// An exclusive lock on a file of its own, held while the object lives.
class TFileLock {
 public:
  // The lock sits on a separate file because Write replaces the store file, and a lock on the
  // replaced file would no longer hold off those who open the new one. Each open has its own
  // flock, so a second TFileLock on the same file waits even within one process; code that runs
  // inside Update, the log function included, must not call the store again.
  explicit TFileLock(const std::string& lock_file) {
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) FileError("lock", lock_file, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno. The close is needed here because the
      // destructor does not run when the constructor throws.
      const int err = errno;
      ::close(fd_);
      FileError("lock", lock_file, err);
    }
  }
  ~TFileLock() { ::close(fd_); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// Every value makes one line that repeats its key, so a property without values leaves no trace in
// the file.
std::string FormatGlobalPropertiesFile(const TGlobalPropertyTable& table) {
  std::string out(kHeader);
  for (const TGlobalProperty& p : table)
    for (const auto& [name, value] : p.Values) {
      AppendEscaped(out, p.Key);
      out += '\t';
      AppendEscaped(out, name);
      out += '\t';
      AppendEscaped(out, value);
      out += '\n';
    }
  out += kTrailer;
  return out;
}

// On false the table may hold the lines read so far, so callers must not use it then.
bool ParseGlobalPropertiesFile(std::string_view text, TGlobalPropertyTable& table) {
  table.clear();
  if (text.substr(0, kHeader.size()) != kHeader) return false;
  // Header and trailer take 27 + 4 = 31 bytes; anything shorter is refused before the subtraction
  // for the body, which could otherwise wrap round.
  if (text.size() < kHeader.size() + kTrailer.size() || text.substr(text.size() - kTrailer.size()) != kTrailer)
    return false;
  std::string_view body = text.substr(kHeader.size(), text.size() - kHeader.size() - kTrailer.size());
  std::string key, name, value;
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    // Refuses a trailer that does not start its own line: "k\ta\tvend\n" leaves "k\ta\tv" with no
    // newline.
    if (eol == std::string_view::npos) return false;
    const std::string_view line = body.substr(0, eol);
    body.remove_prefix(eol + 1);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) return false;
    if (!Unescape(line.substr(0, tab1), key) || !Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), name) ||
        !Unescape(line.substr(tab2 + 1), value))
      return false;
    // Lines whose keys differ only in case join one property, under the spelling met first.
    TGlobalProperty* p = FindProperty(table, key);
    if (!p) {
      table.push_back({key, {}});
      p = &table.back();
    }
    for (const auto& v : p->Values)
      if (SameText(v.first, name)) return false;  // the writer never repeats a name
    p->Values.emplace_back(name, value);
  }
  return true;
}

TGlobalPropertiesStore::TGlobalPropertiesStore(std::string file_name, LogFn log)
    : file_name_(std::move(file_name)), log_(std::move(log)) {}

// To be called only under the lock, since it may move the file.
TGlobalPropertyTable TGlobalPropertiesStore::Read() {
  TGlobalPropertyTable table;
  std::string bytes;
  if (!solvan::kernel::ReadWholeFile(file_name_, bytes)) return table;
  if (ParseGlobalPropertiesFile(bytes, table)) return table;
  // Kept aside under a name no earlier damaged file has.
  std::string aside;
  // link fails with EEXIST where rename would overwrite, so an earlier kept file survives; the
  // counter tells apart files set aside within the same second.
  for (unsigned i = 0;; ++i) {
    aside = file_name_ + ".damaged-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(i);
    if (::link(file_name_.c_str(), aside.c_str()) == 0) break;
    if (errno != EEXIST) FileError("set aside", file_name_, errno);
  }
  ::unlink(file_name_.c_str());
  if (log_) log_("The global properties file \"" + file_name_ + "\" is damaged; kept as \"" + aside + "\", starting empty");
  table.clear();
  return table;
}

void TGlobalPropertiesStore::Write(const TGlobalPropertyTable& table) {
  // One writer at a time holds the lock, so one temporary name serves.
  solvan::kernel::ReplaceWholeFile(file_name_, FormatGlobalPropertiesFile(table), {file_name_ + ".new", 0600});
}

void TGlobalPropertiesStore::Update(const std::function<bool(TGlobalPropertyTable&)>& change) {
  const std::filesystem::path folder = std::filesystem::path(file_name_).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("Unable to make \"" + folder.string() + "\" : " + ec.message());
  }
  // Taken before Read and held until after Write, so no other process can change the file between
  // the two.
  TFileLock lock(file_name_ + ".lock");
  TGlobalPropertyTable table = Read();
  if (change(table)) Write(table);
}

void TGlobalPropertiesStore::SetValue(const std::string& key, const std::string& name, const std::string& value) {
  Update([&](TGlobalPropertyTable& table) {
    TGlobalProperty* p = FindProperty(table, key);
    if (!p) {
      table.push_back({key, {}});
      p = &table.back();
    }
    for (auto& v : p->Values)
      if (SameText(v.first, name)) {
        // An equal text answers false, which spares the rewrite.
        if (v.second == value) return false;
        v.second = value;
        return true;
      }
    p->Values.emplace_back(name, value);
    return true;
  });
}

// Goes through Update although it changes nothing, because Read may set a damaged file aside and
// needs the lock for that.
std::vector<std::pair<std::string, std::string>> TGlobalPropertiesStore::GetValues(const std::string& key) {
  std::vector<std::pair<std::string, std::string>> values;
  Update([&](TGlobalPropertyTable& table) {
    if (TGlobalProperty* p = FindProperty(table, key)) values = p->Values;
    return false;
  });
  return values;
}

void TGlobalPropertiesStore::DeleteValue(const std::string& key, const std::string& name) {
  Update([&](TGlobalPropertyTable& table) {
    TGlobalProperty* p = FindProperty(table, key);
    if (!p) return false;
    const size_t before = p->Values.size();
    std::erase_if(p->Values, [&](const auto& v) { return SameText(v.first, name); });
    if (p->Values.size() == before) return false;
    // Drops the property with its last value, as the file could not hold it empty. Finding it by
    // address works because erase_if tests each element in its own place.
    if (p->Values.empty()) std::erase_if(table, [&](const TGlobalProperty& q) { return &q == p; });
    return true;
  });
}

void TGlobalPropertiesStore::DeleteProperty(const std::string& key) {
  Update([&](TGlobalPropertyTable& table) {
    const size_t before = table.size();
    std::erase_if(table, [&](const TGlobalProperty& p) { return SameText(p.Key, key); });
    return table.size() != before;
  });
}

}  // namespace solvan::portal
