// The registry files.
//
// Each root is one UTF-8 text file, "HKEY_LOCAL_MACHINE.reg" or
// "HKEY_CURRENT_USER.reg", in the registry folder:
//
//   SOLVAN-REGISTRY<TAB>1
//   K<TAB><key path>
//   V<TAB><value name><TAB>sz<TAB><text>
//   V<TAB><value name><TAB>dword<TAB><8 hexadecimal digits>
//   V<TAB><value name><TAB>hex<TAB><2 hexadecimal digits per byte>
//
// A "K" line names a key by its full path ("\" between names, "" for the root)
// and the "V" lines after it are that key's values. Paths, names and texts
// escape "%", DEL and every byte below 32 (the tab and line ends among them)
// as "%" and two upper-case hexadecimal digits. Keys are written parent
// first; a key that only appears inside a longer path exists too.
//
// Changes take an exclusive flock on "<file>.lock", re-read the file, write a
// temporary file in the same folder and rename it over the file. Each process
// keeps the parsed tree together with an open descriptor of the file it came
// from; while that descriptor is open its inode cannot be reused, so a
// different inode (or size or time) at the path means another writer replaced
// the file and the tree is read again.
#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace solvan::registry {

namespace {

// ---- names ----------------------------------------------------------------

std::string Fold(std::string_view name) {
  bool ascii = true;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += parts[i];
  }
  return out;
}

// ---- the tree -------------------------------------------------------------

struct StoredValue {
  std::string folded;
  RegValue value;
};

struct Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
  std::vector<StoredValue> values;                         // in order of writing

  Node* Child(std::string_view child_name) const {
    auto it = children.find(Fold(child_name));
    return it == children.end() ? nullptr : it->second.get();
  }
  Node* AddChild(const std::string& child_name) {
    auto& slot = children[Fold(child_name)];
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->name = child_name;
    }
    return slot.get();
  }
  StoredValue* Value(std::string_view value_name) {
    std::string folded = Fold(value_name);
    for (auto& v : values)
      if (v.folded == folded) return &v;
    return nullptr;
  }
};

// ---- file format ----------------------------------------------------------

constexpr std::string_view kHeader = "SOLVAN-REGISTRY\t1";

void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

void WriteNode(std::string& out, const Node& node, const std::string& path) {
  out += "K\t";
  AppendEscaped(out, path);
  out += '\n';
  for (const auto& sv : node.values) {
    const RegValue& v = sv.value;
    out += "V\t";
    AppendEscaped(out, v.name);
    switch (v.type) {
      case RegType::String:
        out += "\tsz\t";
        AppendEscaped(out, v.text);
        break;
      case RegType::Dword: {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", v.dword);
        out += "\tdword\t";
        out += buf;
        break;
      }
      case RegType::Binary: {
        static const char kHex[] = "0123456789abcdef";
        out += "\thex\t";
        for (uint8_t b : v.binary) {
          out += kHex[b >> 4];
          out += kHex[b & 15];
        }
        break;
      }
    }
    out += '\n';
  }
  for (const auto& [folded, child] : node.children)
    WriteNode(out, *child, path.empty() ? child->name : path + '\\' + child->name);
}

std::string Serialize(const Node& root) {
  std::string out(kHeader);
  out += '\n';
  WriteNode(out, root, "");
  return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == '\t') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  return fields;
}

// Fills `root` from the file's text; false with the failing line number.
bool Parse(std::string_view text, Node& root, size_t& bad_line) {
  size_t line_no = 0;
  Node* current = nullptr;
  size_t pos = 0;
  std::string scratch;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    bad_line = line_no;
    if (line_no == 1) {
      if (line != kHeader) return false;
      continue;
    }
    if (line.empty()) continue;
    auto fields = SplitTabs(line);
    if (fields[0] == "K" && fields.size() == 2) {
      if (!Unescape(fields[1], scratch)) return false;
      current = &root;
      for (const auto& part : SplitPath(scratch)) current = current->AddChild(part);
    } else if (fields[0] == "V" && fields.size() == 4 && current) {
      RegValue v;
      if (!Unescape(fields[1], v.name)) return false;
      std::string_view type = fields[2], data = fields[3];
      if (type == "sz") {
        v.type = RegType::String;
        if (!Unescape(data, v.text)) return false;
      } else if (type == "dword") {
        v.type = RegType::Dword;
        if (data.size() != 8) return false;
        for (char c : data) {
          int h = HexValue(c);
          if (h < 0) return false;
          v.dword = v.dword * 16 + static_cast<uint32_t>(h);
        }
      } else if (type == "hex") {
        v.type = RegType::Binary;
        if (data.size() % 2) return false;
        for (size_t i = 0; i < data.size(); i += 2) {
          int hi = HexValue(data[i]), lo = HexValue(data[i + 1]);
          if (hi < 0 || lo < 0) return false;
          v.binary.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
      } else {
        return false;
      }
      if (StoredValue* existing = current->Value(v.name)) {
        existing->value = std::move(v);
      } else {
        std::string folded = Fold(v.name);
        current->values.push_back({std::move(folded), std::move(v)});
      }
    } else {
      return false;
    }
  }
  return true;  // an empty file is a root without keys
}

