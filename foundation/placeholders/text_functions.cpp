// The text functions of function placeholders ("{@name(arguments)}").
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/placeholders/placeholders.h"
#include "foundation/placeholders/image_lookup.h"
#include "foundation/placeholders/text_functions_internal.h"

using solvan::oleauto::Now;
using solvan::text::NextChar;
using solvan::text::SameAsciiText;
using solvan::text::Trim;

namespace solvan::text {
namespace {

// "spaced" adds at most this many blanks per character: a huge count is a
// broken theme, not a layout.
constexpr long kMaxSpacing = 1024;

// Falls back on the process settings when there is no environment or it sets no Format. The result
// is a reference, so the settings behind env->Format must outlive the evaluation.
const locale::FormatSettings& FormatOf(const TTextEnvironment* env) {
  return env && env->Format ? *env->Format : ProcessFormat();
}

DATE NowOf(const TTextEnvironment* env) { return env && env->Now ? env->Now() : Now(); }

std::string TranslateOf(const TTextEnvironment* env, const std::string& text) {
  return env && env->Translate ? env->Translate(text) : ProgramTranslate(text);
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// "root" (or ""), "library", "plugins" or "data" as the hook or the install
// folders give it; "" for any other kind.
std::string SolvanPathOf(const TTextEnvironment* env, const std::string& kind_text) {
  std::string kind = AsciiLower(Trim(kind_text));
  if (kind.empty()) kind = "root";
  // Checked before the hook is asked, so a hook sees only these four lower-case names.
  if (kind != "root" && kind != "library" && kind != "plugins" && kind != "data") return std::string();
  if (env && env->SolvanPath) return env->SolvanPath(kind);
  if (kind == "root") return GetRootFolder();
  if (kind == "library") return GetLibraryFolder();
  if (kind == "plugins") return GetPluginsFolder();
  return GetDataFolder();
}

// The characters in reverse order; a byte that starts no valid sequence
// stays one character, so the bytes are only reordered.
std::string Reverse(const std::string& text) {
  // Start and length of each character in bytes. For "\xC3\xA4" followed by "b" the pairs are
  // (0,2) and (2,1); appending them from the back gives "b" and then the two bytes in their old
  // order.
  std::vector<std::pair<size_t, size_t>> chars;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    // The loop ends only because NextChar moves pos forward on every call.
    NextChar(text, pos);
    chars.emplace_back(start, pos - start);
  }
  std::string out;
  out.reserve(text.size());
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(text, it->first, it->second);
  return out;
}

std::string ChangeCase(const std::string& text, bool upper) {
  // GLib's case functions need valid UTF-8, so the text is checked first; the check also fails on
  // an embedded null byte. Such text takes the ASCII loop below, which leaves all other bytes as
  // they are.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* s = upper ? g_utf8_strup(text.data(), static_cast<gssize>(text.size()))
                     : g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(s ? s : "");
    // GLib allocated the string, so it is released with g_free once copied.
    g_free(s);
    return out;
  }
  std::string out = text;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Arguments: the framed list, its separator, the joiner and the wrapper set on both sides of each
// part. Only the first byte of the separator counts, and an empty one means "|".
std::string List(const TNoFailStringList& a) {
  std::string sep = a.Get(1);
  TStringList parts;
  SplitFramedList(a.Get(0), parts, sep.empty() ? '|' : sep[0]);
  std::string joiner = a.Get(2), wrapper = a.Get(3), out;
  bool first = true;
  for (const auto& part : parts.Items()) {
    // Skipped before the joiner is written, so empty parts leave no doubled joiner: "|x|y|" joined
    // with "+" gives "x+y".
    if (part.Text.empty()) continue;
    if (!first) out += joiner;
    first = false;
    out += wrapper;
    out += part.Text;
    out += wrapper;
  }
  return out;
}

// Keeps the final "/", so that FolderPart followed by FilePart gives the path again. Without a "/"
// the folder is empty and FilePart returns the whole text.
std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FilePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool TryInteger(const std::string& text, long& value) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // std::from_chars does not accept a leading "+", so it is stepped over here.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  // The whole text must be used up: "12x" fails although value has already been set to 12.
  return ec == std::errc() && p == e && b != e;
}

std::string Spaced(const TNoFailStringList& a) {
  long count = 1;
  // Set again because a failed read may have changed count; "x" or a number too large for long
  // gives one blank.
  if (!TryInteger(a.Get(1), count)) count = 1;
  if (count < 0) count = 0;
  if (count > kMaxSpacing) count = kMaxSpacing;
  std::string text = a.Get(0), out;
  // Reserves for one character per byte, which is enough for any text, as multi-byte characters
  // only make the result shorter.
  out.reserve(text.size() * (1 + static_cast<size_t>(count)));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    NextChar(text, pos);
    out.append(text, start, pos - start);
    // The blanks follow every character, the last one included: "ab" with 1 gives "a b ".
    out.append(static_cast<size_t>(count), ' ');
  }
  return out;
}

