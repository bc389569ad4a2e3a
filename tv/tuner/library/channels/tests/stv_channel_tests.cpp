// Channels from their tuning strings: parsing, text forms, display texts,
// sameness and kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv/tuner/library/channels/stv_channel.h"

using solvan::com::ComPtr;

namespace {

// n fields of "-1", each after a ":".
std::string Unset(int n) {
  // The texts can be glued straight behind the last written field: Unset(2) gives ":-1:-1".
  std::string s;
  for (int i = 0; i < n; ++i) s += ":-1";
  return s;
}

// Plain stands for a channel that answers none of the five interfaces asked for in KindOf.
enum class Kind { Plain, Analog, DVBS, DVBC, DVBT, ATSC };

// The first interface that answers decides. ISTVDVBChannel is left out on purpose: the DVBS, DVBC
// and DVBT channels share it, so it could not tell them apart.
Kind KindOf(ISTVChannel& c) {
  if (c.Supports(ISTVAnalogChannel::kIID)) return Kind::Analog;
  if (c.Supports(ISTVDVBSChannel::kIID)) return Kind::DVBS;
  if (c.Supports(ISTVDVBCChannel::kIID)) return Kind::DVBC;
  if (c.Supports(ISTVDVBTChannel::kIID)) return Kind::DVBT;
  if (c.Supports(ISTVATSCChannel::kIID)) return Kind::ATSC;
  return Kind::Plain;
}

// The list stays in a local so that it lives until its strings are in the returned vector.
std::vector<std::string> Fields(std::string_view text) {
  auto list = SplitChannelText(text);
  return list->Strings();
}

// A ":" at the very start adds no field of its own, so ":5" gives one field and "::" gives two,
// not three. Empty fields in the middle and at the end are kept, and an empty text gives no fields
// at all.
TEST(ChannelText, SplitsAtColons) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {":5", {"5"}},
      {"a::b:", {"a", "", "b", ""}},
      {"::", {"", ""}},
      {"dvbs:1", {"dvbs", "1"}},
  };
  // The quotes keep an empty text visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(Fields(c.text), c.fields) << '"' << c.text << '"';
  // Reads past the end give an empty text.
  EXPECT_EQ(ParseChannel("a:b")->GetFields()->Get(5), "");
}

// The text form writes out the full set of values for the kind, with -1 for those not given: 20
// for dvbs (3 given and 17 unset), 17 for dvbt, 10 for dvbc and 3 for atsc. The kind word matches
// in any case and comes out in lower case. A lone number in range is an analog channel, but the
// smallest 32-bit value and numbers past the largest stay plain text.
TEST(ChannelText, ParseGivesKindAndTextForm) {
  struct Case {
    const char* text;
    Kind kind;
    std::string form;
  } cases[] = {
      {"DVBS:11000:2:275", Kind::DVBS, "dvbs:11000:2:275" + Unset(17)},
      {"dvbt", Kind::DVBT, "dvbt" + Unset(17)},
      {"dvbt:1:2:3:4:5", Kind::DVBT, "dvbt:1:2:3:4:5" + Unset(12)},
      {"Dvbc:330000:3:6900", Kind::DVBC, "dvbc:330000:3:6900" + Unset(7)},
      {"atsc:8:1:33", Kind::ATSC, "atsc:8:1:33"},
      {"ATSC", Kind::ATSC, "atsc:-1:-1:-1"},
      {"007", Kind::Analog, "7"},
      {"-12", Kind::Analog, "-12"},
      {":5", Kind::Analog, "-2147483648"},
      {"7:x", Kind::Analog, "-2147483648"},
      {"-2147483648", Kind::Plain, "-2147483648"},
      {"2147483648", Kind::Plain, "2147483648"},
      {"", Kind::Plain, ""},
      {"abc", Kind::Plain, "abc"},
      {"dvb", Kind::Plain, "dvb"},
      // Empty fields ("::", a trailing ":") and fields that are no number read as -1.
      {"dvbt:1::3:", Kind::DVBT, "dvbt:1:-1:3:-1" + Unset(13)},
      {"atsc:x:+5:2147483648", Kind::ATSC, "atsc:-1:5:-1"},
      {"atsc:+-5:--5:5x", Kind::ATSC, "atsc:-1:-1:-1"},
  };
  for (const auto& c : cases) {
    auto channel = ParseChannel(c.text);
    // The text form alone cannot tell the kinds apart: "-2147483648" is the form of the analog
    // channel from ":5" and of a plain one.
    EXPECT_EQ(KindOf(*channel), c.kind) << '"' << c.text << '"';
    EXPECT_EQ(channel->GetText(), c.form) << '"' << c.text << '"';
  }
}