// ---- files ----------------------------------------------------------------

std::string ErrnoText(int err) { return std::strerror(err); }

void MakeFolders(const std::string& folder) {
  std::string path;
  for (size_t i = 0; i < folder.size(); ++i) {
    path += folder[i];
    if ((folder[i] == '/' && i > 0) || i + 1 == folder.size()) {
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw RegistryError("Cannot create the registry folder \"" + folder + "\": " + ErrnoText(errno));
    }
  }
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// Batches open in the process (RegistryBatch).
std::mutex g_batch_mu;
int g_batch_depth = 0;

bool BatchOpen() {
  std::lock_guard lock(g_batch_mu);
  return g_batch_depth > 0;
}

// One root's file and the tree last read from it.
class RootFile {
 public:
  explicit RootFile(std::string path) : path_(std::move(path)) {}
  ~RootFile() { Forget(); }

  std::mutex mu;

  // Brings the tree up to date with the file. Caller holds mu.
  Node& Current() {
    // The batch's lock keeps other writers out: the tree holds the newest state.
    if (batch_lock_ >= 0) return tree_;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      if (errno != ENOENT) throw RegistryError("Cannot read the registry file \"" + path_ + "\": " + ErrnoText(errno));
      if (!loaded_ || fd_ >= 0) {
        Forget();
        loaded_ = true;
      }
      return tree_;
    }
    if (loaded_ && fd_ >= 0 && IdOf(st) == id_) return tree_;
    Load();
    return tree_;
  }

  // Runs `change` on the current tree under the file lock and writes the
  // result when `change` answers true. Caller holds mu.
  // Inside a batch the change stays in the tree, under the lock the batch
  // keeps, until FlushBatch.
  template <class F>
  void Change(F&& change) {
    const bool batch = BatchOpen();
    if (batch_lock_ >= 0 && !batch) FlushBatch();  // the batch closed while this waited
    if (batch && batch_lock_ < 0) {
      const int lock = TakeLock();
      RemoveStaleTemporaries();
      try {
        Current();
      } catch (...) {
        ::close(lock);
        throw;
      }
      batch_lock_ = lock;
    }
    if (batch_lock_ >= 0) {
      // A change that raises does so before it touches the tree: the batch's
      // other changes stay.
      if (change(tree_)) batch_dirty_ = true;
      return;
    }
    struct LockGuard {
      int fd;
      ~LockGuard() { ::close(fd); }
    } guard{TakeLock()};
    RemoveStaleTemporaries();
    Node& tree = Current();
    try {
      if (change(tree)) Save(tree);
    } catch (...) {
      Forget();  // the tree may hold a change that did not reach the file
      throw;
    }
  }

  // Writes what a batch changed and gives up its lock. Caller holds mu.
  void FlushBatch() {
    if (batch_lock_ < 0) return;
    const bool dirty = batch_dirty_;
    const int lock = batch_lock_;
    batch_lock_ = -1;
    batch_dirty_ = false;
    struct LockGuard {
      int fd;
      ~LockGuard() { ::close(fd); }
    } guard{lock};
    if (!dirty) return;
    try {
      Save(tree_);
    } catch (...) {
      Forget();
      throw;
    }
  }

  // Drops a batch's changes that were not written (tests forgetting the files).
  void DropBatch() {
    if (batch_lock_ >= 0) ::close(batch_lock_);
    batch_lock_ = -1;
    batch_dirty_ = false;
  }

  void Forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    loaded_ = false;
    tree_ = Node{};
  }

 private:
  void Load() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        Forget();
        loaded_ = true;
        return;
      }
      throw RegistryError("Cannot read the registry file \"" + path_ + "\": " + ErrnoText(errno));
    }
    struct stat st;
    std::string text;
    bool read_ok = ::fstat(fd, &st) == 0;
    if (read_ok) {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          read_ok = false;
          break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
    }
    if (!read_ok) {
      int err = errno;
      ::close(fd);
      throw RegistryError("Cannot read the registry file \"" + path_ + "\": " + ErrnoText(err));
    }
    Node fresh;
    size_t bad_line = 0;
    if (!Parse(text, fresh, bad_line)) {
      ::close(fd);
      Forget();
      throw RegistryError("The registry file \"" + path_ + "\" is damaged (line " + std::to_string(bad_line) + ")");
    }
    Forget();
    fd_ = fd;
    id_ = IdOf(st);
    tree_ = std::move(fresh);
    loaded_ = true;
  }

  // The exclusive lock of the file, as an open descriptor.
  int TakeLock() {
    MakeFolders(path_.substr(0, path_.rfind('/') + 1));
    std::string lock_path = path_ + ".lock";
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) throw RegistryError("Cannot lock the registry file \"" + path_ + "\": " + ErrnoText(errno));
    while (::flock(lock, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(lock);
      throw RegistryError("Cannot lock the registry file \"" + path_ + "\": " + ErrnoText(err));
    }
    return lock;
  }

  // Writers make their temporary file only while they hold the lock, so one
  // seen by the lock's holder was left by a writer that died.
  void RemoveStaleTemporaries() {
    const size_t slash = path_.rfind('/');
    const std::string folder = path_.substr(0, slash + 1);
    const std::string prefix = path_.substr(slash + 1) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.size() > prefix.size() + 4 && name.substr(0, prefix.size()) == prefix && name.ends_with(".tmp"))
        ::unlink((folder + std::string(name)).c_str());
    }
    ::closedir(dir);
  }

  void Save(const Node& tree) {
    static std::atomic<unsigned> counter{0};
    std::string text = Serialize(tree);
    std::string temp = path_ + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw RegistryError("Cannot write the registry file \"" + path_ + "\": " + ErrnoText(errno));
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (!err && ::rename(temp.c_str(), path_.c_str()) != 0) err = errno;
    struct stat st;
    if (!err && ::fstat(fd, &st) != 0) err = errno;
    if (err) {
      ::close(fd);
      ::unlink(temp.c_str());
      throw RegistryError("Cannot write the registry file \"" + path_ + "\": " + ErrnoText(err));
    }
    // The new file is the one now read; keep it open as the tree's source.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    id_ = IdOf(st);
    loaded_ = true;
  }

  std::string path_;
  int fd_ = -1;
  FileId id_;
  bool loaded_ = false;
  Node tree_;
  int batch_lock_ = -1;  // held while a batch has changed the tree
  bool batch_dirty_ = false;
};

