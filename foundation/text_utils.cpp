/*
 * Works on UTF-8 strings: decoding, case folding, token cutting, string lists, number reading, an
 * editable buffer and comma lists. The loops that go by character rest on NextChar, which moves on
 * by at least one byte even where decoding fails, so they always end. FoldCase serves comparisons
 * of whole texts, while the buffer's search compares single characters through CharKey. The token
 * functions consume their text from the front, so a caller repeats them until they answer false.
 * Number reading uses a point as separator and asks the locale only for the parts of a fraction.
 */
#include "foundation/text_utils.h"

#include <glib.h>
#include <langinfo.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "foundation/text_format.h"

// ---- UTF-8 ----

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::text::AppendUtf8;
using solvan::text::FoldCase;
using solvan::text::NextChar;
using solvan::text::SameAsciiText;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::text::kReplaceAll;
using solvan::text::kReplaceIgnoreCase;

// Decodes the character at pos, which must lie inside s, and moves pos behind it. Where decoding
// fails, the byte itself is returned and pos moves by one. A caller can recognise this by a step
// of one byte together with a value of 0x80 or more.
char32_t solvan::text::NextChar(std::string_view s, size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence that would run past the end counts as a single byte, so nothing is read beyond the
  // text.
  if (len == 0 || pos + static_cast<size_t>(len) > s.size()) {
    ++pos;
    return c;
  }
  // Keeps the payload bits of the lead byte; each following byte then adds six. For C3 A9 that is
  // 3, shifted to C0, plus 29, which makes E9, the letter é.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[pos + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms and surrogates are no valid sequences.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++pos;
    return c;
  }
  pos += static_cast<size_t>(len);
  return cp;
}

void solvan::text::AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // no character: the replacement mark
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The low six bits go into the last byte and the rest into the lead byte, so E9 becomes C3 A9.
    // The longer forms below repeat this with more groups of six.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Windows-1252 characters of the bytes 0x80..0x9F; 0 where the code page
// assigns none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string solvan::text::Cp1252ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    // Only these 32 bytes differ from Latin-1, where a byte equals its code point. A byte without
    // an assigned character keeps its value.
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80]) c = kCp1252High[c - 0x80];
    ::AppendUtf8(out, c);
  }
  return out;
}

// Cuts control characters as well as blanks, since everything up to 0x20 counts. Without the
// casts, bytes of multi-byte characters would be negative where char is signed and would be cut
// too.
std::string solvan::text::Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// ---- Case folding ----

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One character's key for comparing without regard to case: simple lower
// case, with full-width forms taken as their ordinary letters.
char32_t CharKey(char32_t c, bool ignore_case) {
  // Full-width forms lie FEE0 above their ASCII counterparts, so FF21 becomes 41, the letter A.
  // This happens even when case matters.
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (!ignore_case) return c;
  if (c < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<char>(c)));
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  return static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c)));
}

}  // namespace

std::string solvan::text::FoldCase(std::string_view text) {
  // ASCII, the usual case, in one pass; the first byte above it starts over.
  std::string r(text.size(), '\0');
  size_t i = 0;
  for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) r[i] = AsciiLower(text[i]);
  if (i == text.size()) return r;
  r.clear();
  r.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = NextChar(text, pos);
    // Such a step is how NextChar shows a failed decode. Encoding the value again would turn the
    // damaged byte into a valid but different character.
    if (pos - start == 1 && c >= 0x80) {
      r.push_back(text[start]);  // an undecodable byte stays as it is
      continue;
    }
    gchar buf[8];
    // Writes at most six bytes and no ending zero, so the length has to be passed on.
    gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
    gchar* folded = g_utf8_casefold(buf, n);
    // The folded text is newly allocated, hence the g_free, and it can be longer than the
    // character: ß becomes ss.
    r += folded;
    g_free(folded);
  }
  return r;
}

