// Generated MP3 files for the benchmarks that read tags: an ID3v2.3 tag with
// eight text frames and a 12 KB cover picture, then a few silent MPEG audio
// frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of file number i; its texts differ from file to file.
std::vector<uint8_t> MakeId3BenchFile(int i);
// Writes files 0 .. count-1 as "<i>.mp3" into the folder and answers their paths.
std::vector<std::string> WriteId3BenchFiles(const std::string& folder, int count);
