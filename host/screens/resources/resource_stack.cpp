/*
 * Holds a theme's resource lists, properties, variables and file index, and answers look-ups
 * against them. The constructor merges the properties first, then loads the lists that get a
 * pointer to them and indexes the files, the chosen theme before the default one. Look-ups walk
 * ListsInOrder and stop at the first list that answers, so that order decides what overrides what.
 * CreateChild shares this theme data, while each stack has its own screen list. The free functions
 * find theme files, resource items and nodes through the stack, and replace "$" references while
 * reading attributes.
 */
#include "host/screens/resources/resource_stack.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

#include "foundation/directory_scan.h"
#include "foundation/loggers.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::oleauto::VariantToString;
using solvan::text::FoldCase;
using solvan::text::FormatArg;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::files::MatchesFileMask;

namespace {

// Later code appends file names directly, so the result must end in a slash: "C:\themes" becomes
// "C:/themes/", and empty text becomes "/".
std::string WithSlash(std::string folder) {
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool FolderExists(const std::string& folder) {
  // The error_code form turns a failed query, such as a denied folder, into false instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

bool FileExists(const std::string& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

void LogMain(std::string_view format, std::initializer_list<FormatArg> args) {
  if (MainLogger) MainLogger->LogFmt(format, args);
}

// Keys must match those FindIndexedFile builds in its own buffer, so both fold ASCII alike and
// leave a name with a byte from 0x80 up to FoldCase.
std::string FoldKey(std::string_view name) {
  // Theme file names are mostly ASCII: fold those bytes in place.
  for (unsigned char c : name)
    if (c >= 0x80) return FoldCase(name);
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

// Hashing and comparing index keys as views, so a look-up allocates nothing.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

void ReadThemeSettings(const std::string& file, TDictionary& values) {
  // A file that cannot be parsed leaves values as they were; the flags bar network access and
  // silence the parser's own messages.
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "property") != 0) continue;
    xmlChar* name = xmlGetProp(n, BAD_CAST "name");
    xmlChar* value = xmlGetProp(n, BAD_CAST "default_value");
    // A property without a name, or with a blank one, is skipped; one without default_value is
    // stored as empty text.
    const std::string key = name ? Trim(reinterpret_cast<const char*>(name)) : std::string();
    if (!key.empty()) values.SetValue(key, Variant(value ? reinterpret_cast<const char*>(value) : ""));
    xmlFree(name);
    xmlFree(value);
  }
  xmlFreeDoc(doc);
}

void ReadThemePropertyLines(const std::string& file, TDictionary& values) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return;
  TStringList lines;
  lines.SetText(bytes.str());
  for (const std::string& line : lines.Strings()) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(std::string_view(line).substr(0, eq));
    // The split is at the first "=" and the name alone is trimmed: "a = b=c" stores " b=c" under
    // "a".
    if (!name.empty()) values.SetValue(name, Variant(line.substr(eq + 1)));
  }
}

}  // namespace

struct TResourceStack::TThemeData {
  std::unique_ptr<TResourceList> DefaultList;
  std::vector<std::pair<std::string, std::unique_ptr<TResourceList>>> ThemeLists;
  std::vector<std::string> ThemeFiles;
  // Folded file name -> first index in ThemeFiles.
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> FileIndex;
  std::string ThemeFolder;
  std::string DefaultThemeFolder;
  std::unique_ptr<TDictionary> ThemeProperties;
  // Shared with child stacks, so a value set through one stack is seen by the others.
  std::unique_ptr<TDictionary> RuntimeVariables;

  void IndexFolder(const std::string& folder) {
    TDirectoryScan scan;
    scan.Folders = {folder};
    scan.Recursive = true;
    scan.SkipHidden = true;
    scan.ReadDetails = false;
    scan.IncludeMasks = {"*.screen", "*.template", "*.resources"};
    // LoadList reads these two as lists, so they are not offered as files to find by name.
    scan.ExcludeMasks = {"default.resources", "custom.resources"};
    scan.Scan();
    for (int i = 0; i < scan.Count(); ++i) {
      const std::string& path = scan.GetFile(i).FullPath;
      // Runs before push_back, so size() is the index the path is about to get. emplace ignores a
      // key already there: if both themes have main.screen, the one indexed first, the chosen
      // theme's, stays the answer.
      FileIndex.emplace(FoldKey(ExtractWideFileName(path)), ThemeFiles.size());
      ThemeFiles.push_back(path);
    }
  }

