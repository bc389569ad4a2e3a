/*
 * Loads the "name=value" lines of a language file into a dictionary and answers lookups from it. A
 * looked-up text is first reduced to a one-line key, so that a text with line breaks can match a
 * line of the file. With learning on, an unknown key is added with an empty value and marks the
 * map as changed, and the destructor then rewrites the whole file from the map.
 */
#include "host/runtime/builtins/translator.h"

#include <glib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::text::Cp1252ToUtf8;
using solvan::text::Trim;
using solvan::bus::MessageValueText;

namespace {

// Language files are 8-bit text: UTF-8, or Windows-1252 when not valid UTF-8.
std::string ReadText(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  return Cp1252ToUtf8(bytes);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Goes on after the inserted text, so a replacement that contains the searched text is not
    // matched again.
    pos += to.size();
  }
}

}  // namespace

TTranslator::TTranslator(const std::string& file_name, bool learn)
    : file_name_(file_name), learn_(learn), map_(TDictionary::CreateUncounted()) {
  const std::string text = ReadText(file_name);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // CR LF ends a line at the CR and leaves an empty one before the LF, which is skipped below
    // for want of a "=".
    start = end + 1;
    // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = Trim(line.substr(0, eq));
    // The first line for a name wins; a later one is dropped and disappears from the file at the
    // next write.
    if (name.empty() || map_->HasName(name)) continue;
    map_->SetValue(name, Variant(Trim(line.substr(eq + 1))));
  }
}

TTranslator::~TTranslator() {
  if (changed_) WriteBack();
}

std::string TTranslator::Key(const std::string& text) {
  std::string key = Trim(text);
  // The two-character breaks go first, otherwise one CR LF would become two marks.
  ReplaceAll(key, "\r\n", "\\n");
  ReplaceAll(key, "\n\r", "\\n");
  ReplaceAll(key, "\r", "\\n");
  ReplaceAll(key, "\n", "\\n");
  return key;
}

void TTranslator::Translate(const std::string& text, std::string* translated) {
  if (!translated) return;
  *translated = text;
  const std::string key = Key(text);
  if (key.empty()) return;
  if (const Variant* v = map_->FindValue(key)) {
    const std::string t = MessageValueText(*v);
    // An empty value, as learning stores it, leaves the original text in the output.
    if (!t.empty()) *translated = t;
    return;
  }
  // The file's lines cannot hold a text with "=": it would read back as
  // another text's translation.
  if (learn_ && key.find('=') == std::string::npos) {
    map_->SetValue(key, Variant(std::string()));
    changed_ = true;
  }
}

void TTranslator::WriteBack() {
  std::string out;
  for (int32_t i = 0; i < map_->Count(); ++i) {
    out += map_->GetName(i);
    out += '=';
    out += MessageValueText(map_->GetValueAt(i));
    out += "\r\n";
  }
  // Written beside the file and moved over it, so a failed write leaves the old file whole.
  const std::string temp = file_name_ + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose comes first so that the file is closed in every case, and its result counts because
  // buffered bytes may fail only there. The rename is reached only after a complete write.
  if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), file_name_.c_str()) != 0) {
    std::remove(temp.c_str());
    return;
  }
  changed_ = false;
}

ComPtr<ITranslator> solvan::builtins::CreateTranslator(const std::string& file_name, bool learn) {
  return MakeCom<TTranslator>(file_name, learn);
}
