// A multiplex made with GStreamer, received through the file-backed tuner as
// a scan and a player receive it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/devices/section_filter.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::devices;
using namespace solvan::tv::testing;

namespace {

class MultiplexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(MakeMultiplex(folder_.Path() + "streams/tuner/",
                                  {.frequency_khz = 506000, .services = 3, .seconds = 1, .tsid = 7, .onid = 0x2114}));
  }
  std::unique_ptr<TTunerDevice> Tuner(TClock clock = nullptr) {
    auto devices = EnumerateFileTuners({folder_.Path() + "streams/"});
    EXPECT_EQ(devices.size(), 1u);
    auto tuner = OpenFileTuner(devices.at(0), std::move(clock));
    tuner->Frontend().Tune(ParseChannel("dvbt:506000:8").get(), {});
    return tuner;
  }

  TempFolder folder_{"multiplex"};
};

TEST_F(MultiplexTest, ScansFindItsServicesAndPlayersGetItAtItsRate) {
  auto tuner = Tuner();
  ASSERT_TRUE(tuner->Frontend().Locked());
  const int64_t start = SteadyMillis();
  const TMpeg2Table pat = GetMpeg2Table(tuner->SectionFilter().get(), kPatPid, kPatTableId, 1000);
  ASSERT_EQ(pat.Count, 1);
  EXPECT_EQ(pat.Sections[0].TSID, 7);
  TDVBSDTChannels services;
  ASSERT_TRUE(GetDVBSDT(tuner->SectionFilter().get(), 4000, services));
  EXPECT_LT(SteadyMillis() - start, 5000);
  ASSERT_EQ(services.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(services[n - 1].SID, n);
    EXPECT_EQ(services[n - 1].ServiceName, ServiceName(7, n));
    EXPECT_EQ(services[n - 1].ProviderName, "Solvan");
    EXPECT_EQ(services[n - 1].FreeCAMode, 0);
  }
  // The muxer's program maps stay: the first program's PMT is on the PAT's PID.
  const uint16_t pmt_pid = static_cast<uint16_t>(((pat.Sections[0].Data[2] & 0x1F) << 8) | pat.Sections[0].Data[3]);
  EXPECT_EQ(GetMpeg2Table(tuner->SectionFilter().get(), pmt_pid, 0x02, 1000).Count, 1);
  // No ATSC table in a DVB multiplex: nothing, after the time-out.
  const int64_t asked = SteadyMillis();
  TATSCTVCTTable tvct;
  EXPECT_FALSE(GetATSCTVCT(tuner->SectionFilter().get(), 200, tvct));
  EXPECT_GE(SteadyMillis() - asked, 200);

  // The stream comes at its own rate (the same test: making the multiplex is slow).
  std::atomic<int64_t> now{0};
  auto paced = Tuner([&now] { return now.load(); });
  auto stream = paced->OpenStream();
  std::vector<uint8_t> out;
  EXPECT_EQ(stream->Read(out, 1u << 20), 0u);
  now += 500000;
  const size_t first = stream->Read(out, 1u << 20);
  now += 500000;
  const size_t second = stream->Read(out, 1u << 20);
  EXPECT_GT(first, 0u);
  EXPECT_NEAR(double(second), double(first), double(first) * 0.1);
  for (size_t i = 0; i < out.size(); i += kPacketSize) ASSERT_EQ(out[i], 0x47) << i;
}

}  // namespace
