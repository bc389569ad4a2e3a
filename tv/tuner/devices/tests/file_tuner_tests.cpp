// The file-backed tuner over folders of generated multiplexes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "testing/temp_folder.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/devices/section_filter.h"
#include "tv/tuner/devices/testing/section_writer.h"

using solvan::testing::TempFolder;
using namespace solvan::tv::devices;
using namespace solvan::tv::testing;

namespace {

// A DVB-T multiplex of `seconds` with PAT, SDT and NIT.
Bytes Multiplex(int milliseconds, uint16_t tsid) {
  // The length is in milliseconds, so SetUp's 2000 makes a two-second file. The NIT names 506000
  // kHz whatever the tsid, even in the multiplex that SetUp stores as 587000.ts: the tests take a
  // file's frequency from its name, not from the tables inside.
  return SectionMultiplex({{0x00, PatSection(tsid, {{1, 0x101}, {2, 0x102}})},
                           {0x11, SdtSection(tsid, 0x2114, {{.sid = 1, .provider = "P", .name = "One"},
                                                            {.sid = 2, .provider = "P", .name = "Two"}})},
                           {0x10, NitSection(0x3001, "Net", {{tsid, 0x2114, 506000}})}},
                          milliseconds);
}

// Gives each test a fresh folder holding two stream folders of one multiplex each. In the list
// from Devices(), index 0 is folder a (587000 kHz, one second, tsid 0x0815) and index 1 is folder
// b (506000 kHz, two seconds, tsid 0x0401); the tests below rely on these positions.
class FileTunerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder b is written before a, so a list in order of creation would fail the name order test.
    WriteBytes(folder_.Write("streams/b/506000.ts", ""), Multiplex(2000, 0x0401));
    WriteBytes(folder_.Write("streams/a/587000.ts", ""), Multiplex(1000, 0x0815));
    // A plain file directly under streams/ must not become a device, even with the .ts ending.
    folder_.Write("streams/not-a-folder.ts", "");
  }
  // The folder none/ is never made, so each call also checks that a missing folder adds nothing
  // and does not throw.
  std::vector<TDeviceInfo> Devices() { return EnumerateFileTuners({folder_.Path() + "streams/", folder_.Path() + "none/"}); }

  TempFolder folder_{"file-tuner"};
};

TEST_F(FileTunerTest, EveryFolderIsOneDeviceInNameOrder) {
  const auto devices = Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Location, folder_.Path() + "streams/a/");
  EXPECT_EQ(devices[1].Location, folder_.Path() + "streams/b/");
  EXPECT_EQ(devices[0].Instance, 0);
  // Both devices have the same friendly name, so Instance counts them apart as 0 and 1.
  EXPECT_EQ(devices[1].Instance, 1);
  for (const auto& d : devices) {
    EXPECT_EQ(d.FriendlyName, "Solvan File Tuner");
    EXPECT_EQ(d.Id, "file-tuner");
    // The display name's "#"-fields 2 and 3 are the Id and the Location.
    const auto first = d.DisplayName.find('#');
    const auto second = d.DisplayName.find('#', first + 1);
    EXPECT_EQ(d.DisplayName.substr(first + 1, second - first - 1), d.Id);
    // Compares only as many characters as the Location has, so a further field may follow it.
    EXPECT_EQ(d.DisplayName.substr(second + 1, d.Location.size()), d.Location);
  }
  EXPECT_EQ(Devices()[0].Location, devices[0].Location);
}

TEST_F(FileTunerTest, TheInstallationsFoldersComeAfterTheCards) {
  // The registry has to be replaced and the key filled before the enumeration, which finds the two
  // streams folders through the installation's root and data.
  solvan::registry::ScopedTestRegistry registry;
  auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  key.SetString("root", folder_.Path() + "root");
  key.SetString("data", folder_.Path() + "data");
  folder_.Write("root/tv/streams/sample/506000.ts", "");
  folder_.Write("data/tv/streams/mine/506000.ts", "");
  for (const GUID& category : {kCategoryBDAReceiver, kCategoryBDATuner}) {
    std::vector<std::string> locations;
    // The machine running the test may have DVB cards of its own, which come first in the list;
    // only the file tuners are compared.
    for (const TDeviceInfo& d : EnumerateTunerDevices(category))
      if (d.Id == "file-tuner") locations.push_back(d.Location);
    EXPECT_EQ(locations, (std::vector<std::string>{folder_.Path() + "root/tv/streams/sample/",
                                                   folder_.Path() + "data/tv/streams/mine/"}));
  }
  // Capture devices come from the V4L2 back end, so file tuners must not appear in that category.
  EXPECT_TRUE(EnumerateTunerDevices(kCategoryCapture).empty());
}

