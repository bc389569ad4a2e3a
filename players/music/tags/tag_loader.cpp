// The tag loader and the APE, FLAC, Ogg Vorbis and Lyrics3 readers.
#include "players/music/tags/tag_loader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/tags/tags_internal.h"
#include "foundation/text_utils.h"

using solvan::text::FoldCase;
using tags_detail::Le32;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads exactly count bytes at offset; false on a short read.
bool ReadExact(TTagStream& stream, uint64_t offset, void* buffer, size_t count) {
  return stream.ReadAt(offset, buffer, count) == count;
}

bool AllDigits(const uint8_t* p, size_t n, uint32_t& value) {
  // Holds the part read so far when the result is false. The callers pass 5 or 6 digits, so the
  // value stays at or below 999999; more than 9 digits could overflow it. No digits at all count
  // as 0 and true.
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

// Bytes that should be UTF-8 but may be ISO-8859-1.
std::string BytesAsText(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  // The choice is made for the whole text: a single invalid sequence makes all of it ISO-8859-1. A
  // lone byte E9 is not UTF-8, so it comes out as the two bytes C3 A9.
  if (tags_detail::IsValidUtf8(u, n)) return std::string(p, n);
  return tags_detail::Latin1ToUtf8(u, n);
}

// A raw value's characters: its text, or its bytes as they stand.
std::string RawOf(const TTagValue& v) {
  if (v.IsBytes) return std::string(v.Bytes.begin(), v.Bytes.end());
  return v.Text;
}

bool StartsWithText(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && solvan::text::SameText(std::string_view(name).substr(0, prefix.size()), prefix);
}

}  // namespace

// ---- UTF-8 ----

std::string Utf8ToWide(std::string_view bytes) {
  // The result is UTF-8 as well, not wide characters: the longest valid prefix of the input.
  // Decoding serves just to find where that prefix ends, so "ab", a byte FF and "cd" give "ab".
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = p[i];
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, minimum = 0x10000;
    } else {
      break;  // a continuation byte, an overlong two-byte lead, or past U+10FFFF
    }
    // A sequence cut off by the end of the text is dropped whole; this also keeps p[i + k] below
    // within the buffer.
    if (n - i < length) break;
    // The shifted mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t c = lead & (0x7F >> length);
    bool good = true;
    for (size_t k = 1; k < length && good; ++k) {
      good = (p[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // The minimum refuses overlong forms, such as E0 80 80, which decodes to 0 though three bytes
    // must mean 0x800 or more. The last range is the surrogates, which UTF-8 may not hold.
    if (!good || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) break;
    i += length;
  }
  return std::string(bytes.substr(0, i));
}

// ---- the file stream ----

TWideFileStream::TWideFileStream(const std::string& file_name, unsigned mode) {
  const unsigned access = mode & 0x03;
  const unsigned share = mode & ~0x03u;
  // Sharing has no meaning for a read-only open here; its values are still
  // checked so that a wrong mode fails as it would anywhere.
  const bool valid = access == 0 && share <= 0x40 && (share & 0x0F) == 0;
  // A wrong mode leaves file_ null, so it ends in the same exception as a file that can't be
  // opened. The share values that pass are 0, 0x10, 0x20, 0x30 and 0x40.
  if (valid) file_ = TTagFileStream::Open(file_name);
  if (!file_) throw std::runtime_error("CreateFileHandle in TWideFileStream.Create failed");
}

// ---- APE ----

bool ReadAPETag(TTagStream& stream, TTagValues& values) {
  try {
    // The tag is found from the end of the file: a 32-byte footer, with the items before it and
    // perhaps a 128-byte ID3v1 tag after it. For 1,000 bytes with ID3v1 and a tag size of 132, the
    // footer starts at 840 and the items run from 740 to 840.
    const uint64_t size = stream.Size();
    uint64_t footer_end = size;
    uint8_t mark[3];
    if (size >= 128 && ReadExact(stream, size - 128, mark, 3) && std::memcmp(mark, "TAG", 3) == 0) footer_end -= 128;
    if (footer_end < 32) return false;
    uint8_t footer[32];
    if (!ReadExact(stream, footer_end - 32, footer, 32) || std::memcmp(footer, "APETAGEX", 8) != 0) return false;
    const uint32_t tag_size = Le32(footer + 12);
    const uint32_t count = Le32(footer + 16);
    // The tag size counts the items and the footer, so less than 32 is impossible. Both bounds
    // keep the unsigned positions below from wrapping, with pos at or before items_end.
    if (tag_size < 32 || tag_size > footer_end) return false;
    uint64_t pos = footer_end - tag_size;
    const uint64_t items_end = footer_end - 32;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t head[8];
      // The smallest item is 9 bytes: 4 of value length, 4 of flags and the NUL of an empty key. A
      // false here leaves the items stored so far in values.
      if (items_end - pos < 9 || !ReadExact(stream, pos, head, 8)) return false;
      const uint32_t value_length = Le32(head);
      pos += 8;
      // Keys are at most 255 characters and a NUL.
      char key[256];
      // Near the end of the items fewer than 256 bytes remain; the window stops there so that the
      // search for the NUL doesn't run into the footer.
      const size_t window = static_cast<size_t>(std::min<uint64_t>(sizeof key, items_end - pos));
      if (!ReadExact(stream, pos, key, window)) return false;
      const void* nul = std::memchr(key, 0, window);
      if (!nul) return false;
      const size_t key_length = static_cast<size_t>(static_cast<const char*>(nul) - key);
      pos += key_length + 1;
      // Checked before the string is made, so a false length can't ask for up to 4 GB of memory.
      if (value_length > items_end - pos) return false;
      std::string value(value_length, '\0');
      if (!ReadExact(stream, pos, value.data(), value_length)) return false;
      pos += value_length;
      values.SetText("ape." + solvan::text::Trim(Utf8ToWide(std::string_view(key, key_length))),
                     solvan::text::Trim(Utf8ToWide(value)));
    }
    return true;
  } catch (const std::exception& e) {
    DebugTraceFmt("Exception: %s", {e.what()});
    return false;
  }
}