std::mutex g_files_mu;
std::map<std::string, std::unique_ptr<RootFile>>& Files() {
  static auto* files = new std::map<std::string, std::unique_ptr<RootFile>>();
  return *files;
}

RootFile& FileFor(RegRoot root) {
  std::string path = RegistryFile(root);
  std::lock_guard lock(g_files_mu);
  auto& slot = Files()[path];
  if (!slot) slot = std::make_unique<RootFile>(path);
  return *slot;
}

// A key path resolved to its file and the names below that file's root.
struct Target {
  RootFile* file;
  std::vector<std::string> parts;
  size_t prefix;  // leading names that belong to the root (HKEY_CLASSES_ROOT's own path)
};

Target Resolve(RegRoot root, std::string_view path) {
  Target t{&FileFor(root), {}, 0};
  if (root == RegRoot::ClassesRoot) {
    t.parts = {"Software", "Classes"};
    t.prefix = 2;
  }
  for (auto& part : SplitPath(path)) t.parts.push_back(std::move(part));
  return t;
}

Node* Find(Node& tree, const std::vector<std::string>& parts) {
  Node* node = &tree;
  for (const auto& part : parts) {
    node = node->Child(part);
    if (!node) return nullptr;
  }
  return node;
}

// The stored path of a found key, relative to its root.
std::string StoredPath(Node& tree, const Target& t) {
  std::vector<std::string> names;
  Node* node = &tree;
  for (const auto& part : t.parts) {
    node = node->Child(part);
    names.push_back(node->name);
  }
  return JoinPath(names, t.prefix);
}

template <class F>
auto Read(const Target& t, F&& f) {
  std::lock_guard lock(t.file->mu);
  return f(t.file->Current());
}

template <class T, class Get>
RegResult<T> QueryAs(RegRoot root, const std::string& path, std::string_view name, RegType type, Get get) {
  Target t = Resolve(root, path);
  return Read(t, [&](Node& tree) {
    RegResult<T> r;
    Node* node = Find(tree, t.parts);
    if (!node) return r;
    StoredValue* v = node->Value(name);
    if (!v) {
      r.status = RegStatus::MissingValue;
    } else if (v->value.type != type) {
      r.status = RegStatus::WrongType;
    } else {
      r.status = RegStatus::Ok;
      r.value = get(v->value);
    }
    return r;
  });
}

