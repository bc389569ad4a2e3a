// Reads arbitrary bytes as a downloaded web listings archive (first byte
// even) or as the listings text alone (odd), imported into a listings file:
// the import must end, with success or a failure text, and leave a database
// the next input can use; each input's rows are rolled back.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_folder.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/listings_update.h"
#include "tv/engine/weblistings/web_listings_import.h"

using solvan::com::ComPtr;

namespace {

// A temporary folder for the run, removed at its end.
struct TWebFuzzFixture {
  TWebFuzzFixture() : folder(temp.Path()) {
    solvan::tv::UseTVTypeLibraryFiles(SOLVAN_FUZZ_SUITE_TYPELIB, SOLVAN_FUZZ_TV_TYPELIB);
    session = TTVUpdateSession::Open(folder + "tv/listings.1.dat", 1);
    session->Rollback();
  }
  ~TWebFuzzFixture() { session = nullptr; }
  solvan::testing::TempFolder temp{"web-listings-fuzz"};
  std::string folder;
  ComPtr<TTVUpdateSession> session;
};

TWebFuzzFixture& WebFuzzFixture() {
  static TWebFuzzFixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TWebFuzzFixture& f = WebFuzzFixture();
  const bool archive = data[0] % 2 == 0;
  const std::string input = f.folder + (archive ? "input.mlz" : "input.mlt");
  std::ofstream(input, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  ComPtr<IDB> db = f.session->GetDatabase();
  db->BeginTransaction();
  solvan::tv::web::TWebListingsImport import(ComPtr<ITVListingsImportSystem>(f.session.get()), {"12", "15"});
  import.MaxTextBytes = 8 << 20;
  std::string error;
  const bool ok =
      archive ? import.ImportArchive(input, f.folder + "output.mlt", error) : import.ImportText(input, error);
  if (ok != error.empty()) std::abort();
  // Through the session, which forgets what it knew of the rolled-back rows.
  f.session->Rollback();
  if (db->InTransaction()) std::abort();
  return 0;
}
