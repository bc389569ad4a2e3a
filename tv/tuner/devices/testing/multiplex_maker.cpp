/*
 * Builds a playable multiplex in two passes over one stream. The muxer first writes a raw file,
 * whose PAT is read back to learn the program numbers. These numbers drive the service and event
 * tables, which are built once as whole sections. The raw packets are then copied in order, with
 * the muxer's PAT packets swapped for the new tables, so the PAT positions set the pace at which
 * the tables repeat. The result gets its final name only once it is written out.
 */
#include "tv/tuner/devices/testing/multiplex_maker.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/media/testing.h"
#include "tv/tuner/devices/file_tuner.h"
#include "tv/tuner/devices/section_filter.h"
#include "tv/tuner/devices/testing/section_writer.h"

namespace solvan::tv::testing {

using devices::kPacketSize;

namespace {

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The programs of the muxer's PAT: number and PMT PID.
std::vector<Program> ProgramsOf(const std::string& file) {
  // The raw file is read through the file tuner's section filter, with 5000 ms for the table to
  // come together.
  const TMpeg2Table pat = GetMpeg2Table(devices::FileSectionFilter(file).get(), kPatPid, kPatTableId, 5000);
  std::vector<Program> programs;
  // Entries take four bytes and the last four bytes of Data are left out, so 16 bytes give entries
  // at 0, 4 and 8. The size check comes first because the unsigned subtraction would wrap on
  // shorter data.
  for (const TMpeg2Section& s : pat.Sections)
    for (size_t i = 0; s.Data.size() >= 4 && i + 4 <= s.Data.size() - 4; i += 4) {
      const uint16_t number = static_cast<uint16_t>((s.Data[i] << 8) | s.Data[i + 1]);
      // Program number 0 points to the network PID and is no service. The PID is the low 13 bits,
      // so bytes E1 00 give 0x0100.
      if (number != 0) programs.push_back({number, static_cast<uint16_t>(((s.Data[i + 2] & 0x1F) << 8) | s.Data[i + 3])});
    }
  return programs;
}

void Append(Bytes& out, const Bytes& packets) { out.insert(out.end(), packets.begin(), packets.end()); }

}  // namespace

std::string ServiceName(uint16_t tsid, int n) { return "Solvan " + std::to_string(tsid) + "." + std::to_string(n); }

std::string MakeMultiplex(const std::string& folder, const MultiplexOptions& options) {
  // A slash is added only where needed: "out" and "out/" both give "out/506000.ts", and an empty
  // folder gives "506000.ts".
  const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") +
                           std::to_string(options.frequency_khz) + ".ts";
  const std::string raw = path + ".raw";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string error;
  if (!solvan::media::MakeTestTransportStream(raw, options.services, options.seconds, &error, options.video_kbps,
                                              {.colours = options.colours, .audio = options.audio})) {
    std::remove(raw.c_str());
    throw std::runtime_error("Cannot make the multiplex: " + error);
  }
  // The raw file must still exist for both reads. It is removed before the check for programs, so
  // that failure leaves no raw file behind.
  const std::vector<Program> programs = ProgramsOf(raw);
  const Bytes in = ReadAll(raw);
  std::remove(raw.c_str());
  if (programs.empty()) throw std::runtime_error("Cannot make the multiplex: the muxer wrote no PAT");

  std::vector<Service> services;
  std::vector<Bytes> eits;
  for (const Program& p : programs) {
    // The program number serves as the 1-based service number, in the names as well as in the
    // scrambled list.
    const int n = p.number;
    const bool scrambled = std::find(options.scrambled.begin(), options.scrambled.end(), n) != options.scrambled.end();
    services.push_back({.sid = p.number, .type = 1, .provider = options.provider, .name = ServiceName(options.tsid, n),
                        .scrambled = scrambled, .descriptor = true, .running = 4});
    eits.push_back(EitSection(p.number, options.tsid, options.onid,
                              {{.id = static_cast<uint16_t>(n), .name = "Now on " + ServiceName(options.tsid, n),
                                .duration_seconds = 1800},
                               {.id = static_cast<uint16_t>(n + 100), .name = "Next", .duration_seconds = 1800}},
                              0, 0));
  }
  const Bytes pat = PatSection(options.tsid, programs);
  const Bytes sdt = SdtSection(options.tsid, options.onid, services);
  const Bytes nit = NitSection(options.onid, "Solvan", {{options.tsid, options.onid, options.frequency_khz}});
  const Bytes tvct = options.virtual_channels.empty() ? Bytes() : TvctSection(options.tsid, options.virtual_channels);

  // The muxer's PAT gives way to ours; every fifth one brings the SI along.
  TsWriter ts;
  Bytes out;
  int pats = 0;
  // Only whole packets are taken; a shorter rest at the end of the file is left out.
  for (size_t pos = 0; pos + kPacketSize <= in.size(); pos += kPacketSize) {
    const uint8_t* p = &in[pos];
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    if (pid != kPatPid) {
      out.insert(out.end(), p, p + kPacketSize);
      continue;
    }
    // Only a packet that starts a section is replaced. Continuation packets of the muxer's PAT are
    // dropped, or the new PAT would go out once for each of them.
    if (!(p[1] & 0x40)) continue;
    Append(out, ts.Section(kPatPid, pat));
    // The count is tested before it goes up, so the tables come with the first PAT, then the sixth
    // and the eleventh.
    if (pats++ % 5 == 0) {
      Append(out, ts.Section(kSdtPid, sdt));
      Append(out, ts.Section(0x0010, nit));
      for (const Bytes& eit : eits) Append(out, ts.Section(0x0012, eit));
      if (!tvct.empty()) Append(out, ts.Section(kAtscBasePid, tvct));
    }
  }
  // Writing beside the target and renaming keeps a half-written file from showing up under the
  // final name.
  const std::string temporary = path + ".part";
  WriteBytes(temporary, out);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Cannot write \"" + path + "\"");
  }
  return path;
}

}  // namespace solvan::tv::testing
