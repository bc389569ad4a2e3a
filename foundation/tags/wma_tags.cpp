// ASF (Windows Media) header objects: content description, extended content
// description, and the metadata and metadata library objects inside the
// header extension.
//
// Each object is read into memory only when its kind is one the reader
// uses; its size is checked against its parent first, and every length
// inside it against what is left of it.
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

// Bounded reads over one object's bytes; a read past the end fails.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t Left() const { return n_ - pos_; }
  bool Take(size_t count, const uint8_t*& out) {
    if (count > Left()) return false;
    out = p_ + pos_;
    pos_ += count;
    return true;
  }
  bool U16(uint16_t& v) {
    const uint8_t* q;
    if (!Take(2, q)) return false;
    v = Le16(q);
    return true;
  }
  bool U32(uint32_t& v) {
    const uint8_t* q;
    if (!Take(4, q)) return false;
    v = Le32(q);
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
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
// in the metadata objects, which alone know the GUID type.
void StoreValue(TTagValues& item, const std::string& name, uint16_t type, const uint8_t* v, size_t n,
                size_t bool_width, bool guid_allowed) {
  if (name.empty()) return;
  const std::string key = "WMA." + name;
  std::string text;
  switch (type) {
    case 0:
      text = Utf16Text(v, n);
      break;
    case 1:
      if (n) item.SetBytes(key, std::vector<uint8_t>(v, v + n));
      return;
    case 2: {
      if (n < bool_width) return;
      bool on = false;
      for (size_t i = 0; i < bool_width; ++i) on = on || v[i] != 0;
      text = on ? "-1" : "0";
      break;
    }
    case 3:
    case 4:
    case 5: {
      const size_t width = type == 3 ? 4 : type == 4 ? 8 : 2;
      if (n < width) return;
      uint64_t number = 0;
      for (size_t i = width; i-- > 0;) number = (number << 8) | v[i];
      text = std::to_string(number);
      break;
    }
    case 6:
      if (!guid_allowed || n < 16) return;
      text = GuidText(v);
      break;
    default:
      return;
  }
  if (!text.empty()) item.SetText(key, std::move(text));
}

bool ReadContentDescription(Cursor c, TTagValues& item) {
  static constexpr const char* kNames[5] = {"WMA.Title", "WMA.Author", "WMA.Copyright", "WMA.Description",
                                            "WMA.Rating"};
  uint16_t lengths[5];
  for (auto& l : lengths) {
    if (!c.U16(l)) return false;
  }
  for (int i = 0; i < 5; ++i) {
    if (lengths[i] == 0) continue;
    const uint8_t* p;
    if (!c.Take(lengths[i], p)) return false;
    item.SetText(kNames[i], Utf16Text(p, lengths[i]));
  }
  return true;
}

bool ReadExtendedContentDescription(Cursor c, TTagValues& item) {
  uint16_t count;
  if (!c.U16(count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t name_length, type, value_length;
    const uint8_t *name, *value;
    if (!c.U16(name_length) || !c.Take(name_length, name) || !c.U16(type) || !c.U16(value_length) ||
        !c.Take(value_length, value))
      return false;
    StoreValue(item, Utf16Text(name, name_length), type, value, value_length, 4, false);
  }
  return true;
}

bool ReadMetadataRecords(Cursor c, TTagValues& item) {
  uint16_t count;
  if (!c.U16(count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t language, stream_number, name_length, type;
    uint32_t value_length;
    const uint8_t *name, *value;
    if (!c.U16(language) || !c.U16(stream_number) || !c.U16(name_length) || !c.U16(type) ||
        !c.U32(value_length) || !c.Take(name_length, name) || !c.Take(value_length, value))
      return false;
    StoreValue(item, Utf16Text(name, name_length), type, value, value_length, 2, true);
  }
  return true;
}

bool ReadHeaderExtension(Cursor c, TTagValues& item) {
  const uint8_t* reserved;
  uint32_t data_size;
  if (!c.Take(18, reserved) || !c.U32(data_size)) return false;
  const uint8_t* data;
  if (!c.Take(data_size, data)) return false;
  size_t pos = 0;
  while (data_size - pos >= kObjectHeader) {
    const uint8_t* h = data + pos;
    uint64_t size = Le64(h + 16);
    if (size < kObjectHeader || size > data_size - pos) return false;
    Cursor body(h + kObjectHeader, static_cast<size_t>(size) - kObjectHeader);
    if ((SameGuid(h, kMetadata) || SameGuid(h, kMetadataLibrary)) && !ReadMetadataRecords(body, item)) return false;
    pos += static_cast<size_t>(size);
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
    uint64_t pos = 30;
    std::vector<uint8_t> body;
    for (uint32_t i = 0; i < count && limit - pos >= kObjectHeader; ++i) {
      uint8_t oh[kObjectHeader];
      if (stream.ReadAt(pos, oh, kObjectHeader) < kObjectHeader) return false;
      const uint64_t size = Le64(oh + 16);
      if (size < kObjectHeader || size > limit - pos) return false;
      bool (*reader)(Cursor, TTagValues&) = nullptr;
      if (SameGuid(oh, kContentDescription)) reader = ReadContentDescription;
      else if (SameGuid(oh, kExtendedContentDescription)) reader = ReadExtendedContentDescription;
      else if (SameGuid(oh, kHeaderExtension)) reader = ReadHeaderExtension;
      if (reader) {
        body.resize(static_cast<size_t>(size - kObjectHeader));
        if (stream.ReadAt(pos + kObjectHeader, body.data(), body.size()) < body.size()) return false;
        if (!reader(Cursor(body.data(), body.size()), item)) return false;
      }
      pos += size;
    }
    return header_size == limit;
  } catch (...) {
    return false;
  }
}

// A WM/Picture value: picture type, 32-bit data length, zero-terminated
// UTF-16 MIME type and description, then the image bytes.
std::vector<uint8_t> TWMATag::GetPicture(TTagStream& stream) {
  try {
    TTagValues scratch;
    Read(stream, scratch);
    const TTagValue* v = scratch.Find("wma.wm/picture");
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

std::vector<uint8_t> TWMATag::GetPicture(const std::string& file_name) {
  auto stream = TTagFileStream::Open(file_name);
  if (!stream) return {};
  return GetPicture(*stream);
}

std::vector<uint8_t> GetWmaPicture(const std::string& file_name) { return TWMATag().GetPicture(file_name); }
