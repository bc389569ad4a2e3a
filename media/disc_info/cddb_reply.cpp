/*
 * Builds the request URLs and turns reply bodies into typed answers, with no state kept between
 * calls. A body goes through SplitLines and then ReadReply, which takes out the terminator and
 * reads the status. The resulting Reply goes to ReadQuery or ReadDetails. Both accept status 210,
 * so the caller must choose by what it asked for, not by the status.
 */
#include "media/disc_info/cddb_reply.h"

#include <cctype>
#include <charconv>
#include <unordered_map>

#include "foundation/net/download.h"
#include "foundation/text_utils.h"

using solvan::text::Trim;

namespace solvan::cddb {

namespace {

constexpr const char* kHello = "&hello=solvan+localhost+Solvan+1&proto=5";
constexpr std::string_view kSlash = " / ";

// Either letter case passes. The unsigned char matters because std::isxdigit is undefined for
// negative values.
bool IsHex(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

bool IsDigits(std::string_view text) {
  // Refusing empty text is what makes IsQueryKey reject a trailing space or two spaces in a row.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The whole text as an integer; 0 when it is not one.
int NumberOr0(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text, so "210x" gives 0, and an overflowing number gives 0
  // through ec.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits at the first " / ": the text before and after it.
bool SplitSlash(std::string_view text, std::string& before, std::string& after) {
  // Later separators stay in the second part: "A / B / C" gives "A" and "B / C". Without a
  // separator both outputs are left untouched.
  const size_t at = text.find(kSlash);
  if (at == std::string_view::npos) return false;
  before = text.substr(0, at);
  after = text.substr(at + kSlash.size());
  return true;
}

// Takes two tokens off the front and keeps the remainder as caption: "rock 7a0a6b09 Band / Title"
// gives category "rock", that disc id, caption "Band / Title", artist "Band" and album "Title".
// Without " / " artist and album stay unset.
Match ReadMatch(const std::string& line) {
  Match m;
  std::string rest = line, token;
  ExtractToken(rest, " ", token);
  m.category = Trim(token);
  ExtractToken(rest, " ", token);
  m.discid = Trim(token);
  m.caption = Trim(rest);
  std::string artist, album;
  if (SplitSlash(rest, artist, album)) {
    m.artist = Trim(artist);
    m.album = Trim(album);
  }
  return m;
}

}  // namespace

std::string EncodeToken(std::string_view token) { return solvan::net::EncodeQueryValue(token); }

std::string QueryUrl(const std::string& server, const std::string& query_text) {
  const std::string text = Trim(query_text);
  std::string joined;
  size_t from = 0;
  for (;;) {
    const size_t space = text.find(' ', from);
    // Spaces are cut out before encoding, so the "+" between tokens stays a literal separator. Two
    // adjacent spaces give an empty token, and so "++".
    joined += EncodeToken(std::string_view(text).substr(from, space == std::string::npos ? std::string::npos : space - from));
    if (space == std::string::npos) break;
    joined += '+';
    from = space + 1;
  }
  return server + "?cmd=cddb+query+" + joined + kHello;
}

std::string ReadUrl(const std::string& server, const std::string& category, const std::string& discid) {
  return server + "?cmd=cddb+read+" + EncodeToken(category) + "+" + EncodeToken(discid) + kHello;
}

bool IsQueryKey(std::string_view text) {
  if (text.size() < 8 || !IsHex(text.substr(0, 8), 8)) return false;
  std::string_view rest = text.substr(8);
  // Each round takes one space and one number: " 2 150" leaves " 150", then nothing. Eight hex
  // digits alone pass too.
  while (!rest.empty()) {
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    if (!IsDigits(rest.substr(0, end))) return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return true;
}

bool IsDetailsKey(std::string_view category, std::string_view discid) {
  if (category.empty() || category.size() > 32) return false;
  // With letters only, the category can bring no "." or "/" into the file name that is made from
  // it.
  for (char c : category)
    if (c < 'a' || c > 'z') return false;
  return IsHex(discid, 8);
}

std::vector<std::string> SplitLines(std::string_view body) {
  std::vector<std::string> lines;
  size_t from = 0;
  // A line end at the very end adds no empty line, but blank lines inside are kept: "a", CR LF, CR
  // LF, "b", CR LF gives "a", "" and "b".
  while (from < body.size()) {
    const size_t end = body.find_first_of("\r\n", from);
    if (end == std::string_view::npos) {
      lines.emplace_back(body.substr(from));
      break;
    }
    lines.emplace_back(body.substr(from, end - from));
    from = end + (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::optional<Reply> ReadReply(std::vector<std::string> lines) {
  // Searches from the back and stops at the first hit, so an earlier "." line stays as content. A
  // body without one is accepted, which cached texts rely on.
  for (size_t i = lines.size(); i-- > 0;) {
    if (Trim(lines[i]) == ".") {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (lines.empty()) return std::nullopt;
  // Works on a copy, because reply.lines must keep the status line for ReadQuery and for the cache
  // file.
  std::string first = Trim(lines.front()), token;
  ExtractToken(first, " ", token);
  Reply reply;
  reply.status = NumberOr0(token);
  if (reply.status == 0) return std::nullopt;
  reply.lines = std::move(lines);
  return reply;
}

std::string CacheText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::optional<QueryAnswer> ReadQuery(const Reply& reply) {
  if (reply.status != 200 && reply.status != 210 && reply.status != 211) return std::nullopt;
  std::vector<std::string> lines = reply.lines;
  // Status 200 carries its single match on the status line, so only the number is cut off there.
  // For 210 and 211 the matches follow, and the whole status line goes. Calling front() and
  // begin() here needs at least one line, which ReadReply guarantees.
  if (reply.status == 200) {
    std::string first = Trim(lines.front()), token;
    ExtractToken(first, " ", token);
    lines.front() = Trim(first);
  } else {
    lines.erase(lines.begin());
  }
  QueryAnswer answer;
  answer.match_type = reply.status == 211 ? "inexact" : "exact";
  for (const std::string& line : lines) answer.matches.push_back(ReadMatch(line));
  return answer;
}

std::optional<Details> ReadDetails(const Reply& reply) {
  if (reply.status != 210) return std::nullopt;
  // Entries merged by name, letter case aside; the first spelling and
  // position stand.
  std::vector<std::pair<std::string, std::string>> merged;
  // Maps the lower-case name to its position in merged.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    const std::string& line = reply.lines[i];
    if (Trim(line).starts_with('#')) continue;
    const size_t eq = line.find('=');
    // Entries with an empty name or value are skipped, so "TTITLE3=" counts as missing and ends
    // the track list below.
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) continue;
    const std::string name = line.substr(0, eq);
    // When the name is already known, emplace changes nothing and returns the earlier entry, so a
    // value split over lines is joined: "DTITLE=Long na" and "DTITLE=me / X" give "Long name / X".
    const auto [at, added] = index.emplace(AsciiLower(name), merged.size());
    if (added)
      merged.emplace_back(name, line.substr(eq + 1));
    else
      merged[at->second].second += line.substr(eq + 1);
  }
  // Trims only after merging, so spaces at the point where a value was split survive.
  const auto value = [&](const std::string& name) {
    const auto at = index.find(AsciiLower(name));
    return at == index.end() ? std::string() : Trim(merged[at->second].second);
  };

  Details d;
  for (const auto& [name, text] : merged) d.content.push_back(name + "=" + text);
  std::string artist, album;
  if (SplitSlash(value("DTITLE"), artist, album)) {
    d.artist = artist;
    d.album = album;
  }
  if (const std::string year = value("DYEAR"); year.size() == 4 && IsDigits(year) && NumberOr0(year) > 0) {
    d.year = NumberOr0(year);
    // Replaces the last digit by 0: 1987 gives "198" + "0", so 1980.
    d.decade = NumberOr0(year.substr(0, 3) + "0");
  }
  d.genre = value("DGENRE");
  // Titles count from 0 and tracks from 1. The first missing or blank title ends the list, even if
  // later ones exist.
  for (int n = 0; n < 100; ++n) {
    const std::string title = value("TTITLE" + std::to_string(n));
    if (title.empty()) break;
    Track t;
    t.number = n + 1;
    // A title such as "Guest / Song" names its own artist. Otherwise the disc's artist is used,
    // which may itself be unset.
    if (!SplitSlash(title, artist, t.title)) {
      t.title = title;
      t.artist = d.artist;
    } else {
      t.artist = artist;
    }
    d.tracks.push_back(std::move(t));
  }
  return d;
}

}  // namespace solvan::cddb
