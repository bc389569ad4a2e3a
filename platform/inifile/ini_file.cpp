/*
 * Edits INI data while leaving untouched lines as they were, byte for byte, unless the encoding
 * has to change. The constructor splits the bytes into lines, each with its original bytes, its
 * UTF-8 text and its line end, and Index maps case-folded names to line numbers. Lookups go
 * through that index and take the value from the line's text. WriteString changes or inserts
 * lines, encodes them again and keeps the index in step. The file functions at the end load a
 * whole document, use it and, for writes, save it whole.
 */
#include "platform/inifile/ini_file.h"

#include <glib.h>

#include <stdexcept>

#include "platform/kernel/whole_files.h"

namespace solvan::ini {

namespace {

// ---- Encodings ----

// What the bytes 0x80..0x9F stand for in Windows-1252, asked of the system's
// converter once; the five bytes the code page leaves unassigned keep their
// own code points, so no byte is lost.
const char32_t* HighControls() {
  // Filled once, on first use. A byte the converter refuses, or whose answer is not one valid
  // character, keeps the value set beforehand.
  static const auto table = [] {
    static char32_t t[32];
    for (int i = 0; i < 32; ++i) {
      const char byte = static_cast<char>(0x80 + i);
      t[i] = static_cast<char32_t>(0x80 + i);
      gsize written = 0;
      gchar* utf8 = g_convert(&byte, 1, "UTF-8", "WINDOWS-1252", nullptr, &written, nullptr);
      if (utf8) {
        t[i] = g_utf8_get_char_validated(utf8, static_cast<gssize>(written));
        if (t[i] == static_cast<char32_t>(-1) || t[i] == static_cast<char32_t>(-2)) t[i] = 0x80 + i;
        g_free(utf8);
      }
    }
    return t;
  }();
  return table;
}

void AppendUtf8(std::string& out, char32_t c) {
  char buf[6];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<size_t>(n));
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else if (b < 0xA0) AppendUtf8(out, HighControls()[b - 0x80]);
    else AppendUtf8(out, b);
  }
  return out;
}

// NUL bytes count as characters: they are valid UTF-8.
bool IsValidUtf8(std::string_view bytes) {
  // g_utf8_validate rejects NUL when given a length, so the pieces between NULs are checked
  // separately.
  while (!bytes.empty()) {
    const size_t nul = bytes.find('\0');
    const std::string_view part = bytes.substr(0, nul);
    if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return true;
}

// Texts from callers are UTF-8; bytes that are not are read as Windows-1252,
// as the files are.
std::string AsUtf8(std::string_view text) { return IsValidUtf8(text) ? std::string(text) : Cp1252ToUtf8(text); }

// The Windows-1252 bytes of a UTF-8 text; `fits` false when a character has
// none.
std::string Utf8ToCp1252(const std::string& text, bool& fits) {
  std::string out;
  fits = true;
  for (const char* p = text.c_str(); p < text.c_str() + text.size(); p = g_utf8_next_char(p)) {
    const auto c = static_cast<char32_t>(*p ? g_utf8_get_char(p) : 0);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    // What is left has a byte only if the table lists it, so the table is searched in reverse.
    // U+0081 fits if 0x81 is unassigned; a character in neither range nor table does not.
    int byte = -1;
    for (int i = 0; i < 32 && byte < 0; ++i)
      if (HighControls()[i] == c) byte = 0x80 + i;
    if (byte < 0) {
      fits = false;
      return {};
    }
    out += static_cast<char>(byte);
  }
  return out;
}

// ---- Names and values ----

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result points into the caller's text, which must outlive it. IsBlank compares unsigned, so
// bytes from 0x80 up, which make up UTF-8 characters, do not count as blank.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The form in which names are compared: " Main " and "MAIN" both give "main". The loop serves
// plain ASCII; at the first other byte its partial result is dropped and GLib folds the whole
// name, which treats ASCII letters the same way.
std::string Fold(std::string_view name) {
  name = Trimmed(name);
  std::string out(name);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ascii) return out;
  const std::string utf8 = AsUtf8(name);
  gchar* folded = g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size()));
  out = folded;
  g_free(folded);
  return out;
}

// Names taken from lines hold no line break, so joining with one keeps section "a", key "bc" apart
// from section "ab", key "c".
std::string KeyOf(const std::string& folded_section, std::string_view key) { return folded_section + '\n' + Fold(key); }

// A section header's name: "[" to the last "]" (or the end), trimmed.
std::string_view SectionName(std::string_view text) {
  text = Trimmed(text);
  text.remove_prefix(1);
  const size_t close = text.rfind(']');
  return Trimmed(text.substr(0, close));
}

std::string_view KeyName(std::string_view text) { return Trimmed(text.substr(0, text.find('='))); }

