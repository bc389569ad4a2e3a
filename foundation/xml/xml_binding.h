// Typed bindings over XML documents: a document parsed once (no network, no
// external entities, no DTD loading), element and collection objects bound to
// its nodes, and a save that writes back everything it read.
//
// Interfaces are reference-counted; a reference to any node keeps its whole
// document alive. Accessors raise std::runtime_error (or std::out_of_range for
// indexes) with the document layer's messages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/xml_bindings.h"
#include "platform/com/com_base.h"

struct IXMLDocument;

struct IXMLNode : IUnknown {
  static constexpr GUID kIID = IID_IXMLNode;
  virtual std::string GetNodeName() = 0;
  // An attribute's value or an element's text content.
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual bool HasAttribute(const std::string& name) = 0;
  // Empty when the attribute is absent.
  virtual std::string GetAttribute(const std::string& name) = 0;
  virtual void SetAttribute(const std::string& name, const std::string& value) = 0;
  // Null for the document element.
  virtual solvan::com::ComPtr<IXMLNode> GetParentNode() = 0;
  // Element, comment and non-blank text children count; blank text does not.
  virtual bool GetHasChildNodes() = 0;
  // The element children in document order.
  virtual std::vector<solvan::com::ComPtr<IXMLNode>> GetChildElements() = 0;
  // The first child element of the name, or null.
  virtual solvan::com::ComPtr<IXMLNode> FindChildElement(const std::string& name) = 0;
  virtual solvan::com::ComPtr<IXMLDocument> GetOwnerDocument() = 0;
};

struct IXMLNodeCollection : IXMLNode {
  static constexpr GUID kIID = IID_IXMLNodeCollection;
  virtual int32_t GetCount() = 0;
  virtual solvan::com::ComPtr<IXMLNode> GetNode(int32_t index) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int32_t index) = 0;
  // Removes the item; answers its former index, -1 when it is not an item here.
  virtual int32_t Remove(IXMLNode* node) = 0;
};

struct IXMLDocument : IUnknown {
  static constexpr GUID kIID = IID_IXMLDocument;
  virtual std::string GetFileName() = 0;
  virtual solvan::com::ComPtr<IXMLNode> GetDocumentElement() = 0;
  // Writes the whole document to its own file (atomically).
  virtual void Save() = 0;
  virtual void SaveToFile(const std::string& file_name) = 0;
  // True once anything in the document was changed.
  virtual bool GetModified() = 0;
};

// Parses a file; raises "The file does not exist" for a missing file and the
// parser's message for a file that is not well-formed.
solvan::com::ComPtr<IXMLDocument> LoadXMLDocument(const std::string& file_name);
namespace solvan::xml {

// Parses text held in memory (file name empty).
solvan::com::ComPtr<IXMLDocument> LoadXMLDocumentFromText(const std::string& text);

}  // namespace solvan::xml


// ---- The machinery the binding classes share ----

namespace xml_binding {

class Document;
class NodeObject;
using NodeFactory = NodeObject* (*)(Document*, void* xml_node);

// One object per bound node; owned by its document.
class NodeObject {
 public:
  NodeObject(Document* doc, void* xml_node);
  virtual ~NodeObject() = default;
  virtual IXMLNode* AsNode() = 0;

  Document* doc() const { return doc_; }
  void* xml() const { return node_; }

  // Core operations, shared by every node class.
  std::string NodeName() const;
  std::string Text() const;
  void SetText(const std::string& text);
  bool HasAttr(const std::string& name) const;
  std::string Attr(const std::string& name) const;
  void SetAttr(const std::string& name, const std::string& value);
  int32_t AttrInt(const std::string& name) const;
  void SetAttrInt(const std::string& name, int32_t value);
  std::string ElementText(const std::string& name) const;
  void SetElementText(const std::string& name, const std::string& text);
  solvan::com::ComPtr<IXMLNode> Parent();
  bool HasChildNodes() const;
  std::vector<solvan::com::ComPtr<IXMLNode>> ChildElements();
  solvan::com::ComPtr<IXMLNode> FindChild(const std::string& name);
  solvan::com::ComPtr<IXMLDocument> Owner();

  // The child element of the name as an object of its registered class; a
  // missing child is a detached element that joins the document on its first write.
  NodeObject* Child(const std::string& name);

  // Collection support: the children whose name is the item tag.
  std::vector<void*> Items(const std::string& tag) const;
  NodeObject* ItemAt(const std::string& tag, int32_t index, NodeFactory factory);
  NodeObject* AddItem(const std::string& tag, int32_t index, NodeFactory factory);
  void ClearItems(const std::string& tag);
  void DeleteItem(const std::string& tag, int32_t index);
  int32_t RemoveItem(const std::string& tag, IXMLNode* node);

  void RegisterChildNode(const std::string& tag, NodeFactory factory) { child_classes_[tag] = factory; }
  NodeFactory FactoryFor(const std::string& tag) const;
  // Links a detached element (and its detached parents) into the document.
  void Materialize();
  void SetVirtualParent(NodeObject* parent) { virtual_parent_ = parent; }

