/*
 * Gives typed access to a plug-in description by mapping each accessor to an attribute or child
 * element of the XML node behind it. GetPlugindescription binds the document's root to
 * TPlugindescription, which registers a class for each section's tag; its getters then fetch those
 * sections by the same tags. Values pass through as strings with no parsing or checking here. The
 * folder and main file paths are worked out from the file name of the owning document.
 */
#include "foundation/xml/plugin_description.h"

using solvan::com::ComPtr;
using solvan::xml::GetDescriptionFolder;
using solvan::xml::GetPlugindescription;

using namespace xml_binding;

namespace {

// Defines a getter and setter for the text of one child element: TEXT_ELEMENT(Site, "site") gives
// Get_Site and Set_Site, both working on "site". Both are marked override, so the interface must
// declare the pair under exactly these names.
#define TEXT_ELEMENT(Name, tag)                                          \
  std::string Get_##Name() override { return ElementText(tag); }         \
  void Set_##Name(const std::string& v) override { SetElementText(tag, v); }

class TWeb : public NodeImpl<IWeb> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ELEMENT(Site, "site")
  TEXT_ELEMENT(Directdownloadurl, "direct-download-url")
};

class TAuthor : public NodeImpl<IAuthor> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ELEMENT(Authorname, "author-name")
  TEXT_ELEMENT(Authoremail, "author-email")
};

class TDocumentation : public NodeImpl<IDocumentation> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ELEMENT(Documentfile, "document-file")
  TEXT_ELEMENT(Documenttext, "document-text")
};

class TTerms : public NodeImpl<ITerms> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ELEMENT(Licensetype, "license-type")
  TEXT_ELEMENT(Copyright, "copyright")
};

class TInstallfile : public NodeImpl<IInstallfile> {
 public:
  using NodeImpl::NodeImpl;
  // The action is an attribute of the element, not a child element, so TEXT_ELEMENT does not fit.
  std::string Get_Action() override { return Attr("action"); }
  void Set_Action(const std::string& v) override { SetAttr("action", v); }
};

class TLaunchMode : public NodeImpl<ILaunchMode> {
 public:
  using NodeImpl::NodeImpl;
  std::string Get_Name() override { return Attr("name"); }
  std::string Get_Caption() override { return Attr("caption"); }
  std::string Get_Description() override { return Attr("description"); }
};

class TInstallfileList : public CollectionImpl<IInstallfileList> {
 public:
  // Binds the list to node n and names the tag of its items together with the function that makes
  // their wrappers.
  TInstallfileList(Document* d, void* n) : CollectionImpl(d, n, "install-file", &Make<TInstallfile>) {}
  // Shares NewItem with Insert, passing -1 where Insert passes the caller's position.
  ComPtr<IInstallfile> Add() override { return NewItem<IInstallfile>(-1); }
  ComPtr<IInstallfile> Insert(int32_t index) override { return NewItem<IInstallfile>(index); }
  ComPtr<IInstallfile> Get_Item(int32_t index) override { return Item<IInstallfile>(index); }
};

class TLaunchModeList : public CollectionImpl<ILaunchModeList> {
 public:
  TLaunchModeList(Document* d, void* n) : CollectionImpl(d, n, "launch-mode", &Make<TLaunchMode>) {}
  ComPtr<ILaunchMode> Get_Item(int32_t index) override { return Item<ILaunchMode>(index); }
};

class TProgramdetails : public NodeImpl<IProgramdetails> {
 public:
  // Both lists receive the same node as this object, so "install-file" and "launch-mode" elements
  // sit directly under "program-details" with no enclosing list element.
  TProgramdetails(Document* d, void* n)
      : NodeImpl(d, n), install_files_(new TInstallfileList(d, n)), launch_modes_(new TLaunchModeList(d, n)) {
    // The same tags and classes are given to the lists; keep the two places in step, so that an
    // element gets the same wrapper class by either route.
    RegisterChildNode("install-file", &Make<TInstallfile>);
    RegisterChildNode("launch-mode", &Make<TLaunchMode>);
  }
  // The lists are raw pointers owned by this object: made in the constructor and deleted here.
  ~TProgramdetails() override {
    delete install_files_;
    delete launch_modes_;
  }
  TEXT_ELEMENT(Destinationfolder, "destination-folder")
  TEXT_ELEMENT(Mainfile, "main-file")
  TEXT_ELEMENT(Isdotnet, "is-dot-net")
  TEXT_ELEMENT(Isdotnetsimple, "is-dot-net-simple")
  TEXT_ELEMENT(Minrequiredversion, "min-required-version")
  TEXT_ELEMENT(Maxrequiredversion, "max-required-version")
  TEXT_ELEMENT(Cleaninstall, "clean-install")
  ComPtr<IInstallfileList> Get_Installfile() override { return Cast<IInstallfileList>(install_files_); }
  ComPtr<ILaunchModeList> Get_LaunchMode() override { return Cast<ILaunchModeList>(launch_modes_); }

