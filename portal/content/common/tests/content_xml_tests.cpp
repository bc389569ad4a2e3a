// Replies into documents, XPath on them, node texts, the extractors and the
// error texts a plug-in's users and logs see.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/content/common/content_error.h"
#include "portal/content/common/content_xml.h"
#include "portal/testing/loopback_portal.h"

namespace xml = solvan::portal::content::xml;
using solvan::portal::testing::TLoopbackPortal;

namespace {

// Builds a portal answer; the content type defaults to XML, and only the DTD needs another.
solvan::portal::testing::TFixture fixture(int status, std::string body, std::string type = "text/xml") {
  solvan::portal::testing::TFixture f;
  f.Status = status;
  f.Body = std::move(body);
  f.ContentType = std::move(type);
  return f;
}

// A function of its own, so that the checked expression has a short text, "answer(hr)", to appear
// in the error.
HRESULT answer(HRESULT hr) { return hr; }
// The expected errors below contain this function's name and the text of its expression, so
// renaming either changes them.
void call_answering(HRESULT hr) { CONTENT_CHECK(answer(hr)); }

// Gives the text of the exception, or a marker that equals none of the expected errors, so a call
// that fails to raise shows up in the comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// The texts of the nodes, joined by "|".
std::string texts(const xml::node_list& list) {
  std::string out;
  // The separator depends on out being empty, so empty texts at the start leave no "|" behind.
  xml::for_each(list, [&](const xml::node& n) { out += (out.empty() ? "" : "|") + xml::text(n); });
  return out;
}

// Two forms are told apart: "ERROR: detail at ..." when there is something to say, and "ERROR at
// ..." when there is not. The second argument of xml_http_request is true when the first is the
// XML itself and false when it is an address.
TEST(ContentXmlErrors, LoadingXPathAndHostCallsRaiseTheirForms) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string expected;
  };
  // S_FALSE raises as well: the check accepts only S_OK, not every success code. A query that is
  // valid but yields a number, such as count(//a), is refused too.
  const Case cases[] = {
      {"a call answering a failure", [] { call_answering(E_FAIL); },
       "ERROR: 0x80004005 at content_xml_tests.cpp : {anonymous}::call_answering (answer(hr))"},
      {"a call answering a success code other than 0", [] { call_answering(S_FALSE); },
       "ERROR: 0x1 at content_xml_tests.cpp : {anonymous}::call_answering (answer(hr))"},
      {"no match for the single node", [] { xml::xpath_eval_single(xml::xml_http_request("<a/>", true), "//x"); },
       "ERROR at content_xml.cpp : xml::xpath_eval_single"},
      {"an expression that is no XPath", [] { xml::xpath_eval(xml::xml_http_request("<a/>", true), "//["); },
       "ERROR: Invalid expression at content_xml.cpp : xml::xpath_eval"},
      {"a prefix never declared", [] { xml::xpath_eval(xml::xml_http_request("<a/>", true), "//o:Result"); },
       "ERROR: Undefined namespace prefix at content_xml.cpp : xml::xpath_eval"},
      {"a value, not nodes", [] { xml::xpath_eval(xml::xml_http_request("<a/>", true), "count(//a)"); },
       "ERROR: The expression does not select nodes at content_xml.cpp : xml::xpath_eval"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.run), c.expected) << c.what;

  // Text that is not well-formed: the parser's own description, then where.
  std::string unclosed = error_of([] { xml::xml_http_request("<a><b>", true); });
  // Only the frame of the message is checked, since the wording in the middle belongs to the
  // parser.
  EXPECT_EQ(unclosed.rfind("ERROR: ", 0), 0u) << unclosed;
  EXPECT_NE(unclosed.find(" at content_xml.cpp : xml::xml_http_request"), std::string::npos) << unclosed;
  EXPECT_EQ(unclosed.find("ERROR at"), std::string::npos) << unclosed;
  // An empty reply is no document and raises like any other broken one.
  EXPECT_EQ(error_of([] { xml::xml_http_request("", true); }).rfind("ERROR: ", 0), 0u);
  // A raised error leaves no stale information for the next failure.
  EXPECT_EQ(error_of([] { xml::xpath_eval_single(xml::xml_http_request("<a/>", true), "b"); }),
            "ERROR at content_xml.cpp : xml::xpath_eval_single");
}

