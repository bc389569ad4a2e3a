/*
 * Puts an editable object layer over a libxml2 tree. Parse builds a Document, which owns the tree
 * and creates NodeObjects on demand through ObjectFor, keeping one current object for each node.
 * Reading a missing child through Child yields a virtual node outside the tree; a write calls
 * Materialize, which links it and its virtual ancestors. Changes go through Touch, and Serialize
 * then decides between the bytes as read and a newly written tree. Nodes taken out of the tree are
 * kept until the Document ends, because objects may still point to them.
 */
#include "foundation/xml/xml_binding.h"
#include "foundation/xml/xml_editing.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "platform/com/com_object.h"

using solvan::com::ComPtr;
using solvan::com::TComObject;

namespace xml_binding {

namespace {

xmlNodePtr X(void* p) { return static_cast<xmlNodePtr>(p); }
const xmlChar* U(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
// A null string, such as libxml2 gives for a missing attribute, becomes an empty one.
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Takes over a string that libxml2 allocated for the caller, and frees it after copying.
std::string TakeString(xmlChar* s) {
  std::string r = S(s);
  xmlFree(s);
  return r;
}

bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Length of the bytes before the document element: declaration, comments,
// processing instructions and a document type, as they stand in the file.
size_t PrologLength(const std::string& raw) {
  size_t i = 0;
  // A UTF-8 byte order mark counts as part of the prolog, so it is written back on saving.
  if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < raw.size()) {
    if (raw[i] != '<') {
      ++i;
      continue;
    }
    if (raw.compare(i, 4, "<!--") == 0) {
      size_t e = raw.find("-->", i + 4);
      if (e == std::string::npos) return std::string::npos;
      i = e + 3;
    } else if (raw.compare(i, 2, "<?") == 0) {
      size_t e = raw.find("?>", i + 2);
      if (e == std::string::npos) return std::string::npos;
      i = e + 2;
    } else if (raw.compare(i, 2, "<!") == 0) {
      // The brackets are counted so that a ">" inside the internal subset does not end the
      // document type.
      int depth = 0;
      size_t j = i + 2;
      for (; j < raw.size(); ++j) {
        if (raw[j] == '[') ++depth;
        if (raw[j] == ']') --depth;
        if (raw[j] == '>' && depth <= 0) break;
      }
      if (j >= raw.size()) return std::string::npos;
      i = j + 1;
    } else {
      // A "<" that opens none of the constructs above opens the document element.
      return i;
    }
  }
  return std::string::npos;
}

// Offset just past the document element's end: everything after it (comments,
// line ends) is kept as it stands.
size_t EpilogStart(const std::string& raw, const std::string& root_name) {
  // The search runs from the end, so that a nested element of the same name does not pass for the
  // document element. A self-closing or prefixed root is not found, and the constructor then keeps
  // no frame.
  size_t end_tag = raw.rfind("</" + root_name);
  if (end_tag != std::string::npos) {
    size_t gt = raw.find('>', end_tag);
    return gt == std::string::npos ? std::string::npos : gt + 1;
  }
  // An empty document element "<root/>": the first "/>" after its start.
  return std::string::npos;
}

}  // namespace

// Written beside the target and renamed over it, so a failed save keeps the old file.
static void WriteFileReplacing(const std::string& file_name, const std::string& bytes) {
  // The temporary file lies in the target's own folder, as rename works only within one file
  // system; the process id keeps two processes from sharing it.
  std::string tmp = file_name + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes the buffered bytes out, so that a failure such as a full disk shows in the stream's
    // state before the old file is replaced.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw std::runtime_error("Failed to write \"" + file_name + "\"");
    }
  }
  struct stat st;
  // The rename puts a new file in place of the old one, so the old permission bits are copied over
  // first. A target that does not exist yet keeps the default mode.
  if (stat(file_name.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
  if (std::rename(tmp.c_str(), file_name.c_str()) != 0) {
    // Saved at once, since the removal below may change errno.
    int err = errno;
    std::remove(tmp.c_str());
    throw std::runtime_error("Failed to write \"" + file_name + "\" : " + std::strerror(err));
  }
}

// Owns the libxml2 tree, the NodeObjects made for it and the nodes that were taken out of it. The
// raw NodeObject pointers it hands out therefore stay valid until the document is destroyed,
// whatever happens to their nodes in between.
class Document final : public TComObject<IXMLDocument> {
 public:
  Document(xmlDocPtr doc, std::string raw, std::string file_name)
      : doc_(doc), raw_(std::move(raw)), file_name_(std::move(file_name)) {
    // The parser turns CRLF into a plain line feed, so the style is noted here and restored by
    // Serialize. One CRLF anywhere in the text is enough.
    crlf_ = raw_.find("\r\n") != std::string::npos;
    // PrologLength and EpilogStart compare single bytes, which does not work for UTF-16. A first
    // byte of FF or FE, or a zero among the first two bytes, rules the frame out.
    const bool byte_text = !(raw_.size() >= 2 && ((unsigned char)raw_[0] == 0xFF || (unsigned char)raw_[0] == 0xFE ||
                                                   raw_[0] == 0 || raw_[1] == 0));
    xmlNodePtr root = xmlDocGetRootElement(doc_);
    if (byte_text && root) {
      size_t p = PrologLength(raw_);
      size_t e = EpilogStart(raw_, S(root->name));
      // The frame is kept only if both ends were found. For a declaration line, an element and a
      // final line end, prolog_ holds the declaration line, epilog_ holds the line end, and just
      // the element is written anew after a change.
      if (p != std::string::npos && e != std::string::npos && e > p) {
        prolog_ = raw_.substr(0, p);
        epilog_ = raw_.substr(e);
        keep_frame_ = true;
      }
    }
  }
  ~Document() {
    for (auto& [node, obj] : objects_) delete obj;
    for (NodeObject* obj : retired_) delete obj;
    // Detached nodes are out of xmlFreeDoc's reach and must go before it, since xmlFreeNode
    // consults the node's document to see whether its strings belong to the shared dictionary.
    for (xmlNodePtr n : detached_) xmlFreeNode(n);
    xmlFreeDoc(doc_);
  }

  std::string GetFileName() override { return file_name_; }
  ComPtr<IXMLNode> GetDocumentElement() override {
    xmlNodePtr root = xmlDocGetRootElement(doc_);
    if (!root) return nullptr;
    return ObjectFor(root, nullptr)->AsNode();
  }
  void Save() override {
    // A document loaded from text or adopted has no file name and can be saved only through
    // SaveToFile.
    if (file_name_.empty()) throw std::runtime_error("The document has no file name");
    SaveToFile(file_name_);
  }
  void SaveToFile(const std::string& file_name) override;
  bool GetModified() override { return modified_; }
  // The text Save would write.
  std::string GetXML() { return Serialize(); }

  void Touch() { modified_ = true; }
  xmlDocPtr xml() const { return doc_; }

  // Picks the class for a node in this order: the factory passed in, the one its parent registered
  // for the tag, the root factory for the document element, and last PlainNode. Asking the parent
  // may create its object first, and so on up the tree.
  NodeObject* ObjectFor(xmlNodePtr node, NodeFactory preferred) {
    auto it = objects_.find(node);
    // An object that exists wins over the preferred factory. This is why BindRoot has to retire
    // the plain objects before it asks for the root.
    if (it != objects_.end()) return it->second;
    NodeFactory f = preferred;
    if (!f && node->parent && node->parent->type == XML_ELEMENT_NODE) {
      NodeObject* parent = ObjectFor(node->parent, nullptr);
      f = parent->FactoryFor(S(node->name));
    }
    if (!f && node == xmlDocGetRootElement(doc_) && root_factory_) f = root_factory_;
    if (!f) f = &Make<PlainNode>;
    NodeObject* obj = f(this, node);
    objects_[node] = obj;
    return obj;
  }
  // A new element outside the tree, freed with the document unless linked.
  xmlNodePtr NewDetached(const std::string& name) {
    xmlNodePtr n = xmlNewDocNode(doc_, nullptr, U(name), nullptr);
    detached_.push_back(n);
    return n;
  }
  // Only strikes the node off the list of nodes to free; linking it into the tree is up to the
  // caller. Left on the list, a linked node would be freed twice.
  void Attached(xmlNodePtr n) { std::erase(detached_, n); }
  // The node is not freed, as a NodeObject may still refer to it; it can also be linked in again
  // later.
  void Detached(xmlNodePtr n) {
    xmlUnlinkNode(n);
    detached_.push_back(n);
  }
  void SetRootFactory(NodeFactory f) { root_factory_ = f; }
  // Plain objects made before a binding (by a copy or a generic look) give way
  // to the binding's classes; references to them stay valid until the end.
  void RetirePlainObjects() {
    for (auto it = objects_.begin(); it != objects_.end();) {
      if (dynamic_cast<PlainNode*>(it->second) != nullptr) {
        retired_.push_back(it->second);
        it = objects_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::string Serialize();

  xmlDocPtr doc_;
  // The text as loaded, returned by Serialize as long as nothing has been modified. Empty for an
  // adopted document.
  std::string raw_;
  std::string file_name_;
  // Meaningful only while keep_frame_ is true.
  std::string prolog_, epilog_;
  bool keep_frame_ = false;
  bool crlf_ = false;
  bool modified_ = false;
  // The current object of each node. Code that compares objects, such as RemoveItem, relies on
  // there being just one.
  std::unordered_map<xmlNodePtr, NodeObject*> objects_;
  std::vector<NodeObject*> retired_;
  std::vector<xmlNodePtr> detached_;
  NodeFactory root_factory_ = nullptr;
};

std::string Document::Serialize() {
  // An unchanged document is written back as it was read.
  if (!modified_ && !raw_.empty()) return raw_;
  const char* encoding = doc_->encoding ? reinterpret_cast<const char*>(doc_->encoding) : "UTF-8";
  xmlBufferPtr buf = xmlBufferCreate();
  std::string out;
  if (keep_frame_) {
    // The declaration is left out because prolog_ already brings it. The body is written in the
    // document's own encoding, so that it agrees with that declaration.
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, encoding, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!ctx) {
      xmlBufferFree(buf);
      throw std::runtime_error(std::string("Unsupported document encoding ") + encoding);
    }
    xmlSaveTree(ctx, xmlDocGetRootElement(doc_));
    // Closing flushes the output, so the buffer may be read only after this.
    xmlSaveClose(ctx);
    std::string body(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    // Only the body needs this; the prolog and epilog still have the line ends they were read
    // with.
    if (crlf_) {
      std::string conv;
      conv.reserve(body.size() + body.size() / 16);
      for (char c : body) {
        if (c == '\n') conv += '\r';
        conv += c;
      }
      body.swap(conv);
    }
    out = prolog_ + body + epilog_;
  } else {
    // Without a frame, libxml2 writes the whole document, with a declaration of its own.
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, encoding, XML_SAVE_AS_XML);
    if (!ctx) {
      xmlBufferFree(buf);
      throw std::runtime_error(std::string("Unsupported document encoding ") + encoding);
    }
    xmlSaveDoc(ctx, doc_);
    xmlSaveClose(ctx);
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  }
  xmlBufferFree(buf);
  return out;
}

// Leaves the document's own file name as it is, so a later Save still writes to the file it was
// loaded from.
void Document::SaveToFile(const std::string& file_name) { WriteFileReplacing(file_name, Serialize()); }

void AddRefDocument(Document* doc) { doc->AddRef(); }
void ReleaseDocument(Document* doc) { doc->Release(); }
void TouchDocument(Document* doc) { doc->Touch(); }
// The Document takes ownership of the tree and frees it. With no text to fall back on, it is saved
// from the tree even when unmodified.
ComPtr<IXMLDocument> AdoptDocument(void* xml_doc) { return new Document(static_cast<xmlDocPtr>(xml_doc), "", ""); }

void* CastOrThrow(IXMLNode* node, const IID& iid) {
  void* p = nullptr;
  if (!node || FAILED(node->QueryInterface(iid, &p)) || !p) throw std::runtime_error("Interface not supported");
  return p;
}

// ---- NodeObject ----

NodeObject::NodeObject(Document* doc, void* xml_node) : doc_(doc), node_(xml_node) {}

std::string NodeObject::NodeName() const { return S(X(node_)->name); }

// Joins the text of all descendants: an element with the text "x" and a child holding "y" gives
// "xy".
std::string NodeObject::Text() const { return TakeString(xmlNodeGetContent(X(node_))); }

// Replaces all children, elements included. They are detached and not freed, since objects may
// refer to them.
void NodeObject::SetText(const std::string& text) {
  Materialize();
  xmlNodePtr n = X(node_);
  xmlNodePtr c = n->children;
  while (c) {
    // Read before Detached, which unlinks the node and clears its next pointer.
    xmlNodePtr next = c->next;
    doc_->Detached(c);
    c = next;
  }
  // xmlNodeAddContent takes plain text, so an "&" in it needs no escaping here; it is escaped on
  // saving.
  xmlNodeAddContent(n, U(text));
  doc_->Touch();
}

bool NodeObject::HasAttr(const std::string& name) const { return xmlHasProp(X(node_), U(name)) != nullptr; }

// A missing attribute and an empty one both give an empty string; HasAttr tells them apart.
std::string NodeObject::Attr(const std::string& name) const { return TakeString(xmlGetProp(X(node_), U(name))); }

void NodeObject::SetAttr(const std::string& name, const std::string& value) {
  Materialize();
  xmlSetProp(X(node_), U(name), U(value));
  doc_->Touch();
}

// Blanks and tabs around the number are allowed, anything else is not: " 42 " gives 42, while
// "4x", an empty value and 3000000000, which is above INT32_MAX, throw.
int32_t NodeObject::AttrInt(const std::string& name) const {
  if (!HasAttr(name)) throw std::runtime_error("Attribute \"" + name + "\" of \"" + NodeName() + "\" is missing");
  std::string text = Attr(name);
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  std::string t = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  char* end = nullptr;
  long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
  // The test for empty text must come first: strtoll was not called then, and end is still null.
  if (t.empty() || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

void NodeObject::SetAttrInt(const std::string& name, int32_t value) { SetAttr(name, std::to_string(value)); }

// Looks at the first child of that name and, unlike Child, creates nothing when there is none.
std::string NodeObject::ElementText(const std::string& name) const {
  for (xmlNodePtr c = X(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && S(c->name) == name) return TakeString(xmlNodeGetContent(c));
  return "";
}

// Creates the element if it is missing: Child gives a virtual one, and SetText links it into the
// tree.
void NodeObject::SetElementText(const std::string& name, const std::string& text) { Child(name)->SetText(text); }

ComPtr<IXMLNode> NodeObject::Parent() {
  xmlNodePtr p = X(node_)->parent;
  // A virtual node has no parent in the tree, so the one remembered by Child answers. The document
  // element has neither and gives null.
  if (!p || p->type != XML_ELEMENT_NODE) return virtual_parent_ ? virtual_parent_->AsNode() : nullptr;
  return doc_->ObjectFor(p, nullptr)->AsNode();
}

bool NodeObject::HasChildNodes() const {
  for (xmlNodePtr c = X(node_)->children; c; c = c->next) {
    // Indentation between tags does not count as content; a comment or a CDATA section does.
    if (c->type == XML_TEXT_NODE && IsBlank(S(c->content))) continue;
    return true;
  }
  return false;
}

std::vector<ComPtr<IXMLNode>> NodeObject::ChildElements() {
  std::vector<ComPtr<IXMLNode>> out;
  for (xmlNodePtr c = X(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(doc_->ObjectFor(c, nullptr)->AsNode());
  return out;
}

ComPtr<IXMLNode> NodeObject::FindChild(const std::string& name) {
  for (xmlNodePtr c = X(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && S(c->name) == name) return doc_->ObjectFor(c, nullptr)->AsNode();
  return nullptr;
}

ComPtr<IXMLDocument> NodeObject::Owner() { return doc_; }

// Null means that no class was registered for the tag, and ObjectFor goes on to its next choice.
NodeFactory NodeObject::FactoryFor(const std::string& tag) const {
  auto it = child_classes_.find(tag);
  return it == child_classes_.end() ? nullptr : it->second;
}

// The first child of that name, or a virtual one if there is none, so the result can be used
// without a null check. Asking does not change the document, and repeated calls give the same
// virtual object until it is written to.
NodeObject* NodeObject::Child(const std::string& name) {
  for (xmlNodePtr c = X(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && S(c->name) == name) return doc_->ObjectFor(c, FactoryFor(name));
  auto it = virtual_children_.find(name);
  if (it != virtual_children_.end()) {
    // It may have joined the tree since; then the loop above found it.
    return it->second;
  }
  xmlNodePtr n = doc_->NewDetached(name);
  // The factory has to be passed in, because the new node has no parent yet that ObjectFor could
  // ask.
  NodeObject* obj = doc_->ObjectFor(n, FactoryFor(name));
  obj->SetVirtualParent(this);
  virtual_children_[name] = obj;
  return obj;
}

// Links a virtual node into the tree, parents first. After Child("a")->Child("b")->SetText("t") on
// the root, b calls a, a is added to the root, and then b to a. For a node that is not virtual
// nothing happens, so each write can call it.
void NodeObject::Materialize() {
  if (!virtual_parent_) return;
  NodeObject* parent = virtual_parent_;
  parent->Materialize();
  virtual_parent_ = nullptr;
  // From here on Child finds the element in the tree, so the virtual entry must not linger.
  parent->virtual_children_.erase(NodeName());
  doc_->Attached(X(node_));
  xmlAddChild(X(parent->node_), X(node_));
  doc_->Touch();
}

// Direct children only, in document order. The result is a snapshot, so ClearItems can unlink
// nodes while it walks through it.
std::vector<void*> NodeObject::Items(const std::string& tag) const {
  std::vector<void*> out;
  for (xmlNodePtr c = X(node_)->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && S(c->name) == tag) out.push_back(c);
  return out;
}

static void CheckIndex(int32_t index, size_t count) {
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

NodeObject* NodeObject::ItemAt(const std::string& tag, int32_t index, NodeFactory factory) {
  auto items = Items(tag);
  CheckIndex(index, items.size());
  return doc_->ObjectFor(X(items[static_cast<size_t>(index)]), factory);
}

// The index counts only children with this tag, and -1 means the end. With the children t, x, t an
// index of 1 inserts before the second t, behind x; appending goes after all children, whatever
// their tag.
NodeObject* NodeObject::AddItem(const std::string& tag, int32_t index, NodeFactory factory) {
  auto items = Items(tag);
  if (index < -1 || index > static_cast<int32_t>(items.size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  // Comes after the index check, so a bad index leaves the document unchanged.
  Materialize();
  xmlNodePtr n = xmlNewDocNode(doc_->xml(), nullptr, U(tag), nullptr);
  if (index == -1 || index == static_cast<int32_t>(items.size()))
    xmlAddChild(X(node_), n);
  else
    xmlAddPrevSibling(X(items[static_cast<size_t>(index)]), n);
  doc_->Touch();
  return doc_->ObjectFor(n, factory);
}

void NodeObject::ClearItems(const std::string& tag) {
  for (void* n : Items(tag)) doc_->Detached(X(n));
  doc_->Touch();
}

void NodeObject::DeleteItem(const std::string& tag, int32_t index) {
  auto items = Items(tag);
  CheckIndex(index, items.size());
  doc_->Detached(X(items[static_cast<size_t>(index)]));
  doc_->Touch();
}

// Compares objects, not names or content, and gives the index the node had among the children with
// this tag, or -1 if it is not one of them.
int32_t NodeObject::RemoveItem(const std::string& tag, IXMLNode* node) {
  auto items = Items(tag);
  for (size_t i = 0; i < items.size(); ++i) {
    if (doc_->ObjectFor(X(items[i]), nullptr)->AsNode() == node) {
      doc_->Detached(X(items[i]));
      doc_->Touch();
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Expects a document created in this file, as the cast is unchecked. The tag is compared with the
// root's name without prefix. The object returned belongs to the document.
NodeObject* BindRoot(IXMLDocument* doc, const std::string& tag, NodeFactory factory) {
  auto* d = static_cast<Document*>(doc);
  xmlNodePtr root = xmlDocGetRootElement(d->xml());
  if (!root || S(root->name) != tag)
    throw std::runtime_error("The document element is \"" + (root ? S(root->name) : std::string()) +
                             "\", not \"" + tag + "\"");
  d->SetRootFactory(factory);
  // Must precede ObjectFor, which would otherwise return the plain object already made for the
  // root and ignore the factory.
  d->RetirePlainObjects();
  return d->ObjectFor(root, factory);
}

// The node may come from elsewhere in the tree or from the detached list; unlinking and Attached
// cover both. Both nodes must belong to one document, as only the node's document is updated.
static void AttachAtEnd(NodeObject* parent, NodeObject* node) {
  auto* doc = static_cast<Document*>(node->doc());
  xmlUnlinkNode(X(node->xml()));
  xmlAddChild(X(parent->xml()), X(node->xml()));
  doc->Attached(X(node->xml()));
  doc->Touch();
}

static void DetachBound(NodeObject* node) {
  auto* doc = static_cast<Document*>(node->doc());
  doc->Detached(X(node->xml()));
  doc->Touch();
}

}  // namespace xml_binding

namespace {

ComPtr<IXMLDocument> Parse(const std::string& text, const std::string& file_name) {
  xmlParserCtxtPtr ctx = xmlNewParserCtxt();
  if (!ctx) throw std::runtime_error("Out of memory");
  // No network, no entity substitution, no DTD loading; blanks are kept.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctx, text.data(), static_cast<int>(text.size()),
                                    file_name.empty() ? nullptr : file_name.c_str(), nullptr, options);
  if (!doc) {
    // The error belongs to the parser context, so its text and line are copied out before the
    // context is freed.
    const xmlError* err = xmlCtxtGetLastError(ctx);
    std::string msg = err && err->message ? err->message : "not well-formed";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    int line = err ? err->line : 0;
    xmlFreeParserCtxt(ctx);
    throw std::runtime_error("Invalid XML" + (line > 0 ? " at line " + std::to_string(line) : std::string()) +
                             " : " + msg);
  }
  xmlFreeParserCtxt(ctx);
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    throw std::runtime_error("Invalid XML : the document has no element");
  }
  // The Document takes over the tree, and keeps the text so that an unchanged document can be
  // saved byte for byte.
  return new xml_binding::Document(doc, text, file_name);
}

}  // namespace

ComPtr<IXMLDocument> LoadXMLDocument(const std::string& file_name) {
  struct stat st;
  // Folders, devices and other things that are not regular files are refused as if they did not
  // exist.
  if (stat(file_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("The file does not exist");
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw std::runtime_error("Failed to read \"" + file_name + "\"");
  std::ostringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), file_name);
}

ComPtr<IXMLDocument> solvan::xml::LoadXMLDocumentFromText(const std::string& text) { return Parse(text, ""); }

namespace solvan::xml {

// Writes only the document element, indented, in UTF-8 and without a declaration; comments and a
// document type before it are left out. The work is done on a second parse of the text, so the
// document itself keeps its blanks and its modified state.
void SaveXMLIndented(IXMLDocument* doc, const std::string& file_name) {
  auto* bound = dynamic_cast<xml_binding::Document*>(doc);
  if (!bound) throw std::runtime_error("Interface not supported");
  const std::string text = bound->GetXML();
  // Blank text nodes are dropped in this parse, because libxml2 does not indent the content of an
  // element that contains text.
  xmlDocPtr plain = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!plain) throw std::runtime_error("Failed to write \"" + file_name + "\" : the document does not parse");
  xmlBufferPtr buf = xmlBufferCreate();
  xmlSaveCtxtPtr ctx = buf ? xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL | XML_SAVE_AS_XML) : nullptr;
  if (!ctx) {
    if (buf) xmlBufferFree(buf);
    xmlFreeDoc(plain);
    throw std::runtime_error("Out of memory");
  }
  xmlSaveTree(ctx, xmlDocGetRootElement(plain));
  xmlSaveClose(ctx);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  xmlFreeDoc(plain);
  if (out.empty() || out.back() != '\n') out += '\n';
  xml_binding::WriteFileReplacing(file_name, out);
}

namespace {

// A null node throws too, since the cast then gives null.
xml_binding::NodeObject* Bound(IXMLNode* node) {
  auto* object = dynamic_cast<xml_binding::NodeObject*>(node);
  if (!object) throw std::runtime_error("Interface not supported");
  return object;
}

}  // namespace

void AppendNode(IXMLNode* parent, IXMLNode* node) {
  xml_binding::NodeObject* p = Bound(parent);
  xml_binding::NodeObject* n = Bound(node);
  // Links a virtual parent into the tree first, so that the appended node becomes part of what is
  // saved.
  p->Materialize();
  xml_binding::AttachAtEnd(p, n);
}

// The node stays alive with its document and can be put back with AppendNode.
void DetachNode(IXMLNode* node) { xml_binding::DetachBound(Bound(node)); }

}  // namespace solvan::xml
