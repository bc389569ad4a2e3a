// The "*.plugin" description format: root "plugin-description".
#pragma once

#include "foundation/xml/xml_binding.h"
#include "interfaces/xml_bindings.h"

// The "web" section, with its values kept as the text of child elements. The order of the virtual
// methods here and below fixes the call table, so code using an interface must be rebuilt when
// methods are added or moved.
struct IWeb : IXMLNode {
  // Being a static constant, the id can be found by a template from the interface type alone,
  // without an object.
  static constexpr GUID kIID = IID_IWeb;
  virtual std::string Get_Site() = 0;
  virtual std::string Get_Directdownloadurl() = 0;
  virtual void Set_Site(const std::string& v) = 0;
  virtual void Set_Directdownloadurl(const std::string& v) = 0;
};

// Backed by "author-name" and "author-email" under "author". The address is plain text and its
// form is not checked.
struct IAuthor : IXMLNode {
  static constexpr GUID kIID = IID_IAuthor;
  virtual std::string Get_Authorname() = 0;
  virtual std::string Get_Authoremail() = 0;
  virtual void Set_Authorname(const std::string& v) = 0;
  virtual void Set_Authoremail(const std::string& v) = 0;
};

// Backed by "document-file" and "document-text", two independent values: setting one leaves the
// other as it was.
struct IDocumentation : IXMLNode {
  static constexpr GUID kIID = IID_IDocumentation;
  virtual std::string Get_Documentfile() = 0;
  virtual std::string Get_Documenttext() = 0;
  virtual void Set_Documentfile(const std::string& v) = 0;
  virtual void Set_Documenttext(const std::string& v) = 0;
};

struct ITerms : IXMLNode {
  static constexpr GUID kIID = IID_ITerms;
  virtual std::string Get_Licensetype() = 0;
  virtual std::string Get_Copyright() = 0;
  virtual void Set_Licensetype(const std::string& v) = 0;
  virtual void Set_Copyright(const std::string& v) = 0;
};

// One "install-file" element. Its action is stored in an attribute and passed through without a
// check against known actions.
struct IInstallfile : IXMLNode {
  static constexpr GUID kIID = IID_IInstallfile;
  virtual std::string Get_Action() = 0;
  virtual void Set_Action(const std::string& v) = 0;
};

// Add and Insert return the new item for the caller to fill in, as in Add()->Set_Action(v). Items
// are numbered from 0 to GetCount() - 1.
struct IInstallfileList : IXMLNodeCollection {
  static constexpr GUID kIID = IID_IInstallfileList;
  virtual solvan::com::ComPtr<IInstallfile> Add() = 0;
  virtual solvan::com::ComPtr<IInstallfile> Insert(int32_t index) = 0;
  virtual solvan::com::ComPtr<IInstallfile> Get_Item(int32_t index) = 0;
};

// Read from the attributes of a "launch-mode" element; this interface offers no way to set them.
struct ILaunchMode : IXMLNode {
  static constexpr GUID kIID = IID_ILaunchMode;
  virtual std::string Get_Name() = 0;
  virtual std::string Get_Caption() = 0;
  virtual std::string Get_Description() = 0;
};

// Unlike the install file list, this one declares neither Add nor Insert, only access to the modes
// already present.
struct ILaunchModeList : IXMLNodeCollection {
  static constexpr GUID kIID = IID_ILaunchModeList;
  virtual solvan::com::ComPtr<ILaunchMode> Get_Item(int32_t index) = 0;
};

