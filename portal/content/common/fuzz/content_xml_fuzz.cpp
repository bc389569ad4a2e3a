// Any bytes as a portal reply: loading fails only with the library's texts,
// create_items walks every node with a table that uses every extractor, and
// the bytes (and every node text) through utf8_to_wide always give valid
// UTF-8 no longer than what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "portal/content/common/content_binding.h"
#include "portal/content/common/content_text.h"
#include "portal/content/common/testing/plain_menu.h"

namespace xml = solvan::portal::content::xml;
namespace xml_binding = solvan::portal::content::xml_binding;
namespace util = solvan::portal::content::util;

namespace {

// Aborts instead of throwing, so a failed check cannot be swallowed by the catch blocks of the
// fuzz target.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte asks for; 9 marks a byte that cannot
    // start a character, 0x80 to 0xBF or 0xF8 and up.
    size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    // A sequence cut off by the end fails here, before s[i + k] is read: for the two bytes E2 82,
    // n is 2 and 0 + 2 >= 2. For n == 0 the extra 1 keeps the test from firing on the last byte.
    if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for n = 1, 2 or 3.
    uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
    for (size_t k = 1; k <= n; ++k) {
      const auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC runs 2, 130, 8364, which is U+20AC.
      cp = cp * 64 + (f & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Rejects what is well formed by bit pattern alone: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach, and ED A0 80 decodes to the surrogate 0xD800.
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

void CheckWide(const std::string& in) {
  std::string out = util::utf8_to_wide(in);
  Check(out.size() <= in.size());
  Check(ValidUtf8(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckWide(bytes);
  xml::document doc;
  try {
    doc = xml::xml_http_request(bytes, true);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // rfind with position 0 is a prefix test, so "ERROR" further inside the text does not pass.
    Check(what.rfind("ERROR", 0) == 0 || what == "xml_http_request failed to load");
    return 0;
  }
  Check(doc.setProperty("SelectionLanguage", "XPath") == S_OK);
  // The table's expressions use the prefixes o and media, so they are bound before any evaluation.
  Check(doc.setProperty("SelectionNamespaces",
                        "xmlns:o='urn:orvel:srchmv' xmlns:media='http://search.yahoo.com/mrss' "
                        "xmlns:m='urn:orvel:movie'") == S_OK);
  // Declared before the table, whose counter holds a pointer to it, so the menu is destroyed after
  // the table.
  solvan::portal::content::testing::TPlainMenu menu;
  const xml_binding::binding_table_t table = {
      {"ItemNum", xml_binding::counter_t{solvan::com::ComPtr<ISolvanMenu>(&menu)}},
      {"summary", xml::xpath_evaluator_t{"*[1]|@*", xml::first_text_or_empty}},
      {"size", xml::xpath_evaluator_t{"@size|size|o:Size", xml::first_size_text}},
      {"duration", xml::xpath_evaluator_t{"media:content/@duration|@duration|*", xml::first_duration_text}},
      {"text", [](const xml::node& n) { return util::utf8_to_wide(xml::text(n)); }},
      {"caption", xml::xpath_evaluator_t{"title|o:Title|text()", xml::first_text}},
  };
  // Attributes are selected as well as elements, so the extractors also run on nodes that have no
  // children.
  xml::node_list all = xml::xpath_eval(doc, "//*|//@*");
  try {
    xml_binding::create_items(&menu, table, all);
    Check(menu.items.size() == static_cast<size_t>(all.getLength()));
  } catch (const std::out_of_range& e) {
    // An extractor may give up on a node this way and end the walk early. The item for that node
    // is expected to be in the menu already, so the count is at least 1, and it equals the node
    // count when the last node raised.
    Check(std::string(e.what()) == "xml::first");
    Check(!menu.items.empty() && menu.items.size() <= static_cast<size_t>(all.getLength()));
  }
  // Runs after a walk that was cut short too, so the values of a partly filled item are checked as
  // well.
  for (const auto& item : menu.items)
    for (const auto& [key, value] : item->values) CheckWide(solvan::oleauto::VariantToString(value));
  return 0;
}
