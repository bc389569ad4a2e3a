/*
 * Pairs the "tuner" elements of the configuration file with the catalogue's devices. A matched
 * device moves out of the catalogue into the configured list, and what stays behind is available;
 * adding and removing move devices between the two. Elements without a device leave the document,
 * and the editing form keeps them aside for saving. Graph changes, additions and removals go into
 * the document at once, while properties wait in a dictionary until Save writes them. Changes are
 * flagged on the tuner or on the configuration, and Save does nothing unless one of these flags is
 * set.
 */
#include "tv/tuner/library/devices/stv_tuner_config.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_editing.h"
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
  // A bare name as GraphNameOf gives it, without folder or extension.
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

// Name, instance and id must all agree, and the device must still have the named graph. If that
// graph file is gone, the element does not match although the device is installed.
bool KeyMatchesDevice(const TTunerKey& key, const TSTVDevice& device) {
  if (!solvan::text::SameText(key.Device, device.Name) || key.Instance != device.Instance ||
      !solvan::text::SameText(key.Id, device.Id))
    return false;
  for (const std::string& file : device.Graphs)
    if (solvan::text::SameText(GraphNameOf(file), key.Graph)) return true;
  return false;
}

}  // namespace

// "/x/graphs/graph-0.stv-graph" gives "graph-0". The folder is cut first, so a dot in it does no
// harm. Only the part from the last dot goes: "a.b.stv-graph" gives "a.b", and a bare "a.b" gives
// "a".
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

TSTVConfiguredDevice::~TSTVConfiguredDevice() {
  // The item may outlive the tuner in a caller's hands.
  if (properties_) properties_->OnChange = nullptr;
}

std::string TSTVConfiguredDevice::GetGraph() const { return tuner_->Get_Graph(); }

// Empty when no file of the device has the element's graph name, as with a tuner just added.
std::string TSTVConfiguredDevice::GraphFile() const {
  const std::string graph = GetGraph();
  for (const std::string& file : device_->Graphs)
    if (solvan::text::SameText(GraphNameOf(file), graph)) return file;
  return "";
}

// Gives the full path, not the bare name; SetGraph accepts it as it is.
const std::string& TSTVConfiguredDevice::GraphName(int32_t index) const {
  if (index < 0 || index >= GraphCount())
    throw std::out_of_range("Index " + std::to_string(index) + " out of bounds " + std::to_string(GraphCount()));
  return device_->Graphs[static_cast<size_t>(index)];
}

// Takes a path or a bare name and stores the bare name.
void TSTVConfiguredDevice::SetGraph(const std::string& text) {
  const std::string graph = GraphNameOf(text);
  // Unlike the matching, this comparison heeds case, so a change of case alone is still written.
  if (graph == GetGraph()) return;
  tuner_->Set_Graph(graph);
  // The flags came from the old graph's file; GetGraphFlags reads the new one when next asked.
  graph_flags_.clear();
  modified_ = true;
}

// Filled from the document at the first call; later calls hand out the same item. Changes made
// through it stay in the dictionary until WriteProperties.
ComPtr<ISolvanItem> TSTVConfiguredDevice::GetProperties() {
  if (!properties_) {
    ComPtr<TDictionary> item = TDictionary::CreateCounted();
    ComPtr<IXMLTunerpropertiesType> list = tuner_->Get_Tunerproperties();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      ComPtr<IXMLTunerpropertyType> property = list->Get_Tunerproperty(i);
      item->SetValue(property->Get_Name(), Variant(property->GetText()));
    }
    // Set once filled, so that filling is no change.
    item->OnChange = [this](TDictionary*) { modified_ = true; };
    properties_ = item;
  }
  return ComPtr<ISolvanItem>(properties_.get());
}

void TSTVConfiguredDevice::WriteProperties() {
  // If the properties were never asked for, the elements in the document are still right and stay
  // untouched.
  if (!modified_ || !properties_) return;
  ComPtr<IXMLTunerpropertiesType> list = tuner_->Get_Tunerproperties();
  // Emptied and refilled, so that properties dropped from the dictionary also leave the document.
  list->Clear();
  for (int32_t i = 0; i < properties_->Count(); ++i) {
    const Variant value = properties_->GetValueAt(i);
    ComPtr<IXMLTunerpropertyType> property = list->Add();
    property->Set_Name(properties_->GetName(i));
    // Values are stored as text, so an integer 3 is written as "3" and comes back as a string
    // after the next load. Empty and null values both become an empty text.
    property->SetText(value.vt() == VT_EMPTY || value.vt() == VT_NULL ? std::string()
                                                                       : solvan::oleauto::VariantToString(value));
  }
}

std::string TSTVConfiguredDevice::GetGraphFlags() {
  // An empty answer is asked again: the file may be readable next time.
  if (graph_flags_.empty()) {
    const std::string file = GraphFile();
    if (!file.empty()) graph_flags_ = graph::ReadGraphFlags(file);
  }
  return graph_flags_;
}

// A plain substring search: with the flags "BDA DVB-T" both "BDA" and "DVB" are found.
bool TSTVConfiguredDevice::HasGraphFlag(const std::string& flag) {
  return GetGraphFlags().find(flag) != std::string::npos;
}

// ---- TSTVTunerConfig ----

TSTVTunerConfig::TSTVTunerConfig(TConfigForm form)
    : TSTVTunerConfig(GetTunerConfigFileName(), std::make_unique<TSTVDevices>(), form) {}