// ---- Vorbis comments, FLAC and Ogg ----

bool ReadVorbisComment(TTagStream& stream, TTagValues& values, uint64_t offset, uint64_t end) {
  // Offset and end bound the comment block inside the stream. The end is cut to the stream's size,
  // so the length checks below hold for a block that claims more than there is.
  end = std::min(end, stream.Size());
  uint64_t pos = offset;
  auto next_length = [&](uint32_t& length) {
    uint8_t b[4];
    // pos > end is tested first, as end - pos is unsigned and would wrap to a huge number.
    if (pos > end || end - pos < 4 || !ReadExact(stream, pos, b, 4)) return false;
    length = Le32(b);
    pos += 4;
    return true;
  };
  bool stored = false;
  uint32_t vendor, count;
  if (!next_length(vendor) || vendor > end - pos) return false;
  pos += vendor;
  if (!next_length(count)) return false;
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    if (!next_length(length) || length > end - pos) return false;
    text.resize(length);
    if (!ReadExact(stream, pos, text.data(), length)) return false;
    pos += length;
    // The first "=" splits name and value, so "TITLE=a=b" gives the value "a=b". A comment without
    // one is skipped and the rest still read.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    values.SetText("vc." + Utf8ToWide(std::string_view(text).substr(0, equals)),
                   Utf8ToWide(std::string_view(text).substr(equals + 1)));
    stored = true;
  }
  // A well-formed block without a usable comment counts as no tag, which lets ReadTags go on to
  // the next reader.
  return stored;
}

