// The tag loader over files made here: byte by byte for the tag trailers and
// damaged tags, by GStreamer and the Debian tagging tools for the rest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/objects/item.h"
#include "platform/oleauto/oleauto.h"
#include "players/music/tags/music_file_info.h"
#include "players/music/tags/tag_loader.h"
#include "testing/tag_files.h"
#include "testing/temp_folder.h"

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

Bytes Be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Widens each Latin-1 byte to a little-endian UTF-16 unit by adding a zero high byte, so 0xC9
// becomes C9 00. This works because Latin-1 codes equal the first 256 Unicode codes. No terminator
// is written; callers that need one append two zero bytes.
Bytes U16(std::string_view latin1) {
  Bytes out;
  for (unsigned char c : latin1) out.insert(out.end(), {c, 0});
  return out;
}

// An ID3 version 2.3 tag of the given frames.
Bytes Frame(std::string_view id, const Bytes& body) { return Cat({B(id), Be32(uint32_t(body.size())), {0, 0}, body}); }
// The tag size is written as four bytes of seven bits each, high bits first, and leaves out the
// ten header bytes. Frames totalling 200 bytes give 0, 0, 1, 72, since 1 * 128 + 72 = 200. Frame
// sizes, by contrast, are plain big-endian numbers in version 2.3.
Bytes Id3(const Bytes& frames) {
  uint32_t n = uint32_t(frames.size());
  return Cat({B("ID3"), {3, 0, 0}, {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)},
              frames});
}
Bytes Latin1Frame(std::string_view id, std::string_view text) { return Frame(id, Cat({{0}, B(text)})); }

// One item of the trailer. A length_override other than 0 is declared in place of the real value
// size; 0 means no override, so a declared length of zero takes an empty value.
struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t length_override = 0;
};

// An APE version 2 trailer: the items and the footer.
Bytes Ape(const std::vector<ApeItem>& items, uint32_t count_override = 0) {
  Bytes body;
  for (const auto& item : items) {
    // Only the declared length changes. The value bytes are still written at their real size,
    // which is how a test makes an item claim more than the trailer holds.
    uint32_t n = item.length_override ? item.length_override : uint32_t(item.value.size());
    body = Cat({body, Le32(n), Le32(0), B(item.key), {0}, item.value});
  }
  uint32_t count = count_override ? count_override : uint32_t(items.size());
  // The footer is 32 bytes: the 8-byte mark, four 4-byte numbers and 8 reserved bytes. Its size
  // field covers the items and the footer itself: one item "Title" with value "t" takes 4 + 4 + 5
  // + 1 + 1 = 15 bytes, so 47 is stored.
  return Cat({body, B("APETAGEX"), Le32(2000), Le32(uint32_t(body.size() + 32)), Le32(count), Le32(0), Bytes(8, 0)});
}

// Vorbis comment data: vendor, count, then name=value texts.
Bytes VorbisComments(const std::vector<std::string>& comments, uint32_t count_override = 0) {
  // The vendor length 4 must match "test", because the count is found by stepping over that text.
  // As in Ape, an override of 0 means the true number of comments.
  Bytes out = Cat({Le32(4), B("test"), Le32(count_override ? count_override : uint32_t(comments.size()))});
  for (const auto& c : comments) out = Cat({out, Le32(uint32_t(c.size())), B(c)});
  return out;
}

// A FLAC file of the stream-info block and one comment block.
Bytes Flac(const Bytes& comments, uint32_t length_override = 0) {
  uint32_t n = length_override ? length_override : uint32_t(comments.size());
  // 0x84 is block type 4, the Vorbis comment, with the top bit set to mark the last metadata
  // block. The comment data therefore starts at byte 46: 4 for the mark, 4 + 34 for the stream
  // info and 4 for this block's header. The 64 zero bytes stand in the place of the audio.
  return Cat({B("fLaC"), {0}, Be24(34), Bytes(34, 0), {0x84}, Be24(n), comments, Bytes(64, 0)});
}