  // A missing file is no error. The list receives a plain pointer to ThemeProperties, which stays
  // owned here.
  void LoadList(const std::string& file, bool default_role) {
    if (!FileExists(file)) return;
    auto list = std::make_unique<TResourceList>(file, ThemeProperties.get());
    if (default_role)
      DefaultList = std::move(list);
    else
      ThemeLists.emplace_back(file, std::move(list));
  }
};

std::unique_ptr<TDictionary> LoadThemeProperties(const std::string& folder) {
  const std::string dir = WithSlash(folder);
  auto values = TDictionary::CreateUncounted();
  const std::string settings = dir + "theme.settings";
  if (FileExists(settings)) {
    LogMain("Loading theme settings from \"%s\"", {settings});
    ReadThemeSettings(settings, *values);
  }
  const std::string properties = dir + "theme.properties";
  if (FileExists(properties)) {
    LogMain("Loading theme properties from \"%s\"", {properties});
    ReadThemePropertyLines(properties, *values);
  }
  // Null tells the constructor there is nothing to merge, whether the files were absent or held no
  // values.
  if (values->Count() == 0) return nullptr;
  return values;
}

TResourceStack::TResourceStack(const std::string& default_theme_folder, const std::string& theme_folder)
    : theme_(std::make_shared<TThemeData>()) {
  TThemeData& t = *theme_;
  t.ThemeFolder = WithSlash(theme_folder);
  t.DefaultThemeFolder = WithSlash(default_theme_folder);
  t.ThemeProperties = TDictionary::CreateUncounted();
  t.RuntimeVariables = TDictionary::CreateUncounted();
  LogMain("Theme directory = \"%s\" : default theme directory = \"%s\"", {t.ThemeFolder, t.DefaultThemeFolder});
  // False when both names mean the same folder, which would otherwise be loaded twice, or when the
  // chosen folder does not exist; the default theme then stands alone.
  const bool own_theme = !SameText(t.ThemeFolder, t.DefaultThemeFolder) && FolderExists(t.ThemeFolder);
  std::unique_ptr<TDictionary> theme_options;
  if (own_theme) theme_options = LoadThemeProperties(t.ThemeFolder);
  std::unique_ptr<TDictionary> default_options = LoadThemeProperties(t.DefaultThemeFolder);
  // The default theme's values go in first and the chosen theme's after, and both before LoadList
  // hands the dictionary to a list.
  if (default_options) t.ThemeProperties->CopyFrom(default_options.get());
  if (theme_options) t.ThemeProperties->CopyFrom(theme_options.get());
  if (own_theme) {
    t.LoadList(t.ThemeFolder + "custom.resources", false);
    t.LoadList(t.ThemeFolder + "default.resources", false);
    t.IndexFolder(t.ThemeFolder);
  }
  // The default theme is required, unlike the chosen one, so its absence stops construction.
  if (!FolderExists(t.DefaultThemeFolder))
    throw std::runtime_error(Format("The default theme directory \"%s\" does not exist.", {t.DefaultThemeFolder}));
  t.LoadList(t.DefaultThemeFolder + "custom.resources", false);
  // Goes to DefaultList, so it is searched after the other lists, the screen's own included.
  t.LoadList(t.DefaultThemeFolder + "default.resources", true);
  t.IndexFolder(t.DefaultThemeFolder);
}

TResourceStack::~TResourceStack() = default;

std::unique_ptr<TResourceStack> TResourceStack::CreateChild(const TResourceStack& parent) {
  std::unique_ptr<TResourceStack> child(new TResourceStack());
  // Shares the data and does not copy it. The parent's screen list is not handed on, so the child
  // starts without one.
  child->theme_ = parent.theme_;
  child->is_child_ = true;
  child->ScreenArea = parent.ScreenArea;
  child->Translator = parent.Translator;
  return child;
}

void TResourceStack::AddScreenResources(const std::string& file_name) {
  if (!FileExists(file_name)) return;
  // Replaces an earlier screen list, which ends the life of pointers ListsInOrder returned to it;
  // a missing file leaves that list in place.
  screen_list_ = std::make_unique<TResourceList>(file_name, theme_->ThemeProperties.get());
}

