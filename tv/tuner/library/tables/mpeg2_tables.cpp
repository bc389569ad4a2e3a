/*
 * Fetches the sections of one MPEG-2 table from a section filter and turns DVB SDT and ATSC TVCT
 * sections into channel lists. GetDVBSDT and GetATSCTVCT go through GetMpeg2Table, where
 * ReadMpeg2Section checks each section and strips its header, and pass the result to ParseDVBSDT
 * or ParseATSCTVCT, which also work on sections read elsewhere. A section's Data still ends with
 * its CRC, so both parsers stop four bytes early. Bad input isn't thrown: it shows as an empty
 * table, a false result or a shortened list.
 */
#include "tv/tuner/library/tables/mpeg2_tables.h"

#include <algorithm>
#include <array>

#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::text::AppendUtf8;
using solvan::text::Cp1252ToUtf8;
using solvan::text::Trim;

namespace {

// Reads a big-endian 16-bit value; the caller must make sure that two bytes are there.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string ErrorText(HRESULT code) {
  if (code == kTableTimedOut) return "This operation returned because the timeout period expired.";
  return "Unspecified error";
}

// The descriptor tags each standard defines, with their names.
struct DescriptorTag {
  // Standard and tag form the key together: 0x48 is a service descriptor for DVB and undefined for
  // ATSC.
  int standard;
  uint8_t tag;
  const char* name;
};
constexpr DescriptorTag kDescriptorTags[] = {
    {kStandardATSC, 0x80, "stuffing"},
    {kStandardATSC, 0x81, "AC-3 audio"},
    {kStandardATSC, 0x86, "caption service"},
    {kStandardATSC, 0x87, "content advisory"},
    {kStandardATSC, 0xA0, "extended channel name"},
    {kStandardATSC, 0xA1, "service location"},
    {kStandardATSC, 0xA2, "time-shifted service"},
    {kStandardATSC, 0xA3, "component name"},
    {kStandardATSC, 0xA8, "DCC departing request"},
    {kStandardATSC, 0xA9, "DCC arriving request"},
    {kStandardATSC, 0xAA, "redistribution control"},
    {kStandardDVB, 0x40, "network name"},
    {kStandardDVB, 0x41, "service list"},
    {kStandardDVB, 0x42, "stuffing"},
    {kStandardDVB, 0x43, "satellite delivery system"},
    {kStandardDVB, 0x44, "cable delivery system"},
    {kStandardDVB, 0x45, "VBI data"},
    {kStandardDVB, 0x46, "VBI teletext"},
    {kStandardDVB, 0x47, "bouquet name"},
    {kStandardDVB, 0x48, "service"},
    {kStandardDVB, 0x49, "country availability"},
    {kStandardDVB, 0x4A, "linkage"},
    {kStandardDVB, 0x4B, "NVOD reference"},
    {kStandardDVB, 0x4C, "time shifted service"},
    {kStandardDVB, 0x4D, "short event"},
    {kStandardDVB, 0x4E, "extended event"},
    {kStandardDVB, 0x4F, "time shifted event"},
    {kStandardDVB, 0x50, "component"},
    {kStandardDVB, 0x51, "mosaic"},
    {kStandardDVB, 0x52, "stream identifier"},
    {kStandardDVB, 0x53, "CA identifier"},
    {kStandardDVB, 0x54, "content"},
    {kStandardDVB, 0x55, "parental rating"},
    {kStandardDVB, 0x56, "teletext"},
    {kStandardDVB, 0x57, "telephone"},
    {kStandardDVB, 0x58, "local time offset"},
    {kStandardDVB, 0x59, "subtitling"},
    {kStandardDVB, 0x5A, "terrestrial delivery system"},
    {kStandardDVB, 0x5B, "multilingual network name"},
    {kStandardDVB, 0x5C, "multilingual bouquet name"},
    {kStandardDVB, 0x5D, "multilingual service name"},
    {kStandardDVB, 0x5E, "multilingual component"},
    {kStandardDVB, 0x5F, "private data specifier"},
    {kStandardDVB, 0x60, "service move"},
    {kStandardDVB, 0x61, "short smoothing buffer"},
    {kStandardDVB, 0x62, "frequency list"},
    {kStandardDVB, 0x63, "partial transport stream"},
    {kStandardDVB, 0x64, "data broadcast"},
    {kStandardDVB, 0x65, "scrambling"},
    {kStandardDVB, 0x66, "data broadcast id"},
    {kStandardDVB, 0x67, "transport stream"},
    {kStandardDVB, 0x68, "DSNG"},
    {kStandardDVB, 0x69, "PDC"},
    {kStandardDVB, 0x6A, "AC-3"},
    {kStandardDVB, 0x6B, "ancillary data"},
    {kStandardDVB, 0x6C, "cell list"},
    {kStandardDVB, 0x6D, "cell frequency link"},
    {kStandardDVB, 0x6E, "announcement support"},
    {kStandardDVB, 0x6F, "application signalling"},
    {kStandardDVB, 0x70, "adaptation field data"},
    {kStandardDVB, 0x71, "service identifier"},
    {kStandardDVB, 0x72, "service availability"},
};

