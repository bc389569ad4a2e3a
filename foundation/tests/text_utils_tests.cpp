/*
 * Exercises the text helpers through small tables and step-by-step cases, from token cutting and
 * list reading to number conversion, formatting, buffer edits and case folding. A table row holds
 * input and expected result side by side, so a new rule is mostly a new row. The cutting table
 * goes through CutAll, which repeats the cut on a shrinking copy of the text. One test switches
 * the process locale for its threads and sets it to a fixed one after they have joined, because a
 * locale is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "testing/comma_locale.h"

using solvan::com::ComPtr;
using solvan::text::ContainsText;
using solvan::text::FormatError;
using solvan::text::NewWideStringBuffer;
using solvan::text::SameText;
using solvan::text::kReplaceAll;
using solvan::text::kReplaceIgnoreCase;

namespace {

// Takes the text by value because each cut erases what it consumed from the front. With options 0,
// "a,,b" shrinks to ",,b" and then to nothing, which gives a and b.
std::vector<std::string> CutAll(std::string text, const std::string& seps, unsigned options) {
  std::vector<std::string> out;
  std::string token;
  while (ExtractToken(text, seps, token, options)) {
    out.push_back(token);
    if (out.size() > 20) break;  // a cut that consumes nothing would loop
  }
  return out;
}

TEST(TextTokens, CuttingTable) {
  struct Case {
    std::string text, seps;
    unsigned options;
    std::vector<std::string> tokens;
  };
  // With options 0 a run of separators counts as one, while SkipOneSeparator passes just one, so
  // "a,,b" gets an empty token in the middle. A text of separators alone still gives one empty
  // token, because the cut starts on a non-empty text. In the RequireSeparator row line2 is never
  // cut, as no line end follows it.
  const Case cases[] = {
      {"a,,b", ",", 0, {"a", "b"}},
      {"a,,b", ",", SkipOneSeparator, {"a", "", "b"}},
      {",,,", ",", 0, {""}},
      {"a\tb\t\tc", "\t", SkipOneSeparator, {"a", "b", "", "c"}},
      {" x ,z", ",", TrimToken, {"x", "z"}},
      {"line1\r\nline2", "\r\n", RequireSeparator, {"line1"}},
      {"ä·ö·ü", "·", 0, {"ä", "ö", "ü"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CutAll(c.text, c.seps, c.options), c.tokens) << c.text;
}

TEST(TextTokens, TextKeepsEndingSeparatorAndIncompleteLine) {
  std::string text = " x ,z";
  std::string token;
  // Trimming touches the token alone; the cut stays at the comma, which is left for the next call
  // to skip.
  ASSERT_TRUE(ExtractToken(text, ",", token, TrimToken));
  EXPECT_EQ(token, "x");
  EXPECT_EQ(text, ",z");

  std::string partial = "no line end yet";
  // The text stays whole, so a caller can append more data and try again. The token is cleared
  // before the check, which is why it no longer holds x.
  EXPECT_FALSE(ExtractToken(partial, "\r\n", token, RequireSeparator));
  EXPECT_EQ(partial, "no line end yet");
  EXPECT_EQ(token, "");

  // With NoLeadingSkip the separator stays and the next call cuts nothing.
  std::string t = ",a";
  // The answer is true although nothing was consumed, so a loop that relies on the result alone
  // would not end with this option.
  ASSERT_TRUE(ExtractWideToken(t, ",", token, NoLeadingSkip));
  EXPECT_EQ(token, "");
  EXPECT_EQ(t, ",a");
}

TEST(TextTokens, SplitOffField) {
  std::string text = "key :: value :: more";
  std::string head;
  // Only the first separator splits, and it is removed together with the head. Trimming applies to
  // the head, so the rest keeps its leading blank.
  ASSERT_TRUE(SplitOffField(text, "::", head, true));
  EXPECT_EQ(head, "key");
  EXPECT_EQ(text, " value :: more");
  std::string other = "a:b";
  // One colon is not the two-character separator. The failed call empties head, which still held
  // key.
  EXPECT_FALSE(SplitOffField(other, "::", head, false));
  EXPECT_EQ(head, "");
  EXPECT_EQ(other, "a:b");
}

TEST(TextLists, DelimitedTable) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // A comma inside quotes belongs to the item and a doubled quote stands for one. A trailing
  // delimiter adds an empty item, while an empty text gives no item at all. An unclosed quote runs
  // to the end of the text.
  const Case cases[] = {
      {"a,\"b,c\",d", {"a", "b,c", "d"}},
      {"a,b,", {"a", "b", ""}},
      {"  one two , \"say \"\"hi\"\"\" ", {"one two", "say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
      {"\"unclosed,x", {"unclosed,x"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    // Seeded to show that parsing replaces the content instead of adding to it.
    list.Add("old");
    ParseDelimitedText(list, c.text, ',', '"');
    EXPECT_EQ(list.Strings(), c.items) << c.text;
  }
}

TEST(TextLists, FramedTable) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Only a text with the separator at both ends is split, and empty pieces are dropped; a|b has no
  // frame and stays one item. A lone separator is both ends at once and gives nothing.
  const Case cases[] = {
      {"|a| b||c|", {"a", "b", "c"}},
      {"a|b", {"a|b"}},
      {"", {}},
      {"|", {}},
      {"| |", {}},
  };
  for (const Case& c : cases) {
    TStringList list;
    SplitFramedList(c.text, list, '|');
    EXPECT_EQ(list.Strings(), c.items) << c.text;
  }
}

TEST(TextLists, NoFailListsReadEmptyOutsideAndPlainListRaises) {
  TNoFailStringList list;
  list.AddObject("a", std::make_shared<int>(7));
  EXPECT_EQ(list.Get(-1), "");
  EXPECT_EQ(list.Get(1), "");
  EXPECT_EQ(list.GetItem(5).Obj, nullptr);
  EXPECT_EQ(list[0], "a");
  TStringList plain;
  // An empty plain list has no valid index, not even 0.
  EXPECT_THROW(plain.Get(0), std::out_of_range);

  // Only the object slots are emptied; the entry and its text stay.
  FreeStringListObjects(list);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetObject(0), nullptr);
}

TEST(TextLists, LookupIgnoresCaseUnlessAsked) {
  TStringList list;
  // Mixes both line end styles in one text, and the last line has none.
  list.SetText("Alpha=1\r\nbeta=2\nÉté=3");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("ALPHA=1"), 0);
  EXPECT_EQ(list.Values("BETA"), "2");
  // É and é match through Unicode folding, not through the ASCII shortcut.
  EXPECT_EQ(list.Values("été"), "3");
  list.CaseSensitive = true;
  EXPECT_EQ(list.IndexOf("ALPHA=1"), -1);
  // This lookup is exact, so B at index 1 is passed over.
  EXPECT_EQ(IndexOfString("b", {"a", "B", "b"}), 2);
  EXPECT_EQ(IndexOfString("c", {"a"}), -1);
}

TEST(TextRoutines, StripChars) {
  // An empty set stands for the control characters below 32.
  EXPECT_EQ(StripChars("a\tb\r\nc", ""), "abc");
  EXPECT_EQ(StripChars("a:b\\c", ":\\"), "abc");
  EXPECT_EQ(StripChars("plain", "xyz"), "plain");
}

TEST(TextRoutines, ResolveRelativeSizeTable) {
  struct Case {
    int reference;
    double value, threshold;
    int expected;
  };
  // A value up to and including the threshold is a share of the reference, a larger one an
  // absolute size, and both are cut toward zero. So 1 still means all of 640, 0.75 above a
  // threshold of 0.5 becomes 0, and 480 times 0.99, which is 475.2, becomes 475. A huge value is
  // held at the largest int.
  const Case cases[] = {
      {640, 0.5, 1, 320}, {640, 1, 1, 640},       {640, 0, 1, 0},        {640, -2, 1, 0},
      {640, 800.4, 1, 800}, {640, 0.75, 0.5, 0}, {480, 0.99, 0.99, 475}, {640, 1e300, 1, 2147483647},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveRelativeSize(c.reference, c.value, c.threshold), c.expected) << c.value << " / " << c.threshold;
}

TEST(TextRoutines, StrToFloatDotTable) {
  struct Case {
    std::string text;
    double expected;
  };
  // A missing denominator counts as 1 and a missing numerator as 0, so "3/" is 3 and "/2" is 0.
  // Without a slash a comma is refused, whatever the locale.
  const Case cases[] = {
      {"1.5", 1.5}, {" -2.25 ", -2.25}, {"16/9", 16.0 / 9.0}, {"4/0", 0}, {"abc", 0},
      {"", 0},      {"1e3", 1000},      {"1,5", 0},          {"3/", 3},  {"/2", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(StrToFloatDot(c.text), c.expected) << c.text;
}

using solvan::testing::UseCommaLocale;

TEST(TextRoutines, StrToFloatDotFromEightThreadsUnderCommaLocale) {
  if (!UseCommaLocale()) GTEST_SKIP() << "no locale with a comma as decimal separator";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Makes sure the comma is in force; with a point as separator the threads would pass without
  // testing anything.
  ASSERT_STREQ(probe, "1,5");
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      char buf[32];
      for (int i = 0; i < 2000; ++i) {
        if (StrToFloatDot("1.5") != 1.5 || StrToFloatDot("0.25") != 0.25) ++wrong[static_cast<size_t>(t)];
        // Other threads keep formatting with the locale's own separator.
        std::snprintf(buf, sizeof buf, "%.2f", 0.5);
        if (std::string(buf) != "0,50") ++wrong[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  // Comes after the joins, since changing the locale while threads still format would race with
  // them.
  std::setlocale(LC_ALL, "C.UTF-8");
  for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(TextFormat, DirectiveTable) {
  struct Case {
    std::string expected, actual;
  };
  // For d the precision is a minimum, so 123456 is not cut to four digits. For e it counts the
  // digit before the point too, hence 1.50 from %.3e. The star takes 5 as the width before -7 is
  // taken as the value.
  const Case cases[] = {
      {"<0042> : x", Format("<%4.4d> : %s", {42, "x"})},
      {"<123456> : x", Format("<%4.4d> : %s", {123456, "x"})},
      {"[  1234]", Format("[%6u]", {1234u})},
      {"OLE error 8000FFFF", Format("OLE error %.8x", {static_cast<int32_t>(0x8000FFFF)})},
      {"ab   |", Format("%-5s|", {"ab"})},
      {"1.50 2,000.00", Format("%.2f %n", {1.5, 2000})},
      {"-1,234,567.0 999", Format("%.1n %.0n", {-1234567.0, 999})},
      {"100%", Format("%d%%", {100})},
      {"b a", Format("%1:s %0:s", {"a", "b"})},
      {"   -7", Format("%*d", {5, -7})},
      {"True", Format("%s", {true})},
      {"1.50E+003 1.5E+20", Format("%.3e %g", {1500.0, 1.5e20})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  EXPECT_THROW(Format("%d", {"text"}), FormatError);
  EXPECT_THROW(Format("%s %s", {"one"}), FormatError);
  EXPECT_THROW(Format("trailing %", {}), FormatError);
  // The index has twenty digits and would overflow 64 bits, so it has to be refused by its length.
  EXPECT_THROW(Format("%99999999999999999999:s", {"a"}), FormatError);
}

TEST(TextBuffer, AppendInsertReplace) {
  ComPtr<IWideStringBuffer> buf = NewWideStringBuffer("héllo", 0);
  buf->AppendChar(U'!');
  buf->AppendChar(0xD800);  // no character: the replacement mark
  buf->AppendChar(0x110000);
  buf->Append("");
  EXPECT_EQ(buf->GetText(), "héllo!\uFFFD\uFFFD");
  // Positions count from 1, and 0 is taken as 1. After this insert é is the third character, so
  // the next mark goes in front of it.
  buf->Insert(0, "<");
  buf->Insert(3, "_");  // character positions, not bytes
  buf->Insert(100, ">");
  EXPECT_EQ(buf->GetText(), "<h_éllo!\uFFFD\uFFFD>");

  ComPtr<IWideStringBuffer> r = NewWideStringBuffer("aXa xA aa", 4);
  r->Replace("a", "aa", kReplaceAll);  // replaced text is not searched again
  EXPECT_EQ(r->GetText(), "aaXaa xA aaaa");
  // Xa and xA both match xa, and the a between them is copied as it is.
  r->Replace("xa", "-", kReplaceAll | kReplaceIgnoreCase);
  EXPECT_EQ(r->GetText(), "aa-a - aaaa");
  r->Replace("a", "b", 0);
  EXPECT_EQ(r->GetText(), "ba-a - aaaa");
  // An empty search text and one longer than the content both change nothing.
  r->Replace("", "z", kReplaceAll);
  r->Replace("much longer than the text", "z", kReplaceAll);
  EXPECT_EQ(r->GetText(), "ba-a - aaaa");

  ComPtr<IWideStringBuffer> u = NewWideStringBuffer("ÉCOLE école ＡＢ", 0);
  u->Replace("école", "x", kReplaceAll | kReplaceIgnoreCase);
  // Full-width letters count as their ordinary forms, so two ASCII letters match six bytes of
  // content.
  u->Replace("ab", "y", kReplaceIgnoreCase);
  EXPECT_EQ(u->GetText(), "x x y");
}

TEST(TextCase, FoldedCompares) {
  EXPECT_TRUE(SameText("MUSIC", "music"));
  EXPECT_TRUE(SameText("ÄRGER", "ärger"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_TRUE(ContainsText("/usr/LIB/solvan", "/lib/"));
}

}  // namespace
