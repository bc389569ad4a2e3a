/*
 * Drives the push parser with small documents, written to a temporary folder or held in string
 * streams, and compares what its steps report with lists written out by hand. RecordingParser
 * overrides the virtual steps: its start and end steps note what they were given, may ask for a
 * stop, and then call the base step, which fires the owner's event. Tests that need a single fact
 * hook an event on a plain TSaxParser instead. ErrorOf turns the outcome of ParseFile into text,
 * so success and failure are compared the same way. Several tests reuse one parser after a failed
 * parse and so rely on each parse starting clean.
 */
#include "foundation/xml/sax_parser.h"
#include "foundation/objects/intf_object.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using solvan::oleauto::VariantToString;
using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

namespace fs = std::filesystem;

// Records every step it sees as one line.
class RecordingParser : public TSaxParser {
 public:
  // Start and end steps share this list, so an element that opens and closes adds two lines. It is
  // not emptied between parses.
  std::vector<std::string> seen;
  // Filled by the name step, which also runs with BuildElements off, when seen stays empty.
  std::vector<std::string> names;
  // Element names at which to ask for a stop, and the ErrorText to set then. A name left at its
  // default matches nothing, since an XML name has at least one character.
  std::string stop_at_start, stop_at_end, error_at_stop;

 protected:
  void ElementNameSeen(std::string_view name) override { names.emplace_back(name); }
  void StartElement(TSaxElement& e, bool& Continue) override {
    std::string line = "start " + e.Name + " parent=" + (e.Parent ? e.Parent->Name : "-");
    for (int i = 0; i < e.Attributes->Count(); ++i)
      line += " " + e.Attributes->GetName(i) + "=" + VariantToString(e.Attributes->GetValueAt(i));
    // Reads the attributes by index, beside the dictionary above: two that share a local name both
    // appear here but only once there. The empty value for an index out of range ends the loop, so
    // an attribute with an empty value would end it early too.
    for (int i = 0; !AttributeValue(i).empty(); ++i) line += " [" + AttributeValue(i) + "]";
    seen.push_back(line);
    // The line is recorded before the stop is asked for, so the stopping step counts in seen.
    if (e.Name == stop_at_start) Stop(Continue);
    // The base step is what calls OnElementStart; without this call the owner's event would not
    // run.
    TSaxParser::StartElement(e, Continue);
  }
  void EndElement(TSaxElement& e, bool& Continue) override {
    seen.push_back("end " + e.Name + " text=" + e.Text);
    if (e.Name == stop_at_end) Stop(Continue);
    TSaxParser::EndElement(e, Continue);
  }

 private:
  // The cleared flag ends the parse, and a non-empty text replaces the parser's own message. With
  // error_at_stop empty the caller gets the general "Parsing was stopped" error.
  void Stop(bool& Continue) {
    Continue = false;
    ErrorText = error_at_stop;
  }
};

