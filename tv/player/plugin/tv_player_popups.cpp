// The TV player's playback commands and on-screen pop-ups: the info pop-up
// and time-shift bar, pause, play, stop, trick play, skips, the slider seek,
// position feedback and pop-ups mixed into the video. Built with the
// pop-ups; until then each operation does nothing.
#include "tv/player/plugin/tv_player_main.h"

namespace solvan::tv::player {

void TTVPlayer::CreatePopups() {}
void TTVPlayer::ShowInfo() {}
void TTVPlayer::ShowTimeshiftBar(bool) {}
void TTVPlayer::ShowPopups() {}
void TTVPlayer::SetStatus(const std::string&) {}
void TTVPlayer::ChangeSpeed(int32_t) {}

void TTVPlayer::PauseCommand() {}
void TTVPlayer::PlayCommand() {}
void TTVPlayer::StopCommand() {}
void TTVPlayer::SkipCommand(ISolvanMessage*) {}
void TTVPlayer::UpDownKey(ISolvanMessage*) {}
void TTVPlayer::TogglePopup(ISolvanMessage*) {}
void TTVPlayer::ToggleMiniguide() {}
void TTVPlayer::SliderSeek(ISolvanMessage*) {}
void TTVPlayer::PlayPictureInPicture(ISolvanMessage*) {}
void TTVPlayer::ProgrammeChanged(ISolvanMessage*) {}
void TTVPlayer::MixedOsdTimerFired() {}

}  // namespace solvan::tv::player