// Cuts at the first "=", so later ones belong to the value. One pair of matching quotes is removed
// after trimming, so blanks inside the quotes survive and further quotes stay.
std::string ValueOf(std::string_view text) {
  std::string_view v = Trimmed(text.substr(text.find('=') + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

void CheckText(std::string_view text, const char* what) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument(std::string("An INI ") + what + " cannot hold a line break");
}

}  // namespace

// ---- The document ----

TIniDocument::TIniDocument(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = "\xEF\xBB\xBF";
    bytes.remove_prefix(3);
  }
  // One choice for the whole file: a single invalid sequence makes it Windows-1252, and plain
  // ASCII counts as UTF-8.
  cp1252_ = !IsValidUtf8(bytes);
  size_t p = 0;
  while (p < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", p);
    Line line;
    if (end == std::string_view::npos) {
      line.raw = bytes.substr(p);
      p = bytes.size();
    } else {
      line.raw = bytes.substr(p, end - p);
      // CR LF is one line end, and so is a lone CR or LF. raw and eol together hold the bytes as
      // read, which is how Bytes gives the input back.
      const size_t eol = bytes.substr(end, 2) == "\r\n" ? 2 : 1;
      line.eol = bytes.substr(end, eol);
      p = end + eol;
    }
    line.text = cp1252_ ? Cp1252ToUtf8(line.raw) : line.raw;
    Classify(line);
    lines_.push_back(std::move(line));
  }
  Index();
}

// A line such as "=5", with no name before the "=", becomes Other: it stays in the file but is not
// found as a key.
void TIniDocument::Classify(Line& line) const {
  const std::string_view t = Trimmed(line.text);
  if (t.empty() || t[0] == ';' || t[0] == '#') line.kind = Kind::Other;
  else if (t[0] == '[') line.kind = Kind::Section;
  else if (t.find('=') != std::string_view::npos && !KeyName(t).empty()) line.kind = Kind::Key;
  else line.kind = Kind::Other;
}

void TIniDocument::Index() {
  sections_.clear();
  keys_.clear();
  std::string section;
  bool in_first = false;  // keys count only in the first section of a name
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      section = Fold(SectionName(line.text));
      // emplace leaves an earlier entry alone, so the first section and the first key of a name
      // win. In [A] x=1 [B] [a] x=2 the second x is ignored. Keys above the first header are not
      // indexed either.
      in_first = sections_.emplace(section, i).second;
    } else if (line.kind == Kind::Key && in_first) {
      keys_.emplace(KeyOf(section, KeyName(line.text)), i);
    }
  }
}

bool TIniDocument::Find(std::string_view section, std::string_view key, std::string& value) const {
  auto it = keys_.find(KeyOf(Fold(section), key));
  if (it == keys_.end()) return false;
  value = ValueOf(lines_[it->second].text);
  return true;
}

std::string TIniDocument::ReadString(std::string_view section, std::string_view key, const std::string& def) const {
  std::string value;
  return Find(section, key, value) ? value : def;
}

int32_t TIniDocument::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  std::string value;
  // An empty value gives def, but a value that does not start with a number gives 0, and "12px"
  // gives 12.
  if (!Find(section, key, value) || value.empty()) return def;
  size_t p = 0;
  const bool negative = value[0] == '-';
  if (value[0] == '-' || value[0] == '+') ++p;
  int64_t n = 0;
  for (; p < value.size() && value[p] >= '0' && value[p] <= '9'; ++p) {
    n = n * 10 + (value[p] - '0');
    // Stops long before n could overflow; what gets here is clamped below. 5000000000 passes the
    // bound at its last digit and returns 2147483647.
    if (n > INT64_C(1) << 32) break;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

bool TIniDocument::ValueExists(std::string_view section, std::string_view key) const {
  return keys_.count(KeyOf(Fold(section), key)) != 0;
}

bool TIniDocument::SectionExists(std::string_view section) const { return sections_.count(Fold(section)) != 0; }

std::vector<std::string> TIniDocument::SectionNames() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section) continue;
    const std::string_view name = SectionName(lines_[i].text);
    if (sections_.at(Fold(name)) == i) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> TIniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> out;
  const std::string folded = Fold(section);
  auto it = sections_.find(folded);
  if (it == sections_.end()) return out;
  for (size_t i = it->second + 1; i < lines_.size() && lines_[i].kind != Kind::Section; ++i) {
    if (lines_[i].kind != Kind::Key) continue;
    const std::string_view name = KeyName(lines_[i].text);
    if (keys_.at(KeyOf(folded, name)) == i) out.emplace_back(name);
  }
  return out;
}

const std::string& TIniDocument::LineEnd() const {
  static const std::string lf = "\n";
  for (const Line& line : lines_)
    if (!line.eol.empty()) return line.eol;
  return lf;
}

std::string TIniDocument::Encode(const std::string& text, bool& fits) const {
  fits = true;
  return cp1252_ ? Utf8ToCp1252(text, fits) : text;
}

