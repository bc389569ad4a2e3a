// Readers for the tags of audio files: the ID3 version 1 trailer, ID3
// version 2.2/2.3/2.4 tags and the header objects of ASF (Windows Media)
// files, plus the embedded cover pictures of both formats.
//
// Readers only read; they never raise and never write to a file. Every value
// is UTF-8 text, except byte-array attributes of ASF files, kept as raw bytes.
// They fill a TTagValues; the media item adapter copies that into an item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One named value: UTF-8 text, or raw bytes when IsBytes is set.
struct TTagValue {
  std::string Name;
  std::string Text;
  std::vector<uint8_t> Bytes;
  bool IsBytes = false;
};

// Named values in insertion order. Names are compared without regard to
// case; setting a name that exists replaces its value in place.
class TTagValues {
 public:
  void SetText(const std::string& name, std::string text);
  void SetBytes(const std::string& name, std::vector<uint8_t> bytes);
  const TTagValue* Find(const std::string& name) const;
  // The text under name; empty when missing or when the value is bytes.
  std::string Text(const std::string& name) const;
  bool Exists(const std::string& name) const { return Find(name) != nullptr; }
  size_t Count() const { return values_.size(); }
  const TTagValue& At(size_t index) const { return values_.at(index); }
  void Clear() { values_.clear(); }
  std::vector<TTagValue>::const_iterator begin() const { return values_.begin(); }
  std::vector<TTagValue>::const_iterator end() const { return values_.end(); }

 private:
  TTagValue& Slot(const std::string& name);
  std::vector<TTagValue> values_;
};

// Random-access input of a reader.
class TTagStream {
 public:
  virtual ~TTagStream() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to count bytes from offset into buffer and returns how many
  // were copied: fewer at the end of the data or on a read error.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

// A view of bytes the caller keeps alive.
class TTagMemoryStream : public TTagStream {
 public:
  TTagMemoryStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A file opened read-only (other readers and writers keep their access).
// Small reads are served from a read-ahead buffer, so a frame walk costs a
// system call or two.
class TTagFileStream : public TTagStream {
 public:
  // Null when the file cannot be opened or is no regular file.
  static std::unique_ptr<TTagFileStream> Open(const std::string& file_name);
  ~TTagFileStream() override;
  TTagFileStream(const TTagFileStream&) = delete;
  TTagFileStream& operator=(const TTagFileStream&) = delete;
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

 private:
  TTagFileStream(int fd, uint64_t size) : fd_(fd), size_(size) {}
  size_t ReadDirect(uint64_t offset, uint8_t* buffer, size_t count);

  int fd_;
  uint64_t size_;
  std::unique_ptr<uint8_t[]> cache_;
  uint64_t cache_offset_ = 0;
  size_t cache_length_ = 0;
};

// Number of entries of the ID3 version 1 genre list.
constexpr int kId3GenreCount = 148;
namespace solvan::tags {

// The genre name for index 0..147; empty for any other index.
std::string Id3GenreName(int index);

}  // namespace solvan::tags

// Reads the 128-byte trailer into "ID31.*" values. True when the last 128
// bytes begin with "TAG".
bool ReadId3v1Tag(TTagStream& stream, TTagValues& item);

class TID3Tags {
 public:
  virtual ~TID3Tags() = default;
  virtual bool Read(TTagStream& stream, TTagValues& item) = 0;
  // Cleans derived values: a track "3/12" becomes "3", a genre "(17)" or
  // "(17)Rock" becomes "Rock".
  virtual void Derive(TTagValues& item);
};

// ID3 version 2 tags into "ID32.*" values; without a version 2 tag, the
// version 1 trailer.
class TID3Reader : public TID3Tags {
 public:
  // True when a frame was stored or a picture frame seen; without a version 2
  // header, the result of ReadId3v1Tag.
  bool Read(TTagStream& stream, TTagValues& item) override;
  // Set by Read when the tag holds a picture frame.
  bool HasPicture = false;
  // Off: COMM and USLT keep their text alone, TXXX its description and value
  // joined by a NUL, PRIV, UFID and POPM their body as ISO-8859-1 text. On:
  // every part is kept, NUL-separated, each text part in the frame's own
  // encoding: COMM and USLT as language + description, NUL, text; TXXX as
  // description, NUL, value; PRIV, UFID and POPM as bytes (owner or e-mail,
  // NUL, the binary rest).
  bool KeepFrameParts = false;
};

// The first embedded picture of an ID3 version 2 tag; empty when none.
std::vector<uint8_t> ExtractId3Picture(TTagStream& stream);
std::vector<uint8_t> ExtractId3Picture(const std::string& file_name);
std::vector<uint8_t> GetId3Picture(const std::string& file_name);

// ASF header objects into "WMA.*" values.
class TWMATag {
 public:
  // True when the stream starts with the ASF header object and every object
  // read cleanly; values read before a damaged object stay.
  bool Read(TTagStream& stream, TTagValues& item);
  // The image bytes of the WM/Picture attribute; empty when none. A caller
  // that has read the values takes the picture from them with PictureOf
  // rather than reading the header again.
  static std::vector<uint8_t> PictureOf(const TTagValues& values);
  std::vector<uint8_t> GetPicture(TTagStream& stream);
  std::vector<uint8_t> GetPicture(const std::string& file_name);
};

std::vector<uint8_t> GetWmaPicture(const std::string& file_name);
