// Tag readers over fixtures built byte by byte here, plus a few files
// written by the Debian tools id3v2 and eyeD3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/tags/tags.h"
#include "platform/process/child_process.h"
#include "testing/tag_files.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using solvan::testing::B;
using solvan::testing::Be32;
using solvan::testing::Cat;
using solvan::testing::Le32;
using solvan::testing::RunTool;
using solvan::testing::SilentMpeg;
using solvan::testing::TAllocationWatch;

namespace {

// ---- fixture builders ----

Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// The low 32 bits go first and Le32 orders the bytes inside each half, so the result is the value
// least significant byte first.
Bytes Le64(uint64_t v) { return Cat({Le32(uint32_t(v)), Le32(uint32_t(v >> 32))}); }
// Seven bits per byte, highest group first, with the top bit of each byte clear. 200 becomes 0, 0,
// 1, 72 because 200 = 1 * 128 + 72, while Be32 gives 0, 0, 0, 200. Bits from 2^28 up are lost, so
// v has to stay below that.
Bytes SyncSafe(uint32_t v) { return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)}; }

// UTF-16 of ASCII or Latin-1 text (one unit per byte).
Bytes U16(std::string_view s, bool big_endian = false) {
  Bytes out;
  // The unsigned type keeps \xE9 at 233. A signed char would make it negative, and the braced byte
  // lists below do not accept a signed value.
  for (unsigned char c : s) {
    if (big_endian) out.insert(out.end(), {0, c});
    else out.insert(out.end(), {c, 0});
  }
  return out;
}
// U16 writes no byte-order mark, so a fixture puts one of these in front of each string that
// should carry it.
const Bytes kBomLe = {0xFF, 0xFE};
const Bytes kBomBe = {0xFE, 0xFF};
// Ends a one-byte-per-character string and also serves as the encoding byte for Latin-1; kZ2 ends
// a UTF-16 string.
const Bytes kZ1 = {0};
const Bytes kZ2 = {0, 0};

// Body of a text frame: encoding byte 0, then the text with no terminator, so the frame size alone
// marks its end.
Bytes Latin1Text(std::string_view s) { return Cat({kZ1, B(s)}); }

// Version 2 gives a six-byte header: the identifier and a three-byte size, with flags2 ignored.
// The other versions give ten bytes, with flags2 as the second flag byte. The size counts the body
// only. The identifier is written as given, so the caller must pass three characters for version 2
// and four otherwise.
Bytes Frame(int version, std::string_view id, const Bytes& body, uint8_t flags2 = 0, bool plain_v24_size = false) {
  Bytes out = B(id);
  uint32_t n = static_cast<uint32_t>(body.size());
  if (version == 2) {
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  } else {
    // The two forms differ from 128 up: a body of 201 bytes gives 0, 0, 1, 73 in 7-bit groups and
    // 0, 0, 0, 201 as a plain number. plain_v24_size puts the plain form into a 2.4 frame.
    Bytes size = (version == 4 && !plain_v24_size) ? SyncSafe(n) : Be32(n);
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), {0, flags2});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The size field counts frames and padding but not the ten header bytes. The flags are only
// written, not acted on: a caller that sets 0x80 or 0x40 must itself pass frames that are already
// stuffed or that start with an extended header.
Bytes Tag(int version, const Bytes& frames, size_t padding = 0, uint8_t flags = 0) {
  Bytes out = {'I', 'D', '3', uint8_t(version), 0, flags};
  Bytes size = SyncSafe(static_cast<uint32_t>(frames.size() + padding));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), frames.begin(), frames.end());
  out.resize(out.size() + padding, 0);
  return out;
}

// A 128-byte trailer; the comment is 30 raw bytes.
Bytes V1(std::string_view title, std::string_view artist, const Bytes& comment30, uint8_t genre,
         std::string_view album = "", std::string_view year = "") {
  Bytes t(128, 0);
  // Text longer than its field is cut and shorter text leaves zeros behind it, so no field can run
  // into the next one.
  auto put = [&](size_t at, std::string_view s, size_t width) {
    for (size_t i = 0; i < s.size() && i < width; ++i) t[at + i] = static_cast<uint8_t>(s[i]);
  };
  put(0, "TAG", 3);
  put(3, title, 30);
  put(33, artist, 30);
  put(63, album, 30);
  put(93, year, 4);
  // The comment starts at 97, so its elements 28 and 29 land on bytes 125 and 126, the two that
  // decide whether there is a track number. Taking raw bytes lets a test set them directly.
  for (size_t i = 0; i < 30 && i < comment30.size(); ++i) t[97 + i] = comment30[i];
  t[127] = genre;
  return t;
}

// The bytes of a small fake JPEG, with zeros and 0xFF bytes inside.
Bytes Jpeg(size_t n = 64) {
  // The result is n + 2 bytes long, since the end marker follows the fill. The zeros at offsets 4
  // to 8 would cut the image short if it were handled as zero-terminated text, and the 0xFF bytes
  // are what the unsynchronisation test needs to stuff.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0};
  for (size_t i = out.size(); i < n; ++i) out.push_back(static_cast<uint8_t>(i * 7));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// The order is encoding byte, MIME type with its zero, picture type, description, image. The MIME
// type ends in one zero whatever the encoding, but the description's terminator has to match it:
// kZ1 for 0 and 3, kZ2 for 1.
Bytes Apic(const Bytes& desc_with_terminator, const Bytes& image, uint8_t encoding) {
  return Cat({{encoding}, B("image/jpeg"), kZ1, {3}, desc_with_terminator, image});
}

// Each call uses a new reader with its default settings, so nothing carries over between cases. ok
// receives what Read returned and picture the reader's HasPicture; either may be null. A test that
// needs KeepFrameParts has to set up its own reader.
TTagValues ReadId3(const Bytes& file, bool* ok = nullptr, bool* picture = nullptr) {
  TTagMemoryStream s(file.data(), file.size());
  TTagValues v;
  TID3Reader r;
  bool result = r.Read(s, v);
  if (ok) *ok = result;
  if (picture) *picture = r.HasPicture;
  return v;
}

TTagValues ReadWma(const Bytes& file, bool* ok = nullptr) {
  TTagMemoryStream s(file.data(), file.size());
  TTagValues v;
  bool result = TWMATag().Read(s, v);
  if (ok) *ok = result;
  return v;
}

Bytes Id3Picture(const Bytes& file) {
  TTagMemoryStream s(file.data(), file.size());
  return ExtractId3Picture(s);
}

// Gives the names in stored order, so that comparing the list checks order, spelling and the
// absence of extra entries at once.
std::vector<std::string> Names(const TTagValues& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.Name);
  return out;
}

