/*
 * Rebuilds PSI tables from transport packets. The assembler joins the payloads of one PID into
 * sections, the collector gathers the sections of one table until none is missing, and GetTable
 * drives both from a packet reader. Packets must reach the assembler in stream order, because it
 * judges loss by the continuity counter. Both objects hold state for a single request, so GetTable
 * makes new ones each time.
 */
#include "tv/tuner/devices/section_filter.h"

#include <chrono>
#include <thread>

namespace solvan::tv::devices {

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TSectionAssembler::Feed(const uint8_t* p, std::vector<Section>& out) {
  // Packets flagged with a transport error are dropped before their counter is looked at, so the
  // next good one shows the gap.
  if (p[0] != 0x47 || (Word(p + 1) & 0x1FFF) != pid_ || (p[1] & 0x80)) return;
  const bool unit_start = p[1] & 0x40;
  const int control = (p[3] >> 4) & 3;
  if (!(control & 1)) return;  // no payload
  const int continuity = p[3] & 0x0F;
  size_t pos = 4;
  if (control & 2) {
    // The adaptation field is its length byte plus that many bytes: a length of 183 puts pos at
    // 188 and leaves no payload.
    pos += 1 + p[4];
    if (pos > kPacketSize) return;
  }
  // A lost packet breaks the section it was part of.
  const bool in_order = continuity_ < 0 || continuity == ((continuity_ + 1) & 0x0F);
  // A packet may be sent twice with the same counter; adding its payload again would corrupt the
  // section.
  const bool repeated = continuity == continuity_;
  continuity_ = continuity;
  if (repeated) return;
  if (!in_order) {
    started_ = false;
    partial_.clear();
  }
  if (unit_start) {
    if (pos >= kPacketSize) return;
    const size_t pointer = p[pos++];
    if (pos + pointer > kPacketSize) {
      started_ = false;
      partial_.clear();
      return;
    }
    // The pointer counts the bytes that still belong to the previous section. With no adaptation
    // field and a pointer of 10, bytes 5 to 14 finish it and the new one starts at 15.
    if (started_) Take(p + pos, pointer, out);
    started_ = true;
    partial_.clear();
    pos += pointer;
  }
  if (started_) Take(p + pos, kPacketSize - pos, out);
}

void TSectionAssembler::Take(const uint8_t* data, size_t length, std::vector<Section>& out) {
  partial_.insert(partial_.end(), data, data + length);
  // Whole sections off the front; 0xFF where a table id would stand is stuffing.
  while (partial_.size() >= 3) {
    if (partial_[0] == 0xFF) {
      partial_.clear();
      started_ = false;
      return;
    }
    // The length counts what follows its own field, hence the 3: bytes B0 0D give 13 and a section
    // of 16 bytes.
    const size_t total = 3u + (Word(&partial_[1]) & 0x0FFF);
    if (partial_.size() < total) return;
    out.emplace_back(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(total));
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(total));
  }
}

void TTableCollector::Add(const Section& s) {
  if (s.size() < 3 || s[0] != table_id_) return;
  if (!(s[1] & 0x80)) {
    // A short-form section is a table of its own.
    if (!keyed_ && sections_.empty()) sections_[0] = s;
    return;
  }
  // 12 bytes are the 8-byte long header and the CRC. Run over a section with its CRC included, the
  // checksum of an intact one is zero.
  if (s.size() < 12 || Mpeg2Crc32(s.data(), s.size()) != 0) return;
  const uint16_t extension = Word(&s[3]);
  const uint8_t version = (s[5] >> 1) & 0x1F;
  // The first valid long section fixes the extension, version and last number. Sections that
  // differ are ignored, so two versions never mix.
  if (!keyed_) {
    keyed_ = true;
    extension_ = extension;
    version_ = version;
    last_ = s[7];
    sections_.clear();
  } else if (extension != extension_ || version != version_) {
    return;
  }
  if (s[6] <= last_) sections_.emplace(s[6], s);
}

bool TTableCollector::Complete() const {
  if (!keyed_) return !sections_.empty();
  // Keys are unique and at most last_, so the count alone proves that none is missing: a last_ of
  // 2 needs three sections.
  return sections_.size() == static_cast<size_t>(last_) + 1;
}

std::vector<Section> TTableCollector::Sections() const {
  std::vector<Section> out;
  for (const auto& [number, section] : sections_) out.push_back(section);
  return out;
}

HRESULT TTsSectionFilter::GetTable(uint16_t pid, uint8_t table_id, int32_t timeout_ms,
                                   std::vector<Section>& sections) {
  sections.clear();
  const int64_t deadline = SteadyMillis() + timeout_ms;
  TPacketReader read = open_ ? open_() : nullptr;
  TSectionAssembler assembler(pid);
  TTableCollector collector(table_id);
  std::vector<uint8_t> buffer;
  std::vector<Section> found;
  while (read) {
    buffer.clear();
    const size_t count = read(buffer, 512, deadline);
    // Zero packets end the reading early, and the rest of the time is slept away below.
    if (count == 0) break;
    for (size_t i = 0; i < count; ++i) {
      found.clear();
      assembler.Feed(&buffer[i * kPacketSize], found);
      for (const Section& s : found) collector.Add(s);
      if (collector.Complete()) {
        sections = collector.Sections();
        return S_OK;
      }
    }
    if (SteadyMillis() >= deadline) break;
  }
  // What cannot come is not awaited beyond the time-out, nor answered before it.
  const int64_t left = deadline - SteadyMillis();
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  return kTableTimedOut;
}

}  // namespace solvan::tv::devices
