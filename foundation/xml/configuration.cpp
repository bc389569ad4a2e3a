/*
 * Gives the elements of a configuration document typed interfaces, and finds, seeds, reads and
 * updates the file behind them. GetConfiguration binds the root to TConfiguration; from there each
 * class names the tags of its children and the factory that wraps them, and getters walk down
 * through ChildAs or Item. The binding classes declare no fields of their own: values are read
 * from and written to the XML node. OpenConfigurationFile is the way in at startup, and
 * WriteBackTheme later changes one element of the file on disk.
 */
#include "foundation/xml/configuration.h"

#include "foundation/text_utils.h"
#include "foundation/xml/xml_text.h"

#include <sys/stat.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

using solvan::com::ComPtr;
using solvan::xml::GetConfiguration;
using solvan::xml::TOpenedConfiguration;
using solvan::text::SameText;

using namespace xml_binding;

namespace {

// Defines the getter and setter for one text attribute. Both are overrides, so the interface must
// declare Get_ and Set_ with exactly this name; the expansion ends in a function body, so its uses
// take no semicolon.
#define TEXT_ATTR(Name, attr)                                     \
  std::string Get_##Name() override { return Attr(attr); }        \
  void Set_##Name(const std::string& v) override { SetAttr(attr, v); }

// The attribute holds the property's name; its value is the element's own text, which
// ReadPluginProperties takes with GetText.
class TPluginproperty : public NodeImpl<IPluginproperty> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ATTR(Name, "name")
};

template <class I, class Item, class T>
class ListOf : public CollectionImpl<I> {
 public:
  ListOf(Document* d, void* n, const char* tag) : CollectionImpl<I>(d, n, tag, &Make<T>) {}
  ComPtr<Item> Get_Item(int32_t index) override { return this->template Item<Item>(index); }
  // Add passes -1 as the position where Insert passes the caller's index.
  ComPtr<Item> Add() override { return this->template NewItem<Item>(-1); }
  ComPtr<Item> Insert(int32_t index) override { return this->template NewItem<Item>(index); }
};

class TPluginproperties : public ListOf<IPluginproperties, IPluginproperty, TPluginproperty> {
 public:
  TPluginproperties(Document* d, void* n) : ListOf(d, n, "plugin-property") {}
};

class TPlugin : public NodeImpl<IPlugin> {
 public:
  // The tag registered here and the one given to ChildAs below must be the same text; this holds
  // for each class that registers children.
  TPlugin(Document* d, void* n) : NodeImpl(d, n) { RegisterChildNode("plugin-properties", &Make<TPluginproperties>); }
  TEXT_ATTR(Pluginid, "plugin-id")
  ComPtr<IPluginproperties> Get_Pluginproperties() override { return ChildAs<IPluginproperties>("plugin-properties"); }
};

class TPlugins : public ListOf<IPlugins, IPlugin, TPlugin> {
 public:
  TPlugins(Document* d, void* n) : ListOf(d, n, "plugin") {}
};

class TActionmap : public NodeImpl<IActionmap> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ATTR(Source, "source")
};

// One element in two roles: it has attributes of its own and is also the collection of its
// "action-map" children, which Get_Item, Add and Insert work on.
class TAction : public CollectionImpl<IAction> {
 public:
  TAction(Document* d, void* n) : CollectionImpl(d, n, "action-map", &Make<TActionmap>) {}
  int32_t Get_Id() override { return AttrInt("id"); }
  void Set_Id(int32_t v) override { SetAttrInt("id", v); }
  TEXT_ATTR(Standard, "standard")
  TEXT_ATTR(Name, "name")
  TEXT_ATTR(Jumptarget, "jump-target")
  ComPtr<IActionmap> Get_Item(int32_t index) override { return Item<IActionmap>(index); }
  ComPtr<IActionmap> Add() override { return NewItem<IActionmap>(-1); }
  ComPtr<IActionmap> Insert(int32_t index) override { return NewItem<IActionmap>(index); }
};

class TActions : public ListOf<IActions, IAction, TAction> {
 public:
  TActions(Document* d, void* n) : ListOf(d, n, "action") {}
};

class TUser : public NodeImpl<IUser> {
 public:
  using NodeImpl::NodeImpl;
  TEXT_ATTR(Name, "name")
  TEXT_ATTR(PIN, "PIN")
  TEXT_ATTR(Image, "image")
};

class TUsers : public ListOf<IUsers, IUser, TUser> {
 public:
  TUsers(Document* d, void* n) : ListOf(d, n, "user") {}
};

