// Reads arbitrary bytes as the tuner configuration file, matches it against a
// fixed catalogue and reads every configured tuner's properties and flags,
// then edits it as the setup wizard does (a device added, its graph set, a
// property changed) and saves it to a file that must load again: a bad file
// fails with a message, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "testing/temp_folder.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/devices/tests/catalogue_fixture.h"

using namespace solvan::tv::devices;
using namespace solvan::tv::testing;

namespace {

struct TFixture {
  TFixture() { solvan::objects::UseSuiteTypeLibraryFile(SOLVAN_FUZZ_SUITE_TYPELIB); }
  solvan::testing::TempFolder folder{"tuner-configuration-fuzz"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture fixture;
  const std::string file =
      fixture.folder.Write("tuner-configuration.xml", std::string(reinterpret_cast<const char*>(data), size));
  try {
    TSTVTunerConfig config(file, CardCatalogue(fixture.folder));
    if (config.Document()->GetCount() < 1 || config.ConfiguredCount() + config.AvailableCount() != 3) std::abort();
    for (int32_t i = 0; i < config.ConfiguredCount(); ++i) {
      TSTVConfiguredDevice& tuner = config.Configured(i);
      int32_t count = -1;
      tuner.GetProperties()->get_Count(&count);
      if (count < 0) std::abort();
      tuner.HasGraphFlag("BDA");
    }
    const std::string copy = fixture.folder.Write("edited.xml", std::string(reinterpret_cast<const char*>(data), size));
    TSTVTunerConfig edited(copy, CardCatalogue(fixture.folder), TConfigForm::Editing);
    if (edited.AvailableCount() > 0) {
      TSTVConfiguredDevice& added = edited.Configured(edited.AddConfigured(0));
      if (added.GraphCount() > 0) added.SetGraph(added.GraphName(0));
      added.GetProperties()->put_Values(solvan::oleauto::Variant(std::string("serial-port")),
                                        solvan::oleauto::Variant(int32_t{3}));
      edited.Save();
      TSTVTunerConfig reloaded(copy, CardCatalogue(fixture.folder));
      if (reloaded.ConfiguredCount() != edited.ConfiguredCount()) std::abort();
    }
  } catch (const std::exception& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  return 0;
}
