// The data-feed built-in: keeps the latest values of every named feed and
// announces each change ("datafeed.data." + name), answers requests for one
// feed or for all of them, and removes feeds on request. Nothing is saved.
#pragma once

#include <string>

#include "host/runtime/bus/plugin_record.h"

class TDataFeedBuiltin : public TPlugin {
 public:
  TDataFeedBuiltin();
  ~TDataFeedBuiltin() override;

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // The feed's item (the name as stored: trimmed, lower case); null when none.
  solvan::com::ComPtr<ISolvanItem> Feed(const std::string& name) const;
  int FeedCount() const;

 private:
  int32_t IndexOf(const std::string& name) const;
  // Consumed or not.
  bool Process(ISolvanMessage* message);

  solvan::com::ComPtr<ISolvanItemList> store_;
};