// Adds a Write that takes bytes to the temporary folder. It hides the base class's Write of the
// same name, which is why that one is called with its class name.
class TempDir : public solvan::testing::TempFolder {
 public:
  TempDir() : TempFolder("solvan_tags") {}
  std::string Write(const std::string& name, const Bytes& b) const {
    // The explicit size matters: the fixtures contain zeros, and a view built from the pointer
    // alone would stop at the first one.
    return TempFolder::Write(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};

}  // namespace

// ---- values ----

TEST(TagValues, NamesIgnoreCaseAndReplacingKeepsPosition) {
  TTagValues v;
  v.SetText("ID32.TIT2", "a");
  v.SetText("WMA.Ärger", "x");
  v.SetText("id32.tit2", "b");
  v.SetBytes("wma.ärger", {1, 2});
  // Four calls leave two entries. The third and fourth replace earlier ones, Ä matching ä as well
  // as the plain letters, and the entry keeps the spelling it was first stored under. SetBytes
  // also turns the text entry into a bytes entry.
  ASSERT_EQ(v.Count(), 2u);
  EXPECT_EQ(v.At(0).Name, "ID32.TIT2");
  EXPECT_EQ(v.Text("Id32.Tit2"), "b");
  ASSERT_NE(v.Find("WMA.ÄRGER"), nullptr);
  EXPECT_TRUE(v.Find("WMA.ÄRGER")->IsBytes);
  EXPECT_EQ(v.Text("missing"), "");
}

// ---- ID3 version 1 ----

TEST(Id3v1, CommentAndTrackRules) {
  // Nine characters filled up with zeros to the full 30. With a zero in the last byte too there is
  // no track, which is expected as the text "0" and not as a missing entry.
  Bytes c28 = B("A comment");
  c28.resize(30, 0);
  Bytes v11 = c28;
  v11[29] = 7;
  Bytes blank_track = B("Twenty-eight characters long!!");  // 30 chars, no track
  Bytes spaced = B("Short comment");
  // The last byte is taken as a number and not as a digit: '9' has the code 57, hence track "57".
  // The blanks before it are trimmed off the comment.
  spaced.resize(28, ' ');
  spaced.push_back(' ');
  spaced.push_back('9');  // blank at 125, non-blank at 126: track 57
  // A comment of this form is expected to turn into the track: "05" keeps its leading zero and the
  // comment becomes empty. The variant with 3 in the last byte shows that the words win over the
  // number.
  Bytes track_word = B("Track 05");
  track_word.resize(30, 0);
  Bytes track_word_v11 = track_word;
  track_word_v11[29] = 3;
  struct Case {
    const char* name;
    Bytes comment;
    std::string want_comment, want_track;
  } cases[] = {
      {"plain 1.0", c28, "A comment", "0"},
      {"1.1 track byte", v11, "A comment", "7"},
      {"thirty characters", blank_track, "Twenty-eight characters long!!", "0"},
      {"blank before track byte", spaced, "Short comment", "57"},
      {"track word", track_word, "", "05"},
      {"track word wins over 1.1 byte", track_word_v11, "", "05"},
  };
  for (const auto& c : cases) {
    TTagValues v = ReadId3(V1("T", "A", c.comment, 0));
    EXPECT_EQ(v.Text("ID31.Comment"), c.want_comment) << c.name;
    EXPECT_EQ(v.Text("ID31.Track"), c.want_track) << c.name;
  }
}

TEST(Id3v1, FieldsGenresAndEncoding) {
  Bytes none(30, 0);
  struct Case {
    uint8_t genre;
    const char* want;
  } genres[] = {{0, "Blues"}, {17, "Rock"}, {13, "Pop"}, {147, "SynthPop"}, {148, ""}, {255, ""}};
  // 147 is the last number with a name here; 148 and 255 give empty text. Text also returns an
  // empty string for a missing name, so these two cases do not tell an empty entry from none.
  for (const auto& g : genres) {
    EXPECT_EQ(ReadId3(V1("", "", none, g.genre)).Text("ID31.Genre"), g.want) << int(g.genre);
  }
  // Trailing blanks go; bytes after a zero are filler; text is Windows-1252.
  Bytes file = Cat({Bytes(500, 0x55), V1("Caf\xE9 \x80  ", std::string("Art\0junk", 8), none, 17, "Alb", "1999")});
  bool ok = false;
  TTagValues v = ReadId3(file, &ok);
  EXPECT_TRUE(ok);
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this fails
  // if the trailer is decoded as Latin-1.
  EXPECT_EQ(v.Text("ID31.Title"), "Café €");
  EXPECT_EQ(v.Text("ID31.Artist"), "Art");
  EXPECT_EQ(v.Text("ID31.Album"), "Alb");
  EXPECT_EQ(v.Text("ID31.Year"), "1999");
  // The order is part of the expectation, with Artist ahead of Title. The comment bytes are all
  // zero, yet ID31.Comment is still listed, so an empty field keeps its entry.
  EXPECT_EQ(Names(v), (std::vector<std::string>{"ID31.Artist", "ID31.Album", "ID31.Year", "ID31.Title",
                                                "ID31.Genre", "ID31.Comment", "ID31.Track"}));
}

TEST(Id3v1, NoTrailerIsFalse) {
  // The first two are shorter than the 128 bytes of a trailer; the third is long enough but has no
  // "TAG" mark. ok starts as true so that the false must come from the reader.
  for (const Bytes& file : {Bytes{}, B("TAG"), Bytes(200, 0)}) {
    bool ok = true;
    EXPECT_EQ(ReadId3(file, &ok).Count(), 0u);
    EXPECT_FALSE(ok);
  }
}

// ---- ID3 version 2 ----

TEST(Id3v2, TextEncodings) {
  // The surrogate bytes 3D D8 00 DE are the units D83D and DE00: (0x3D << 10) + 0x200 + 0x10000 =
  // 0x1F600, the four UTF-8 bytes expected. Literals such as "\x9F" "e" are split because a hex
  // escape takes in every hex digit after it and would swallow the e.
  struct Case {
    const char* name;
    Bytes body;
    std::string want;
  } cases[] = {
      {"latin-1", Cat({kZ1, B("Caf\xE9")}), "Café"},
      {"utf-16 little-endian mark", Cat({{1}, kBomLe, U16("Hey\xE9"), kZ2}), "Heyé"},
      {"utf-16 big-endian mark", Cat({{1}, kBomBe, U16("Hey\xE9", true), kZ2}), "Heyé"},
      {"utf-16 without mark", Cat({{1}, U16("Hey")}), "Hey"},
      {"utf-16 big-endian (2.4)", Cat({{2}, U16("Big", true)}), "Big"},
      {"utf-16 surrogate pair", Cat({{1}, kBomLe, {0x3D, 0xD8, 0x00, 0xDE}}), "\xF0\x9F\x98\x80"},
      {"utf-16 lone surrogate", Cat({{1}, kBomLe, {0x3D, 0xD8}, U16("x")}), "\xEF\xBF\xBDx"},
      {"utf-8 (2.4)", Cat({{3}, B("Gr\xC3\xBC\xC3\x9F" "e")}), "Grüße"},
      {"utf-8 label on latin-1 bytes", Cat({{3}, B("Gr\xFC\xDF" "e")}), "Grüße"},
      {"no encoding byte", B("  plain  "), "plain"},
      {"odd utf-16 byte dropped", Cat({{1}, kBomLe, U16("ab"), {0x41}}), "ab"},
      {"empty body", Bytes{}, ""},
  };
  for (const auto& c : cases) {
    // Every body goes into a 2.3 tag, also those labelled 2.4, so encoding bytes 2 and 3 have to
    // be understood whatever version the tag declares.
    TTagValues v = ReadId3(Tag(3, Frame(3, "TIT2", c.body)));
    EXPECT_EQ(v.Text("ID32.TIT2"), c.want) << c.name;
  }
}

TEST(Id3v2, UserTextPrivateAndCommentFrames) {
  Bytes frames = Cat({
      Frame(3, "COMM", Cat({kZ1, B("eng"), B("desc"), kZ1, B("First comment")})),
      // UTF-16 description of one character: its terminator sits on a
      // character boundary, not at the first two zero bytes.
      Frame(3, "COMM", Cat({{1}, B("eng"), kBomLe, U16("A"), kZ2, kBomLe, U16("Second"), kZ2})),
      Frame(3, "TXXX", Cat({{1}, kBomLe, U16("MOOD"), kZ2, kBomLe, U16("Calm"), kZ2})),
      Frame(3, "TXXX", Cat({kZ1, B("Other"), kZ1, B("value")})),
      Frame(3, "PRIV", Cat({B("WM/Mood"), kZ1, U16("Calm"), kZ2})),
      Frame(3, "TIT2", Latin1Text("Old")),
      Frame(3, "TIT2", Latin1Text("New")),
  });
  TTagValues v = ReadId3(Tag(3, frames));
  // COMM entries are numbered in order of appearance and lose language and description. A repeated
  // TIT2 gets no number; the later one replaces the earlier.
  EXPECT_EQ(v.Text("ID32.COMM1"), "First comment");
  EXPECT_EQ(v.Text("ID32.COMM2"), "Second");
  // TXXX keeps both parts with a NUL between them: 4 + 1 + 4 = 9 characters. The explicit lengths
  // are needed because a plain literal would end the expected string at that NUL.
  EXPECT_EQ(v.Text("ID32.TXXX1"), std::string("MOOD\0Calm", 9));
  EXPECT_EQ(v.Text("ID32.TXXX2"), std::string("Other\0value", 11));
  // PRIV data is not decoded as UTF-16: each byte becomes one character. "WM/Mood" and its NUL are
  // 8, and the eight bytes of "Calm" plus the zero pair lose their trailing zeros, leaving 7, so
  // 15 in all.
  EXPECT_EQ(v.Text("ID32.PRIV1"), std::string("WM/Mood\0C\0a\0l\0m", 15));
  EXPECT_EQ(v.Text("ID32.TIT2"), "New");
}

// Lyrics in UTF-16: the language bytes before the description are no UTF-16.
TEST(Id3v2, LyricsSkipLanguageAndDescription) {
  // The three language bytes are an odd count, so decoding pairs from the encoding byte onwards
  // would split every later character across two units. Description and lyrics each carry their
  // own byte-order mark, and only the lyrics are expected in the result.
  for (uint8_t encoding : {0, 1}) {
    Bytes text = encoding == 0 ? Cat({B("desc"), kZ1, B("La la\nla")})
                               : Cat({kBomLe, U16("desc"), kZ2, kBomLe, U16("La la\nla")});
    TTagValues v = ReadId3(Tag(3, Frame(3, "USLT", Cat({{encoding}, B("eng"), text}))));
    EXPECT_EQ(v.Text("ID32.USLT"), "La la\nla") << int(encoding);
  }
}

// With KeepFrameParts every part of the described frames stays, NUL-separated.
TEST(Id3v2, KeepFramePartsKeepsDescriptionsOwnersAndBytes) {
  Bytes frames = Cat({
      Frame(3, "COMM", Cat({{1}, B("eng"), kBomLe, U16("Catalog Number"), kZ2, kBomLe, U16("CN-1"), kZ2})),
      Frame(3, "TXXX", Cat({{1}, kBomLe, U16("replaygain_track_gain"), kZ2, kBomLe, U16("-6 dB"), kZ2})),
      Frame(3, "USLT", Cat({{1}, B("eng"), kBomLe, kZ2, kBomLe, U16("Words"), kZ2})),
      Frame(3, "PRIV", Cat({B("WM/Mood"), kZ1, U16("Calm"), kZ2})),
      Frame(3, "UFID", Cat({B("http://musicbrainz.org"), kZ1, B("abc")})),
      Frame(3, "POPM", Cat({B("me@x.org"), kZ1, {196}, {0, 0, 0, 3}})),
  });
  TTagValues v;
  TID3Reader reader;
  // Has to be set before Read, which is why this test does not go through ReadId3.
  reader.KeepFrameParts = true;
  Bytes tag = Tag(3, frames);
  TTagMemoryStream stream(tag.data(), tag.size());
  ASSERT_TRUE(reader.Read(stream, v));
  // The language runs straight into the description and a NUL separates only description and text:
  // 3 + 14 + 1 + 4 = 22. For USLT the description is empty, which leaves "eng", the NUL and
  // "Words", 9 characters.
  EXPECT_EQ(v.Text("ID32.COMM1"), std::string("engCatalog Number\0CN-1", 22));
  EXPECT_EQ(v.Text("ID32.TXXX1"), std::string("replaygain_track_gain\0-6 dB", 27));
  EXPECT_EQ(v.Text("ID32.USLT"), std::string("eng\0Words", 9));
  ASSERT_NE(v.Find("ID32.PRIV1"), nullptr);
  // These frames are now stored as raw bytes from the owner to the end, including the final zero
  // pair that the default text form trims. PRIV and UFID get a number in their names, POPM does
  // not.
  EXPECT_EQ(v.Find("ID32.PRIV1")->Bytes, Cat({B("WM/Mood"), kZ1, U16("Calm"), kZ2}));
  ASSERT_NE(v.Find("ID32.UFID1"), nullptr);
  EXPECT_EQ(v.Find("ID32.UFID1")->Bytes, Cat({B("http://musicbrainz.org"), kZ1, B("abc")}));
  ASSERT_NE(v.Find("ID32.POPM"), nullptr);
  EXPECT_EQ(v.Find("ID32.POPM")->Bytes, Cat({B("me@x.org"), kZ1, {196}, {0, 0, 0, 3}}));
}

TEST(Id3v2, DerivedTrackAndGenre) {
  // A number in round or square brackets is looked up in the same numbering as the trailer's genre
  // byte, so 13 is Pop in both. Text that gives no known genre stays as written: "(RX)", "(148)",
  // which is one past the last name, and a lone bracket. For TRCK only the part before the slash
  // is kept.
  struct Case {
    const char* frame;
    const char* text;
    const char* want;
  } cases[] = {
      {"TRCK", "4/10", "4"}, {"TRCK", "7", "7"},          {"TCON", "(13)", "Pop"},
      {"TCON", "(17)Rock", "Rock"}, {"TCON", " [3] ", "Dance"}, {"TCON", "(RX)", "(RX)"},
      {"TCON", "(148)", "(148)"},   {"TCON", "Jazz", "Jazz"},   {"TCON", "(", "("},
  };
  for (const auto& c : cases) {
    TTagValues v = ReadId3(Tag(3, Frame(3, c.frame, Latin1Text(c.text))));
    EXPECT_EQ(v.Text(std::string("ID32.") + c.frame), c.want) << c.text;
  }
}

TEST(Id3v2, Version22FramesAreTranslated) {
  Bytes frames = Cat({
      Frame(2, "TT2", Latin1Text("Title")),
      Frame(2, "TP1", Latin1Text("Artist")),
      Frame(2, "COM", Cat({kZ1, B("eng"), kZ1, B("skipped")})),
      Frame(2, "TDA", Latin1Text("0101")),
      Frame(2, "TRD", Latin1Text("later")),
      Frame(2, "XYZ", Latin1Text("unknown")),
      Frame(2, "PIC", Cat({kZ1, B("JPG"), {3}, kZ1, Jpeg()})),
  });
  // The expected names show the translation from three to four letters. COM and XYZ leave no
  // entry, TDA has none of its own, and PIC only sets HasPicture. A 2.2 picture gives its format
  // as three letters without a terminator, where APIC has a zero-terminated MIME type.
  bool ok = false, picture = false;
  TTagValues v = ReadId3(Tag(2, frames), &ok, &picture);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(picture);
  EXPECT_EQ(Names(v), (std::vector<std::string>{"ID32.TIT2", "ID32.TPE1", "ID32.TDRL"}));
  EXPECT_EQ(v.Text("ID32.TDRL"), "later");
}

TEST(Id3v2, FrameLayouts) {
  const Bytes title = Frame(3, "TIT2", Latin1Text("Title"));
  const Bytes title4 = Frame(4, "TIT2", Latin1Text("Title"));
  // With the encoding byte the body is 201 bytes. Its 7-bit form 0, 0, 1, 73 would read as 329 if
  // taken for a plain number and overshoot the next frame. The plain form 0, 0, 0, 201 has a byte
  // with its top bit set, which 7-bit groups cannot contain.
  Bytes long_text(200, 'x');  // a size of 7-bit groups differs from a plain one
  // An extended header's size means different things: in 2.3 the 6 leaves out its own four bytes,
  // so ten bytes precede the frames; in 2.4 it includes them, so six do. The group byte comes
  // before the data length, whose 3 is the encoding byte plus "ab". Both have to be removed before
  // the text is decoded.
  struct Case {
    const char* name;
    Bytes file;
    std::string want_title;
    std::string want_album;
  } cases[] = {
      {"2.3 extended header", Tag(3, Cat({Be32(6), Bytes(6, 0), title}), 0, 0x40), "Title", ""},
      {"2.4 extended header", Tag(4, Cat({SyncSafe(6), {1, 0}, title4}), 0, 0x40), "Title", ""},
      {"2.3 compressed frame skipped",
       Tag(3, Cat({Frame(3, "TALB", Latin1Text("zz"), 0x80), title})), "Title", ""},
      {"2.4 compressed frame skipped",
       Tag(4, Cat({Frame(4, "TALB", Latin1Text("zz"), 0x08), title4})), "Title", ""},
      {"identifier with a bad character skipped",
       Tag(3, Cat({Frame(3, "Tx\x01Z", Latin1Text("zz")), title})), "Title", ""},
      {"2.4 sizes in 7-bit groups",
       Tag(4, Cat({Frame(4, "TALB", Cat({kZ1, long_text})), title4})), "Title", std::string(200, 'x')},
      {"2.4 sizes written as plain numbers",
       Tag(4, Cat({Frame(4, "TALB", Cat({kZ1, long_text}), 0, true), title4})), "Title", std::string(200, 'x')},
      {"2.4 data length indicator",
       Tag(4, Cat({Frame(4, "TALB", Cat({SyncSafe(3), Latin1Text("ab")}), 0x01), title4})), "Title", "ab"},
      {"2.3 group byte", Tag(3, Cat({Frame(3, "TALB", Cat({{7}, Latin1Text("ab")}), 0x20), title})), "Title", "ab"},
      {"2.4 group byte and data length indicator",
       Tag(4, Cat({Frame(4, "TALB", Cat({{7}, SyncSafe(3), Latin1Text("ab")}), 0x41), title4})), "Title", "ab"},
      {"padding ends the frames", Tag(3, Cat({title, Bytes(20, 0), Frame(3, "TALB", Latin1Text("no"))})),
       "Title", ""},
      {"footer counted in the tag size", Cat({Tag(4, title4, 0, 0x10), B("3DI"), Bytes(7, 0)}), "Title", ""},
  };
  for (const auto& c : cases) {
    TTagValues v = ReadId3(c.file);
    EXPECT_EQ(v.Text("ID32.TIT2"), c.want_title) << c.name;
    // An empty want_album also covers a frame that must be skipped, because Text returns an empty
    // string for a missing name. The title after it proves that the walk went on past the skipped
    // frame.
    EXPECT_EQ(v.Text("ID32.TALB"), c.want_album) << c.name;
  }
}

TEST(Id3v2, UnsynchronisedTagsAreResynchronised) {
  // The writer inserts a zero after every 0xFF; frame sizes count the bytes
  // without them.
  const Bytes image = Jpeg();
  // Frame writes its sizes here, before any zero is inserted. The title body is 7 bytes by its
  // header but takes 8 in the file, so the zeros have to be removed from the tag before the frames
  // can be walked by size.
  Bytes frames = Cat({Frame(3, "TIT2", Cat({{1}, kBomLe, U16("Hi")})), Frame(3, "APIC", Apic(kZ1, image, 0))});
  Bytes unsynced;
  for (size_t i = 0; i < frames.size(); ++i) {
    unsynced.push_back(frames[i]);
    if (frames[i] == 0xFF) unsynced.push_back(0);
  }
  // The tag's own size, unlike the frame sizes, counts the stuffed bytes. Flag 0x80 marks the
  // whole tag as stuffed.
  Bytes file = Tag(3, unsynced, 0, 0x80);
  EXPECT_EQ(ReadId3(file).Text("ID32.TIT2"), "Hi");
  // Only the inserted zeros may go. The image has zeros of its own, none directly after a 0xFF,
  // and an exact match shows that they survive.
  EXPECT_EQ(Id3Picture(file), image);

  // In 2.4 the stuffing can be marked on a single frame, flag 0x02, with the tag flag clear. Here
  // the frame size is taken after stuffing and counts 8 bytes, the reverse of the 2.3 case above.
  Bytes body4 = Cat({{1}, kBomLe, U16("Hi")});
  Bytes stuffed4;
  for (uint8_t b : body4) {
    stuffed4.push_back(b);
    if (b == 0xFF) stuffed4.push_back(0);
  }
  EXPECT_EQ(ReadId3(Tag(4, Frame(4, "TIT2", stuffed4, 0x02))).Text("ID32.TIT2"), "Hi");
}

TEST(Id3v2, Pictures) {
  const Bytes image = Jpeg();
  const Bytes title = Frame(3, "TIT2", Latin1Text("T"));
  // The one-character UTF-16 description is FF FE 41 00 00 00. Its first two adjacent zeros
  // straddle two characters, and stopping there would leave one extra zero in front of the image.
  // In the case of the short frame a good picture follows, yet the result is empty: the first APIC
  // decides.
  struct Case {
    const char* name;
    Bytes file;
    Bytes want;
  } cases[] = {
      {"empty description", Tag(3, Cat({title, Frame(3, "APIC", Apic(kZ1, image, 0))})), image},
      {"latin-1 description", Tag(3, Frame(3, "APIC", Apic(Cat({B("Front"), kZ1}), image, 0))), image},
      {"utf-16 description of one character",
       Tag(3, Frame(3, "APIC", Apic(Cat({kBomLe, U16("A"), kZ2}), image, 1))), image},
      {"utf-8 description (2.4)",
       Tag(4, Frame(4, "APIC", Apic(Cat({B("Gr\xC3\xBC"), kZ1}), image, 3))), image},
      {"2.2 picture", Tag(2, Frame(2, "PIC", Cat({kZ1, B("JPG"), {3}, kZ1, image}))), image},
      {"first picture wins",
       Tag(3, Cat({Frame(3, "APIC", Apic(kZ1, image, 0)), Frame(3, "APIC", Apic(kZ1, Jpeg(90), 0))})), image},
      {"no bytes after the description", Tag(3, Frame(3, "APIC", Apic(kZ1, {}, 0))), {}},
      {"frame too short", Tag(3, Cat({Frame(3, "APIC", {0, 'a', 0, 3}), Frame(3, "APIC", Apic(kZ1, image, 0))})),
       {}},
      {"mime type without end", Tag(3, Frame(3, "APIC", Cat({kZ1, B("image/jpeg")}))), {}},
      {"no picture frame", Tag(3, title), {}},
      {"no tag", V1("T", "A", Bytes(30, 0), 1), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Id3Picture(c.file), c.want) << c.name;

  bool ok = false, picture = false;
  TTagValues v = ReadId3(Tag(3, Frame(3, "APIC", Apic(kZ1, image, 0))), &ok, &picture);
  EXPECT_TRUE(ok) << "a picture alone counts as a tag";
  EXPECT_TRUE(picture);
  // The picture itself is not stored among the values; callers learn of it through HasPicture and
  // fetch it with the extract functions.
  EXPECT_EQ(v.Count(), 0u);
}

TEST(Id3v2, PictureFromFileBehindLargeFrames) {
  // Larger than the file stream's read-ahead on both sides of the picture.
  TempDir dir;
  const Bytes image = Jpeg(40000);
  // A text frame of about 30000 bytes, then a picture of 40002, then the title. Finding the title
  // needs correct positions after both large frames.
  Bytes file = Cat({Tag(3, Cat({Frame(3, "TXXX", Cat({kZ1, Bytes(30000, 'a')})), Frame(3, "APIC", Apic(kZ1, image, 0)),
                                Frame(3, "TIT2", Latin1Text("After"))}),
                        100),
                    SilentMpeg()});
  std::string path = dir.Write("a.mp3", file);
  EXPECT_EQ(GetId3Picture(path), image);
  EXPECT_EQ(ExtractId3Picture(path), image);
  auto stream = TTagFileStream::Open(path);
  ASSERT_TRUE(stream);
  TTagValues v;
  TID3Reader r;
  EXPECT_TRUE(r.Read(*stream, v));
  EXPECT_TRUE(r.HasPicture);
  EXPECT_EQ(v.Text("ID32.TIT2"), "After");
  // A file that cannot be opened gives an empty picture and no error of its own. Opening a folder
  // gives a null stream, which callers have to check.
  EXPECT_TRUE(GetId3Picture(dir.Path() + "/missing.mp3").empty());
  EXPECT_EQ(TTagFileStream::Open(dir.Path()), nullptr);
}

TEST(Id3v2, DamagedTagsKeepWhatCameBefore) {
  const Bytes title = Frame(3, "TIT2", Latin1Text("Kept"));
  // In 32-bit arithmetic, adding this size to a position wraps round to one less than the
  // position, so a check of the sum alone would let it pass.
  Bytes huge = Cat({B("TALB"), Be32(0xFFFFFFFF), {0, 0}, Latin1Text("x")});
  // Claims 50 bytes where 2 are left in the tag. The case adds 200 bytes behind the tag, so the
  // frame would fit in the file; it has to be measured against the tag's end.
  Bytes past_tag = Cat({B("TALB"), Be32(50), {0, 0}, Latin1Text("x")});
  struct Case {
    const char* name;
    Bytes file;
    bool want_ok;
    std::string want_title;
  } cases[] = {
      {"frame size 0xFFFFFFFF", Tag(3, Cat({title, huge})), true, "Kept"},
      {"frame past the tag end", Cat({Tag(3, Cat({title, past_tag})), Bytes(200, 'z')}), true, "Kept"},
      {"frame header cut by the tag end", Tag(3, Cat({title, B("TAL")})), true, "Kept"},
      {"tag size far past the end of the file",
       Cat({Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, title}), true, "Kept"},
      {"2.4 tag with a forged frame size", Tag(4, Cat({Frame(4, "TIT2", Latin1Text("Kept")), B("TALB"),
                                                       {0x7F, 0x7F, 0x7F, 0x7F, 0, 0}})), true, "Kept"},
      {"2.3 extended header size past the tag", Tag(3, Cat({Be32(0xFFFFFF00), title}), 0, 0x40), false, ""},
      {"unknown major version falls back to the trailer",
       Cat({Bytes{'I', 'D', '3', 5, 0, 0, 0, 0, 0, 0}, V1("V1", "", Bytes(30, 0), 0)}), true, ""},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is wanted, so a result that was never written fails the
    // check.
    bool ok = !c.want_ok;
    TTagValues v = ReadId3(c.file, &ok);
    EXPECT_EQ(ok, c.want_ok) << c.name;
    // In the unknown-version case Read succeeds through the trailer, so ok is true while the ID32
    // title is empty. An extended header size past the tag is the one case here that gives false.
    EXPECT_EQ(v.Text("ID32.TIT2"), c.want_title) << c.name;
    EXPECT_FALSE(v.Exists("ID32.TALB")) << c.name;
  }
}

// A tag cut short by the end of the file, or whose size bytes are too
// large, still gives every frame that lies wholly inside the file.
TEST(Id3v2, TagLongerThanTheFileGivesTheFramesThatFit) {
  const Bytes image = Jpeg(300);
  for (int version : {3, 4}) {
    Bytes frames = Cat({Frame(version, "TIT2", Latin1Text("Title")), Frame(version, "APIC", Apic(kZ1, image, 0)),
                        Frame(version, "TPE1", Latin1Text("Artist")), Frame(version, "TALB", Latin1Text("Album"))});
    Bytes whole = Tag(version, frames, 2048);
    struct Case {
      const char* name;
      size_t cut;  // bytes missing at the end of the file
      std::string want_album;
    } cases[] = {{"padding missing", 2048, "Album"}, {"last frame cut", 2048 + 3, ""}};
    for (const auto& c : cases) {
      const Bytes file(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(c.cut));
      const std::string name = "2." + std::to_string(version) + " " + c.name;
      bool ok = false, picture = false;
      TTagValues v = ReadId3(file, &ok, &picture);
      EXPECT_TRUE(ok) << name;
      EXPECT_TRUE(picture) << name;
      EXPECT_EQ(v.Text("ID32.TIT2"), "Title") << name;
      EXPECT_EQ(v.Text("ID32.TPE1"), "Artist") << name;
      EXPECT_EQ(v.Text("ID32.TALB"), c.want_album) << name;
      EXPECT_EQ(Id3Picture(file), image) << name;
    }
  }
  // The same holds for a whole-tag unsynchronised 2.3 tag.
  Bytes unsynced = Tag(3, Cat({Frame(3, "TIT2", Latin1Text("Title")), Frame(3, "TPE1", Latin1Text("Artist"))}), 2048,
                       0x80);
  // None of these frames contains a 0xFF, so there was nothing to stuff and the flag can be set on
  // them unchanged. Only the padding is cut off.
  EXPECT_EQ(ReadId3(Bytes(unsynced.begin(), unsynced.end() - 2048)).Text("ID32.TPE1"), "Artist");
}

// Writers that set the extended-header flag but write no extended header.
TEST(Id3v2, ExtendedHeaderFlagWithoutExtendedHeader) {
  struct Case {
    const char* name;
    int version;
  } cases[] = {{"2.3", 3}, {"2.4", 4}};
  // Where the extended header's size should be, the reader finds the letters "TIT2", which as a
  // number are 0x54495432, far more than the tag holds. The frames are then expected to be read
  // from that same place, with and without padding behind them.
  for (const auto& c : cases) {
    Bytes frames = Cat({Frame(c.version, "TIT2", Latin1Text("Title")), Frame(c.version, "TPE1", Latin1Text("Artist"))});
    for (size_t padding : {size_t(0), size_t(64)}) {
      bool ok = false;
      TTagValues v = ReadId3(Tag(c.version, frames, padding, 0x40), &ok);
      EXPECT_TRUE(ok) << c.name << " padding " << padding;
      EXPECT_EQ(v.Text("ID32.TIT2"), "Title") << c.name << " padding " << padding;
      EXPECT_EQ(v.Text("ID32.TPE1"), "Artist") << c.name << " padding " << padding;
    }
  }
}

// Files written by the Debian tagging tools.
TEST(Id3v2, FilesWrittenByTaggingTools) {
  TempDir dir;
  std::string both = dir.Write("both.mp3", SilentMpeg());
  ASSERT_TRUE(RunTool({"id3v2", "-t", "Title", "-a", "Artist", "-A", "Album", "-y", "1999", "-T", "4/10", "-g", "13",
                       "-c", "Nice", both}));
  auto stream = TTagFileStream::Open(both);
  ASSERT_TRUE(stream);
  TTagValues v;
  TID3Reader reader;
  ASSERT_TRUE(reader.Read(*stream, v));
  // The file also has a trailer, as the ReadId3v1Tag call below shows, but Read gives no ID31
  // names once it has found a version 2 tag.
  for (const auto& e : v) EXPECT_EQ(e.Name.rfind("ID32.", 0), 0u) << e.Name;
  EXPECT_EQ(v.Text("ID32.TIT2"), "Title");
  EXPECT_EQ(v.Text("ID32.TRCK"), "4");
  EXPECT_EQ(v.Text("ID32.TCON"), "Pop");
  EXPECT_EQ(v.Text("ID32.COMM1"), "Nice");
  TTagValues trailer;
  EXPECT_TRUE(ReadId3v1Tag(*stream, trailer));
  EXPECT_EQ(trailer.Text("ID31.Title"), "Title");

  const Bytes image = Jpeg(3000);
  std::string cover = dir.Write("cover.jpg", image);
  struct Case {
    const char* encoding;
  } cases[] = {{"utf16"}, {"utf8"}, {"latin1"}};
  for (const auto& c : cases) {
    std::string path = dir.Write(std::string(c.encoding) + ".mp3", SilentMpeg());
    // Latin-1 has no euro sign, so that encoding gets a title it can hold. The other two also test
    // a character beyond Latin-1.
    std::string title = std::string(c.encoding) == "latin1" ? "Caf\xC3\xA9" : "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    ASSERT_TRUE(RunTool({"eyeD3", "--quiet", "--to-v2.4", "--encoding", c.encoding, "-t", title, "-a", "Björk",
                         "--add-image", cover + ":FRONT_COVER:Vorderseite", path}))
        << c.encoding;
    auto s = TTagFileStream::Open(path);
    ASSERT_TRUE(s);
    TTagValues t;
    TID3Reader r;
    EXPECT_TRUE(r.Read(*s, t)) << c.encoding;
    EXPECT_TRUE(r.HasPicture) << c.encoding;
    EXPECT_EQ(t.Text("ID32.TIT2"), title) << c.encoding;
    EXPECT_EQ(t.Text("ID32.TPE1"), "Björk") << c.encoding;
    EXPECT_EQ(GetId3Picture(path), image) << c.encoding;
  }
}

