// Sections put together from packets and tables collected whole, as the
// file-backed tuner's and the demux's filters deliver them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tv/tuner/devices/section_filter.h"
#include "tv/tuner/devices/testing/section_writer.h"

using solvan::com::MakeCom;
using namespace solvan::tv::devices;
using namespace solvan::tv::testing;

namespace {

// A filter over packets held in memory, read once.
solvan::com::ComPtr<TTsSectionFilter> FilterOver(const Bytes& packets) {
  // The outer function makes readers, and each one starts at the first packet. The position is
  // shared through a pointer, so copies of one reader go on from the same place. The packets are
  // captured by value and outlive the test's own buffer.
  return MakeCom<TTsSectionFilter>([packets]() -> TPacketReader {
    auto pos = std::make_shared<size_t>(0);
    return [packets, pos](std::vector<uint8_t>& buffer, size_t max, int64_t) -> size_t {
      size_t n = 0;
      // Only whole packets are handed out. At the end the reader answers 0 at once and ignores its
      // time-out, so the waiting is left to the filter.
      for (; n < max && *pos + kPacketSize <= packets.size(); ++n, *pos += kPacketSize)
        buffer.insert(buffer.end(), packets.begin() + *pos, packets.begin() + *pos + kPacketSize);
      return n;
    };
  });
}

// One section of a table with last + 1 sections, three by default. The service id is number + 1,
// so the sections differ in content and not only in their number.
Bytes Sdt(uint8_t number, uint8_t last = 2) {
  return SdtSection(7, 8, {{.sid = static_cast<uint16_t>(number + 1), .provider = "P", .name = "S"}}, number, last);
}

// Byte 6 of a section with the long header is its section number.
uint8_t NumberOf(const Section& s) { return s[6]; }

TEST(SectionFilter, SectionsComeOutInSectionOrder) {
  TsWriter ts;
  Bytes packets;
  // Sent as 2, 0, 1 and expected as 0, 1, 2; the table is complete only with the third section
  // sent.
  for (uint8_t n : {2, 0, 1}) {
    Bytes p = ts.Section(0x11, Sdt(n));
    packets.insert(packets.end(), p.begin(), p.end());
  }
  std::vector<Section> sections;
  ASSERT_EQ(FilterOver(packets)->GetTable(0x11, 0x42, 1000, sections), S_OK);
  ASSERT_EQ(sections.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(NumberOf(sections[i]), i);
  EXPECT_EQ(sections[1], Sdt(1));
}

TEST(SectionFilter, ABadCrcIsDroppedAndTheRepetitionTaken) {
  TsWriter ts;
  Bytes bad = Sdt(0, 0);
  // Changes one bit after the CRC was computed: byte 12 is the low byte of the service id, so 1
  // would read as 0x21. The CRC no longer fits, and the good copy that follows has to be taken.
  bad[12] ^= 0x20;
  Bytes packets = ts.Section(0x11, bad);
  Bytes good = ts.Section(0x11, Sdt(0, 0));
  packets.insert(packets.end(), good.begin(), good.end());
  std::vector<Section> sections;
  ASSERT_EQ(FilterOver(packets)->GetTable(0x11, 0x42, 1000, sections), S_OK);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0], Sdt(0, 0));
}

TEST(SectionFilter, SectionsSpanningPacketsAndSharingThem) {
  // A long section over several packets, and a lost packet breaking one.
  std::vector<Service> many;
  for (uint16_t i = 0; i < 40; ++i) many.push_back({.sid = i, .provider = "Provider", .name = "A long service name"});
  const Bytes big = SdtSection(7, 8, many);
  TsWriter ts;
  Bytes broken = ts.Section(0x11, big);
  // Removes the second packet of the first copy. Its remaining packets must not be joined over the
  // gap nor spoil the whole copy behind them.
  broken.erase(broken.begin() + kPacketSize, broken.begin() + 2 * kPacketSize);
  Bytes whole = ts.Section(0x11, big);
  broken.insert(broken.end(), whole.begin(), whole.end());
  std::vector<Section> sections;
  ASSERT_EQ(FilterOver(broken)->GetTable(0x11, 0x42, 1000, sections), S_OK);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0], big);
}

TEST(SectionFilter, AnEmptyPidGivesNothingAtItsTimeOut) {
  TsWriter ts;
  // Packets exist on PID 0 only, while PID 0x11 is asked for. The reader runs dry at once, yet the
  // filter must keep trying for the full 150 ms.
  const Bytes packets = ts.Section(0x00, PatSection(1, {{1, 0x100}}));
  std::vector<Section> sections;
  const int64_t start = SteadyMillis();
  EXPECT_EQ(FilterOver(packets)->GetTable(0x11, 0x42, 150, sections), kTableTimedOut);
  EXPECT_GE(SteadyMillis() - start, 150);
  EXPECT_TRUE(sections.empty());
}

TEST(TableCollector, KeepsOneTableOnce) {
  // The first section of table 0x42 fixes the extension to 9. With a last number of 1 the table
  // needs sections 0 and 1: the section 1 of extension 7 does not count and the repeated 0 is not
  // kept twice, so the collector completes only with the last Add.
  TTableCollector c(0x42);
  c.Add(PatSection(1, {}));                                   // another table id
  c.Add(SdtSection(9, 8, {}, 0, 1));                          // the first extension seen
  c.Add(SdtSection(7, 8, {}, 1, 1));                          // another extension
  c.Add(SdtSection(9, 8, {}, 0, 1));                          // a repetition
  EXPECT_FALSE(c.Complete());
  c.Add(SdtSection(9, 8, {}, 1, 1));
  ASSERT_TRUE(c.Complete());
  EXPECT_EQ(c.Sections().size(), 2u);
}

}  // namespace
