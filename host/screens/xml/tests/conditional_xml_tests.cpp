/*
 * Checks conditional processing by comparing text: a document is parsed, processed and written
 * back, and the result has to match exactly. Most behaviour sits in one table of input, item
 * values and expected output, while the true words and documents without a root have tests of
 * their own. Process carries the round trip for both the table and the word lists, with or without
 * an item.
 */
#include "host/screens/xml/conditional_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

using Values = std::vector<std::pair<const char*, const char*>>;

// Parses, processes against an item of the values (none: no item), and
// writes the document element back.
std::string Process(const std::string& xml, const Values* values) {
  // Blank nodes are dropped so that layout in the input cannot show up in the compared output.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  if (!doc) return "<parse error>";
  // Stays null without values. An empty list still creates an item, one with a count of zero, so
  // the two situations can be tested apart.
  ComPtr<TDictionary> item;
  if (values) {
    item = TDictionary::CreateCounted();
    for (const auto& [k, v] : *values) item->SetValue(k, Variant(v));
  }
  ProcessXML(doc, item.get());
  xmlBufferPtr buf = xmlBufferCreate();
  // Dumping the root alone, unformatted, leaves out the XML declaration and any added line breaks.
  // An empty root comes back as "<r/>".
  xmlNodeDump(buf, doc, xmlDocGetRootElement(doc), 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)));
  xmlBufferFree(buf);
  xmlFreeDoc(doc);
  return out;
}

// One row of the table. Its values are passed by address, so a row with {} runs against an empty
// item and not against none.
struct Case {
  const char* name;
  const char* xml;
  Values values;
  const char* expected;
};

TEST(ConditionalXmlTest, Cases) {
  // Two rows need a closer look. In "[@uppercase([k])]" the inner brackets are plain text, giving
  // "[K]", while "{k}" is looked up first, so "x" becomes "X". In the unwrapped "if", the texts
  // "a" and "b" end up as neighbours and are written out as "ab", which would lose a letter if
  // moving a text node went wrong.
  const Case cases[] = {
      {"case takes the first matching if",
       "<r><case if-value=\"b\"><if equals=\"a\"><x1/></if><if equals=\"b\"><x2/></if>"
       "<if equals=\"b\"><x3/></if></case><y/></r>",
       {}, "<r><x2/><y/></r>"},
      {"case without match or else disappears",
       "<r><case if-value=\"z\"><if equals=\"a\"><x1/></if></case><y/></r>", {}, "<r><y/></r>"},
      {"case falls back to else", "<r><case if-value=\"z\"><if equals=\"a\"><x1/></if><else><e/>t</else></case></r>",
       {}, "<r><e/>t</r>"},
      {"a chosen branch without children removes the case",
       "<r><case if-value=\"a\"><if equals=\"a\"/><else><e/></else></case></r>", {}, "<r/>"},
      {"an if inside the chosen branch is resolved after moving up",
       "<r><case if-value=\"a\"><if equals=\"a\"><if if-value=\"no\"><g/></if><h/></if></case></r>", {},
       "<r><h/></r>"},
      {"a case first in a branch is resolved too",
       "<r><case if-value=\"a\"><if equals=\"a\"><case if-value=\"b\"><if equals=\"b\"><z/></if></case></if>"
       "</case></r>",
       {}, "<r><z/></r>"},
      {"false siblings go, later ones are processed",
       "<r><a if-value=\"no\"/><b if-value=\"0\"/><c if-value=\"on\" x=\"1\"/><if if-value=\"no\"><d/></if>"
       "<if if-value=\"true\"><f/></if></r>",
       {}, "<r><c x=\"1\"/><f/></r>"},
      {"a kept element's children are processed",
       "<r><p if-value=\"1\"><if if-value=\"0\"><q/></if><s/></p></r>", {}, "<r><p><s/></p></r>"},
      {"an if without children goes either way", "<r><if if-value=\"1\"/><if if-value=\"0\"/></r>", {}, "<r/>"},
      {"text around an unwrapped if", "<r>a<if if-value=\"1\">b<i/>c</if>d</r>", {}, "<r>ab<i/>cd</r>"},
      {"placeholder condition that holds", "<r><e if-value=\"[k]\" equals=\"1\" v=\"[k]!\"/></r>", {{"k", "1"}},
       "<r><e v=\"1!\"/></r>"},
      {"placeholder condition that fails", "<r><e if-value=\"[k]\" equals=\"1\"/><f/></r>", {{"k", "2"}},
       "<r><f/></r>"},
      {"equals counts letter case", "<r><e if-value=\"A\" equals=\"a\"/></r>", {}, "<r/>"},
      {"change-attribute keeps its brackets",
       "<r><change-attribute xpath=\"[k]\" value=\"[k]\"><n a=\"[k]\"/></change-attribute></r>", {{"k", "1"}},
       "<r><change-attribute xpath=\"[k]\" value=\"[k]\"><n a=\"1\"/></change-attribute></r>"},
      {"an empty item leaves placeholders but resolves conditions",
       "<r v=\"[k]\"><e v=\"[k]\"/><if if-value=\"1\"><f/></if></r>", {}, "<r v=\"[k]\"><e v=\"[k]\"/><f/></r>"},
      {"values are stored as text", "<r v=\"[k]\"/>", {{"k", "a&b<\""}}, "<r v=\"a&amp;b&lt;&quot;\"/>"},
      {"function arguments keep their brackets", "<r v=\"[@uppercase([k])]|[@uppercase({k})]\"/>", {{"k", "x"}},
       "<r v=\"[K]|X\"/>"},
      {"text between elements is not expanded", "<r>[k]</r>", {{"k", "1"}}, "<r>[k]</r>"},
  };
  // EXPECT and not ASSERT, so one failing row does not hide the rows after it; the name tells
  // which one it was.
  for (const Case& c : cases) EXPECT_EQ(Process(c.xml, &c.values), c.expected) << c.name;
}