// ---- ASF ----

namespace {

// Identifiers in their file layout.
Bytes Guid(const char* text) {
  unsigned a, b, c, d[8];
  // The widths are needed because the last groups have no separator between bytes. The first three
  // fields are stored least significant byte first and the last eight bytes as written, so
  // 75B22630-668E-11CF-A6D9 begins 30 26 B2 75 8E 66 CF 11 A6 D9. The text must be complete, since
  // the number of fields read is not checked.
  std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
              &d[6], &d[7]);
  Bytes out = Cat({Le32(a), Le16(uint16_t(b)), Le16(uint16_t(c))});
  for (unsigned x : d) out.push_back(uint8_t(x));
  return out;
}
const char* kHeader = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char* kContent = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char* kExtended = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
const char* kExtension = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char* kMetadata = "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA";
const char* kLibrary = "44231C94-9498-49D1-A141-1D134E457054";

// The size includes the object's own header of 24 bytes, 16 for the identifier and 8 for the size.
// A size below 24 is therefore impossible in a sound file, which the damage tests make use of.
Bytes Object(const char* guid, const Bytes& body) { return Cat({Guid(guid), Le64(24 + body.size()), body}); }
Bytes Asf(const std::vector<Bytes>& objects) {
  Bytes body;
  for (const auto& o : objects) body.insert(body.end(), o.begin(), o.end());
  // The 30 bytes are identifier 16, size 8, object count 4 and the two bytes 1 and 2. The size
  // covers the header and all objects in it.
  return Cat({Guid(kHeader), Le64(30 + body.size()), Le32(uint32_t(objects.size())), {1, 2}, body});
}
Bytes WText(std::string_view s) { return Cat({U16(s), kZ2}); }
// Five 16-bit lengths come first, then the strings in the same order. Lengths are in bytes and
// include the zero pair, so "Song" counts 10. An empty argument gives length 0 and no terminator.
Bytes Content(std::string_view title, std::string_view author) {
  Bytes t = title.empty() ? Bytes{} : WText(title), a = author.empty() ? Bytes{} : WText(author);
  return Object(kContent, Cat({Le16(uint16_t(t.size())), Le16(uint16_t(a.size())), Le16(0), Le16(0), Le16(0), t, a}));
}
// The value is already encoded, and its layout must suit the type. In the tests 0 is text, 1
// bytes, 2 a flag, 3 a 32-bit, 4 a 64-bit and 5 a 16-bit number, 6 an identifier. A flag is four
// bytes wide in Extended but two in MetadataObject.
struct Attr {
  std::string name;
  uint16_t type;
  Bytes value;
};
// Each attribute is name length, name, type, value length, value. The value length has 16 bits, so
// a value here must stay below 65536 bytes.
Bytes Extended(const std::vector<Attr>& attrs) {
  Bytes body = Le16(uint16_t(attrs.size()));
  for (const auto& a : attrs) {
    Bytes n = WText(a.name);
    body = Cat({body, Le16(uint16_t(n.size())), n, Le16(a.type), Le16(uint16_t(a.value.size())), a.value});
  }
  return Object(kExtended, body);
}
// Unlike Extended, all fixed fields come first, 12 bytes in total, followed by name and value
// together. The value length has 32 bits here.
Bytes MetadataObject(const char* guid, const std::vector<Attr>& attrs) {
  Bytes body = Le16(uint16_t(attrs.size()));
  for (const auto& a : attrs) {
    Bytes n = WText(a.name);
    body = Cat({body, Le16(0), Le16(0), Le16(uint16_t(n.size())), Le16(a.type), Le32(uint32_t(a.value.size())), n,
                a.value});
  }
  return Object(guid, body);
}
// 22 bytes stand between the object header and the sub-objects: identifier 16, the number 6 in two
// bytes, and a 32-bit length. The first sub-object thus starts 46 bytes into the object.
Bytes Extension(const Bytes& sub_objects) {
  return Object(kExtension, Cat({Guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"), Le16(6),
                                 Le32(uint32_t(sub_objects.size())), sub_objects}));
}
// The image length comes before the two strings and the image after them, so both strings must be
// walked to find where it starts. They are UTF-16 with a zero pair, with no encoding byte as in
// Apic.
Bytes WmPicture(const Bytes& image, std::string_view description) {
  return Cat({{3}, Le32(uint32_t(image.size())), WText("image/jpeg"), WText(description), image});
}

}  // namespace

