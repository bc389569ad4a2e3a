// Placeholder expansion: texts of screens, captions, command rules, view
// filters and plug-in strings hold placeholders between two delimiter
// characters (braces, or square brackets in attribute values), replaced by
// the values of an item when the text is used.
//
//   {key}            the item's value for the key, as written (no trimming)
//   {key?suffix}     the value followed by the suffix, when the value is not empty
//   {@name(a, b)}    one of the text functions; arguments may hold placeholders
//
// Delimiters nest; an opening delimiter without its match leaves the rest of
// the text as it stands; there is no escape. A text without the opening
// delimiter comes back unchanged and costs one scan.
//
// Everything here is reentrant: the format settings, clock, translator and
// install folders come from a TTextEnvironment (the process's own by
// default), and nothing is cached between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/locale/format_settings.h"
#include "foundation/text_utils.h"
#include "platform/oleauto/oleauto.h"

struct ISolvanItem;
struct ITranslator;

namespace solvan::text {

// Where the values of key placeholders come from.
class TPlaceholderValues {
 public:
  virtual ~TPlaceholderValues() = default;
  // Appends the value of the key as text; false (and nothing appended) when
  // there is no such key. An empty value may answer either way.
  virtual bool AppendValue(std::string_view key, std::string& out) const = 0;
};

// The values of an item (any ISolvanItem; null has no values). Text values
// are used as they stand, dates in the locale's short date and long time,
// Empty and Null as the empty text, others by the conversion rules.
class TItemValues final : public TPlaceholderValues {
 public:
  explicit TItemValues(ISolvanItem* item) : item_(item) {}
  bool AppendValue(std::string_view key, std::string& out) const override;

 private:
  ISolvanItem* item_;
};

// The values of a look-up function; the empty text counts as no value.
class TLookupValues final : public TPlaceholderValues {
 public:
  using Lookup = std::function<std::string(const std::string& key)>;
  explicit TLookupValues(Lookup lookup) : lookup_(std::move(lookup)) {}
  bool AppendValue(std::string_view key, std::string& out) const override;

 private:
  Lookup lookup_;
};

// What the text functions read from outside the text. Unset members take
// the process's own: its locale settings, the local clock, the translator
// installed with SetProgramTranslator, and the install folders.
struct TTextEnvironment {
  const locale::FormatSettings* Format = nullptr;
  std::function<DATE()> Now;
  std::function<std::string(const std::string& text)> Translate;
  // The folder for "root" (or ""), "library", "plugins" or "data", with its
  // trailing "/"; "" for any other kind.
  std::function<std::string(const std::string& kind)> SolvanPath;
};

// The translator of "translate", "nicedate" and every caller that uses the
// process's environment; null goes back to answering each text itself. The
// program installs its translator once it is loaded.
void SetProgramTranslator(ITranslator* translator);

// Appends the expansion of text to out (nothing for an empty text). values
// null: key placeholders give the empty text, functions still work.
void AppendExpanded(std::string& out, std::string_view text, const TPlaceholderValues* values, char open = '{',
                    char close = '}', const TTextEnvironment* env = nullptr);

std::string ExpandPlaceholders(std::string_view text, const TPlaceholderValues* values, char open = '{',
                               char close = '}', const TTextEnvironment* env = nullptr);

}  // namespace solvan::text

// The text with its placeholders between open and close replaced from item
// (which may be null).
std::string ExpandPlaceholders(std::string_view text, ISolvanItem* item, char open = '{', char close = '}');

// The value of one placeholder's inner text (the text between its delimiters).
std::string ResolvePlaceholder(std::string_view inner, const solvan::text::TPlaceholderValues* values, char open,
                               char close, const solvan::text::TTextEnvironment* env = nullptr);

// A function placeholder "@name(arguments)": "" when the text has no "(" or
// no ")" after it.
std::string CallTemplateFunction(std::string_view text, const solvan::text::TPlaceholderValues* values, char open,
                                 char close, const solvan::text::TTextEnvironment* env = nullptr);

// Fills list with the arguments of a function call, each expanded (with
// braces) against values: quoted texts ('it''s, here'), bracketed ones kept
// with their delimiters, or plain texts up to the next comma.
void SplitPlaceholderArgs(std::string_view args, TNoFailStringList& list,
                          const solvan::text::TPlaceholderValues* values, char close, char open,
                          const solvan::text::TTextEnvironment* env = nullptr);

// When text[pos] is the opening delimiter: the text from there through its
// matching closing delimiter (or to the end when unmatched), and pos moves
// past it. Otherwise "" and pos stays.
std::string ReadBracketed(std::string_view text, size_t& pos, char open, char close);

// One of the text functions by its lower-case name; the list answers ""
// beyond its end. Unknown names give `Unknown function "<name>"`.
std::string EvaluateTextFunction(const std::string& name, const TNoFailStringList& args,
                                 const solvan::text::TTextEnvironment* env = nullptr);

// "" when the format is empty after trimming; else the date-time formatted
// with the format as it stands.
std::string FormatDateText(const std::string& format, DATE value, const solvan::locale::FormatSettings& settings);