// Every scalar is the raw text of a child element, the yes-or-no and version values included, so
// callers must interpret it themselves.
struct IProgramdetails : IXMLNode {
  static constexpr GUID kIID = IID_IProgramdetails;
  virtual std::string Get_Destinationfolder() = 0;
  virtual std::string Get_Mainfile() = 0;
  virtual std::string Get_Isdotnet() = 0;
  virtual std::string Get_Isdotnetsimple() = 0;
  // A version limit as text: comparing it as a string would put "10" before "9".
  virtual std::string Get_Minrequiredversion() = 0;
  virtual std::string Get_Maxrequiredversion() = 0;
  // The list covers the "install-file" children of this very element. It has no setter; change it
  // through Add and Insert on the returned list.
  virtual solvan::com::ComPtr<IInstallfileList> Get_Installfile() = 0;
  virtual std::string Get_Cleaninstall() = 0;
  virtual solvan::com::ComPtr<ILaunchModeList> Get_LaunchMode() = 0;
  virtual void Set_Destinationfolder(const std::string& v) = 0;
  virtual void Set_Mainfile(const std::string& v) = 0;
  virtual void Set_Isdotnet(const std::string& v) = 0;
  virtual void Set_Isdotnetsimple(const std::string& v) = 0;
  virtual void Set_Minrequiredversion(const std::string& v) = 0;
  virtual void Set_Maxrequiredversion(const std::string& v) = 0;
  virtual void Set_Cleaninstall(const std::string& v) = 0;
};

// The root of the description. Sections are views onto nodes of the same document, so
// Get_Programdetails()->Set_Mainfile(v) changes what the document saves.
struct IPlugindescription : IXMLNode {
  static constexpr GUID kIID = IID_IPlugindescription;
  // The "version" attribute of the root, not to be confused with Get_Pluginversion, which reads
  // the "plugin-version" element.
  virtual std::string Get_Version() = 0;
  virtual std::string Get_Pluginname() = 0;
  virtual std::string Get_Pluginid() = 0;
  virtual std::string Get_Shortdescription() = 0;
  virtual std::string Get_Longdescription() = 0;
  virtual std::string Get_Defaultimage() = 0;
  virtual std::string Get_Defaultsound() = 0;
  virtual std::string Get_Pluginversion() = 0;
  virtual std::string Get_Plugintype() = 0;
  virtual std::string Get_Moduletype() = 0;
  virtual std::string Get_Pluginstate() = 0;
  virtual solvan::com::ComPtr<IWeb> Get_Web() = 0;
  virtual solvan::com::ComPtr<IAuthor> Get_Author() = 0;
  virtual solvan::com::ComPtr<IDocumentation> Get_Documentation() = 0;
  virtual solvan::com::ComPtr<ITerms> Get_Terms() = 0;
  virtual solvan::com::ComPtr<IProgramdetails> Get_Programdetails() = 0;
  // Read-only here, unlike the other text values of the root.
  virtual std::string Get_Webroot() = 0;
  virtual void Set_Version(const std::string& v) = 0;
  virtual void Set_Pluginname(const std::string& v) = 0;
  virtual void Set_Pluginid(const std::string& v) = 0;
  virtual void Set_Shortdescription(const std::string& v) = 0;
  virtual void Set_Longdescription(const std::string& v) = 0;
  virtual void Set_Defaultimage(const std::string& v) = 0;
  virtual void Set_Defaultsound(const std::string& v) = 0;
  virtual void Set_Pluginversion(const std::string& v) = 0;
  virtual void Set_Plugintype(const std::string& v) = 0;
  virtual void Set_Moduletype(const std::string& v) = 0;
  virtual void Set_Pluginstate(const std::string& v) = 0;
};

namespace solvan::xml {

// Loads a description file; raises when it is missing, not well-formed or
// its document element is not "plugin-description".
solvan::com::ComPtr<IPlugindescription> LoadPlugindescription(const std::string& file_name);
// Binds a document that is already loaded, from a file or from text, with the same demand on its
// root. Changes made through the result land in doc, so saving doc writes them.
solvan::com::ComPtr<IPlugindescription> GetPlugindescription(IXMLDocument* doc);

// The folder of the description's file, ending in "/".
std::string GetDescriptionFolder(IPlugindescription* desc);
// That folder followed by "main-file".
std::string GetDescriptionMainFile(IPlugindescription* desc);

}  // namespace solvan::xml