bool ReadFLACTags(TTagStream& stream, TTagValues& values) {
  const uint64_t size = stream.Size();
  uint8_t b[8];
  if (!ReadExact(stream, 0, b, 8) || std::memcmp(b, "fLaC", 4) != 0) return false;
  bool last = (b[4] & 0x80) != 0;
  // The first 8 bytes are the mark and the header of the first block, whose body is skipped
  // unread. With the usual stream info of 34 bytes, the next header is at 42.
  uint64_t pos = 8 + ((static_cast<uint32_t>(b[5]) << 16) | (b[6] << 8) | b[7]);
  while (!last) {
    uint8_t h[4];
    if (pos > size || size - pos < 4 || !ReadExact(stream, pos, h, 4)) return false;
    last = (h[0] & 0x80) != 0;
    const uint32_t length = (static_cast<uint32_t>(h[1]) << 16) | (h[2] << 8) | h[3];
    const uint64_t body = pos + 4;
    // Compared with what is left rather than by adding, and before the block is read or stepped
    // over. The check above guarantees that body is not past size.
    if (length > size - body) return false;
    // Type 4 is the comment block. The first one decides the result; later blocks are not looked
    // at.
    if ((h[0] & 0x7F) == 4) return ReadVorbisComment(stream, values, body, body + length);
    pos = body + length;
  }
  return false;
}

