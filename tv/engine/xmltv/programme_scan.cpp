#include "tv/engine/xmltv/programme_scan.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace solvan::tv {

namespace {

constexpr size_t kScanChunk = 1 << 20;
// A comment, tag or section longer than this is left to the reader.
constexpr size_t kLongestConstruct = 16 << 20;
constexpr size_t kNotFound = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Encodings in which every byte below 0x80 is the ASCII character, so that
// markup bytes never occur inside a character.
bool AsciiCompatible(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(AsciiLower(c));
  for (const char* known : {"utf-8", "utf8", "us-ascii", "ascii", "latin1", "iso-latin-1", "cp1252"})
    if (lower == known) return true;
  const auto numbered = [&](std::string_view prefix, int low, int high) {
    if (lower.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string_view digits = std::string_view(lower).substr(prefix.size());
    if (digits.empty() || digits.size() > 2) return false;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= low && n <= high;
  };
  return numbered("iso-8859-", 1, 16) || numbered("iso8859-", 1, 16) || numbered("windows-125", 0, 8);
}

struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The file through a window that slides forward; offsets are relative to
// the current position.
class TMarkupScan {
 public:
  explicit TMarkupScan(FILE* file) : file_(file), buffer_(kScanChunk) {}

  std::optional<int32_t> Run();

 private:
  // Reads on behind what is kept; false at the end of the file, on a read
  // error, or when one construct outgrows the longest allowed.
  bool More() {
    if (end_) return false;
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    if (buffer_.size() - len_ < kScanChunk / 2) {
      if (buffer_.size() >= kLongestConstruct) return false;
      buffer_.resize(buffer_.size() * 2);
    }
    const size_t n = std::fread(buffer_.data() + len_, 1, buffer_.size() - len_, file_);
    if (n == 0) {
      end_ = true;
      failed_ = std::ferror(file_) != 0;
      return false;
    }
    len_ += n;
    return true;
  }
  size_t Available() const { return len_ - pos_; }
  // Whether the byte at `at` is in the window, reading on for it.
  bool Have(size_t at) {
    while (at >= Available())
      if (!More()) return false;
    return true;
  }
  char At(size_t at) const { return buffer_[pos_ + at]; }
  bool StartsWith(std::string_view text) {
    if (!Have(text.size() - 1)) return false;
    return std::memcmp(buffer_.data() + pos_, text.data(), text.size()) == 0;
  }
  // The offset of `what` at or after `from`.
  size_t Find(size_t from, std::string_view what) {
    for (;;) {
      if (from + what.size() <= Available()) {
        const void* found = memmem(buffer_.data() + pos_ + from, Available() - from, what.data(), what.size());
        if (found) return static_cast<size_t>(static_cast<const char*>(found) - (buffer_.data() + pos_));
        from = Available() - what.size() + 1;
      }
      if (!More()) return kNotFound;
    }
  }
  // The offset of the '>' that ends a tag or declaration, quoted values
  // passed over; kNotFound for a '<' (or a '[' where `no_subset`) outside
  // quotes.
  size_t TagEnd(size_t from, bool no_subset) {
    char quote = 0;
    for (size_t i = from;; ++i) {
      if (!Have(i)) return kNotFound;
      const char c = At(i);
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      } else if (c == '<' || (no_subset && c == '[')) {
        return kNotFound;
      }
    }
  }
  // The text before the next '<': true when it ends there. Outside the root
  // it may hold only blanks.
  bool SkipText(bool outside) {
    for (;;) {
      const char* begin = buffer_.data() + pos_;
      const char* found = static_cast<const char*>(std::memchr(begin, '<', Available()));
      const char* end = found ? found : begin + Available();
      if (outside)
        for (const char* c = begin; c < end; ++c)
          if (!IsBlank(*c)) {
            rejected_ = true;
            return false;
          }
      pos_ += static_cast<size_t>(end - begin);
      if (found) return true;
      if (!More()) return false;
    }
  }
  bool EncodingAllowed();

  FILE* file_;
  std::vector<char> buffer_;
  size_t pos_ = 0, len_ = 0;
  bool end_ = false, failed_ = false, rejected_ = false;
};

// The encoding named by an XML declaration at the start, if any.
bool TMarkupScan::EncodingAllowed() {
  if (!StartsWith("<?xml") || !Have(5) || !IsBlank(At(5))) return true;
  const size_t end = Find(5, "?>");
  if (end == kNotFound) return false;
  const std::string_view declaration(buffer_.data() + pos_, end);
  const size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return true;
  size_t i = name + 8;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return false;
  ++i;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return false;
  const size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return false;
  return AsciiCompatible(declaration.substr(i + 1, close - i - 1));
}

std::optional<int32_t> TMarkupScan::Run() {
  if (StartsWith("\xEF\xBB\xBF")) pos_ += 3;
  // UTF-16 and UTF-32 (with or without a mark) start otherwise.
  if (!Have(0) || (At(0) != '<' && !IsBlank(At(0)))) return std::nullopt;
  if (!EncodingAllowed()) return std::nullopt;
  int64_t depth = 0, count = 0;
  bool root_seen = false;
  while (SkipText(depth == 0)) {
    if (StartsWith("<!--")) {
      const size_t end = Find(4, "-->");
      if (end == kNotFound) return std::nullopt;
      pos_ += end + 3;
    } else if (StartsWith("<![CDATA[")) {
      const size_t end = depth > 0 ? Find(9, "]]>") : kNotFound;
      if (end == kNotFound) return std::nullopt;
      pos_ += end + 3;
    } else if (StartsWith("<?")) {
      const size_t end = Find(2, "?>");
      if (end == kNotFound) return std::nullopt;
      pos_ += end + 2;
    } else if (StartsWith("<!DOCTYPE")) {
      // An internal subset may declare entities that hold elements.
      const size_t end = root_seen ? kNotFound : TagEnd(9, true);
      if (end == kNotFound) return std::nullopt;
      pos_ += end + 1;
    } else if (StartsWith("<!")) {
      return std::nullopt;
    } else if (StartsWith("</")) {
      const size_t end = depth > 0 ? TagEnd(2, false) : kNotFound;
      if (end == kNotFound) return std::nullopt;
      --depth;
      pos_ += end + 1;
    } else {
      size_t name_end = 1;
      for (; Have(name_end); ++name_end) {
        const char c = At(name_end);
        if (IsBlank(c) || c == '/' || c == '>') break;
        // A prefixed name is counted by its local part only once its
        // namespace is known; the reader settles that.
        if (c == ':' || c == '<' || c == '"' || c == '\'') return std::nullopt;
      }
      const size_t end = name_end > 1 ? TagEnd(name_end, false) : kNotFound;
      if (end == kNotFound) return std::nullopt;
      if (depth == 0) {
        if (root_seen) return std::nullopt;
        root_seen = true;
      }
      const std::string_view name(buffer_.data() + pos_ + 1, name_end - 1);
      if (name == "programme" && ++count > std::numeric_limits<int32_t>::max()) return std::nullopt;
      if (At(end - 1) != '/' || end - 1 < name_end) ++depth;
      pos_ += end + 1;
    }
  }
  if (failed_ || rejected_ || !root_seen || depth != 0) return std::nullopt;
  return static_cast<int32_t>(count);
}

}  // namespace

std::optional<int32_t> ScanProgrammeCount(const std::string& file_name) {
  std::unique_ptr<FILE, TFileCloser> file(std::fopen(file_name.c_str(), "rb"));
  if (!file) return std::nullopt;
  return TMarkupScan(file.get()).Run();
}

}  // namespace solvan::tv
