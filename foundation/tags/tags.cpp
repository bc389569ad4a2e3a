// Tag values, the streams the readers read from and the text decoding they share.
#include "foundation/tags/tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/tags/tags_internal.h"
#include "foundation/text_utils.h"

using solvan::text::AppendUtf8;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// Stores named tag values, supplies the bytes they are read from and converts tag text to UTF-8.
// Readers fetch bytes through a stream's ReadAt, decode them with the functions at the end and
// store the results in TTagValues, where Slot keeps names unique. Both streams cut a request down
// to their size and report a short read only through the returned count, so callers must compare
// it. ReadAt on a file stream changes its read-ahead window, so threads sharing one need a lock.
constexpr const char* kGenres[kId3GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk",
    "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age", "Oldies",
    "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
    "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House",
    "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass",
    "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret",
    "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing",
    "Fast-Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass",
    "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango",
    "Samba", "Folklore", "Ballad", "Power Ballad", "Rhytmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "Acapella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "SynthPop"};

}  // namespace

// ---- values ----

TTagValue& TTagValues::Slot(const std::string& name) {
  for (auto& v : values_) {
    if (SameText(v.Name, name)) return v;
  }
  // Appending may move the vector's storage, so references from Slot and pointers from Find hold
  // only until the next new name is added.
  values_.push_back(TTagValue{name, {}, {}, false});
  return values_.back();
}

void TTagValues::SetText(const std::string& name, std::string text) {
  TTagValue& v = Slot(name);
  v.Text = std::move(text);
  // A name may change from bytes to text, so the other form is emptied along with the flag.
  v.Bytes.clear();
  v.IsBytes = false;
}

void TTagValues::SetBytes(const std::string& name, std::vector<uint8_t> bytes) {
  TTagValue& v = Slot(name);
  v.Text.clear();
  v.Bytes = std::move(bytes);
  v.IsBytes = true;
}

const TTagValue* TTagValues::Find(const std::string& name) const {
  for (const auto& v : values_) {
    if (SameText(v.Name, name)) return &v;
  }
  return nullptr;
}

std::string TTagValues::Text(const std::string& name) const {
  const TTagValue* v = Find(name);
  return (v && !v->IsBytes) ? v->Text : std::string();
}

// ---- streams ----

size_t TTagMemoryStream::ReadAt(uint64_t offset, void* buffer, size_t count) {
  // This test comes first because size_ - offset is unsigned and would wrap for an offset past the
  // end.
  if (offset >= size_ || count == 0) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  std::memcpy(buffer, data_ + offset, n);
  return n;
}

namespace {
constexpr size_t kReadAhead = 16 * 1024;
}

std::unique_ptr<TTagFileStream> TTagFileStream::Open(const std::string& file_name) {
  int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Checking the open descriptor rather than the path ties the type and size to the very file that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // The private constructor is out of reach for std::make_unique; from here the object owns fd and
  // closes it.
  return std::unique_ptr<TTagFileStream>(new TTagFileStream(fd, static_cast<uint64_t>(st.st_size)));
}

TTagFileStream::~TTagFileStream() { ::close(fd_); }

size_t TTagFileStream::ReadDirect(uint64_t offset, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // pread may deliver less than asked, so the loop continues behind the bytes already read; an
    // interrupted call is repeated, while end of file or another error ends it with a short count.
    ssize_t r = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t TTagFileStream::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (offset >= size_ || count == 0) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  // Only a request lying wholly inside the window is served from it. With bytes 0 to 16383 cached,
  // 10 bytes at 16380 would end at 16390, so the window is refilled from 16380.
  if (cache_length_ && offset >= cache_offset_ && offset + count <= cache_offset_ + cache_length_) {
    std::memcpy(out, cache_.get() + (offset - cache_offset_), count);
    return count;
  }
  // Large reads go straight to the caller's buffer and leave the window as it was.
  if (count >= kReadAhead) return ReadDirect(offset, out, count);
  if (!cache_) cache_.reset(new uint8_t[kReadAhead]);
  cache_offset_ = offset;
  // A failed read leaves the length at 0, which keeps the next call from using stale bytes.
  cache_length_ = ReadDirect(offset, cache_.get(), kReadAhead);
  size_t n = std::min(count, cache_length_);
  std::memcpy(out, cache_.get(), n);
  return n;
}

// ---- genres ----

std::string solvan::tags::Id3GenreName(int index) {
  if (index < 0 || index >= kId3GenreCount) return std::string();
  // The position in kGenres is the genre number, so entries must keep their order: 17 gives
  // "Rock".
  return kGenres[index];
}

// ---- text ----

namespace tags_detail {

std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  // An ISO-8859-1 byte equals its code point; those from 0x80 up take two bytes in UTF-8, so out
  // can outgrow the reserved n.
  for (size_t i = 0; i < n; ++i) ::AppendUtf8(out, p[i]);
  return out;
}

bool IsValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range: E0 80 80 decodes to 0,
    // ED A0 80 to 0xD800 and F4 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool big_endian, bool stop_at_zero) {
  std::string out;
  out.reserve(n / 2);
  bool at_string_start = true;
  // Zero means no high surrogate is waiting; one that never meets its low half becomes U+FFFD.
  uint32_t pending_high = 0;
  auto flush_high = [&] {
    if (pending_high) ::AppendUtf8(out, 0xFFFD);
    pending_high = 0;
  };
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint16_t u = big_endian ? static_cast<uint16_t>((p[i] << 8) | p[i + 1])
                            : static_cast<uint16_t>(p[i] | (p[i + 1] << 8));
    if (at_string_start) {
      at_string_start = false;
      if (u == 0xFEFF) continue;
      // A byte-order mark read in the wrong order shows up as 0xFFFE: the bytes FE FF read as
      // little-endian switch to big-endian. The switch also holds for later strings until another
      // mark reverses it.
      if (u == 0xFFFE) {
        big_endian = !big_endian;
        continue;
      }
    }
    if (u == 0) {
      flush_high();
      if (stop_at_zero) break;
      out.push_back('\0');
      // Each string after a terminator may carry its own byte-order mark, which must not end up in
      // the text.
      at_string_start = true;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      flush_high();
      pending_high = u;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (pending_high) {
        ::AppendUtf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (u - 0xDC00));
        pending_high = 0;
      } else {
        ::AppendUtf8(out, 0xFFFD);
      }
      continue;
    }
    flush_high();
    ::AppendUtf8(out, u);
  }
  flush_high();
  return out;
}

std::string TrimTagText(std::string s) { return Trim(s); }

}  // namespace tags_detail