bool ReadOggVorbisComment(TTagStream& stream, TTagValues& values) {
  // The packet is gathered in memory, and its length is known just when its last segment arrives,
  // so growth has to be capped on the way.
  constexpr size_t kMaxPacket = 16u << 20;
  const uint64_t size = stream.Size();
  uint64_t pos = 0;
  uint32_t serial = 0;
  bool first_page = true;
  int packet_index = 0;  // 0 identification, 1 comments
  std::string packet;
  while (pos < size) {
    uint8_t h[27];
    if (size - pos < 27 || !ReadExact(stream, pos, h, 27) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
    uint8_t segments[255];
    const size_t count = h[26];
    if (!ReadExact(stream, pos + 27, segments, count)) return false;
    uint64_t data = pos + 27 + count;
    uint64_t page_length = 0;
    for (size_t i = 0; i < count; ++i) page_length += segments[i];
    if (page_length > size - data) return false;
    // Moved to the next page before the serial is compared, so the continue below can't loop on
    // the same page.
    pos = data + page_length;
    const uint32_t page_serial = Le32(h + 14);
    // The first page's stream is the one followed. Pages with another serial are stepped over.
    if (first_page) serial = page_serial, first_page = false;
    if (page_serial != serial) continue;  // another stream of a multiplexed file
    for (size_t i = 0; i < count; ++i) {
      if (packet_index == 1) {
        if (packet.size() + segments[i] > kMaxPacket) return false;
        const size_t at = packet.size();
        packet.resize(at + segments[i]);
        if (!ReadExact(stream, data, packet.data() + at, segments[i])) return false;
      }
      data += segments[i];
      // A segment below 255 ends its packet: 600 bytes are stored as 255, 255 and 90, and 510 as
      // 255, 255 and 0. The packet and its index outlive the page loop, so comments that run over
      // several pages are joined before they are parsed.
      if (segments[i] < 255 && ++packet_index == 2) {
        if (packet.size() < 7 || packet.compare(0, 7, "\x03vorbis") != 0) return false;
        // Parsing starts at 7, past the type byte and "vorbis", through the same function that
        // FLAC uses.
        TTagMemoryStream comments(packet.data(), packet.size());
        return ReadVorbisComment(comments, values, 7, packet.size());
      }
    }
  }
  return false;
}

// ---- Lyrics3 ----

bool TLyrics3::Read(TTagStream& stream, TTagValues& values, const std::string& separator) {
  // Layout from the end: 128 bytes for an ID3v1 tag, before them a 15-byte trailer of six size
  // digits and "LYRICS200", before that the tag itself, from "LYRICSBEGIN" on. The 128 bytes are
  // taken as given; their "TAG" mark is not tested.
  const uint64_t size = stream.Size();
  if (size < 128 + 15) return false;
  const uint64_t end = size - 128;
  uint8_t trailer[15];
  if (!ReadExact(stream, end - 15, trailer, 15) || std::memcmp(trailer + 6, "LYRICS200", 9) != 0) return false;
  uint32_t tag_size;
  // The size leaves out the trailer but includes the 11 characters of "LYRICSBEGIN", hence the
  // lower bound. Six digits also limit the buffer below to 999,999 bytes.
  if (!AllDigits(trailer, 6, tag_size) || tag_size < 11 || tag_size > end - 15) return false;
  Bytes tag(tag_size);
  if (!ReadExact(stream, end - 15 - tag_size, tag.data(), tag_size) || std::memcmp(tag.data(), "LYRICSBEGIN", 11) != 0)
    return false;
  std::string lyrics;
  bool found = false;
  size_t pos = 11;
  while (pos < tag_size) {
    uint32_t field_size;
    // A field is a three-letter name, five size digits and its data: "LYR00012" is followed by 12
    // bytes of lyrics.
    if (tag_size - pos < 8 || !AllDigits(tag.data() + pos + 3, 5, field_size)) return false;
    const size_t data = pos + 8;
    if (field_size > tag_size - data) return false;
    // The first LYR field wins. The walk still goes on to the end, so a broken field further back
    // rejects the tag before a value is set.
    if (!found && std::memcmp(tag.data() + pos, "LYR", 3) == 0) {
      lyrics = BytesAsText(reinterpret_cast<const char*>(tag.data() + data), field_size);
      found = true;
    }
    pos = data + field_size;
  }
  if (!separator.empty()) {
    std::string cut;
    for (char c : separator) {
      if (c == '\n') cut += "\r\n";
      else cut.push_back(c);
    }
    // Starts over from the beginning after a removal, so a separator formed by the joined halves
    // goes too. It ends because cut is not empty and the text shrinks with each round.
    for (size_t at; (at = lyrics.find(cut)) != std::string::npos;) lyrics.erase(at, cut.size());
  }
  if (lyrics.empty()) return false;
  values.SetText("l3.lyrics", lyrics);
  return true;
}

// ---- the loader ----

namespace {

enum class TReader { ID3, WMA, APE, FLAC, Vorbis };

// Unused masks are null, but unused readers are value 0, which is TReader::ID3. So count is needed
// to tell how many readers a row really has.
struct TReaderChoice {
  const char* masks[3];
  TReader readers[5];
  int count;
};

// The first row with a matching mask is used, so the catch-all has to stay last; it is also the
// default in ReadTags. Readers run from left to right until one succeeds: a .flac file with an ID3
// tag that was read doesn't get its FLAC comments read.
constexpr TReaderChoice kReaderChoices[] = {
    {{"*.mp3", "*.mp2"}, {TReader::ID3}, 1},
    {{"*.wma", "*.asf", "*.wmv"}, {TReader::WMA}, 1},
    {{"*.flac"}, {TReader::ID3, TReader::FLAC}, 2},
    {{"*.ogg"}, {TReader::Vorbis}, 1},
    {{"*.ape", "*.mpc"}, {TReader::ID3, TReader::APE}, 2},
    {{"*.*"}, {TReader::ID3, TReader::WMA, TReader::APE, TReader::FLAC, TReader::Vorbis}, 5},
};

// A null ends a shorter list. A row with eight keys, such as Track, has no null, so a loop must
// also stop at the array's end.
struct TFieldRow {
  const char* field;
  const char* keys[8];
};

// The keys of a row are in order of preference, and LoadFile takes the first that holds text after
// trimming. The prefix tells the source of a value, and "file." keys, made from the path, come
// last so that real tags win. A key may serve two rows: "id32.tpe2" is the Band, and the Artist
// too when the keys before it are empty.
constexpr TFieldRow kFieldMap[] = {
    {"Title", {"wma.title", "id32.tit2", "id31.title", "vc.title", "ape.title", "file.title"}},
    {"Artist", {"wma.author", "wma.wm/albumartist", "id32.tpe1", "id32.tpe2", "id31.artist", "vc.artist", "ape.artist"}},
    {"Album", {"wma.wm/albumtitle", "id32.talb", "id31.album", "vc.album", "ape.album", "file.album"}},
    {"Genre", {"wma.wm/genre", "wma.wm/providerstyle", "id32.tcon", "id31.genre", "vc.genre", "ape.genre"}},
    {"Track",
     {"wma.wm/tracknumber", "id32.trck", "id31.track", "wma.wm/track", "vc.track", "vc.tracknumber", "ape.track",
      "file.track"}},
    {"Year", {"wma.wm/year", "id32.tyer", "id31.year", "vc.date", "vc.year", "ape.year"}},
    {"BPM", {"id32.tbpm", "wma.wm/beatsperminute", "wma.wm/bpm", "vc.bpm", "ape.bpm"}},
    {"Composer", {"id32.tcom", "wma.wm/composer", "vc.composer", "ape.composer"}},
    {"Copyright", {"id32.tcop", "vc.copyright", "ape.copyright", "wma.copyright", "wma.wm/copyright"}},
    {"Encoding time", {"id32.tden", "wma.wm/encodingtime"}},
    {"Playlist delay", {"id32.tdly"}},
    {"Original release time", {"id32.tdor"}},
    {"Recording time", {"id32.tdrc"}},
    {"Release time", {"id32.tdrl"}},
    {"Tagging time", {"id32.tdtg"}},
    {"Encoded by", {"id32.tenc", "vc.encodedby", "ape.encodedby", "wma.wm/encodedby", "wma.wm/codedby"}},
    {"Lyricist", {"id32.text", "wma.wm/writer", "vc.lyricist", "ape.lyricist"}},
    {"File type", {"id32.tflt"}},
    {"Involved people", {"id32.tipl"}},
    {"Subtitle", {"id32.tit3", "wma.wm/subtitle"}},
    {"Initial key", {"id32.tkey"}},
    {"Language", {"id32.tlan"}},
    {"Length", {"id32.tlen"}},
    {"Musician credits", {"id32.tmcl"}},
    {"Media type", {"id32.tmed"}},
    {"Mood", {"id32.tmoo", "wma.wm/mood", "vc.mood", "ape.mood"}},
    {"Original title", {"id32.toal"}},
    {"Original filename", {"id32.tofn"}},
    {"Original lyricist", {"id32.toly", "wma.wm/originallyricist", "vc.originallyricist", "ape.originallyricist"}},
    {"Original artist",
     {"id32.tope", "wma.wm/originalartist", "vc.originalartist", "vc.origartist", "ape.originalartist"}},
    {"File owner", {"id32.town"}},
    {"Band", {"id32.tpe2", "wma.wm/albumartist", "vc.ensemble", "ape.ensemble"}},
    {"Conductor", {"id32.tpe3", "wma.wm/conductor", "vc.conductor", "ape.conductor"}},
    {"Modified by", {"id32.tpe4"}},
    {"Part of a set", {"id32.tpos", "wma.wm/partofset", "vc.discnumber", "ape.discnumber"}},
    {"Produced", {"id32.tpro"}},
    {"Publisher", {"id32.tpub", "wma.wm/publisher", "vc.label", "ape.label"}},
    {"Radio station name", {"id32.trsn", "vc.radiostationname", "ape.radiostationname"}},
    {"Radio station owner", {"id32.trso"}},
    {"Album sort order", {"id32.tsoa"}},
    {"Performer sort order", {"id32.tsop"}},
    {"Title sort order", {"id32.tsot"}},
    {"ISRC", {"id32.tsrc", "vc.isrc", "ape.isrc"}},
    {"Encoding settings", {"id32.tsse"}},
    {"Set subtitle", {"id32.tsst"}},
    {"PCDJ Year", {"id32.tory"}},
    {"PDCJ BPM", {"id32.tt22"}},
    {"Lyrics", {"id32.uslt", "wma.wm/lyrics", "vc.lyrics", "ape.lyrics", "l3.lyrics"}},
    {"Rating", {"vc.rating", "wma.rating", "ape.rating"}},
    {"Catalog", {"vc.labelno", "ape.labelno"}},
    {"Comment", {"vc.comment", "ape.comment", "wma.description"}},
};
// A new or removed row has to change this number as well.
static_assert(std::size(kFieldMap) == 51);

// Compared with a folded owner text, so these must stay in lower case.
constexpr const char* kMusicBrainzOwners[] = {"http://musicbrainz.org", "http://www.musicbrainz.org"};

// Every line break (CR LF, LF CR, CR or LF) as CR LF.
std::string CrLfBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // Two different break characters in a row are one break, two equal ones are two: CR LF gives
    // one CR LF, LF LF gives two.
    if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n') && s[i + 1] != c) ++i;
    out += "\r\n";
  }
  return out;
}

