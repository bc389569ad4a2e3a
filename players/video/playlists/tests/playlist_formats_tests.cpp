/*
 * Runs each play list loader on small texts written to temporary files and compares the values of
 * the resulting entries, joined by "|" in the order of the named fields. RunCases does this for
 * tables of a case name, a text and the expected lines, in which "<dir>" stands for the folder of
 * the list file. Later tests cover what the loaders share: work without the library, template
 * values, missing files and registration. The test that fills the process-wide loader table clears
 * it before and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "platform/registry/testing.h"
#include "players/video/playlists/tests/playlist_test_env.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using Strings = std::vector<std::string>;

namespace {

// Keys and the section name are matched in any case, and " 245 " is trimmed while -1 is kept. A
// gap in the numbering is skipped without ending the list, but the declared count still limits it:
// one declared and two present gives one. In "(3:45) Band - Song" the duration is cut from the
// title, yet "length" stays empty.
TEST_F(PlayListTest, PLS) {
  RunCases<TPLSPlayListLoader>("pls", {"file", "caption", "title", "artist", "length", "is-foreign"},
      {
          {"two entries, a relative path resolved, an address kept",
           "[playlist]\nNumberOfEntries=2\nFile1=music/a.mp3\nTitle1=First\nLength1= 245 \n"
           "File2=http://radio.example/stream\nTitle2=Radio\nLength2=-1\n",
           {"<dir>/music/a.mp3|First|First||245|True", "http://radio.example/stream|Radio|Radio||-1|True"}},
          {"three declared, the second missing",
           "[playlist]\nNumberOfEntries=3\nFile1=/a.mp3\nFile3=/c.mp3\n", {"/a.mp3|a|a|||True", "/c.mp3|c|c|||True"}},
          {"a duration, a band and a song", "[Playlist]\nnumberofentries=1\nfile1=/a.mp3\ntitle1=(3:45) Band - Song\n",
           {"/a.mp3|Song|Song|Band||True"}},
          {"an empty title comes from the file", "[playlist]\nNumberOfEntries=1\nFile1=/m/Some Song.ogg\nTitle1=\n",
           {"/m/Some Song.ogg|Some Song|Some Song|||True"}},
          {"a count of two billion and two files", "[playlist]\nNumberOfEntries=2000000000\nFile1=/a.mp3\nFile2=/b.mp3\n",
           {"/a.mp3|a|a|||True", "/b.mp3|b|b|||True"}},
          {"fewer declared than there are", "[playlist]\nNumberOfEntries=1\nFile1=/a.mp3\nFile2=/b.mp3\n",
           {"/a.mp3|a|a|||True"}},
          {"no count", "[playlist]\nFile1=/a.mp3\n", {}},
          {"another section", "[other]\nNumberOfEntries=1\nFile1=/a.mp3\n", {}},
      });
}

TEST_F(PlayListTest, PLSEntriesAsManyAsDeclaredComeAtOnce) {
  // The largest 32-bit signed value: besides the time, a loop running up to and including it in
  // that type would overflow its counter.
  std::string text = "[playlist]\nNumberOfEntries=2147483647\n";
  for (int i = 1; i <= 3; ++i) text += "File" + std::to_string(i) + "=/" + std::to_string(i) + ".mp3\n";
  const auto start = std::chrono::steady_clock::now();
  auto list = Load(MakeCom<TPLSPlayListLoader>().get(), temp_.Write("big.pls", text));
  EXPECT_EQ(Entries(list.get(), {"file"}), (Strings{"/1.mp3", "/2.mp3", "/3.mp3"}));
  // Loops to the declared count would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The header changes how lines are read. Without it "#" starts an ordinary file name and entries
// get a title but no caption; with it "#EXTINF" fills title, caption, artist and length for one
// entry, and the next starts blank. A blank line makes no entry in either form. The byte E9 is "é"
// in Windows-1252 and must come out as the UTF-8 pair C3 A9.
TEST_F(PlayListTest, M3U) {
  RunCases<TM3UPlayListLoader>("m3u", {"file", "title", "caption", "artist", "length"},
      {
          {"no header: relative, empty and absolute lines", "rel/a.mp3\n\n/abs/b.mp3\n",
           {"<dir>/rel/a.mp3|a|||", "/abs/b.mp3|b|||"}},
          {"no header: a line starting with # is an entry", "#not a header\n/a.mp3\n",
           {"<dir>/#not a header|#not a header|||", "/a.mp3|a|||"}},
          {"the header and one line are no list", "#EXTM3U\n/a.mp3\n", {}},
          {"an #EXTINF describes the next entry only",
           "#EXTM3U\n#EXTINF:123,Band - Song\n/a.mp3\n/b.mp3\n",
           {"/a.mp3|Song|Song|Band|123", "/b.mp3|b|b||"}},
          {"#EXTINF without \",\": no length", "#EXTM3U\n#EXTINF:Band - Song\n/a.mp3\n/b.mp3\n",
           {"/a.mp3|Song|Song|Band|", "/b.mp3|b|b||"}},
          {"#EXTINF without \" - \": no artist", "#EXTM3U\r\n#extinf:-1,Radio One\r\nhttp://h/r\r\n\r\n/b.mp3\r\n",
           {"http://h/r|Radio One|Radio One||-1", "/b.mp3|b|b||"}},
          {"Windows-1252 bytes", "caf\xE9.mp3\n", {"<dir>/caf\xC3\xA9.mp3|caf\xC3\xA9|||"}},
      });
  // A file with no bytes is an error, unlike a header with too few lines, which gives an empty
  // list.
  EXPECT_NE(ErrorOf(MakeCom<TM3UPlayListLoader>().get(), temp_.Write("empty.m3u", "")), "no error");
}

// Every case gives exactly one entry. With two entries the last one wins, an "mms:" fifth line
// beats the entry above it, and "nothing to play" still yields an entry with four empty values,
// hence "|||". The raw "&" is not well-formed XML but has to be accepted, since it occurs inside
// addresses.
TEST_F(PlayListTest, ASX) {
  RunCases<TASXPlayListLoader>("asx", {"file", "title", "caption", "ref-is-asx"},
      {
          {"the fifth line starts with mms:",
           "<asx version=\"3.0\">\n<entry>\n<ref href=\"http://h/a\"/>\n</entry>\nMMS://h/live\n</asx>\n",
           {"MMS://h/live|||"}},
          {"a bare address as the only text", "http://h/stream.wmv\n", {"http://h/stream.wmv|||"}},
          {"two entries: the last one's", 
           "<asx><entry><title>One</title><ref href=\"http://h/1\"/></entry>"
           "<entry><title>Two</title><ref href=\"http://h/2\"/></entry></asx>",
           {"http://h/2|Two|Two|"}},
          {"upper-case tags and a raw &",
           "<ASX VERSION=\"3.0\"><ENTRY><REF HREF=\"http://h/a?x=1&y=2\"/></ENTRY></ASX>",
           {"http://h/a?x=1&y=2|a?x=1&y=2|a?x=1&y=2|"}},
          {"an entry reference under the root", "<asx><entryref href=\"http://h/more.asx\"/></asx>",
           {"http://h/more.asx|more|more|Yes"}},
          {"nothing to play", "<asx></asx>", {"|||"}},
          {"a Windows-1252 title", "<asx><entry><title>Caf\xE9</title><ref href=\"http://h/c\"/></entry></asx>",
           {"http://h/c|Caf\xC3\xA9|Caf\xC3\xA9|"}},
      });
}

// The failing texts get one level further each time, from the root through body and seq to the
// media elements, so each message marks the first step that found nothing.
TEST_F(PlayListTest, WPL) {
  auto loader = MakeCom<TWPLPlayListLoader>();
  const struct {
    const char* text;
    const char* error;
  } failures[] = {
      {"<smil/>", "WPL Playlist: No root element"},
      {"<smil><head/></smil>", "BODY node not found"},
      {"<smil><body><x/></body></smil>", "SEQ node not found"},
      {"<smil><body><seq></seq></body></smil>", "Playlist empty"},
  };
  for (const auto& f : failures) EXPECT_EQ(ErrorOf(loader.get(), temp_.Write("bad.wpl", f.text)), f.error) << f.text;
  // The attribute name is matched in any case. The path "sub\b.mp3" is kept as written, not
  // resolved against the list's folder, and its backslash does not separate folders, so the
  // caption is "sub\b". A media element without a source still makes an entry.
  auto list = Load(loader.get(), temp_.Write("list.wpl",
      "<?wpl version=\"1.0\"?><smil><head><title>x</title></head><body><seq>"
      "<media src=\"/m/a.wma\"/><media SRC=\"sub\\b.mp3\"/><media/></seq></body></smil>"));
  EXPECT_EQ(Entries(list.get(), {"file", "caption", "title", "is-foreign"}),
            (Strings{"/m/a.wma|a|a|True", "sub\\b.mp3|sub\\b|sub\\b|True", "|||True"}));
}

// Columns are found by their header names in any case, and an empty field keeps its place, so the
// second song has no rating but still its album. A row longer than the header ends the reading:
// "Three" is lost along with "Two", while "One" remains.
TEST_F(PlayListTest, TXT) {
  RunCases<TTXTPlayListLoader>("txt", {"file", "caption", "rating", "album", "is-foreign"},
      {
          {"a header and two songs", "Name\tLocation\tMy Rating\tAlbum\nOne\t/a.mp3\t5\tFirst\nTwo\t/b.mp3\t\tSecond\n",
           {"/a.mp3|One|5|First|True", "/b.mp3|Two||Second|True"}},
          {"\"^\" and \"\xC2\xB7\" are ordinary characters", "NAME\tlocation\nA^1\xC2\xB7x\t/a.mp3\n",
           {"/a.mp3|A^1\xC2\xB7x|||True"}},
          {"more fields than the header: the entries so far", "Name\tLocation\nOne\t/a.mp3\nTwo\t/b.mp3\textra\nThree\t/c.mp3\n",
           {"/a.mp3|One|||True"}},
          {"the first column is not Name", "Title\tLocation\nOne\t/a.mp3\n", {}},
          {"a header alone", "Name\tLocation\n", {}},
      });
}

// Element and attribute names match in any case. "cover.jpg" joins the folder of "/m/x/a.mp3" to
// give "/m/x/cover.jpg", whereas "/i/b.jpg" has a folder and stays. A field with a blank name is
// dropped without harm to its item.
TEST_F(PlayListTest, MPL) {
  RunCases<TMPLPlayListLoader>("mpl", {"file", "image", "caption", "artist", "is-foreign"},
      {
          {"an image file without a folder takes the folder of the file",
           "<list><item><field Name=\"filename\">/m/x/a.mp3</field><field name=\"image file\">cover.jpg</field>"
           "<field Name=\"name\">A</field><field Name=\"artist\">Band</field><field Name=\" \">lost</field></item>"
           "<ITEM><FIELD NAME=\"filename\">b.mp3</FIELD><Field Name=\"image file\">/i/b.jpg</Field></ITEM>"
           "<other/></list>",
           {"/m/x/a.mp3|/m/x/cover.jpg|A|Band|True", "b.mp3|/i/b.jpg|||True"}},
          {"no items", "<list/>", {}},
      });
}

// Where the library cannot be created, an own list's entries load as the
// files they name, those that name a library item too.
TEST_F(PlayListTest, OwnListsLoadTheirFilesWithoutTheLibrary) {
  // A fresh registry in which nothing has been registered, so the library object cannot be created
  // while this variable lives.
  solvan::registry::ScopedTestRegistry no_library;
  auto loader = MakeCom<TSolvanPlayListLoader>();
  auto list = Load(loader.get(), temp_.Write("saved.playlist",
      "<playlist><item file=\"/m/a.mp3\" title=\"A\" artist=\"Band\"/>"
      "<item id=\"3\" section=\"Music\" file=\"/m/b.mp3\"/></playlist>"));
  EXPECT_EQ(Entries(list.get(), {"file", "caption", "artist", "is-foreign"}),
            (Strings{"/m/a.mp3|A|Band|True", "/m/b.mp3|b||True"}));
}

// The template's values come first and the loader's keys win; the library
// and MPL loaders ignore it.
TEST_F(PlayListTest, TemplateValues) {
  // "album" is given by none of the texts, so it shows whether the template arrived; "caption" and
  // "file" are given by all of them, so the queued values must not appear. The MPL line ends in an
  // empty album for that reason.
  ComPtr<TDictionary> source = TDictionary::CreateCounted();
  source->SetValue("album", "From the queue");
  source->SetValue("caption", "Queued list");
  source->SetValue("file", "/queued/list");
  const struct {
    ComPtr<IPlayListLoader> loader;
    const char* name;
    const char* text;
    const char* expected;  // file, caption, album
  } cases[] = {
      {MakeCom<TPLSPlayListLoader>(), "t.pls", "[playlist]\nNumberOfEntries=1\nFile1=/a.mp3\nTitle1=A\n",
       "/a.mp3|A|From the queue"},
      {MakeCom<TM3UPlayListLoader>(), "t.m3u", "#EXTM3U\n#EXTINF:1,A\n/a.mp3\n", "/a.mp3|A|From the queue"},
      {MakeCom<TASXPlayListLoader>(), "t.asx", "<asx><entry><title>A</title><ref href=\"/a.mp3\"/></entry></asx>",
       "/a.mp3|A|From the queue"},
      {MakeCom<TWPLPlayListLoader>(), "t.wpl", "<smil><body><seq><media src=\"/A.mp3\"/></seq></body></smil>",
       "/A.mp3|A|From the queue"},
      {MakeCom<TTXTPlayListLoader>(), "t.txt", "Name\tLocation\nA\t/a.mp3\n", "/a.mp3|A|From the queue"},
      {MakeCom<TMPLPlayListLoader>(), "t.mpl",
       "<l><item><field Name=\"filename\">/a.mp3</field><field Name=\"name\">A</field></item></l>", "/a.mp3|A|"},
  };
  for (const auto& c : cases) {
    auto list = Load(c.loader.get(), temp_.Write(c.name, c.text), source.get());
    EXPECT_EQ(Entries(list.get(), {"file", "caption", "album"}), Strings{c.expected}) << c.name;
  }
}

TEST_F(PlayListTest, AMissingFileFailsEveryLoader) {
  const ComPtr<IPlayListLoader> loaders[] = {
      MakeCom<TSolvanPlayListLoader>(), MakeCom<TSolvanSmartPlayListLoader>(), MakeCom<TPLSPlayListLoader>(),
      MakeCom<TM3UPlayListLoader>(), MakeCom<TASXPlayListLoader>(), MakeCom<TWPLPlayListLoader>(),
      MakeCom<TTXTPlayListLoader>(), MakeCom<TMPLPlayListLoader>()};
  // The name is inside the temporary folder but was never written, and each of the eight loaders
  // has to report that instead of returning an empty list.
  for (const auto& loader : loaders) EXPECT_NE(ErrorOf(loader.get(), temp_.File("missing.list")), "no error");
  // Index 5 is the WPL loader, so the order of the array matters here. Its elements are left open,
  // and broken XML must fail too.
  EXPECT_NE(ErrorOf(loaders[5].get(), temp_.Write("broken.wpl", "<smil><body>")), "no error");
}

TEST_F(PlayListTest, TheLoadersRegisterInTheirOrder) {
  // Registration adds to a shared table, so it is emptied first for an exact comparison of the
  // masks, and again at the end so that later tests do not inherit these loaders.
  solvan::playlists::ClearPlayListLoaders();
  RegisterPlayListLoaders();
  std::vector<std::string> masks;
  GetPlayListMasks(masks);
  EXPECT_EQ(masks, (Strings{"*.playlist", "*.smart-playlist", "*.pls", "*.m3u", "*.asx", "*.wpl", "*.txt", "*.mpl",
                            "*.wavelander"}));
  // The lookup takes an extension without its dot and in any case, and the casts prove that the
  // right class answers, not just some loader.
  EXPECT_NE(dynamic_cast<TM3UPlayListLoader*>(FindPlayListLoader("M3U").get()), nullptr);
  EXPECT_NE(dynamic_cast<TWavelanderPlayListLoader*>(FindPlayListLoader("WaveLander").get()), nullptr);
  solvan::playlists::ClearPlayListLoaders();
}

}  // namespace