// A 128-byte ID3v1 trailer with only a title.
Bytes Id3v1(std::string_view title) {
  Bytes t(128, 0);
  t[0] = 'T', t[1] = 'A', t[2] = 'G';
  // The title field holds 30 bytes, so a longer title is cut there and cannot run into the artist
  // field. A shorter one stays padded with zeros.
  for (size_t i = 0; i < title.size() && i < 30; ++i) t[3 + i] = uint8_t(title[i]);
  t[127] = 255;
  return t;
}

// Pads with leading zeros, so Digits(5, 5) gives "00005". The value must not need more digits than
// width, as the padding length is their difference.
std::string Digits(size_t v, int width) {
  std::string s = std::to_string(v);
  return std::string(width - s.size(), '0') + s;
}

// A Lyrics3 version 2 tag with its size field (or the size text given).
Bytes Lyrics3(std::string_view lyrics, std::string size_text = "") {
  Bytes tag = Cat({B("LYRICSBEGIN"), B("IND"), B("00002"), B("10"), B("LYR"), B(Digits(lyrics.size(), 5)), B(lyrics)});
  // The size is taken before the size field and the end mark are appended, so it counts from
  // LYRICSBEGIN to the end of the lyrics field. For "words" that is 11 + 3 + 5 + 2 + 3 + 5 + 5 =
  // 34, written as "000034". A size text passed in replaces it unchecked.
  if (size_text.empty()) size_text = Digits(tag.size(), 6);
  return Cat({tag, B(size_text), B("LYRICS200")});
}

