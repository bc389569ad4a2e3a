// The global-properties store of one user: property keys, each with value
// names and their texts, in one file that several processes share.
//
// Every operation reads the file afresh and, when it changes anything,
// replaces it atomically (a temporary file beside it, fsync, rename), all
// under an exclusive lock on a lock file beside it, so concurrent writers in
// other processes never lose each other's values and a crash leaves the old
// file or the new one. Keys and value names keep their spelling and are looked
// up without regard to case; order is the order of first setting.
//
// A file that cannot be read as the store is moved aside (its name followed
// by ".damaged-" and a stamp), the move is logged, and the store goes on
// empty, so nothing that was in it is overwritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvan::portal {

struct TGlobalProperty {
  std::string Key;
  std::vector<std::pair<std::string, std::string>> Values;  // name, value
};
using TGlobalPropertyTable = std::vector<TGlobalProperty>;

// The file's text of a table, and back; false for text that is not a whole
// store file.
std::string FormatGlobalPropertiesFile(const TGlobalPropertyTable& table);
bool ParseGlobalPropertiesFile(std::string_view text, TGlobalPropertyTable& table);

class TGlobalPropertiesStore {
 public:
  using LogFn = std::function<void(const std::string& line)>;
  // Over the file (its folder is made when missing); `log` gets the notes on
  // damaged files. Nothing is read before the first operation.
  TGlobalPropertiesStore(std::string file_name, LogFn log);

  void SetValue(const std::string& key, const std::string& name, const std::string& value);
  // The values of the key in order; empty for a key that does not exist.
  std::vector<std::pair<std::string, std::string>> GetValues(const std::string& key);
  void DeleteValue(const std::string& key, const std::string& name);
  void DeleteProperty(const std::string& key);

  const std::string& FileName() const { return file_name_; }

 private:
  // Runs `change` on the table under the lock; writes the table back when it
  // answers true. Raises std::runtime_error "Unable to ... "<file>" : <reason>".
  void Update(const std::function<bool(TGlobalPropertyTable&)>& change);
  TGlobalPropertyTable Read();
  void Write(const TGlobalPropertyTable& table);

  std::string file_name_;
  LogFn log_;
};

}  // namespace solvan::portal