TEST(ConditionalXmlTest, IfValueTruth) {
  // The words are tried in mixed case because the comparison ignores it. No item is passed, which
  // shows that conditions are resolved without one.
  for (const char* yes : {"yes", "YES", "Yes", "true", "TRUE", "1", "on", "On"})
    EXPECT_EQ(Process(std::string("<r><if if-value=\"") + yes + "\"><k/></if></r>", nullptr), "<r><k/></r>") << yes;
  // " yes" shows that blanks are not trimmed, "2" that a number other than 1 is not true, and "y"
  // that a shortened word does not count.
  for (const char* no : {"no", "", "2", "false", "off", " yes", "y"})
    EXPECT_EQ(Process(std::string("<r><if if-value=\"") + no + "\"><k/></if></r>", nullptr), "<r/>") << no;
  // Without any "if-value" the condition reads empty text and fails, so the element goes together
  // with its child.
  EXPECT_EQ(Process("<r><if><k/></if></r>", nullptr), "<r/>");
}

// Neither a missing document nor one without a document element is touched,
// even with an item whose values could expand.
TEST(ConditionalXmlTest, NoDocumentDoesNothing) {
  // The item holds a value, so expansion would start if a root were found; only the missing
  // document or root stops it.
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("k", Variant("1"));
  ProcessXML(nullptr, item.get());
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  // A comment is a legal child of a document but not its root element. Its text looks like a
  // placeholder, so any change to it would be seen below.
  xmlNodePtr comment = xmlNewDocComment(doc, reinterpret_cast<const xmlChar*>("[k]"));
  // From here the document owns the comment, and freeing the document frees both.
  xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), comment);
  ProcessXML(doc, item.get());
  EXPECT_EQ(xmlDocGetRootElement(doc), nullptr);
  ASSERT_EQ(doc->children, comment);
  EXPECT_EQ(comment->next, nullptr);
  // The content is compared as well as the links, since the node could survive with its text
  // expanded.
  EXPECT_STREQ(reinterpret_cast<const char*>(comment->content), "[k]");
  xmlFreeDoc(doc);
}

}  // namespace