std::string CleanField(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Drops control characters, NUL and tab among them, without putting a space in their place.
    // The cast matters: where char is signed, the bytes of characters past ASCII are negative and
    // would be dropped too.
    if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
  }
  return solvan::text::Trim(out);
}

// The integer value of a track text: the part before "/" (a track of a
// total), 0 when that is no number.
long long TrackNumber(const std::string& text) {
  const std::string head = solvan::text::Trim(text.substr(0, text.find('/')));
  // Nine digits fit with room to spare, so longer texts count as no number. "7/12" gives 7, "007"
  // gives 7 and "A3" gives 0.
  if (head.empty() || head.size() > 9) return 0;
  long long v = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string LastPathPart(const std::string& path, size_t end) {
  // end is exclusive, and the search starts before it so that a slash at end itself is not found.
  // For "Music/Album/01.mp3" with end at the second slash, the result is "Album".
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

void SetPathFallbacks(const std::string& file, TTagValues& raw) {
  // "Album/01_My_Song.mp3" gives track "1", title "My Song" and album "Album": the leading digits
  // are the track, then what is neither letter nor digit is skipped, and underscores left in the
  // title become spaces.
  const size_t slash = file.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string title = file.substr(name_start);
  const size_t dot = title.rfind('.');
  if (dot != std::string::npos) title.resize(dot);
  size_t i = 0;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') ++i;
  std::string digits = title.substr(0, i);
  // For no digits or just zeros the search returns npos, which min turns into the whole length;
  // the text is then empty and becomes "0" below.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) digits = "0";
  // Bytes of characters past ASCII count as letters.
  while (i < title.size()) {
    // Unsigned because std::isalnum is undefined for negative values other than EOF.
    const auto c = static_cast<unsigned char>(title[i]);
    if (c >= 0x80 || std::isalnum(c)) break;
    ++i;
  }
  std::string rest = title.substr(i);
  std::replace(rest.begin(), rest.end(), '_', ' ');
  raw.SetText("file.track", digits);
  raw.SetText("file.title", rest);
  // A bare file name or a file in the root folder has no folder name to offer as the album.
  raw.SetText("file.album", slash == std::string::npos || slash == 0 ? std::string() : LastPathPart(file, slash));
}

// "Preference" → "Rating" and the other description rules of comments.
std::string CommentFieldName(std::string description) {
  // 11 and 12 are the lengths of the two prefixes. They come off first, so that a prefixed
  // "Preference" also ends up as "Rating".
  if (StartsWithText(description, "MusicMatch_")) description.erase(0, 11);
  else if (StartsWithText(description, "ia Jukebox: ")) description.erase(0, 12);
  if (description == "Preference") return "Rating";
  if (description == "SL Comment") return "PCDJ Comment";
  if (description == "Catalog Number") return "Catalog";
  return "Comment-" + description;
}

}  // namespace

void TTagLoader::ReadTags(const std::string& file_name) {
  try {
    // Throws when the file can't be opened; the catch below then leaves RawTags with the path
    // fallbacks that LoadFile put there.
    TWideFileStream stream(file_name, 0x40);
    const std::string name = LastPathPart(file_name, file_name.size());
    // Covers a name that matches no mask in the table, so choice is not null in the loop below.
    const TReaderChoice* choice = &kReaderChoices[std::size(kReaderChoices) - 1];
    for (const auto& row : kReaderChoices) {
      bool match = false;
      for (const char* mask : row.masks) match = match || (mask && solvan::files::MatchesFileMask(name, mask));
      if (match) {
        choice = &row;
        break;
      }
    }
    ID3Reader.KeepFrameParts = true;
    for (int i = 0; i < choice->count; ++i) {
      bool done = false;
      switch (choice->readers[i]) {
        case TReader::ID3:
          done = ID3Reader.Read(stream, RawTags);
          // Taken just from a reader that succeeded. Values that a failed reader stored before
          // giving up do stay in RawTags.
          if (done) HasPicture = ID3Reader.HasPicture;
          break;
        case TReader::WMA:
          done = WMAReader.Read(stream, RawTags);
          if (done) {
            const TTagValue* picture = RawTags.Find("wma.wm/picture");
            PictureIsWMA = picture && (picture->IsBytes ? !picture->Bytes.empty() : !picture->Text.empty());
            HasPicture = PictureIsWMA;
          }
          break;
        case TReader::APE:
          done = ReadAPETag(stream, RawTags);
          break;
        case TReader::FLAC:
          done = ReadFLACTags(stream, RawTags);
          break;
        case TReader::Vorbis:
          done = ReadOggVorbisComment(stream, RawTags);
          break;
      }
      if (done) break;
    }
    // Runs whatever the readers above returned, since these lyrics sit beside another tag. The
    // empty separator turns off the cutting in Read.
    if (ReadLyrics3) Lyrics3Reader.Read(stream, RawTags, std::string());
  } catch (...) {
    // An unreadable file keeps what could be read.
  }
}

void TTagLoader::MapPrivateFrames() {
  // Collected first and stored after the loop, because SetText would change RawTags while it is
  // being walked.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& v : RawTags) {
    if (!StartsWithText(v.Name, "ID32.PRIV")) continue;
    const std::string raw = RawOf(v);
    const size_t nul = raw.find('\0');
    if (nul == std::string::npos) continue;
    const auto* payload = reinterpret_cast<const uint8_t*>(raw.data() + nul + 1);
    // The owner text before the NUL becomes a key as if from a WMA file, the rest is its UTF-16
    // text. Owner "WM/Mood" gives "wma.wm/mood", which the Mood row of kFieldMap looks up.
    found.emplace_back("wma." + FoldCase(raw.substr(0, nul)),
                       tags_detail::Utf16ToUtf8(payload, raw.size() - nul - 1, false, true));
  }
  for (auto& [name, text] : found) RawTags.SetText(name, std::move(text));
}

