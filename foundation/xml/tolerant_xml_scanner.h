// A forgiving XML tag scanner for small documents from the web (play lists):
// it reports start, empty-element and end tags with their attributes, text
// and CDATA, and never fails. Attribute values may be quoted or not, a stray
// "&" stays as it is, an unclosed construct ends at the end of the text.
// Text is whitespace-normalised (trimmed, runs of blanks, tabs and line
// breaks made one blank) and text that is only whitespace is not reported;
// CDATA comes as written. The standard entities and character references
// are decoded in text and attribute values.
//
// It keeps no state beyond its position, so it does not care how the tags
// nest; callers that follow the nesting keep their own (bounded) stack.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvan::xml {

struct TXmlPart {
  enum Kind { StartTag, EmptyTag, EndTag, Text, CData };
  Kind kind = Text;
  std::string name;  // tags: as written
  std::vector<std::pair<std::string, std::string>> attributes;  // in order
  std::string text;  // text and CDATA
};

class TTolerantXmlScanner {
 public:
  explicit TTolerantXmlScanner(std::string_view text) : text_(text) {}
  // The next reported part; false at the end of the text. Comments,
  // processing instructions, the prolog and document types are skipped.
  bool Next(TXmlPart& part);

 private:
  bool ScanTag(TXmlPart& part);
  std::string_view text_;
  size_t pos_ = 0;
};

// The text with the standard entities and character references decoded; an
// "&" that starts none stays.
std::string DecodeXmlEntities(std::string_view text);

// Trimmed, each run of blanks, tabs and line breaks made one blank.
std::string NormaliseXmlWhitespace(std::string_view text);

}  // namespace solvan::xml
