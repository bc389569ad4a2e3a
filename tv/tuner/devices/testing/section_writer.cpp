/*
 * Builds broadcast tables byte by byte and cuts them into 188-byte transport packets. The table
 * functions fill a body with the small Put helpers and hand it to LongSection, which adds the
 * header and the CRC-32. TsWriter then splits a finished section into packets, and its per-PID
 * counters carry on from one call to the next, so one writer has to serve a whole stream.
 * SectionMultiplex joins these parts into a stream paced by a PCR.
 */
#include "tv/tuner/devices/testing/section_writer.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <stdexcept>

#include "tv/tuner/library/tables/mpeg2_tables.h"

namespace solvan::tv::testing {

namespace {

// High byte first, as the tables need it: 0x1234 becomes 12 34. Bits above the low 16 are lost.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// The length goes into a single byte, so a text may have at most 255 bytes.
void PutText(Bytes& b, const std::string& text) {
  b.push_back(static_cast<uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

// A descriptor: tag, length, body.
void PutDescriptor(Bytes& b, uint8_t tag, const Bytes& body) {
  // The body may have at most 255 bytes, as its length is one byte.
  b.push_back(tag);
  b.push_back(static_cast<uint8_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

// A 12-bit loop length with its four reserved bits set, then the loop.
void PutLoop(Bytes& b, const Bytes& loop, uint32_t reserved = 0xF000) {
  // The loop must stay below 4096 bytes, or its length would run into the top four bits. The SDT
  // and EIT pass their running status through those bits.
  Put16(b, reserved | static_cast<uint32_t>(loop.size()));
  b.insert(b.end(), loop.begin(), loop.end());
}

}  // namespace

Bytes LongSection(uint8_t table_id, uint16_t extension, const Bytes& body, uint8_t number, uint8_t last,
                  uint8_t version, bool syntax) {
  Bytes s;
  s.push_back(table_id);
  // The length counts what follows its own field: five more header bytes, the body and four CRC
  // bytes. A PAT of three programs has a 12-byte body, so the length is 21 and the section 24
  // bytes.
  const uint32_t length = static_cast<uint32_t>(body.size()) + 5 + 4;
  // Program-specific tables leave the private bit clear, the others set it.
  const uint32_t flags = (syntax ? 0x8000u : 0) | (table_id >= 0x40 ? 0x4000u : 0) | 0x3000u;
  Put16(s, flags | (length & 0x0FFF));
  Put16(s, extension);
  // The version sits in bits 1 to 5, between the set reserved bits and the current flag: version 3
  // gives 0xC7.
  s.push_back(static_cast<uint8_t>(0xC1 | ((version & 0x1F) << 1)));
  s.push_back(number);
  s.push_back(last);
  s.insert(s.end(), body.begin(), body.end());
  // The CRC covers everything from the table id on, so it has to be computed after the last body
  // byte is in. It is stored high byte first.
  const uint32_t crc = Mpeg2Crc32(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  return s;
}

Bytes PatSection(uint16_t tsid, const std::vector<Program>& programs) {
  Bytes body;
  for (const Program& p : programs) {
    Put16(body, p.number);
    // The three bits above the 13-bit PID are reserved and set: PID 0x0100 is written as E1 00.
    Put16(body, 0xE000u | p.pmt_pid);
  }
  return LongSection(0x00, tsid, body);
}

Bytes PmtSection(uint16_t program, uint16_t pcr_pid, const std::vector<Stream>& streams) {
  Bytes body;
  Put16(body, 0xE000u | pcr_pid);
  // The program and each stream carry an empty descriptor loop, which still takes its two length
  // bytes.
  PutLoop(body, {});
  for (const Stream& s : streams) {
    body.push_back(s.type);
    Put16(body, 0xE000u | s.pid);
    PutLoop(body, {});
  }
  return LongSection(0x02, program, body);
}

Bytes SdtSection(uint16_t tsid, uint16_t onid, const std::vector<Service>& services, uint8_t number,
                 uint8_t last) {
  Bytes body;
  Put16(body, onid);
  body.push_back(0xFF);
  for (const Service& s : services) {
    Put16(body, s.sid);
    body.push_back(0xFD);  // EIT present/following only
    Bytes descriptors;
    // Without the descriptor the service stays listed, with a loop length of 0.
    if (s.descriptor) {
      Bytes d{s.type};
      PutText(d, s.provider);
      PutText(d, s.name);
      PutDescriptor(descriptors, 0x48, d);
    }
    // Running status takes the top three bits and the scrambled flag the next one: status 4 and
    // scrambled give 0x9000 before the length is added.
    PutLoop(body, descriptors, (uint32_t(s.running & 7) << 13) | (s.scrambled ? 0x1000u : 0));
  }
  return LongSection(0x42, tsid, body, number, last);
}

Bytes NitSection(uint16_t network_id, const std::string& network_name, const std::vector<Multiplex>& multiplexes) {
  Bytes body;
  Bytes name;
  // The network name goes into the first loop, which describes the network itself; the multiplexes
  // follow in a second loop.
  PutDescriptor(name, 0x40, Bytes(network_name.begin(), network_name.end()));
  PutLoop(body, name);
  Bytes loop;
  for (const Multiplex& m : multiplexes) {
    Put16(loop, m.tsid);
    Put16(loop, m.onid);
    Bytes d;
    if (m.frequency_khz) {
      // 506000 kHz becomes 50600000, written as 03 04 18 40. The product fits 32 bits up to
      // 42949672 kHz.
      const uint32_t units = m.frequency_khz * 100;  // 10 Hz units
      Bytes t{static_cast<uint8_t>(units >> 24), static_cast<uint8_t>(units >> 16), static_cast<uint8_t>(units >> 8),
              static_cast<uint8_t>(units), 0x1F, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
      PutDescriptor(d, 0x5A, t);
    }
    PutLoop(loop, d);
  }
  PutLoop(body, loop);
  return LongSection(0x40, network_id, body);
}

Bytes TvctSection(uint16_t tsid, const std::vector<VirtualChannel>& channels, uint8_t number, uint8_t last) {
  Bytes body{0x00, static_cast<uint8_t>(channels.size())};
  for (const VirtualChannel& c : channels) {
    // The name field is always seven UTF-16 units: a shorter name is filled with zeros and a
    // longer one is cut.
    for (size_t i = 0; i < 7; ++i) Put16(body, i < c.short_name.size() ? c.short_name[i] : 0);
    // Major and minor share 20 bits, ten each, below four set reserved bits. Channel 5.1 gives
    // 0xF01401, written as F0 14 01.
    const uint32_t numbers = 0xF00000u | (uint32_t(c.major & 0x3FF) << 10) | (c.minor & 0x3FF);
    body.push_back(static_cast<uint8_t>(numbers >> 16));
    body.push_back(static_cast<uint8_t>(numbers >> 8));
    body.push_back(static_cast<uint8_t>(numbers));
    body.push_back(c.modulation);
    for (int i = 0; i < 4; ++i) body.push_back(0);  // carrier frequency, unused
    Put16(body, c.tsid);
    Put16(body, c.program);
    body.push_back(static_cast<uint8_t>(0x0D | (c.hidden ? 0x10 : 0)));
    body.push_back(static_cast<uint8_t>(0xC0 | (c.service_type & 0x3F)));
    Put16(body, c.source_id);
    Put16(body, 0xFC00);  // no descriptors
  }
  Put16(body, 0xFC00);  // no additional descriptors
  return LongSection(0xC8, tsid, body, number, last);
}

Bytes EitSection(uint16_t sid, uint16_t tsid, uint16_t onid, const std::vector<Event>& events, uint8_t number,
                 uint8_t last) {
  Bytes body;
  Put16(body, tsid);
  Put16(body, onid);
  // The last section of the segment, then the last table id, which is this same table.
  body.push_back(last);
  body.push_back(0x4E);
  for (const Event& e : events) {
    Put16(body, e.id);
    for (int i = 0; i < 5; ++i) body.push_back(0xFF);
    // Durations are written in BCD, two digits to a byte: 5430 seconds become 01 30 30.
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    body.push_back(bcd(e.duration_seconds / 3600 % 100));
    body.push_back(bcd(e.duration_seconds / 60 % 60));
    body.push_back(bcd(e.duration_seconds % 60));
    // The language code comes first, then the name, then a zero length for the empty text.
    Bytes d{'e', 'n', 'g'};
    PutText(d, e.name);
    d.push_back(0);
    Bytes descriptors;
    PutDescriptor(descriptors, 0x4D, d);
    PutLoop(body, descriptors, 0x8000);  // running
  }
  return LongSection(0x4E, sid, body, number, last);
}

Bytes TsWriter::Section(uint16_t pid, const Bytes& section) {
  Bytes out;
  size_t pos = 0;
  bool first = true;
  // The test on first gives even an empty section one packet. The first packet holds 183 section
  // bytes after its pointer field and later ones 184, so 400 bytes take three packets: 183, 184
  // and 33.
  while (first || pos < section.size()) {
    Bytes p{0x47, static_cast<uint8_t>((first ? 0x40 : 0) | ((pid >> 8) & 0x1F)), static_cast<uint8_t>(pid),
            static_cast<uint8_t>(0x10 | Next(pid))};
    if (first) p.push_back(0x00);
    const size_t n = std::min(section.size() - pos, size_t{188} - p.size());
    p.insert(p.end(), section.begin() + static_cast<std::ptrdiff_t>(pos),
             section.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    p.resize(188, 0xFF);
    out.insert(out.end(), p.begin(), p.end());
    first = false;
  }
  return out;
}

Bytes TsWriter::Pcr(uint16_t pid, uint64_t pcr, bool discontinuity) {
  // The PCR is split into a 90 kHz base and a remainder below 300: 1080000 units, or 40 ms, give
  // base 3600 and remainder 0.
  const uint64_t base = pcr / 300;
  const uint32_t ext = static_cast<uint32_t>(pcr % 300);
  // Adaptation field only: the continuity counter does not move.
  Bytes p{0x47, static_cast<uint8_t>((pid >> 8) & 0x1F), static_cast<uint8_t>(pid),
          static_cast<uint8_t>(0x20 | (counters_[pid] & 0x0F)), 183,
          static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0)),
          static_cast<uint8_t>(base >> 25), static_cast<uint8_t>(base >> 17), static_cast<uint8_t>(base >> 9),
          static_cast<uint8_t>(base >> 1), static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8)),
          static_cast<uint8_t>(ext)};
  p.resize(188, 0xFF);
  return p;
}

Bytes SectionMultiplex(const std::vector<TableOnPid>& tables, int milliseconds, uint32_t bitrate, int repeat_ms) {
  TsWriter ts;
  Bytes out;
  // Packets per 40 ms tick, of which a second has 25: 1000000 bit/s gives 26. Divisions round
  // down, and the minimum is two.
  const size_t per_tick = std::max<size_t>(2, bitrate / 8 / 188 / 25);
  for (int ms = 0; ms < milliseconds; ms += 40) {
    const size_t start = out.size();
    Bytes pcr = ts.Pcr(kPcrPid, uint64_t(ms) * 27000);
    out.insert(out.end(), pcr.begin(), pcr.end());
    // True for one tick per repeat period: with 200 this is at 0, 200 and 400 ms. The period must
    // not be 0.
    if (ms % repeat_ms < 40)
      for (const TableOnPid& t : tables) {
        Bytes packets = ts.Section(t.pid, t.section);
        out.insert(out.end(), packets.begin(), packets.end());
      }
    // Null packets only fill up. Tables are never cut, so a tick whose tables need more packets
    // grows beyond the bitrate.
    while (out.size() - start < per_tick * 188) {
      Bytes null = TsWriter::Null();
      out.insert(out.end(), null.begin(), null.end());
    }
  }
  return out;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // This one check also catches a file that could not be opened.
  if (!out) throw std::runtime_error("Cannot write \"" + path + "\"");
}

Bytes TsWriter::Null() {
  // PID 0x1FFF marks a null packet. Its continuity counter has no meaning, so no writer state is
  // needed.
  Bytes p{0x47, 0x1F, 0xFF, 0x10};
  p.resize(188, 0xFF);
  return p;
}

}  // namespace solvan::tv::testing