// Two ASCII texts are compared in place, and different lengths settle the matter at once. With
// other characters the lengths prove nothing, because folding can change them, so both texts are
// folded in full: ß equals SS.
bool solvan::text::SameText(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
  }
  return FoldCase(a) == FoldCase(b);
}

// An empty part is found in every text, as find answers 0 for it.
bool solvan::text::ContainsText(std::string_view text, std::string_view part) {
  return FoldCase(text).find(FoldCase(part)) != std::string::npos;
}

// ---- Tokens ----

namespace {

// Decodes the separators into whole characters, so that one of several bytes is never matched by a
// single byte of another character.
std::vector<char32_t> CharSet(std::string_view chars) {
  std::vector<char32_t> set;
  size_t pos = 0;
  while (pos < chars.size()) set.push_back(NextChar(chars, pos));
  return set;
}

bool InSet(const std::vector<char32_t>& set, char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); }

// Steps over leading separators, reads up to the next one and erases everything before it. That
// separator stays in the text and is skipped by the next call. An empty text answers false. With
// SkipOneSeparator, "a,,b" becomes ",,b", then ",b", then empty, and gives a, an empty token and
// b.
bool CutToken(std::string& text, std::string_view separators, std::string& token, unsigned options) {
  token.clear();
  if (text.empty()) return false;
  const std::vector<char32_t> set = CharSet(separators);
  size_t pos = 0;
  // With NoLeadingSkip a separator at the front gives an empty token and consumes nothing, so the
  // caller has to remove it before the next cut.
  if (!(options & NoLeadingSkip)) {
    while (pos < text.size()) {
      size_t next = pos;
      if (!InSet(set, NextChar(text, next))) break;
      pos = next;
      if (options & SkipOneSeparator) break;
    }
  }
  size_t start = pos;
  bool ended = false;
  while (pos < text.size()) {
    size_t next = pos;
    if (InSet(set, NextChar(text, next))) {
      ended = true;
      break;
    }
    pos = next;
  }
  // Decided before anything is erased, so an incomplete line keeps even the separators in front of
  // it.
  if ((options & RequireSeparator) && !ended) return false;
  token = text.substr(start, pos - start);
  text.erase(0, pos);
  if (options & TrimToken) token = Trim(token);
  return true;
}

}  // namespace

bool ExtractToken(std::string& text, std::string_view separators, std::string& token, unsigned options) {
  return CutToken(text, separators, token, options);
}

bool ExtractWideToken(std::string& text, std::string_view separators, std::string& token, unsigned options) {
  return CutToken(text, separators, token, options);
}

// Matches the separator as a whole text and removes it along with the head, whereas the token
// functions take a set of characters and leave the one they stopped at. On failure head is empty
// and text unchanged.
bool SplitOffField(std::string& text, std::string_view separator, std::string& head, bool trim) {
  head.clear();
  // find would match an empty separator at 0, and a caller's loop would never shorten the text.
  if (separator.empty()) return false;
  size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  head = text.substr(0, at);
  text.erase(0, at + separator.size());
  if (trim) head = Trim(head);
  return true;
}

// ---- String lists ----

void TStringList::Check(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range(Format("List index out of bounds (%d)", {index}));
}

std::string TStringList::Get(int index) const {
  // A no-fail list answers with an empty value before Check can raise. The writing methods have no
  // such exception and raise for both kinds of list.
  if (no_fail_ && (index < 0 || index >= Count())) return std::string();
  Check(index);
  return items_[static_cast<size_t>(index)].Text;
}

TStringList::Object TStringList::GetObject(int index) const {
  if (no_fail_ && (index < 0 || index >= Count())) return nullptr;
  Check(index);
  return items_[static_cast<size_t>(index)].Obj;
}

