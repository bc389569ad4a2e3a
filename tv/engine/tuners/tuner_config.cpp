/*
 * Implements the typed interfaces of the tuner configuration as thin classes over XML nodes.
 * Binding starts at the root, and each collection hands its base the name of its item element and
 * the factory that wraps one, so objects are made level by level from root to group to tuner.
 * Loading a file and making a new document both end in GetTunerconfig, which ties the root element
 * to its class. Values are read from and written to the node's attributes.
 */
#include "tv/engine/tuners/tuner_config.h"

#include <libxml/tree.h>

#include <stdexcept>

using solvan::com::ComPtr;
using solvan::tv::GetTunerconfig;

using namespace xml_binding;

namespace {

class TXMLTuningType : public NodeImpl<IXMLTuningType> {
 public:
  using NodeImpl::NodeImpl;
  std::string Get_Mode() override { return Attr("mode"); }
  void Set_Mode(const std::string& mode) override { SetAttr("mode", mode); }
};

class TXMLTunerpropertyType : public NodeImpl<IXMLTunerpropertyType> {
 public:
  using NodeImpl::NodeImpl;
  std::string Get_Name() override { return Attr("name"); }
  void Set_Name(const std::string& name) override { SetAttr("name", name); }
};

// The base gets the item element's name and its factory; the methods here just give the results
// their type.
class TXMLTunerpropertiesType : public CollectionImpl<IXMLTunerpropertiesType> {
 public:
  TXMLTunerpropertiesType(Document* d, void* n) : CollectionImpl(d, n, "tuner-property", &Make<TXMLTunerpropertyType>) {}
  ComPtr<IXMLTunerpropertyType> Get_Tunerproperty(int32_t index) override { return Item<IXMLTunerpropertyType>(index); }
  // The index -1 stands for the end of the list, which is how Add differs from Insert.
  ComPtr<IXMLTunerpropertyType> Add() override { return NewItem<IXMLTunerpropertyType>(-1); }
  ComPtr<IXMLTunerpropertyType> Insert(int32_t index) override { return NewItem<IXMLTunerpropertyType>(index); }
};

class TXMLTunerType : public NodeImpl<IXMLTunerType> {
 public:
  // The names registered here must match the ones passed to ChildAs below, as they link a child
  // element to the class that wraps it.
  TXMLTunerType(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("tuning", &Make<TXMLTuningType>);
    RegisterChildNode("tuner-properties", &Make<TXMLTunerpropertiesType>);
  }
  std::string Get_Device() override { return Required("device"); }
  int32_t Get_Instance() override { return AttrInt("instance"); }
  std::string Get_Graph() override { return Required("graph"); }
  ComPtr<IXMLTuningType> Get_Tuning() override { return ChildAs<IXMLTuningType>("tuning"); }
  ComPtr<IXMLTunerpropertiesType> Get_Tunerproperties() override {
    return ChildAs<IXMLTunerpropertiesType>("tuner-properties");
  }
  std::string Get_Id() override { return Required("id"); }
  void Set_Device(const std::string& device) override { SetAttr("device", device); }
  void Set_Instance(int32_t instance) override { SetAttrInt("instance", instance); }
  void Set_Graph(const std::string& graph) override { SetAttr("graph", graph); }
  void Set_Id(const std::string& id) override { SetAttr("id", id); }

 private:
  // Tests for presence, not content: an attribute that is there but empty passes without an error.
  // The message names "tuner", so the helper fits this class alone.
  std::string Required(const std::string& name) {
    if (!HasAttr(name)) throw std::runtime_error("Attribute \"" + name + "\" of \"tuner\" is missing");
    return Attr(name);
  }
};

class TXMLGroupType : public CollectionImpl<IXMLGroupType> {
 public:
  TXMLGroupType(Document* d, void* n) : CollectionImpl(d, n, "tuner", &Make<TXMLTunerType>) {}
  // Raises when the attribute is missing or no integer; ReadTunerGroups relies on that to tell a
  // group without a lineup.
  int32_t Get_Lineup() override { return AttrInt("lineup"); }
  ComPtr<IXMLTunerType> Get_Tuner(int32_t index) override { return Item<IXMLTunerType>(index); }
  void Set_Lineup(int32_t lineup) override { SetAttrInt("lineup", lineup); }
  ComPtr<IXMLTunerType> Add() override { return NewItem<IXMLTunerType>(-1); }
  ComPtr<IXMLTunerType> Insert(int32_t index) override { return NewItem<IXMLTunerType>(index); }
};

class TXMLTunerconfigType : public CollectionImpl<IXMLTunerconfigType> {
 public:
  TXMLTunerconfigType(Document* d, void* n) : CollectionImpl(d, n, "group", &Make<TXMLGroupType>) {}
  ComPtr<IXMLGroupType> Get_Group(int32_t index) override { return Item<IXMLGroupType>(index); }
  ComPtr<IXMLGroupType> Add() override { return NewItem<IXMLGroupType>(-1); }
  ComPtr<IXMLGroupType> Insert(int32_t index) override { return NewItem<IXMLGroupType>(index); }
};

}  // namespace

// Defined with its qualified name because the rest of this code sits in the global namespace,
// where the using declaration above makes the plain name work.
ComPtr<IXMLTunerconfigType> solvan::tv::GetTunerconfig(IXMLDocument* doc) {
  return Cast<IXMLTunerconfigType>(BindRoot(doc, "tuner-config", &Make<TXMLTunerconfigType>));
}

ComPtr<IXMLTunerconfigType> LoadTunerconfig(const std::string& file_name) {
  // This reference ends with the function; the caller is handed just the binding.
  ComPtr<IXMLDocument> doc = LoadXMLDocument(file_name);
  return GetTunerconfig(doc.get());
}

ComPtr<IXMLTunerconfigType> NewTunerconfig() {
  xmlDocPtr xml = xmlNewDoc(BAD_CAST "1.0");
  if (!xml) throw std::runtime_error("Out of memory");
  // The root has to be in place before GetTunerconfig runs, since binding looks for an element of
  // this name.
  xmlDocSetRootElement(xml, xmlNewDocNode(xml, nullptr, BAD_CAST "tuner-config", nullptr));
  ComPtr<IXMLDocument> doc = AdoptDocument(xml);
  return GetTunerconfig(doc.get());
}