TEST(Wma, ReadsEveryObjectKind) {
  const Bytes guid_value = Guid("01234567-89AB-CDEF-0123-456789ABCDEF");
  Bytes file = Asf({
      Content("Song", "Singer"),
      Object("8CABDCA1-A947-11CF-8EE4-00C00C205365", Bytes(80, 0xEE)),  // file properties: skipped
      Extended({{"WM/AlbumTitle", 0, WText("Album")},
                {"WM/Binary", 1, {0, 1, 2}},
                {"IsVBR", 2, Le32(1)},
                {"IsProtected", 2, Le32(0)},
                {"WM/TrackNumber", 3, Le32(7)},
                {"Big", 4, Le64(5000000000ull)},
                {"Small", 5, Le16(42)},
                {"WM/Empty", 0, kZ2},
                {"Odd", 9, {1, 2}},
                {"NotGuid", 6, guid_value}}),
      Extension(Cat({MetadataObject(kMetadata, {{"WM/Mood", 0, WText("Calm")}, {"Flag", 2, Le16(1)}}),
                     MetadataObject(kLibrary, {{"WM/MediaID", 6, guid_value}})})),
  });
  bool ok = false;
  TTagValues v = ReadWma(file, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.Text("WMA.Title"), "Song");
  EXPECT_EQ(v.Text("WMA.Author"), "Singer");
  EXPECT_FALSE(v.Exists("WMA.Copyright"));
  EXPECT_EQ(v.Text("wma.wm/albumtitle"), "Album");
  ASSERT_TRUE(v.Find("WMA.WM/Binary"));
  EXPECT_EQ(v.Find("WMA.WM/Binary")->Bytes, (Bytes{0, 1, 2}));
  // A set flag is expected as "-1" and a clear one as "0", whichever of the two widths it was
  // stored in.
  EXPECT_EQ(v.Text("WMA.IsVBR"), "-1");
  EXPECT_EQ(v.Text("WMA.IsProtected"), "0");
  EXPECT_EQ(v.Text("WMA.WM/TrackNumber"), "7");
  // Above 2^32, so reading only the low half would give a different number.
  EXPECT_EQ(v.Text("WMA.Big"), "5000000000");
  EXPECT_EQ(v.Text("WMA.Small"), "42");
  // Empty text, an unknown type and an identifier inside the extended object leave no entry. The
  // same identifier in the metadata library does get one, as upper-case text in braces.
  EXPECT_FALSE(v.Exists("WMA.WM/Empty"));
  EXPECT_FALSE(v.Exists("WMA.Odd"));
  EXPECT_FALSE(v.Exists("WMA.NotGuid"));
  EXPECT_EQ(v.Text("WMA.WM/Mood"), "Calm");
  EXPECT_EQ(v.Text("WMA.Flag"), "-1");
  EXPECT_EQ(v.Text("WMA.WM/MediaID"), "{01234567-89AB-CDEF-0123-456789ABCDEF}");

  bool not_asf = true;
  EXPECT_EQ(ReadWma(Tag(3, Frame(3, "TIT2", Latin1Text("x"))), &not_asf).Count(), 0u);
  EXPECT_FALSE(not_asf);
}