TStringList::Item TStringList::GetItem(int index) const {
  if (no_fail_ && (index < 0 || index >= Count())) return Item{};
  Check(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& text) {
  Check(index);
  items_[static_cast<size_t>(index)].Text = text;
}

void TStringList::PutObject(int index, Object obj) {
  Check(index);
  items_[static_cast<size_t>(index)].Obj = std::move(obj);
}

int TStringList::AddObject(const std::string& text, Object obj) {
  items_.push_back(Item{text, std::move(obj)});
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& text, Object obj) {
  // Count() itself is allowed here and adds at the end, so the tighter range of Check does not
  // fit.
  if (index < 0 || index > Count()) throw std::out_of_range(Format("List index out of bounds (%d)", {index}));
  items_.insert(items_.begin() + index, Item{text, std::move(obj)});
}

void TStringList::Delete(int index) {
  Check(index);
  items_.erase(items_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
  std::vector<Item> copy = other.items_;  // safe when other is this list
  items_.insert(items_.end(), copy.begin(), copy.end());
}

// The first match in list order wins. CaseSensitive switches from folded to plain byte comparison.
int TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (CaseSensitive ? items_[i].Text == text : SameText(items_[i].Text, text)) return static_cast<int>(i);
  return -1;
}

// The name is the part before the first equals sign, and entries without one are skipped.
int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& t = items_[i].Text;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string_view n(t.data(), eq);
    if (CaseSensitive ? n == name : SameText(n, name)) return static_cast<int>(i);
  }
  return -1;
}

// The value is everything after the first equals sign, so a=b=c gives b=c for a. A missing name
// and an empty value both read as empty; IndexOfName tells them apart.
std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& t = items_[static_cast<size_t>(i)].Text;
  return t.substr(t.find('=') + 1);
}

void TStringList::Sort() {
  if (CaseSensitive) {
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.Text < b.Text; });
    return;
  }
  // Each text is folded once here instead of in every comparison, and the index leads back to its
  // entry. The sort is stable in both branches, so equal texts keep their order.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) keys.emplace_back(FoldCase(items_[i].Text), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  // Each index occurs once in keys, so no entry is moved from twice; its object travels with it.
  for (const auto& k : keys) sorted.push_back(std::move(items_[k.second]));
  items_ = std::move(sorted);
}

// The last entry gets a line end too. SetText adds no empty line for it, so the count survives a
// round trip as long as no entry contains a line break.
std::string TStringList::Text() const {
  std::string r;
  for (const Item& it : items_) {
    r += it.Text;
    r += '\n';
  }
  return r;
}

void TStringList::SetText(std::string_view text) {
  items_.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(pos)));
      break;
    }
    Add(std::string(text.substr(pos, end - pos)));
    pos = end + 1;
    // Takes CR LF as one line end; otherwise each such pair would add an empty entry.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::vector<std::string> TStringList::Strings() const {
  std::vector<std::string> r;
  r.reserve(items_.size());
  for (const Item& it : items_) r.push_back(it.Text);
  return r;
}

// Replaces the content of the list. A quoted item is kept as it stands between its quotes, while
// an unquoted one is trimmed but keeps its inner blanks. A control character also ends an unquoted
// item, so a tab between a and b gives two items without a delimiter.
void ParseDelimitedText(TStringList& list, std::string_view text, char delimiter, char quote) {
  list.BeginUpdate();
  list.Clear();
  size_t p = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && text[p] >= 1 && text[p] <= 32) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (text[p] == quote) {
      ++p;
      while (p < n) {
        if (text[p] == quote) {
          // A doubled quote stands for one and does not close the item.
          if (p + 1 < n && text[p + 1] == quote) {
            item.push_back(quote);
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(text[p++]);
      }
    } else {
      size_t start = p;
      while (p < n && static_cast<unsigned char>(text[p]) >= ' ' && text[p] != delimiter) ++p;
      item = Trim(text.substr(start, p - start));
      if (p < n && p == start && text[p] != delimiter) ++p;  // a NUL byte: step over it
    }
    list.Add(item);
    skip_blanks();
    if (p < n && text[p] == delimiter) {
      // The loop ends at the end of the text and would miss the empty item behind a final
      // delimiter; "a,b," has three items.
      if (p + 1 == n) list.Add(std::string());
      ++p;
      skip_blanks();
    }
  }
  list.EndUpdate();
}

