// The tuner configuration file "tuner-configuration.xml" as a typed binding:
// the root "tuner-config" holds "group" elements (attribute "lineup"), each
// holding "tuner" elements (attributes "device", "instance", "graph", "id";
// children "tuning" with "mode", and "tuner-properties" with one
// "tuner-property" per name, the element's text its value).
//
// One binding for every reader and writer of the file. Integer attributes
// raise when missing or no integer, as the format says; setters write the
// text form. `Add` appends an item element, `Insert` puts one before the index.
// A property's value is its element's text (IXMLNode's GetText and SetText).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xml/xml_binding.h"
#include "interfaces/xml_bindings.h"

struct IXMLTuningType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLTuningType;
  virtual std::string Get_Mode() = 0;
  virtual void Set_Mode(const std::string& mode) = 0;
};

struct IXMLTunerpropertyType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLTunerpropertyType;
  virtual std::string Get_Name() = 0;
  virtual void Set_Name(const std::string& name) = 0;
};

struct IXMLTunerpropertiesType : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IXMLTunerpropertiesType;
  virtual solvan::com::ComPtr<IXMLTunerpropertyType> Get_Tunerproperty(int32_t index) = 0;
  virtual solvan::com::ComPtr<IXMLTunerpropertyType> Add() = 0;
  virtual solvan::com::ComPtr<IXMLTunerpropertyType> Insert(int32_t index) = 0;
};

struct IXMLTunerType : IXMLNode {
  static constexpr GUID kIID = IID_IXMLTunerType;
  virtual std::string Get_Device() = 0;
  virtual int32_t Get_Instance() = 0;
  virtual std::string Get_Graph() = 0;
  virtual solvan::com::ComPtr<IXMLTuningType> Get_Tuning() = 0;
  virtual solvan::com::ComPtr<IXMLTunerpropertiesType> Get_Tunerproperties() = 0;
  virtual std::string Get_Id() = 0;
  virtual void Set_Device(const std::string& device) = 0;
  virtual void Set_Instance(int32_t instance) = 0;
  virtual void Set_Graph(const std::string& graph) = 0;
  virtual void Set_Id(const std::string& id) = 0;
};

struct IXMLGroupType : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IXMLGroupType;
  virtual int32_t Get_Lineup() = 0;
  virtual solvan::com::ComPtr<IXMLTunerType> Get_Tuner(int32_t index) = 0;
  virtual void Set_Lineup(int32_t lineup) = 0;
  virtual solvan::com::ComPtr<IXMLTunerType> Add() = 0;
  virtual solvan::com::ComPtr<IXMLTunerType> Insert(int32_t index) = 0;
};

struct IXMLTunerconfigType : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IXMLTunerconfigType;
  virtual solvan::com::ComPtr<IXMLGroupType> Get_Group(int32_t index) = 0;
  virtual solvan::com::ComPtr<IXMLGroupType> Add() = 0;
  virtual solvan::com::ComPtr<IXMLGroupType> Insert(int32_t index) = 0;
};

// Loads the file and binds its root; raises the document layer's message
// for a missing or malformed file and for another root element.
solvan::com::ComPtr<IXMLTunerconfigType> LoadTunerconfig(const std::string& file_name);
// A new document, XML version "1.0", with an empty root "tuner-config"; it
// has no file of its own: its owner saves it with SaveToFile.
solvan::com::ComPtr<IXMLTunerconfigType> NewTunerconfig();
namespace solvan::tv {

// The binding of a document already loaded.
solvan::com::ComPtr<IXMLTunerconfigType> GetTunerconfig(IXMLDocument* doc);

}  // namespace solvan::tv
