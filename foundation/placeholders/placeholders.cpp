/*
 * Expands placeholders by recursive descent, appending to an output string that is passed down.
 * Expand copies plain text and finds each delimited stretch, Resolve decides whether it is a key
 * or a function call, and Call has SplitArgs cut and expand the arguments before
 * EvaluateTextFunction gets them. Each argument goes through Expand again, one level deeper, which
 * is how calls nest. Key values come from a TPlaceholderValues, so the expander does not know
 * whether an item or a look-up function answers. The program translator is shared between threads
 * and kept under a mutex.
 */
#include "foundation/placeholders/placeholders.h"

#include <mutex>

#include "foundation/objects/item.h"
#include "foundation/locale/date_format.h"
#include "foundation/placeholders/text_functions_internal.h"
#include "interfaces/host.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDate;
using solvan::oleauto::VariantToString;

namespace solvan::text {

namespace {

// Function calls nest at most this deep; deeper ones give the empty text, so
// a hostile text cannot exhaust the stack.
constexpr int kMaxNesting = 32;

// Without the cast, bytes from 128 up (UTF-8 text) would be negative where char is signed, and
// would count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Matches the mask "@*(*)".
bool IsFunctionCall(std::string_view t) {
  // The "(" must stand before the final ")"; with no "(" find gives npos and the test fails, so
  // "@now" is looked up as a key.
  return t.size() >= 3 && t.front() == '@' && t.back() == ')' && t.find('(') < t.size() - 1;
}

void AppendVariantText(std::string& out, const Variant& value) {
  Variant d = value.Deref();
  if (d.IsEmpty() || d.IsNull()) return;
  if (d.vt() == VT_BSTR) {
    out += d.str();
  } else if (d.vt() == VT_DATE) {
    locale::AppendDateTime(out, "c", VariantToDate(d), ProcessFormat());
  } else {
    try {
      out += VariantToString(d);
    } catch (const std::exception&) {
      // A value with no text form (an array, an object) shows as nothing.
    }
  }
}

}  // namespace

// ---- Value sources ----

bool TItemValues::AppendValue(std::string_view key, std::string& out) const {
  if (!item_) return false;
  // A TDictionary hands out a pointer to its stored value; other items are asked through the
  // interface, where a failed call counts as a missing key.
  if (auto* dict = dynamic_cast<TDictionary*>(item_)) {
    const Variant* v = dict->FindValue(key);
    if (!v) return false;
    if (v->vt() == VT_BSTR)
      out += v->str();
    else
      AppendVariantText(out, *v);
    return true;
  }
  std::string name(key);
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (FAILED(item_->Exists(name, &exists)) || !exists) return false;
  Variant v;
  if (FAILED(item_->get_Values(Variant(name), &v))) return false;
  AppendVariantText(out, v);
  return true;
}

bool TLookupValues::AppendValue(std::string_view key, std::string& out) const {
  // Calling an empty std::function would throw.
  if (!lookup_) return false;
  std::string v = lookup_(std::string(key));
  if (v.empty()) return false;
  out += v;
  return true;
}

// ---- Translator ----

namespace {
std::mutex g_translator_mutex;
ComPtr<ITranslator> g_translator;
}  // namespace

void SetProgramTranslator(ITranslator* translator) {
  // After the swap `keep` holds the old translator and releases it when the function ends.
  // Released under the lock, a translator whose destructor called back in here would deadlock.
  ComPtr<ITranslator> keep(translator);
  {
    std::lock_guard<std::mutex> lock(g_translator_mutex);
    std::swap(g_translator, keep);
  }
  // The old translator is released outside the lock.
}

std::string ProgramTranslate(const std::string& text) {
  ComPtr<ITranslator> t;
  {
    std::lock_guard<std::mutex> lock(g_translator_mutex);
    // The counted copy keeps the translator alive while it works outside the lock, even if
    // SetProgramTranslator replaces it meanwhile.
    t = g_translator;
  }
  if (!t) return text;
  std::string out;
  try {
    t->Translate(text, &out);
  } catch (const std::exception&) {
    return text;
  }
  return out;
}

// ---- Expansion ----

struct Expander {
  const TPlaceholderValues* values;
  const TTextEnvironment* env;
  // The number of function calls around this text; Call stops at kMaxNesting.
  int depth;