 private:
  // Both collections stand over this same element.
  TInstallfileList* install_files_;
  TLaunchModeList* launch_modes_;
};

class TPlugindescription : public NodeImpl<IPlugindescription> {
 public:
  // Each tag registered here is passed to ChildAs by a getter below. Both spellings must agree,
  // and the registered class must implement the interface that the getter asks for.
  TPlugindescription(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("web", &Make<TWeb>);
    RegisterChildNode("author", &Make<TAuthor>);
    RegisterChildNode("documentation", &Make<TDocumentation>);
    RegisterChildNode("terms", &Make<TTerms>);
    RegisterChildNode("program-details", &Make<TProgramdetails>);
  }
  std::string Get_Version() override { return Attr("version"); }
  void Set_Version(const std::string& v) override { SetAttr("version", v); }
  TEXT_ELEMENT(Pluginname, "plugin-name")
  TEXT_ELEMENT(Pluginid, "plugin-id")
  TEXT_ELEMENT(Shortdescription, "short-description")
  TEXT_ELEMENT(Longdescription, "long-description")
  TEXT_ELEMENT(Defaultimage, "default-image")
  TEXT_ELEMENT(Defaultsound, "default-sound")
  TEXT_ELEMENT(Pluginversion, "plugin-version")
  TEXT_ELEMENT(Plugintype, "plugin-type")
  TEXT_ELEMENT(Moduletype, "module-type")
  TEXT_ELEMENT(Pluginstate, "plugin-state")
  ComPtr<IWeb> Get_Web() override { return ChildAs<IWeb>("web"); }
  ComPtr<IAuthor> Get_Author() override { return ChildAs<IAuthor>("author"); }
  ComPtr<IDocumentation> Get_Documentation() override { return ChildAs<IDocumentation>("documentation"); }
  ComPtr<ITerms> Get_Terms() override { return ChildAs<ITerms>("terms"); }
  ComPtr<IProgramdetails> Get_Programdetails() override { return ChildAs<IProgramdetails>("program-details"); }
  // Written out because the interface has no Set_Webroot; the setter from TEXT_ELEMENT would
  // override nothing and fail to compile.
  std::string Get_Webroot() override { return ElementText("web-root"); }
};

}  // namespace

ComPtr<IPlugindescription> solvan::xml::GetPlugindescription(IXMLDocument* doc) {
  return Cast<IPlugindescription>(BindRoot(doc, "plugin-description", &Make<TPlugindescription>));
}

// The local document pointer is released on return. Callers reach the document through the
// description's GetOwnerDocument, as GetDescriptionFolder does.
ComPtr<IPlugindescription> solvan::xml::LoadPlugindescription(const std::string& file_name) {
  ComPtr<IXMLDocument> doc = LoadXMLDocument(file_name);
  return GetPlugindescription(doc.get());
}

std::string solvan::xml::GetDescriptionFolder(IPlugindescription* desc) {
  std::string file = desc->GetOwnerDocument()->GetFileName();
  size_t slash = file.find_last_of('/');
  // Keeps the slash: "/opt/p/a.plugin" has its last one at index 6, so the first 7 characters,
  // "/opt/p/", are returned. A name without a slash gives an empty string.
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string solvan::xml::GetDescriptionMainFile(IPlugindescription* desc) {
  // Plain joining works because the folder ends in a slash or is empty: "/opt/p/" and "main.so"
  // give "/opt/p/main.so". Whether that file exists is not checked.
  return GetDescriptionFolder(desc) + desc->Get_Programdetails()->Get_Mainfile();
}
