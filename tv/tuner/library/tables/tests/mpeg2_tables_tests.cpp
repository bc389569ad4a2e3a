// Tables as channel scans read them, from sections the section writer makes,
// handed over by a filter that answers with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "tv/tuner/devices/testing/section_writer.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::com::TComObject;
using namespace solvan::tv::testing;

// The cases name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Answers every request with the sections it holds, or with its failure.
class TCannedFilter : public TComObject<ISTVSectionFilter> {
 public:
  // The result defaults to success; passing a failure code makes the filter report that code while
  // still handing over its sections.
  explicit TCannedFilter(std::vector<Bytes> sections, HRESULT result = S_OK)
      : sections_(std::move(sections)), result_(result) {}
  // The request is recorded but not matched against the sections: whatever PID and table id are
  // asked for, the same sections come back at once and the time-out is ignored. A test that cares
  // about the request therefore has to check asked_pid and asked_table itself.
  HRESULT GetTable(uint16_t pid, uint8_t table_id, int32_t, std::vector<std::vector<uint8_t>>& out) override {
    asked_pid = pid;
    asked_table = table_id;
    out = sections_;
    return result_;
  }
  uint16_t asked_pid = 0;
  uint8_t asked_table = 0;

 private:
  std::vector<Bytes> sections_;
  HRESULT result_;
};

// Many tests call get() on the returned temporary. That works because the temporary lives until
// the end of the full expression, so its reference outlasts the call that uses the raw pointer.
ComPtr<TCannedFilter> Filter(std::vector<Bytes> sections, HRESULT result = S_OK) {
  return MakeCom<TCannedFilter>(std::move(sections), result);
}

// The services are split over sections 0 and 1 of one table, so the test also covers gathering
// them into a single list in section order.
TEST(DvbSdt, ServicesWithTheirNamesAndScrambling) {
  auto filter = Filter({SdtSection(0x0401, 0x2114,
                                   {{.sid = 1, .provider = "ARD", .name = "Das Erste"},
                                    {.sid = 2, .type = 2, .provider = "ARD", .name = "Radio"},
                                    {.sid = 3, .provider = "\x05ZDF", .name = "\x05ZDFneo"},
                                    {.sid = 4, .provider = "Pay", .name = "Sport", .scrambled = true}},
                                   0, 1),
                        SdtSection(0x0401, 0x2114, {{.sid = 5, .type = 17, .descriptor = true}}, 1, 1)});
  TDVBSDTChannels channels;
  ASSERT_TRUE(GetDVBSDT(filter.get(), 4000, channels));
  EXPECT_EQ(filter->asked_pid, 0x0011);
  EXPECT_EQ(filter->asked_table, 0x42);
  ASSERT_EQ(channels.size(), 5u);
  // These three arrays are indexed by position in the list, so they must stay in step with the
  // services given above: only the fourth is scrambled, and the fifth has a descriptor but no
  // names.
  const uint8_t free_ca[] = {0, 0, 0, 1, 0};
  const char* names[] = {"Das Erste", "Radio", "ZDFneo", "Sport", ""};
  const char* providers[] = {"ARD", "ARD", "ZDF", "Pay", ""};
  for (size_t i = 0; i < channels.size(); ++i) {
    // Service ids run 1 to 5 across both sections, so this also fails if a section is lost or the
    // order changes.
    EXPECT_EQ(channels[i].SID, i + 1);
    EXPECT_EQ(channels[i].TSID, 0x0401);
    EXPECT_EQ(channels[i].ONID, 0x2114);
    EXPECT_EQ(channels[i].FreeCAMode, free_ca[i]) << i;
    EXPECT_EQ(channels[i].ServiceName, names[i]) << i;
    EXPECT_EQ(channels[i].ProviderName, providers[i]) << i;
    // The services above set none of these three values; they come from the section writer's
    // defaults.
    EXPECT_EQ(channels[i].RunningStatus, 4);
    EXPECT_EQ(channels[i].EITPresentFollowing, 1);
    EXPECT_EQ(channels[i].EITSchedule, 0);
  }
  EXPECT_EQ(channels[1].ServiceType, 2);
  // The number 17 is kept as broadcast although ServiceTypeName has no name for it.
  EXPECT_EQ(channels[4].ServiceType, 17);
}

