// Reads arbitrary bytes as the TV files read back from disk, opened through
// the engine's own code: the first byte picks "lineups.dat" or a listings
// file. Opening either ends with the file in use or the database's own
// failure text, and what opened can be read.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "testing/temp_folder.h"
#include "tv/engine/listings/lineups.h"
#include "tv/engine/listings/listings_factory.h"
#include "tv/engine/object/tv_object.h"

using solvan::com::ComPtr;

namespace {

void ReadLineups(const std::string& folder) {
  ComPtr<TTVLineups> lineups = solvan::com::MakeCom<TTVLineups>(solvan::tv::TLineupFolders{folder, folder});
  int32_t count = 0;
  lineups->get_Count(&count);
  for (int32_t i = 0; i < count && i < 64; ++i) {
    ComPtr<ITVLineup> lineup;
    if (FAILED(lineups->get_Items(i, lineup.put())) || !lineup) continue;
    int32_t id = 0;
    std::string text;
    DATE when = 0;
    lineup->get_ID(&id);
    lineup->get_Name(&text);
    lineup->get_PluginID(&text);
    lineup->get_UpdateFrequency(&text);
    lineup->get_UpdateTime(&when);
    lineup->get_LastUpdateTime(&when);
  }
}

void ReadListings(const std::string& file) {
  ComPtr<ITVListings> listings = solvan::tv::CreateListings(file, 1);
  ComPtr<ITVChannelList> channels;
  listings->GetAllChannels(channels.put());
  ComPtr<ITVProgram> program;
  listings->FindProgramByID(1, program.put());
  ComPtr<ITVProgramList> programs;
  listings->SearchByTimeSlice(0, 100000, 0, 10, programs.put());
  listings->SearchByTitle("a", 0, 0, 10, programs.put());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool typelibs = (solvan::tv::UseTVTypeLibraryFiles(SOLVAN_FUZZ_SUITE_TYPELIB, SOLVAN_FUZZ_TV_TYPELIB), true);
  (void)typelibs;
  if (size == 0) return 0;
  solvan::testing::TempFolder folder("tv-files-fuzz");
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      folder.Write("tv/lineups.dat", bytes);
      ReadLineups(folder.Path());
    } else {
      ReadListings(folder.Write("tv/listings.1.dat", bytes));
    }
  } catch (const std::exception&) {
    // A file that is no database of its kind: the engine's failure text.
  }
  return 0;
}