// Sixteen-bit and plain integer values alike read as -1 when the tuning string stops before them.
TEST(ChannelText, DvbsWithThreeValuesLeavesTheOtherSeventeenUnset) {
  auto dvbs = ParseChannel("DVBS:11000:2:275").As<ISTVDVBSChannel>();
  ASSERT_TRUE(dvbs);
  EXPECT_EQ(dvbs->GetCarrierFrequency(), 11000);
  EXPECT_EQ(dvbs->GetSignalPolarisation(), 2);
  EXPECT_EQ(dvbs->GetSymbolRate(), 275);
  EXPECT_EQ(dvbs->GetWestPosition(), -1);
  EXPECT_EQ(dvbs->GetSpectralInversion(), -1);
  auto fields = dvbs->GetFields();
  ASSERT_EQ(fields->Count(), 21);
  int unset = 0;
  // Field 0 is the kind word, so the 20 values sit at 1 to 20. Three of them were given, which
  // leaves 17.
  for (int i = 1; i < 21; ++i) unset += fields->Get(i) == "-1";
  EXPECT_EQ(unset, 17);
}

// A number wider than 16 bits is cut to its low half: 65535 is 0xFFFF and reads as -1, 65536 is
// 0x10000 and reads as 0, 131071 is 0x1FFFF and reads as -1 again. A field that is empty or no
// number is -1 before any cutting.
TEST(ChannelText, SixteenBitBooleansKeepTheLowBits) {
  struct Case {
    const char* west;
    int16_t value;
  } cases[] = {{"65535", -1}, {"65536", 0}, {"-1", -1}, {"0", 0}, {"", -1}, {"x", -1}, {"131071", -1}};
  for (const auto& c : cases) {
    // Nine fillers make the tested field the tenth dvbs value; the dvbt text below needs ten, as
    // its field is the eleventh.
    auto dvbs = ParseChannel(std::string("dvbs:1:1:1:1:1:1:1:1:1:") + c.west).As<ISTVDVBSChannel>();
    EXPECT_EQ(dvbs->GetWestPosition(), c.value) << c.west;
    auto dvbt = ParseChannel(std::string("dvbt:1:1:1:1:1:1:1:1:1:1:") + c.west).As<ISTVDVBTChannel>();
    EXPECT_EQ(dvbt->GetOtherFrequencyInUse(), c.value) << c.west;
  }
}

// The argument order differs from the order in the text. Arguments numbered by their own position
// show where each one lands: in the dvbt form the fourth and fifth come first, then the first
// three.
TEST(ChannelText, CreatorsTakeTheirArgumentsInOrder) {
  EXPECT_EQ(CreateDVBTChannel(3, 4, 5, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0)->GetText(),
            "dvbt:1:2:3:4:5:-1:-1:-1:-1:-1:0:-1:-1:-1:-1:-1:-1");
  EXPECT_EQ(CreateDVBTChannel(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1)->GetText(),
            "dvbt:4:5:1:2:3:12:13:14:15:16:-1:6:7:8:9:10:11");
  EXPECT_EQ(CreateDVBSChannel(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 16, 17, 18, 19, 20)->GetText(),
            "dvbs:4:5:6:1:2:3:12:13:14:0:16:17:18:19:20:7:8:9:10:11");
  // The fifth and sixth arguments change places in the text, besides moving ahead of the first
  // three.
  EXPECT_EQ(CreateDVBCChannel(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)->GetText(), "dvbc:4:6:5:1:2:3:7:8:9:10");
  EXPECT_EQ(CreateATSCChannel(8, 1, 33)->GetText(), "atsc:8:1:33");
  EXPECT_EQ(CreateAnalogChannel(12)->GetText(), "12");
  EXPECT_EQ(CreateInvalidChannel()->GetText(), "<invalid channel>");
  // A text form parses back to the same values.
  auto text = CreateDVBSChannel(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 16, 17, 18, 19, 20)->GetText();
  EXPECT_EQ(ParseChannel(text)->GetText(), text);
}

// The text form follows the current values, not the string the channel was parsed from.
TEST(ChannelText, SettersChangeTheTextForm) {
  auto atsc = CreateATSCChannel(8, 1, 33);
  atsc->SetMinorChannel(2);
  EXPECT_EQ(atsc->GetText(), "atsc:8:2:33");
  auto analog = CreateAnalogChannel(3);
  analog->SetChannel(4);
  EXPECT_EQ(analog->GetText(), "4");
  auto dvbt = ParseChannel("dvbt:506000:8").As<ISTVDVBTChannel>();
  dvbt->SetSID(28006);
  dvbt->SetOtherFrequencyInUse(0);
  // SetSID fills the fifth value and SetOtherFrequencyInUse the eleventh; 17 minus 11 leaves six
  // unset at the end.
  EXPECT_EQ(dvbt->GetText(), "dvbt:506000:8:-1:-1:28006:-1:-1:-1:-1:-1:0" + Unset(6));
}

