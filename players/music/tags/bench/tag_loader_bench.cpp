// FillItemFromFile over 10,000 generated files (MP3 with ID3v2.3 and a cover
// picture, FLAC and Ogg Vorbis with comments), ten to an album folder that
// holds a folder.jpg, against a minimal TagLib program reading title, artist,
// album, genre, track and year of the same files, side by side in one run.
// Prints files per second, the ratio and the bytes read per file (system
// calls' bytes: the tags and the read-ahead, no audio data).
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/tags/bench/id3_bench_files.h"
#include "platform/oleauto/oleauto.h"
#include "players/music/tags/music_file_info.h"
#include "testing/bench_ratio.h"
#include "testing/temp_folder.h"

namespace {

using TagBytes = std::vector<uint8_t>;

TagBytes Cat(std::initializer_list<TagBytes> parts) {
  TagBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
TagBytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Ten files share a folder, so this makes 1,000 album folders. The i % 3 choice in main gives
// 3,334 MP3, 3,333 FLAC and 3,333 Ogg files.
constexpr int kFiles = 10000;
std::vector<std::string> g_paths;

TagBytes B(const std::string& s) { return TagBytes(s.begin(), s.end()); }

// A Vorbis comment block: vendor length and text, comment count, then a length before each text,
// little-endian throughout. The 9 is the length of "benchmark" and must change with it. File 123
// gets "Title 123", "Artist 26", "Album 12" and track "4/10".
TagBytes Comments(int i) {
  std::vector<std::string> texts = {"TITLE=Title " + std::to_string(i), "ARTIST=Artist " + std::to_string(i % 97),
                                    "ALBUM=Album " + std::to_string(i / 10), "GENRE=Rock",
                                    "TRACKNUMBER=" + std::to_string(i % 10 + 1) + "/10", "DATE=1987"};
  TagBytes out = Cat({Le32(9), B("benchmark"), Le32(uint32_t(texts.size()))});
  for (const auto& t : texts) out = Cat({out, Le32(uint32_t(t.size())), B(t)});
  return out;
}

TagBytes Be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TagBytes Flac(int i) {
  // Stream info: 4096-sample blocks, 44.1 kHz, 2 channels, 16 bits.
  TagBytes info = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
  // The 18 bytes above end with a sample total of zero; the 16 added here fill the signature field
  // and bring the block to the 34 bytes its header states.
  info.resize(34, 0);
  TagBytes comments = Comments(i);
  // A block header is a type byte and a 24-bit length. 0 is stream info with more blocks to come;
  // 0x84 is type 4, comments, with the top bit marking the last block. The zeros after it stand
  // where audio frames would begin.
  return Cat({B("fLaC"), {0}, Be24(34), info, {0x84}, Be24(uint32_t(comments.size())), comments, TagBytes(4096, 0)});
}

// The Ogg page checksum: high bit first, starting at 0 and with no final inversion, so a stock zip
// CRC-32 can't replace it.
uint32_t OggCrc(const TagBytes& page) {
  uint32_t crc = 0;
  for (uint8_t b : page) {
    crc ^= uint32_t(b) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One page holding whole packets of up to 254 bytes each.
TagBytes OggPage(const std::vector<TagBytes>& packets, uint8_t type, uint32_t sequence, uint64_t granule) {
  TagBytes segments, body;
  for (const auto& p : packets) {
    // One length byte below 255 both gives the packet's size and ends it; 255 would say that the
    // packet goes on.
    segments.push_back(uint8_t(p.size()));
    body.insert(body.end(), p.begin(), p.end());
  }
  TagBytes page = Cat({B("OggS"), {0, type}, Le32(uint32_t(granule)), Le32(uint32_t(granule >> 32)), Le32(0x5EED),
                       Le32(sequence), Le32(0), {uint8_t(segments.size())}, segments, body});
  // Computed while bytes 22 to 25 are still zero, as the format asks, then stored there low byte
  // first. 22 is 4 for the mark, 2 for version and type, 8 for the granule, 4 for the serial and 4
  // for the sequence.
  const uint32_t crc = OggCrc(page);
  for (int k = 0; k < 4; ++k) page[22 + k] = uint8_t(crc >> (8 * k));
  return page;
}

TagBytes Ogg(int i) {
  TagBytes identification = Cat({{1}, B("vorbis"), Le32(0), {2}, Le32(44100), Le32(0), Le32(128000), Le32(0), {0xB8, 1}});
  TagBytes comments = Cat({{3}, B("vorbis"), Comments(i), {1}});
  TagBytes setup = Cat({{5}, B("vorbis"), TagBytes(32, 0)});
  // Page types 2 and 4 mark the first and last page of the stream. The comments start the second
  // page, so a tag reader has to step over one page to reach them.
  return Cat({OggPage({identification}, 2, 0, 0), OggPage({comments, setup}, 0, 1, 0), OggPage({TagBytes(200, 0)}, 4, 2, 4096)});
}

void Write(const std::string& path, const TagBytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes this process has read through system calls so far.
unsigned long long BytesRead() {
  // rchar also counts reads served from the page cache, so a warm cache doesn't lower the figure.
  // Where this file can't be read the result is 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void Report(benchmark::State& state, unsigned long long read) {
  const double files = double(state.iterations()) * double(g_paths.size());
  state.counters["files_per_second"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  state.counters["bytes_per_file"] = double(read) / files;
}

void BM_FillItemFromFile(benchmark::State& state) {
  size_t fields = 0;
  const unsigned long long before = BytesRead();
  for (auto _ : state) {
    for (const auto& path : g_paths) {
      auto item = TDictionary::CreateCounted();
      item->SetValue("file", solvan::oleauto::Variant(path));
      // FLAC and Ogg files yield no picture here, so their share of the time includes the cover
      // search in the album folder, work that BM_TagLib doesn't do.
      FillItemFromFile(item.get(), false);
      fields += size_t(item->Count());
    }
  }
  benchmark::DoNotOptimize(fields);
  Report(state, BytesRead() - before);
}

void BM_TagLib(benchmark::State& state) {
  size_t fields = 0;
  const unsigned long long before = BytesRead();
  for (auto _ : state) {
    for (const auto& path : g_paths) {
      // The false leaves out the audio properties, so that just the tag is read.
      TagLib::FileRef file(path.c_str(), false);
      if (file.isNull() || !file.tag()) continue;
      const TagLib::Tag* tag = file.tag();
      fields += tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size() + tag->track() +
                tag->year();
    }
  }
  benchmark::DoNotOptimize(fields);
  Report(state, BytesRead() - before);
}

BENCHMARK(BM_FillItemFromFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TagLib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const solvan::testing::TempFolder folder("solvan_tag_loader_bench");
  for (int i = 0; i < kFiles; ++i) {
    const std::string album = folder.Path() + "album" + std::to_string(i / 10) + "/";
    // Comes before the album's audio files, since std::ofstream in Write creates no folders.
    if (i % 10 == 0) folder.Write("album" + std::to_string(i / 10) + "/folder.jpg", "jpeg");
    std::string path = album + std::to_string(i);
    switch (i % 3) {
      case 0:
        path += ".mp3";
        Write(path, MakeId3BenchFile(i));
        break;
      case 1:
        path += ".flac";
        Write(path, Flac(i));
        break;
      default:
        path += ".ogg";
        Write(path, Ogg(i));
        break;
    }
    g_paths.push_back(path);
  }
  return solvan::testing::RunWithRatio(argc, argv, "BM_FillItemFromFile", "BM_TagLib",
                                       "FillItemFromFile time / TagLib time", "1.25 or less: 0.8 x its files per second");
}