// Splits only a text that has the separator at both ends and otherwise adds it whole. The list is
// not cleared, so entries are added to those already there.
void SplitFramedList(std::string_view text, TStringList& list, char separator) {
  if (text.empty()) return;
  auto same = [&](char c) { return AsciiLower(c) == AsciiLower(separator); };
  if (same(text.front()) && same(text.back())) {
    // A text of one character is front and back at once, so nothing is left to cut.
    std::string rest = text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string();
    std::string token;
    const char seps[2] = {separator, 0};
    // The cut skips runs of separators, and pieces of blanks are empty after trimming and dropped.
    while (ExtractWideToken(rest, std::string_view(seps, 1), token, TrimToken))
      if (!token.empty()) list.Add(token);
    return;
  }
  list.Add(std::string(text));
}

// Sets the object slots to null and leaves texts and count as they are.
void FreeStringListObjects(TStringList& list) {
  for (int i = 0; i < list.Count(); ++i) list.PutObject(i, nullptr);
}

// ---- Plain routines ----

int IndexOfString(std::string_view text, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<int>(i);
  return -1;
}

std::string StripChars(std::string_view text, std::string_view chars) {
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    // An empty set means the control characters below 32. The match is by single bytes, so chars
    // is a set of ASCII characters.
    bool drop = chars.empty() ? static_cast<unsigned char>(c) < 32 : chars.find(c) != std::string_view::npos;
    if (!drop) r.push_back(c);
  }
  return r;
}

namespace {

// Reads a real whose decimal separator is `point`: blanks around, an optional
// sign, digits with one separator, an optional exponent. Nothing else.
bool ParseReal(std::string_view text, char point, double& value) {
  // Checks the form by hand and builds a copy with a plain point, because from_chars knows no
  // other separator and would stop at trailing text without an error. value is written only on
  // success.
  std::string s = Trim(text);
  if (s.empty()) return false;
  size_t i = 0;
  std::string norm;
  if (s[i] == '+' || s[i] == '-') norm.push_back(s[i++]);
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), digits = true;
  if (i < s.size() && s[i] == point) {
    norm.push_back('.');
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), digits = true;
  }
  // One digit before or after the separator is enough, so .5 can be read but a lone point cannot.
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    norm.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm.push_back(s[i++]);
    bool exp_digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), exp_digits = true;
    if (!exp_digits) return false;
  }
  if (i != s.size()) return false;
  const char* b = norm.data();
  // from_chars takes a minus sign but no plus.
  if (*b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, norm.data() + norm.size(), v, std::chars_format::general);
  // A number beyond the range of double, such as 1e999, comes back as an error and is refused.
  if (r.ec != std::errc() || r.ptr != norm.data() + norm.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// A fraction part: "." always, and the locale's own separator as well.
double FractionPart(std::string_view text, double def) {
  double v;
  if (ParseReal(text, '.', v)) return v;
  const char* radix = nl_langinfo(RADIXCHAR);
  // ParseReal compares the separator as one char, so a locale with a longer one is left out. Under
  // a comma locale "1,5/2" gives 0.75.
  if (radix && radix[0] && !radix[1] && radix[0] != '.' && ParseReal(text, radix[0], v)) return v;
  return def;
}

}  // namespace

// Tells an unreadable text from a real zero, which StrToFloatDot cannot. Fractions with a slash
// are refused here.
bool solvan::text::TryStrToFloatDot(std::string_view text, double& value) { return ParseReal(text, '.', value); }

