// The tables a multiplex broadcasts, as channel scans read them: a whole
// table fetched through a section filter (the graph's "BDA-MST"), the DVB
// service description table, the ATSC terrestrial virtual channel table and
// the descriptors inside them.
//
// Every length comes from the broadcast: a loop ends where its length would
// run past the section's data, never reading beyond it. Nothing here raises:
// failures end in a trace line and an empty or partial result. The functions
// keep no state; any thread may call them, each with its own filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/com/com_base.h"

// The section filter of a tuner device: the long-form sections of one table.
struct ISTVSectionFilter : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5B0C3E71-9A2D-4F68-8E1B-C47D2A9F0B36}");
  // Every section of the table (PID, table id) from section 0 up to its
  // last_section_number once, in section order, each whole (header to CRC)
  // and with a good CRC; waits at most timeout_ms. S_OK with the sections, or
  // a failure code (kTableTimedOut when the table did not come whole).
  virtual HRESULT GetTable(uint16_t pid, uint8_t table_id, int32_t timeout_ms,
                           std::vector<std::vector<uint8_t>>& sections) = 0;
};

// The failure of a table that did not come within its time-out.
inline constexpr HRESULT kTableTimedOut = solvan::com::MakeHResult(0x800705B4);

struct TMpeg2Section {
  uint8_t SyntaxIndicator = 0;
  uint8_t PrivateIndicator = 0;
  uint32_t Size = 0;        // the section's bytes as delivered
  uint16_t DataLength = 0;  // section_length - 5: the bytes after the header, CRC included
  uint16_t TSID = 0;        // table_id_extension
  std::vector<uint8_t> Data;
};

struct TMpeg2Table {
  int32_t Count = 0;
  std::vector<TMpeg2Section> Sections;
};

struct TDVBSDTChannel {
  uint16_t TSID = 0;
  uint16_t ONID = 0;
  uint16_t SID = 0;
  uint8_t EITSchedule = 0;
  uint8_t EITPresentFollowing = 0;
  uint8_t FreeCAMode = 0;
  uint8_t RunningStatus = 0;
  uint8_t ServiceType = 0;
  std::string ProviderName;
  std::string ServiceName;
};
using TDVBSDTChannels = std::vector<TDVBSDTChannel>;

struct TATSCTVCTChannel {
  std::string ShortName;
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint8_t Modulation = 0;
  uint16_t ChannelTSID = 0;
  uint16_t ProgramNumber = 0;
  uint8_t ETMLocation = 0;
  uint8_t AccessControlled = 0;
  uint8_t Hidden = 0;
  uint8_t HideGuide = 0;
  uint8_t ServiceType = 0;
  uint16_t SourceId = 0;
};

struct TATSCTVCTTable {
  uint16_t TSID = 0;
  // Every channel of the table's sections, even past 255.
  int32_t Count = 0;
  std::vector<TATSCTVCTChannel> Channels;
};

// The PIDs and table ids fetched.
inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint8_t kPatTableId = 0x00;
inline constexpr uint16_t kSdtPid = 0x0011;
inline constexpr uint8_t kSdtActualTableId = 0x42;
inline constexpr uint16_t kAtscBasePid = 0x1FFB;
inline constexpr uint8_t kTvctTableId = 0xC8;

// The standards of ParseDescriptor.
inline constexpr int kStandardATSC = 0;
inline constexpr int kStandardDVB = 1;

// The long-form sections with syntax indicator 1 of the table; empty when the
// filter is none or no such section came. `filter` is asked for its
// ISTVSectionFilter.
TMpeg2Table GetMpeg2Table(IUnknown* filter, uint16_t pid, uint8_t table_id, int32_t timeout_ms);

// One whole section as a table keeps it; false for a section without
// syntax indicator or shorter than its header or its own length.
bool ReadMpeg2Section(const std::vector<uint8_t>& bytes, TMpeg2Section& section);

// The services of the actual transport stream's description table; false
// when no section of it came.
bool GetDVBSDT(IUnknown* filter, int32_t timeout_ms, TDVBSDTChannels& channels);
// The same over sections already fetched.
TDVBSDTChannels ParseDVBSDT(const TMpeg2Table& table);

// The terrestrial virtual channel table; false when no section of it came.
bool GetATSCTVCT(IUnknown* filter, int32_t timeout_ms, TATSCTVCTTable& table);
// The same over sections already fetched.
bool ParseATSCTVCT(const TMpeg2Table& sections, TATSCTVCTTable& table);

// An item of the descriptor's values; null for a zero length, a tag the
// standard does not define, or one without a parser (only the DVB service
// descriptor, 0x48, has one).
solvan::com::ComPtr<ISolvanItem> ParseDescriptor(int standard, uint8_t tag, const uint8_t* body, size_t length);
// "service-type", "service-type-name", "provider-name", "service-name".
solvan::com::ComPtr<ISolvanItem> ParseServiceDescriptor(const uint8_t* body, size_t length);
// The name of a service type: "digital television service", ...; "<unknown>" above 16.
std::string ServiceTypeName(int type);

// A DVB text: control and character-table bytes (0x00-0x1F) dropped; the
// rest as UTF-8 when it is valid UTF-8 (C1 controls dropped), else with bytes
// 0x80-0x9F dropped and read as Windows-1252.
std::string ReadDVBText(const uint8_t* bytes, size_t length);

// The CRC-32 of MPEG-2 sections: 0 over a whole section whose CRC is right.
uint32_t Mpeg2Crc32(const uint8_t* data, size_t length);