TEST_F(FileTunerTest, AFileFrequencyLocksAndItsTablesCome) {
  auto tuner = OpenFileTuner(Devices()[1], nullptr);
  // 506000 is the carrier in kHz and 8 the bandwidth in MHz; the fields at -1 are not set.
  auto channel = CreateDVBTChannel(-1, -1, -1, 506000, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
  tuner->Frontend().Tune(channel.get(), {});
  EXPECT_TRUE(tuner->Frontend().Locked());
  EXPECT_EQ(tuner->Frontend().SignalStrength(), 100);
  EXPECT_EQ(tuner->Frontend().GetTuned()->GetText(), channel->GetText());
  EXPECT_EQ(GetMpeg2Table(tuner->SectionFilter().get(), kPatPid, kPatTableId, 1000).Count, 1);
  TDVBSDTChannels services;
  ASSERT_TRUE(GetDVBSDT(tuner->SectionFilter().get(), 4000, services));
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[1].ServiceName, "Two");
  EXPECT_EQ(services[1].TSID, 0x0401);
}

TEST_F(FileTunerTest, AtscPhysicalChannelsTuneTheirCentreFrequency) {
  auto tuner = OpenFileTuner(Devices()[0], nullptr);
  // Only physical channel 33 is given: 473000 + (33 - 14) * 6000 = 587000 kHz, the name of the
  // file in folder a.
  tuner->Frontend().Tune(CreateATSCChannel(-1, -1, 33).get(), {});
  EXPECT_TRUE(tuner->Frontend().Locked());
}

TEST_F(FileTunerTest, AFrequencyWithoutFileGivesNoLockAndTimeOuts) {
  auto tuner = OpenFileTuner(Devices()[1], nullptr);
  // Folder b holds 506000.ts only, so 514000 kHz finds no file; tuning must still return without
  // throwing.
  tuner->Frontend().Tune(ParseChannel("dvbt:514000:8").get(), {});
  EXPECT_FALSE(tuner->Frontend().Locked());
  EXPECT_EQ(tuner->Frontend().SignalStrength(), 0);
  const int64_t start = SteadyMillis();
  EXPECT_EQ(GetMpeg2Table(tuner->SectionFilter().get(), kPatPid, kPatTableId, 100).Count, 0);
  // The request has to wait out its whole 100 ms, as it would on a card without signal, and not
  // fail early.
  EXPECT_GE(SteadyMillis() - start, 100);
  std::vector<uint8_t> out;
  EXPECT_EQ(tuner->OpenStream()->Read(out, 100), 0u);
}

TEST_F(FileTunerTest, TheStreamAdvancesWithTheClockAndLoops) {
  // The clock counts microseconds. It starts at five seconds rather than 0, so the stream has to
  // go by the time passed since it was opened, not by the clock's value.
  std::atomic<int64_t> now{5000000};
  auto tuner = OpenFileTuner(Devices()[0], [&now] { return now.load(); });
  tuner->Frontend().Tune(ParseChannel("dvbt:587000").get(), {});
  auto stream = tuner->OpenStream();
  std::vector<uint8_t> out;
  EXPECT_EQ(stream->Read(out, 100000), 0u);
  EXPECT_EQ(stream->Read(out, 100000), 0u);  // no time passed
  const size_t file_packets = Multiplex(1000, 0x0815).size() / kPacketSize;
  now += 500000;  // half the file's second
  const size_t half = stream->Read(out, 100000);
  EXPECT_NEAR(double(half), file_packets / 2.0, file_packets * 0.06);
  // 1.5 seconds have now passed on a file of one second: the read has to run over the end and half
  // way into a second pass.
  now += 1000000;
  const size_t more = stream->Read(out, 100000);
  EXPECT_NEAR(double(half + more), file_packets * 1.5, file_packets * 0.06);
  // The first pass came unchanged; the first PCR of the second is marked.
  const Bytes file = Multiplex(1000, 0x0815);
  // Read appends to the buffer, so out holds all reads one after the other and the second pass
  // starts at file.size().
  ASSERT_GT(out.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin()));
  EXPECT_FALSE(out[5] & 0x80);
  // Byte 5 of a packet holds the adaptation field's flags: 0x80 is the discontinuity, 0x10 the
  // PCR. The PCR jumps back when the file starts again, and the mark tells a receiver to take up
  // the new time base.
  EXPECT_EQ(out[file.size() + 5], 0x90);  // PCR flag and discontinuity
}

}  // namespace