TEST(DvbSdt, AServiceWithoutDescriptorHasTypeZeroAndNoNames) {
  TDVBSDTChannels channels;
  // The service is given a name, but without a descriptor there is nothing to carry it, so type
  // and names keep their defaults.
  ASSERT_TRUE(GetDVBSDT(Filter({SdtSection(1, 2, {{.sid = 9, .name = "x", .descriptor = false}})}).get(), 10, channels));
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].ServiceType, 0);
  EXPECT_EQ(channels[0].ServiceName, "");
  EXPECT_EQ(channels[0].ProviderName, "");
}

TEST(DvbSdt, LengthsPastTheSectionEndTheirLoop) {
  // A descriptor loop length that runs past the section: the service is kept,
  // nothing beyond the section's data is read.
  Bytes body{0x21, 0x14, 0xFF, 0x00, 0x07, 0xFD, 0x8F, 0xFF, 0x48, 0x40, 0x01, 0x03, 'A', 'B', 'C'};
  // Two lengths overrun here: the low twelve bits of 0x8F 0xFF give a descriptor loop of 4095
  // bytes, and the descriptor inside claims 0x40, or 64, with only five body bytes before the CRC.
  TDVBSDTChannels channels;
  ASSERT_TRUE(GetDVBSDT(Filter({LongSection(0x42, 1, body)}).get(), 10, channels));
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].SID, 7);
  EXPECT_EQ(channels[0].ServiceName, "");
  // A service entry cut short by the section's end is no service.
  Bytes cut{0x21, 0x14, 0xFF, 0x00, 0x07, 0xFD};
  // A section did come, so the call still returns true. The list holds one service from the call
  // before, so finding it empty also shows that old results are replaced. Section data includes
  // the four CRC bytes, which must not be taken for the rest of the cut entry.
  ASSERT_TRUE(GetDVBSDT(Filter({LongSection(0x42, 1, cut)}).get(), 10, channels));
  EXPECT_TRUE(channels.empty());
}

TEST(Mpeg2Table, KeepsLongFormSectionsOnly) {
  struct Case {
    const char* what;
    std::vector<Bytes> sections;
    HRESULT result;
    int32_t count;
  } cases[] = {
      {"two sections", {PatSection(5, {{1, 0x100}}), PatSection(5, {{2, 0x200}})}, S_OK, 2},
      {"syntax indicator 0 is not received", {LongSection(0xC8, 1, {0, 0}, 0, 0, 0, false)}, S_OK, 0},
      {"a section shorter than its length", {Bytes{0x00, 0xB0, 0x40, 0, 1, 0xC1, 0, 0}}, S_OK, 0},
      {"a time-out", {}, kTableTimedOut, 0},
      {"nothing", {}, S_OK, 0},
  };
  for (const auto& c : cases) {
    // The filter answers any request, so PID and table id can be 0 for all cases, even the one
    // holding a 0xC8 section.
    const TMpeg2Table table = GetMpeg2Table(Filter(c.sections, c.result).get(), 0, 0, 10);
    EXPECT_EQ(table.Count, c.count) << c.what;
    EXPECT_EQ(table.Sections.size(), static_cast<size_t>(c.count)) << c.what;
  }
  const TMpeg2Table pat = GetMpeg2Table(Filter({PatSection(0x1234, {{1, 0x100}})}).get(), 0, 0, 10);
  ASSERT_EQ(pat.Count, 1);
  EXPECT_EQ(pat.Sections[0].TSID, 0x1234);
  // The section_length is 13: five header bytes after the length field, four for the program and
  // four for the CRC. Less 5 that gives 8, and the whole eight-byte header brings Size to 16.
  EXPECT_EQ(pat.Sections[0].DataLength, 8);  // one program and the CRC
  EXPECT_EQ(pat.Sections[0].Size, 16u);
  EXPECT_EQ(pat.Sections[0].Data.size(), 8u);
  // No filter gives an empty table.
  EXPECT_EQ(GetMpeg2Table(nullptr, 0, 0, 10).Count, 0);
}

