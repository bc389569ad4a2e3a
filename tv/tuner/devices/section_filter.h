// Section filters of tuner devices: sections put together from the
// transport-stream packets of one PID, and whole tables collected from them
// (every section number up to last_section_number once, in section order,
// each with a good CRC-32: a corrupted one is dropped and a later repetition
// taken).
//
// Threading: an assembler and a collector belong to the one caller that
// feeds them; a filter object may be asked from any thread, one table at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/com/com_object.h"
#include "tv/tuner/library/tables/mpeg2_tables.h"

namespace solvan::tv::devices {

using Section = std::vector<uint8_t>;

inline constexpr size_t kPacketSize = 188;

// Puts the sections of one PID together from its packets.
class TSectionAssembler {
 public:
  explicit TSectionAssembler(uint16_t pid) : pid_(pid) {}
  // Feeds one packet (other PIDs are ignored); appends each section it ends.
  void Feed(const uint8_t* packet, std::vector<Section>& out);

 private:
  void Take(const uint8_t* data, size_t length, std::vector<Section>& out);

  uint16_t pid_;
  int continuity_ = -1;
  bool started_ = false;
  Section partial_;
};

// Collects the sections of one table: the table id asked, the first table id
// extension and version seen, each section number once.
class TTableCollector {
 public:
  explicit TTableCollector(uint8_t table_id) : table_id_(table_id) {}
  // Takes a whole section; one of another table or with a bad CRC is dropped.
  void Add(const Section& section);
  bool Complete() const;
  // The sections in section order.
  std::vector<Section> Sections() const;

 private:
  uint8_t table_id_;
  bool keyed_ = false;
  uint16_t extension_ = 0;
  uint8_t version_ = 0;
  uint8_t last_ = 0;
  std::map<uint8_t, Section> sections_;
};

// Reads packets for a section filter: appends up to `max` packets to the
// buffer and answers how many; 0 when none can come before `deadline_ms`
// (a steady-clock time in milliseconds) or ever.
using TPacketReader = std::function<size_t(std::vector<uint8_t>& buffer, size_t max, int64_t deadline_ms)>;

// A section filter over a packet source made for each request.
class TTsSectionFilter : public solvan::com::TComObject<ISTVSectionFilter> {
 public:
  explicit TTsSectionFilter(std::function<TPacketReader()> open) : open_(std::move(open)) {}
  HRESULT GetTable(uint16_t pid, uint8_t table_id, int32_t timeout_ms, std::vector<Section>& sections) override;

 private:
  std::function<TPacketReader()> open_;
};

// Milliseconds of the steady clock.
int64_t SteadyMillis();

}  // namespace solvan::tv::devices
