#include "tv/tuner/library/devices/stv_tuner_config.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "tv/engine/tuners/tuner_count.h"
#include "tv/tuner/library/graph/stv_utility.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;

namespace solvan::tv::devices {

namespace {

// What a "tuner" element names; reading it raises when an attribute is
// missing or "instance" is no integer.
struct TTunerKey {
  std::string Device;
  int32_t Instance = 0;
  std::string Id;
  std::string Graph;
};

TTunerKey ReadTunerKey(IXMLTunerType* tuner) {
  TTunerKey key;
  key.Device = tuner->Get_Device();
  key.Instance = tuner->Get_Instance();
  key.Id = tuner->Get_Id();
  key.Graph = tuner->Get_Graph();
  return key;
}

bool KeyMatchesDevice(const TTunerKey& key, const TSTVDevice& device) {
  if (!solvan::text::SameText(key.Device, device.Name) || key.Instance != device.Instance ||
      !solvan::text::SameText(key.Id, device.Id))
    return false;
  for (const std::string& file : device.Graphs)
    if (solvan::text::SameText(GraphNameOf(file), key.Graph)) return true;
  return false;
}

}  // namespace

std::string GraphNameOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// ---- TSTVConfiguredDevice ----

TSTVConfiguredDevice::TSTVConfiguredDevice(std::unique_ptr<TSTVDevice> device, ComPtr<IXMLTunerType> tuner)
    : device_(std::move(device)), tuner_(std::move(tuner)) {}

TSTVConfiguredDevice::~TSTVConfiguredDevice() = default;

std::string TSTVConfiguredDevice::GetGraph() const { return tuner_->Get_Graph(); }

std::string TSTVConfiguredDevice::GraphFile() const {
  const std::string graph = GetGraph();
  for (const std::string& file : device_->Graphs)
    if (solvan::text::SameText(GraphNameOf(file), graph)) return file;
  return "";
}

ComPtr<ISolvanItem> TSTVConfiguredDevice::GetProperties() {
  if (!properties_) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    ComPtr<IXMLTunerpropertiesType> list = tuner_->Get_Tunerproperties();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      ComPtr<IXMLTunerpropertyType> property = list->Get_Tunerproperty(i);
      item->SetValue(property->Get_Name(), Variant(property->GetText()));
    }
    properties_ = item;
  }
  return ComPtr<ISolvanItem>(properties_.get());
}

std::string TSTVConfiguredDevice::GetGraphFlags() {
  // An empty answer is asked again: the file may be readable next time.
  if (graph_flags_.empty()) {
    const std::string file = GraphFile();
    if (!file.empty()) graph_flags_ = graph::ReadGraphFlags(file);
  }
  return graph_flags_;
}

bool TSTVConfiguredDevice::HasGraphFlag(const std::string& flag) {
  return GetGraphFlags().find(flag) != std::string::npos;
}

// ---- TSTVTunerConfig ----

TSTVTunerConfig::TSTVTunerConfig() : TSTVTunerConfig(GetTunerConfigFileName(), std::make_unique<TSTVDevices>()) {}

TSTVTunerConfig::TSTVTunerConfig(std::string file_name, std::unique_ptr<TSTVDevices> catalogue)
    : file_name_(std::move(file_name)), catalogue_(std::move(catalogue)) {
  struct stat st;
  if (stat(file_name_.c_str(), &st) == 0) {
    try {
      document_ = LoadTunerconfig(file_name_);
    } catch (const std::exception& e) {
      throw std::runtime_error("Failed to load tuner configuration file \"" + file_name_ + "\" : " + e.what());
    }
  } else {
    document_ = NewTunerconfig();
  }
  if (document_->GetCount() == 0) document_->Add()->Set_Lineup(1);

  for (int32_t g = 0; g < document_->GetCount(); ++g) {
    ComPtr<IXMLGroupType> group = document_->Get_Group(g);
    std::vector<std::unique_ptr<TSTVConfiguredDevice>> found;
    for (int32_t t = group->GetCount() - 1; t >= 0; --t) {
      ComPtr<IXMLTunerType> tuner = group->Get_Tuner(t);
      // Read whatever the devices are, so that a bad element always fails.
      const TTunerKey key = ReadTunerKey(tuner.get());
      int32_t match = -1;
      for (int32_t d = 0; d < catalogue_->Count() && match < 0; ++d)
        if (KeyMatchesDevice(key, catalogue_->Item(d))) match = d;
      if (match < 0) {
        group->Delete(t);
        continue;
      }
      found.insert(found.begin(), std::make_unique<TSTVConfiguredDevice>(catalogue_->Extract(match), tuner));
    }
    // Each group goes before the ones above it.
    configured_.insert(configured_.begin(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
  }
}

TSTVTunerConfig::~TSTVTunerConfig() = default;

TSTVConfiguredDevice& TSTVTunerConfig::Configured(int32_t index) {
  if (index < 0 || index >= ConfiguredCount())
    throw std::out_of_range("Index " + std::to_string(index) + " out of bounds " + std::to_string(ConfiguredCount()));
  return *configured_[static_cast<size_t>(index)];
}

const TSTVConfiguredDevice& TSTVTunerConfig::Configured(int32_t index) const {
  return const_cast<TSTVTunerConfig*>(this)->Configured(index);
}

bool TSTVTunerConfig::TunerMatchesDevice(IXMLTunerType* tuner, const TSTVDevice& device) {
  return KeyMatchesDevice(ReadTunerKey(tuner), device);
}

}  // namespace solvan::tv::devices