// A temporary folder whose Write takes bytes. This Write hides the one it inherits, so the inner
// call has to name the base class.
class TempDir : public solvan::testing::TempFolder {
 public:
  TempDir() : TempFolder("solvan_tagload") {}
  std::string Write(const std::string& name, const Bytes& b) const {
    // The length is passed explicitly because the fixtures contain zero bytes, at which a C string
    // would end.
    return TempFolder::Write(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};

// A short audio file encoded by GStreamer with the tags given.
bool Encode(const std::string& path, const std::string& tags, const std::string& encoder) {
  // Each word of the pipeline is an argument of its own, while the whole tag list stays a single
  // argument after "tags=".
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=2", "!", "taginject",
                                    "tags=" + tags, "!", "audioconvert", "!"};
  // Splits the encoder text at single blanks, so "vorbisenc ! oggmux" becomes three arguments and
  // can link two elements. Two blanks in a row would produce an empty argument.
  for (std::string_view rest = encoder; !rest.empty();) {
    size_t blank = rest.find(' ');
    argv.emplace_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  argv.insert(argv.end(), {"!", "filesink", "location=" + path});
  return RunTool(argv);
}

// Uses a new loader for each call, so no option or value carries over from one file to the next.
// With full false, both the extra ID3 frames and Lyrics3 stay off, as they are by default in
// TTagLoader.
TTagValues Load(const std::string& path, bool full = true) {
  TTagLoader loader;
  loader.ExtraID3Frames = full;
  loader.ReadLyrics3 = full;
  loader.LoadFile(path);
  return loader.Fields;
}

}  // namespace

// ---- text and streams ----

TEST(Utf8ToWide, DecodesWholeCharactersAndStopsAtTheFirstMalformedOne) {
  // Well-formed input comes back byte for byte. The bad sequences sit just outside the valid
  // ranges: C0 AF spells "/" in two bytes, F0 8F BF BF is U+FFFF in four, ED A0 80 is U+D800 and
  // F4 90 80 80 is U+110000. In the last case E2 calls for a continuation byte but 28 follows, and
  // even that plain "(" is not returned.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ascii", "abc", "abc"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "a\xF0\x9F\x8E\xB5z", "a\xF0\x9F\x8E\xB5z"},
      {"overlong two", "a\xC0\xAFz", "a"},
      {"overlong three", "a\xE0\x80\xAFz", "a"},
      {"overlong four", "a\xF0\x8F\xBF\xBFz", "a"},
      {"stray continuation", "ab\x80z", "ab"},
      {"surrogate", "a\xED\xA0\x80z", "a"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80z", "a"},
      {"cut short", "a\xF0\x9F\x8E", "a"},
      {"continuation missing", "a\xE2\x28\xA1", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.want) << c.name;
}

TEST(WideFileStream, OpensExistingFilesForReadingOnly) {
  TempDir dir;
  const std::string file = dir.Write("a.bin", B("12345"));
  EXPECT_EQ(TWideFileStream(file, 0x40).Size(), 5u);
  EXPECT_EQ(TWideFileStream(file, 0x20).Size(), 5u);
  // The modes combine the sharing and access bits: 0x41 is sharing 0x40 with access 1, and 0x50 is
  // read access with sharing above the highest value. The folder exists, so that case shows that
  // existence alone is not enough.
  struct Case {
    const char* name;
    std::string path;
    unsigned mode;
  } failing[] = {
      {"missing file", dir.File("none.bin"), 0x40},
      {"write access", file, 0x41},
      {"both", file, 0x42},
      {"access 3", file, 0x43},
      {"share past 0x40", file, 0x50},
      {"a folder", dir.Dir(), 0x40},
  };
  for (const auto& c : failing) {
    // A try block is used so that the message can be compared as well as the type. An exception of
    // another type leaves the loop and fails the test.
    try {
      TWideFileStream stream(c.path, c.mode);
      ADD_FAILURE() << c.name << " opened";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "CreateFileHandle in TWideFileStream.Create failed") << c.name;
    }
  }
}

// ---- path fallbacks and reader choice ----

TEST(TagLoader, UntaggedFilesTakeTrackTitleAndAlbumFromThePath) {
  TempDir dir;
  // The number loses its leading zeros, so "007" gives 7. "00" gives no track but is still removed
  // from the title. Underscores become blanks, and the album is the name of the folder holding the
  // file.
  struct Case {
    const char* name;
    std::string want_track, want_title, want_album;
  } cases[] = {
      {"Abbey Road/01 - Come_Together.mp3", "1", "Come Together", "Abbey Road"},
      {"Abbey Road/Intro.mp3", "", "Intro", "Abbey Road"},
      {"Mix/007_Épique.flac", "7", "Épique", "Mix"},
      {"Mix/00 Zero.ogg", "", "Zero", "Mix"},
  };
  for (const auto& c : cases) {
    TTagValues f = Load(dir.Write(c.name, SilentMpeg()));
    EXPECT_EQ(f.Text("Track"), c.want_track) << c.name;
    EXPECT_EQ(f.Text("Title"), c.want_title) << c.name;
    EXPECT_EQ(f.Text("Album"), c.want_album) << c.name;
  }
}

TEST(TagLoader, TheFileNameChoosesTheReaders) {
  TempDir dir;
  // The blanks around the artist check that the raw value is already trimmed, before it is mapped
  // to a field.
  const Bytes ape = Cat({SilentMpeg(), Ape({{"Title", B("APE Title")}, {"Artist", B(" APE Artist ")}})});
  // The same APE bytes give a title or not depending on the extension alone, whose letter case
  // does not matter; an unknown extension still has its APE tag read. When an ID3v1 trailer
  // follows the APE tag, the ID3v1 title wins. In comments.mp3 the content is FLAC, but the name
  // keeps its comments from being read.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want_title;
  } cases[] = {
      {"only-ape.mp3", ape, "only-ape"},
      {"tagged.APE", ape, "APE Title"},
      {"tagged.mpc", ape, "APE Title"},
      {"tagged.unknown", ape, "APE Title"},
      {"v1-and-ape.ape", Cat({SilentMpeg(), Ape({{"Title", B("APE Title")}}), Id3v1("V1 Title")}), "V1 Title"},
      {"comments.flac", Flac(VorbisComments({"TITLE=Flac Title"})), "Flac Title"},
      {"comments.mp3", Flac(VorbisComments({"TITLE=Flac Title"})), "comments"},
  };
  for (const auto& c : cases) {
    TTagLoader loader;
    loader.LoadFile(dir.Write(c.name, c.bytes));
    EXPECT_EQ(loader.Fields.Text("Title"), c.want_title) << c.name;
  }
  TTagLoader loader;
  loader.LoadFile(dir.File("tagged.APE"));
  EXPECT_EQ(loader.RawTags.Text("ape.Artist"), "APE Artist");
  EXPECT_EQ(loader.Fields.Text("Artist"), "APE Artist");
  // The loader is reused on purpose. The missing raw title shows both that the APE reader did not
  // run for .mp3 and that the values of the previous file were cleared.
  loader.LoadFile(dir.File("only-ape.mp3"));
  EXPECT_FALSE(loader.RawTags.Exists("ape.Title"));
}