// Indexed directly by the service type, 0 to 16, so the order of the entries must not change.
// ServiceTypeName handles everything beyond the end.
constexpr const char* kServiceTypeNames[] = {"reserved for future use",
                                             "digital television service",
                                             "digital radio sound service",
                                             "Teletext service",
                                             "NVOD reference service",
                                             "NVOD time-shifted service",
                                             "mosaic service",
                                             "PAL coded signal",
                                             "SECAM coded signal",
                                             "D/D2-MAC",
                                             "FM Radio",
                                             "NTSC coded signal",
                                             "data broadcast service",
                                             "reserved for Common Interface Usage [17]",
                                             "RCS Map (see EN 301 790 [35])",
                                             "RCS FLS (see EN 301 790 [35])",
                                             "DVB MHP service"};

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate).
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len;
    char32_t cp;
    // The lead byte gives the length of the sequence and the top bits of the character. A
    // continuation byte, 0x80 to 0xBF, in this place matches none of the forms and makes the text
    // invalid.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; checking here also keeps the loop
    // below inside the string.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest character that needs each length, indexed by length. The bytes C0 AF decode to
    // 0x2F, which is below 0x80 and so an overlong form.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Seven big-endian UTF-16 characters, trimmed of blanks and controls.
std::string ShortName(const uint8_t* p) {
  std::string out;
  for (int i = 0; i < 7; ++i) {
    // Reads 14 bytes in all; ParseATSCTVCT calls this only when a channel's whole 32-byte fixed
    // part is there.
    char32_t c = Word(p + 2 * i);
    // A high surrogate joins with the unit after it, and `++i` then skips that unit. D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The last unit has no partner inside the name, so
    // it is never looked up.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < 7) {
      const char32_t low = Word(p + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, c);
  }
  return Trim(out);
}

struct ServiceDescriptor {
  int type = 0;
  std::string provider;
  std::string name;
};

// A service descriptor's body: type, then each name's length byte and its
// bytes, cut at the body's end.
ServiceDescriptor ReadServiceDescriptor(const uint8_t* body, size_t length) {
  ServiceDescriptor d;
  size_t pos = 0;
  // An empty body leaves type 0 and both names empty.
  if (length > 0) d.type = body[pos++];
  // Both calls share `pos`, so the provider must be read before the name. In the body 01 03 'A'
  // 'B' 'C' 09 'X' the type is 1 and the provider "ABC"; the name claims nine bytes, gets the one
  // that is left and becomes "X".
  auto name = [&]() {
    if (pos >= length) return std::string();
    const size_t wanted = body[pos++];
    const size_t n = std::min(wanted, length - pos);
    std::string text = ReadDVBText(body + pos, n);
    pos += n;
    return text;
  };
  d.provider = name();
  d.name = name();
  return d;
}

bool IsDefinedTag(int standard, uint8_t tag) {
  return std::any_of(std::begin(kDescriptorTags), std::end(kDescriptorTags),
                     [&](const DescriptorTag& t) { return t.standard == standard && t.tag == tag; });
}

}  // namespace

