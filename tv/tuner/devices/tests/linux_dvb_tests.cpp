// The Linux DVB back end without a card: enumeration of a machine without
// /dev/dvb, and the BDA values as the kernel takes them.
#include <gtest/gtest.h>

#include <linux/dvb/frontend.h>

#include <libdvbv5/dvb-v5-std.h>

#include "tv/tuner/devices/linux_dvb.h"

using namespace solvan::tv::devices;

namespace {

TEST(LinuxDvb, NoDvbFolderListsNothing) {
  // A missing folder means no cards: an empty list, not an error.
  EXPECT_TRUE(EnumerateLinuxDvb("/nonexistent/dvb").empty());
  // These two categories are answered by the V4L2 back end, which must not list DVB devices under
  // them.
  EXPECT_TRUE(EnumerateTunerDevices(kCategoryCapture).empty());
  EXPECT_TRUE(EnumerateTunerDevices(kCategoryBDAProvider).empty());
}

// The order of the kernel's list does not decide: annex A before DVB-T still gives the DVB-T name.
// DVB-S2 alone counts as DVB-S, ATSC with annex B as ATSC, and a frontend with none of the known
// systems, such as ISDB-T alone, gets an empty name.
TEST(LinuxDvb, FrontendsAreNamedByTheirFirstSystem) {
  struct Case {
    std::vector<uint32_t> systems;
    const char* name;
  } cases[] = {
      {{SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A}, "Linux DVB-T tuner"},
      {{SYS_DVBC_ANNEX_A, SYS_DVBT}, "Linux DVB-T tuner"},
      {{SYS_DVBC_ANNEX_C}, "Linux DVB-C tuner"},
      {{SYS_DVBS2}, "Linux DVB-S tuner"},
      {{SYS_ATSC, SYS_DVBC_ANNEX_B}, "Linux ATSC tuner"},
      {{SYS_ISDBT}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxDvbName(c.systems), c.name);
}

TEST(LinuxDvb, BdaValuesMapCaseByCase) {
  // The BDA numbers cannot simply be cast to the kernel's. Transmission mode 2 is 8K and 3 is 4K,
  // hierarchy 3 is HIERARCHY_4, and inversion 1 is automatic while 2 is off. A value not set (-1),
  // or one without a counterpart such as code rate 7, becomes the AUTO value, which leaves the
  // choice to the frontend.
  struct Case {
    uint32_t (*map)(int32_t);
    int32_t bda;
    uint32_t dtv;
  } cases[] = {
      {DtvCodeRate, -1, FEC_AUTO},        {DtvCodeRate, 0, FEC_AUTO},     {DtvCodeRate, 1, FEC_1_2},
      {DtvCodeRate, 2, FEC_2_3},          {DtvCodeRate, 3, FEC_3_4},      {DtvCodeRate, 4, FEC_3_5},
      {DtvCodeRate, 5, FEC_4_5},          {DtvCodeRate, 6, FEC_5_6},      {DtvCodeRate, 7, FEC_AUTO},
      {DtvCodeRate, 8, FEC_7_8},          {DtvCodeRate, 11, FEC_2_5},     {DtvCodeRate, 12, FEC_6_7},
      {DtvCodeRate, 13, FEC_8_9},         {DtvCodeRate, 14, FEC_9_10},    {DtvCodeRate, 15, FEC_AUTO},
      {DtvGuardInterval, 1, GUARD_INTERVAL_1_32}, {DtvGuardInterval, 2, GUARD_INTERVAL_1_16},
      {DtvGuardInterval, 3, GUARD_INTERVAL_1_8},  {DtvGuardInterval, 4, GUARD_INTERVAL_1_4},
      {DtvGuardInterval, -1, GUARD_INTERVAL_AUTO},
      {DtvTransmissionMode, 1, TRANSMISSION_MODE_2K}, {DtvTransmissionMode, 2, TRANSMISSION_MODE_8K},
      {DtvTransmissionMode, 3, TRANSMISSION_MODE_4K}, {DtvTransmissionMode, 0, TRANSMISSION_MODE_AUTO},
      {DtvHierarchy, 1, HIERARCHY_1},     {DtvHierarchy, 2, HIERARCHY_2}, {DtvHierarchy, 3, HIERARCHY_4},
      {DtvHierarchy, -1, HIERARCHY_AUTO},
      {DtvPolarisation, 1, POLARIZATION_H}, {DtvPolarisation, 2, POLARIZATION_V},
      {DtvPolarisation, 3, POLARIZATION_L}, {DtvPolarisation, 4, POLARIZATION_R},
      {DtvPolarisation, 5, POLARIZATION_OFF},
      {DtvInversion, 1, INVERSION_AUTO},  {DtvInversion, 2, INVERSION_OFF}, {DtvInversion, 3, INVERSION_ON},
      {DtvInversion, -1, INVERSION_AUTO},
  };
  // The message on failure shows the BDA value only; the map it belongs to has to be found in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(c.map(c.bda), c.dtv) << c.bda;
  // The modulation needs the delivery system as well, because the default differs: -1 is QAM_AUTO
  // for DVB-T, but QPSK for DVB-S and VSB_8 for ATSC. A number without a kernel value, such as 5
  // on cable, gives QAM_AUTO.
  struct Modulation {
    int32_t bda;
    TDeliverySystem system;
    uint32_t dtv;
  } modulations[] = {
      {1, TDeliverySystem::DVBC, QAM_16},  {2, TDeliverySystem::DVBC, QAM_32},  {3, TDeliverySystem::DVBC, QAM_64},
      {7, TDeliverySystem::DVBC, QAM_128}, {11, TDeliverySystem::DVBC, QAM_256}, {20, TDeliverySystem::DVBS, QPSK},
      {23, TDeliverySystem::ATSC, VSB_8},  {24, TDeliverySystem::ATSC, VSB_16}, {-1, TDeliverySystem::DVBT, QAM_AUTO},
      {5, TDeliverySystem::DVBC, QAM_AUTO}, {-1, TDeliverySystem::DVBS, QPSK},   {-1, TDeliverySystem::ATSC, VSB_8},
  };
  for (const auto& m : modulations) EXPECT_EQ(DtvModulation(m.bda, m.system), m.dtv) << m.bda;
}

// Finds the first property with this command. A missing one gives 0xFFFFFFFF, which no check below
// expects, so a property left out fails its comparison.
uint32_t Property(const TDtvTuning& t, uint32_t command) {
  for (const TDtvProperty& p : t.Properties)
    if (p.Command == command) return p.Value;
  return 0xFFFFFFFF;
}

TEST(LinuxDvb, ChannelsBecomeKernelTunings) {
  // The numbers after the frequency are BDA values and go through the maps tested above: guard
  // interval 3 becomes 1/8, transmission mode 2 becomes 8K, code rate 2 becomes 2/3 and modulation
  // 1 becomes 16-QAM.
  auto dvbt = ParseChannel("dvbt:506000:7:1:2:3:3:-1:-1:-1:2:0:-1:2:1");
  TDtvTuning t = DtvTuningFor(dvbt.get(), {SYS_DVBT, SYS_DVBT2});
  EXPECT_EQ(t.System, SYS_DVBT2);  // the second generation receives the first
  // Channels hold kHz and the kernel takes Hz for terrestrial and cable: 506000 becomes 506000000.
  EXPECT_EQ(Property(t, DTV_FREQUENCY), 506000000u);
  EXPECT_EQ(Property(t, DTV_BANDWIDTH_HZ), 7000000u);
  EXPECT_EQ(Property(t, DTV_GUARD_INTERVAL), GUARD_INTERVAL_1_8);
  EXPECT_EQ(Property(t, DTV_TRANSMISSION_MODE), TRANSMISSION_MODE_8K);
  EXPECT_EQ(Property(t, DTV_CODE_RATE_HP), FEC_2_3);
  EXPECT_EQ(Property(t, DTV_MODULATION), QAM_16);
  EXPECT_EQ(DtvTuningFor(ParseChannel("dvbt:506000").get(), {SYS_DVBT}).System, SYS_DVBT);
  // A channel without a bandwidth is tuned with 8 MHz.
  EXPECT_EQ(Property(DtvTuningFor(ParseChannel("dvbt:506000").get(), {SYS_DVBT}), DTV_BANDWIDTH_HZ), 8000000u);

  t = DtvTuningFor(ParseChannel("dvbs:11362000:1:22000").get(), {SYS_DVBS, SYS_DVBS2});
  EXPECT_EQ(t.System, SYS_DVBS2);
  EXPECT_EQ(Property(t, DTV_FREQUENCY), 11362000u);  // kHz: libdvbv5 applies the LNB
  // Symbol rates are scaled by 1000 too, 22000 to 22000000, although the satellite frequency above
  // stays in kHz.
  EXPECT_EQ(Property(t, DTV_SYMBOL_RATE), 22000000u);
  EXPECT_EQ(Property(t, DTV_POLARIZATION), POLARIZATION_H);

  t = DtvTuningFor(ParseChannel("dvbc:330000:11:6900").get(), {SYS_DVBC_ANNEX_A});
  EXPECT_EQ(t.System, SYS_DVBC_ANNEX_A);
  EXPECT_EQ(Property(t, DTV_FREQUENCY), 330000000u);
  EXPECT_EQ(Property(t, DTV_SYMBOL_RATE), 6900000u);
  EXPECT_EQ(Property(t, DTV_MODULATION), QAM_256);

  // Neither a frequency nor any other field but the physical channel is set; 33 gives 587000 kHz,
  // then 587000000 Hz.
  t = DtvTuningFor(ParseChannel("atsc:-1:-1:33").get(), {SYS_ATSC});
  EXPECT_EQ(t.System, SYS_ATSC);
  EXPECT_EQ(Property(t, DTV_FREQUENCY), 587000000u);

  // Three refusals: a DVB-T channel on a cable frontend, a text that names no digital system, and
  // an ATSC physical channel without a centre frequency (1 lies below the first, 2).
  EXPECT_THROW(DtvTuningFor(dvbt.get(), {SYS_DVBC_ANNEX_A}), std::runtime_error);
  EXPECT_THROW(DtvTuningFor(ParseChannel("7").get(), {SYS_DVBT}), std::runtime_error);
  EXPECT_THROW(DtvTuningFor(ParseChannel("atsc:-1:-1:1").get(), {SYS_ATSC}), std::runtime_error);
}

TEST(LinuxDvb, AtscPhysicalChannelsHaveTheirCentreFrequencies) {
  struct Case {
    // The rows stand on both sides of each gap in the plan: 4 to 5 is a step of 10 MHz instead of
    // 6, 6 to 7 jumps from 85 to 177 MHz and 13 to 14 from 213 to 473 MHz. 1 and 84 lie just
    // outside and give -1.
    int32_t physical, khz;
  } cases[] = {{2, 57000}, {4, 69000}, {5, 79000}, {6, 85000}, {7, 177000}, {13, 213000},
               {14, 473000}, {33, 587000}, {69, 803000}, {83, 887000}, {1, -1}, {84, -1}};
  for (const auto& c : cases) EXPECT_EQ(AtscCentreFrequency(c.physical), c.khz) << c.physical;
}

}  // namespace