  void Expand(std::string& out, std::string_view text, char open, char close) const {
    if (text.empty()) return;
    size_t i = text.find(open);
    if (i == std::string_view::npos) {
      out.append(text);
      return;
    }
    // Reached only when there is an opening delimiter, so plain text skips this reservation.
    out.reserve(out.size() + text.size() * 2);
    out.append(text.substr(0, i));
    const size_t n = text.size();
    while (i < n) {
      if (text[i] != open) {
        size_t next = text.find(open, i);
        if (next == std::string_view::npos) next = n;
        out.append(text.substr(i, next - i));
        i = next;
        continue;
      }
      // Finds the matching close by counting: in "{a{b}c}" the level goes 1, 2, 1, 0, and the
      // inner text is "a{b}c". Quotes play no part in the count.
      int level = 1;
      size_t j = i + 1;
      for (; j < n; ++j) {
        if (text[j] == open) {
          ++level;
        } else if (text[j] == close && --level == 0) {
          break;
        }
      }
      // One unmatched delimiter keeps the whole rest literal, complete placeholders included: "x
      // {b {c}" comes back as it was.
      if (j >= n) {
        out.append(text.substr(i));
        return;
      }
      Resolve(out, text.substr(i + 1, j - i - 1), open, close);
      i = j + 1;
    }
  }

  void Resolve(std::string& out, std::string_view inner, char open, char close) const {
    if (inner.empty()) return;
    // Trimming serves only the function test. A key keeps its blanks, so "{ title }" looks up "
    // title ".
    std::string_view trimmed = TrimView(inner);
    if (IsFunctionCall(trimmed)) {
      Call(out, trimmed, open, close);
      return;
    }
    if (!values) return;
    // Splits at the first "?": "year?, " with the value 1976 appends "1976, ". Without a "?" the
    // whole text is the key.
    size_t q = inner.find('?');
    std::string_view key = inner.substr(0, q);
    std::string_view suffix = q == std::string_view::npos ? std::string_view() : inner.substr(q + 1);
    size_t before = out.size();
    values->AppendValue(key, out);
    // Goes by the growth of `out` rather than the returned bool, since a source may answer true
    // for an empty value.
    if (out.size() > before) out.append(suffix);
  }

  void Call(std::string& out, std::string_view text, char open, char close) const {
    if (depth >= kMaxNesting) return;
    size_t lp = text.find('(');
    if (lp == std::string_view::npos) return;
    // The first "(" and the last ")" enclose the arguments, so "@uppercase(a (b))" passes on "a
    // (b)".
    size_t rp = text.rfind(')');
    if (rp == std::string_view::npos || rp < lp) return;
    // The "@" is optional here, because CallTemplateFunction does not insist on it.
    size_t name_start = !text.empty() && text.front() == '@' ? 1 : 0;
    std::string name(TrimView(text.substr(name_start, lp - name_start)));
    // Lowers ASCII letters only, independent of the locale, to match the lower-case names
    // EvaluateTextFunction expects.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    TNoFailStringList args;
    Expander inner{values, env, depth + 1};
    inner.SplitArgs(TrimView(text.substr(lp + 1, rp - lp - 1)), args, open, close);
    out += EvaluateTextFunction(name, args, env);
  }

