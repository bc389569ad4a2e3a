// ASF (Windows Media) header objects: content description, extended content
// description, and the metadata and metadata library objects inside the
// header extension.
//
// Objects are walked in the file: only the fields the reader uses are read,
// every size is checked against its parent and every length against what is
// left of its object before anything is read or allocated.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/tags/tags.h"
#include "foundation/tags/tags_internal.h"

using namespace tags_detail;

namespace {

using Guid = uint8_t[16];

// Identifiers as they lie in the file (the first three fields little-endian).
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

bool SameGuid(const uint8_t* p, const Guid& g) { return std::memcmp(p, g, 16) == 0; }

constexpr size_t kObjectHeader = 24;  // identifier and 64-bit size

// A value larger than this (the most a picture may hold) is passed over, so a
// forged length cannot make the reader load the file.
constexpr uint64_t kMaxValueBytes = 32u << 20;

// Bounded reads of one object straight from the stream: nothing is loaded
// beyond the fields asked for, and a read past the object's end or a short
// read fails.
class Cursor {
 public:
  Cursor(TTagStream& stream, uint64_t pos, uint64_t end) : stream_(&stream), pos_(pos), end_(end) {}
  uint64_t Left() const { return end_ - pos_; }
  bool Skip(uint64_t count) {
    if (count > Left()) return false;
    pos_ += count;
    return true;
  }
  bool Fixed(void* out, size_t count) {
    if (count > Left() || stream_->ReadAt(pos_, out, count) < count) return false;
    pos_ += count;
    return true;
  }
  bool Take(uint64_t count, std::vector<uint8_t>& out) {
    if (count > Left()) return false;
    out.resize(static_cast<size_t>(count));
    return Fixed(out.data(), out.size());
  }
  // The next count bytes as a cursor of their own.
  bool Sub(uint64_t count, Cursor& out) {
    if (count > Left()) return false;
    out = Cursor(*stream_, pos_, pos_ + count);
    pos_ += count;
    return true;
  }
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Fixed(b, 2)) return false;
    v = Le16(b);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Fixed(b, 4)) return false;
    v = Le32(b);
    return true;
  }
  // An object header: identifier and size, the size checked against what is
  // left here; body is the rest of the object.
  bool Object(Guid& id, Cursor& body) {
    uint8_t h[kObjectHeader];
    if (!Fixed(h, kObjectHeader)) return false;
    std::memcpy(id, h, 16);
    const uint64_t size = Le64(h + 16);
    return size >= kObjectHeader && Sub(size - kObjectHeader, body);
  }

 private:
  TTagStream* stream_;
  uint64_t pos_;
  uint64_t end_;
};

std::string Utf16Text(const uint8_t* p, size_t n) { return Utf16ToUtf8(p, n, false, true); }

std::string GuidText(const uint8_t* p) {
  char s[40];
  std::snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(p), Le16(p + 4),
                Le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return s;
}

// Stores one attribute value by its type; empty values and unknown types
// store nothing. bool_width is 4 in the extended content description and 2
// in the metadata objects, which alone know the GUID type. False on a read
// failure.
bool StoreValue(TTagValues& item, const std::string& name, uint16_t type, Cursor value, size_t bool_width,
                bool guid_allowed) {
  const uint64_t n = value.Left();
  if (name.empty() || n == 0 || n > kMaxValueBytes) return true;
  const std::string key = "WMA." + name;
  std::vector<uint8_t> v;
  std::string text;
  switch (type) {
    case 0:
      if (!value.Take(n, v)) return false;
      text = Utf16Text(v.data(), v.size());
      break;
    case 1:
      if (!value.Take(n, v)) return false;
      item.SetBytes(key, std::move(v));
      return true;
    case 2: {
      if (n < bool_width) return true;
      if (!value.Take(bool_width, v)) return false;
      bool on = false;
      for (uint8_t b : v) on = on || b != 0;
      text = on ? "-1" : "0";
      break;
    }
    case 3:
    case 4:
    case 5: {
      const size_t width = type == 3 ? 4 : type == 4 ? 8 : 2;
      if (n < width) return true;
      if (!value.Take(width, v)) return false;
      uint64_t number = 0;
      for (size_t i = width; i-- > 0;) number = (number << 8) | v[i];
      text = std::to_string(number);
      break;
    }
    case 6:
      if (!guid_allowed || n < 16) return true;
      if (!value.Take(16, v)) return false;
      text = GuidText(v.data());
      break;
    default:
      return true;
  }
  if (!text.empty()) item.SetText(key, std::move(text));
  return true;
}