// An empty list is a normal answer for xpath_eval, while xpath_eval_single raises when nothing
// matches, as tested above.
TEST(ContentXml, NoMatchIsAnEmptyListAndTheSingleFormFindsTheFirst) {
  xml::document doc = xml::xml_http_request("<a><b>1</b><b>2</b></a>", true);
  EXPECT_EQ(xml::xpath_eval(doc, "//x").getLength(), 0);
  EXPECT_EQ(xml::text(xml::xpath_eval_single(doc, "//b")), "1");
}

// A search reply with its namespaces, as the plug-ins query them.
const char* const kReply =
    "<o:ResultSet xmlns:o='urn:orvel:srchmv' xmlns:t='urn:orvel:theater'>"
    "<o:Result id='1'><t:Name>Rex</t:Name><t:PostalAddress><t:Street>Main</t:Street>"
    "<t:Municipality>Oslo</t:Municipality></t:PostalAddress>"
    "<Rating type='users'>3</Rating><Rating type='critics'>4</Rating>"
    "<Stream bitrate='300' url='a'/><Stream bitrate='1500' url='b'/><Stream bitrate='768' url='c'/></o:Result>"
    "<o:Result id='2'><t:Name>Odeon</t:Name></o:Result>"
    "</o:ResultSet>";

TEST(ContentXml, XPathWithDeclaredPrefixesUnionsAttributesAndPredicates) {
  xml::document doc = xml::xml_http_request(kReply, true);
  ASSERT_EQ(doc.setProperty("SelectionLanguage", "XPath"), S_OK);
  // Two blanks between the declarations and both kinds of quotes are accepted.
  ASSERT_EQ(doc.setProperty("SelectionNamespaces", "xmlns:o='urn:orvel:srchmv'  xmlns:t=\"urn:orvel:theater\""),
            S_OK);
  // The context for the relative expressions below, which search only inside the first result.
  xml::node first = xml::first(xml::xpath_eval(doc, "//o:Result"));
  struct Case {
    const xml::node& context;
    const char* xpath;
    const char* expected;
  };
  // Bitrates are compared as numbers: 300 and 768 pass and 1500 does not, although as text "1500"
  // would sort before "768".
  const Case cases[] = {
      {doc, "//o:Result/@id", "1|2"},
      {first, "t:PostalAddress/t:Municipality|t:Name", "Rex|Oslo"},  // document order, not the union's
      {first, "Rating[@type='critics']", "4"},
      {first, "Stream[@bitrate<=768]/@url", "a|c"},
      {first, "t:Name/text()", "Rex"},
      {doc, "/o:ResultSet/o:Result[2]/t:Name", "Odeon"},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(xml::xpath_eval(c.context, c.xpath)), c.expected) << c.xpath;
  EXPECT_EQ(xml::xpath_eval(doc, "//o:Result").getLength(), 2);

  // Declarations replace the earlier ones; a text that declares nothing properly is refused.
  ASSERT_EQ(doc.setProperty("SelectionNamespaces", "xmlns:x='urn:orvel:srchmv'"), S_OK);
  // The prefix is only a local name for the address: x finds the same two elements that o found
  // before, and o is now unknown.
  EXPECT_EQ(xml::xpath_eval(doc, "//x:Result").getLength(), 2);
  EXPECT_NE(error_of([&] { xml::xpath_eval(doc, "//o:Result"); }).find("Undefined namespace prefix"),
            std::string::npos);
  // In order: a value without quotes, a quote never closed, a name without xmlns, and an empty
  // prefix.
  for (const char* bad : {"xmlns:o=urn", "xmlns:o='urn", "o='urn'", "xmlns:='u'"})
    EXPECT_EQ(doc.setProperty("SelectionNamespaces", bad), E_INVALIDARG) << bad;
  EXPECT_EQ(doc.setProperty("SelectionLanguage", "XSLPattern"), E_INVALIDARG);
  EXPECT_EQ(doc.setProperty("NoSuchProperty", "1"), E_INVALIDARG);
}

