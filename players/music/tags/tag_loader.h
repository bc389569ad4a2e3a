// The tag loader: every tag family an audio file may carry (ID3, Windows
// Media, APE, FLAC and Ogg Vorbis comments, Lyrics3) read into one set of raw
// values and mapped onto the item fields, with fallbacks taken from the file
// and folder names.
//
// Files come from anywhere: every size read from a tag is checked against
// the bytes left in its tag, block or file before anything is allocated, and
// a damaged tag ends its reader with false. A loader is used by one thread at
// a time; separate loaders may run on separate threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/tags/tags.h"

// UTF-8 bytes checked and decoded: the text up to the first malformed or
// incomplete sequence (an overlong form, a stray continuation byte, a
// surrogate or a code past U+10FFFF), which ends the decoding.
std::string Utf8ToWide(std::string_view bytes);

// A file stream opened by its path. Mode: the low two bits the access (0
// read, 1 write, 2 both), bits 4 to 6 the sharing (0x00 to 0x40). The file
// must exist. Only reading is served, so only read access opens; any other
// mode or a missing file raises std::runtime_error with
// "CreateFileHandle in TWideFileStream.Create failed".
class TWideFileStream : public TTagStream {
 public:
  TWideFileStream(const std::string& file_name, unsigned mode);
  uint64_t Size() const override { return file_->Size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override { return file_->ReadAt(offset, buffer, count); }

 private:
  std::unique_ptr<TTagFileStream> file_;
};

// "ape." values from an APE version 2 trailer (before an ID3v1 trailer when
// there is one). True when the footer was found and every item was read.
bool ReadAPETag(TTagStream& stream, TTagValues& values);
// "vc." values from the Vorbis comment block of a FLAC file; false when the
// file has none or a block does not fit in the file.
bool ReadFLACTags(TTagStream& stream, TTagValues& values);
// "vc." values from Vorbis comment data that starts at offset and ends at
// end; true when at least one comment was stored.
bool ReadVorbisComment(TTagStream& stream, TTagValues& values, uint64_t offset, uint64_t end);
// The comment header of an Ogg Vorbis stream, joined from its pages (at most
// 16 MiB), read as ReadVorbisComment does.
bool ReadOggVorbisComment(TTagStream& stream, TTagValues& values);

class TLyrics3 {
 public:
  // "l3.lyrics" from a Lyrics3 version 2 tag before the ID3v1 trailer, every
  // occurrence of separator removed; false for no tag, a damaged one or empty
  // lyrics.
  bool Read(TTagStream& stream, TTagValues& values, const std::string& separator);
};

class TTagLoader {
 public:
  // Fills RawTags, Fields, HasPicture and PictureIsWMA; never raises. A file
  // that cannot be read still gets the fields derived from its path.
  void LoadFile(const std::string& file_name);

  TWMATag WMAReader;
  TID3Reader ID3Reader;
  TLyrics3 Lyrics3Reader;
  TTagValues RawTags;
  TTagValues Fields;
  bool HasPicture = false;
  bool PictureIsWMA = false;
  // Evaluate UFID, TXXX and COMM frames into fields of their own.
  bool ExtraID3Frames = false;
  bool ReadLyrics3 = false;

 private:
  void ReadTags(const std::string& file_name);
  void MapPrivateFrames();
  void MapExtraFrames();
};