TEST(TagLoader, FlacMapsFromId3WhenItHasItAndFromItsCommentsOtherwise) {
  TempDir dir;
  const std::string plain = dir.File("plain.flac");
  ASSERT_TRUE(Encode(plain, "title=FlacTitle,artist=FlacArtist,album=FlacAlbum,track-number=(uint)3", "flacenc"));
  TTagValues f = Load(plain);
  EXPECT_EQ(f.Text("Title"), "FlacTitle");
  EXPECT_EQ(f.Text("Artist"), "FlacArtist");
  EXPECT_EQ(f.Text("Album"), "FlacAlbum");
  EXPECT_EQ(f.Text("Track"), "3");

  const std::string tagged = dir.File("tagged.flac");
  std::filesystem::copy_file(plain, tagged);
  // Works on the copy and writes only a version 2 tag, so the file then carries ID3 and its
  // original comments side by side. The tag has no album, which makes the source of that field
  // visible below.
  ASSERT_TRUE(RunTool({"id3v2", "-2", "-t", "Id3Title", "-a", "Id3Artist", tagged}));
  f = Load(tagged);
  EXPECT_EQ(f.Text("Title"), "Id3Title");
  EXPECT_EQ(f.Text("Artist"), "Id3Artist");
  EXPECT_EQ(f.Text("Album"), std::filesystem::path(dir.Dir()).filename().string())
      << "the comments are not read once ID3 succeeded";
}

TEST(TagLoader, OggCommentsAreJoinedAcrossPages) {
  TempDir dir;
  const std::string file = dir.File("long.ogg");
  // An Ogg page carries at most 255 * 255 = 65025 bytes of data, so a comment of 70000 bytes
  // cannot fit in one page.
  const std::string comment(70000, 'x');
  ASSERT_TRUE(Encode(file, "title=OggTitle,artist=OggArtist,comment=" + comment, "vorbisenc ! oggmux"));
  TTagValues f = Load(file);
  EXPECT_EQ(f.Text("Title"), "OggTitle");
  EXPECT_EQ(f.Text("Artist"), "OggArtist");
  EXPECT_EQ(f.Text("Comment"), comment);
}

// ---- field rules ----

