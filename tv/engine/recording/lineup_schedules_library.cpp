// Filing started recordings in the media library. Not built yet: a started
// recording is not filed.
#include "tv/engine/recording/lineup_schedules.h"

void TLineupSchedules::AddRecordingToLibrary(ITVSchedule*, ISolvanItem*) {}
