// Reads arbitrary bytes as the tuner configuration file and walks every
// group, tuner and property the way its readers do: a bad file raises the
// document layer's error, nothing else.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "testing/temp_folder.h"
#include "tv/engine/tuners/tuner_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static solvan::testing::TempFolder folder("tuner-config-fuzz");
  const std::string file =
      folder.Write("tuner-configuration.xml", std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto config = LoadTunerconfig(file);
    for (int32_t g = 0; g < config->GetCount(); ++g) {
      auto group = config->Get_Group(g);
      try {
        group->Get_Lineup();
      } catch (const std::exception&) {
      }
      for (int32_t t = 0; t < group->GetCount(); ++t) {
        auto tuner = group->Get_Tuner(t);
        tuner->Get_Device();
        tuner->Get_Graph();
        tuner->Get_Id();
        try {
          tuner->Get_Instance();
        } catch (const std::exception&) {
        }
        if (auto tuning = tuner->Get_Tuning()) tuning->Get_Mode();
        if (auto properties = tuner->Get_Tunerproperties())
          for (int32_t p = 0; p < properties->GetCount(); ++p) properties->Get_Tunerproperty(p)->Get_Name();
      }
    }
  } catch (const std::exception&) {
    // A missing or malformed file, or another root.
  }
  return 0;
}