TEST(TagLoader, YearTrackAndPrivateFrames) {
  TempDir dir;
  const Bytes priv_happy = Frame("PRIV", Cat({B("WM/Mood"), {0}, U16("Happy"), {0, 0}}));
  const Bytes priv_epic = Frame("PRIV", Cat({B("WM/Mood"), {0}, U16("\xC9pique"), {0, 0}}));
  // The decade needs a year of four characters, not four bytes: E9 followed by "87" is three
  // characters but takes four bytes in UTF-8. A track of "0" or "x" gives an empty text. In the
  // COMM case the three language bytes would double in length once converted to UTF-8, so they
  // have to be skipped before the text is decoded.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* field;
    std::string want;
  } cases[] = {
      {"y1987.mp3", Id3(Latin1Frame("TYER", "1987")), "Decade", "1980"},
      {"y87.mp3", Id3(Latin1Frame("TYER", "87")), "Decade", ""},
      {"four bytes, three characters.mp3", Id3(Latin1Frame("TYER", "\xE9" "87")), "Decade", ""},
      {"t.mp3", Id3(Latin1Frame("TRCK", "3/12")), "Track", "3"},
      {"t.flac", Flac(VorbisComments({"TRACKNUMBER=3/12"})), "Track", "3"},
      {"t.ape", Cat({SilentMpeg(), Ape({{"Track", B("3/12")}})}), "Track", "3"},
      {"t0.ape", Cat({SilentMpeg(), Ape({{"Track", B("0")}})}), "Track", ""},
      {"tx.ape", Cat({SilentMpeg(), Ape({{"Track", B("x")}})}), "Track", ""},
      {"happy.mp3", Id3(priv_happy), "Mood", "Happy"},
      {"epic.mp3", Id3(priv_epic), "Mood", "\xC3\x89pique"},
      {"emoji.ape", Cat({SilentMpeg(), Ape({{"Title", B("Song \xF0\x9F\x8E\xB5")}})}), "Title", "Song \xF0\x9F\x8E\xB5"},
      {"comm-language.mp3", Id3(Frame("COMM", Cat({{0}, {0xE9, 0xE9, 0xE9}, B("Catalog Number"), {0}, B("CN-2")}))),
       "Catalog", "CN-2"},
      {"latin1-txxx.mp3", Id3(Frame("TXXX", Cat({{0}, B("replaygain_track_gain"), {0}, B("-6.5 dB")}))),
       "Replaygain_track_gain", "-6.5 dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Load(dir.Write(c.name, c.bytes)).Text(c.field), c.want) << c.name;
}

TEST(TagLoader, ExtraId3FramesWrittenByEyeD3) {
  TempDir dir;
  const std::string file = dir.Write("extras.mp3", SilentMpeg());
  const std::string lyrics = dir.Write("lyrics.txt", B("Line one\nLine two\nlast"));
  // The backslash keeps eyeD3 from splitting the owner at the colon of "http:". The comments are
  // given as text, description and language, so "CN-1" gets the description that maps it to
  // Catalog, while the comment without a description becomes Comment.
  ASSERT_TRUE(RunTool({"eyeD3", "-Q", "--to-v2.3", "--encoding", "utf16", "--unique-file-id",
                       "http\\://musicbrainz.org:0123-abcd", "--add-popularity", "me@example.org:196:3",
                       "--add-comment", "CN-1:Catalog Number:eng", "--add-comment", "Hello\nWorld", "--add-lyrics",
                       lyrics, "--user-text-frame", "replaygain_track_gain:-6.5 dB", file}));
  TTagValues f = Load(file);
  EXPECT_EQ(f.Text("Musicbrainz Track ID"), "0123-abcd");
  EXPECT_EQ(f.Text("Rating"), "196");
  EXPECT_EQ(f.Text("Catalog"), "CN-1");
  // The line feeds passed to the tool come back as carriage return and line feed pairs, in the
  // comment and in the lyrics alike.
  EXPECT_EQ(f.Text("Comment"), "Hello\r\nWorld");
  EXPECT_EQ(f.Text("Lyrics"), "Line one\r\nLine two\r\nlast");
  EXPECT_EQ(f.Text("Replaygain_track_gain"), "-6.5 dB");

  // Without the extra frames only the rating and the lyrics remain.
  TTagValues plain = Load(file, false);
  EXPECT_EQ(plain.Text("Rating"), "196");
  EXPECT_EQ(plain.Text("Lyrics"), "Line one\r\nLine two\r\nlast");
  EXPECT_FALSE(plain.Exists("Catalog"));
  EXPECT_FALSE(plain.Exists("Musicbrainz Track ID"));

  // A comment's preference names the rating and wins over the popularity frame.
  ASSERT_TRUE(RunTool({"eyeD3", "-Q", "--add-comment", "Five:MusicMatch_Preference:eng", file}));
  // The file still holds the popularity frame with 196, so this is a real conflict between two
  // ratings. The frame is added last because the checks above expect 196.
  EXPECT_EQ(Load(file).Text("Rating"), "Five");
}

TEST(TagLoader, Lyrics3BeforeTheId3v1Trailer) {
  TempDir dir;
  const std::string file =
      dir.Write("l3.mp3", Cat({SilentMpeg(), Lyrics3("First\r\nSecond"), Id3v1("V1 Title")}));
  TTagValues f = Load(file);
  EXPECT_EQ(f.Text("Lyrics"), "First\r\nSecond");
  EXPECT_EQ(f.Text("Title"), "V1 Title");
  EXPECT_FALSE(Load(file, false).Exists("Lyrics"));
}

// Damaged tags end their reader; the path fallbacks stay and nothing large
// is allocated.
TEST(TagLoader, DamagedTagsKeepThePathFallbacks) {
  TempDir dir;
  const Bytes good_flac = Flac(VorbisComments({"TITLE=x"}));
  // These zeros take up the 128 bytes of an ID3v1 trailer without its "TAG" mark. The Lyrics3 tag
  // thus keeps its usual distance from the end, and no ID3v1 title replaces the one from the file
  // name.
  const Bytes no_v1(128, 0);
  // An empty want_title means the title must come from the file name. The sizes are chosen to
  // exceed the data or to overflow: 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, and four 0x7F bytes
  // declare an ID3 tag of 268435455 bytes with three present. truncated.flac keeps 50 bytes, which
  // end just after the vendor length.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want_title = "";
  } cases[] = {
      {"ape-item-length.ape", Cat({SilentMpeg(), Ape({{"Title", B("t"), 0xFFFFFFFF}})})},
      // Items read before the damage stay.
      {"ape-count.ape", Cat({SilentMpeg(), Ape({{"Title", B("t")}}, 0x7FFFFFFF)}), "t"},
      {"vorbis-count.flac", Flac(VorbisComments({}, 0x80000000u))},
      {"vorbis-length.flac", Flac(Cat({Le32(4), B("test"), Le32(1), Le32(0xFFFFFFF0u), B("TITLE=x")}))},
      {"vorbis-vendor.flac", Flac(Cat({Le32(0xFFFFFFFFu), B("test")}))},
      {"flac-block.flac", Flac(VorbisComments({"TITLE=x"}), 0xFFFFFF)},
      {"truncated.flac", Bytes(good_flac.begin(), good_flac.begin() + 50)},
      {"lyrics3-size.mp3", Cat({SilentMpeg(), Lyrics3("words", "99999x"), no_v1})},
      {"lyrics3-huge.mp3", Cat({SilentMpeg(), Lyrics3("words", "999999"), no_v1})},
      {"truncated.ogg", B("OggS\0\0\0\0")},
      {"truncated.mp3", Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T', 'I', 'T'}},
  };
  for (const auto& c : cases) {
    // The prefix gives every case the same path fallbacks, track 7 and album "Album", whatever its
    // bytes are.
    const std::string file = dir.Write(std::string("Album/7 ") + c.name, c.bytes);
    // The watch covers only the load: it starts after the fixture is written and stops before the
    // fields are compared. The limit is 1 MiB, far below the sizes the damaged tags declare.
    TAllocationWatch::Start();
    TTagValues f = Load(file);
    EXPECT_LT(TAllocationWatch::Stop(), 1u << 20) << c.name;
    EXPECT_EQ(f.Text("Album"), "Album") << c.name;
    EXPECT_EQ(f.Text("Track"), "7") << c.name;
    // Without a wanted title, the expected one is the case name up to its last dot, so
    // "flac-block.flac" expects "flac-block".
    EXPECT_EQ(f.Text("Title"), c.want_title.empty() ? std::string(c.name).substr(0, std::string(c.name).rfind('.'))
                                                    : c.want_title)
        << c.name;
    EXPECT_FALSE(f.Exists("Lyrics")) << c.name;
  }
}

TEST(TagReaders, DamagedSizesAnswerFalse) {
  const Bytes ape = Ape({{"Title", B("t"), 0xFFFFFFFF}});
  TTagMemoryStream ape_stream(ape.data(), ape.size());
  // One set of values serves all three reads, so the final count of 2 also shows that the failed
  // APE read stored nothing.
  TTagValues v;
  EXPECT_FALSE(ReadAPETag(ape_stream, v));
  const Bytes flac = Flac(VorbisComments({"TITLE=x"}), 0xFFFFFF);
  TTagMemoryStream flac_stream(flac.data(), flac.size());
  EXPECT_FALSE(ReadFLACTags(flac_stream, v));
  // The comment without an equals sign is skipped rather than ending the list: ARTIST comes after
  // it and is still stored.
  const Bytes good = Flac(VorbisComments({"TITLE=x", "no equals", "ARTIST=y"}));
  TTagMemoryStream good_stream(good.data(), good.size());
  EXPECT_TRUE(ReadFLACTags(good_stream, v));
  EXPECT_EQ(v.Text("vc.TITLE"), "x");
  EXPECT_EQ(v.Text("vc.ARTIST"), "y");
  EXPECT_EQ(v.Count(), 2u);
}

// ---- cover art ----

TEST(CoverImage, NamesAndFolderScan) {
  // "Vol. 2" shows that the image extension is appended to the album name and does not replace
  // what follows its dot. In the sub-folder case c/near.jpg wins because it is one level down and
  // a/b/deep.png two, although "a" sorts first. The "../../x" album points to top/x.jpg, which
  // exists inside the temporary folder and still must not be found.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string artist, album;
    std::string want;  // relative to the album folder; empty for none
  } cases[] = {
      {"folder before cover", {"folder.jpg", "cover.png"}, "", "", "folder.jpg"},
      {"any letter case", {"Folder.JPG"}, "", "", "Folder.JPG"},
      {"upper-case cover", {"COVER.PNG", "artist.jpg"}, "", "", "COVER.PNG"},
      {"own name first", {"song.gif", "folder.jpg"}, "", "", "song.gif"},
      {"album name", {"Vol. 2.jpg"}, "", "Vol. 2", "Vol. 2.jpg"},
      {"artist name", {"Band.bmp"}, "Band", "", "Band.bmp"},
      {"sub-folder, breadth-first", {"a/b/deep.png", "c/near.jpg"}, "", "", "c/near.jpg"},
      {"album cannot leave the folder", {"../../x.jpg"}, "", "../../x", ""},
      {"nothing", {"notes.txt"}, "", "", ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since an image left by an earlier one could be found first.
    TempDir dir;
    const std::string folder = dir.Path() + "top/music/album/";
    const std::string song = dir.Write("top/music/album/song.mp3", SilentMpeg());
    for (const auto& f : c.files) dir.Write("top/music/album/" + f, B("img"));
    std::string got = FindCoverImage(song, c.artist, c.album);
    // An empty want is compared as an empty path; joined to the folder, it would demand the folder
    // name itself.
    EXPECT_EQ(got, c.want.empty() ? std::string() : folder + c.want) << c.name;
  }
}

TEST(CoverImage, FillItemFromFileSetsTagsAndImage) {
  using solvan::oleauto::Variant;
  using solvan::oleauto::VariantToString;
  TempDir dir;
  // The body is the text encoding, the MIME type with its zero, picture type 3 (front cover), an
  // empty description and then the image bytes.
  const Bytes apic = Frame("APIC", Cat({{0}, B("image/jpeg"), {0}, {3}, {0}, B("jpegdata")}));
  const std::string pictured = dir.Write("a/pictured.mp3", Id3(Cat({Latin1Frame("TIT2", "Pictured"), apic})));
  const std::string plain = dir.Write("a/Band - plain.mp3", Id3(Latin1Frame("TPE1", "Band")));
  // Named after the artist tag of plain.mp3 and placed beside both songs, so the first check also
  // shows the embedded picture being chosen with an image file in the folder.
  dir.Write("a/Band.png", B("img"));

  auto item = TDictionary::CreateCounted();
  item->SetValue("file", Variant(pictured));
  FillItemFromFile(item.get(), true);
  EXPECT_EQ(VariantToString(item->GetValue("Title")), "Pictured");
  // The item receives a reference made of a prefix and the song's path, not the image bytes.
  EXPECT_EQ(VariantToString(item->GetValue("image")), "apic:" + pictured);

  item = TDictionary::CreateCounted();
  item->SetValue("file", Variant(plain));
  FillItemFromFile(item.get(), false);
  EXPECT_EQ(VariantToString(item->GetValue("Artist")), "Band");
  EXPECT_EQ(VariantToString(item->GetValue("image")), dir.Path() + "a/Band.png");

  // The Windows Media header of the readers' fuzz seed holds a picture.
  const std::string wma = dir.Write("a/seed.wma", B(solvan::testing::ReadFile(
                                                     SOLVAN_SOURCE_DIR "/foundation/tags/fuzz/tags_corpus/asf")));
  item = TDictionary::CreateCounted();
  item->SetValue("file", Variant(wma));
  FillItemFromFile(item.get(), true);
  EXPECT_EQ(VariantToString(item->GetValue("image")), "wmpic:" + wma);
  EXPECT_EQ(VariantToString(item->GetValue("Title")), "Song");

  item = TDictionary::CreateCounted();
  item->SetValue("file", Variant(dir.File("a/missing.mp3")));
  FillItemFromFile(item.get(), true);
  // The one value left is the "file" set above: for a missing file, not even a title or album
  // taken from the path is added.
  EXPECT_EQ(item->Count(), 1);
}
