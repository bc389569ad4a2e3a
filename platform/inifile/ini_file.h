// INI files as the Windows profile functions read and write them: play lists,
// graph files, resume data, station files, scan lists.
//
// - "[name]" starts a section (the name runs to the last "]" of the line);
//   "key=value" lines belong to the section above them; lines before the
//   first section belong to none.
// - Section and key names compare without regard to case (Unicode folding);
//   the first matching section, and in it the first matching key, wins.
// - Names and values are trimmed of blanks and control characters; a value
//   in matching double or single quotes loses them. A backslash is an
//   ordinary character ("C:\new" stays as written).
// - Lines starting with ";" or "#", lines without "=" and blank lines are
//   kept as they are.
// - The bytes are UTF-8, or Windows-1252 when the file is not valid UTF-8;
//   texts handed in and out are UTF-8. A write keeps every other line byte for
//   byte, CR LF line ends included; a Windows-1252 file stays so while the new
//   line fits the code page (otherwise the whole file is rewritten as UTF-8).
//
// A document is a plain value: no locking, one thread at a time. The file
// functions read the file afresh on each call and replace it atomically, so
// another process sees the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace solvan::ini {

class TIniDocument {
 public:
  TIniDocument() = default;
  // The bytes of a file.
  explicit TIniDocument(std::string_view bytes);

  // The value of the key; false (value untouched) when there is none.
  bool Find(std::string_view section, std::string_view key, std::string& value) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;
  // The leading whole number of the value (an optional sign, then decimal
  // digits; 0 when it starts with none, clamped to 32 bits); `def` when the
  // key is missing or its value empty.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  // The section names in file order, each name once (as first written).
  std::vector<std::string> SectionNames() const;
  // The keys of the section in file order, each once (as first written).
  std::vector<std::string> KeyNames(std::string_view section) const;

  // Sets the value of the first matching key (the text before its "=" kept),
  // or adds the key after the last line of its section, or a new section at
  // the end. Raises std::invalid_argument for a line break in any of the
  // texts, an empty key, or a key that holds "=" or starts with "[", ";" or
  // "#": the file could not read them back.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The file's bytes.
  std::string Bytes() const;

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    std::string raw;   // as in the file, without the line end
    std::string eol;   // "\r\n", "\n", "\r" or "" (the last line)
    std::string text;  // raw decoded to UTF-8
    Kind kind = Kind::Other;
  };
  void Classify(Line& line) const;
  void Index();
  std::string Encode(const std::string& text, bool& fits) const;
  void InsertLine(size_t at, std::string text);
  const std::string& LineEnd() const;

  std::string bom_;
  bool cp1252_ = false;
  std::vector<Line> lines_;
  // Folded section name -> header line of its first occurrence; folded
  // "section\nkey" -> line of the first key in that section.
  std::unordered_map<std::string, size_t> sections_;
  std::unordered_map<std::string, size_t> keys_;
};

// The document of a file; an empty one when the file does not exist. Raises
// std::runtime_error "Unable to read "<file>" : <reason>" when it cannot be read.
TIniDocument LoadIniFile(const std::string& file_name);
// Replaces the file with the document's bytes (a temporary file beside it,
// renamed over it; an existing file's mode kept). Raises std::runtime_error
// "Unable to write "<file>" : <reason>".
void SaveIniFile(const std::string& file_name, const TIniDocument& document);

// One value of a file, read afresh (a missing file gives the defaults).
std::string ReadIniString(const std::string& file_name, std::string_view section, std::string_view key,
                          const std::string& def);
int32_t ReadIniInteger(const std::string& file_name, std::string_view section, std::string_view key, int32_t def);
// Reads the file (a missing one is created), writes one value and replaces
// the file.
void WriteIniString(const std::string& file_name, std::string_view section, std::string_view key,
                    std::string_view value);

struct TIniValue {
  std::string Section, Key, Value;
};
// The batch form: every value written in order as WriteString does, then
// the file replaced once. Raises as WriteString and SaveIniFile do; on a
// refused text nothing is written.
void WriteIniStrings(const std::string& file_name, const std::vector<TIniValue>& values);

}  // namespace solvan::ini
