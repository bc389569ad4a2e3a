/*
 * Checks that software mixers share one volume, that an ALSA mixer reads back what it was set to,
 * and that the system mixer exists on any machine. The ALSA round trip runs against the dummy card
 * alone and is skipped without one, so the volume of a real card is not changed. Tests that set a
 * volume restore the earlier one at their end.
 */
#include "platform/mixer/mixer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace mx = solvan::mixer;

namespace {

TEST(SoftwareMixer, KeepsOneProcessWideMasterVolume) {
  auto a = mx::OpenSoftwareMixer();
  auto b = mx::OpenSoftwareMixer();
  const mx::MasterVolume before = a->Get();
  EXPECT_EQ(a->Count(), 1);
  EXPECT_EQ(a->DeviceName(), "software");
  EXPECT_THROW(a->Select(1), std::out_of_range);
  EXPECT_THROW(a->Select(-1), std::out_of_range);

  a->Set({32767, 16000, false});
  EXPECT_EQ(b->Get(), (mx::MasterVolume{32767, 16000, false})) << "a second mixer sees the same volume";
  EXPECT_NEAR(mx::SoftwareVolumeFactor(), (32767 + 16000) / 2.0 / 65535, 1e-9);
  b->Set({32767, 16000, true});
  EXPECT_TRUE(a->Get().mute);
  EXPECT_EQ(mx::SoftwareVolumeFactor(), 0.0) << "muted players are silent";
  a->Set(before);
}

// The card number of ALSA's dummy driver ("Dummy" in the card list), or -1.
int DummyCard() {
  std::ifstream cards("/proc/asound/cards");
  std::string line;
  // A line such as " 1 [Dummy          ]: Dummy - Dummy 1" yields card 1; the text after the colon
  // decides, not the id in brackets.
  const std::regex entry(R"(^\s*(\d+)\s+\[.*\]:\s*Dummy)");
  std::smatch m;
  while (std::getline(cards, line))
    if (std::regex_search(line, m, entry)) return std::stoi(m[1]);
  // Also reached when the list cannot be opened, as getline then fails at once.
  return -1;
}

TEST(AlsaMixer, SetsAndReadsTheDummyCardsMasterVolume) {
  const int card = DummyCard();
  if (card < 0) GTEST_SKIP() << "no ALSA dummy card on this machine";
  auto mixer = mx::OpenAlsaMixer();
  ASSERT_TRUE(mixer);
  int index = -1;
  // The device is found by name because mixer indices skip cards without a playback volume.
  for (int i = 0; i < mixer->Count(); ++i) {
    mixer->Select(i);
    if (mixer->DeviceName() == "hw:" + std::to_string(card)) index = i;
  }
  ASSERT_GE(index, 0);
  mixer->Select(index);
  const mx::MasterVolume before = mixer->Get();
  // The card's steps are coarser than 0..65535: a level reads back within one step.
  for (const mx::MasterVolume& v : {mx::MasterVolume{65535, 65535, false}, mx::MasterVolume{0, 0, false},
                                    mx::MasterVolume{32767, 32767, true}, mx::MasterVolume{32767, 32767, false}}) {
    mixer->Set(v);
    const mx::MasterVolume got = mixer->Get();
    // 1024 covers the rounding error of half a step on a card with 32 steps: 65535 / 32 / 2 is
    // just under 1024.
    EXPECT_NEAR(got.left, v.left, 1024);
    EXPECT_NEAR(got.right, v.right, 1024);
    EXPECT_EQ(got.mute, v.mute);
  }
  mixer->Set(before);
}

TEST(SystemMixer, AnswersEvenWithoutASoundCard) {
  auto mixer = mx::OpenSystemMixer();
  ASSERT_TRUE(mixer);
  EXPECT_GE(mixer->Count(), 1);
  if (!mx::OpenAlsaMixer()) {
    EXPECT_EQ(mixer->DeviceName(), "software");
  }
}

}  // namespace
