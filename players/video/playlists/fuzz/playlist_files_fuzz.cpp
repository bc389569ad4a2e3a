// Any bytes as a play list of any format: the first byte picks the loader,
// the rest is the file. A bad file may fail with an error, never crash or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "platform/registry/testing.h"
#include "players/video/playlists/playlist_loaders.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A registry of its own: no library is registered, none is touched.
  static solvan::registry::ScopedTestRegistry registry;
  static solvan::testing::TempFolder temp("solvan-playlist-fuzz");
  static const std::string folder = [] {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(PLAYLIST_FUZZ_STAGE_DIR) + "/SolvanSuite.tlb");
    RegisterPlayListLoaders();
    return temp.Path();
  }();
  if (size < 1) return 0;
  // The own and smart lists find no library: they read the XML and give nothing.
  // A station file would send its request anywhere: the radio_reply target
  // covers its replies.
  static const std::vector<TLoaderInfo> loaders = [] {
    std::vector<TLoaderInfo> files;
    for (const TLoaderInfo& info : solvan::playlists::PlayListLoaders())
      if (info.Key != "wavelander") files.push_back(info);
    return files;
  }();
  const TLoaderInfo& info = loaders[data[0] % loaders.size()];
  const std::string path = folder + "list." + info.Key;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    ComPtr<ISolvanItemList> list;
    info.Loader->Load(nullptr, path, list);
    if (!list) std::abort();
  } catch (const std::exception&) {
  }
  unlink(path.c_str());
  return 0;
}
