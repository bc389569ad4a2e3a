// The configuration and plug-in description bindings over any text: loading
// fails only with the document layer's errors, every accessor answers or
// raises its own error, and a document that was changed saves and reads back
// with the change.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "foundation/xml/configuration.h"
#include "foundation/xml/plugin_description.h"

using solvan::com::ComPtr;
using solvan::xml::GetConfiguration;
using solvan::xml::GetDescriptionMainFile;
using solvan::xml::GetPlugindescription;
using solvan::xml::LoadXMLDocumentFromText;
using solvan::xml::ReadPluginProperties;

namespace {

// Aborts instead of throwing, so a broken expectation is not swallowed by Try or by a catch of
// std::runtime_error.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Runs an accessor; its own errors are answers too.
template <class F>
void Try(F&& f) {
  // std::out_of_range derives from std::logic_error, not std::runtime_error, so it needs its own
  // clause. Exceptions outside these two families still leave Try.
  try {
    f();
  } catch (const std::out_of_range&) {
  } catch (const std::runtime_error&) {
  }
}

// A null list counts as nothing to visit. Each item has its own Try, so one that raises does not
// keep the later ones from being visited.
template <class C, class F>
void EachItem(C* list, F&& f) {
  if (!list) return;
  const int32_t count = list->GetCount();
  for (int32_t i = 0; i < count; ++i) Try([&] { f(list->Get_Item(i)); });
  // Asks for the item one past the end: with three items, 0 to 2 go to f and 3 is requested here.
  // An empty list is asked for item 0.
  Try([&] { list->Get_Item(count); });
}

// Goes depth first from level 0 and stops below level 64, which bounds the recursion on deeply
// nested input. No call here is wrapped in Try, so an exception from a plain node read ends the
// run.
void WalkNode(IXMLNode* node, int depth) {
  if (!node || depth > 64) return;
  node->GetNodeName();
  node->GetText();
  node->GetHasChildNodes();
  node->GetParentNode();
  for (auto& child : node->GetChildElements()) WalkNode(child.get(), depth + 1);
}

void WalkProperties(IPluginproperties* props) {
  EachItem(props, [](ComPtr<IPluginproperty> p) { p->Get_Name(); });
  Try([&] { ReadPluginProperties(props); });
}

// Visits levels 0 to 32. Only the id may raise at the top level; an exception from the other
// direct reads of a submenu item is caught by the Try in EachItem, but nothing catches one from
// the top item.
void WalkMenu(IMenuitem* item, int depth) {
  if (!item || depth > 32) return;
  Try([&] { item->Get_Id(); });
  item->Get_Pluginid();
  item->Get_Caption();
  item->Get_Jumptarget();
  ComPtr<IPermissions> perms = item->Get_Permissions();
  perms->Get_Enabled();
  perms->Get_PIN();
  perms->Get_Everyone();
  for (int32_t i = 0; i < perms->GetCount(); ++i) perms->Get_Grant(i);
  WalkProperties(item->Get_Pluginproperties().get());
  EachItem(item->Get_Menuitems().get(), [&](ComPtr<IMenuitem> sub) { WalkMenu(sub.get(), depth + 1); });
}

// Reads made directly here must answer even when the input lacks the section; only the work done
// per item runs under a Try.
void WalkConfiguration(IConfiguration* config) {
  config->Get_Version();
  config->Get_Theme();
  WalkProperties(config->Get_General()->Get_Pluginproperties().get());
  ComPtr<IInput> input = config->Get_Input();
  EachItem(input->Get_Plugins().get(), [](ComPtr<IPlugin> p) {
    p->Get_Pluginid();
    WalkProperties(p->Get_Pluginproperties().get());
  });
  EachItem(input->Get_Actions().get(), [](ComPtr<IAction> a) {
    // The inner Try lets the remaining reads of the action go on when its id raises; the one in
    // EachItem would skip them.
    Try([&] { a->Get_Id(); });
    a->Get_Standard();
    a->Get_Name();
    // An action is itself the collection of its action maps, so it is passed as the list.
    EachItem(a.get(), [](ComPtr<IActionmap> m) { m->Get_Source(); });
  });
  EachItem(config->Get_Users().get(), [](ComPtr<IUser> u) {
    u->Get_Name();
    u->Get_PIN();
  });
  WalkMenu(config->Get_Menu()->Get_Menuitem().get(), 0);
  EachItem(config->Get_Plugins().get(), [](ComPtr<IPlugin> p) { WalkProperties(p->Get_Pluginproperties().get()); });
}

// The sections are dereferenced without a test or a Try, so each getter has to return a usable
// object for any document that was bound.
void WalkDescription(IPlugindescription* d) {
  d->Get_Version();
  d->Get_Pluginname();
  d->Get_Pluginid();
  d->Get_Plugintype();
  d->Get_Moduletype();
  d->Get_Webroot();
  d->Get_Web()->Get_Site();
  d->Get_Author()->Get_Authorname();
  d->Get_Documentation()->Get_Documenttext();
  d->Get_Terms()->Get_Copyright();
  ComPtr<IProgramdetails> program = d->Get_Programdetails();
  program->Get_Mainfile();
  program->Get_Destinationfolder();
  EachItem(program->Get_Installfile().get(), [](ComPtr<IInstallfile> f) { f->Get_Action(); });
  EachItem(program->Get_LaunchMode().get(), [](ComPtr<ILaunchMode> m) { m->Get_Caption(); });
  GetDescriptionMainFile(d);
}

// The name is built on the first call and kept. The process id keeps parallel fuzzing processes
// apart, while inputs within one process reuse the same file one after another.
std::string TempFile() {
  static const std::string name = (std::filesystem::temp_directory_path() /
                                   ("solvan-bindings-fuzz-" + std::to_string(getpid()) + ".xml"))
                                      .string();
  return name;
}

// Saves, reads back and hands the reloaded document to check.
template <class F>
void SaveAndReload(IXMLDocument* doc, F&& check) {
  const std::string file = TempFile();
  doc->SaveToFile(file);
  ComPtr<IXMLDocument> again;
  try {
    again = LoadXMLDocument(file);
  } catch (const std::runtime_error&) {
    std::remove(file.c_str());
    std::abort();  // what the binding wrote must read back
  }
  // Removed before check runs, since a failing Check aborts and would leave the file behind.
  std::remove(file.c_str());
  check(again.get());
}

}  // namespace

