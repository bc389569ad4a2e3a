// For tests: tables and transport-stream packets as a multiplex carries
// them. Sections get their CRC-32; texts are written as the bytes given, so
// tests can put any character-table selector or code page into a name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace solvan::tv::testing {

using Bytes = std::vector<uint8_t>;

// A long-form section: header, body and CRC-32. `syntax` false clears the
// section syntax indicator (the CRC stays).
Bytes LongSection(uint8_t table_id, uint16_t extension, const Bytes& body, uint8_t number = 0, uint8_t last = 0,
                  uint8_t version = 0, bool syntax = true);

struct Program {
  uint16_t number = 0;
  uint16_t pmt_pid = 0;
};
Bytes PatSection(uint16_t tsid, const std::vector<Program>& programs);

struct Stream {
  uint8_t type = 0;
  uint16_t pid = 0;
};
Bytes PmtSection(uint16_t program, uint16_t pcr_pid, const std::vector<Stream>& streams);

struct Service {
  uint16_t sid = 0;
  uint8_t type = 1;
  std::string provider;  // bytes as broadcast
  std::string name;
  bool scrambled = false;
  bool descriptor = true;  // false: no service descriptor
  uint8_t running = 4;
};
Bytes SdtSection(uint16_t tsid, uint16_t onid, const std::vector<Service>& services, uint8_t number = 0,
                 uint8_t last = 0);

struct Multiplex {
  uint16_t tsid = 0;
  uint16_t onid = 0;
  uint32_t frequency_khz = 0;  // a terrestrial delivery system descriptor when not 0
};
Bytes NitSection(uint16_t network_id, const std::string& network_name, const std::vector<Multiplex>& multiplexes);

struct VirtualChannel {
  std::u16string short_name;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint8_t modulation = 4;
  uint16_t tsid = 0;
  uint16_t program = 0;
  bool hidden = false;
  uint8_t service_type = 2;
  uint16_t source_id = 0;
};
Bytes TvctSection(uint16_t tsid, const std::vector<VirtualChannel>& channels, uint8_t number = 0, uint8_t last = 0);

struct Event {
  uint16_t id = 0;
  std::string name;  // a short event descriptor in English
  uint32_t duration_seconds = 1800;
};
// The present/following table of the actual stream (start times undefined).
Bytes EitSection(uint16_t sid, uint16_t tsid, uint16_t onid, const std::vector<Event>& events, uint8_t number = 0,
                 uint8_t last = 1);

// Transport-stream packets, keeping each PID's continuity counter.
class TsWriter {
 public:
  // The section in packets of the PID (pointer field 0, 0xFF stuffing).
  Bytes Section(uint16_t pid, const Bytes& section);
  // An adaptation-field-only packet carrying a PCR (27 MHz units).
  Bytes Pcr(uint16_t pid, uint64_t pcr, bool discontinuity = false);
  static Bytes Null();

 private:
  uint8_t Next(uint16_t pid) { return counters_[pid]++ & 0x0F; }
  std::map<uint16_t, uint8_t> counters_;
};

// A multiplex of tables only: a PCR on kPcrPid every 40 ms, each table
// repeated every `repeat_ms`, null packets filling up to `bitrate`.
inline constexpr uint16_t kPcrPid = 0x0100;
struct TableOnPid {
  uint16_t pid = 0;
  Bytes section;
};
Bytes SectionMultiplex(const std::vector<TableOnPid>& tables, int milliseconds, uint32_t bitrate = 1000000,
                       int repeat_ms = 200);
// Writes the bytes to a file; throws std::runtime_error when it cannot.
void WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace solvan::tv::testing