TEST(AtscTvct, VirtualChannelsOfEverySectionUntilAnEmptyOne) {
  // Built from a list of characters because a plain literal would lose its zeros on conversion;
  // they pad the four letters to the seven characters of a short name.
  const std::u16string padded{u'K', u'Q', u'E', u'D', 0, 0, 0};
  auto filter = Filter({TvctSection(0x0815, {{.short_name = padded, .major = 9, .minor = 1, .tsid = 0x0815,
                                              .program = 3, .service_type = 2, .source_id = 7},
                                             {.short_name = u" WX  ", .major = 9, .minor = 2, .hidden = true,
                                              .service_type = 3}},
                                   0, 2),
                        TvctSection(0x0815, {{.short_name = u"ÉTÉ", .major = 1000, .minor = 1023}}, 1, 2),
                        Bytes{0xC8, 0xF0, 0x05, 0x08, 0x15, 0xC1, 0x02, 0x02},  // data length 0
                        TvctSection(0x0815, {{.short_name = u"LATE", .major = 1, .minor = 1}}, 2, 2)});
  TATSCTVCTTable table;
  ASSERT_TRUE(GetATSCTVCT(filter.get(), 1000, table));
  EXPECT_EQ(filter->asked_pid, 0x1FFB);
  EXPECT_EQ(filter->asked_table, 0xC8);
  EXPECT_EQ(table.TSID, 0x0815);
  // Two channels come from the first section and one from the second. The third has section_length
  // 5, so no data, and ends the reading: LATE in the fourth section is not counted.
  ASSERT_EQ(table.Count, 3);
  ASSERT_EQ(table.Channels.size(), 3u);
  EXPECT_EQ(table.Channels[0].ShortName, "KQED");
  EXPECT_EQ(table.Channels[0].Major, 9);
  EXPECT_EQ(table.Channels[0].Minor, 1);
  EXPECT_EQ(table.Channels[0].ProgramNumber, 3);
  EXPECT_EQ(table.Channels[0].SourceId, 7);
  EXPECT_EQ(table.Channels[0].ServiceType, 2);
  EXPECT_EQ(table.Channels[0].Hidden, 0);
  // Spaces are trimmed at both ends, as the zero padding is for KQED.
  EXPECT_EQ(table.Channels[1].ShortName, "WX");
  EXPECT_EQ(table.Channels[1].Hidden, 1);
  EXPECT_EQ(table.Channels[1].ServiceType, 3);
  EXPECT_EQ(table.Channels[2].ShortName, "ÉTÉ");
  // Major and minor numbers are ten bits wide, so 1023 is the largest possible; kept in one byte,
  // 1000 would come out as 232.
  EXPECT_EQ(table.Channels[2].Major, 1000);
  EXPECT_EQ(table.Channels[2].Minor, 1023);
}

TEST(AtscTvct, MoreThan255ChannelsAreKeptWhole) {
  std::vector<Bytes> sections;
  // A section counts its channels in one byte, so a table this large has to be spread: 30 sections
  // of 10 channels, numbered 0 to 29.
  for (int s = 0; s < 30; ++s) {
    std::vector<VirtualChannel> channels(10, VirtualChannel{.short_name = u"C", .major = 1});
    sections.push_back(TvctSection(1, channels, static_cast<uint8_t>(s), 29));
  }
  TATSCTVCTTable table;
  ASSERT_TRUE(GetATSCTVCT(Filter(sections).get(), 10, table));
  // An eight-bit total would have wrapped to 44.
  EXPECT_EQ(table.Count, 300);
}

