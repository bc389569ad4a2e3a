/*
 * Makes the engine's top-level objects: the schedule manager, the lineups collection and the
 * screens. Each method builds its object inside the lambda given to Safe, so construction happens
 * under Safe and not in the caller, and CopyToOut then hands the object over through Result.
 * Nothing made here is remembered, so calls do not depend on one another or on their order.
 */
#include "tv/engine/system/tv_system.h"

#include <string>

#include "tv/engine/listings/lineups.h"
#include "tv/engine/manager/tv_schedule_manager.h"
#include "tv/engine/screens/program_screen.h"
#include "tv/engine/screens/record_screen.h"
#include "tv/engine/screens/repeating_schedule_screen.h"
#include "tv/engine/screens/schedule_screen.h"

using solvan::com::CopyToOut;
using solvan::com::MakeCom;

TSolvanTVSystem::TSolvanTVSystem() : TSolvanTVImpl<ISolvanTVSystem>(IID_ISolvanTVSystem) {}

HRESULT TSolvanTVSystem::GetScheduleManager(ITVScheduleManager** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVScheduleManager>(), Result); }, Result);
}

HRESULT TSolvanTVSystem::CreateProgramScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                                             ITVProgramScreen** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVProgramScreen>(SolvanSystem, Listings), Result); }, Result);
}

HRESULT TSolvanTVSystem::CreateRecordScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                                            ITVRecordScreen** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVRecordScreen>(SolvanSystem, Listings), Result); }, Result);
}

HRESULT TSolvanTVSystem::GetLineups(ITVLineups** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVLineups>(), Result); }, Result);
}

HRESULT TSolvanTVSystem::CreateRepeatingScheduleScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                                                       ITVRepeatingScheduleScreen** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVRepeatingScheduleScreen>(SolvanSystem, Listings), Result); }, Result);
}

// Neither pointer is checked before it goes to the screen's constructor. The server test passes
// null for both and expects a screen, so that constructor has to accept null.
HRESULT TSolvanTVSystem::CreateScheduleScreen(ISolvanSystem* SolvanSystem, ITVListings* Listings,
                                              ITVScheduleScreen** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVScheduleScreen>(SolvanSystem, Listings), Result); }, Result);
}
