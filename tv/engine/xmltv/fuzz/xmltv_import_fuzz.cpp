// Reads arbitrary bytes as an XMLTV file imported into a listings file: the
// import must end, with success or a failure text, and leave a database the
// next input can use; each input's rows are rolled back.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/objects/item.h"
#include "testing/temp_folder.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/listings_update.h"
#include "tv/engine/xmltv/xmltv_import.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace {

// A temporary folder for the run, removed at its end.
struct TFixture {
  TFixture() : folder(temp.Path()) {
    solvan::tv::UseTVTypeLibraryFiles(SOLVAN_FUZZ_SUITE_TYPELIB, SOLVAN_FUZZ_TV_TYPELIB);
    session = TTVUpdateSession::Open(folder + "tv/listings.1.dat", 1);
    session->Rollback();
  }
  ~TFixture() { session = nullptr; }
  solvan::testing::TempFolder temp{"xmltv-fuzz"};
  std::string folder;
  ComPtr<TTVUpdateSession> session;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFixture& f = Fixture();
  const std::string file = f.folder + "input.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  ComPtr<IDB> db = f.session->GetDatabase();
  db->BeginTransaction();
  ComPtr<TDictionary> props = TDictionary::CreateCounted();
  props->SetValue("lang", Variant(std::string("en")));
  try {
    TXMLTVImport import(ComPtr<ITVListingsImportSystem>(f.session.get()), props.get(), file);
    import.Import();
  } catch (const std::exception& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  // Through the session, which forgets what it knew of the rolled-back rows.
  f.session->Rollback();
  if (db->InTransaction()) std::abort();
  return 0;
}