TEST(ContentXml, TextIsTheTrimmedDescendantTextAndBlankTextIsDropped) {
  // The blanks around <b> are dropped while parsing, so /a/node() finds one node and not three.
  xml::document doc = xml::xml_http_request("<a> <b>x</b> </a>", true);
  EXPECT_EQ(xml::text(xml::xpath_eval_single(doc, "/a")), "x");
  EXPECT_EQ(xml::xpath_eval(doc, "/a/node()").getLength(), 1);
  // The byte E9 is read by the declared encoding and comes out as the UTF-8 pair C3 A9. CDATA
  // counts as text, and only the outer white space is trimmed: the blanks between the words stay.
  xml::document mixed = xml::xml_http_request(
      "<?xml version='1.0' encoding='ISO-8859-1'?><a>\n  caf\xE9 <b>and <![CDATA[<tea>]]></b>\t</a>", true);
  EXPECT_EQ(xml::text(mixed), "caf\xC3\xA9 and <tea>");
}

// Replies come from the network: nothing they name is fetched or expanded.
TEST(ContentXml, RepliesNeverLoadOutsideFilesDtdsOrEntities) {
  TLoopbackPortal portal(false);
  // The word "leaked" can enter a result only if this file was fetched and its entity expanded.
  portal.Set("/evil.dtd", fixture(200, "<!ENTITY e 'leaked'>", "application/xml-dtd"));
  const std::string dtd = "http://127.0.0.1:" + std::to_string(portal.Port()) + "/evil.dtd";
  // An outside entity from a file and from the portal, an outside DTD, a parameter entity, and
  // entities nested inside the reply, where b would grow to fifty letters.
  const std::string replies[] = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><r>[&e;]</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM '" + dtd + "'>]><r>[&e;]</r>",
      "<!DOCTYPE r SYSTEM '" + dtd + "'><r>[&e;]</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><r>[]</r>",
      "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]><r b='&b;'>[&b;]</r>",
  };
  for (const std::string& reply : replies) {
    std::string got;
    try {
      xml::document doc = xml::xml_http_request(reply, true);
      // Reads the text in two ways, from the whole document and from a selected node.
      got = xml::text(doc) + xml::text(xml::first(xml::xpath_eval(doc, "/r/@b|/r")));
    } catch (const std::exception& e) {
      got = e.what();  // refusing the reply is as good
    }
    EXPECT_EQ(got.find("leaked"), std::string::npos) << reply;
    // The replies' elements hold no such run themselves, so finding one would mean the nested
    // entity was expanded.
    EXPECT_EQ(got.find("aaaa"), std::string::npos) << reply;
  }
  // Looking at the texts is not enough: a file could be fetched and then ignored. An empty log
  // shows that no request was made at all.
  EXPECT_TRUE(portal.Log().empty());
}

// A status other than success, a scheme other than http or https and a refused connection each
// raise with a detail of their own.
TEST(ContentXml, FromAnAddressOverHttpOnly) {
  TLoopbackPortal portal(false);
  portal.Set("/feed.xml", fixture(200, "<rss><item>one</item></rss>"));
  portal.Set("/gone.xml", fixture(404, "<error/>"));
  const std::string base = "http://127.0.0.1:" + std::to_string(portal.Port());
  EXPECT_EQ(xml::text(xml::xml_http_request(base + "/feed.xml", false)), "one");
  EXPECT_EQ(error_of([&] { xml::xml_http_request(base + "/gone.xml", false); }),
            "ERROR: Failed to open file : 404 at content_xml.cpp : xml::xml_http_request");
  EXPECT_EQ(error_of([] { xml::xml_http_request("file:///etc/hostname", false); }),
            "ERROR: Only http and https addresses are loaded at content_xml.cpp : xml::xml_http_request");
  EXPECT_EQ(error_of([] {
              xml::xml_http_request("http://127.0.0.1:" + std::to_string(TLoopbackPortal::RefusedPort()) + "/", false);
            }),
            "ERROR: Connect failed at content_xml.cpp : xml::xml_http_request");
}