TEST(AtscTvct, NoSectionWithSyntaxOneIsNoTable) {
  TATSCTVCTTable table;
  // A section came, but with syntax indicator 0 it is dropped on reading, so the result is the
  // same as for the time-out below.
  EXPECT_FALSE(GetATSCTVCT(Filter({LongSection(0xC8, 1, {0, 0}, 0, 0, 0, false)}).get(), 10, table));
  EXPECT_FALSE(GetATSCTVCT(Filter({}, kTableTimedOut).get(), 10, table));
}

TEST(Descriptors, OnlyTheServiceDescriptorIsParsed) {
  // Service type 1, then two names, each behind its length byte: three bytes of provider and two
  // of service name.
  const uint8_t service[] = {0x01, 0x03, 'A', 'R', 'D', 0x02, 'O', 'K'};
  struct Case {
    int standard;
    uint8_t tag;
    size_t length;
    bool item;
  } cases[] = {
      {kStandardDVB, 0x48, sizeof service, true}, {kStandardDVB, 0x48, 0, false},
      {kStandardATSC, 0x48, sizeof service, false}, {kStandardDVB, 0x4D, sizeof service, false},
      {kStandardDVB, 0x73, sizeof service, false}, {kStandardATSC, 0xA0, sizeof service, false},
  };
  // Each case passes the same valid body, so only standard, tag and length decide. Tag 0x48 yields
  // an item under DVB but none under ATSC.
  for (const auto& c : cases)
    EXPECT_EQ(ParseDescriptor(c.standard, c.tag, service, c.length) != nullptr, c.item)
        << c.standard << " " << int(c.tag);
}

TEST(Descriptors, ServiceTypeNames) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {{0, "reserved for future use"}, {1, "digital television service"}, {16, "DVB MHP service"},
               {17, "<unknown>"}, {255, "<unknown>"}};
  for (const auto& c : cases) EXPECT_EQ(ServiceTypeName(c.type), c.name);
  // Type 0x11 is 17, one past the last named type. The provider length says 9 where two bytes
  // remain.
  const uint8_t cut[] = {0x11, 0x09, 'A', 'B'};  // a provider length past the end
  auto item = ParseServiceDescriptor(cut, sizeof cut);
  solvan::oleauto::Variant v;
  item->get_Values(solvan::oleauto::Variant("service-type-name"), &v);
  EXPECT_EQ(solvan::oleauto::VariantToString(v), "<unknown>");
  // The overlong name is cut to the bytes that are there, and the missing service name does not
  // prevent an item.
  item->get_Values(solvan::oleauto::Variant("provider-name"), &v);
  EXPECT_EQ(solvan::oleauto::VariantToString(v), "AB");
}

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// unsplit, the letters A and B would become part of the escape before them.
TEST(DvbText, DropsSelectorsAndReadsUtf8OrWindows1252) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\x05ZDF", "ZDF"},
      {"Das\x86 Erste\x87", "Das Erste"},
      {"Caf\xE9", "Café"},
      {"\x15\xC5\x91rs\xC3\xA9g \xE2\x82\xAC", "őrség €"},  // continuation bytes 0x80-0x9F kept
      {"\x15""A\xC2\x8A""B", "AB"},                         // a C1 control as UTF-8 dropped
      {"", ""},
  };
  // The choice of encoding is made for the whole text. In "Caf\xE9" the last byte is not valid
  // UTF-8, so it is read as Windows-1252 and gives é; in the valid UTF-8 case 0x91 must survive as
  // the second byte of ő.
  for (const auto& c : cases)
    EXPECT_EQ(ReadDVBText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text) << c.text;
}

TEST(Mpeg2Crc, IsZeroOverAWholeSection) {
  Bytes s = PatSection(1, {{1, 0x100}});
  // The sum runs over the stored CRC as well, which cancels the remainder of the bytes before it;
  // a receiver can check a section without picking the CRC out.
  EXPECT_EQ(Mpeg2Crc32(s.data(), s.size()), 0u);
  // Byte 9 is the low byte of the first program number, just past the eight-byte header. A CRC
  // catches any single flipped bit, so the result cannot be 0 by chance.
  s[9] ^= 1;
  EXPECT_NE(Mpeg2Crc32(s.data(), s.size()), 0u);
}

}  // namespace