uint32_t Mpeg2Crc32(const uint8_t* data, size_t length) {
  // Each entry is the effect of one byte after eight shifts through the polynomial; entry 1 is
  // 0x04C11DB7 itself. The static is built on the first call, once even with several threads.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  // The CRC runs from the highest bit, starts at all ones and isn't inverted at the end. Run over
  // a section together with its stored CRC it gives 0; over no bytes it gives 0xFFFFFFFF.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

TMpeg2Table GetMpeg2Table(IUnknown* filter, uint16_t pid, uint8_t table_id, int32_t timeout_ms) {
  DebugTraceFmt("Getting MPEG2 table with PID = %x TID = %x", {pid, table_id});
  // Every early return hands back this table as it is, so callers see a missing filter, a failed
  // read and an empty result alike, as a table without sections.
  TMpeg2Table table;
  ComPtr<ISTVSectionFilter> data;
  if (filter) filter->QueryInterface(ISTVSectionFilter::kIID, data.put_void());
  if (!data) {
    DebugTrace("Failed to get IMPeg2Data interface from MST");
    return table;
  }
  std::vector<std::vector<uint8_t>> sections;
  const HRESULT hr = data->GetTable(pid, table_id, timeout_ms, sections);
  if (FAILED(hr)) {
    DebugTraceFmt("Mpeg2Data.Get table failed with error code %x : %s", {static_cast<uint32_t>(hr), ErrorText(hr)});
    return table;
  }
  if (sections.empty()) {
    DebugTrace("Section count is 0");
    return table;
  }
  DebugTraceFmt("Got table with %d sections", {static_cast<int32_t>(sections.size())});
  for (size_t i = 0; i < sections.size(); ++i) {
    TMpeg2Section section;
    if (!ReadMpeg2Section(sections[i], section)) {
      // Traces only sections too short to hold a length or marked as long-form but malformed.
      // Those with a clear syntax bit are skipped silently.
      if (sections[i].size() < 3 || (sections[i][1] & 0x80))
        DebugTraceFmt("Failed to get section data from section %d", {static_cast<int32_t>(i)});
      continue;
    }
    DebugTraceFmt("Section %d : TSID = %x : total length = %d : data length = %d",
                  {static_cast<int32_t>(i), section.TSID, section.Size, section.DataLength});
    table.Sections.push_back(std::move(section));
  }
  // Counts the sections that could be read, which can be fewer than the number traced as collected
  // above.
  table.Count = static_cast<int32_t>(table.Sections.size());
  return table;
}

bool ReadMpeg2Section(const std::vector<uint8_t>& s, TMpeg2Section& section) {
  // The length is the low 12 bits of bytes 1 and 2 and counts the bytes after them. Taking 0 for a
  // section under three bytes makes the check below refuse it.
  const uint16_t length = s.size() >= 3 ? Word(&s[1]) & 0x0FFF : 0;
  // A section shorter than its header or than its own length has no data to read.
  if (s.size() < 8 || length < 5 || 3u + length > s.size() || !(s[1] & 0x80)) return false;
  section.SyntaxIndicator = 1;
  section.PrivateIndicator = (s[1] & 0x40) ? 1 : 0;
  section.Size = static_cast<uint32_t>(s.size());
  // Five of the counted bytes belong to the header: the stream id, the version, and the two
  // section numbers. The four CRC bytes stay in. A length of 25 gives 20 data bytes, taken from
  // offset 8 up to 28, which is the section's end at 3 + 25.
  section.DataLength = static_cast<uint16_t>(length - 5);
  section.TSID = Word(&s[3]);
  section.Data.assign(s.begin() + 8, s.begin() + 8 + section.DataLength);
  return true;
}

namespace {

// Walks the service loop of one SDT section: each service's offset and the
// end of its descriptors, stopping where an entry would pass the loop's end.
template <class Visit>
void ForEachService(const TMpeg2Section& section, Visit visit) {
  const std::vector<uint8_t>& d = section.Data;
  // Two bytes of ONID and the reserved one come before the first service, so less than that holds
  // no loop.
  if (d.size() < 3) return;
  // The service loop: the data without ONID, the reserved byte and the CRC.
  const size_t loop_end = section.DataLength >= 7 ? std::min<size_t>(3u + section.DataLength - 7u, d.size()) : 3;
  // The 7 taken off above are those three bytes and the CRC: with 30 data bytes the loop ends at
  // 26. An entry needs its five fixed bytes inside the loop. If its descriptors claim more than is
  // left, it is still visited with them cut at the end, and the uncut advance of `pos` then stops
  // the walk.
  for (size_t pos = 3; pos + 5 <= loop_end;) {
    const size_t descriptors = Word(&d[pos + 3]) & 0x0FFF;
    visit(pos, std::min(pos + 5 + descriptors, loop_end));
    pos += 5 + descriptors;
  }
}

}  // namespace

TDVBSDTChannels ParseDVBSDT(const TMpeg2Table& table) {
  // A first walk only counts, so that the list is allocated once at its final size.
  size_t count = 0;
  for (const TMpeg2Section& section : table.Sections) ForEachService(section, [&](size_t, size_t) { ++count; });
  TDVBSDTChannels channels;
  channels.reserve(count);
  for (const TMpeg2Section& section : table.Sections) {
    const std::vector<uint8_t>& d = section.Data;
    const uint16_t onid = d.size() >= 2 ? Word(&d[0]) : 0;
    ForEachService(section, [&](size_t pos, size_t descriptors_end) {
      TDVBSDTChannel& c = channels.emplace_back();
      c.TSID = section.TSID;
      c.ONID = onid;
      c.SID = Word(&d[pos]);
      c.EITSchedule = (d[pos + 2] >> 1) & 1;
      c.EITPresentFollowing = d[pos + 2] & 1;
      // Three bits of running status, one of CA mode and twelve of descriptor length. 0x9014 means
      // status 4, CA mode 1 and 20 bytes of descriptors.
      const uint16_t flags = Word(&d[pos + 3]);
      c.RunningStatus = static_cast<uint8_t>(flags >> 13);
      c.FreeCAMode = (flags >> 12) & 1;
      for (size_t p = pos + 5; p + 2 <= descriptors_end;) {
        const uint8_t tag = d[p];
        const uint8_t len = d[p + 1];
        // A descriptor that claims to pass the end drops itself and the rest; the service keeps
        // what was read before it.
        if (p + 2 + len > descriptors_end) break;
        // The values ParseDescriptor's item would hold, without making one.
        if (tag == 0x48 && len > 0) {
          ServiceDescriptor service = ReadServiceDescriptor(&d[p + 2], len);
          c.ServiceType = static_cast<uint8_t>(service.type);
          c.ProviderName = std::move(service.provider);
          c.ServiceName = std::move(service.name);
        }
        p += 2 + len;
      }
    });
  }
  return channels;
}

bool GetDVBSDT(IUnknown* filter, int32_t timeout_ms, TDVBSDTChannels& channels) {
  const TMpeg2Table table = GetMpeg2Table(filter, kSdtPid, kSdtActualTableId, timeout_ms);
  channels = ParseDVBSDT(table);
  // True means that a section was read, even one without services. The list is replaced in either
  // case, so after a failure it is empty.
  return table.Count > 0;
}

bool ParseATSCTVCT(const TMpeg2Table& sections, TATSCTVCTTable& table) {
  table = TATSCTVCTTable{};
  bool read = false;
  for (const TMpeg2Section& section : sections.Sections) {
    // A section without data ends the whole read, including the sections after it.
    if (section.DataLength == 0) break;
    table.TSID = section.TSID;
    read = true;
    const std::vector<uint8_t>& d = section.Data;
    // Too short for a channel count, but it already counts as read and has set the table's TSID.
    if (d.size() < 2) continue;
    const int count = d[1];
    // The channels end before the CRC.
    const size_t end = d.size() >= 4 ? d.size() - 4 : 0;
    size_t pos = 2;
    // Each channel has 32 fixed bytes before its descriptors. The count is only an upper limit;
    // the loop also stops when the next fixed part wouldn't fit before the CRC.
    for (int i = 0; i < count && pos + 32 <= end; ++i) {
      const uint8_t* p = &d[pos];
      TATSCTVCTChannel c;
      c.ShortName = ShortName(p);
      // Four reserved bits, then ten each for major and minor. F0 20 01 gives 8 and 1, and the
      // mask removes the reserved bits.
      const uint32_t numbers = (uint32_t(p[14]) << 16) | (uint32_t(p[15]) << 8) | p[16];
      c.Major = (numbers >> 10) & 0x3FF;
      c.Minor = numbers & 0x3FF;
      c.Modulation = p[17];
      c.ChannelTSID = Word(p + 22);
      c.ProgramNumber = Word(p + 24);
      c.ETMLocation = p[26] >> 6;
      c.AccessControlled = (p[26] >> 5) & 1;
      c.Hidden = (p[26] >> 4) & 1;
      c.HideGuide = (p[26] >> 1) & 1;
      c.ServiceType = p[27] & 0x3F;
      c.SourceId = Word(p + 28);
      // Ten bits of length; the descriptors themselves are stepped over unread. A length past the
      // end moves `pos` beyond it and ends the loop.
      const size_t descriptors = Word(p + 30) & 0x3FF;
      DebugTraceFmt("TVCT SECTION WITH TSID = %x : %d.%d", {section.TSID, c.Major, c.Minor});
      table.Channels.push_back(std::move(c));
      pos += 32 + descriptors;
    }
  }
  table.Count = static_cast<int32_t>(table.Channels.size());
  // True once a section had data, even if it gave no channels, so callers that need channels must
  // check Count.
  return read;
}

bool GetATSCTVCT(IUnknown* filter, int32_t timeout_ms, TATSCTVCTTable& table) {
  DebugTrace("Getting TVCT");
  // Cleared before the fetch, so a failure doesn't leave the channels of an earlier call.
  table = TATSCTVCTTable{};
  const TMpeg2Table sections = GetMpeg2Table(filter, kAtscBasePid, kTvctTableId, timeout_ms);
  if (sections.Count == 0) {
    DebugTrace("Failed to get TVCT, section count = 0");
    return false;
  }
  return ParseATSCTVCT(sections, table);
}

ComPtr<ISolvanItem> ParseDescriptor(int standard, uint8_t tag, const uint8_t* body, size_t length) {
  // A null result covers an empty body, an undefined tag and also a defined tag other than the DVB
  // service descriptor, the only one that is parsed into an item.
  if (length == 0 || !body || !IsDefinedTag(standard, tag)) return nullptr;
  if (standard == kStandardDVB && tag == 0x48) return ParseServiceDescriptor(body, length);
  return nullptr;
}

std::string ServiceTypeName(int type) {
  // The lower check must come first, as a negative type would turn into a huge index in the cast.
  if (type >= 0 && static_cast<size_t>(type) < std::size(kServiceTypeNames)) return kServiceTypeNames[type];
  return "<unknown>";
}

ComPtr<ISolvanItem> ParseServiceDescriptor(const uint8_t* body, size_t length) {
  // An empty body still gives an item, with type 0 and empty names; ParseDescriptor returns null
  // for it instead.
  const ServiceDescriptor d = ReadServiceDescriptor(body, length);
  auto item = TDictionary::CreateCounted();
  item->SetValue("service-type", Variant(static_cast<int32_t>(d.type)));
  item->SetValue("service-type-name", Variant(ServiceTypeName(d.type)));
  item->SetValue("provider-name", Variant(d.provider));
  item->SetValue("service-name", Variant(d.name));
  return item;
}

std::string ReadDVBText(const uint8_t* bytes, size_t length) {
  std::string kept;
  bool ascii = true;
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] >= 0x20) {
      kept += static_cast<char>(bytes[i]);
      ascii = ascii && bytes[i] < 0x80;
    }
  if (ascii) return kept;
  // UTF-8 names (selector 0x15, or none at all) would lose their continuation
  // bytes 0x80-0x9F if those were dropped as bytes: drop the C1 characters instead.
  if (IsUtf8(kept)) {
    std::string out;
    for (size_t pos = 0; pos < kept.size();) {
      const char32_t c = solvan::text::NextChar(kept, pos);
      // The bytes C2 86 are the control character U+0086 and are dropped, while C3 80 is a letter
      // whose second byte only looks like a control.
      if (c < 0x80 || c > 0x9F) AppendUtf8(out, c);
    }
    return out;
  }
  // Not UTF-8, so each byte is one character: a lone E9 becomes "é". Bytes 0x80 to 0x9F are DVB
  // control codes here and must go before the conversion, which would turn them into Windows-1252
  // punctuation.
  std::string latin;
  for (char c : kept)
    if (static_cast<uint8_t>(c) < 0x80 || static_cast<uint8_t>(c) > 0x9F) latin += c;
  return Cp1252ToUtf8(latin);
}
