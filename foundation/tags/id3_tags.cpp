// ID3 version 1 trailers and version 2.2, 2.3 and 2.4 tags.
//
// Every size read from the file is checked against what is left of the tag
// before anything is allocated or read, so forged sizes end the walk instead
// of reading past the tag. A tag that claims more bytes than the file holds
// (a file cut short, or wrong size bytes) is read as far as the file goes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/tags/tags.h"
#include "foundation/tags/tags_internal.h"
#include "foundation/text_utils.h"

using solvan::tags::Id3GenreName;
using solvan::text::Cp1252ToUtf8;

using namespace tags_detail;

namespace {

// ---- ID3 version 1 ----

// A trailer field: up to its first zero byte, trailing blanks and control
// characters removed.
std::string V1Field(const uint8_t* t, size_t offset, size_t width) {
  const uint8_t* p = t + offset;
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  while (n > 0 && p[n - 1] <= 32) --n;
  return Cp1252ToUtf8(p, n);
}

bool StartsWithTrackWord(const std::string& s) {
  static constexpr char kWord[] = "track";
  if (s.size() < 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kWord[i]) return false;
  }
  return true;
}

// ---- ID3 version 2 ----

struct TagHeader {
  int version = 0;
  uint8_t flags = 0;
  uint64_t end = 0;  // offset just past the tag (footer included)
};

constexpr uint8_t kTagUnsync = 0x80;
constexpr uint8_t kTagExtendedHeader = 0x40;
constexpr uint8_t kTagFooter = 0x10;

bool ReadTagHeader(TTagStream& stream, TagHeader& h) {
  uint8_t b[10];
  if (stream.ReadAt(0, b, 10) < 10) return false;
  if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return false;
  if (b[3] < 2 || b[3] > 4) return false;
  h.version = b[3];
  h.flags = b[5];
  h.end = static_cast<uint64_t>(b[6]) * 2097152 + static_cast<uint64_t>(b[7]) * 16384 +
          static_cast<uint64_t>(b[8]) * 128 + b[9] + 10;
  if (h.flags & kTagFooter) h.end += 10;
  return true;
}

// Undoes unsynchronisation: a zero byte that follows 0xFF was inserted by
// the writer.
void Resync(std::vector<uint8_t>& bytes, size_t from = 0) {
  size_t w = from;
  for (size_t r = from; r < bytes.size(); ++r) {
    if (r > from && bytes[r] == 0 && bytes[r - 1] == 0xFF) continue;
    bytes[w++] = bytes[r];
  }
  bytes.resize(w);
}