class TPermissions : public CollectionImpl<IPermissions> {
 public:
  // Its items are plain nodes: the text of each "grant" is a user's name.
  TPermissions(Document* d, void* n) : CollectionImpl(d, n, "grant", nullptr) {}
  // These stay texts, "enabled" and "everyone" included: nothing here turns them into flags.
  TEXT_ATTR(Enabled, "enabled")
  TEXT_ATTR(PIN, "PIN")
  TEXT_ATTR(Everyone, "everyone")
  std::string Get_Grant(int32_t index) override { return ItemText(index); }
  ComPtr<IXMLNode> Add(const std::string& grant) override { return NewTextItem(-1, grant); }
  ComPtr<IXMLNode> Insert(int32_t index, const std::string& grant) override { return NewTextItem(index, grant); }
};

// Declared early because the two classes refer to each other: the list names TMenuitem as its
// element, and TMenuitem registers the list as a child.
class TMenuitem;

class TMenuitems : public ListOf<IMenuitems, IMenuitem, TMenuitem> {
 public:
  TMenuitems(Document* d, void* n) : ListOf(d, n, "menu-item") {}
};

// Since an item can hold "menu-items", whose elements are items again, the menu is a tree of any
// depth.
class TMenuitem : public NodeImpl<IMenuitem> {
 public:
  TMenuitem(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("permissions", &Make<TPermissions>);
    RegisterChildNode("plugin-properties", &Make<TPluginproperties>);
    RegisterChildNode("menu-items", &Make<TMenuitems>);
  }
  int32_t Get_Id() override { return AttrInt("id"); }
  void Set_Id(int32_t v) override { SetAttrInt("id", v); }
  TEXT_ATTR(Pluginid, "plugin-id")
  TEXT_ATTR(Caption, "caption")
  TEXT_ATTR(Image, "image")
  TEXT_ATTR(Background, "background")
  TEXT_ATTR(Jumptarget, "jump-target")
  TEXT_ATTR(Description, "description")
  TEXT_ATTR(Sound, "sound")
  ComPtr<IPermissions> Get_Permissions() override { return ChildAs<IPermissions>("permissions"); }
  ComPtr<IPluginproperties> Get_Pluginproperties() override { return ChildAs<IPluginproperties>("plugin-properties"); }
  ComPtr<IMenuitems> Get_Menuitems() override { return ChildAs<IMenuitems>("menu-items"); }
};

// Holds a single "menu-item", the root of that tree, and not a list.
class TMenu : public NodeImpl<IMenu> {
 public:
  TMenu(Document* d, void* n) : NodeImpl(d, n) { RegisterChildNode("menu-item", &Make<TMenuitem>); }
  ComPtr<IMenuitem> Get_Menuitem() override { return ChildAs<IMenuitem>("menu-item"); }
};

// Its "plugins" child is a list apart from the one directly under the root, though both use
// TPlugins.
class TInput : public NodeImpl<IInput> {
 public:
  TInput(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("plugins", &Make<TPlugins>);
    RegisterChildNode("actions", &Make<TActions>);
  }
  ComPtr<IPlugins> Get_Plugins() override { return ChildAs<IPlugins>("plugins"); }
  ComPtr<IActions> Get_Actions() override { return ChildAs<IActions>("actions"); }
};

class TGeneral : public NodeImpl<IGeneral> {
 public:
  TGeneral(Document* d, void* n) : NodeImpl(d, n) { RegisterChildNode("plugin-properties", &Make<TPluginproperties>); }
  ComPtr<IPluginproperties> Get_Pluginproperties() override { return ChildAs<IPluginproperties>("plugin-properties"); }
};

class TConfiguration : public NodeImpl<IConfiguration> {
 public:
  TConfiguration(Document* d, void* n) : NodeImpl(d, n) {
    RegisterChildNode("general", &Make<TGeneral>);
    RegisterChildNode("input", &Make<TInput>);
    RegisterChildNode("users", &Make<TUsers>);
    RegisterChildNode("menu", &Make<TMenu>);
    RegisterChildNode("plugins", &Make<TPlugins>);
  }
  TEXT_ATTR(Version, "version")
  ComPtr<IGeneral> Get_General() override { return ChildAs<IGeneral>("general"); }
  ComPtr<IInput> Get_Input() override { return ChildAs<IInput>("input"); }
  ComPtr<IUsers> Get_Users() override { return ChildAs<IUsers>("users"); }
  ComPtr<IMenu> Get_Menu() override { return ChildAs<IMenu>("menu"); }
  ComPtr<IPlugins> Get_Plugins() override { return ChildAs<IPlugins>("plugins"); }
  // Unlike the version, an attribute, the theme is the text of a child element.
  std::string Get_Theme() override { return ElementText("theme"); }
  void Set_Theme(const std::string& v) override { SetElementText("theme", v); }
};

