/*
 * Checks how XMLToItem flattens XML into names and values, where a name is the lower-cased element
 * path joined with dots. Dump turns the resulting dictionary into a map, so comparisons do not
 * depend on order. For well-formed input ThroughLibxml builds the same map with libxml2's reader
 * and serves as an independent reference. Other tests cover broken markup, encodings and nesting
 * beyond kXmlToItemMaxDepth.
 */
#include "foundation/xml/xml_to_item.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include <map>
#include <string>

#include "foundation/xml/tolerant_xml_scanner.h"

using solvan::xml::kXmlToItemMaxDepth;

namespace {

using ValueMap = std::map<std::string, std::string>;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A name that occurs twice would keep only its last value here, so the map can be smaller than
// Count().
ValueMap Dump(TDictionary* item) {
  ValueMap out;
  for (int32_t i = 0; i < item->Count(); ++i) out[item->GetName(i)] = item->GetValueAt(i).str();
  return out;
}

// The same flattening read through libxml2's reader, for well-formed input.
ValueMap ThroughLibxml(const std::string& text) {
  ValueMap out;
  xmlTextReaderPtr r = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  std::vector<std::string> path;
  auto str = [](const xmlChar* s) { return std::string(s ? reinterpret_cast<const char*>(s) : ""); };
  while (xmlTextReaderRead(r) == 1) {
    int type = xmlTextReaderNodeType(r);
    if (type == XML_READER_TYPE_ELEMENT) {
      // Asked while the reader still stands on the element, before it moves to the attributes. An
      // empty element does not extend the path, as no end event follows that would pop it. Its
      // attributes therefore land under the parent: an empty ref inside asx.entry gives
      // asx.entry.href.
      bool empty = xmlTextReaderIsEmptyElement(r);
      if (!empty) path.push_back(Lower(str(xmlTextReaderConstName(r))));
      // For an empty root element the path is empty and the prefix is just ".", hence names such
      // as ".a".
      std::string prefix = JoinElementPath(path) + ".";
      while (xmlTextReaderMoveToNextAttribute(r) == 1)
        out[prefix + Lower(str(xmlTextReaderConstName(r)))] = str(xmlTextReaderConstValue(r));
      xmlTextReaderMoveToElement(r);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      path.pop_back();
    } else if (type == XML_READER_TYPE_TEXT) {
      std::string t = solvan::xml::NormaliseXmlWhitespace(str(xmlTextReaderConstValue(r)));
      // A later text in the same element replaces an earlier one.
      if (!t.empty()) out[JoinElementPath(path)] = t;
    } else if (type == XML_READER_TYPE_CDATA) {
      out[JoinElementPath(path)] = str(xmlTextReaderConstValue(r));
    }
  }
  xmlFreeTextReader(r);
  return out;
}

// In the badly nested case the end tag of entry closes title as well, which leaves the path at
// asx. The href of the empty ref is then stored as asx.href, and the late end tag of title matches
// nothing open and is ignored.
TEST(XmlToItemTest, PlayListForms) {
  struct Case {
    const char* name;
    const char* text;
    ValueMap expected;
  } cases[] = {
      {"empty-element ref", "<asx><entry><ref href=\"mms://a\"/></entry></asx>", {{"asx.entry.href", "mms://a"}}},
      {"ref with an end tag", "<asx><entry><ref href=\"mms://a\"></ref></entry></asx>",
       {{"asx.entry.ref.href", "mms://a"}}},
      {"two entries leave the second",
       "<asx version=\"3\"><entry><ref href=\"http://a\"/></entry><entry><ref href=\"http://b\"/></entry></asx>",
       {{"asx.version", "3"}, {"asx.entry.href", "http://b"}}},
      {"mixed case and whitespace runs", "<ASX><Entry><Title>  A \n\t B  </Title><REF HREF='x'/></Entry></ASX>",
       {{"asx.entry.title", "A B"}, {"asx.entry.href", "x"}}},
      {"self-closing root", "<x a=\"1\"/>", {{".a", "1"}}},
      {"an ASX play list gives three values",
       "<asx version=\"3.0\"><entry><title>Song</title><ref href=\"http://h/s.wma\"/></entry></asx>",
       {{"asx.version", "3.0"}, {"asx.entry.title", "Song"}, {"asx.entry.href", "http://h/s.wma"}}},
      {"badly nested: what was read stays", "<asx><entry><title>T</entry><ref href=\"r\"/></title></asx>",
       {{"asx.entry.title", "T"}, {"asx.href", "r"}}},
      {"stray end tag", "<a></foo><b>t</b></a>", {{"a.b", "t"}}},
      {"end tag closes what it encloses", "<a><b><c>t</a><d>u</d>", {{"a.b.c", "t"}, {"d", "u"}}},
      {"unquoted values and a stray ampersand", "<a href=http://h/p?x=1&y=2 n=v/>",
       {{".href", "http://h/p?x=1&y=2"}, {".n", "v"}}},
      {"entities and CDATA", "<a t=\"&lt;&#65;&#x42;&amp;\">x &amp; y<![CDATA[ <raw>  ]]></a>",
       {{"a.t", "<AB&"}, {"a", " <raw>  "}}},
      {"prolog, comments and document type", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"v\">]><!-- c --><a>t</a>",
       {{"a", "t"}}},
      {"unclosed document", "<a><b x=\"1\">text", {{"a.b.x", "1"}, {"a.b", "text"}}},
      {"a lone < is text", "<a>1 < 2</a>", {{"a", "1 < 2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(XMLToItem(c.text).get()), c.expected) << c.name;
}

// The documents must be well formed: the reader loop in ThroughLibxml ends at the first error and
// would leave the reference map incomplete.
TEST(XmlToItemTest, WellFormedInputReadsAsThroughLibxml) {
  const char* docs[] = {
      "<asx><entry><ref href=\"mms://a\"/></entry></asx>",
      "<ASX Version=\"3.0\"><Title>List</Title><Entry><Title>One  two</Title><Ref href=\"http://a/1\"/></Entry>"
      "<Entry><Ref href=\"http://a/2\"></Ref><Param name=\"p\" value=\"v&amp;w\"/></Entry></ASX>",
      "<x a=\"1\"/>",
      "<rss><channel><item><title>A &lt;b&gt;</title><enclosure url=\"http://e\" type=\"audio/mpeg\"/></item>"
      "<item><title>\n  B\n</title></item></channel></rss>",
      "<a b=\"tab\there\">x<![CDATA[y  z]]></a>",
      "<a>&#233;t&#xE9;</a>",
  };
  for (const char* d : docs) EXPECT_EQ(Dump(XMLToItem(d).get()), ThroughLibxml(d)) << d;
}

// Whatever the input encoding, the values are expected in UTF-8. Where the declaration is missing
// or does not fit the bytes, they are expected to be read as Windows-1252: 0x93 and 0x94 become
// the curly quotes U+201C and U+201D.
TEST(XmlToItemTest, TheDeclaredEncodingGivesUtf8Values) {
  const struct {
    const char* name;
    // A std::string, since the UTF-16 case holds zero bytes and has to give its length: a mark of
    // 2 bytes and 8 units of 2 bytes make 18.
    std::string text;
    ValueMap expected;
  } cases[] = {
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><asx><entry><title>Caf\xE9</title>"
                     "<ref href=\"http://h/\xE9\"/></entry></asx>",
       {{"asx.entry.title", "Caf\xC3\xA9"}, {"asx.entry.href", "http://h/\xC3\xA9"}}},
      {"windows-1252 in single quotes", "<?xml version='1.0' encoding = 'windows-1252' ?><a>\x80</a>",
       {{"a", "\xE2\x82\xAC"}}},
      {"byte undefined in the encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>x\x81y</a>",
       {{"a", "x\xEF\xBF\xBDy"}}},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>", {{"a", "\xC3\xA9"}}},
      {"UTF-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", {{"a", "\xC3\xA9"}}},
      {"UTF-16 mark", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), {{"a", "\xC3\xA9"}}},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><a>\xE9</a>", {{"a", "\xC3\xA9"}}},
      {"Windows-1252 without a declaration", "<asx><entry><title>Caf\xE9</title></entry></asx>",
       {{"asx.entry.title", "Caf\xC3\xA9"}}},
      {"UTF-8 declared, not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\x93q\x94</a>",
       {{"a", "\xE2\x80\x9Cq\xE2\x80\x9D"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(XMLToItem(c.text).get()), c.expected) << c.name;
}

TEST(XmlToItemTest, NestingPastTheLimitEndsTheScan) {
  std::string text = "<top v=\"1\">";
  // Ten levels more than the limit, so the scan ends before it reaches deep; top.v was stored
  // earlier and stays.
  for (size_t i = 0; i < kXmlToItemMaxDepth + 10; ++i) text += "<n>";
  text += "<deep v=\"2\"/>";
  ValueMap v = Dump(XMLToItem(text).get());
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v["top.v"], "1");
  // A million open tags take no stack.
  std::string flood(1000000 * 3, ' ');
  // Three blanks give way to three characters, so the string keeps its length. The tags carry
  // neither text nor attributes, hence the count of 0.
  for (size_t i = 0; i < flood.size(); i += 3) flood.replace(i, 3, "<a>");
  EXPECT_EQ(XMLToItem(flood)->Count(), 0);
}

TEST(XmlToItemTest, JoinElementPath) {
  EXPECT_EQ(JoinElementPath({}), "");
  EXPECT_EQ(JoinElementPath({"asx"}), "asx");
  EXPECT_EQ(JoinElementPath({"asx", "entry", "ref"}), "asx.entry.ref");
}

}  // namespace