TEST(Wma, Pictures) {
  TempDir dir;
  const Bytes image = Jpeg(500);
  // The unterminated case has no zero pair after "image", so the start of the image cannot be
  // found and the result must be empty. A WM/Picture attribute stored as text gives no picture
  // either.
  struct Case {
    const char* name;
    Bytes file;
    Bytes want;
  } cases[] = {
      {"empty description", Asf({Extended({{"WM/Picture", 1, WmPicture(image, "")}})}), image},
      {"with a description", Asf({Extended({{"WM/Picture", 1, WmPicture(image, "Front")}})}), image},
      {"in the metadata library",
       Asf({Extension(MetadataObject(kLibrary, {{"WM/Picture", 1, WmPicture(image, "")}}))}), image},
      {"unterminated mime type", Asf({Extended({{"WM/Picture", 1, Cat({{3}, Le32(4), U16("image")})}})}), {}},
      {"picture as text", Asf({Extended({{"WM/Picture", 0, WText("image")}})}), {}},
      {"none", Asf({Content("Song", "")}), {}},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("p.wma", c.file);
    EXPECT_EQ(GetWmaPicture(path), c.want) << c.name;
    EXPECT_EQ(TWMATag().GetPicture(path), c.want) << c.name;
  }
}

TEST(Wma, DamagedObjectsEndTheWalk) {
  const Bytes content = Content("Kept", "");
  // A size of 0 would keep a walk that advances by it on the same sub-object for ever.
  Bytes zero_sub = Object(kExtension, Cat({Guid(kMetadata), Le16(6), Le32(24), Guid(kMetadata), Le64(0)}));
  Bytes long_name = Object(kExtended, Cat({Le16(1), Le16(0xFFFF), U16("ab")}));
  Bytes long_value = Object(kMetadata, Cat({Le16(1), Le16(0), Le16(0), Le16(4), Le16(0), Le32(0xFFFFFFF0), U16("ab")}));
  // 2^64 - 16: adding it to a position wraps to a smaller one, so the size has to be compared with
  // the bytes left and not added first.
  Bytes big_object = Cat({Guid(kContent), Le64(0xFFFFFFFFFFFFFFF0ull), Bytes(20, 0)});
  Bytes small_object = Cat({Guid(kContent), Le64(10), Bytes(20, 0)});
  Bytes data_past = Object(kExtension, Cat({Guid(kMetadata), Le16(6), Le32(0x7FFFFFFF)}));
  Bytes asf_huge = Asf({content});
  // The size field follows the 16 bytes of the identifier.
  for (int i = 0; i < 8; ++i) asf_huge[16 + i] = 0xFF;  // header size
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"header extension sub-object of size 0", Asf({content, zero_sub})},
      {"attribute name past the object", Asf({content, long_name})},
      {"metadata value past the object", Asf({content, Extension(long_value)})},
      {"object past the header", Asf({content, big_object})},
      {"object smaller than its header", Asf({content, small_object})},
      {"extension data past the object", Asf({content, data_past})},
      {"header size past the file", asf_huge},
  };
  for (const auto& c : cases) {
    bool ok = true;
    TTagValues v = ReadWma(c.file, &ok);
    // Unlike the ID3 reader, which still reports success after a damaged frame, this one returns
    // false. The values read up to that point stay in v, which is why every file begins with a
    // sound content object.
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(v.Text("WMA.Title"), "Kept") << c.name;
  }
}

