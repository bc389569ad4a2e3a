/*
 * Fetches the two lists a user picks from, TV providers and then one provider's channels, and
 * turns the service's line-based text into items with a caption and identifiers. A list's
 * constructor builds the query and calls Download, which collects the capped reply in memory while
 * reporting progress, then hands it to ReadListingsReply. That function checks the framing lines
 * before it adds an item, so a badly framed reply leaves the list as it was. The headend-id,
 * device-id and country stored in a provider's item are what TChannelList reads back for its own
 * request.
 */
#include "wizards/setup/tv_lineup/listings_lists.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/net/download.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/oleauto/oleauto.h"
#include "tv/engine/weblistings/web_listings_service.h"

namespace solvan::wizards {

namespace {

using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::tv::web::EncodeQueryValue;

// Device codes A to Z.
constexpr const char* kDeviceNames[26] = {
    "Cable A",     "Cable B",         "Reserved", "Rebuild",  "Reserved", "Cable read D",  "Cable ready",
    "Hamlin",      "Jerrold Impulse", "Jerrold",  "Reserved", "Digital rebuild", "Reserved", "Pioneer",
    "Oak",         "Reserved",        "Reserved", "Cable ready", "Reserved", "Tocom",      "Cable ready A",
    "Cable ready B", "Scientific-Atlanta", "Digital", "Reserved", "Zenith"};

const char* Noun(TListingsListKind kind) { return kind == TListingsListKind::Providers ? "providers" : "channels"; }

// Lines end at LF, CR LF or CR; a last line without an end counts.
std::vector<std::string> ReplyLines(std::string_view reply) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] != '\r' && reply[i] != '\n') continue;
    lines.push_back(solvan::tv::web::ListingsLineToUtf8(reply.substr(start, i - start)));
    // CR LF is stepped over as one end; otherwise "BEGIN" with CR LF would be followed by an extra
    // blank line. Blank lines are kept, so a reply of a single LF has one line.
    if (reply[i] == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < reply.size()) lines.push_back(solvan::tv::web::ListingsLineToUtf8(reply.substr(start)));
  return lines;
}

bool BeginsWithWord(const std::string& line, std::string_view word) {
  return line.size() >= word.size() && solvan::text::SameAsciiText(std::string_view(line).substr(0, word.size()), word);
}

// The first count fields at "|"; missing ones are empty.
std::vector<std::string> Fields(const std::string& line, size_t count) {
  // The line "7|R" with a count of 4 gives "7", "R" and two empty fields. A bar after the last
  // wanted field ends it, and the rest of the line is dropped.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos || fields.size() == count) break;
    start = bar + 1;
  }
  fields.resize(count);
  return fields;
}

void Put(ISolvanItem* item, const char* name, const std::string& value) {
  OleCheck(item->put_Values(Variant(name), Variant(value)));
}

void AddProvider(TSolvanItemList& list, const std::string& line, const std::string& country) {
  const auto f = Fields(line, 4);
  std::string caption = f[2];
  if (!f[1].empty()) caption += " (" + f[1] + ")";
  // The test for one capital letter keeps the index within the 26 names. "AB", "z" or "7" adds
  // nothing to the caption but is still stored as the device-id.
  if (f[3].size() == 1 && f[3][0] >= 'A' && f[3][0] <= 'Z') caption += std::string(" - ") + kDeviceNames[f[3][0] - 'A'];
  auto item = list.AddNewItem();
  Put(item.get(), "caption", caption);
  Put(item.get(), "headend-id", f[0]);
  Put(item.get(), "device-id", f[3]);
  Put(item.get(), "country", country);
}

void AddChannel(TSolvanItemList& list, const std::string& line) {
  const auto f = Fields(line, 5);
  auto item = list.AddNewItem();
  // The fields A, B and C give "A - C - B"; when the last two are equal one is left out, so A, B
  // and B give "A - B".
  Put(item.get(), "caption", f[3] != f[4] ? f[2] + " - " + f[4] + " - " + f[3] : f[2] + " - " + f[3]);
  Put(item.get(), "channel-id", f[1]);
}

std::string ValueText(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(""), &value));
  return solvan::oleauto::VariantToString(value);
}

}  // namespace

std::string ListingsCountryCode(uint8_t country) {
  return country == 0 ? "us" : country == 1 ? "ca" : "";
}