 private:
  Document* doc_;
  void* node_;
  NodeObject* virtual_parent_ = nullptr;
  std::map<std::string, NodeFactory> child_classes_;
  std::map<std::string, NodeObject*> virtual_children_;
};

template <class T>
NodeObject* Make(Document* doc, void* node) {
  return new T(doc, node);
}

// Reference counting of every node forwards to its document.
void AddRefDocument(Document* doc);
void ReleaseDocument(Document* doc);
// Marks the document changed, after an edit made on its libxml2 nodes.
void TouchDocument(Document* doc);
// A document of this layer (no file name) that takes over a libxml2 document.
solvan::com::ComPtr<IXMLDocument> AdoptDocument(void* xml_doc);

// Throws "Interface not supported" when the node is not of the interface.
void* CastOrThrow(IXMLNode* node, const IID& iid);
template <class I>
solvan::com::ComPtr<I> Cast(NodeObject* obj) {
  return solvan::com::ComPtr<I>::Attach(static_cast<I*>(CastOrThrow(obj->AsNode(), I::kIID)));
}

// IXMLNode for a binding interface I.
template <class I>
class NodeImpl : public I, public NodeObject {
 public:
  NodeImpl(Document* doc, void* node) : NodeObject(doc, node) {}
  IXMLNode* AsNode() override { return this; }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IUnknown::kIID || iid == IXMLNode::kIID || iid == I::kIID || Extra(iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override {
    AddRefDocument(doc());
    return 1;
  }
  int32_t Release() override {
    ReleaseDocument(doc());
    return 1;
  }

  std::string GetNodeName() override { return NodeName(); }
  std::string GetText() override { return Text(); }
  void SetText(const std::string& text) override { NodeObject::SetText(text); }
  bool HasAttribute(const std::string& name) override { return HasAttr(name); }
  std::string GetAttribute(const std::string& name) override { return Attr(name); }
  void SetAttribute(const std::string& name, const std::string& value) override { SetAttr(name, value); }
  solvan::com::ComPtr<IXMLNode> GetParentNode() override { return Parent(); }
  bool GetHasChildNodes() override { return HasChildNodes(); }
  std::vector<solvan::com::ComPtr<IXMLNode>> GetChildElements() override { return ChildElements(); }
  solvan::com::ComPtr<IXMLNode> FindChildElement(const std::string& name) override { return FindChild(name); }
  solvan::com::ComPtr<IXMLDocument> GetOwnerDocument() override { return Owner(); }

 protected:
  virtual bool Extra(const IID& iid) const { return iid == IXMLNodeCollection::kIID && IsCollection(); }
  virtual bool IsCollection() const { return false; }

  template <class C>
  solvan::com::ComPtr<C> ChildAs(const std::string& name) {
    return Cast<C>(Child(name));
  }
};

// IXMLNodeCollection for a collection interface I whose items have tag and class.
template <class I>
class CollectionImpl : public NodeImpl<I> {
 public:
  CollectionImpl(Document* doc, void* node, std::string item_tag, NodeFactory item_factory)
      : NodeImpl<I>(doc, node), tag_(std::move(item_tag)), factory_(item_factory) {
    if (factory_) this->RegisterChildNode(tag_, factory_);
  }
  int32_t GetCount() override { return static_cast<int32_t>(this->Items(tag_).size()); }
  solvan::com::ComPtr<IXMLNode> GetNode(int32_t index) override { return this->ItemAt(tag_, index, factory_)->AsNode(); }
  void Clear() override { this->ClearItems(tag_); }
  void Delete(int32_t index) override { this->DeleteItem(tag_, index); }
  int32_t Remove(IXMLNode* node) override { return this->RemoveItem(tag_, node); }

 protected:
  bool IsCollection() const override { return true; }
  template <class C>
  solvan::com::ComPtr<C> Item(int32_t index) {
    return Cast<C>(this->ItemAt(tag_, index, factory_));
  }
  template <class C>
  solvan::com::ComPtr<C> NewItem(int32_t index) {
    return Cast<C>(this->AddItem(tag_, index, factory_));
  }
  solvan::com::ComPtr<IXMLNode> NewTextItem(int32_t index, const std::string& text) {
    NodeObject* n = this->AddItem(tag_, index, factory_);
    n->SetText(text);
    return n->AsNode();
  }
  std::string ItemText(int32_t index) { return this->ItemAt(tag_, index, factory_)->Text(); }

 private:
  std::string tag_;
  NodeFactory factory_;
};

// A node with no binding class of its own.
class PlainNode : public NodeImpl<IXMLNode> {
 public:
  using NodeImpl<IXMLNode>::NodeImpl;
};

// Binds the document element as class T for the root tag; raises when the
// document element has another name. Nodes seen before as plain ones (a copy
// without namespaces, a generic look) take their binding classes from then on.
NodeObject* BindRoot(IXMLDocument* doc, const std::string& tag, NodeFactory factory);

}  // namespace xml_binding