// The lowest bit of the first byte picks the binding and the rest is the XML text: '1' (0x31)
// selects the description, '0' (0x30) the configuration. A single byte gives an empty text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool description = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ComPtr<IXMLDocument> doc;
  try {
    doc = LoadXMLDocumentFromText(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  WalkNode(doc->GetDocumentElement().get(), 0);
  // Letters and digits only, such as "v120" for 120 bytes, so neither escaping nor trimming can
  // alter it on the way through the file.
  const std::string value = "v" + std::to_string(size);
  if (description) {
    ComPtr<IPlugindescription> d;
    try {
      d = GetPlugindescription(doc.get());
    } catch (const std::runtime_error&) {
      return 0;
    }
    WalkDescription(d.get());
    d->Set_Pluginname(value);
    d->Get_Programdetails()->Set_Mainfile(value);
    // Reads the change back from memory first, which tells a failing setter from a failing save.
    Check(d->Get_Pluginname() == value);
    SaveAndReload(doc.get(), [&](IXMLDocument* again) {
      ComPtr<IPlugindescription> r = GetPlugindescription(again);
      Check(r->Get_Pluginname() == value && r->Get_Programdetails()->Get_Mainfile() == value);
      // Fields that were not set must come through the save unchanged.
      Check(r->Get_Pluginid() == d->Get_Pluginid() && r->Get_Version() == d->Get_Version());
    });
  } else {
    ComPtr<IConfiguration> config;
    try {
      config = GetConfiguration(doc.get());
    } catch (const std::runtime_error&) {
      return 0;
    }
    WalkConfiguration(config.get());
    config->Set_Theme(value);
    ComPtr<IPluginproperty> added = config->Get_General()->Get_Pluginproperties()->Add();
    added->Set_Name(value);
    added->SetText(value);
    // Counted before saving, as the reloaded document must show the same number of users.
    const int32_t users = config->Get_Users()->GetCount();
    SaveAndReload(doc.get(), [&](IXMLDocument* again) {
      ComPtr<IConfiguration> r = GetConfiguration(again);
      Check(r->Get_Theme() == value && r->Get_Users()->GetCount() == users);
      auto props = ReadPluginProperties(r->Get_General()->Get_Pluginproperties().get());
      bool found = false;
      // The input may bring properties of its own, so one entry with the new value is enough.
      for (auto& entry : props) found = found || entry.second == value;
      Check(found);
    });
  }
  return 0;
}
