// The registry: roots of keys, each key holding sub-keys and typed values
// (text, 32-bit number, binary), persisted as one file per root under one
// folder (environment variable SOLVAN_REGISTRY, default
// $XDG_CONFIG_HOME/solvan/registry, then ~/.config/solvan/registry).
//
// Key paths separate their names with "\" (a "/" is read the same way); key
// and value names are compared without regard to case and keep the case they
// were created with. The value named "" is the key's default value.
//
// Every change is a read-modify-write of the root's file under an exclusive
// lock, written to a temporary file and renamed over the old one, so several
// processes may read and write at once and a reader never sees half a file
// (RegistryBatch groups many changes into one write).
// Reads see the latest file: a change by another process is picked up by the
// next call. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvan::registry {

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
enum class RegRoot { LocalMachine, CurrentUser, ClassesRoot };

enum class RegAccess { Read, ReadWrite };

// The numbers are the ones value types carry in the Windows registry.
enum class RegType : uint32_t { String = 1, Binary = 3, Dword = 4 };

// What a query found.
enum class RegStatus { Ok, MissingKey, MissingValue, WrongType };

template <class T>
struct RegResult {
  RegStatus status = RegStatus::MissingKey;
  T value{};
  bool ok() const { return status == RegStatus::Ok; }
  explicit operator bool() const { return ok(); }
  T value_or(T fallback) const { return ok() ? value : std::move(fallback); }
};

struct RegValue {
  std::string name;
  RegType type = RegType::String;
  std::string text;             // String
  uint32_t dword = 0;           // Dword
  std::vector<uint8_t> binary;  // Binary
};

// A failure to read or write a registry file (damaged file, no room, no
// rights), a write through a read-only key, or a write to a deleted key.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open key: a root and the key's path. Holds no file open; every call
// works on the current content of the root's file, so a key that another
// process deletes answers MissingKey from then on.
class RegKey {
 public:
  RegKey() = default;  // not open

  // The key, when it exists. Never creates anything.
  static std::optional<RegKey> Open(RegRoot root, std::string_view path, RegAccess access = RegAccess::Read);
  // The key, created with every missing key on its path; opened read-write.
  static RegKey Create(RegRoot root, std::string_view path);
  static bool Exists(RegRoot root, std::string_view path);
  // Deletes the key with all its sub-keys and values; false when it did not
  // exist. The root itself cannot be deleted (RegistryError).
  static bool DeleteKey(RegRoot root, std::string_view path);

  bool is_open() const { return open_; }
  RegRoot root() const { return root_; }
  // The path as stored (the case of the names as created), "" for the root.
  const std::string& path() const { return path_; }
  RegAccess access() const { return access_; }

  std::optional<RegKey> OpenSubKey(std::string_view sub_path, RegAccess access = RegAccess::Read) const;
  RegKey CreateSubKey(std::string_view sub_path) const;
  bool DeleteSubKey(std::string_view sub_path) const;

  // MissingKey when the key is gone, MissingValue when it has no such value,
  // WrongType when the value holds another type.
  RegResult<std::string> QueryString(std::string_view name) const;
  RegResult<uint32_t> QueryDword(std::string_view name) const;
  RegResult<std::vector<uint8_t>> QueryBinary(std::string_view name) const;
  RegResult<RegValue> QueryValue(std::string_view name) const;

  // Write the value (replacing one of any type with that name). Throw
  // RegistryError when the key is read-only or gone, or the file cannot be
  // written.
  void SetString(std::string_view name, std::string_view value) const;
  void SetDword(std::string_view name, uint32_t value) const;
  void SetBinary(std::string_view name, const std::vector<uint8_t>& value) const;
  void SetValue(const RegValue& value) const;
  // False when there was no such value.
  bool DeleteValue(std::string_view name) const;

  // Names of the sub-keys, ordered without regard to case; values in the
  // order they were first written. Empty when the key is gone.
  std::vector<std::string> EnumKeys() const;
  std::vector<RegValue> EnumValues() const;

 private:
  RegKey(RegRoot root, std::string path, RegAccess access) : open_(true), root_(root), path_(std::move(path)), access_(access) {}
  void CheckWritable() const;

  bool open_ = false;
  RegRoot root_ = RegRoot::LocalMachine;
  std::string path_;
  RegAccess access_ = RegAccess::Read;
};

// Groups changes: while a batch is open, changes made by any thread of the
// process are kept and written when the last open batch closes, one write
// and one flush to the disk per root changed instead of one per change (a
// crash before then loses the whole group, never part of a file). A root
// changed in a batch stays locked against other processes' writers until
// then; other processes read it as it was before the batch.
class RegistryBatch {
 public:
  RegistryBatch();
  // Closes the batch when Close was not called; a failure to write is lost
  // there, so callers that must know call Close.
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;

  // Writes the changes when this is the last open batch; RegistryError when
  // a file cannot be written. Further calls do nothing.
  void Close();

 private:
  bool open_ = true;
};

// One value read in one call: MissingKey, MissingValue or WrongType as above.
RegResult<std::string> RegistryReadString(RegRoot root, std::string_view path, std::string_view name);
RegResult<uint32_t> RegistryReadDword(RegRoot root, std::string_view path, std::string_view name);

// The folder that holds the registry files, from the environment, with a
// trailing "/".
std::string RegistryFolder();
// The file that holds one root ("HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg").
std::string RegistryFile(RegRoot root);
// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT".
const char* RegRootName(RegRoot root);

}  // namespace solvan::registry
