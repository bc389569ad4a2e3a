/*
 * Turns XML text into a flat dictionary in two stages. The bytes are first brought to UTF-8,
 * through iconv when a mark or declaration names another encoding, otherwise by a validity check
 * with a Windows-1252 fallback. One pass over the scanner's parts then keeps a stack of open
 * element names, and the joined stack forms the key under which an attribute or text is stored.
 */
#include "foundation/xml/xml_to_item.h"

#include <glib.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "foundation/text_utils.h"
#include "foundation/xml/tolerant_xml_scanner.h"

using solvan::com::ComPtr;
using solvan::text::Cp1252ToUtf8;
using solvan::oleauto::Variant;
using solvan::xml::kXmlToItemMaxDepth;

namespace {

// Changes only ASCII letters ('A', 65, becomes 97), so the bytes of multi-byte UTF-8 characters
// pass through intact whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The unsigned casts matter where char is signed: bytes from 0x80 up would otherwise compare as
// negative and be cut off as blanks.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// The encoding a byte-order mark or the XML declaration names; empty when
// neither does (the text is then UTF-8).
std::string DeclaredEncoding(std::string_view text) {
  if (text.substr(0, 2) == "\xFF\xFE") return "UTF-16LE";
  if (text.substr(0, 2) == "\xFE\xFF") return "UTF-16BE";
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return {};
  if (text.substr(0, 5) != "<?xml") return {};
  const std::string_view decl = text.substr(0, text.find("?>"));
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = decl.substr(at + 8);
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return {};
  rest = rest.substr(eq + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  const char quote = rest.front();
  rest.remove_prefix(1);
  return Trimmed(rest.substr(0, rest.find(quote)));
}

// The text in UTF-8: bytes the encoding does not define become U+FFFD.
// False for an encoding the system does not know.
bool ToUtf8(std::string_view text, const std::string& encoding, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1))) return false;
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    const size_t r = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (r != static_cast<size_t>(-1)) break;
    // A full buffer is no failure: iconv has moved in and in_left past what it converted, so the
    // next turn carries on from there.
    if (errno == E2BIG) continue;
    if (errno != EILSEQ) break;  // an incomplete sequence at the end
    // The offending byte is replaced and stepped over; without the step iconv would stop at it
    // again on every turn.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return true;
}

bool IsUtf8Name(std::string name) {
  name = Lower(std::move(name));
  return name.empty() || name == "utf-8" || name == "utf8";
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
  const std::string encoding = DeclaredEncoding(text);
  // Declared outside the branches because text may become a view into it, and that view is still
  // read after them.
  std::string converted;
  // An unknown encoding makes ToUtf8 return false before it writes anything, so the 8-bit branch
  // still sees the original bytes.
  if (!IsUtf8Name(encoding) && ToUtf8(text, encoding, converted)) {
    text = converted;
  } else {
    // 8-bit text: UTF-8, or Windows-1252 when it is not valid UTF-8.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      converted = Cp1252ToUtf8(text);
      text = converted;
    }
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-16 mark, converted
  solvan::xml::TTolerantXmlScanner scanner(text);
  solvan::xml::TXmlPart part;
  std::vector<std::string> path;
  using Kind = solvan::xml::TXmlPart::Kind;
  while (scanner.Next(part)) {
    switch (part.kind) {
      case Kind::StartTag:
      case Kind::EmptyTag: {
        std::string name = Lower(part.name);
        if (part.kind == Kind::StartTag) {
          // With 256 names open, the next start tag ends the scan and its attributes are not
          // stored.
          if (path.size() >= kXmlToItemMaxDepth) return item;
          path.push_back(name);
        }
        std::string prefix = JoinElementPath(path) + ".";
        for (auto& [attr, value] : part.attributes) item->SetValue(prefix + Lower(attr), Variant(std::move(value)));
        break;
      }
      case Kind::EndTag: {
        std::string name = Lower(part.name);
        // Searches from the innermost name outwards and drops whatever was opened inside the
        // match: with a, b, c open, an end tag for b leaves a. An end tag that matches nothing
        // leaves the path alone.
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
