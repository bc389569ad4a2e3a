// TSolvanTVSystem, the class behind SolvanTVSystem: the entry object that
// other deliverables create to reach lineups, listings and the TV screens.
// It keeps nothing: every method makes a new object, and the caller holds
// its only reference.
#pragma once

#include "tv/engine/object/tv_object.h"

class TSolvanTVSystem final : public TSolvanTVImpl<ISolvanTVSystem> {
 public:
  TSolvanTVSystem();

  HRESULT GetScheduleManager(ITVScheduleManager** Result) override;
  HRESULT CreateProgramScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings, ITVProgramScreen** Result) override;
  HRESULT CreateRecordScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings, ITVRecordScreen** Result) override;
  HRESULT GetLineups(ITVLineups** Result) override;
  HRESULT CreateRepeatingScheduleScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                                        ITVRepeatingScheduleScreen** Result) override;
  HRESULT CreateScheduleScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                               ITVScheduleScreen** Result) override;
};
