// The CDDB side of the CD information service, free of the host: the two
// request URLs, the texts that may name a cache file, and the reading of a
// query or read reply into what the answers carry.
//
// Pure functions over texts; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvan::cddb {

// A reply is a few kilobytes; a body past this fails its lookup.
inline constexpr size_t kMaxReplyBytes = 1 << 20;

// Every byte outside the URL's unreserved set as "%XX", so that no text can
// add a parameter, a fragment or an escape of its own.
std::string EncodeToken(std::string_view token);
// server + "?cmd=cddb+query+" + the text's space-separated tokens, each
// encoded, joined by "+", then the hello and protocol level.
std::string QueryUrl(const std::string& server, const std::string& query_text);
std::string ReadUrl(const std::string& server, const std::string& category, const std::string& discid);

// Only these name a cache file: a query text of 8 hex digits and decimal
// numbers separated by single spaces; a category of 1 to 32 lower-case
// letters with a disc id of 8 hex digits.
bool IsQueryKey(std::string_view text);
bool IsDetailsKey(std::string_view category, std::string_view discid);

// The lines of a body, split at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view body);

// A reply with a status: the lines after the last "." line was taken out
// (status line first), and the status line's number.
struct Reply {
  int status = 0;
  std::vector<std::string> lines;
};
// Nothing for an empty reply or a first token that is not a number.
std::optional<Reply> ReadReply(std::vector<std::string> lines);
// The lines a cache file holds, each ended by CR LF.
std::string CacheText(const std::vector<std::string>& lines);

struct Match {
  std::string category, discid, caption;
  std::optional<std::string> artist, album;
};
struct QueryAnswer {
  std::string match_type;  // "exact" or "inexact"
  std::vector<Match> matches;
};
// Nothing unless the status is 200, 210 or 211.
std::optional<QueryAnswer> ReadQuery(const Reply& reply);

struct Track {
  int number = 0;  // from 1
  std::string title;
  std::optional<std::string> artist;
};
struct Details {
  std::vector<std::string> content;  // the merged "name=value" lines, in order
  std::optional<std::string> artist, album;
  std::optional<int> year, decade;
  std::string genre;
  std::vector<Track> tracks;
};
// Nothing unless the status is 210.
std::optional<Details> ReadDetails(const Reply& reply);

}  // namespace solvan::cddb