const TResourceList* TResourceStack::DefaultList() const { return theme_->DefaultList.get(); }
const std::vector<std::pair<std::string, std::unique_ptr<TResourceList>>>& TResourceStack::ThemeLists() const {
  return theme_->ThemeLists;
}
const std::vector<std::string>& TResourceStack::ThemeFiles() const { return theme_->ThemeFiles; }
const std::string& TResourceStack::ThemeFolder() const { return theme_->ThemeFolder; }
const std::string& TResourceStack::DefaultThemeFolder() const { return theme_->DefaultThemeFolder; }
TDictionary* TResourceStack::ThemeProperties() const { return theme_->ThemeProperties.get(); }
TDictionary* TResourceStack::RuntimeVariables() const { return theme_->RuntimeVariables.get(); }

// Theme lists come first, so they override the screen's list, which in turn overrides the default
// theme's default.resources. The pointers are borrowed from the stack.
std::vector<const TResourceList*> TResourceStack::ListsInOrder() const {
  std::vector<const TResourceList*> lists;
  for (const auto& entry : theme_->ThemeLists) lists.push_back(entry.second.get());
  if (screen_list_) lists.push_back(screen_list_.get());
  if (theme_->DefaultList) lists.push_back(theme_->DefaultList.get());
  return lists;
}

const std::string* TResourceStack::FindIndexedFile(std::string_view file_name, std::string_view extension) const {
  // Folds ASCII names in a buffer on the stack; look-ups run on every screen
  // build and every template and resource reference.
  char buffer[256];
  std::string folded;
  std::string_view key;
  const size_t length = file_name.size() + extension.size();
  bool ascii = length <= sizeof buffer;
  unsigned char high = 0;
  if (ascii) {
    char* out = buffer;
    for (std::string_view part : {file_name, extension})
      for (char c : part) {
        // Gathers the top bits of all bytes, so one test after the loop tells whether the buffer
        // is usable.
        high |= static_cast<unsigned char>(c);
        *out++ = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
      }
    ascii = high < 0x80;
  }
  if (ascii) {
    key = std::string_view(buffer, length);
  } else {
    folded = FoldKey(std::string(file_name).append(extension));
    key = folded;
  }
  auto it = theme_->FileIndex.find(key);
  // Points into ThemeFiles, so it must not outlive the shared theme data.
  return it == theme_->FileIndex.end() ? nullptr : &theme_->ThemeFiles[it->second];
}

Variant TResourceStack::GetVariable(std::string_view name) const {
  // A runtime value hides a file variable of the same name.
  if (const Variant* value = theme_->RuntimeVariables->FindValue(name)) return *value;
  return GetFileVariable(*this, name);
}

void TResourceStack::SetVariable(std::string_view name, const Variant& value) {
  theme_->RuntimeVariables->SetValue(name, value);
}

bool FindThemeFile(const TResourceStack& stack, int kind, const std::string& name, std::string& path) {
  // One pass finds the file-name part, its dot and any wildcard.
  size_t start = 0;
  bool dot = false, wildcard = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/' || c == '\\') {
      start = i + 1;
      // A dot or wildcard in a folder name does not count: "skins.v2/main" is searched as "main"
      // plus the extension, in whatever folder it was indexed.
      dot = wildcard = false;
    } else if (c == '.') {
      dot = true;
    } else if (c == '*' || c == '?') {
      wildcard = true;
    }
  }
  const std::string_view file_name = std::string_view(name).substr(start);
  std::string_view extension;
  // Any dot in the file name counts as an extension, so "main.v2" is searched unchanged and kind
  // is not looked at.
  if (!dot) {
    // kind is the index here, so the order must follow the tfk values.
    static const char* const kExtensions[] = {".resources", ".screen", ".template"};
    if (kind < 0 || kind > 2) {
      path = name;
      return false;
    }
    extension = kExtensions[kind];
  }
  const std::string* found = nullptr;
  if (wildcard) {
    // A name holding wildcards matches as the file mask it is.
    const std::string mask = "*/" + std::string(file_name) + std::string(extension);
    for (const std::string& candidate : stack.ThemeFiles())
      if (MatchesFileMask(candidate, mask)) {
        found = &candidate;
        break;
      }
  } else {
    found = stack.FindIndexedFile(file_name, extension);
  }
  path = found ? *found : name;
  return found != nullptr;
}

bool FindScreenFile(const TResourceStack& stack, const std::string& name, std::string& path) {
  return FindThemeFile(stack, tfkScreen, name, path);
}

bool FindResourcesFile(const TResourceStack& stack, const std::string& name, std::string& path) {
  return FindThemeFile(stack, tfkResources, name, path);
}

