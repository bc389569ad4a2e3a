// The tuner configuration file "tuner-configuration.xml" matched against the
// device catalogue, for its readers (the tuner service) and its one editor
// (the TV setup wizard). A "tuner" element is a configured tuner when an
// installed device has its "device" (any case), "instance", "id" (any case)
// and a graph file whose name without folder and extension is its "graph"
// (any case). The reading form writes nothing. The editing form keeps the
// other tuner elements aside and writes them back at the end of their group
// when it saves, so a card missing now (unplugged, its driver not loaded)
// loses nothing in the file and comes back with its settings.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/com/com_base.h"
#include "tv/engine/tuners/tuner_config.h"
#include "tv/tuner/library/devices/stv_devices.h"

class TDictionary;

namespace solvan::tv::devices {

enum class TConfigForm { Reading, Editing };

// One configured tuner: its "tuner" element bound to its catalogue device.
class TSTVConfiguredDevice {
 public:
  TSTVConfiguredDevice(std::unique_ptr<TSTVDevice> device, solvan::com::ComPtr<IXMLTunerType> tuner);
  ~TSTVConfiguredDevice();
  TSTVConfiguredDevice(const TSTVConfiguredDevice&) = delete;
  TSTVConfiguredDevice& operator=(const TSTVConfiguredDevice&) = delete;

  const TSTVDevice& Device() const { return *device_; }
  IXMLTunerType* Tuner() const { return tuner_.get(); }
  int32_t GetInstance() const { return device_->Instance; }
  // The "graph" attribute: a graph file's name without folder and extension.
  std::string GetGraph() const;
  // The device's graph file of that name; empty when it has none.
  std::string GraphFile() const;
  // The file name part of the text without its extension becomes "graph"
  // when it differs (exactly); the flags are then read again.
  void SetGraph(const std::string& text);
  // The device's graph files, full paths in the catalogue's order.
  int32_t GraphCount() const { return static_cast<int32_t>(device_->Graphs.size()); }
  // Throws std::out_of_range outside 0..GraphCount()-1.
  const std::string& GraphName(int32_t index) const;

  // The "tuner-property" elements, name to element text in element order,
  // names without regard to case; built on the first call and kept.
  // The texts are the setup wizard's, unchanged, and the tuner's reading
  // rules cover the three values the wizard writes that no rule names, so
  // none needs translating: "tuning-mode" means a set-top box only when it is
  // "external" (any case), so "BDA" reads as the card tuning itself;
  // "tuner-input" selects the antenna only when it is "antenna" (any case),
  // so "none" reads as cable; "country-code" is valid from 0 up, so the 0
  // written for a set-top box on another input is a valid country (only a
  // missing, negative or non-numeric one fails an analog tuner). A graph
  // flagged "BDA" has neither input nor country read.
  // Filling the item is no change; every later change through it is.
  solvan::com::ComPtr<ISolvanItem> GetProperties();
  // When modified and the properties were built: the "tuner-property"
  // elements replaced by one per value in the item's order, the value as
  // text (empty for an empty value).
  void WriteProperties();
  // The graph file's "flags", read on the first call that finds any.
  std::string GetGraphFlags();
  // Whether the flag occurs in the flags (letter case counts).
  bool HasGraphFlag(const std::string& flag);

  bool Modified() const { return modified_; }
  void SetModified() { modified_ = true; }
  void ClearModified() { modified_ = false; }
  // Hands the device back (the tuner is being removed).
  std::unique_ptr<TSTVDevice> TakeDevice() { return std::move(device_); }

 private:
  std::unique_ptr<TSTVDevice> device_;
  solvan::com::ComPtr<IXMLTunerType> tuner_;
  solvan::com::ComPtr<TDictionary> properties_;
  std::string graph_flags_;
  bool modified_ = false;
};

class TSTVTunerConfig {
 public:
  // The data folder's file and the installed devices.
  explicit TSTVTunerConfig(TConfigForm form = TConfigForm::Reading);
  // The file and a catalogue of the caller's. Throws
  // "Failed to load tuner configuration file "%s" : %s" for a file that
  // exists and cannot be loaded, and the binding's error for a tuner element
  // that cannot be read. A missing file gives a new document for the name;
  // the editing form saves it at once, and saves a document without a
  // group once it has one ("lineup" 1).
  TSTVTunerConfig(std::string file_name, std::unique_ptr<TSTVDevices> catalogue,
                  TConfigForm form = TConfigForm::Reading);
  ~TSTVTunerConfig();

  const std::string& FileName() const { return file_name_; }
  IXMLTunerconfigType* Document() const { return document_.get(); }

  // The configured tuners: the last group's first, each group's in document order.
  int32_t ConfiguredCount() const { return static_cast<int32_t>(configured_.size()); }
  // Throws std::out_of_range outside 0..ConfiguredCount()-1.
  TSTVConfiguredDevice& Configured(int32_t index);
  const TSTVConfiguredDevice& Configured(int32_t index) const;
  // The supported devices no tuner uses.
  int32_t AvailableCount() const { return catalogue_->Count(); }
  const TSTVDevice& Available(int32_t index) const { return catalogue_->Item(index); }
  int32_t UnsupportedCount() const { return catalogue_->UnsupportedCount(); }

  static bool TunerMatchesDevice(IXMLTunerType* tuner, const TSTVDevice& device);

  // A "tuner" for the available device in the first group (made when there
  // is none), "graph" empty; the device leaves the available list. Answers
  // the new tuner's index.
  int32_t AddConfigured(int32_t available);
  // Its element goes and its device returns to the end of the available list.
  void RemoveConfigured(int32_t index);
  // A tuner added or removed, or a tuner's graph or properties changed.
  bool IsModified() const;
  // Nothing without a change; else every tuner's properties, then the whole
  // document indented (the elements kept aside at the end of their group),
  // replacing the file; then no change is pending.
  void Save();

 private:
  struct TSetAside {
    solvan::com::ComPtr<IXMLGroupType> Group;
    solvan::com::ComPtr<IXMLTunerType> Tuner;
  };

  std::string file_name_;
  solvan::com::ComPtr<IXMLTunerconfigType> document_;
  std::unique_ptr<TSTVDevices> catalogue_;
  std::vector<std::unique_ptr<TSTVConfiguredDevice>> configured_;
  TConfigForm form_;
  bool modified_ = false;
  // Tuner elements of devices absent now, in document order.
  std::vector<TSetAside> set_aside_;
};

// The file name of a graph file without folder and extension.
std::string GraphNameOf(const std::string& file);

}  // namespace solvan::tv::devices
