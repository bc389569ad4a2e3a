// Recorded files in the TV player and hiding the TV: the play queue, resume
// and watched state, chapter marks, the common stop and the TV screen's own
// messages. Built with file playback; until then each operation does
// nothing.
#include "tv/player/plugin/tv_player_main.h"

namespace solvan::tv::player {

void TTVPlayer::PlayFile(ISolvanMessage*) {}
void TTVPlayer::HideTV() {}
void TTVPlayer::StopPlayback() {}
void TTVPlayer::AddToQueue(ISolvanMessage*) {}
void TTVPlayer::FromTVScreen(ISolvanMessage*) {}

}  // namespace solvan::tv::player
