// The information documents plug-in's readers: which entry of the portal's
// service list a launch mode names, and a document's paragraphs as one text.
// Both raise the content library's error texts for a reply that is no XML.
#pragma once

#include <string>

namespace solvan::portal::content::help {

// The stamp of each launch mode; "" for any other.
std::string page_stamp(const std::string& launch_mode);
// The service list's entry whose pqm:id is the launch mode, compared as a
// value; false when there is none or it lacks Url or Desc.
bool find_service(const std::string& service_list, const std::string& launch_mode, std::string& url,
                  std::string& description);
// The document's paragraphs as the help text.
std::string help_text(const std::string& document, const std::string& version_text);

}  // namespace solvan::portal::content::help
