// Text put into an XML file by hand: the characters that would end or
// change the markup, as entities, so the text reads back as it was whether it
// stands in an element or in a double-quoted attribute.
#pragma once

#include <string>
#include <string_view>

namespace solvan::xml {

inline std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace solvan::xml