// For dvbs and dvbc a difference in the seventh value does not count, and for dvbt one in the
// sixth does not. Values left out equal a written -1. Other kinds compare by text form without
// regard to case, which is why "7" and "07" are the same channel.
TEST(ChannelSameness, ComparesTheTuningFieldsOfDvbAndWholeTextsOtherwise) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"dvbs:11000:2:275:1:2:3:10", "dvbs:11000:2:275:1:2:3:20", true},
      {"dvbs:11000:2:275", "dvbs:11000:2:275:-1:-1:-1", true},
      {"dvbs:11000:2:275", "dvbs:11000:1:275", false},
      {"dvbs:11000:2:275", "<invalid channel>", false},
      {"7", "07", true},
      {"7", "8", false},
      {"ABC", "abc", true},
      {"ABC", "abd", false},
      {"dvbt:1:2:3:4:5:1", "dvbt:1:2:3:4:5:2", true},
      {"dvbt:1:2:3:4:5", "dvbt:1:2:3:4:6", false},
      {"DVBC:1:3:6900:1:2:3:5", "dvbc:1:3:6900:1:2:3:6", true},
      {"dvbc:1:3:6900:1:2:3", "dvbc:1:4:6900:1:2:3", false},
      {"atsc:8:1:33", "ATSC:8:1:33", true},
      {"atsc:8:1:33", "atsc:8:1:34", false},
      {"dvbt:1:2:3:4:5", "dvbc:1:2:3:4:5", false},
  };
  for (const auto& c : cases) {
    // The second channel is a temporary that lives until the whole expression ends, so the raw
    // pointer stays valid during the call.
    EXPECT_EQ(ParseChannel(c.a)->IsSameChannel(ParseChannel(c.b).get()), c.same) << c.a << " / " << c.b;
  }
  EXPECT_FALSE(ParseChannel("dvbs:11000:2:275")->IsSameChannel(CreateInvalidChannel().get()));
  // A null channel is the same as no channel, so the answer is false and not a crash.
  EXPECT_FALSE(ParseChannel("7")->IsSameChannel(nullptr));
}

// The dvbs frequency is divided by 1000 and cut towards zero: 11999 shows 11 and -1500 shows -1.
// Polarisation and modulation values without a name show as their number, such as 28 after the
// last named value 27. An atsc channel needs both major and minor number for the "8-1 (33)" form;
// if either is -1, just the last value is shown.
TEST(ChannelDisplay, ShowsEachKindForPeople) {
  struct Case {
    const char* text;
    const char* display;
  } cases[] = {
      {"dvbs:11000:2:275", "11 (Polarisation: V, 275 ks/sec)"},
      {"dvbs:11999:-1:275", "11 (Polarisation: -1, 275 ks/sec)"},
      {"dvbs:12000:5:1", "12 (Polarisation: MAX, 1 ks/sec)"},
      {"dvbs:-1500:0:1", "-1 (Polarisation: 0, 1 ks/sec)"},
      {"dvbc:330000:3:6900", "330000 @ 6900/64QAM"},
      {"dvbc:330000:27:6900", "330000 @ 6900/MAX"},
      {"dvbc:330000:28:6900", "330000 @ 6900/28"},
      {"dvbc:330000", "330000 @ -1/-1"},
      {"dvbt:506000:8", "506000"},
      {"atsc:8:1:33", "8-1 (33)"},
      {"atsc:-1:1:33", "33"},
      {"atsc:8:-1:33", "33"},
      {"007", "7"},
      {"abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseChannel(c.text)->GetDisplayText(), c.display) << c.text;
}

TEST(ChannelKinds, SupportsTheirOwnIdAndTheirBases) {
  // The answers in the cases below are matched to these ids by index, so a new id needs a new
  // column in each row.
  const IID ids[] = {ISTVChannel::kIID,     ISTVAnalogChannel::kIID, ISTVDVBChannel::kIID, ISTVDVBSChannel::kIID,
                     ISTVDVBCChannel::kIID, ISTVDVBTChannel::kIID,   ISTVATSCChannel::kIID};
  struct Case {
    const char* text;
    std::vector<bool> answers;  // in the order of ids
  } cases[] = {
      {"abc", {true, false, false, false, false, false, false}},
      {"7", {true, true, false, false, false, false, false}},
      {"dvbs", {true, false, true, true, false, false, false}},
      {"dvbc", {true, false, true, false, true, false, false}},
      {"dvbt", {true, false, true, false, false, true, false}},
      {"atsc", {true, false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    auto channel = ParseChannel(c.text);
    for (size_t i = 0; i < std::size(ids); ++i) {
      EXPECT_EQ(channel->Supports(ids[i]), c.answers[i]) << c.text << " id " << i;
      // The interfaces it supports are the ones it answers.
      ComPtr<IUnknown> asked;
      // QueryInterface must agree with Supports for refused ids too, not just for those it
      // answers.
      EXPECT_EQ(channel->QueryInterface(ids[i], asked.put_void()) == S_OK, c.answers[i]) << c.text << " id " << i;
    }
  }
  // A base reached from a kind is the same object.
  auto dvbs = ParseChannel("dvbs:11000:2:275");
  auto as_dvb = dvbs.As<ISTVDVBChannel>();
  ASSERT_TRUE(as_dvb);
  EXPECT_EQ(as_dvb->GetCarrierFrequency(), 11000);
  // Going through the DVB base and back must end at the very pointer that ParseChannel gave.
  EXPECT_EQ(as_dvb.As<ISTVChannel>().get(), dvbs.get());
}

}  // namespace
