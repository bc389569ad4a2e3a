// Small text routines every deliverable uses: token cutting, field splitting,
// delimited and framed lists, string lists that never fail on a bad index, a
// growable text buffer, tolerant number conversions and case-folded compares.
//
// Texts are UTF-8. The "wide" routines take the same texts as the others and
// count in characters (code points) where they count at all; positions are
// 1-based.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ref_counted.h"
#include "platform/com/com_base.h"

// ---- Case folding ("without regard to case": Unicode case, ASCII fast path) ----

namespace solvan::text {

// The text in case-folded form, for comparing and hashing.
std::string FoldCase(std::string_view text);
// True when both texts are equal without regard to case.
bool SameText(std::string_view a, std::string_view b);
// True when `text` contains `part` without regard to case.
bool ContainsText(std::string_view text, std::string_view part);
}  // namespace solvan::text


// ---- Tokens and fields ----

// Options of ExtractToken and ExtractWideToken, combined as bits.
enum TTokenOption : unsigned {
  SkipOneSeparator = 1,  // skip at most one leading separator
  RequireSeparator = 2,  // a token must end in a separator, else nothing is cut
  NoLeadingSkip = 4,     // skip no leading separator at all
  TrimToken = 8,         // trim blanks and control characters off the token
};

// Cuts the first token off `text`: leading separators are skipped (see the
// options), the token runs to the next character of `separators` or to the end,
// and the text keeps that ending separator as its first character. Answers
// false, with an empty token, for an empty text or (with RequireSeparator) when
// no separator ends the token, leaving the text as it was.
bool ExtractToken(std::string& text, std::string_view separators, std::string& token, unsigned options = 0);
// The same; separators and text are taken character by character.
bool ExtractWideToken(std::string& text, std::string_view separators, std::string& token, unsigned options = 0);

// Splits `text` at the first occurrence of the whole text `separator`: head is
// what stands before it, and the text loses head and separator (head trimmed
// when `trim`). Answers false, with head empty and text unchanged, when the
// separator does not occur.
bool SplitOffField(std::string& text, std::string_view separator, std::string& head, bool trim);

// ---- String lists ----

// An ordered list of texts, each with an optional attached object.
class TStringList {
 public:
  using Object = std::shared_ptr<void>;
  struct Item {
    std::string Text;
    Object Obj;
  };

  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // The text at index; raises std::out_of_range "List index out of bounds (%d)"
  // outside 0..Count()-1 (the no-fail lists answer an empty text instead).
  std::string Get(int index) const;
  std::string operator[](int index) const { return Get(index); }
  Object GetObject(int index) const;
  Item GetItem(int index) const;
  void Put(int index, const std::string& text);
  void PutObject(int index, Object obj);

  int Add(const std::string& text) { return AddObject(text, nullptr); }
  int AddObject(const std::string& text, Object obj);
  void Insert(int index, const std::string& text, Object obj = nullptr);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Adds every item of the other list (texts and objects).
  void AddStrings(const TStringList& other);
  void Assign(const TStringList& other) { items_ = other.items_; }

  // Index of the first text equal to `text` (case folded unless CaseSensitive), -1 when none.
  int IndexOf(std::string_view text) const;
  // Index of the first "name=value" item whose name equals `name`, -1 when none.
  int IndexOfName(std::string_view name) const;
  // The value after "=" of the item named `name`; empty when none.
  std::string Values(std::string_view name) const;
  // Sorts the texts (case folded unless CaseSensitive), stable.
  void Sort();

  // The texts each followed by a line feed; SetText splits at CR, LF or CR LF.
  std::string Text() const;
  void SetText(std::string_view text);

  // Brackets a series of changes; kept for callers that group their updates.
  void BeginUpdate() { ++update_count_; }
  void EndUpdate() {
    if (update_count_ > 0) --update_count_;
  }

  const std::vector<Item>& Items() const { return items_; }
  std::vector<std::string> Strings() const;

  bool CaseSensitive = false;

 protected:
  bool no_fail_ = false;

 private:
  void Check(int index) const;
  std::vector<Item> items_;
  int update_count_ = 0;
};

// A string list whose indexed reads answer an empty text (and no object) for
// an index below 0 or at or beyond the count, instead of raising.
class TNoFailStringList : public TStringList {
 public:
  TNoFailStringList() { no_fail_ = true; }
};

// Texts are UTF-8 whatever their origin, so the wide lists are the same lists.
using TWStringList = TStringList;
using TNoFailWideStringList = TNoFailStringList;

// Clears `list` and fills it with the items of a delimited text: an item in
// `quote` characters has them removed and doubled quotes read as one; any
// other item runs to the next delimiter or control character and is trimmed.
// Codes 1 to 32 between items are skipped; a delimiter at the very end adds a
// final empty item.
void ParseDelimitedText(TStringList& list, std::string_view text, char delimiter, char quote);

// A text framed by `separator` at both ends ("|a| b||c|") adds its non-empty
// trimmed tokens (a, b, c); any other non-empty text is added whole; an empty
// text adds nothing.
void SplitFramedList(std::string_view text, TStringList& list, char separator);