// A slash makes the text a quotient, so 16/9 gives about 1.78. An unreadable part counts as 0
// before the slash and as 1 after it. A denominator of zero gives 0 instead of infinity.
double StrToFloatDot(std::string_view text) {
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    double num = FractionPart(text.substr(0, slash), 0);
    double den = FractionPart(text.substr(slash + 1), 1);
    return den == 0 ? 0 : num / den;
  }
  double v = 0;
  return ParseReal(text, '.', v) ? v : 0;
}

int ResolveRelativeSize(int reference, double value, double threshold) {
  // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0)) return 0;
  // Up to the threshold the value is a share of the reference, above it a size of its own. With
  // 640 and a threshold of 1, 0.5 gives 320 and 800.4 gives 800.
  double r = value > threshold ? value : value * reference;
  r = std::trunc(r);
  // Both limits are checked before the cast, since converting a double outside the range of int is
  // undefined. The lower one matters for a negative reference.
  if (!(r < static_cast<double>(INT_MAX))) return INT_MAX;
  if (r < static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

// ---- Text buffer ----

TWideStringBuffer::TWideStringBuffer(const std::string& text, int capacity) {
  // A negative capacity counts as 0, and the text itself sets the least that is reserved.
  data_.reserve(std::max(text.size(), static_cast<size_t>(std::max(capacity, 0))));
  Append(text);
}

void TWideStringBuffer::Append(const std::string& text) {
  if (text.empty()) return;
  // Grows by at least the present capacity, so many short appends need few reallocations.
  if (data_.size() + text.size() >= data_.capacity())
    data_.reserve(data_.capacity() + std::max(data_.capacity(), text.size()));
  data_ += text;
}

void TWideStringBuffer::AppendChar(char32_t c) {
  // Four bytes is the longest UTF-8 form. The floor of 4 covers a capacity of 0, which doubling
  // would not raise.
  if (data_.size() + 4 > data_.capacity()) data_.reserve(std::max<size_t>(data_.capacity() * 2, 4));
  AppendUtf8(data_, c);
}

namespace {

// Byte offset of the 1-based character position; npos past the end.
size_t ByteOffsetOf(const std::string& s, int position) {
  // Characters differ in length, so the walk starts at the front each time. In héllo, position 3
  // is offset 3, because é takes two bytes.
  size_t pos = 0;
  for (int k = 1; k < position; ++k) {
    if (pos >= s.size()) return std::string::npos;
    NextChar(s, pos);
  }
  // The place right behind the last character also answers npos, and Insert turns that into an
  // append.
  return pos >= s.size() ? std::string::npos : pos;
}

}  // namespace

void TWideStringBuffer::Insert(int position, const std::string& text) {
  if (text.empty()) return;
  if (position < 1) position = 1;
  size_t at = ByteOffsetOf(data_, position);
  if (at == std::string::npos) {
    Append(text);
    return;
  }
  size_t needed = data_.size() + text.size();
  if (needed > data_.capacity()) data_.reserve(std::max(data_.capacity() * 2, needed * 2));
  data_.insert(at, text);
}

// Builds the result in a second string. At each character it tries the whole pattern; on a match
// it writes the replacement and goes on behind the matched text, otherwise it copies one character
// with its own bytes. Replacements are never searched, so turning a into aa ends.
void TWideStringBuffer::Replace(const std::string& search, const std::string& replacement, unsigned options) {
  if (search.empty() || search.size() > data_.size()) return;
  const bool ignore_case = (options & kReplaceIgnoreCase) != 0;
  std::vector<char32_t> pattern;
  {
    size_t p = 0;
    while (p < search.size()) pattern.push_back(CharKey(NextChar(search, p), ignore_case));
  }
  std::string out;
  out.reserve(std::max(data_.capacity(), data_.size() + replacement.size()));
  size_t pos = 0;
  bool replaced_once = false;
  while (pos < data_.size()) {
    // Once one match is replaced without kReplaceAll, the rest is only copied.
    if (!(replaced_once && !(options & kReplaceAll))) {
      // Does the pattern start here?
      size_t q = pos;
      size_t k = 0;
      while (k < pattern.size() && q < data_.size() && CharKey(NextChar(data_, q), ignore_case) == pattern[k]) ++k;
      if (k == pattern.size()) {
        out += replacement;
        // q counts the bytes of the content, which can differ from the length of search: two
        // full-width letters take six bytes where ab has two.
        pos = q;
        replaced_once = true;
        continue;
      }
    }
    size_t next = pos;
    NextChar(data_, next);
    out.append(data_, pos, next - pos);
    pos = next;
  }
  data_ = std::move(out);
}

ComPtr<IWideStringBuffer> solvan::text::NewWideStringBuffer(const std::string& text, int capacity) {
  return MakeCom<TWideStringBuffer>(text, capacity);
}

namespace {
// Splitting and joining share this test, so whatever would end an unquoted entry is also what gets
// quoted.
bool IsCommaBlank(unsigned char c) { return c <= ' ' || c == 0x7F; }
}  // namespace

// Reads the form that JoinCommaText writes. Blanks separate unquoted entries just as commas do, so
// "a b,c" gives three entries, where ParseDelimitedText would keep "a b" together.
std::vector<std::string> solvan::text::SplitCommaText(std::string_view text) {
  std::vector<std::string> entries;
  size_t p = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && IsCommaBlank(static_cast<unsigned char>(text[p]))) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string entry;
    if (text[p] == '"') {
      // A doubled quote adds one quote and a single one closes the entry; without a closing quote
      // the entry runs to the end.
      for (++p; p < n; ++p) {
        if (text[p] != '"') {
          entry.push_back(text[p]);
        } else if (p + 1 < n && text[p + 1] == '"') {
          entry.push_back('"');
          ++p;
        } else {
          ++p;
          break;
        }
      }
    } else {
      const size_t start = p;
      while (p < n && text[p] != ',' && !IsCommaBlank(static_cast<unsigned char>(text[p]))) ++p;
      entry.assign(text.substr(start, p - start));
    }
    entries.push_back(std::move(entry));
    skip_blanks();
    if (p < n && text[p] == ',') {
      ++p;
      skip_blanks();
      // A comma followed by nothing but blanks still announces an entry, so "a," gives a and an
      // empty one.
      if (p == n) entries.emplace_back();
    }
  }
  return entries;
}

