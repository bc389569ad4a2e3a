// The web video search plug-in's requests and readers: the addresses it
// asks the portal for, and its two reply formats read into a menu, the
// portal's video search reply and RSS feeds with Media RSS contents (the
// reply decides which). Items get the values the theme shows and the
// plug-in plays ("media_link", "credit", "stamp"); the left-hand lists use
// "caption", "link" and "logo_link".
//
// Every failure raises the content library's texts (content_error.h); a
// result or item without one of its required values raises "xml::first"
// after the items before it were added. Threading: the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/menu.h"
#include "portal/content/common/content_xml.h"

namespace solvan::portal::content::clipseek {

// The portal's lists and the video search, on the portal's address
// ("https://host[:port]").
std::string top_searches_url(const std::string& portal);
std::string featured_videos_url(const std::string& portal);
// The search from result `start` on (1-based). The text goes into the query
// percent-encoded, so that nothing in it can add or cut a parameter.
std::string keyword_search_url(const std::string& portal, int32_t start, const std::string& text);
// The search text for the videos of the seven days before now (Unix seconds).
std::string new_on_the_web_text(int64_t now);

// The video search reply's prefix "o".
void configure(xml::document& document);
// One item per o:Result; the menu's total from "totalResultsAvailable".
void fill_results(ISolvanMenu* menu, const xml::document& document);

// The content of the highest bit rate that fits the bandwidth (kbit/s, read
// unsigned, so a negative one fits every rate), else the first listed. A
// content without "@bitrate" or an empty list raises.
xml::node choose_media_content(const xml::node_list& contents, int32_t bandwidth);
// The attribute of the item's chosen media:content; "" on any failure.
std::string media_content_value(const xml::node& item, const std::string& attribute, int32_t bandwidth);
// The same read as seconds and written as a duration; "" for 0 or none.
std::string media_content_duration(const xml::node& item, const std::string& attribute, int32_t bandwidth);
// "Host website: " and the text the XPath finds; "" when it finds nothing.
std::string host_website_text(const xml::node& result, const std::string& xpath);

// Parses the reply, empties the menu when asked (a reply that is no XML
// leaves it as it was) and appends its items with the reader it calls for.
// Answers the menu's count before the new items: the index of the first.
int32_t load_reply(ISolvanMenu* menu, const std::string& reply, bool clear, int32_t bandwidth);

}  // namespace solvan::portal::content::clipseek

namespace solvan::portal::content::rss {

// True when the document's root is "rss"; false on any failure.
bool is_rss(const xml::document& document);
// The Media RSS prefix "media".
void configure(xml::document& document);
// One item per //rss/channel/item, its media values chosen by the bandwidth.
void fill_items(ISolvanMenu* menu, const xml::document& document, int32_t bandwidth);

}  // namespace solvan::portal::content::rss
