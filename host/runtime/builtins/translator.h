// The translator: turns the English texts of the user interface into those of
// a language file (lines "text=translation") and, with learning on, collects
// every text without a line so that the file lists it once the last
// reference is released.
#pragma once

#include <memory>
#include <string>

#include "foundation/ref_counted.h"
#include "interfaces/host.h"

class TDictionary;

class TTranslator final : public solvan::com::TRefCounted<ITranslator> {
 public:
  // Reads the file; a missing or unreadable one gives an empty map.
  TTranslator(const std::string& file_name, bool learn);
  ~TTranslator() override;

  void Translate(const std::string& text, std::string* translated) override;

  // The text trimmed, with each line break (CR LF, LF CR, CR, LF) as backslash and "n".
  static std::string Key(const std::string& text);

  // Writes the map over the file now; errors are ignored.
  void WriteBack();
  bool Changed() const { return changed_; }
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  bool learn_;
  bool changed_ = false;
  std::unique_ptr<TDictionary> map_;
};

namespace solvan::builtins {

// A new translator with one reference held by the result.
solvan::com::ComPtr<ITranslator> CreateTranslator(const std::string& file_name, bool learn);

}  // namespace solvan::builtins