TSTVTunerConfig::TSTVTunerConfig(std::string file_name, std::unique_ptr<TSTVDevices> catalogue, TConfigForm form)
    : file_name_(std::move(file_name)), catalogue_(std::move(catalogue)), form_(form) {
  const bool editing = form_ == TConfigForm::Editing;
  struct stat st;
  if (stat(file_name_.c_str(), &st) == 0) {
    try {
      document_ = LoadTunerconfig(file_name_);
    } catch (const std::exception& e) {
      throw std::runtime_error("Failed to load tuner configuration file \"" + file_name_ + "\" : " + e.what());
    }
  } else {
    document_ = NewTunerconfig();
    // The editing form creates the file at once; otherwise the new document exists in memory only.
    if (editing) document_->GetOwnerDocument()->SaveToFile(file_name_);
  }
  // From here on there is at least one group, which AddConfigured relies on.
  if (document_->GetCount() == 0) {
    document_->Add()->Set_Lineup(1);
    if (editing) document_->GetOwnerDocument()->SaveToFile(file_name_);
  }

  // Each group is put in front of those before it, while the order inside a group is kept: groups
  // (1, 2) and (3) give 3, 1, 2.
  for (int32_t g = 0; g < document_->GetCount(); ++g) {
    ComPtr<IXMLGroupType> group = document_->Get_Group(g);
    // The group's tuners are read last first; those kept aside stay in order.
    const size_t aside_at = set_aside_.size();
    std::vector<std::unique_ptr<TSTVConfiguredDevice>> found;
    // Going backwards keeps the remaining indexes valid when an element is deleted.
    for (int32_t t = group->GetCount() - 1; t >= 0; --t) {
      ComPtr<IXMLTunerType> tuner = group->Get_Tuner(t);
      // Read whatever the devices are, so that a bad element always fails.
      const TTunerKey key = ReadTunerKey(tuner.get());
      int32_t match = -1;
      for (int32_t d = 0; d < catalogue_->Count() && match < 0; ++d)
        if (KeyMatchesDevice(key, catalogue_->Item(d))) match = d;
      if (match < 0) {
        // The tuner pointer keeps the element alive after it leaves the document, so it can be set
        // aside.
        group->Delete(t);
        if (editing) set_aside_.insert(set_aside_.begin() + static_cast<std::ptrdiff_t>(aside_at), {group, tuner});
        continue;
      }
      // Extracting the device means that a second element for it finds no match and is treated as
      // absent. As the file is read from the end, the last such element in a group wins.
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

// Raises when the element lacks an attribute or its instance is no integer.
bool TSTVTunerConfig::TunerMatchesDevice(IXMLTunerType* tuner, const TSTVDevice& device) {
  return KeyMatchesDevice(ReadTunerKey(tuner), device);
}

int32_t TSTVTunerConfig::AddConfigured(int32_t available) {
  if (document_->GetCount() == 0) document_->Add()->Set_Lineup(1);
  // A bad index throws here, before a tuner element is added to the document.
  const TSTVDevice& device = catalogue_->Item(available);
  ComPtr<IXMLTunerType> tuner = document_->Get_Group(0)->Add();
  tuner->Set_Device(device.Name);
  tuner->Set_Instance(device.Instance);
  tuner->Set_Id(device.Id);
  // Left blank until SetGraph, but the attribute must exist because reading the key raises without
  // it.
  tuner->Set_Graph("");
  configured_.push_back(std::make_unique<TSTVConfiguredDevice>(catalogue_->Extract(available), tuner));
  modified_ = true;
  return ConfiguredCount() - 1;
}

// The element leaves its group in the document and the device becomes available again, at the end
// of the catalogue and not at its old place.
void TSTVTunerConfig::RemoveConfigured(int32_t index) {
  TSTVConfiguredDevice& tuner = Configured(index);
  ComPtr<IXMLNode> parent = tuner.Tuner()->GetParentNode();
  ComPtr<IXMLNodeCollection> group;
  if (parent && SUCCEEDED(parent->QueryInterface(IXMLNodeCollection::kIID, group.put_void())) && group)
    group->Remove(tuner.Tuner());
  // The device must be taken before the erase, which destroys the tuner that owns it.
  catalogue_->Add(tuner.TakeDevice());
  configured_.erase(configured_.begin() + index);
  modified_ = true;
}

bool TSTVTunerConfig::IsModified() const {
  if (modified_) return true;
  for (const auto& tuner : configured_)
    if (tuner->Modified()) return true;
  return false;
}

void TSTVTunerConfig::Save() {
  if (!IsModified()) return;
  // Has to run before the flags are cleared, as WriteProperties skips unmodified tuners.
  for (const auto& tuner : configured_) tuner->WriteProperties();
  ComPtr<IXMLDocument> document = document_->GetOwnerDocument();
  // The absent devices' tuners go into the file, not into the document.
  for (const TSetAside& aside : set_aside_) solvan::xml::AppendNode(aside.Group.get(), aside.Tuner.get());
  // The destructor takes the elements out again even when saving throws, so the document goes back
  // to holding just the configured tuners.
  struct Restore {
    std::vector<TSetAside>& list;
    ~Restore() {
      for (const TSetAside& aside : list) solvan::xml::DetachNode(aside.Tuner.get());
    }
  } restore{set_aside_};
  // If this throws, the flags below stay set and a later Save tries again.
  solvan::xml::SaveXMLIndented(document.get(), file_name_);
  modified_ = false;
  for (const auto& tuner : configured_) tuner->ClearModified();
}

}  // namespace solvan::tv::devices