// True for regular files only, links to them included; a folder or a path that stat cannot reach
// counts as missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The user's folder of that kind with a trailing "/", as XML text; the home
// folder when the desktop names none.
std::string UserFolderText(GUserDirectory kind) {
  const char* dir = g_get_user_special_dir(kind);
  // GLib answers null for a folder that is not set up, hence the test before the text is built.
  std::string folder = dir && *dir ? dir : g_get_home_dir();
  if (folder.empty() || folder.back() != '/') folder += '/';
  // The result is pasted into raw XML, where a "&" in a folder name would make the copy
  // ill-formed.
  return solvan::xml::EscapeXmlText(folder);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Copies the template and clears the copy's read-only state. The template
// cannot know the user's folders: "[music-folder]", "[movies-folder]" and
// "[pictures-folder]" in it become this user's folders of those kinds.
void CopyTemplate(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  // Failures in this function are silent; OpenConfigurationFile checks for the target afterwards
  // and raises if it is not there.
  if (!in.is_open()) return;
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  ReplaceAll(text, "[music-folder]", UserFolderText(G_USER_DIRECTORY_MUSIC));
  ReplaceAll(text, "[movies-folder]", UserFolderText(G_USER_DIRECTORY_VIDEOS));
  ReplaceAll(text, "[pictures-folder]", UserFolderText(G_USER_DIRECTORY_PICTURES));
  // Written beside the target and renamed at the end, so the target name never shows a
  // half-written file.
  std::string tmp = to + ".seed";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Brings write errors such as a full disk to light before the check; the block then closes the
    // stream before the rename.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return;
    }
  }
  // Sets the mode whatever the umask left: the owner may write, others may read.
  chmod(tmp.c_str(), 0644);
  if (std::rename(tmp.c_str(), to.c_str()) != 0) std::remove(tmp.c_str());
}

}  // namespace

ComPtr<IConfiguration> solvan::xml::GetConfiguration(IXMLDocument* doc) {
  return Cast<IConfiguration>(BindRoot(doc, "configuration", &Make<TConfiguration>));
}

// The local document reference ends with this call; callers get back to the document through
// GetOwnerDocument, as WriteBackTheme does.
ComPtr<IConfiguration> LoadConfiguration(const std::string& file_name) {
  ComPtr<IXMLDocument> doc = LoadXMLDocument(file_name);
  return GetConfiguration(doc.get());
}

// The first spelling and position stay, and only the value changes: ("Dir", "a"), ("Size", "1"),
// ("dir", "b") gives ("Dir", "b"), ("Size", "1").
std::vector<std::pair<std::string, std::string>> solvan::xml::ReadPluginProperties(IPluginproperties* props) {
  std::vector<std::pair<std::string, std::string>> out;
  const int32_t n = props->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IPluginproperty> p = props->Get_Item(i);
    std::string name = p->Get_Name(), value = p->GetText();
    bool replaced = false;
    for (auto& [k, v] : out)
      if (SameText(k, name)) {
        v = value;
        replaced = true;
        break;
      }
    if (!replaced) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

TOpenedConfiguration solvan::xml::OpenConfigurationFile(const std::string& config_option, const std::string& data_folder,
                                           const std::string& root_folder) {
  TOpenedConfiguration r;
  // The names are simply joined, so both folders must end in "/".
  r.FileName = config_option.empty() ? data_folder + "configuration.xml" : config_option;
  try {
    // Only the default file is seeded, and only while it is missing: a path given by the option is
    // never created, and an existing file is never overwritten.
    if (config_option.empty() && !FileExists(r.FileName) && FileExists(root_folder + "wizard.xml"))
      CopyTemplate(root_folder + "wizard.xml", r.FileName);
    // Catches a missing file named by the option, a missing template and a failed copy alike.
    if (!FileExists(r.FileName)) throw std::runtime_error("The file does not exist");
    r.Configuration = LoadConfiguration(r.FileName);
  } catch (const std::exception& e) {
    // Wraps every std::exception from above, so the caller gets one type of error that names the
    // file.
    throw std::runtime_error("Failed to open configuration file \"" + r.FileName + "\" : " + e.what());
  }
  return r;
}

bool solvan::xml::WriteBackTheme(IConfiguration* config, const std::string& theme_id) {
  if (theme_id.empty() || theme_id == config->Get_Theme()) return false;
  // The setup wizards write the file while the program runs: what they wrote
  // stays, and only the theme of the file as it is now changes.
  ComPtr<IConfiguration> current;
  // Loaded before anything is changed: if this fails, config keeps its old theme and a later call
  // tries again.
  try {
    current = LoadConfiguration(config->GetOwnerDocument()->GetFileName());
  } catch (const std::exception&) {
    return false;
  }
  // The program's own copy changes too, so a second call with the same identifier answers false;
  // only the freshly read document is saved.
  config->Set_Theme(theme_id);
  current->Set_Theme(theme_id);
  current->GetOwnerDocument()->Save();
  return true;
}
