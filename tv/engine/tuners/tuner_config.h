// The tuner configuration file "tuner-configuration.xml" as a typed binding:
// the root "tuner-config" holds "group" elements (attribute "lineup"), each
// holding "tuner" elements (attributes "device", "instance", "graph", "id";
// children "tuning" with "mode", and "tuner-properties" with one
// "tuner-property" per name, the element's text its value).
//
// This is the reading side that every reader of the file shares; the writer
// (the setup wizard and the tuner service) extends it with the setters.
// Integer attributes raise when missing or no integer, as the format says.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xml/xml_binding.h"

struct IXMLTuningType : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{44AE0324-9E3F-4BB1-AD7B-FF960A00E3A4}");
  virtual std::string Get_Mode() = 0;
};

struct IXMLTunerpropertyType : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5040E9E1-071D-4DC1-8366-7DEC517353C6}");
  virtual std::string Get_Name() = 0;
};

struct IXMLTunerpropertiesType : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{44F411D6-D2A6-424E-B9A6-2CB199369107}");
  virtual solvan::com::ComPtr<IXMLTunerpropertyType> Get_Tunerproperty(int32_t index) = 0;
};

struct IXMLTunerType : IXMLNode {
  static constexpr GUID kIID = solvan::com::MakeGuid("{6B7B1D56-56F7-44DD-95ED-F3375B42E806}");
  virtual std::string Get_Device() = 0;
  virtual int32_t Get_Instance() = 0;
  virtual std::string Get_Graph() = 0;
  virtual solvan::com::ComPtr<IXMLTuningType> Get_Tuning() = 0;
  virtual solvan::com::ComPtr<IXMLTunerpropertiesType> Get_Tunerproperties() = 0;
  virtual std::string Get_Id() = 0;
};

struct IXMLGroupType : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{54F483E7-F151-4DC3-85A9-69285DDAC8CF}");
  virtual int32_t Get_Lineup() = 0;
  virtual solvan::com::ComPtr<IXMLTunerType> Get_Tuner(int32_t index) = 0;
};

struct IXMLTunerconfigType : IXMLNodeCollection {
  static constexpr GUID kIID = solvan::com::MakeGuid("{062B8139-CAF0-4277-807B-E63214A1784E}");
  virtual solvan::com::ComPtr<IXMLGroupType> Get_Group(int32_t index) = 0;
};

// Loads the file and binds its root; raises the document layer's message
// for a missing or malformed file and for another root element.
solvan::com::ComPtr<IXMLTunerconfigType> LoadTunerconfig(const std::string& file_name);
namespace solvan::tv {

// The binding of a document already loaded.
solvan::com::ComPtr<IXMLTunerconfigType> GetTunerconfig(IXMLDocument* doc);

}  // namespace solvan::tv