// A number written with the locale's decimal separator (blanks around
// allowed, an exponent too); false when the text is none.
bool TryLocaleNumber(const std::string& text, const std::string& decimal, double& value) {
  // The number is copied into plain with "." as its separator, since std::from_chars knows no
  // locale: with "," as decimal separator "2,5" becomes "2.5".
  std::string t = Trim(text), plain;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain += t[i++];
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    plain += t[i++];
    digits = true;
  }
  if (!decimal.empty() && t.compare(i, decimal.size(), decimal) == 0) {
    i += decimal.size();
    plain += '.';
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      plain += t[i++];
      digits = true;
    }
  }
  // A digit is needed on either side of the separator, so "5." and ".5" pass but a lone sign or
  // separator does not.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain += t[i++];
    bool exp_digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      plain += t[i++];
      exp_digits = true;
    }
    if (!exp_digits) return false;
  }
  // Any leftover character, such as a blank or letter inside the text, makes it no number.
  if (i != t.size()) return false;
  const char* b = plain.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, plain.data() + plain.size(), value);
  return ec == std::errc() && p == plain.data() + plain.size();
}

std::string Round(const TNoFailStringList& a, const TTextEnvironment* env) {
  double x = 0;
  if (!TryLocaleNumber(a.Get(0), FormatOf(env).DecimalSeparator, x) || !std::isfinite(x)) return std::string();
  double f = std::floor(x);
  double diff = x - f;
  // Ties go to the even neighbour. For 2.5, f is 2 and even, so 2 stays; for 3.5, f is 3, giving
  // 4; for -2.5, f is -3, giving -2.
  double r = diff < 0.5 ? f : diff > 0.5 ? f + 1 : (std::fmod(f, 2.0) == 0 ? f : f + 1);
  // Keeps r within the range of long long, since converting a larger double would be undefined.
  if (r >= 9.2e18 || r <= -9.2e18) return std::string();
  return std::to_string(static_cast<long long>(r));
}


std::string NiceDate(const TNoFailStringList& a, const TTextEnvironment* env) {
  const locale::FormatSettings& fmt = FormatOf(env);
  std::string text = a.Get(0);
  DATE date = 0;
  // Text that cannot be read as a date is shown as it came.
  if (!locale::TryReadUserDate(text, fmt, date)) return text;
  // Compares whole days only: 11 PM yesterday and 1 AM today differ by 1, not by two hours.
  double diff = std::trunc(date) - std::trunc(NowOf(env));
  auto word = [&](const char* english) {
    // The blank is part of the format, so an empty near format makes it all blanks, FormatDateText
    // returns nothing and the caption is "Today" without a trailing blank.
    return TranslateOf(env, english) + FormatDateText(" " + a.Get(1), date, fmt);
  };
  if (diff == -1) return word("Yesterday");
  if (diff == 0) return word("Today");
  if (diff == 1) return word("Tomorrow");
  // Stops at six days, because the seventh has the same weekday name as today. Dates before
  // yesterday go to the far format as well.
  if (diff >= 2 && diff <= 6) return FormatDateText(a.Get(2), date, fmt);
  return FormatDateText(a.Get(3), date, fmt);
}

std::string FindImage(const TNoFailStringList& a, const TTextEnvironment* env) {
  // With a single argument the folder is empty and the name is looked up as given.
  return FindImageFile(a.Count() >= 2 ? SolvanPathOf(env, a.Get(1)) : std::string(), a.Get(0));
}

