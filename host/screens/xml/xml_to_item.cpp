/*
 * Flattens loosely written XML into a dictionary with dotted lower-case keys. The scanner delivers
 * one part at a time, and a stack of open element names supplies the key: text is stored under the
 * path, attributes under the path plus their own name.
 */
#include "host/screens/xml/xml_to_item.h"

#include "host/screens/xml/tolerant_xml_scanner.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::screens::kXmlToItemMaxDepth;

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

std::string JoinElementPath(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '.';
    out += names[i];
  }
  return out;
}

ComPtr<TDictionary> XMLToItem(std::string_view text) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  solvan::screens::TTolerantXmlScanner scanner(text);
  solvan::screens::TXmlPart part;
  std::vector<std::string> path;
  using Kind = solvan::screens::TXmlPart::Kind;
  while (scanner.Next(part)) {
    switch (part.kind) {
      case Kind::StartTag:
      case Kind::EmptyTag: {
        std::string name = Lower(part.name);
        if (part.kind == Kind::StartTag) {
          // At the depth limit reading stops, and what was gathered so far is the answer.
          if (path.size() >= kXmlToItemMaxDepth) return item;
          path.push_back(name);
        }
        // For <A><B X="1"> the key is "a.b.x". An empty tag was not pushed, as no end tag will pop
        // it, so its attributes are keyed under the enclosing path.
        std::string prefix = JoinElementPath(path) + ".";
        for (auto& [attr, value] : part.attributes) item->SetValue(prefix + Lower(attr), Variant(std::move(value)));
        break;
      }
      case Kind::EndTag: {
        std::string name = Lower(part.name);
        // Searches from the innermost name outwards, so a forgotten end tag is closed along with
        // its parent: </a> on the path a.b empties it. An end tag that matches nothing is ignored.
        for (size_t i = path.size(); i-- > 0;) {
          if (path[i] == name) {
            path.resize(i);
            break;
          }
        }
        break;
      }
      case Kind::Text:
      case Kind::CData: item->SetValue(JoinElementPath(path), Variant(std::move(part.text))); break;
    }
  }
  return item;
}
