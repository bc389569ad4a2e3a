/*
 * Parses a folded mask into tokens once and matches folded subjects against them, by characters
 * and not bytes. Parse also records the literal start of the mask, which lets MatchesFolded reject
 * or accept many subjects before it walks the tokens. TSubjectMaskList keeps such masks sorted by
 * text, so adding, removing and finding an equal entry use binary search, while pattern matching
 * goes through the masks in turn. MatchesFolded does not fold its argument, so callers must do it
 * first.
 */
#include "foundation/plugin_kit/subject_masks.h"

#include <algorithm>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"

using solvan::text::AppendUtf8;
using solvan::text::FoldCase;
using solvan::text::NextChar;

namespace {

std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(NextChar(text, pos));
  return out;
}

}  // namespace

TSubjectMask::TSubjectMask(std::string_view mask) : text_(FoldCase(mask)) { Parse(); }

TSubjectMask TSubjectMask::OrLiteral(std::string_view mask) {
  TSubjectMask m;
  m.text_ = FoldCase(mask);
  try {
    m.Parse();
  } catch (const InvalidMaskError&) {
    // Parse may have pushed tokens before it threw. The prefix is still empty, as it is filled
    // after the token loop.
    m.tokens_.clear();
    m.literal_ = true;
  }
  return m;
}

void TSubjectMask::Parse() {
  std::u32string chars = Decode(text_);
  for (size_t i = 0; i < chars.size(); ++i) {
    Token t;
    t.kind = Token::Char;
    char32_t c = chars[i];
    if (c == U'*') {
      // A run of stars matches the same as one, and collapsing it lets "a.**" still qualify for
      // the prefix_star_ shortcut.
      if (!tokens_.empty() && tokens_.back().kind == Token::Star) continue;
      t.kind = Token::Star;
    } else if (c == U'?') {
      t.kind = Token::Any;
    } else if (c == U'[') {
      t.kind = Token::Set;
      size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      while (j < chars.size()) {
        // A "]" closes the set even in first place, so "[]" matches no character and "[!]" matches
        // any one.
        if (chars[j] == U']') {
          closed = true;
          break;
        }
        char32_t lo = chars[j];
        char32_t hi = lo;
        // A "-" just before "]" is an ordinary member: "[a-]" holds "a" and "-".
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          hi = chars[j + 2];
          j += 2;
        }
        // Ordering the ends makes "[z-a]" the same set as "[a-z]".
        t.ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
        ++j;
      }
      if (!closed) throw InvalidMaskError(Format("'%s' is an invalid mask at (%d)", {text_, static_cast<int>(i + 1)}));
      i = j;
    } else {
      t.c = c;
    }
    tokens_.push_back(std::move(t));
  }
  size_t first = 0;
  while (first < tokens_.size() && tokens_[first].kind == Token::Char) AppendUtf8(prefix_, tokens_[first++].c);
  // "radio.*" gives the prefix "radio." and true; "radio.*.x" gives false, as tokens follow the
  // star. The size comparison comes first and guards the index.
  prefix_star_ = first + 1 == tokens_.size() && tokens_[first].kind == Token::Star;
}

bool TSubjectMask::MatchChar(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::Char:
      return t.c == c;
    case Token::Any:
      return true;
    case Token::Set: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (c >= lo && c <= hi) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    case Token::Star:
      break;
  }
  return false;
}

bool TSubjectMask::MatchesFolded(std::string_view subject) const {
  if (literal_) return subject == text_;
  // A quick rejection only: unless the shortcut below applies, matching starts again from the
  // first token.
  if (!subject.starts_with(prefix_)) return false;
  if (prefix_star_) return true;
  // Decoding is needed only when the subject leaves ASCII.
  std::u32string wide;
  bool ascii = std::all_of(subject.begin(), subject.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (!ascii) wide = Decode(subject);
  size_t n = ascii ? subject.size() : wide.size();
  auto at = [&](size_t k) -> char32_t { return ascii ? static_cast<char32_t>(subject[k]) : wide[k]; };

  // Greedy matching with one back-track point: the last star seen.
  size_t s = 0, m = 0;
  size_t star = SIZE_MAX, star_s = 0;
  while (s < n) {
    if (m < tokens_.size() && tokens_[m].kind == Token::Star) {
      star = m++;
      star_s = s;
    } else if (m < tokens_.size() && MatchChar(tokens_[m], at(s))) {
      ++m;
      ++s;
    } else if (star != SIZE_MAX) {
      // Lets the last star take one more character and retries the tokens after it. For "*ab" on
      // "aab", the "b" fails at the second "a", so the star takes the first "a" and "ab" then
      // matches.
      m = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (m < tokens_.size() && tokens_[m].kind == Token::Star) ++m;
  // The subject is used up here, so a token left over other than a star means no match.
  return m == tokens_.size();
}

bool solvan::kit::SubjectMatchesMask(std::string_view subject, std::string_view mask) {
  return TSubjectMask(mask).MatchesFolded(FoldCase(subject));
}

bool TSubjectMaskList::Add(std::string_view mask) {
  TSubjectMask m = TSubjectMask::OrLiteral(mask);
  auto it = std::lower_bound(masks_.begin(), masks_.end(), m.Text(),
                             [](const TSubjectMask& a, const std::string& b) { return a.Text() < b; });
  // lower_bound gives either the equal entry or the place where inserting keeps the order.
  if (it != masks_.end() && it->Text() == m.Text()) return false;
  masks_.insert(it, std::move(m));
  return true;
}

bool TSubjectMaskList::Remove(std::string_view mask) {
  std::string folded = FoldCase(mask);
  auto it = std::lower_bound(masks_.begin(), masks_.end(), folded,
                             [](const TSubjectMask& a, const std::string& b) { return a.Text() < b; });
  if (it == masks_.end() || it->Text() != folded) return false;
  masks_.erase(it);
  return true;
}

bool TSubjectMaskList::Matches(std::string_view subject) const {
  if (masks_.empty()) return false;
  return MatchesFolded(FoldCase(subject));
}

bool TSubjectMaskList::MatchesFolded(std::string_view folded) const {
  auto it = std::lower_bound(masks_.begin(), masks_.end(), folded,
                             [](const TSubjectMask& a, std::string_view b) { return a.Text() < b; });
  // Besides being quick, this accepts a subject spelled like its mask: "a[1]" as a pattern would
  // match only "a1".
  if (it != masks_.end() && it->Text() == folded) return true;
  for (const auto& m : masks_) {
    if (m.MatchesFolded(folded)) return true;
  }
  return false;
}