uint32_t SyncSafe(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<uint32_t>(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}

bool IsIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct Frame {
  char id[5] = {};
  size_t id_length = 0;
  uint64_t body = 0;  // offset of the body in the source
  uint32_t size = 0;
  uint8_t flags2 = 0;

  std::string_view Id() const { return std::string_view(id, id_length); }
  bool IdIsClean() const {
    for (size_t i = 0; i < id_length; ++i) {
      if (!IsIdChar(static_cast<uint8_t>(id[i]))) return false;
    }
    return true;
  }
};

// The frames of one tag in file order. When the whole tag is unsynchronised
// (versions 2.2 and 2.3) it is resynchronised into memory first, since the
// frame sizes count the resynchronised bytes.
class FrameWalk {
 public:
  FrameWalk(TTagStream& stream, const TagHeader& h)
      : source_(&stream), header_(h), end_(std::min(h.end, stream.Size())) {
    if ((h.flags & kTagUnsync) && h.version < 4) {
      whole_.resize(static_cast<size_t>(end_));
      whole_.resize(stream.ReadAt(0, whole_.data(), whole_.size()));
      Resync(whole_, 10);
      memory_ = std::make_unique<TTagMemoryStream>(whole_.data(), whole_.size());
      source_ = memory_.get();
      end_ = whole_.size();
    }
    pos_ = 10;
    SkipExtendedHeader();
  }

  // False at the end of the frames: padding, a short read or a frame that
  // does not fit in the tag.
  bool Next(Frame& f) {
    const size_t header_size = header_.version == 2 ? 6 : 10;
    if (pos_ >= end_ || end_ - pos_ < header_size) return false;
    uint8_t b[10];
    if (source_->ReadAt(pos_, b, header_size) < header_size) return false;
    if (b[0] < 'A' || b[0] > 'Z') return false;
    f.id_length = header_.version == 2 ? 3 : 4;
    std::memcpy(f.id, b, f.id_length);
    f.id[f.id_length] = 0;
    f.flags2 = 0;
    f.body = pos_ + header_size;
    const uint64_t room = end_ - f.body;
    uint64_t size;
    if (header_.version == 2) {
      size = (static_cast<uint32_t>(b[3]) << 16) | (static_cast<uint32_t>(b[4]) << 8) | b[5];
    } else {
      f.flags2 = b[9];
      size = header_.version == 3 ? Be32(b + 4) : V24FrameSize(b + 4, f.body);
    }
    if (size > room) return false;
    f.size = static_cast<uint32_t>(size);
    pos_ = f.body + size;
    return true;
  }

  // Frames this reader cannot decode: compressed or encrypted bodies.
  bool IsPacked(const Frame& f) const {
    if (header_.version == 2) return false;
    if (f.flags2 & 0x80) return true;
    if (header_.version == 3) return (f.flags2 & 0x40) != 0;
    return (f.flags2 & 0x0C) != 0;
  }

  // Reads a frame's body into out, without its group byte and data length
  // indicator and with a version 2.4 frame's unsynchronisation undone.
  bool ReadBody(const Frame& f, std::vector<uint8_t>& out) {
    out.resize(f.size);
    if (source_->ReadAt(f.body, out.data(), f.size) < f.size) return false;
    size_t prefix = 0;
    if (header_.version == 3 && (f.flags2 & 0x20)) prefix = 1;
    if (header_.version == 4) prefix = ((f.flags2 & 0x40) ? 1 : 0) + ((f.flags2 & 0x01) ? 4 : 0);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, out.size())));
    if (header_.version == 4 && ((f.flags2 & 0x02) || (header_.flags & kTagUnsync))) Resync(out);
    return true;
  }

 private:
  // Some writers set the flag without writing an extended header. When the
  // size found there does not fit in the tag, or a frame header stands where
  // the extended header would be, the frames start right after the tag header.
  void SkipExtendedHeader() {
    if (!(header_.flags & kTagExtendedHeader) || header_.version == 2) return;
    uint8_t b[4];
    if (end_ - pos_ < 4 || source_->ReadAt(pos_, b, 4) < 4) return;
    if (b[0] >= 'A' && b[0] <= 'Z' && IsIdChar(b[1]) && IsIdChar(b[2]) && IsIdChar(b[3])) return;
    // Version 2.3 counts the bytes after the size field; 2.4 the whole header.
    uint64_t skip = header_.version == 3 ? 4ull + Be32(b) : SyncSafe(b);
    if (skip >= 6 && skip <= end_ - pos_) pos_ += skip;
  }

  // Version 2.4 frame sizes are 7-bit groups, but some writers store plain
  // numbers. Take the reading after which a frame, padding or the tag's end
  // follows; a size with any top bit set can only be plain.
  uint64_t V24FrameSize(const uint8_t* p, uint64_t body) {
    uint32_t plain = Be32(p);
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return plain;
    uint32_t safe = SyncSafe(p);
    if (safe == plain || PlausibleNext(body + safe)) return safe;
    if (PlausibleNext(body + plain)) return plain;
    return safe;
  }

  bool PlausibleNext(uint64_t next) {
    if (next == end_) return true;
    if (next > end_) return false;
    uint8_t b[4] = {};
    size_t n = source_->ReadAt(next, b, static_cast<size_t>(std::min<uint64_t>(4, end_ - next)));
    if (n == 0) return false;
    bool zeros = true;
    for (size_t i = 0; i < n; ++i) zeros = zeros && b[i] == 0;
    if (zeros) return true;
    if (n < 4 || b[0] < 'A' || b[0] > 'Z') return false;
    return IsIdChar(b[1]) && IsIdChar(b[2]) && IsIdChar(b[3]);
  }

  TTagStream* source_;
  TagHeader header_;
  uint64_t end_;
  uint64_t pos_ = 0;
  std::vector<uint8_t> whole_;
  std::unique_ptr<TTagMemoryStream> memory_;
};

