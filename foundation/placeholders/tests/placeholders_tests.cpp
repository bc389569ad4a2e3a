/*
 * Tests of placeholder expansion: literal templates go through ExpandPlaceholders and the
 * resulting text is compared. The fixture supplies an item with known values and an environment
 * whose clock, translator, formats and folders are fixed, so results do not depend on the
 * machine's date or language. Most tests walk a table of template and expected text. The others
 * change the fixture's clock or data folder first, or call an overload or ReadBracketed directly.
 */
#include "foundation/placeholders/placeholders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/objects/item.h"
#include "foundation/locale/format_settings.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;

namespace fs = std::filesystem;
using solvan::locale::EnglishFormatSettings;
using solvan::text::TItemValues;
using solvan::text::TLookupValues;
using solvan::text::TTextEnvironment;

namespace {

class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item = TDictionary::CreateCounted();
    item->SetValue("artist", Variant("Abba"));
    item->SetValue("title", Variant("SOS"));
    item->SetValue("empty", Variant(""));
    item->SetValue("one", Variant(int32_t{1}));
    item->SetValue("{inner}", Variant("K"));
    // A date held as text, which the date functions must parse, while "stamp" below is a real date
    // value that expansion has to turn into text.
    item->SetValue("when", Variant("3/5/2024 2:07 PM"));
    item->SetValue("stamp", Variant::FromDate(DateFromParts(2024, 3, 5, 14, 7, 9)));
    env.Format = &EnglishFormatSettings();
    // The hook reads the member at call time, so a test that assigns `now` moves the clock for its
    // later expansions.
    env.Now = [this] { return now; };
    // A word outside the table comes back unchanged, which is why "Today" and "Yesterday" stay
    // English in the expected texts while "Tomorrow" turns into "Morgen".
    env.Translate = [](const std::string& t) -> std::string {
      static const std::map<std::string, std::string> words = {{"Hello", "Hallo"}, {"Tomorrow", "Morgen"}};
      auto it = words.find(t);
      return it == words.end() ? t : it->second;
    };
    // Kinds other than "data" give a made-up path with the kind in it, so an expected text shows
    // which kind reached the hook.
    env.SolvanPath = [this](const std::string& kind) { return kind == "data" ? data + "/" : "/root-of/" + kind + "/"; };
  }

  // Expands against the fixture's item and environment; the brackets can be changed to test other
  // delimiters.
  std::string X(const std::string& text, char open = '{', char close = '}') {
    TItemValues values(item.get());
    return solvan::text::ExpandPlaceholders(text, &values, open, close, &env);
  }

  ComPtr<TDictionary> item;
  TTextEnvironment env;
  // A Tuesday, the day the expected "Today", "Morgen" and weekday captions are counted from.
  DATE now = DateFromParts(2024, 3, 5, 14, 7);
  // Kept without a trailing "/", because the SolvanPath hook appends one.
  std::string data = "/nonexistent";
};

struct Case {
  const char* text;
  const char* expected;
};

TEST_F(ExpandTest, KeysSuffixesAndBraces) {
  // Text after "?" is written only behind a non-empty value: "{artist? - }" gives "Abba - ", while
  // the missing "nobody" and the empty "empty" drop their suffix too. An opening brace that is
  // never closed stays as literal text.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"{artist? - }{title}", "Abba - SOS"},
      {"{nobody? - }{title}", "SOS"},
      {"{empty? - }x", "x"},
      {"{title?}", "SOS"},
      {"{one}", "1"},
      {"{ title }", ""},  // the key is taken with its blanks
      {"{}", ""},
      {"a{b", "a{b"},
      {"a{title", "a{title"},
      {"{title}{artist", "SOS{artist"},
      {"x}y{title}}", "x}ySOS}"},
      {"{{inner}}", "K"},  // nested braces belong to the key
      {"{@reverse}", ""},  // no parentheses: a key
      {"{@reverse(ab}", ""},
      {"{stamp}", "3/5/2024 2:07:09 PM"},
  };
  // The template is streamed into the message, since one loop runs all rows and a bare mismatch
  // would not tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(X(c.text), c.expected) << c.text;
}