std::string Describe(RegRoot root, const std::string& path) {
  return path.empty() ? std::string(RegRootName(root)) : std::string(RegRootName(root)) + "\\" + path;
}

bool DeleteAt(RegRoot root, std::string_view path) {
  Target t = Resolve(root, path);
  if (t.parts.size() <= t.prefix) throw RegistryError("The root key " + std::string(RegRootName(root)) + " cannot be deleted");
  bool found = false;
  std::lock_guard lock(t.file->mu);
  t.file->Change([&](Node& tree) {
    std::vector<std::string> parent_parts(t.parts.begin(), t.parts.end() - 1);
    Node* parent = Find(tree, parent_parts);
    if (!parent) return false;
    found = parent->children.erase(Fold(t.parts.back())) > 0;
    return found;
  });
  return found;
}

}  // namespace

// Closes the files kept open and drops the trees; the entries themselves stay,
// since another thread may be inside one of them.
void RegistryForgetCachedFiles() {
  std::lock_guard lock(g_files_mu);
  for (auto& [path, file] : Files()) {
    std::lock_guard file_lock(file->mu);
    file->DropBatch();
    file->Forget();
  }
}

RegistryBatch::RegistryBatch() {
  std::lock_guard lock(g_batch_mu);
  ++g_batch_depth;
}

RegistryBatch::~RegistryBatch() {
  try {
    Close();
  } catch (const RegistryError&) {
    // Closing by hand reports it; what was written before the failure stays.
  }
}