  // "'it''s, here', {a}, b" gives three arguments: "it's, here", the value of a (with brace
  // delimiters), and "b". Empty places between commas count, so "a,,b" also gives three, but a
  // trailing comma adds none.
  void SplitArgs(std::string_view rest, TNoFailStringList& list, char open, char close) const {
    auto skip_to_next = [&](std::string_view& r) {
      size_t k = 0;
      while (k < r.size() && r[k] >= 1 && static_cast<unsigned char>(r[k]) <= 32) ++k;
      // The comma after a quoted or bracketed argument may be missing: "'a' b" is two arguments.
      if (k < r.size() && r[k] == ',') ++k;
      r.remove_prefix(k);
    };
    while (true) {
      rest = TrimView(rest);
      if (rest.empty()) break;
      std::string arg;
      if (rest.front() == '\'') {
        size_t k = 1;
        // A quote that is never closed takes in the rest of the text, commas included.
        while (k < rest.size()) {
          if (rest[k] == '\'') {
            if (k + 1 < rest.size() && rest[k + 1] == '\'') {
              arg += '\'';
              k += 2;
              continue;
            }
            ++k;
            break;
          }
          arg += rest[k++];
        }
        rest.remove_prefix(k);
        skip_to_next(rest);
      } else if (rest.front() == open) {
        size_t pos = 0;
        // Moves pos by at least one, as the first character is the opening delimiter, so the loop
        // advances.
        arg = ReadBracketed(rest, pos, open, close);
        rest.remove_prefix(pos);
        skip_to_next(rest);
      } else {
        size_t comma = rest.find(',');
        arg.assign(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      std::string expanded;
      // Quoted arguments are expanded too, and with braces whatever the outer delimiters are; a
      // bracketed "[a]" therefore stays as text.
      Expand(expanded, arg, '{', '}');
      list.Add(expanded);
    }
  }
};

void AppendExpanded(std::string& out, std::string_view text, const TPlaceholderValues* values, char open, char close,
                    const TTextEnvironment* env) {
  Expander{values, env, 0}.Expand(out, text, open, close);
}

std::string ExpandPlaceholders(std::string_view text, const TPlaceholderValues* values, char open, char close,
                               const TTextEnvironment* env) {
  std::string out;
  AppendExpanded(out, text, values, open, close, env);
  return out;
}

}  // namespace solvan::text

using solvan::text::Expander;
using solvan::text::TItemValues;
using solvan::text::TPlaceholderValues;
using solvan::text::TTextEnvironment;

std::string ExpandPlaceholders(std::string_view text, ISolvanItem* item, char open, char close) {
  TItemValues values(item);
  return solvan::text::ExpandPlaceholders(text, &values, open, close);
}

std::string ResolvePlaceholder(std::string_view inner, const TPlaceholderValues* values, char open, char close,
                               const TTextEnvironment* env) {
  std::string out;
  Expander{values, env, 0}.Resolve(out, inner, open, close);
  return out;
}

std::string CallTemplateFunction(std::string_view text, const TPlaceholderValues* values, char open, char close,
                                 const TTextEnvironment* env) {
  std::string out;
  // Trims but does not require the closing ")" to be last; text after it is ignored.
  Expander{values, env, 0}.Call(out, solvan::text::TrimView(text), open, close);
  return out;
}

// Takes close before open, unlike the neighbouring functions. Both are char, so a swapped call
// compiles without complaint.
void SplitPlaceholderArgs(std::string_view args, TNoFailStringList& list, const TPlaceholderValues* values, char close,
                          char open, const TTextEnvironment* env) {
  Expander{values, env, 0}.SplitArgs(args, list, open, close);
}

std::string ReadBracketed(std::string_view text, size_t& pos, char open, char close) {
  if (pos >= text.size() || text[pos] != open) return std::string();
  int level = 0;
  size_t j = pos;
  for (; j < text.size(); ++j) {
    if (text[j] == open) {
      ++level;
    } else if (text[j] == close && --level == 0) {
      // Steps over the closing delimiter so that it belongs to the result: "[a[b]]c" from 0 gives
      // "[a[b]]" and pos 6.
      ++j;
      break;
    }
  }
  std::string out(text.substr(pos, j - pos));
  pos = j;
  return out;
}
