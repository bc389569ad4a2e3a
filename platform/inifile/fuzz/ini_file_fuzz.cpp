// Any bytes as an INI file: one key written (names and value taken from the
// input's first line) reads back as written, and every other key of the file
// keeps its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/inifile/ini_file.h"

using solvan::ini::TIniDocument;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

Values AllValues(const TIniDocument& doc) {
  Values out;
  for (const std::string& section : doc.SectionNames())
    for (const std::string& key : doc.KeyNames(section)) {
      std::string value;
      Check(doc.Find(section, key, value));
      out[{section, key}] = value;
    }
  return out;
}

// How a written value reads: trimmed, and without matching outer quotes.
std::string AsRead(std::string_view v) {
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ') v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names what to write: "section|key|value".
  const size_t eol = input.find('\n');
  const std::string_view head = input.substr(0, eol);
  const std::string_view file = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  const size_t bar1 = head.find('|');
  const size_t bar2 = bar1 == std::string_view::npos ? bar1 : head.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos) return 0;
  const std::string section(head.substr(0, bar1));
  const std::string key(head.substr(bar1 + 1, bar2 - bar1 - 1));
  const std::string value(head.substr(bar2 + 1));

  TIniDocument doc{file};
  Check(doc.Bytes() == file);
  const Values before = AllValues(doc);
  try {
    doc.WriteString(section, key, value);
  } catch (const std::invalid_argument&) {
    Check(doc.Bytes() == TIniDocument(file).Bytes());
    return 0;
  }
  const TIniDocument again(doc.Bytes());
  Check(again.Bytes() == doc.Bytes());
  std::string read;
  Check(again.Find(section, key, read));
  // Texts that are not UTF-8 are read as Windows-1252, so compare those only
  // when they are plain ASCII.
  if (IsAscii(value)) Check(read == AsRead(value));
  Values after = AllValues(again);
  for (const auto& [name, v] : before) {
    auto it = after.find(name);
    Check(it != after.end());
    if (it->second != v) {
      // Only the written key may change: writing it once more changes this one.
      TIniDocument probe(doc.Bytes());
      probe.WriteString(section, key, "probe");
      Check(probe.ReadString(name.first, name.second, "") == "probe");
    }
  }
  return 0;
}
