// The V4L2 back end over test cards behind its io: which nodes are cards,
// tuning by channel plan, the crossbar's routing and the encoder's controls.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/devices/card_crossbar.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "tv/tuner/devices/v4l2/channel_plans.h"
#include "tv/tuner/devices/v4l2/v4l2_capture.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::devices;
using namespace solvan::tv::testing;

namespace {

// Cards opened with the shipped channel plans.
class V4L2Test : public ::testing::Test {
 protected:
  // The index counts in the capture category, not among the test cards: a card without a tuner is
  // not listed. The unnamed parameter makes the caller hold a set of test cards, which has to be
  // in place before the enumeration.
  std::unique_ptr<TTunerDevice> Open(TScopedTestV4L2&, size_t index) {
    return OpenV4L2(EnumerateTunerDevices(kCategoryCapture).at(index), CurrentV4L2Io(), SOLVAN_CHANNEL_PLANS);
  }
};

TEST_F(V4L2Test, CardsAreListedByClassInTheirCategories) {
  TTestV4L2Card raw{.Card = "Raw Card", .Bus = "usb-1", .Mpeg = false};
  TTestV4L2Card webcam{.Card = "Webcam", .Tuner = false};
  // The cards become /dev/video0 to /dev/video3 in this order. The webcam has no tuner and is left
  // out, but its number stays used, so the raw card is found at /dev/video2.
  TScopedTestV4L2 cards({{}, webcam, raw, {}});
  const std::vector<TDeviceInfo> capture = EnumerateTunerDevices(kCategoryCapture);
  ASSERT_EQ(capture.size(), 3u);
  EXPECT_EQ(capture[0].FriendlyName, "Linux analogue TV capture (MPEG)");
  EXPECT_EQ(capture[0].Id, "v4l2");
  EXPECT_EQ(capture[0].Location, "Test Analogue Card /dev/video0 PCI:0000:03:00.0");
  EXPECT_EQ(capture[0].DisplayName, "solvan:v4l2#v4l2#Test Analogue Card /dev/video0 PCI:0000:03:00.0#/dev/video0");
  EXPECT_EQ(capture[0].Instance, 0);
  EXPECT_EQ(capture[1].FriendlyName, "Linux analogue TV capture");
  EXPECT_EQ(capture[1].Location, "Raw Card /dev/video2 usb-1");
  EXPECT_EQ(capture[2].Node, "/dev/video3");
  // Instances are counted per friendly name: video0 and video3 are both MPEG cards and get 0 and
  // 1, with the raw card between them counted apart.
  EXPECT_EQ(capture[2].Instance, 1);
  // One card serves all of these categories, so each lists the same three devices; the encoder
  // category below leaves out the raw card, which has no MPEG encoder.
  for (const GUID& category : {kCategoryVideoInput, kCategoryCrossbar, kCategoryTVTuner, kCategoryTVAudio})
    EXPECT_EQ(EnumerateTunerDevices(category).size(), 3u);
  const std::vector<TDeviceInfo> encoders = EnumerateTunerDevices(kCategoryEncoder);
  ASSERT_EQ(encoders.size(), 2u);
  EXPECT_EQ(encoders[1].Node, "/dev/video3");
  EXPECT_TRUE(EnumerateTunerDevices(kCategoryBDAProvider).empty());
}

TEST_F(V4L2Test, ChannelsTuneAtTheirPlansFrequency) {
  TScopedTestV4L2 cards({{}, {.LowUnits = true}});
  auto card = Open(cards, 0);
  TAnalogTuner& tuner = *card->TVTuner();
  // Input 0 is cable and 1 the antenna, which give channel 14 different frequencies in the same
  // country. The units follow from the carrier: 175250 kHz / 62.5 kHz = 2804.
  struct Row {
    int32_t country, input, channel;
    uint32_t units;  // of 62.5 kHz
  } rows[] = {
      {1, 0, 7, 2804},    // 175.25 MHz on cable
      {1, 1, 7, 2804},    // and off-air
      {1, 0, 14, 1940},   // cable 14 is 121.25 MHz
      {1, 1, 14, 7540},   // off-air 14 is 471.25 MHz
      {44, 1, 21, 7540},  {49, 1, 5, 2804}, {81, 1, 1, 1460}, {61, 1, 0, 740},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(tuner.SetCountryCode(row.country)) << row.country;
    ASSERT_TRUE(tuner.SetInputType(0, row.input));
    // The test card has no signal set, so tuning answers that there is none; the frequency must
    // have reached the card all the same.
    EXPECT_EQ(tuner.SetChannel(row.channel), kTunedWithoutSignal) << row.country << "/" << row.channel;
    EXPECT_EQ(cards->Card(0).Frequencies.back(), row.units) << row.country << "/" << row.channel;
    int32_t channel = -1;
    EXPECT_TRUE(tuner.GetChannel(channel));
    EXPECT_EQ(channel, row.channel);
  }
  // The country code also sets the standard; the last row was 61, whose plan is PAL B/G.
  EXPECT_EQ(cards->Card(0).Standard, V4L2_STD_PAL_BG);
  auto low = Open(cards, 1);
  EXPECT_EQ(low->TVTuner()->SetChannel(7), kTunedWithoutSignal);
  // A card with low units counts in steps of 62.5 Hz, 16 to a kHz: 175250 * 16 = 2804000.
  EXPECT_EQ(cards->Card(1).Frequencies.back(), 175250u * 16);
}

TEST_F(V4L2Test, TuningAnswersFollowTheSignalAndRefusals) {
  // Frequencies are in units of 62.5 kHz: there is a signal at 2804 (175.25 MHz, channel 7), and
  // the card refuses 2900 (181.25 MHz, channel 8).
  TScopedTestV4L2 cards({{.Signal = {{2804, 40000}}, .Refused = {2900}}});
  auto card = Open(cards, 0);
  TAnalogTuner& tuner = *card->TVTuner();
  int32_t lowest = 0, highest = 0;
  ASSERT_TRUE(tuner.SetInputType(0, 1));
  ASSERT_TRUE(tuner.ChannelMinMax(lowest, highest));
  EXPECT_EQ(lowest, 2);
  EXPECT_EQ(highest, 69);
  int32_t present = -1;
  EXPECT_EQ(tuner.SetChannel(7), kTunedWithSignal);
  EXPECT_TRUE(tuner.SignalPresent(present));
  EXPECT_EQ(present, 1);
  // Accepted by the card, but not in its signal list. This is still a success, unlike the negative
  // answers below.
  EXPECT_EQ(tuner.SetChannel(9), kTunedWithoutSignal);
  EXPECT_TRUE(tuner.SignalPresent(present));
  EXPECT_EQ(present, 0);
  EXPECT_LT(tuner.SetChannel(8), 0);  // 181.25 MHz, refused
  EXPECT_LT(tuner.SetChannel(70), 0);  // no such channel off-air
  EXPECT_LT(tuner.SetChannel(1), 0);
  // The limits belong to the input: 2 to 69 off-air, 1 to 125 on cable. They have to be asked for
  // again after a switch.
  ASSERT_TRUE(tuner.SetInputType(0, 0));
  ASSERT_TRUE(tuner.ChannelMinMax(lowest, highest));
  EXPECT_EQ(lowest, 1);
  EXPECT_EQ(highest, 125);
  // Refused in turn: an input type other than 0 and 1, an input index other than 0, and a country
  // that no plan serves.
  EXPECT_FALSE(tuner.SetInputType(0, 2));
  EXPECT_FALSE(tuner.SetInputType(1, 0));
  EXPECT_FALSE(tuner.SetCountryCode(7));
  EXPECT_TRUE(tuner.SetMode(1));
  EXPECT_FALSE(tuner.SetMode(2));
  EXPECT_TRUE(tuner.StoreAutoTune());
  // A card that stops answering makes the query itself fail, which is not the same as success with
  // present at 0.
  cards->Change(0, [](TTestV4L2Card& c) { c.TunerAnswers = false; });
  EXPECT_FALSE(tuner.SignalPresent(present));
  // Country 44 has a plan, so the refusal here comes from the card, which does not take the
  // standard.
  cards->Change(0, [](TTestV4L2Card& c) { c.RefusesStandard = true; });
  EXPECT_FALSE(tuner.SetCountryCode(44));
}

TEST_F(V4L2Test, TheCrossbarRoutesTheCardsInputs) {
  // Three video inputs and the two sounds of audio set 1 make five input pins: 0 to 2 are the
  // video inputs, 3 the tuner's sound and 4 the line input.
  TScopedTestV4L2 cards({{.Inputs = {{.Name = "Television", .Tuner = true, .AudioSet = 1},
                                     {.Name = "Broken", .Unreadable = true},
                                     {.Name = "Composite"}}}});
  auto card = Open(cards, 0);
  TCrossbar& crossbar = *card->Crossbar();
  int32_t outputs = 0, inputs = 0;
  ASSERT_TRUE(crossbar.PinCounts(outputs, inputs));
  EXPECT_EQ(outputs, 2);
  EXPECT_EQ(inputs, 5);
  int32_t type = 0;
  // The unreadable input keeps its pin and only its query fails; were it dropped, the composite
  // input would move to pin 1 and no longer match the card's input 2.
  EXPECT_FALSE(crossbar.PinInfo(true, 1, type));
  ASSERT_TRUE(crossbar.PinInfo(true, 2, type));
  EXPECT_EQ(type, kConnectorComposite);
  ASSERT_TRUE(crossbar.PinInfo(true, 3, type));
  EXPECT_EQ(type, kConnectorAudioTuner);
  ASSERT_TRUE(crossbar.PinInfo(true, 4, type));
  EXPECT_EQ(type, kConnectorLine);
  EXPECT_TRUE(crossbar.Route(0, 2));
  EXPECT_EQ(cards->Card(0).CurrentInput, 2);
  EXPECT_EQ(crossbar.IsRoutedTo(0), 2);
  // Output 0 is video and output 1 audio. Pin 4 is the second audio pin, 4 - 3 = 1, so the card's
  // audio input 1 is chosen.
  EXPECT_TRUE(crossbar.Route(1, 4));
  EXPECT_EQ(cards->Card(0).CurrentAudio, 1);
  EXPECT_EQ(crossbar.IsRoutedTo(1), 4);
  // Video and audio pins cannot be crossed: neither an audio pin to the video output nor the
  // reverse.
  EXPECT_FALSE(crossbar.Route(0, 4));
  EXPECT_FALSE(crossbar.Route(1, 0));
}

TEST_F(V4L2Test, TheEncoderAndTheSoundThroughTheControls) {
  TScopedTestV4L2 cards({{.Bitrate = 999}, {.Mpeg = false, .MpegControls = false}});
  auto card = Open(cards, 0);
  TEncoderControl& encoder = *card->Encoder();
  EXPECT_TRUE(encoder.Supported());
  uint32_t bits = 0;
  ASSERT_TRUE(encoder.GetBitrate(bits));
  EXPECT_EQ(bits, 999u);
  EXPECT_TRUE(encoder.SetBitrate(12000000));
  EXPECT_EQ(cards->Card(0).Bitrate, 12000000);
  // A card without MPEG still hands out an encoder object, so callers have to ask Supported()
  // first.
  EXPECT_FALSE(Open(cards, 1)->Encoder()->Supported());

  int32_t modes = 0;
  ASSERT_TRUE(card->TVAudio()->AvailableModes(modes));
  // The modes are bits: 3 is 1 and 2 together, and 2 is stereo. Mode 4 is not among them and is
  // refused.
  EXPECT_EQ(modes, 3);
  EXPECT_TRUE(card->TVAudio()->SetMode(2));
  EXPECT_EQ(cards->Card(0).AudioMode, uint32_t(V4L2_TUNER_MODE_STEREO));
  EXPECT_FALSE(card->TVAudio()->SetMode(4));
}

TEST(ChannelPlans, TheShippedPlansServeTheirCountries) {
  const std::vector<TChannelPlan> plans = LoadChannelPlans(SOLVAN_CHANNEL_PLANS);
  ASSERT_EQ(plans.size(), 6u);
  // One plan may serve several countries, as 44 and 353 show, and countries with the same standard
  // may have different plans, as 49 and 61 do.
  struct Row {
    int32_t country;
    const char* plan;
    uint64_t standard;
  } rows[] = {{1, "North America", V4L2_STD_NTSC_M},          {81, "Japan", V4L2_STD_NTSC_M_JP},
              {49, "Western Europe", V4L2_STD_PAL_BG},         {44, "United Kingdom and Ireland", V4L2_STD_PAL_I},
              {353, "United Kingdom and Ireland", V4L2_STD_PAL_I}, {33, "France", V4L2_STD_SECAM_L},
              {61, "Australia", V4L2_STD_PAL_BG}};
  for (const Row& row : rows) {
    const TChannelPlan* plan = FindChannelPlan(plans, row.country);
    ASSERT_TRUE(plan) << row.country;
    EXPECT_EQ(plan->Name, row.plan);
    EXPECT_EQ(plan->StandardId, row.standard);
  }
  EXPECT_FALSE(FindChannelPlan(plans, 7));
  // The table goes from channel number to video carrier in kHz: Australian channel 5 is at 102.25
  // MHz.
  EXPECT_EQ(FindChannelPlan(plans, 61)->Broadcast.at(5), 102250);
}

TEST(ChannelPlans, AFileThatIsNoPlanIsLeftOut) {
  TempFolder folder("plans");
  // Describes channels 2 and 3 at 55250 and 61250 kHz. Each file below has a country of its own,
  // so the one plan left at the end shows which file it came from.
  const std::string run = "<channels first=\"2\" last=\"3\" video-khz=\"55250\" step-khz=\"6000\"/>";
  auto plan = [&](const std::string& attributes, const std::string& tables) {
    return "<channel-plan name=\"P\" " + attributes + ">" + tables + "</channel-plan>";
  };
  const std::string both = "<broadcast>" + run + "</broadcast><cable>" + run + "</cable>";
  folder.Write("a-good.plan", plan("standard=\"PAL-I\" countries=\"44\"", both));
  // From here each file breaks one rule: an unknown standard, no cable table, the same channels
  // twice, a run whose last channel lies before its first, XML that does not parse, and a good
  // plan without the .plan ending. None may throw or keep the good file from loading.
  folder.Write("b-unknown-standard.plan", plan("standard=\"PAL-X\" countries=\"45\"", both));
  folder.Write("c-no-cable.plan", plan("standard=\"PAL-I\" countries=\"46\"", "<broadcast>" + run + "</broadcast>"));
  folder.Write("d-twice.plan", plan("standard=\"PAL-I\" countries=\"47\"", "<broadcast>" + run + run + "</broadcast><cable>" + run + "</cable>"));
  folder.Write("e-backwards.plan", plan("standard=\"PAL-I\" countries=\"48\"",
                                        "<broadcast><channels first=\"3\" last=\"2\" video-khz=\"1\" step-khz=\"1\"/>"
                                        "</broadcast><cable>" + run + "</cable>"));
  folder.Write("f-broken.plan", "<channel-plan");
  folder.Write("g-other.xml", plan("standard=\"PAL-I\" countries=\"49\"", both));
  const std::vector<TChannelPlan> plans = LoadChannelPlans(folder.Path());
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].Countries, std::vector<int32_t>{44});
  // The second channel of the run: 55250 + (3 - 2) * 6000.
  EXPECT_EQ(plans[0].Cable.at(3), 61250);
}

}  // namespace
