// The web listings service's TV providers for a zip code and channels of one
// provider, each downloaded once in its constructor with its progress shown
// on the wizard page that made it. The replies come from outside: values go
// into the query percent-encoded and a reply is capped like the listings.
//
// Threading: the wizard host's user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/objects/item_list.h"
#include "interfaces/wizard.h"

namespace solvan::wizards {

enum class TListingsListKind { Providers, Channels };

// Appends the records of a reply to the list; raises the service's error
// text or the corruption texts. The providers get the country code.
void ReadListingsReply(TListingsListKind kind, std::string_view reply, const std::string& country,
                       TSolvanItemList& list);

// "us", "ca" or empty for any other country number.
std::string ListingsCountryCode(uint8_t country);

class TListingsList : public TSolvanItemList {
 protected:
  TListingsList(TListingsListKind kind, ISolvanWizardStep* page);
  // Downloads the service's path and query and reads the reply; a cancel
  // leaves the list empty.
  void Download(const std::string& request, const std::string& country);

 private:
  TListingsListKind kind_;
  solvan::com::ComPtr<ISolvanWizardStep> page_;
};

class TProviderList final : public TListingsList {
 public:
  // country: 0 the USA, 1 Canada.
  TProviderList(uint8_t country, const std::string& zip_code, ISolvanWizardStep* page);
};

class TChannelList final : public TListingsList {
 public:
  TChannelList(ISolvanItem* provider, ISolvanWizardStep* page);
};

}  // namespace solvan::wizards