// ---- hostile inputs: quick, and no allocation beyond the input's size ----

// Counts the reads a reader makes and the bytes they give.
class CountingStream : public TTagStream {
 public:
  // Holds only a reference, so the wrapped stream has to outlive this object.
  explicit CountingStream(TTagStream& inner) : inner_(inner) {}
  uint64_t Size() const override { return inner_.Size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    size_t n = inner_.ReadAt(offset, buffer, count);
    ++reads;
    // Counts the bytes delivered, not those requested. An oversized request that comes back short
    // therefore shows up in the allocation check and not in this sum.
    read += n;
    return n;
  }
  uint64_t reads = 0;
  uint64_t read = 0;

 private:
  TTagStream& inner_;
};

// Quick: the readers' work, counted in reads of the stream, stays in
// proportion to the input, whatever sizes and counts it claims.
TEST(Hostile, EndQuicklyWithoutLargeAllocations) {
  Bytes id3_huge_frame = Tag(3, Cat({B("TIT2"), Be32(0xFFFFFFFF), {0, 0}, Latin1Text("x")}));
  // Claims 2^28 - 1 bytes, the most four 7-bit groups can express, with four bytes actually
  // following.
  Bytes id3_huge_tag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T', 'I', 'T', '2'};
  Bytes id3_v22_huge = Tag(2, Cat({B("TT2"), {0xFF, 0xFF, 0xFF}, Latin1Text("x")}));
  Bytes id3_unsync_huge = {'I', 'D', '3', 3, 0, 0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0};
  Bytes asf_zero = Asf({Extension(Cat({Guid(kMetadata), Le64(0), Bytes(40, 0)}))});
  // Counts four billion objects, but the header's 54 bytes have room for just one empty object, 30
  // + 24. The walk has to end with the header, not with the count.
  Bytes asf_count = Cat({Guid(kHeader), Le64(54), Le32(0xFFFFFFFF), {1, 2}, Guid(kContent), Le64(24)});
  Bytes asf_lengths = Asf({Object(kContent, Cat({Le16(0xFFFF), Le16(0xFFFF), Le16(0xFFFF), Le16(0xFFFF), Le16(0xFFFF)}))});
  Bytes asf_huge_object = Cat({Guid(kHeader), Le64(~0ull), Le32(1), {1, 2}, Guid(kExtended), Le64(~0ull - 100)});
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"frame size 0xFFFFFFFF", id3_huge_frame}, {"tag size past the end", id3_huge_tag},
      {"2.2 frame size past the tag", id3_v22_huge}, {"unsynchronised tag past the end", id3_unsync_huge},
      {"sub-object size 0", asf_zero},           {"object count past the objects", asf_count},
      {"lengths past the object", asf_lengths},  {"object size near 2^64", asf_huge_object},
  };
  for (const auto& c : cases) {
    TTagMemoryStream memory(c.file.data(), c.file.size());
    CountingStream s(memory);
    TTagValues v;
    // Watching begins after the fixture and both streams exist, so only the readers' allocations
    // count. The four readers share one counting stream, and the limits below apply to their sum.
    TAllocationWatch::Start();
    TID3Reader().Read(s, v);
    ExtractId3Picture(s);
    TTagValues w;
    TWMATag().Read(s, w);
    TWMATag::PictureOf(w);
    const size_t largest = TAllocationWatch::Stop();
    // Each of the four readers reads a few headers at most once per byte.
    EXPECT_LE(s.reads, c.file.size() + 16) << c.name;
    // The fixed parts leave tiny files room for header reads. The 14-byte tag with the oversized
    // size may use up to 30 reads, 8 * 14 + 256 = 368 bytes and a largest allocation of 256.
    EXPECT_LE(s.read, 8 * c.file.size() + 256) << c.name;
    EXPECT_LE(largest, std::max<size_t>(c.file.size(), 256)) << c.name;
  }
}