void ReadListingsReply(TListingsListKind kind, std::string_view reply, const std::string& country,
                       TSolvanItemList& list) {
  std::vector<std::string> lines = ReplyLines(reply);
  const std::string corrupt = Format("The list of %s appears to be corrupt : ", {Noun(kind)});
  // substr(5) cuts off the word just matched, so a reply of "ERROR Bad zip" raises "Bad zip".
  if (lines.size() == 1 && BeginsWithWord(lines[0], "ERROR"))
    throw std::runtime_error(solvan::text::Trim(lines[0].substr(5)));
  // Two lines at least are needed from here on: lines[0] is read next and the search for END
  // starts at index 1.
  if (lines.size() <= 1) throw std::runtime_error(corrupt + Format("It has %d lines", {static_cast<int64_t>(lines.size())}));
  if (!BeginsWithWord(lines[0], "BEGIN")) throw std::runtime_error(corrupt + "It has no BEGIN marker");
  // The records close at the first END: a later END or anything after it
  // is trailing text, never a record (an "END" provider would be stored).
  size_t end = 1;
  while (end < lines.size() && solvan::text::Trim(lines[end]) != "END") ++end;
  if (end == lines.size()) throw std::runtime_error(corrupt + "It has no END marker");
  for (size_t i = 1; i < end; ++i) {
    if (kind == TListingsListKind::Providers)
      AddProvider(list, lines[i], country);
    else
      AddChannel(list, lines[i]);
  }
}

TListingsList::TListingsList(TListingsListKind kind, ISolvanWizardStep* page) : kind_(kind), page_(page) {}

void TListingsList::Download(const std::string& request, const std::string& country) {
  const std::string title = kind_ == TListingsListKind::Providers ? "Retrieving list of available providers"
                                                                   : "Retrieving list of available channels";
  TDownloadRequest download;
  download.Url = "http://" + solvan::tv::web::WebListingsHost() + request;
  download.TimeoutMs = 30000;
  download.Reload = true;
  download.Agent = std::string(solvan::tv::web::kWebListingsClientID);
  // The callback captures this method's locals by reference, so the request must not be used after
  // the method returns.
  download.OnProgress = [&](int state, int received_kb, int length_kb, bool& cancel) {
    std::string subtitle;
    int32_t position = 0;
    if (state == dsConnecting || state == dsConnected) {
      subtitle = "Connecting...";
    } else if (state == dsWaitingForResponse) {
      subtitle = "Waiting for response...";
    } else if (state == dsReceiving) {
      subtitle = "Downloading list...";
      // The product is 64-bit so that a large count of kilobytes times 100 does not overflow. 512
      // of 2048 gives 25, and -1 stands for a length that is not known.
      position = length_kb > 0 ? static_cast<int32_t>(int64_t{received_kb} * 100 / length_kb) : -1;
    } else {
      return;
    }
    VARIANT_BOOL go_on = VARIANT_TRUE;
    OleCheck(page_->UpdateProgress(title, position, subtitle, &go_on));
    if (go_on == VARIANT_FALSE) cancel = true;
  };
  std::ostringstream reply;
  try {
    solvan::tv::web::DownloadCapped(reply, solvan::tv::web::kMaxListingsTextBytes,
                                    [&](std::ostream& target) { DownloadUrl(download, &target); });
  } catch (const EDownloadCanceled&) {
    // Items are added after the download, so leaving here keeps the list empty and the constructor
    // ends normally.
    return;
  }
  ReadListingsReply(kind_, reply.str(), country, *this);
}

TProviderList::TProviderList(uint8_t country, const std::string& zip_code, ISolvanWizardStep* page)
    : TListingsList(TListingsListKind::Providers, page) {
  const std::string code = ListingsCountryCode(country);
  Download("/V0_1/tribune?mode=tv_headend&zip=" + EncodeQueryValue(zip_code) + "&country=" + EncodeQueryValue(code),
           code);
}

TChannelList::TChannelList(ISolvanItem* provider, ISolvanWizardStep* page)
    : TListingsList(TListingsListKind::Channels, page) {
  Download("/V0_1/tribune?mode=tv_provider&provider=" + EncodeQueryValue(ValueText(provider, "headend-id")) +
               "&device=" + EncodeQueryValue(ValueText(provider, "device-id")) +
               "&country=" + EncodeQueryValue(ValueText(provider, "country")),
           "");
}

}  // namespace solvan::wizards