// Version 2.2 identifiers that are read, and the identifier they are stored as.
struct V22Name {
  char from[4];
  char to[5];
};
constexpr V22Name kV22Names[] = {
    {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDRL"},
    {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TDEN"}, {"TKE", "TKEY"}, {"TLA", "TLAN"},
    {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TDRL"},
    {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TXT", "TEXT"}, {"ULT", "USLT"},
    {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TDRL"}, {"TRK", "TRCK"},
    {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TYE", "TYER"}};

const char* TranslateV22(std::string_view id) {
  for (const auto& n : kV22Names) {
    if (id == n.from) return n.to;
  }
  return nullptr;
}

// Text in one of the four encodings of the format: 0 ISO-8859-1, 1 UTF-16
// with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8. Zero terminators
// between strings stay as NUL characters.
std::string DecodeWithEncoding(uint8_t encoding, const uint8_t* p, size_t n) {
  switch (encoding) {
    case 1:
      return Utf16ToUtf8(p, n, false, false);
    case 2:
      return Utf16ToUtf8(p, n, true, false);
    case 3:
      // Writers that label ISO-8859-1 text as UTF-8 are common; such text
      // is read as what it is.
      if (IsValidUtf8(p, n)) return std::string(reinterpret_cast<const char*>(p), n);
      return Latin1ToUtf8(p, n);
    default:
      return Latin1ToUtf8(p, n);
  }
}

// A frame body as text: its first byte names the encoding; a body that does
// not start with an encoding byte is ISO-8859-1 throughout.
std::string DecodeFrameText(const std::vector<uint8_t>& b) {
  if (b.empty()) return std::string();
  if (b[0] <= 3) return TrimTagText(DecodeWithEncoding(b[0], b.data() + 1, b.size() - 1));
  return TrimTagText(Latin1ToUtf8(b.data(), b.size()));
}

// The offset just past the terminator of a string starting at start: a zero
// pair on a character boundary for the UTF-16 encodings, a zero byte
// otherwise; npos when there is none.
size_t PastTerminator(const std::vector<uint8_t>& b, size_t start, uint8_t encoding) {
  if (encoding == 1 || encoding == 2) {
    for (size_t i = start; i + 1 < b.size(); i += 2) {
      if (b[i] == 0 && b[i + 1] == 0) return i + 2;
    }
    return std::string::npos;
  }
  for (size_t i = start; i < b.size(); ++i) {
    if (b[i] == 0) return i + 1;
  }
  return std::string::npos;
}

// A comment frame's text: encoding, language and description passed over.
std::string CommentText(const std::vector<uint8_t>& b) {
  if (b.size() < 4) return std::string();
  size_t start = PastTerminator(b, 4, b[0]);
  if (start == std::string::npos || start >= b.size()) return std::string();
  return TrimTagText(DecodeWithEncoding(b[0], b.data() + start, b.size() - start));
}

// A COMM or USLT body with every part: the language, the description, a
// NUL and the text; without a description terminator, the language and the
// rest.
std::string DescribedText(const std::vector<uint8_t>& b) {
  if (b.size() < 4) return std::string();
  std::string out = Latin1ToUtf8(b.data() + 1, 3);
  size_t start = PastTerminator(b, 4, b[0]);
  if (start == std::string::npos) return out + TrimTagText(DecodeWithEncoding(b[0], b.data() + 4, b.size() - 4));
  size_t end = b[0] == 1 || b[0] == 2 ? start - 2 : start - 1;
  out += DecodeWithEncoding(b[0], b.data() + 4, end - 4);
  out.push_back('\0');
  if (start < b.size()) out += TrimTagText(DecodeWithEncoding(b[0], b.data() + start, b.size() - start));
  return out;
}

// A TXXX body: the description, a NUL and the value, each in the frame's
// encoding.
std::string UserText(const std::vector<uint8_t>& b) {
  if (b.empty()) return std::string();
  size_t start = PastTerminator(b, 1, b[0]);
  if (start == std::string::npos) return TrimTagText(DecodeWithEncoding(b[0], b.data() + 1, b.size() - 1));
  size_t end = b[0] == 1 || b[0] == 2 ? start - 2 : start - 1;
  std::string out = DecodeWithEncoding(b[0], b.data() + 1, end - 1);
  out.push_back('\0');
  if (start < b.size()) out += TrimTagText(DecodeWithEncoding(b[0], b.data() + start, b.size() - start));
  return out;
}

// A PRIV, UFID or POPM body: its ISO-8859-1 owner (or e-mail) as UTF-8, a
// NUL, then the binary rest as it stands.
std::vector<uint8_t> OwnedBytes(const std::vector<uint8_t>& b) {
  size_t start = PastTerminator(b, 0, 0);
  const size_t owner_length = start == std::string::npos ? b.size() : start - 1;
  if (start == std::string::npos) start = b.size();
  std::string owner = Latin1ToUtf8(b.data(), owner_length);
  std::vector<uint8_t> out(owner.begin(), owner.end());
  out.push_back(0);
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(start), b.end());
  return out;
}

// The image bytes of a PIC or APIC body; empty when it holds none.
std::vector<uint8_t> PictureData(const std::vector<uint8_t>& b, bool v22) {
  size_t description;
  if (v22) {
    description = 5;
  } else {
    size_t mime_end = PastTerminator(b, 1, 0);
    if (mime_end == std::string::npos) return {};
    description = mime_end + 1;  // the picture type byte
  }
  if (description > b.size()) return {};
  size_t data = PastTerminator(b, description, b[0]);
  if (data == std::string::npos || data >= b.size()) return {};
  return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(data), b.end());
}

bool ParseGenreIndex(const std::string& s, int& index) {
  std::string t = TrimTagText(s);
  if (t.empty() || t.size() > 3) return false;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v >= kId3GenreCount) return false;
  index = v;
  return true;
}

}  // namespace

bool ReadId3v1Tag(TTagStream& stream, TTagValues& item) {
  try {
    const uint64_t size = stream.Size();
    if (size < 128) return false;
    uint8_t t[128];
    if (stream.ReadAt(size - 128, t, 128) < 128) return false;
    if (t[0] != 'T' || t[1] != 'A' || t[2] != 'G') return false;
    item.SetText("ID31.Artist", V1Field(t, 33, 30));
    item.SetText("ID31.Album", V1Field(t, 63, 30));
    item.SetText("ID31.Year", V1Field(t, 93, 4));
    item.SetText("ID31.Title", V1Field(t, 3, 30));
    item.SetText("ID31.Genre", Id3GenreName(t[127]));
    std::string comment;
    std::string track;
    if ((t[125] == 0 && t[126] != 0) || (t[125] == ' ' && t[126] != ' ')) {
      comment = V1Field(t, 97, 28);
      track = std::to_string(t[126]);
    } else {
      comment = V1Field(t, 97, 30);
      track.assign(1, '0');
    }
    std::string whole = V1Field(t, 97, 30);
    if (StartsWithTrackWord(whole)) {
      comment.clear();
      track = TrimTagText(whole.substr(5));
    }
    item.SetText("ID31.Comment", comment);
    item.SetText("ID31.Track", track);
    return true;
  } catch (...) {
    return false;
  }
}

void TID3Tags::Derive(TTagValues& item) {
  if (const TTagValue* v = item.Find("ID32.TRCK"); v && !v->IsBytes) {
    size_t slash = v->Text.find('/');
    if (slash != std::string::npos) item.SetText("ID32.TRCK", v->Text.substr(0, slash));
  }
  if (const TTagValue* v = item.Find("ID32.TCON"); v && !v->IsBytes) {
    std::string t = TrimTagText(v->Text);
    if (!t.empty() && (t[0] == '(' || t[0] == '[')) {
      size_t close = t.find(')');
      if (close == std::string::npos) close = t.find(']');
      int index;
      if (close != std::string::npos && ParseGenreIndex(t.substr(1, close - 1), index))
        item.SetText("ID32.TCON", Id3GenreName(index));
    }
  }
}

bool TID3Reader::Read(TTagStream& stream, TTagValues& item) {
  HasPicture = false;
  bool stored = false;
  try {
    TagHeader h;
    if (!ReadTagHeader(stream, h)) return ReadId3v1Tag(stream, item);
    FrameWalk walk(stream, h);
    int comments = 0, user_texts = 0, privates = 0, identifiers = 0;
    std::vector<uint8_t> body;
    Frame f;
    while (walk.Next(f)) {
      std::string id;
      if (h.version == 2) {
        if (f.Id() == "PIC") {
          HasPicture = true;
          continue;
        }
        const char* stored_as = TranslateV22(f.Id());
        if (!stored_as) continue;
        id = stored_as;
      } else {
        if (!f.IdIsClean() || walk.IsPacked(f)) continue;
        if (f.Id() == "APIC") {
          HasPicture = true;
          continue;
        }
        id = f.Id();
      }
      if (!walk.ReadBody(f, body)) break;
      if (id == "COMM") {
        const std::string name = "ID32.COMM" + std::to_string(++comments);
        item.SetText(name, KeepFrameParts ? DescribedText(body) : CommentText(body));
      } else if (id == "USLT") {
        // Language and description come before the lyrics, in every encoding.
        item.SetText("ID32.USLT", KeepFrameParts ? DescribedText(body) : CommentText(body));
      } else if (id == "TXXX") {
        const std::string name = "ID32.TXXX" + std::to_string(++user_texts);
        item.SetText(name, KeepFrameParts ? UserText(body) : DecodeFrameText(body));
      } else if (id == "PRIV") {
        const std::string name = "ID32.PRIV" + std::to_string(++privates);
        if (KeepFrameParts) item.SetBytes(name, OwnedBytes(body));
        else item.SetText(name, DecodeFrameText(body));
      } else if (KeepFrameParts && id == "UFID") {
        // One frame for each owner.
        item.SetBytes("ID32.UFID" + std::to_string(++identifiers), OwnedBytes(body));
      } else if (KeepFrameParts && id == "POPM") {
        item.SetBytes("ID32.POPM", OwnedBytes(body));
      } else {
        item.SetText("ID32." + id, DecodeFrameText(body));
      }
      stored = true;
    }
    Derive(item);
  } catch (...) {
    return false;
  }
  return stored || HasPicture;
}

std::vector<uint8_t> ExtractId3Picture(TTagStream& stream) {
  try {
    TagHeader h;
    if (!ReadTagHeader(stream, h)) return {};
    FrameWalk walk(stream, h);
    const bool v22 = h.version == 2;
    std::vector<uint8_t> body;
    Frame f;
    while (walk.Next(f)) {
      if (v22 ? f.Id() != "PIC" : (f.Id() != "APIC" || walk.IsPacked(f))) continue;
      if (f.size < (v22 ? 6u : 5u)) return {};
      if (!walk.ReadBody(f, body)) return {};
      return PictureData(body, v22);
    }
  } catch (...) {
  }
  return {};
}

std::vector<uint8_t> ExtractId3Picture(const std::string& file_name) {
  auto stream = TTagFileStream::Open(file_name);
  if (!stream) return {};
  return ExtractId3Picture(*stream);
}

std::vector<uint8_t> GetId3Picture(const std::string& file_name) { return ExtractId3Picture(file_name); }
