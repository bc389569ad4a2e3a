/*
 * Builds the request addresses and turns a downloaded reply into menu items. load_reply parses the
 * text, settles the menu's starting count and hands the document to the feed reader or the search
 * reader, depending on its root. Either reader needs its configure call first, because its XPath
 * expressions use a prefix that is set on the document there. The reader then runs a table of
 * value names and functions over the matched nodes. Nothing is kept between calls; the bandwidth
 * is passed down to wherever a feed's media content is chosen.
 */
#include "portal/content/clipseek/clipseek_results.h"

#include <cctype>
#include <cstdint>

#include "foundation/net/download.h"
#include "portal/content/common/content_binding.h"
#include "portal/content/common/content_dispatch.h"
#include "portal/content/common/content_error.h"
#include "portal/content/common/content_text.h"

namespace solvan::portal::content {

namespace {

// Each item carries the stamp of the reader that made it. The tests see the feed's stamp sent as
// the page stamp's "space-id" once a feed item is played.
const char* const kResultStamp = "2015050079";
const char* const kFeedStamp = "2015050077";

// An unsigned decimal number at the text's start (white space before it
// skipped, 0 when there is none, the largest value when it is too long).
uint32_t unsigned_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The value is at most UINT32_MAX before this step, so it cannot overflow 64 bits.
    // "4294967296" gives 4294967295, "700k" gives 700 and "fast" gives 0.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// The extractor decides what a missing node means: xml::first_text raises,
// xml::first_text_or_empty gives "".
xml_binding::value_function_t path(const char* xpath, xml::extractor_t extractor) {
  return xml::xpath_evaluator_t{xpath, std::move(extractor)};
}

xml_binding::value_function_t constant(const char* text) {
  return [value = std::string(text)](const xml::node&) { return value; };
}

}  // namespace

}  // namespace solvan::portal::content

namespace solvan::portal::content::clipseek {

using xml_binding::binding_table_t;

std::string top_searches_url(const std::string& portal) { return portal + "/V0_1/listPopularVideos"; }

std::string featured_videos_url(const std::string& portal) { return portal + "/V0_1/listFeaturedVideos"; }

std::string keyword_search_url(const std::string& portal, int32_t start, const std::string& text) {
  return util::canonicalize_url(portal +
                                "/ClipseekService/V1/clipseek?appid=SolvanOrvel&format=mpeg&format=avi&format=msmedia"
                                "&start=" +
                                std::to_string(start) +
                                "&query=" + solvan::net::EncodeQueryValue(text + " (source.all:theweb)"));
}

std::string new_on_the_web_text(int64_t now) {
  // 604800 is 7 * 24 * 60 * 60, so 1430438400 gives "(date:>1429833600)". keyword_search_url adds
  // the source term again, and the tests expect it twice.
  return "(date:>" + std::to_string(static_cast<uint32_t>(now - 604800)) + ") (source.all:theweb)";
}

void configure(xml::document& document) {
  CONTENT_CHECK(document.setProperty("SelectionLanguage", "XPath"));
  // XPath 1.0 reads an unprefixed name as one without a namespace, so the prefix is needed even
  // though the reply may use a default namespace.
  CONTENT_CHECK(document.setProperty("SelectionNamespaces", "xmlns:o='urn:orvel:srchmv'"));
}

void fill_results(ISolvanMenu* menu, const xml::document& document) {
  // Title, thumbnail address, address and summary must be present, though they may be empty; the
  // other values read from the reply become "" when missing.
  const binding_table_t table = {
      {"caption", path("o:Title", xml::first_text)},
      {"image", path("o:Thumbnail/o:Url", xml::first_text)},
      {"media_link", path("o:Url", xml::first_text)},
      {"summary", path("o:Summary", xml::first_text)},
      {"width", path("o:Width", xml::first_text_or_empty)},
      {"height", path("o:Height", xml::first_text_or_empty)},
      {"size", path("o:FileSize", xml::first_size_text)},
      {"duration", path("o:Duration", xml::first_duration_text)},
      {"credit", [](const xml::node& n) { return host_website_text(n, "o:Url"); }},
      {"ItemNum", xml_binding::counter_t{solvan::com::ComPtr<ISolvanMenu>(menu)}},
      {"stamp", constant(kResultStamp)},
  };
  xml_binding::create_items(menu, table, xml::xpath_eval(document, "//o:Result"));
  try {
    // Runs after the items are added, so a reply without the attribute raises here and loses only
    // the total.
    const xml::node total = xml::xpath_eval_single(document, "o:ResultSet/@totalResultsAvailable");
    (void)menu->put_TotalCount(xml::leading_number(xml::text(total)));
  } catch (...) {
    // Without a total the menu counts its own items.
  }
}

xml::node choose_media_content(const xml::node_list& contents, int32_t bandwidth) {
  const uint32_t limit = static_cast<uint32_t>(bandwidth);
  xml::node best;
  uint32_t best_rate = 0;
  xml::for_each(contents, [&](const xml::node& content) {
    const uint32_t rate = unsigned_number(xml::text(xml::xpath_eval_single(content, "@bitrate")));
    // The strict comparison keeps the first of equal rates, and a rate of 0 (no number) is not
    // picked. With a limit of 800, the rates 300, 700 and 1500 choose 700.
    if (rate > 0 && rate > best_rate && rate <= limit) {
      best = content;
      best_rate = rate;
    }
  });
  return best ? best : xml::first(contents);
}

std::string media_content_value(const xml::node& item, const std::string& attribute, int32_t bandwidth) {
  try {
    // The choice reads the rate of each content, so a single one without "@bitrate" makes all the
    // media values of the item "".
    const xml::node chosen = choose_media_content(xml::xpath_eval(item, "media:content"), bandwidth);
    return xml::text(xml::xpath_eval_single(chosen, attribute));
  } catch (...) {
    return {};
  }
}

std::string media_content_duration(const xml::node& item, const std::string& attribute, int32_t bandwidth) {
  const int32_t seconds = xml::leading_number(media_content_value(item, attribute, bandwidth));
  return seconds == 0 ? std::string() : util::duration_text(seconds);
}

std::string host_website_text(const xml::node& result, const std::string& xpath) {
  try {
    return "Host website: " + xml::text(xml::xpath_eval_single(result, xpath));
  } catch (...) {
    return {};
  }
}

int32_t load_reply(ISolvanMenu* menu, const std::string& reply, bool clear, int32_t bandwidth) {
  // Parsing comes before Clear, so a reply that fails to parse raises with the old items still in
  // place.
  xml::document document = xml::xml_http_request(reply, true);
  if (clear) CONTENT_CHECK(menu->Clear());
  int32_t count = 0;
  // Read after Clear and before the readers append: 0 for a cleared menu, 20 when a second page
  // follows twenty items.
  CONTENT_CHECK(menu->get_Count(&count));
  if (rss::is_rss(document)) {
    rss::configure(document);
    rss::fill_items(menu, document, bandwidth);
  } else {
    configure(document);
    fill_results(menu, document);
  }
  return count;
}

}  // namespace solvan::portal::content::clipseek