std::string solvan::text::JoinCommaText(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    const std::string& entry = entries[i];
    // Without its quotes a single empty entry would read back as no entry at all.
    bool quote = entry.empty();
    for (unsigned char c : entry) quote = quote || IsCommaBlank(c) || c == ',' || c == '"';
    if (!quote) {
      out += entry;
      continue;
    }
    out.push_back('"');
    for (char c : entry) {
      // Doubles each inner quote, so that splitting does not take it for the end of the entry.
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// Folds only A to Z; any other byte must match exactly, so neither Unicode rules nor the locale
// can widen the match.
bool solvan::text::SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The whole name has to match, apart from blanks around it and ASCII case: Pin does, pincode does
// not.
bool solvan::text::IsSecretName(std::string_view name) {
  const std::string t = Trim(name);
  return SameAsciiText(t, "pin") || SameAsciiText(t, "password");
}

// Also accepts the word as the last part of a longer name, if a hyphen or underscore stands before
// it. DB_PIN and user-password match, while spin does not, since an s precedes pin.
bool solvan::text::IsSecretOptionName(std::string_view name) {
  const std::string t = FoldCase(Trim(name));
  auto ends_with = [&](std::string_view word) {
    // Equal length is tested before the character in front of the word is read, because in that
    // case there is none.
    return t.size() >= word.size() && t.compare(t.size() - word.size(), word.size(), word) == 0 &&
           (t.size() == word.size() || t[t.size() - word.size() - 1] == '-' || t[t.size() - word.size() - 1] == '_');
  };
  return ends_with("pin") || ends_with("password");
}
