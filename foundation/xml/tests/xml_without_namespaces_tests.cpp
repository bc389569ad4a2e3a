/*
 * Checks LoadXMLWithoutNamespaces and CopyXMLNodeWithoutNamespaces, which rebuild XML with plain
 * names so that elements and attributes can be found without their prefixes. The table cases save
 * the copy into a temporary folder through Body and compare the text with the expected XML. The
 * other tests look nodes up by name, bind the copy, copy into a loaded document, and check that an
 * external entity's file is not opened and that malformed input throws.
 */
#include "foundation/xml/xml_without_namespaces.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::testing::ReadFile;
using solvan::testing::TempFolder;

namespace {

// The document as it saves, without its declaration line.
std::string Body(IXMLDocument* doc, const TempFolder& folder) {
  const std::string file = folder.File("copy.xml");
  doc->SaveToFile(file);
  std::string text = ReadFile(file);
  // Without a line end, find gives npos, npos + 1 wraps to 0 and nothing is erased.
  text.erase(0, text.find('\n') + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A declaration such as xmlns:m becomes an ordinary attribute m, while a plain xmlns disappears.
// Text that holds more than whitespace keeps its blanks, as " keep me " shows.
TEST(XmlWithoutNamespaces, RepliesReadByPlainNames) {
  TempFolder folder("solvan-xml-nons");
  const struct {
    const char* name;
    std::string reply;
    const char* copy;
  } cases[] = {
      {"default namespace dropped",
       "<MediaInfo xmlns=\"http://music.example/schema\"><track omp=\"a1\"><annotation>song</annotation></track>"
       "</MediaInfo>",
       "<MediaInfo><track omp=\"a1\"><annotation>song</annotation></track></MediaInfo>"},
      {"prefixed element", "<m:MediaInfo xmlns:m=\"urn:m\"><m:track omp=\"1\"/></m:MediaInfo>",
       "<MediaInfo m=\"urn:m\"><track omp=\"1\"/></MediaInfo>"},
      {"prefixed attribute", "<r xmlns:xsi=\"urn:xsi\"><t xsi:type=\"song\"/></r>", "<r xsi=\"urn:xsi\"><t type=\"song\"/></r>"},
      {"CDATA, comments, instructions and blank text dropped",
       "<r>\n  <!-- c -->\n  <a><![CDATA[raw]]></a>\n  <?pi x?>\n  <b> keep me </b>\n</r>", "<r><a/><b> keep me </b></r>"},
      {"a prefix the parser could not resolve goes too", "<r xmlns:a=\"urn:a\"><b:c x:y=\"1\" xml::z=\"2\"/></r>",
       "<r a=\"urn:a\"><c y=\"1\" z=\"2\"/></r>"},
      {"the last text of an element holds", "<r>one<x/>two</r>", "<r><x/>two</r>"},
      {"the document's own encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>Caf\xE9</r>",
       "<r>Caf\xC3\xA9</r>"},
      {"entities: the standard ones read, others not expanded",
       "<!DOCTYPE r [<!ENTITY e \"inner\">]><r a=\"x&amp;y\">&e;<q>&lt;t&gt;</q></r>",
       "<r a=\"x&amp;y\"><q>&lt;t&gt;</q></r>"},
  };
  for (const auto& c : cases) {
    ComPtr<IXMLDocument> copy = LoadXMLWithoutNamespaces(c.reply);
    EXPECT_EQ(Body(copy.get(), folder), c.copy) << c.name;
  }
}

TEST(XmlWithoutNamespaces, TheCopyIsFoundAndBoundByPlainNames) {
  ComPtr<IXMLDocument> copy = LoadXMLWithoutNamespaces(
      "<?xml version=\"1.0\"?>\n<MediaInfo xmlns=\"http://music.example/schema\" xmlns:a=\"urn:a\">\n"
      "  <a:track omp=\"7\">\n    <annotation>Song</annotation>\n  </a:track>\n</MediaInfo>\n");
  ComPtr<IXMLNode> root = copy->GetDocumentElement();
  EXPECT_FALSE(root->HasAttribute("xmlns"));
  EXPECT_EQ(root->GetAttribute("a"), "urn:a");
  ComPtr<IXMLNode> track = root->FindChildElement("track");
  ASSERT_TRUE(track);
  ComPtr<IXMLNode> annotation = track->FindChildElement("annotation");
  ASSERT_TRUE(annotation);
  EXPECT_EQ(annotation->GetText(), "Song");
  // A binding binds the copy.
  xml_binding::NodeObject* bound =
      xml_binding::BindRoot(copy.get(), "MediaInfo", &xml_binding::Make<xml_binding::PlainNode>);
  // The pointer refers to an object that the document owns, so copy has to outlive it. BindRoot
  // has set aside the plain objects behind root, track and annotation, and the children are
  // reached anew from the bound root.
  EXPECT_EQ(bound->Child("track")->ElementText("annotation"), "Song");
  EXPECT_EQ(bound->Child("track")->Attr("omp"), "7");
}

TEST(XmlWithoutNamespaces, CopyingIntoALoadedDocumentChangesIt) {
  TempFolder folder("solvan-xml-nons");
  ComPtr<IXMLDocument> source = solvan::xml::LoadXMLDocumentFromText("<p:a xmlns:p=\"urn:p\"><p:b>t</p:b></p:a>");
  ComPtr<IXMLDocument> target = solvan::xml::LoadXMLDocumentFromText("<root><old/></root>");
  // The source element itself is not copied: its attributes and children join those of root, so
  // the result has no element a, and b follows old.
  CopyXMLNodeWithoutNamespaces(source->GetDocumentElement().get(), target->GetDocumentElement().get());
  EXPECT_TRUE(target->GetModified());
  EXPECT_EQ(Body(target.get(), folder), "<root p=\"urn:p\"><old/><b>t</b></root>");
}

TEST(XmlWithoutNamespaces, AnExternalEntityIsNeitherExpandedNorRead) {
  TempFolder folder("solvan-xml-nons");
  const std::string secret = folder.Write("secret.txt", "top secret");
  // Non-blocking, so that the read below returns -1 at once when no event is waiting. The watch is
  // added after the file is written, so the writing itself gives no event and only an access
  // during the load can.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
  ComPtr<IXMLDocument> copy = LoadXMLWithoutNamespaces("<!DOCTYPE r [<!ENTITY f SYSTEM \"file://" + secret +
                                                       "\">]><r a=\"1\">&f;<q>t</q></r>");
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the entity's file was opened";
  close(watch);
  EXPECT_EQ(Body(copy.get(), folder), "<r a=\"1\"><q>t</q></r>");
}

TEST(XmlWithoutNamespaces, AMalformedReplyFailsWithTheParsersMessage) {
  try {
    // Two things are wrong here, the end tag that does not match track and the MediaInfo left
    // open; the message expected is the one for the latter.
    LoadXMLWithoutNamespaces("<MediaInfo><track></MediaInfo>");
    FAIL() << "a malformed reply loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid XML at line 1 : Premature end of data in tag MediaInfo line 1");
  }
  EXPECT_THROW(LoadXMLWithoutNamespaces(""), std::runtime_error);
}

}  // namespace