void TIniDocument::InsertLine(size_t at, std::string text) {
  Line line;
  // Copied before lines_ changes, as LineEnd may return a reference into it. raw stays empty and
  // the index is not updated here; WriteString takes care of both.
  line.eol = LineEnd();
  // The line before it ends the file without a line end: it gets one.
  if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = line.eol;
  line.text = std::move(text);
  Classify(line);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void TIniDocument::WriteString(std::string_view section_in, std::string_view key_in, std::string_view value_in) {
  const std::string section(Trimmed(AsUtf8(section_in)));
  const std::string key(Trimmed(AsUtf8(key_in)));
  const std::string value = AsUtf8(value_in);
  // The checks come before the first change, so a throw leaves the document as it was.
  CheckText(section, "section name");
  CheckText(key, "key");
  CheckText(value, "value");
  if (key.empty()) throw std::invalid_argument("An INI key cannot be empty");
  // Such a name would read back as another key, a section header or a comment.
  if (key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';' || key[0] == '#')
    throw std::invalid_argument("\"" + key + "\" cannot be an INI key");

  const std::string folded = Fold(section);
  std::vector<size_t> changed;  // the lines whose text is new
  // Lines added at the end move no other line, so the index only grows;
  // a line put in the middle moves the rest and the index is made again.
  bool moved = false;
  if (auto key_it = keys_.find(KeyOf(folded, key)); key_it != keys_.end()) {
    // The name keeps its spelling and the blanks before "=", while blanks after it go: "Name =
    // old" becomes "Name =new". The line number stays, so the index still holds.
    Line& line = lines_[key_it->second];
    // "=" is ASCII in both encodings, so it stands at the same place.
    line.text = line.text.substr(0, line.text.find('=') + 1) + value;
    changed.push_back(key_it->second);
  } else if (auto sec_it = sections_.find(folded); sec_it != sections_.end()) {
    size_t last = sec_it->second;
    for (size_t i = last + 1; i < lines_.size() && lines_[i].kind != Kind::Section; ++i)
      if (!Trimmed(lines_[i].text).empty()) last = i;
    moved = last + 1 != lines_.size();
    InsertLine(last + 1, key + "=" + value);
    changed.push_back(last + 1);
    if (!moved) keys_.emplace(KeyOf(folded, key), last + 1);
  } else {
    size_t at = lines_.size();
    if (at > 0 && !Trimmed(lines_.back().text).empty()) {
      InsertLine(at, "");
      changed.push_back(at++);
    }
    InsertLine(at, "[" + section + "]");
    InsertLine(at + 1, key + "=" + value);
    changed.insert(changed.end(), {at, at + 1});
    sections_.emplace(folded, at);
    keys_.emplace(KeyOf(folded, key), at + 1);
  }

  bool fits = true;
  for (size_t i : changed) {
    std::string raw = Encode(lines_[i].text, fits);
    if (!fits) break;
    lines_[i].raw = std::move(raw);
  }
  // A Windows-1252 file that the new line does not fit, or that would now
  // read as UTF-8, becomes a UTF-8 file with the same texts.
  if (cp1252_ && (!fits || IsValidUtf8(Bytes().substr(bom_.size())))) {
    cp1252_ = false;
    for (Line& line : lines_) line.raw = line.text;
  }
  if (moved) Index();
}

std::string TIniDocument::Bytes() const {
  std::string out = bom_;
  for (const Line& line : lines_) out += line.raw + line.eol;
  return out;
}

// ---- Files ----

TIniDocument LoadIniFile(const std::string& file_name) {
  std::string bytes;
  solvan::kernel::ReadWholeFile(file_name, bytes);
  return TIniDocument(bytes);
}

void SaveIniFile(const std::string& file_name, const TIniDocument& document) {
  solvan::kernel::ReplaceWholeFile(file_name, document.Bytes());
}

std::string ReadIniString(const std::string& file_name, std::string_view section, std::string_view key,
                          const std::string& def) {
  return LoadIniFile(file_name).ReadString(section, key, def);
}

int32_t ReadIniInteger(const std::string& file_name, std::string_view section, std::string_view key, int32_t def) {
  return LoadIniFile(file_name).ReadInteger(section, key, def);
}

void WriteIniString(const std::string& file_name, std::string_view section, std::string_view key,
                    std::string_view value) {
  TIniDocument document = LoadIniFile(file_name);
  document.WriteString(section, key, value);
  SaveIniFile(file_name, document);
}

void WriteIniStrings(const std::string& file_name, const std::vector<TIniValue>& values) {
  TIniDocument document = LoadIniFile(file_name);
  // One load and one save serve the whole list. If an entry throws, nothing is saved, earlier
  // entries included. Of two entries for the same key the later one stands.
  for (const TIniValue& v : values) document.WriteString(v.Section, v.Key, v.Value);
  SaveIniFile(file_name, document);
}

}  // namespace solvan::ini