bool ReadContentDescription(Cursor c, TTagValues& item) {
  static constexpr const char* kNames[5] = {"WMA.Title", "WMA.Author", "WMA.Copyright", "WMA.Description",
                                            "WMA.Rating"};
  uint16_t lengths[5];
  for (auto& l : lengths) {
    if (!c.U16(l)) return false;
  }
  std::vector<uint8_t> text;
  for (int i = 0; i < 5; ++i) {
    if (lengths[i] == 0) continue;
    if (!c.Take(lengths[i], text)) return false;
    item.SetText(kNames[i], Utf16Text(text.data(), text.size()));
  }
  return true;
}

bool ReadExtendedContentDescription(Cursor c, TTagValues& item) {
  uint16_t count;
  if (!c.U16(count)) return false;
  std::vector<uint8_t> name;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t name_length, type, value_length;
    Cursor value = c;
    if (!c.U16(name_length) || !c.Take(name_length, name) || !c.U16(type) || !c.U16(value_length) ||
        !c.Sub(value_length, value) || !StoreValue(item, Utf16Text(name.data(), name.size()), type, value, 4, false))
      return false;
  }
  return true;
}

bool ReadMetadataRecords(Cursor c, TTagValues& item) {
  uint16_t count;
  if (!c.U16(count)) return false;
  std::vector<uint8_t> name;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t language, stream_number, name_length, type;
    uint32_t value_length;
    Cursor value = c;
    if (!c.U16(language) || !c.U16(stream_number) || !c.U16(name_length) || !c.U16(type) ||
        !c.U32(value_length) || !c.Take(name_length, name) || !c.Sub(value_length, value) ||
        !StoreValue(item, Utf16Text(name.data(), name.size()), type, value, 2, true))
      return false;
  }
  return true;
}

bool ReadHeaderExtension(Cursor c, TTagValues& item) {
  uint32_t data_size;
  Cursor data = c;
  if (!c.Skip(18) || !c.U32(data_size) || !c.Sub(data_size, data)) return false;
  while (data.Left() >= kObjectHeader) {
    Guid id;
    Cursor body = data;
    if (!data.Object(id, body)) return false;
    if ((SameGuid(id, kMetadata) || SameGuid(id, kMetadataLibrary)) && !ReadMetadataRecords(body, item)) return false;
  }
  return true;
}

}  // namespace

bool TWMATag::Read(TTagStream& stream, TTagValues& item) {
  try {
    uint8_t h[30];
    if (stream.ReadAt(0, h, 30) < 30 || !SameGuid(h, kHeaderObject)) return false;
    const uint64_t header_size = Le64(h + 16);
    const uint32_t count = Le32(h + 24);
    if (header_size < 30) return false;
    // A header cut short by the end of the file is read as far as it goes.
    const uint64_t limit = std::min(header_size, stream.Size());
    Cursor objects(stream, 30, limit);
    for (uint32_t i = 0; i < count && objects.Left() >= kObjectHeader; ++i) {
      Guid id;
      Cursor body = objects;
      if (!objects.Object(id, body)) return false;
      bool (*reader)(Cursor, TTagValues&) = nullptr;
      if (SameGuid(id, kContentDescription)) reader = ReadContentDescription;
      else if (SameGuid(id, kExtendedContentDescription)) reader = ReadExtendedContentDescription;
      else if (SameGuid(id, kHeaderExtension)) reader = ReadHeaderExtension;
      if (reader && !reader(body, item)) return false;
    }
    return header_size == limit;
  } catch (...) {
    return false;
  }
}

// A WM/Picture value: picture type, 32-bit data length, zero-terminated
// UTF-16 MIME type and description, then the image bytes.
std::vector<uint8_t> TWMATag::PictureOf(const TTagValues& values) {
  try {
    const TTagValue* v = values.Find("wma.wm/picture");
    if (!v || !v->IsBytes) return {};
    const std::vector<uint8_t>& b = v->Bytes;
    size_t pos = 5;
    for (int text = 0; text < 2; ++text) {
      for (;;) {
        if (pos + 1 >= b.size()) return {};
        bool zero = b[pos] == 0 && b[pos + 1] == 0;
        pos += 2;
        if (zero) break;
      }
    }
    if (pos >= b.size()) return {};
    return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end());
  } catch (...) {
    return {};
  }
}

std::vector<uint8_t> TWMATag::GetPicture(TTagStream& stream) {
  TTagValues scratch;
  Read(stream, scratch);
  return PictureOf(scratch);
}

std::vector<uint8_t> TWMATag::GetPicture(const std::string& file_name) {
  auto stream = TTagFileStream::Open(file_name);
  if (!stream) return {};
  return GetPicture(*stream);
}

std::vector<uint8_t> GetWmaPicture(const std::string& file_name) { return TWMATag().GetPicture(file_name); }
