// Writes any bytes to a file of each kind the reader choice tells apart and
// loads its tags with every option on; checks that every value is UTF-8 and
// that the path fallbacks are there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/tags/tags_internal.h"
#include "players/music/tags/tag_loader.h"
#include "testing/temp_folder.h"

namespace {

void CheckUtf8(const std::string& s, const std::string& name) {
  if (tags_detail::IsValidUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size())) return;
  std::fprintf(stderr, "not UTF-8: %s\n", name.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const solvan::testing::TempFolder folder("solvan_tag_loader_fuzz");
  for (const char* ext : {".mp3", ".flac", ".ogg", ".ape", ".wma", ".bin"}) {
    const std::string file = folder.Write(std::string("Album/01 Song") + ext,
                                          std::string_view(reinterpret_cast<const char*>(data), size));
    TTagLoader loader;
    loader.ExtraID3Frames = true;
    loader.ReadLyrics3 = true;
    loader.LoadFile(file);
    for (const auto& v : loader.Fields) {
      CheckUtf8(v.Name, "a field name");
      CheckUtf8(v.Text, v.Name);
    }
    if (loader.RawTags.Text("file.album") != "Album" || loader.RawTags.Text("file.track") != "1") std::abort();
    std::remove(file.c_str());
  }
  return 0;
}