void RegistryBatch::Close() {
  {
    std::lock_guard lock(g_batch_mu);
    if (!open_) return;
    open_ = false;
    if (--g_batch_depth > 0) return;
  }
  std::vector<RootFile*> files;
  {
    std::lock_guard lock(g_files_mu);
    for (auto& [path, file] : Files()) files.push_back(file.get());
  }
  std::exception_ptr failure;
  for (RootFile* file : files) {
    std::lock_guard file_lock(file->mu);
    try {
      file->FlushBatch();
    } catch (const RegistryError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_LOCAL_MACHINE";
}

std::string RegistryFolder() {
  std::string folder;
  if (const char* env = std::getenv("SOLVAN_REGISTRY"); env && *env) {
    folder = env;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    folder = std::string(xdg) + "/solvan/registry";
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home && *home ? home : "/tmp") + "/.config/solvan/registry";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string RegistryFile(RegRoot root) {
  return RegistryFolder() + (root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER.reg" : "HKEY_LOCAL_MACHINE.reg");
}

std::optional<RegKey> RegKey::Open(RegRoot root, std::string_view path, RegAccess access) {
  Target t = Resolve(root, path);
  return Read(t, [&](Node& tree) -> std::optional<RegKey> {
    if (!Find(tree, t.parts)) return std::nullopt;
    return RegKey(root, StoredPath(tree, t), access);
  });
}

RegKey RegKey::Create(RegRoot root, std::string_view path) {
  Target t = Resolve(root, path);
  std::string stored;
  std::lock_guard lock(t.file->mu);
  t.file->Change([&](Node& tree) {
    bool created = false;
    Node* node = &tree;
    for (const auto& part : t.parts) {
      Node* child = node->Child(part);
      if (!child) {
        child = node->AddChild(part);
        created = true;
      }
      node = child;
    }
    stored = StoredPath(tree, t);
    return created;
  });
  return RegKey(root, stored, RegAccess::ReadWrite);
}

bool RegKey::Exists(RegRoot root, std::string_view path) { return Open(root, path).has_value(); }

bool RegKey::DeleteKey(RegRoot root, std::string_view path) { return DeleteAt(root, path); }

std::optional<RegKey> RegKey::OpenSubKey(std::string_view sub_path, RegAccess access) const {
  if (!open_) return std::nullopt;
  return Open(root_, path_ + "\\" + std::string(sub_path), access);
}

RegKey RegKey::CreateSubKey(std::string_view sub_path) const {
  CheckWritable();
  return Create(root_, path_ + "\\" + std::string(sub_path));
}

bool RegKey::DeleteSubKey(std::string_view sub_path) const {
  CheckWritable();
  if (SplitPath(sub_path).empty()) throw RegistryError("No sub-key named to delete");
  return DeleteAt(root_, path_ + "\\" + std::string(sub_path));
}

void RegKey::CheckWritable() const {
  if (!open_) throw RegistryError("The registry key is not open");
  if (access_ != RegAccess::ReadWrite)
    throw RegistryError("The registry key \"" + Describe(root_, path_) + "\" is open for reading only");
}

RegResult<std::string> RegKey::QueryString(std::string_view name) const {
  if (!open_) return {};
  return QueryAs<std::string>(root_, path_, name, RegType::String, [](const RegValue& v) { return v.text; });
}

RegResult<uint32_t> RegKey::QueryDword(std::string_view name) const {
  if (!open_) return {};
  return QueryAs<uint32_t>(root_, path_, name, RegType::Dword, [](const RegValue& v) { return v.dword; });
}

RegResult<std::vector<uint8_t>> RegKey::QueryBinary(std::string_view name) const {
  if (!open_) return {};
  return QueryAs<std::vector<uint8_t>>(root_, path_, name, RegType::Binary, [](const RegValue& v) { return v.binary; });
}

RegResult<RegValue> RegKey::QueryValue(std::string_view name) const {
  RegResult<RegValue> r;
  if (!open_) return r;
  Target t = Resolve(root_, path_);
  return Read(t, [&](Node& tree) {
    Node* node = Find(tree, t.parts);
    if (!node) return r;
    if (StoredValue* v = node->Value(name)) {
      r.status = RegStatus::Ok;
      r.value = v->value;
    } else {
      r.status = RegStatus::MissingValue;
    }
    return r;
  });
}

void RegKey::SetString(std::string_view name, std::string_view value) const {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = value;
  SetValue(v);
}

void RegKey::SetDword(std::string_view name, uint32_t value) const {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = value;
  SetValue(v);
}

void RegKey::SetBinary(std::string_view name, const std::vector<uint8_t>& value) const {
  RegValue v;
  v.name = name;
  v.type = RegType::Binary;
  v.binary = value;
  SetValue(v);
}

void RegKey::SetValue(const RegValue& value) const {
  CheckWritable();
  RegValue v = value;
  if (v.type == RegType::String) {
    v.dword = 0;
    v.binary.clear();
  } else if (v.type == RegType::Dword) {
    v.text.clear();
    v.binary.clear();
  } else {
    v.text.clear();
    v.dword = 0;
  }
  Target t = Resolve(root_, path_);
  std::lock_guard lock(t.file->mu);
  t.file->Change([&](Node& tree) {
    Node* node = Find(tree, t.parts);
    if (!node) throw RegistryError("The registry key \"" + Describe(root_, path_) + "\" has been deleted");
    if (StoredValue* existing = node->Value(v.name)) {
      if (existing->value.type == v.type && existing->value.text == v.text && existing->value.dword == v.dword &&
          existing->value.binary == v.binary)
        return false;
      v.name = existing->value.name;  // the name keeps the case it was created with
      existing->value = std::move(v);
    } else {
      std::string folded = Fold(v.name);
      node->values.push_back({std::move(folded), std::move(v)});
    }
    return true;
  });
}

bool RegKey::DeleteValue(std::string_view name) const {
  CheckWritable();
  bool found = false;
  Target t = Resolve(root_, path_);
  std::lock_guard lock(t.file->mu);
  t.file->Change([&](Node& tree) {
    Node* node = Find(tree, t.parts);
    if (!node) return false;
    std::string folded = Fold(name);
    for (auto it = node->values.begin(); it != node->values.end(); ++it)
      if (it->folded == folded) {
        node->values.erase(it);
        found = true;
        return true;
      }
    return false;
  });
  return found;
}

std::vector<std::string> RegKey::EnumKeys() const {
  std::vector<std::string> names;
  if (!open_) return names;
  Target t = Resolve(root_, path_);
  Read(t, [&](Node& tree) {
    if (Node* node = Find(tree, t.parts))
      for (const auto& [folded, child] : node->children) names.push_back(child->name);
    return 0;
  });
  return names;
}

std::vector<RegValue> RegKey::EnumValues() const {
  std::vector<RegValue> values;
  if (!open_) return values;
  Target t = Resolve(root_, path_);
  Read(t, [&](Node& tree) {
    if (Node* node = Find(tree, t.parts))
      for (const auto& v : node->values) values.push_back(v.value);
    return 0;
  });
  return values;
}

RegResult<std::string> RegistryReadString(RegRoot root, std::string_view path, std::string_view name) {
  return QueryAs<std::string>(root, std::string(path), name, RegType::String, [](const RegValue& v) { return v.text; });
}

RegResult<uint32_t> RegistryReadDword(RegRoot root, std::string_view path, std::string_view name) {
  return QueryAs<uint32_t>(root, std::string(path), name, RegType::Dword, [](const RegValue& v) { return v.dword; });
}

}  // namespace solvan::registry