void TTagLoader::MapExtraFrames() {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& v : RawTags) {
    const std::string raw = RawOf(v);
    const size_t nul = raw.find('\0');
    // Without a NUL, substr takes the whole text as before; the branches then decide whether such
    // a frame is of use.
    const std::string before = raw.substr(0, nul);
    const std::string after = nul == std::string::npos ? std::string() : raw.substr(nul + 1);
    if (StartsWithText(v.Name, "ID32.UFID") && nul != std::string::npos) {
      std::string field = FoldCase(before);
      for (const char* owner : kMusicBrainzOwners) {
        if (field == owner) field = "Musicbrainz Track ID";
      }
      found.emplace_back(field, BytesAsText(after.data(), after.size()));
    } else if (StartsWithText(v.Name, "ID32.TXXX")) {
      if (nul == std::string::npos) continue;
      std::string field = FoldCase(before);
      // The name is folded and gets one capital back, if it starts with an ASCII letter: "MY TAG"
      // becomes "My tag".
      if (!field.empty() && field[0] >= 'a' && field[0] <= 'z') field[0] = static_cast<char>(field[0] - 32);
      found.emplace_back(field, after);
    } else if (StartsWithText(v.Name, "ID32.COMM")) {
      if (nul == std::string::npos) {
        found.emplace_back("Comment", raw);
        continue;
      }
      // The language code: three characters, not bytes.
      size_t at = 0;
      // Counts characters because a damaged code may hold some longer than a byte. "engPreference"
      // leaves "Preference", which CommentFieldName turns into "Rating"; "eng" alone leaves an
      // empty description, the plain comment.
      for (int k = 0; k < 3 && at < before.size(); ++k) solvan::text::NextChar(before, at);
      const std::string description = before.substr(at);
      if (description.empty()) found.emplace_back("Comment", CrLfBreaks(after));
      else found.emplace_back(CommentFieldName(description), after);
    }
  }
  for (auto& [field, value] : found) {
    if (!field.empty()) Fields.SetText(field, std::move(value));
  }
}

