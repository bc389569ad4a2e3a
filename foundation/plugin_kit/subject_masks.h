// Subject masks: file-mask patterns over message subjects, and the sorted
// list of masks a plug-in subscribes with.
//
// A mask matches a subject letter case aside: "*" matches any run of
// characters, "?" any one character, "[abc]" or "[a-z]" one character of the
// set, "[!...]" one character outside it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A mask with an unclosed "[".
class InvalidMaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A mask read once and matched many times. Throws InvalidMaskError.
class TSubjectMask {
 public:
  explicit TSubjectMask(std::string_view mask);
  // A mask that does not parse matches only the subject equal to it.
  static TSubjectMask OrLiteral(std::string_view mask);
  // The subject must already be lower case (FoldCase).
  bool MatchesFolded(std::string_view folded_subject) const;
  const std::string& Text() const { return text_; }

 private:
  struct Token;
  bool MatchChar(const Token& t, char32_t c) const;

  TSubjectMask() = default;
  void Parse();

  std::string text_;  // folded
  std::vector<Token> tokens_;
  bool literal_ = false;
  // The literal start of the mask before its first wildcard or set, and
  // whether the rest is a single "*": the usual "family.*" masks match by
  // comparing the start alone.
  std::string prefix_;
  bool prefix_star_ = false;
};

struct TSubjectMask::Token {
  enum Kind { Char, Any, Star, Set } kind = Char;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

namespace solvan::kit {

// Both folded, then matched. Throws InvalidMaskError for a malformed mask.
bool SubjectMatchesMask(std::string_view subject, std::string_view mask);

}  // namespace solvan::kit

// The masks of one subscriber: kept in lower case, sorted, without
// duplicates. A mask that does not parse is kept as a literal subject.
class TSubjectMaskList {
 public:
  // False when an equal mask (letter case aside) is present already.
  bool Add(std::string_view mask);
  // False when absent.
  bool Remove(std::string_view mask);
  void Clear() { masks_.clear(); }
  bool Empty() const { return masks_.empty(); }
  size_t Count() const { return masks_.size(); }
  const std::string& At(size_t index) const { return masks_[index].Text(); }

  // An entry equal to the subject, else the first mask that matches it.
  bool Matches(std::string_view subject) const;
  bool MatchesFolded(std::string_view folded_subject) const;

 private:
  std::vector<TSubjectMask> masks_;
};
