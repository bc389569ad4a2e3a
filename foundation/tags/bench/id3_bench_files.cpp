/*
 * Builds synthetic MP3 files in memory and writes them to a folder. MakeId3BenchFile assembles
 * ID3v2.3 frames, puts a tag header before them and padding after, and adds a few audio frames;
 * WriteId3BenchFiles saves one such file per number. The content depends only on the number, so
 * each run gives the same bytes.
 */
#include "foundation/tags/bench/id3_bench_files.h"

#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
// Frame sizes in this tag version are plain big-endian numbers, unlike the tag size in the file
// header.
void PutBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutFrame(Bytes& out, const std::string& id, const Bytes& body) {
  Put(out, id);
  PutBe32(out, static_cast<uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}
Bytes Text(const std::string& s) {
  // The leading 0 is the encoding byte, which marks the text as Latin-1.
  Bytes b = {0};
  Put(b, s);
  return b;
}

}  // namespace

Bytes MakeId3BenchFile(int i) {
  Bytes frames;
  PutFrame(frames, "TIT2", Text("Title number " + std::to_string(i)));
  PutFrame(frames, "TPE1", Text("Artist " + std::to_string(i % 97)));
  PutFrame(frames, "TALB", Text("Album " + std::to_string(i % 211)));
  PutFrame(frames, "TRCK", Text(std::to_string(i % 15 + 1) + "/15"));
  PutFrame(frames, "TYER", Text(std::to_string(1960 + i % 60)));
  PutFrame(frames, "TCON", Text("(" + std::to_string(i % 148) + ")"));
  Bytes comment = {0, 'e', 'n', 'g', 0};
  Put(comment, "A comment for file " + std::to_string(i));
  PutFrame(frames, "COMM", comment);
  PutFrame(frames, "TXXX", Text(std::string("Source") + '\0' + "generated"));
  Bytes picture = {0};
  Put(picture, "image/jpeg");
  picture.insert(picture.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  uint32_t seed = static_cast<uint32_t>(i) * 2654435761u;
  for (int k = 0; k < 12000; ++k) {
    seed = seed * 1103515245u + 12345u;
    picture.push_back(static_cast<uint8_t>(seed >> 16));
  }
  picture.insert(picture.end(), {0xFF, 0xD9});
  PutFrame(frames, "APIC", picture);
  // Counts the padding added below but not the 10-byte header. The header spreads it over four
  // bytes of 7 bits each: 13000 would be stored as 0, 0, 101, 72.
  const uint32_t size = static_cast<uint32_t>(frames.size() + 1024);
  Bytes file = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
                static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
                static_cast<uint8_t>(size & 0x7F)};
  file.insert(file.end(), frames.begin(), frames.end());
  file.resize(file.size() + 1024, 0);
  // A few silent MPEG-1 layer III frames after the tag.
  for (int f = 0; f < 8; ++f) {
    Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
    // The header above means 128 kbps at 44.1 kHz, so a frame takes 144 * 128000 / 44100 = 417
    // bytes, rounded down.
    frame.resize(417, 0);
    file.insert(file.end(), frame.begin(), frame.end());
  }
  return file;
}

// The folder must exist already, since ofstream does not create it.
std::vector<std::string> WriteId3BenchFiles(const std::string& folder, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string path = folder + "/" + std::to_string(i) + ".mp3";
    Bytes b = MakeId3BenchFile(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    paths.push_back(path);
  }
  return paths;
}