class SaxParserTest : public testing::Test {
 protected:
  // Attribute items serve IDispatch from the suite's staged type library.
  static void SetUpTestSuite() {
    // The environment variable wins when it is set and not empty; otherwise the path compiled in
    // through the macro of the same name is used.
    const char* stage = std::getenv("SOLVAN_STAGE_DIR");
    UseSuiteTypeLibraryFile(std::string(stage && *stage ? stage : SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = folder_.File(name);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  static std::string ErrorOf(TSaxParser& parser, const std::string& file) {
    try {
      parser.ParseFile(file);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  solvan::testing::TempFolder folder_{"sax"};
};

// The namespace declaration on tv is not reported as an attribute. Title's text joins plain text,
// entities and a CDATA section, and is trimmed as a whole; programme holds only blanks of its own,
// so its text ends up empty.
TEST_F(SaxParserTest, StepsComeInDocumentOrderWithParentsAttributesAndTrimmedText) {
  const std::string file = Write("a.xml",
                                 "<?xml version=\"1.0\"?>\n"
                                 "<tv xmlns:x=\"urn:x\" source=\"a &amp; b\">\n"
                                 "  <programme start=\"1\" x:channel=\"c1\" channel=\"c2\">\n"
                                 "    <title lang=\"en\">  The &lt;News&gt; <![CDATA[& more]]>\t</title>\n"
                                 "  </programme>\n"
                                 "  <!-- a comment --><channel id=\"c1\"/>\n"
                                 "</tv>\n");
  RecordingParser parser;
  int events = 0;
  parser.OnElementStart = [&](TSaxParser& p, TSaxElement& e, bool&) {
    // The element is already on the open stack when its start event runs.
    EXPECT_EQ(&e, p.CurrentElement());
    ++events;
  };
  parser.OnElementEnd = [&](TSaxParser&, TSaxElement&, bool&) { ++events; };
  parser.ParseFile(file);
  EXPECT_EQ(parser.seen, (std::vector<std::string>{
                             "start tv parent=- source=a & b [a & b]",
                             // A prefixed attribute is stored under its local name; the later one wins.
                             "start programme parent=tv start=1 channel=c2 [1] [c1] [c2]",
                             "start title parent=programme lang=en [en]",
                             "end title text=The <News> & more",
                             "end programme text=",
                             "start channel parent=tv id=c1 [c1]",
                             "end channel text=",
                             "end tv text=",
                         }));
  // Four elements, each with one start and one end event.
  EXPECT_EQ(events, 8);
  EXPECT_EQ(parser.CurrentElement(), nullptr);
  EXPECT_EQ(parser.AttributeValue(0), "");
}

TEST_F(SaxParserTest, TextSplitAcrossChunksArrivesWhole) {
  // A megabyte of text crosses many reads of the file and many library chunks.
  std::string big, expected;
  // Both strings grow in step, but the length test is on the decoded one: each "&amp;" takes five
  // bytes in the file and one in the result.
  for (int i = 0; expected.size() < 1024 * 1024; ++i) {
    big += "line " + std::to_string(i) + " &amp; more\n";
    expected += "line " + std::to_string(i) + " & more\n";
  }
  // The parser trims the last newline, as it does the one right after the opening tag of b.
  expected.pop_back();
  const std::string file = Write("big.xml", "<a><b>\n" + big + "</b></a>");
  TSaxParser parser;
  std::string text;
  parser.OnElementEnd = [&](TSaxParser&, TSaxElement& e, bool&) {
    // The end of a comes after that of b, with an empty text of its own; without the name test it
    // would overwrite the result.
    if (e.Name == "b") text = e.Text;
  };
  parser.ParseFile(file);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
}

TEST_F(SaxParserTest, WithoutBuildingOnlyNamesAreSeen) {
  const std::string file = Write("a.xml", "<a><b x=\"1\">t</b><c/></a>");
  RecordingParser parser;
  parser.BuildElements = false;
  bool event = false;
  parser.OnElementStart = parser.OnElementEnd = [&](TSaxParser&, TSaxElement&, bool&) { event = true; };
  parser.ParseFile(file);
  EXPECT_EQ(parser.names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(parser.seen.empty());
  EXPECT_FALSE(event);
}

TEST_F(SaxParserTest, StepsStopTheParse) {
  const std::string file = Write("a.xml", "<a><b><c/></b><d/></a>");
  struct {
    const char* at_start;
    const char* at_end;
    const char* error_text;
    const char* error;
    size_t steps;  // seen before the stop, the stopping one included
  } cases[] = {
      {"b", "", "", "Failed to parse data from file FILE : Parsing was stopped", 2},
      {"b", "", "Failed to save program", "Failed to save program", 2},
      {"", "c", "canceled", "canceled", 4},
  };
  // Start of b is the second step (a, b); end of c is the fourth (a, b, c, end c). A full parse of
  // the four elements gives eight.
  for (const auto& c : cases) {
    RecordingParser parser;
    parser.stop_at_start = c.at_start;
    parser.stop_at_end = c.at_end;
    parser.error_at_stop = c.error_text;
    std::string expected = c.error;
    // The path is known only at run time, so FILE in the table stands for it; the cases with their
    // own error text do not contain it.
    if (size_t p = expected.find("FILE"); p != std::string::npos) expected.replace(p, 4, file);
    EXPECT_EQ(ErrorOf(parser, file), expected);
    EXPECT_EQ(parser.seen.size(), c.steps) << c.error;
    // The same parser reads the next file from a clean start.
    parser.stop_at_start = parser.stop_at_end = "";
    parser.seen.clear();
    EXPECT_EQ(ErrorOf(parser, file), "no error");
    EXPECT_EQ(parser.seen.size(), 8u);
    EXPECT_EQ(parser.ErrorText, "");
  }
}

TEST_F(SaxParserTest, AnErrorRaisedByAnEventReachesTheCaller) {
  const std::string file = Write("a.xml", "<a><b/><c/></a>");
  TSaxParser parser;
  int ends = 0;
  parser.OnElementEnd = [&](TSaxParser&, TSaxElement&, bool&) {
    ++ends;
    throw std::runtime_error("Failed to save program");
  };
  // The message arrives without the "Failed to parse data" prefix. The end of b throws first, and
  // the count of one shows that no later end event ran.
  EXPECT_EQ(ErrorOf(parser, file), "Failed to save program");
  EXPECT_EQ(ends, 1);
}

TEST_F(SaxParserTest, FilesThatCannotBeRead) {
  TSaxParser parser;
  EXPECT_EQ(ErrorOf(parser, ""), "The file \"\" does not exist");
  EXPECT_EQ(ErrorOf(parser, folder_.File("missing.xml")),
            "The file \"" + folder_.File("missing.xml") + "\" does not exist");
  struct {
    const char* name;
    const char* text;
    const char* reason;  // part of the reader's message
  } cases[] = {
      {"mismatch.xml", "<a><b></a>", "mismatch"},
      {"truncated.xml", "<a><b>text", "line 1"},
      {"empty.xml", "", "empty"},
      {"two-roots.xml", "<a/><b/>", "Extra content"},
      {"bad-utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff\xfe</a>", "line 1"},
  };
  // One parser goes through all the failures in turn, so a failed parse must not leave state that
  // spoils the next.
  for (const auto& c : cases) {
    const std::string file = Write(c.name, c.text);
    const std::string error = ErrorOf(parser, file);
    EXPECT_EQ(error.rfind("Failed to parse data from file " + file + " : ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(SaxParserTest, ExternalEntitiesStayUnexpanded) {
  const std::string secret = Write("secret.txt", "SECRET");
  const std::string dtd = Write("outer.dtd", "<!ENTITY fromdtd \"DTD\">");
  const std::string file = Write("a.xml",
                                 "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE a SYSTEM \"" + dtd + "\" [\n"
                                 "  <!ENTITY ext SYSTEM \"file://" + secret + "\">\n"
                                 "  <!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">\n"
                                 "  <!ENTITY inner \"internal\">\n"
                                 "]>\n"
                                 "<a><b>[&ext;]</b><c>[&net;]</c><d v=\"&inner;\">&inner;</d></a>");
  TSaxParser parser;
  std::string texts;
  // Texts are gathered as elements end, so what was seen before a failed parse is still there to
  // check.
  parser.OnElementEnd = [&](TSaxParser&, TSaxElement& e, bool&) {
    texts += e.Name + "=" + e.Text;
    if (e.Attributes->HasName("v")) texts += "(" + VariantToString(e.Attributes->GetValue("v")) + ")";
    texts += ";";
  };
  try {
    parser.ParseFile(file);
  } catch (const std::exception& e) {
    // Refusing the entity may also end the parse; it never reads the file.
    EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
  }
  EXPECT_EQ(texts.find("SECRET"), std::string::npos) << texts;
  // The brackets around the reference show that the text on both sides arrived and nothing came
  // between them.
  EXPECT_NE(texts.find("b=[]"), std::string::npos) << texts;
  // Internal entities are the document's own text and expand.
  EXPECT_NE(texts.find("d=internal(internal)"), std::string::npos) << texts;
}

TEST_F(SaxParserTest, StreamsAreReadLikeFiles) {
  struct {
    const char* text;
    const char* stop_at_end;
    const char* error_text;
    const char* error;  // the start of the error; empty: none
    size_t steps;
  } cases[] = {
      {"<a x=\"1\"><b> t </b><c/></a>", "", "", "", 6},
      {"<a><b>t</b><c>", "", "", "Failed to parse data from stream : ", 4},
      {"", "", "", "Failed to parse data from stream : ", 0},
      {"<a><b/><c/></a>", "b", "", "Failed to parse data from stream : Parsing was stopped", 3},
      {"<a><b/><c/></a>", "b", "canceled", "canceled", 3},
  };
  for (const auto& c : cases) {
    RecordingParser parser;
    parser.stop_at_end = c.stop_at_end;
    parser.error_at_stop = c.error_text;
    std::istringstream stream(c.text);
    std::string error;
    try {
      parser.ParseStream(stream);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // An empty expected error is a prefix of any text, so this line alone would accept a failure;
    // the next one requires that an error appears exactly when the table names one.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    EXPECT_EQ(error.empty(), *c.error == 0) << c.text << ": " << error;
    EXPECT_EQ(parser.seen.size(), c.steps) << c.text;
  }
  // A document larger than one read, and a stream that fails while it is read.
  std::string big = "<a>";
  for (int i = 0; i < 20000; ++i) big += "<b n=\"" + std::to_string(i) + "\"/>";
  std::istringstream stream(big + "</a>");
  RecordingParser parser;
  parser.ParseStream(stream);
  // 20000 elements b give 40000 steps, and a adds two. Index 0 is the start of a, so index 40000
  // is the end of the last b.
  EXPECT_EQ(parser.seen.size(), 40002u);
  EXPECT_EQ(parser.seen[40000], "end b text=");
  std::istringstream broken("<a/>");
  // The text is well formed; the failed state of the stream alone has to raise the error.
  broken.setstate(std::ios::badbit);
  EXPECT_THROW(parser.ParseStream(broken), std::runtime_error);
}

}  // namespace
