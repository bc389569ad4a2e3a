// The TV player's display adjustment: the pop-up "tv-adjust" with the
// aspect, the picture insets and the picture controls. Built with the
// adjustment; until then each operation does nothing.
#include "tv/player/plugin/tv_player_main.h"

namespace solvan::tv::player {

void TTVPlayer::OpenAdjustPopup() {}
void TTVPlayer::FromAdjustPopup(ISolvanMessage*) {}

}  // namespace solvan::tv::player
