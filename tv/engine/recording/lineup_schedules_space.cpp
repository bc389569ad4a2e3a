// Disk space for recordings: keep-at-most, making room and the reservations
// of running recordings. Not built yet: every operation does nothing, so a
// started recording deletes nothing and reserves nothing.
#include "tv/engine/recording/lineup_schedules.h"

void TLineupSchedules::ApplyKeepAtMost(ITVSchedule*) {}

void TLineupSchedules::MakeRoom(const std::string&, int32_t, int32_t, const std::string&, int32_t) {}

void TLineupSchedules::AddReservation(const std::string&, int32_t, int64_t, DATE, DATE) {}

int64_t TLineupSchedules::GetReservedSpace(const std::string&) { return 0; }

void TLineupSchedules::ReleaseReservation(int32_t) {}

std::vector<TDeleteCandidate> TLineupSchedules::GetDeleteCandidates(ISLItemList*, const std::string&) { return {}; }

void TLineupSchedules::DeleteRecording(const std::string&, ISLSection*, ISLItem*) {}

void TLineupSchedules::DeleteRelatedFiles(const std::string&) {}

bool TLineupSchedules::GetFreeSpace(const std::string&, int64_t& bytes) {
  bytes = 0;
  return false;
}