// A sparse file whose header claims a 280 MB object of each kind the reader
// walks: the reader keeps what came before, reads only the fields it needs
// and allocates nothing near the claimed size.
TEST(Hostile, ForgedHugeAsfObjectInASparseFile) {
  constexpr uint64_t kForged = 280ull << 20;
  const Bytes content = Content("Kept", "");
  Bytes picture_name = WText("WM/Picture");
  // The claimed sizes agree with one another: the sub-object starts at 46 and fills the rest, its
  // value starts 60 bytes later and ends 94 bytes before the object does. No bounds check can
  // reject it, so the reader has to avoid loading a value merely because it fits.
  Bytes forged_extension =
      Cat({Guid(kExtension), Le64(kForged), Guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"), Le16(6),
           Le32(uint32_t(kForged - 46)), Guid(kLibrary), Le64(kForged - 46), Le16(1), Le16(0), Le16(0),
           Le16(uint16_t(picture_name.size())), Le16(1), Le32(uint32_t(kForged - 200)), picture_name});
  // Claims 65535 attributes that all lie in the hole, where the file reads as zeros.
  Bytes forged_extended = Cat({Guid(kExtended), Le64(kForged), Le16(0xFFFF)});
  Bytes forged_content = Cat({Guid(kContent), Le64(kForged)});
  struct Case {
    const char* name;
    Bytes object;
  } cases[] = {{"header extension with a huge picture value", forged_extension},
               {"extended content description", forged_extended},
               {"content description", forged_content}};
  TempDir dir;
  for (const auto& c : cases) {
    // The header size includes the forged object in full, so neither it nor the object's size
    // points past the end once the file has been extended.
    Bytes head = Cat({Guid(kHeader), Le64(30 + content.size() + kForged), Le32(2), {1, 2}, content, c.object});
    std::string path = dir.Write("forged.wma", head);
    fs::resize_file(path, 30 + content.size() + kForged + 4096);  // a hole, not written data
    auto file = TTagFileStream::Open(path);
    ASSERT_TRUE(file) << c.name;
    CountingStream s(*file);
    TAllocationWatch::Start();
    TTagValues v;
    TWMATag().Read(s, v);
    Bytes image = TWMATag::PictureOf(v);
    const size_t largest = TAllocationWatch::Stop();
    EXPECT_EQ(v.Text("WMA.Title"), "Kept") << c.name;
    EXPECT_TRUE(image.empty()) << c.name;
    // Less than 1 MiB may be read or allocated at once, against the 280 MiB claimed. The figures
    // printed below are for information and are not checked.
    EXPECT_LT(s.read, 1u << 20) << c.name;
    EXPECT_LT(largest, size_t(1) << 20) << c.name;
    std::printf("%s: %llu bytes read, largest allocation %zu bytes\n", c.name,
                static_cast<unsigned long long>(s.read), largest);
  }
}