// Every occurrence of what (ASCII letters without regard to case) replaced.
std::string ReplaceAllNoCase(const std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The length test comes first so that the tail is never compared with too short a piece.
    // Replaced text goes to out and is not searched again in the same pass.
    if (text.size() - i >= what.size() && SameAsciiText(std::string_view(text).substr(i, what.size()), what)) {
      out.append(with);
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string Clean(const std::string& text) {
  // Quotes are replaced before "&amp;", so "&amp;quot;" becomes "&quot;" and is not decoded a
  // second time.
  std::string s = ReplaceAllNoCase(text, "&quot;", "\"");
  s = ReplaceAllNoCase(s, "&amp;", "&");
  return ReplaceAllNoCase(s, "&#39;", "'");
}

std::string NonBlank(const TNoFailStringList& a) {
  for (int i = 0; i < a.Count(); ++i)
    if (!a.Get(i).empty()) return a.Get(i);
  return std::string();
}

enum class Fn {
  Reverse, List, Path, File, Translate, IfEqual, Upper, Lower, FormatDate, NiceDate, Spaced, NonBlank, Round, Now,
  SolvanPath, FindImage, Clean
};

const std::unordered_map<std::string_view, Fn>& Functions() {
  // The keys are views of string literals, which live as long as the program. They are matched
  // exactly, so the caller must pass the name in lower case.
  static const std::unordered_map<std::string_view, Fn> table = {
      {"reverse", Fn::Reverse},       {"list", Fn::List},         {"path", Fn::Path},
      {"file", Fn::File},             {"translate", Fn::Translate}, {"ifequal", Fn::IfEqual},
      {"uppercase", Fn::Upper},       {"lowercase", Fn::Lower},   {"formatdate", Fn::FormatDate},
      {"nicedate", Fn::NiceDate},     {"spaced", Fn::Spaced},     {"nonblank", Fn::NonBlank},
      {"round", Fn::Round},           {"now", Fn::Now},           {"solvanpath", Fn::SolvanPath},
      {"findimage", Fn::FindImage},   {"clean", Fn::Clean}};
  return table;
}

}  // namespace

std::string FindImageFile(const std::string& folder, std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // Only a dot behind the last "/" starts an extension; in "a.b/one" the dot belongs to the folder
  // and the name stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  // The order is the preference: the first regular file found wins.
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif"}) {
    std::string candidate = folder + name + ext;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) return candidate;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return std::string();
    }
  }
  return std::string();
}

}  // namespace solvan::text

std::string EvaluateTextFunction(const std::string& name, const TNoFailStringList& a,
                                 const solvan::text::TTextEnvironment* env) {
  using namespace solvan::text;
  // An unknown name yields a visible message in the expanded text and raises nothing.
  auto it = Functions().find(name);
  if (it == Functions().end()) return "Unknown function \"" + name + "\"";
  switch (it->second) {
    case Fn::Reverse: return Reverse(a.Get(0));
    case Fn::List: return List(a);
    case Fn::Path: return FolderPart(a.Get(0));
    case Fn::File: return FilePart(a.Get(0));
    case Fn::Translate: return TranslateOf(env, a.Get(0));
    // Compares bytes exactly, so case and blanks count; both branches were already expanded as
    // arguments.
    case Fn::IfEqual: return a.Get(0) == a.Get(1) ? a.Get(2) : a.Get(3);
    case Fn::Upper: return ChangeCase(a.Get(0), true);
    case Fn::Lower: return ChangeCase(a.Get(0), false);
    case Fn::FormatDate: {
      std::string text = a.Get(1);
      DATE date = 0;
      // As in NiceDate, an unreadable date comes back as its own text.
      if (!solvan::locale::TryReadUserDate(text, FormatOf(env), date)) return text;
      return FormatDateText(a.Get(0), date, FormatOf(env));
    }
    case Fn::NiceDate: return NiceDate(a, env);
    case Fn::Spaced: return Spaced(a);
    case Fn::NonBlank: return NonBlank(a);
    case Fn::Round: return Round(a, env);
    case Fn::Now: return solvan::locale::DateTimeToText(NowOf(env), FormatOf(env));
    case Fn::SolvanPath: return SolvanPathOf(env, a.Get(0));
    case Fn::FindImage: return FindImage(a, env);
    case Fn::Clean: return Clean(a.Get(0));
  }
  return std::string();
}

std::string FormatDateText(const std::string& format, DATE value, const solvan::locale::FormatSettings& settings) {
  // A blank format yields nothing here and never reaches FormatDateTime; NiceDate relies on this
  // for its near format.
  if (Trim(format).empty()) return std::string();
  return solvan::locale::FormatDateTime(format, value, settings);
}