// A missing element gives an empty text, but one that is present without a number counts as 0 and
// gives "0 B". For " -12x" the blank is skipped and reading stops at the "x", leaving -12.
TEST(ContentXml, ExtractorsOnPresentMissingAndNonNumericElements) {
  xml::document doc = xml::xml_http_request("<r><s>2048</s><t>abc</t><d>75</d><n> -12x</n></r>", true);
  struct Case {
    xml::extractor_t extractor;
    const char* xpath;
    const char* expected;
  };
  const Case cases[] = {
      {xml::first_size_text, "/r/s", "2.0 KB"},
      {xml::first_size_text, "/r/t", "0 B"},
      {xml::first_size_text, "/r/missing", ""},
      {xml::first_size_text, "/r/n", "-12 B"},
      {xml::first_duration_text, "/r/d", "1 min 15 sec"},
      {xml::first_duration_text, "/r/missing", ""},
      {xml::first_text_or_empty, "/r/t", "abc"},
      {xml::first_text_or_empty, "/r/missing", ""},
      {xml::first_text, "/r/d", "75"},
  };
  for (const Case& c : cases)
    EXPECT_EQ((xml::xpath_evaluator_t{c.xpath, c.extractor})(doc), c.expected) << c.xpath;
  // first_text raises on an empty list, where first_text_or_empty answers "". The text is the bare
  // "xml::first", without the ERROR form.
  EXPECT_EQ(error_of([&] { xml::first_text(xml::xpath_eval(doc, "/r/missing")); }), "xml::first");
  EXPECT_THROW(xml::first(xml::xpath_eval(doc, "/r/missing")), std::out_of_range);
  // An evaluator can be made without an extractor; that shows only when it is called.
  EXPECT_THROW((xml::xpath_evaluator_t{"/r/s", {}})(doc), std::bad_function_call);
  // A number too large for 32 bits stops at the maximum and does not wrap.
  EXPECT_EQ(xml::leading_number("99999999999"), INT32_MAX);
}

TEST(ContentXml, NodeListGuardsItsPositions) {
  xml::node_list empty;
  EXPECT_EQ(empty.getLength(), 0);
  EXPECT_EQ(error_of([&] { empty.getNode(0); }), "node list not initialized");
  // The sign is checked first, so a negative position gives the same error with or without a list.
  EXPECT_EQ(error_of([&] { empty.getNode(-1); }), "Invalid position");  // before the list is looked at
  xml::node_list two = xml::xpath_eval(xml::xml_http_request("<a><b>1</b><b>2</b></a>", true), "//b");
  EXPECT_EQ(xml::text(two.getNode(1)), "2");
  EXPECT_EQ(error_of([&] { two.getNode(-1); }), "Invalid position");
  // The upper end is not checked beforehand: item() answers S_FALSE for position 2 of two nodes,
  // and the check on the call turns that 0x1 into the error.
  EXPECT_EQ(error_of([&] { two.getNode(2); }),
            "ERROR: 0x1 at content_xml.cpp : xml::node_list::getNode (item(position, &out))");
  // A node keeps its document alive after every other handle went.
  xml::node kept = two.getNode(0);
  // The document was a temporary and this drops the list as well, so kept is the last handle on
  // it.
  two = xml::node_list();
  EXPECT_EQ(xml::text(kept), "1");
  // The walk stops at the first exception and passes it on.
  int calls = 0;
  // An absolute path still reaches the root of the document from the kept node.
  xml::node_list again = xml::xpath_eval(kept, "/a/b");
  EXPECT_THROW(xml::for_each(again,
                             [&](const xml::node&) {
                               ++calls;
                               throw std::runtime_error("stop");
                             }),
               std::runtime_error);
  // The list has two nodes, so a count of 1 shows that the second was not visited.
  EXPECT_EQ(calls, 1);
}

}  // namespace
