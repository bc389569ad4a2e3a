// Transport-stream packets through a section filter on each table's PID, then
// the PAT, SDT and TVCT parsers over what it collected; and the bytes as one
// descriptor body. Nothing may read outside its data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tv/tuner/devices/section_filter.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

using namespace solvan::tv::devices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packets(data, data + size / kPacketSize * kPacketSize);
  auto filter = solvan::com::MakeCom<TTsSectionFilter>([&packets]() -> TPacketReader {
    auto pos = std::make_shared<size_t>(0);
    return [&packets, pos](std::vector<uint8_t>& buffer, size_t max, int64_t) -> size_t {
      size_t n = 0;
      for (; n < max && *pos + kPacketSize <= packets.size(); ++n, *pos += kPacketSize)
        buffer.insert(buffer.end(), packets.begin() + *pos, packets.begin() + *pos + kPacketSize);
      return n;
    };
  });
  GetMpeg2Table(filter.get(), kPatPid, kPatTableId, 0);
  TDVBSDTChannels services;
  GetDVBSDT(filter.get(), 0, services);
  TATSCTVCTTable table;
  GetATSCTVCT(filter.get(), 0, table);
  if (size > 0) {
    ParseDescriptor(kStandardDVB, 0x48, data + 1, size - 1);
    ParseServiceDescriptor(data, size);
    ReadDVBText(data, size);
  }
  return 0;
}
