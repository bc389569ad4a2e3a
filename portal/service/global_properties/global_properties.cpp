/*
 * Turns the calls of ISolvanGlobalProperties into operations on the store. Each method runs its
 * store call inside Safe and answers Safe's HRESULT, so the object keeps no table of its own
 * between calls. LogNote is handed to the store when the object is made, and runs in the middle of
 * whichever operation finds the file damaged.
 */
#include "portal/service/global_properties/global_properties.h"

#include <filesystem>

#include "foundation/install_folders.h"
#include "foundation/loggers.h"
#include "foundation/objects/item.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::portal::GlobalPropertiesFileName;

namespace {

// Notes on damaged store files go to "GlobalProperties.log" in the data
// folder's "logs".
void LogNote(const std::string& line) {
  const std::string folder = GetDataFolder() + "logs/";
  // The error_code form reports a folder that cannot be made through ec instead of throwing; a
  // folder already there is no error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ComPtr<ILogger> log(new TBufferedFileLogger(folder + "GlobalProperties.log", 0, 0));
  log->Log(line);
  log->Flush();
  DebugTrace(line);
}

}  // namespace

std::string solvan::portal::GlobalPropertiesFileName() { return GetDataFolder() + "global-properties"; }

TGlobalProperties::TGlobalProperties() : TGlobalProperties(GlobalPropertiesFileName()) {}

TGlobalProperties::TGlobalProperties(std::string file_name)
    : TSolvanIntfImpl(ISolvanGlobalProperties::kIID, true), store_(std::move(file_name), LogNote) {}

HRESULT TGlobalProperties::SetValue(const std::string& property_key, const std::string& value_name,
                                    const std::string& value) {
  return Safe([&] { store_.SetValue(property_key, value_name, value); });
}

HRESULT TGlobalProperties::GetValues(const std::string& property_key, ISolvanItem** values) {
  return Safe(
      [&] {
        // *values is assigned only after the whole item is filled, and Detach passes the reference
        // to the caller. A key without values gives an empty item.
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        for (const auto& [name, value] : store_.GetValues(property_key)) item->SetValue(name, Variant(value));
        *values = item.Detach();
      },
      values);
}

HRESULT TGlobalProperties::DeleteValue(const std::string& property_key, const std::string& value_name) {
  return Safe([&] { store_.DeleteValue(property_key, value_name); });
}

HRESULT TGlobalProperties::DeleteProperty(const std::string& property_key) {
  return Safe([&] { store_.DeleteProperty(property_key); });
}