// The order of steps matters. Path fallbacks go in first so that they are there even if the file
// can't be read; both flags are reset because a loader may be used again. Lyrics and private
// frames are put into the shape kFieldMap expects before its loop runs, and decade and track are
// worked out last, from the finished fields.
void TTagLoader::LoadFile(const std::string& file_name) {
  RawTags.Clear();
  SetPathFallbacks(file_name, RawTags);
  HasPicture = false;
  PictureIsWMA = false;
  ReadTags(file_name);
  Fields.Clear();
  if (const TTagValue* lyrics = RawTags.Find("id32.uslt"); lyrics && !lyrics->IsBytes) {
    const size_t nul = lyrics->Text.find('\0');
    // What stands before the first NUL is not part of the lyrics, so just the text after it is
    // kept.
    if (nul != std::string::npos) RawTags.SetText("id32.uslt", lyrics->Text.substr(nul + 1));
  }
  if (const TTagValue* rating = RawTags.Find("id32.popm")) {
    const std::string raw = RawOf(*rating);
    const size_t nul = raw.find('\0');
    // The byte after the NUL is the rating: 0xC4 is stored as "196". This comes before the field
    // map, whose Rating row may still set the field from another tag.
    if (nul != std::string::npos && nul + 1 < raw.size())
      Fields.SetText("Rating", std::to_string(static_cast<unsigned char>(raw[nul + 1])));
  }
  MapPrivateFrames();
  for (const auto& row : kFieldMap) {
    const bool lyrics = std::strcmp(row.field, "Lyrics") == 0;
    for (const char* key : row.keys) {
      if (!key) break;
      const TTagValue* v = RawTags.Find(key);
      if (!v || v->IsBytes) continue;
      // Lyrics keep their line breaks, which CleanField would remove.
      std::string clean = lyrics ? CrLfBreaks(v->Text) : CleanField(v->Text);
      // A blank value doesn't end the search: a title tag of spaces still falls through to
      // "file.title".
      if (clean.empty()) continue;
      Fields.SetText(row.field, std::move(clean));
      break;
    }
  }
  // Before the decade and track steps, as a user-defined frame may itself supply a year or a
  // track.
  if (ExtraID3Frames) MapExtraFrames();
  // Four characters, which need not be four bytes.
  const std::string year = Fields.Text("year");
  size_t at = 0, third = 0;
  int characters = 0;
  // Stops at five characters, enough to know that the text is not a plain year. For "1987" third
  // is 3, so the decade is "198" and "0", "1980"; "2004-05-01" gets none.
  for (; at < year.size() && characters < 5; ++characters) {
    if (characters == 3) third = at;
    solvan::text::NextChar(year, at);
  }
  if (characters == 4) Fields.SetText("Decade", year.substr(0, third) + "0");
  if (Fields.Exists("track")) {
    const long long track = TrackNumber(Fields.Text("track"));
    // "3/12" becomes "3". Zero, which is also what a file name without leading digits gives,
    // leaves the field present but empty.
    Fields.SetText("track", track == 0 ? std::string() : std::to_string(track));
  }
}