TEST_F(ExpandTest, TextFunctions) {
  // The rounding rows pin ties going to the even neighbour: 2.5 gives 2 and 3.5 gives 4. In the
  // reverse row the literal is split before "b" because a hex escape would otherwise take "b" as a
  // further hex digit.
  const Case cases[] = {
      {"{@SPACED(ABC,2)}", "A  B  C  "},
      {"{@spaced(ab)}", "a b "},
      {"{@spaced(ab,x)}", "a b "},
      {"{@spaced(ab,0)}", "ab"},
      {"{@spaced(ab,-3)}", "ab"},
      {"{@round(2.5)}", "2"},
      {"{@round(3.5)}", "4"},
      {"{@round(-2.5)}", "-2"},
      {"{@round(2.51)}", "3"},
      {"{@round( 1e3 )}", "1000"},
      {"{@round(x)}", ""},
      {"{@round()}", ""},
      {"{@round(2,5)}", "2"},  // "," is no decimal separator here: the argument is 2
      {"{@nosuch(1)}", "Unknown function \"nosuch\""},
      {"{@NoSuch()}", "Unknown function \"nosuch\""},
      {"{@ifequal({one},1,'y','n')}", "y"},
      {"{@ifequal({one},2,'y','n')}", "n"},
      {"{@ifequal(a,A,y,n)}", "n"},
      {"{@ifequal(a ,a,y,n)}", "n"},  // a plain argument keeps its trailing blanks
      {"{@ifequal('a,b','a,b','it''s',no)}", "it's"},
      {"{@nonblank({nobody},{empty},'z')}", "z"},
      {"{@nonblank({nobody},{title},'z')}", "SOS"},
      {"{@nonblank()}", ""},
      {"{@clean(&QUOT;a&amp;b&#39;)}", "\"a&b'"},
      {"{@clean(&amp;quot;)}", "&quot;"},
      {"{@reverse(abc)}", "cba"},
      {"{@reverse(\xC3\xA4" "b)}", "b\xC3\xA4"},
      {"{@list('|a| b||c|','|',', ','*')}", "*a*, *b*, *c*"},
      {"{@list(abc,'|','+','*')}", "*abc*"},
      {"{@list('|x|y|',,'+')}", "x+y"},
      {"{@path(/music/a/song.mp3)}", "/music/a/"},
      {"{@file(/music/a/song.mp3)}", "song.mp3"},
      {"{@path(song.mp3)}", ""},
      {"{@uppercase(abc \xC3\xA4)}", "ABC \xC3\x84"},
      {"{@lowercase(ABC)}", "abc"},
      {"{@translate(Hello)}", "Hallo"},
      {"{@uppercase('{title}!')}", "SOS!"},
      {"{@uppercase({@reverse(ab)})}", "BA"},
      {"{ @reverse(ab) }", "ba"},
      {"<{@reverse(ab)}|{title}>", "<ba|SOS>"},
      {"{@solvanpath()}", "/root-of/root/"},
      {"{@solvanpath(Library)}", "/root-of/library/"},
      {"{@solvanpath(other)}", ""},
      {"{@now()}", "3/5/2024 2:07:00 PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(X(c.text), c.expected) << c.text;
}

TEST_F(ExpandTest, DatesUnderEnglishSettings) {
  // With today at 3/5, the date 3/11 is six days ahead and still shows its weekday, while 3/12 is
  // seven ahead and falls to the far format.
  const Case cases[] = {
      {"{@formatdate(dddd d mmmm yyyy hh:nn,{when})}", "Tuesday 5 March 2024 14:07"},
      {"{@formatdate(hh:mm,{when})}", "14:07"},  // "mm" after an hour is minutes
      {"{@formatdate(hh:nn,{stamp})}", "14:07"},
      {"{@formatdate(yyyy-mm-dd,2024-03-05 10:00:00)}", "2024-03-05"},
      {"{@formatdate(yyyy,not a date)}", "not a date"},
      {"{@formatdate( ,{when})}", ""},
      {"{@nicedate({when},hh:nn,dddd,d mmm)}", "Today 14:07"},
      {"{@nicedate(3/6/2024 9:00 AM,,dddd,d mmm)}", "Morgen"},
      {"{@nicedate(3/4/2024 9:00 AM,hh:nn,dddd,d mmm)}", "Yesterday 09:00"},
      {"{@nicedate(3/8/2024,hh:nn,dddd,d mmm)}", "Friday"},
      {"{@nicedate(3/11/2024,hh:nn,dddd,d mmm)}", "Monday"},
      {"{@nicedate(3/12/2024,hh:nn,dddd,d mmm)}", "12 Mar"},  // a week ahead
      {"{@nicedate(2/24/2024,hh:nn,dddd,d mmm)}", "24 Feb"},
      {"{@nicedate(soon,hh:nn,dddd,d mmm)}", "soon"},
      // The guide's day caption: empty near format, arguments with blanks.
      {"{@nicedate( {when} ,  , dddd , dddddd )}", "Today"},
  };
  for (const Case& c : cases) EXPECT_EQ(X(c.text), c.expected) << c.text;
  // At midnight exactly, the text of the date leaves out the time.
  now = DateFromParts(2024, 3, 5);
  EXPECT_EQ(X("{@now()}"), "3/5/2024");
}

TEST_F(ExpandTest, SquareBracketsPassBracketedArgumentsOn) {
  EXPECT_EQ(X("a[title]b[artist? - ]", '[', ']'), "aSOSbAbba - ");
  // With square brackets chosen, braces outside a placeholder are plain text.
  EXPECT_EQ(X("{title}[title", '[', ']'), "{title}[title");
  // Arguments are expanded with braces only.
  EXPECT_EQ(X("[@ifequal([one],1,y,n)]", '[', ']'), "n");
  // The inner "{one}" becomes 1 and equals the second argument; "[one]" in the row above stays
  // literal and so differs.
  EXPECT_EQ(X("[@ifequal({one},1,y,n)]", '[', ']'), "y");
  EXPECT_EQ(X("[@reverse([ab])]", '[', ']'), "]ba[");
}

TEST_F(ExpandTest, WithoutItemOnlyFunctionsWork) {
  EXPECT_EQ(solvan::text::ExpandPlaceholders("{title}-{@reverse(ab)}", nullptr, '{', '}', &env), "-ba");
  // This overload gets no environment, so it also shows that expansion works without the fixture's
  // hooks.
  EXPECT_EQ(ExpandPlaceholders("{title}-{@reverse(ab)}", static_cast<ISolvanItem*>(nullptr)), "-ba");
  EXPECT_EQ(ExpandPlaceholders("{artist}", static_cast<ISolvanItem*>(item.get())), "Abba");
}

TEST_F(ExpandTest, LookupValuesTreatEmptyAsMissing) {
  // An empty answer stands for a missing key, so "{Other? x}" vanishes together with its suffix.
  TLookupValues values([](const std::string& key) { return key == "Genre" ? std::string("items.tag_2") : ""; });
  EXPECT_EQ(solvan::text::ExpandPlaceholders("{Genre}='Pop'{Other? x}", &values), "items.tag_2='Pop'");
}

TEST_F(ExpandTest, DeepNestingEndsQuickly) {
  std::string deep;
  // Opens 20000 nested calls, closed again below, to show that the depth is bounded and the input
  // does not exhaust the stack.
  for (int i = 0; i < 20000; ++i) deep += "{@reverse(";
  deep += "x";
  for (int i = 0; i < 20000; ++i) deep += ")}";
  EXPECT_EQ(X(deep), "");  // past the nesting limit the call gives nothing
  // Three reversals are an odd number, so the text ends up reversed.
  std::string shallow = "{@reverse({@reverse({@reverse(abc)})})}";
  EXPECT_EQ(X(shallow), "cba");
}

TEST_F(ExpandTest, FindImagePrefersExtensionsInOrder) {
  solvan::testing::TempFolder folder("placeholders");
  data = folder.Path();
  // Drops the last character of the folder's path, the "/" that the hook puts back.
  data.pop_back();
  fs::create_directories(data + "/tv/channel_icons");
  // Creates a small file; the name is relative to the icon folder, so "../../" climbs back to the
  // data folder.
  auto touch = [&](const std::string& name) { std::ofstream(data + "/tv/channel_icons/" + name) << "x"; };
  const std::string text = "{@findimage( 'tv\\channel_icons\\one' , 'data' )}";
  EXPECT_EQ(X(text), "");
  // The files appear in rising order of preference, gif, png, then jpg, so each new one must win
  // over those already there.
  touch("one.gif");
  EXPECT_EQ(X(text), data + "/tv/channel_icons/one.gif");
  touch("one.png");
  EXPECT_EQ(X(text), data + "/tv/channel_icons/one.png");
  touch("one.jpg");
  EXPECT_EQ(X(text), data + "/tv/channel_icons/one.jpg");
  // A given extension is replaced; a folder of that name is no image.
  EXPECT_EQ(X("{@findimage(tv/channel_icons/one.bmp,data)}"), data + "/tv/channel_icons/one.jpg");
  // "two.jpg" is a folder, so the search has to pass over it and reach "two.png".
  fs::create_directories(data + "/two.jpg");
  touch("../../two.png");
  EXPECT_EQ(X("{@findimage(two,data)}"), data + "/two.png");
}

TEST(ReadBracketedTest, MovesPastTheMatchOnly) {
  // Starts on the outer "{" at index 2; its partner is at index 7, so the position ends at 8.
  size_t pos = 2;
  EXPECT_EQ(ReadBracketed("a {b{c}} d", pos, '{', '}'), "{b{c}}");
  EXPECT_EQ(pos, 8u);
  // No opening bracket at the position: nothing is read and the position stays.
  pos = 0;
  EXPECT_EQ(ReadBracketed("a {b}", pos, '{', '}'), "");
  EXPECT_EQ(pos, 0u);
  // Without a closing bracket the rest of the text is returned and the position ends at its
  // length, 5.
  pos = 0;
  EXPECT_EQ(ReadBracketed("{open", pos, '{', '}'), "{open");
  EXPECT_EQ(pos, 5u);
}

}  // namespace