bool FindTemplateFile(const TResourceStack& stack, const std::string& name, std::string& path) {
  if (FindThemeFile(stack, tfkTemplate, name, path)) return true;
  // True can therefore mean that default.template was found and not the one asked for; on failure
  // path holds "default.template".
  return FindThemeFile(stack, tfkTemplate, "default.template", path);
}

ComPtr<TDictionary> FindResource(const TResourceStack& stack, std::string_view name, std::string_view kind,
                                 std::string_view fallback, bool use_defaults, std::string* folder) {
  if (Trim(name).empty() && !use_defaults) return nullptr;
  const TResourceList* default_list = stack.DefaultList();
  for (const TResourceList* list : stack.ListsInOrder()) {
    // Built-in values may come from the default list alone. It is last, so they cannot hide a real
    // item in another list; with no default list loaded, none are given.
    const bool defaults = list == default_list && use_defaults;
    if (ComPtr<TDictionary> item = list->Lookup(name, kind, fallback, defaults)) {
      if (folder) *folder = list->Folder();
      return item;
    }
  }
  return nullptr;
}

TXMLNodeWrapper FindResourceNode(const TResourceStack& stack, std::string_view name) {
  for (const TResourceList* list : stack.ListsInOrder())
    if (TXMLNodeWrapper node = list->FindNode(name)) return node;
  return {};
}

Variant GetFileVariable(const TResourceStack& stack, std::string_view name) {
  // HasVariable is asked first so that a variable defined as empty text ends the search; an
  // undefined one also comes out as empty text.
  for (const TResourceList* list : stack.ListsInOrder())
    if (list->HasVariable(name)) return list->GetVariable(name, Variant(""));
  return Variant("");
}

Variant ResolveVariableRef(const TResourceStack& stack, const Variant& value) {
  std::string text;
  try {
    text = VariantToString(value);
  } catch (const VariantConversionError&) {
    // A value with no text form cannot be a reference and goes back unchanged.
    return value;
  }
  if (text.empty() || text[0] != '$') return value;
  // Asks the files alone, so variables from SetVariable do not answer "$" references, and an
  // unknown name turns into empty text.
  return GetFileVariable(stack, std::string_view(text).substr(1));
}

void FillAttributeItem(const TResourceStack& stack, _xmlNode* node, ISolvanItem* item) {
  if (!node || !item) return;
  struct Freer {
    void operator()(xmlChar* p) const { xmlFree(p); }
  };
  // A plain item is filled directly, without a key Variant per attribute.
  TDictionary* plain = typeid(*item) == typeid(TDictionary) ? static_cast<TDictionary*>(item) : nullptr;
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    // The usual attribute holds one text node, read in place; others
    // (entity references) are joined by the parser.
    const xmlNode* only = attr->children;
    // Declared outside the branch because value is a view into this text and is still read after
    // it.
    std::unique_ptr<xmlChar, Freer> joined;
    std::string_view value;
    if (only && only->type == XML_TEXT_NODE && !only->next) {
      if (only->content) value = reinterpret_cast<const char*>(only->content);
    } else {
      joined.reset(xmlNodeListGetString(node->doc, attr->children, 1));
      if (joined) value = reinterpret_cast<const char*>(joined.get());
    }
    // An empty attribute is left out as if it were not written; one whose reference resolves to
    // empty text is still set.
    if (value.empty()) continue;
    const Variant resolved = value[0] == '$' ? GetFileVariable(stack, value.substr(1)) : Variant(value);
    const char* name = reinterpret_cast<const char*>(attr->name);
    if (plain)
      plain->SetValue(name, resolved);
    else
      OleCheckText(item->put_Values(Variant(name), resolved), "FillAttributeItem");
  }
}

std::unique_ptr<TDictionary> ReadAttributeItem(const TResourceStack& stack, _xmlNode* node) {
  auto item = TDictionary::CreateUncounted();
  // A null node adds nothing, so the caller gets an empty item and not null.
  FillAttributeItem(stack, node, item.get());
  return item;
}

std::string solvan::screens::ResourceText(const TDictionary& item, std::string_view name) {
  const Variant* value = item.FindValue(name);
  // Missing, Empty and Null all read as empty text, so callers can test for an absent attribute
  // with empty(); other values must convert or VariantToString raises.
  if (!value || value->IsEmpty() || value->IsNull()) return std::string();
  return VariantToString(*value);
}