// Releases the object attached to every item; the texts stay, so callers clear
// or free the list right afterwards.
void FreeStringListObjects(TStringList& list);

// Sets the reference to null, then frees what it pointed to.
template <class T>
void FreeAndNilObject(T*& object) {
  T* old = object;
  object = nullptr;
  delete old;
}
template <class T>
void FreeAndNilObject(std::unique_ptr<T>& object) {
  std::unique_ptr<T> old = std::move(object);
  old.reset();
}

// ---- Plain routines ----

// Index of the first element equal to `text` (exact), -1 when none.
int IndexOfString(std::string_view text, const std::vector<std::string>& texts);

// The text without any byte of `chars`; with `chars` empty, without the
// control characters (codes 0 to 31).
std::string StripChars(std::string_view text, std::string_view chars);

// A real from a text with "." as decimal separator, 0 when it is none. A text
// holding "/" is a fraction ("16/9"): numerator (default 0) over denominator
// (default 1), 0 when the denominator is 0. Uses no process-wide state, so any
// thread may call it.
double StrToFloatDot(std::string_view text);

namespace solvan::text {

// Reads a real with "." as the decimal separator, blanks around it allowed;
// false when the text is no number.
bool TryStrToFloatDot(std::string_view text, double& value);
}  // namespace solvan::text


// A size from a theme value: 0 when the value is not above 0; the value itself
// (truncated) when above `threshold`; otherwise that fraction of `reference`
// (truncated).
int ResolveRelativeSize(int reference, double value, double threshold);

// ---- Text buffer ----

// A growable text buffer for assembling texts character by character.
// Reference-counted; internal, so it has no identifier of its own.
struct IWideStringBuffer : IUnknown {
  static constexpr GUID kIID = GUID_NULL;
  virtual std::string GetText() = 0;
  virtual void Append(const std::string& text) = 0;
  virtual void AppendChar(char32_t c) = 0;
  // Options: bit 1 replaces every occurrence, bit 2 ignores case. The search
  // goes on behind each replacement, so replaced text is never searched again.
  virtual void Replace(const std::string& search, const std::string& replacement, unsigned options) = 0;
  // Inserts at a 1-based character position (0 counts as 1); a position past
  // the end appends.
  virtual void Insert(int position, const std::string& text) = 0;
};

namespace solvan::text {

constexpr unsigned kReplaceAll = 1;
constexpr unsigned kReplaceIgnoreCase = 2;
}  // namespace solvan::text


class TWideStringBuffer : public solvan::com::TRefCounted<IWideStringBuffer> {
 public:
  // The capacity (in bytes) is the larger of the text's length and `capacity`.
  TWideStringBuffer(const std::string& text, int capacity);

  std::string GetText() override { return data_; }
  void Append(const std::string& text) override;
  void AppendChar(char32_t c) override;
  void Replace(const std::string& search, const std::string& replacement, unsigned options) override;
  void Insert(int position, const std::string& text) override;

  size_t Capacity() const { return data_.capacity(); }

 private:
  std::string data_;
};

namespace solvan::text {

// A new buffer holding `text`, with room for at least `capacity` bytes.
solvan::com::ComPtr<IWideStringBuffer> NewWideStringBuffer(const std::string& text, int capacity);
}  // namespace solvan::text


// ---- UTF-8 helpers ----

namespace solvan::text {

// Decodes the character at `pos` and moves `pos` behind it; a byte that starts
// no valid sequence is taken as a character of its own (its code).
char32_t NextChar(std::string_view text, size_t& pos);
// Appends the UTF-8 form of a character (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);
// Windows-1252 bytes as UTF-8; the five bytes the code page leaves unassigned
// keep their own code points, so no byte is lost.
std::string Cp1252ToUtf8(const uint8_t* p, size_t n);
inline std::string Cp1252ToUtf8(std::string_view bytes) {
  return Cp1252ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Trims blanks and control characters (codes 0 to 32) at both ends.
std::string Trim(std::string_view text);

// Comma text as string lists keep it: entries separated by commas (blanks and
// control characters outside quotes also end an entry and are skipped); an
// entry in double quotes keeps commas and blanks, a doubled quote standing for
// one. A comma at the very end adds a last empty entry.
std::vector<std::string> SplitCommaText(std::string_view text);
// Joins with ","; an empty entry, or one holding a blank, a control
// character, a comma or a double quote, is quoted with its quotes doubled.
std::string JoinCommaText(const std::vector<std::string>& entries);

// Equal with ASCII letters compared without regard to case (other bytes exactly).
bool SameAsciiText(std::string_view a, std::string_view b);

// A value name that holds a secret ("pin" or "password", in any letter case,
// with blanks and control characters at the ends ignored, as readers trim
// names): such values are masked wherever they are logged.
bool IsSecretName(std::string_view name);

// A command-line option that holds a password or a PIN ("-pin",
// "-plugin-server-password", ...): its value is logged masked.
bool IsSecretOptionName(std::string_view name);
}  // namespace solvan::text

