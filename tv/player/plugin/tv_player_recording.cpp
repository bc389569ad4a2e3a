// Recording from the TV player: the record key, the recording question and
// its answers, cancelling through the scheduler and the engine's record
// screens. Built with recording; until then each operation does nothing.
#include "tv/player/plugin/tv_player_main.h"

namespace solvan::tv::player {

void TTVPlayer::RecordDialog(ITVProgram*) {}
bool TTVPlayer::CancelRecording(int32_t) { return false; }
void TTVPlayer::GuideRecordChosen(ITVProgram*) {}
void TTVPlayer::RecordingAnswer(ISolvanMessage*, bool) {}

}  // namespace solvan::tv::player
