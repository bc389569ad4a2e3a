// The TV player's tuner connection and channel changes: asking the tuner
// service for a tuner, playing its buffer, the channel keys, typed channel
// numbers, tuner switching and the buffer memory. Built with live TV; until
// then each operation does nothing.
#include "tv/player/plugin/tv_player_main.h"

namespace solvan::tv::player {

void TTVPlayer::SetChannel(const std::string&) {}
void TTVPlayer::StepChannel(int32_t) {}
void TTVPlayer::GuideChannelChosen(int32_t) {}

void TTVPlayer::AnswerPing(ISolvanMessage*) {}
void TTVPlayer::ShowLiveTV(ISolvanMessage*) {}
void TTVPlayer::TunerConnected(ISolvanMessage*) {}
void TTVPlayer::ConnectFailed(ISolvanMessage*) {}
void TTVPlayer::TunerStatus(ISolvanMessage*) {}
void TTVPlayer::ChannelKey(ISolvanMessage*) {}
void TTVPlayer::TypedCharacter(ISolvanMessage*) {}
void TTVPlayer::ChannelSet(ISolvanMessage*) {}
void TTVPlayer::SetChannelFailed(ISolvanMessage*) {}
void TTVPlayer::GraphRestarted(ISolvanMessage*) {}
void TTVPlayer::DigitTimerFired() {}
void TTVPlayer::WatchTimerFired() {}

}  // namespace solvan::tv::player
