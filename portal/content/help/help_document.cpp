/*
 * Turns the portal's two XML replies into plain texts for the plug-in. The service list yields an
 * address and a description, and the document fetched from that address yields one joined text.
 * Nothing carries over from one call to the next, and errors raised while parsing pass to the
 * caller.
 */
#include "portal/content/help/help_document.h"

#include "portal/content/common/content_error.h"
#include "portal/content/common/content_xml.h"

namespace solvan::portal::content::help {

namespace {

// Must run before a query that uses o: or pqm:, because the expressions take their prefixes from
// here and not from the reply.
void configure_service_document(xml::document& doc) {
  CONTENT_CHECK(doc.setProperty("SelectionLanguage", "XPath"));
  CONTENT_CHECK(doc.setProperty("SelectionNamespaces", "xmlns:o='urn:orvel' xmlns:pqm='urn:orvel:pqm'"));
}

// The paragraph as the help text shows it, with its two line feeds.
std::string concatenate(const xml::node& n, const std::string& version_text) {
  // Wide texts are UTF-8 here: the node's text goes in whole.
  std::string paragraph = xml::text(n);
  const std::string name = xml::node_name(n);
  if (name == "bul_list") paragraph = " \xC2\xB7 " + paragraph;
  else if (name == "subbul_list") paragraph = "   \xC2\xB7 " + paragraph;
  // Compared after the bullet is put in front, so a bul_list holding VERSION is no longer equal
  // and keeps its word; only an unbulleted paragraph is replaced.
  if (paragraph == "VERSION") paragraph = version_text;
  return paragraph + "\n\n";
}

}  // namespace

std::string page_stamp(const std::string& launch_mode) {
  static const std::pair<const char*, const char*> kStamps[] = {
      {"listFAQ", "2015050080"}, {"listTOS", "2015050081"}, {"listIP", "2015050082"}, {"listPolicy", "2015050083"}};
  for (const auto& [mode, stamp] : kStamps)
    if (launch_mode == mode) return stamp;
  return {};
}

bool find_service(const std::string& service_list, const std::string& launch_mode, std::string& url,
                  std::string& description) {
  xml::document doc = xml::xml_http_request(service_list, true);
  configure_service_document(doc);
  // The launch mode is compared as a value, never pasted into the expression.
  xml::node_list services = xml::xpath_eval(doc, "//o:Service[@pqm:id]");
  for (int32_t i = 0; i < services.getLength(); ++i) {
    xml::node service = services.getNode(i);
    if (xml::text(xml::xpath_eval_single(service, "@pqm:id")) != launch_mode) continue;
    xml::node_list urls = xml::xpath_eval(service, "o:Url");
    xml::node_list descriptions = xml::xpath_eval(service, "o:Desc");
    // The first entry with a matching id decides: a later duplicate is not tried, and url and
    // description stay as the caller passed them.
    if (urls.getLength() == 0 || descriptions.getLength() == 0) return false;
    url = xml::text(xml::first(urls));
    description = xml::text(xml::first(descriptions));
    return true;
  }
  return false;
}

std::string help_text(const std::string& document, const std::string& version_text) {
  xml::document doc = xml::xml_http_request(document, true);
  std::string help;
  // Takes the direct children of LegalDocument in document order; without such an element the
  // result is "".
  xml::for_each(xml::xpath_eval(doc, "//LegalDocument/*"),
                [&](const xml::node& n) { help += concatenate(n, version_text); });
  return help;
}

}  // namespace solvan::portal::content::help
