/*
 * Tests the factory that picks a changer by the "channel-changer" property, and the settings and
 * number format the base class provides. An unrecognised or absent name still yields an object,
 * whose calls then fail, while a recognised name whose constructor throws lets that error through.
 * The tests need no device or driver file.
 */
#include "tv/tuner/library/changers/stv_channel_changer.h"

#include <gtest/gtest.h>

#include "tv/tuner/library/changers/dtv_channel_changer.h"
#include "tv/tuner/library/changers/tests/changer_properties.h"

namespace {

using solvan::com::MakeCom;
using namespace solvan::tv::changers;

TEST(ChannelChangerFactory, UnknownNamesGiveTheInvalidChangerWhoseCallsFail) {
  // "quillon" is close to the real name "quillon2", so a match on the beginning of a name would
  // show here.
  for (const char* name : {"", "foo", "usb-uirt", "quillon"}) {
    auto changer = CreateChannelChanger(Properties({{"channel-changer", name}}).get());
    ASSERT_TRUE(changer) << name;
    EXPECT_EQ(FailureOf([&] { changer->GetChannel(); }), "Invalid channel changer, cannot get channel") << name;
    EXPECT_EQ(FailureOf([&] { changer->SetChannel(3); }), "Invalid channel changer, cannot set channel") << name;
  }
  auto missing = CreateChannelChanger(Properties({}).get());
  EXPECT_EQ(FailureOf([&] { missing->GetChannel(); }), "Invalid channel changer, cannot get channel");
}

TEST(ChannelChangerFactory, NamesInAnyCaseSelectTheirChangerAndConstructionFailuresPassThrough) {
  auto none = CreateChannelChanger(Properties({{"channel-changer", "NONE"}}).get());
  // This changer drives nothing and just remembers the number: -1 until the first change, then the
  // last channel set.
  EXPECT_EQ(none->GetChannel(), -1);
  none->SetChannel(9);
  EXPECT_EQ(none->GetChannel(), 9);

  for (const char* name : {"DTV", "MotorolaDCT2000"}) {
    auto serial = CreateChannelChanger(Properties({{"channel-changer", name}, {"serial-port", "2"}}).get());
    // Both names lead to the same class.
    EXPECT_NE(dynamic_cast<TDTVChannelChanger*>(serial.get()), nullptr) << name;
  }
  // The property's own name is in another case here as well, so the lookup of keys ignores case
  // and not just the value.
  EXPECT_EQ(FailureOf([] { CreateChannelChanger(Properties({{"Channel-Changer", "Exe"}}).get()); }),
            "Invalid channel changer exe");
  // The missing port surfaces as an exception instead of being replaced by the invalid changer.
  EXPECT_EQ(FailureOf([] { CreateChannelChanger(Properties({{"channel-changer", "dtv"}}).get()); }),
            "Invalid COM port");
}

// The blaster control has no counterpart here: every letter case fails alike,
// with the text's trailing blank.
TEST(ChannelChangerFactory, TheBlasterChangerFailsToConstruct) {
  for (const char* name : {"pvr150", "PVR150", "Pvr150"})
    EXPECT_EQ(FailureOf([&] { CreateChannelChanger(Properties({{"channel-changer", name}}).get()); }),
              "Failed to load PVR150 IR Blaster device driver ")
        << name;
}

TEST(ChannelChangerBase, SettingsReadWithDefaultsWithoutRegardToCase) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    int32_t digits;
    int32_t delay;
    bool enter;
  };
  // An absent send-enter counts as yes, but once present only "yes" in any case turns it on, so
  // "1" means off. Text that is not a number falls back to the defaults, 3 digits and 100 ms.
  const Case cases[] = {
      {{}, 3, 100, true},
      {{{"send-enter", "yes"}}, 3, 100, true},
      {{{"SEND-ENTER", "YES"}}, 3, 100, true},
      {{{"send-enter", "no"}}, 3, 100, false},
      {{{"send-enter", "1"}}, 3, 100, false},
      {{{"channel-digits", "x"}, {"change-delay", "fast"}}, 3, 100, true},
      {{{"Channel-Digits", "5"}, {"change-delay", "250"}}, 5, 250, true},
  };
  for (const Case& c : cases) {
    auto changer = MakeCom<TSTVChannelChanger>(Properties(c.values).get());
    // The label names the first setting only, enough to find the failing row; the empty row needs
    // its own text because front() requires an element.
    const std::string label = c.values.empty() ? "none" : c.values.front().first + "=" + c.values.front().second;
    EXPECT_EQ(changer->ChannelDigits(), c.digits) << label;
    EXPECT_EQ(changer->ChangeDelay(), c.delay) << label;
    EXPECT_EQ(changer->SendEnter(), c.enter) << label;
  }
}

TEST(ChannelChangerBase, FormatChannelPadsToTheDigitsAndNeverCuts) {
  auto three = MakeCom<TSTVChannelChanger>(Properties({}).get());
  // The digit count is a minimum width: 7 gains two zeros, 42 one, and 1234 keeps all four digits.
  EXPECT_EQ(three->FormatChannel(7), "007");
  EXPECT_EQ(three->FormatChannel(42), "042");
  EXPECT_EQ(three->FormatChannel(1234), "1234");
  auto one = MakeCom<TSTVChannelChanger>(Properties({{"channel-digits", "1"}}).get());
  EXPECT_EQ(one->FormatChannel(7), "7");
}

}  // namespace