namespace solvan::portal::content::rss {

using clipseek::media_content_duration;
using clipseek::media_content_value;

bool is_rss(const xml::document& document) {
  try {
    return xml::xpath_eval(document, "/rss").getLength() > 0;
  } catch (...) {
    return false;
  }
}

void configure(xml::document& document) {
  CONTENT_CHECK(document.setProperty("SelectionLanguage", "XPath"));
  CONTENT_CHECK(document.setProperty("SelectionNamespaces", "xmlns:media='http://search.yahoo.com/mrss'"));
}

void fill_items(ISolvanMenu* menu, const xml::document& document, int32_t bandwidth) {
  const auto media = [bandwidth](const char* attribute) -> xml_binding::value_function_t {
    // Keeps the pointer, not a copy of the text, so pass string literals only.
    return [bandwidth, attribute](const xml::node& n) { return media_content_value(n, attribute, bandwidth); };
  };
  // Only a missing title raises. "logo_link" is the first content's address, while "media_link" is
  // the chosen one's, so the two can differ.
  const xml_binding::binding_table_t table = {
      {"caption", path("title", xml::first_text)},
      {"summary", path("description", xml::first_text_or_empty)},
      {"logo_link", path("media:content/@url", xml::first_text_or_empty)},
      {"image", path("image", xml::first_text_or_empty)},
      {"link", path("link", xml::first_text_or_empty)},
      {"media_link", media("@url")},
      {"width", media("@width")},
      {"height", media("@height")},
      {"duration", [bandwidth](const xml::node& n) { return media_content_duration(n, "@duration", bandwidth); }},
      {"credit", path("title", xml::first_text)},
      {"stamp", constant(kFeedStamp)},
      {"ItemNum", xml_binding::counter_t{solvan::com::ComPtr<ISolvanMenu>(menu)}},
  };
  xml_binding::create_items(menu, table, xml::xpath_eval(document, "//rss/channel/item"));
}

}  // namespace solvan::portal::content::rss
