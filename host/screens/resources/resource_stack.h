// The resource stack: the loaded form of the selected theme over the default
// theme. A theme is a folder below the themes folder holding screen
// (".screen"), template (".template") and resource (".resources") files in
// any subfolder, and the options files "theme.settings" and
// "theme.properties"; whatever the selected theme leaves out comes from the
// default theme.
//
// The host makes one root stack (TResourceMgr) per theme load; every screen
// gets a child stack that shares all of it and adds the screen's own resource
// file. Resources resolve in this order: the theme's "custom.resources", the
// theme's "default.resources", the default theme's "custom.resources", the
// screen's own file, the default theme's "default.resources", then (with use
// defaults) the built-in defaults of the kind.
//
// File names are matched without regard to case, with "\" or "/" as folder
// delimiter, from an index built once per load: files added later are found
// after the next theme load.
//
// Threading: user-interface thread only; nothing is locked. A child shares
// its root's data by reference counting, so destroying the root first is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/objects/item.h"
#include "host/screens/resources/resource_list.h"
#include "interfaces/host.h"

// Kinds of theme files; a bare name receives the kind's extension.
enum TThemeFileKind : int { tfkResources = 0, tfkScreen = 1, tfkTemplate = 2 };

class TResourceStack {
 public:
  // Loads both themes (folders with or without trailing "/"). Raises
  // std::runtime_error "The default theme directory "<folder>" does not
  // exist." and the EResourceError of a broken resource file.
  TResourceStack(const std::string& default_theme_folder, const std::string& theme_folder);
  virtual ~TResourceStack();
  TResourceStack(const TResourceStack&) = delete;
  TResourceStack& operator=(const TResourceStack&) = delete;

  // A stack for one screen: everything of the parent but the screen list;
  // ScreenArea and Translator are copied.
  static std::unique_ptr<TResourceStack> CreateChild(const TResourceStack& parent);

  // Loads the screen's own resource file (nothing when it does not exist),
  // replacing an earlier one. Raises EResourceError for a broken file.
  void AddScreenResources(const std::string& file_name);

  // Run-time variables first, then those of the resource files; "" when none.
  solvan::oleauto::Variant GetVariable(std::string_view name) const;
  // Shared by the root and all its children.
  void SetVariable(std::string_view name, const solvan::oleauto::Variant& value);

  // Width x height of the main window's client area; 0 until the host sets it.
  uint32_t ScreenArea = 0;
  solvan::com::ComPtr<ITranslator> Translator;

  bool IsChild() const { return is_child_; }
  const TResourceList* DefaultList() const;
  const TResourceList* ScreenList() const { return screen_list_.get(); }
  // (file path, list): theme custom, theme default, default-theme custom.
  const std::vector<std::pair<std::string, std::unique_ptr<TResourceList>>>& ThemeLists() const;
  // Every indexed file: the theme's, then the default theme's, breadth-first.
  const std::vector<std::string>& ThemeFiles() const;
  const std::string& ThemeFolder() const;
  const std::string& DefaultThemeFolder() const;
  // The merged theme options; the condition item of every resource file.
  TDictionary* ThemeProperties() const;
  TDictionary* RuntimeVariables() const;

  // The lists in lookup order: theme lists, screen list, default list.
  std::vector<const TResourceList*> ListsInOrder() const;
  // The first indexed file named file_name + extension (folded-case match);
  // null if none.
  const std::string* FindIndexedFile(std::string_view file_name, std::string_view extension = {}) const;

 private:
  struct TThemeData;
  TResourceStack() = default;
  std::shared_ptr<TThemeData> theme_;
  std::unique_ptr<TResourceList> screen_list_;
  bool is_child_ = false;
};

// The host's instance of the stack; adds nothing.
class TResourceMgr : public TResourceStack {
 public:
  using TResourceStack::TResourceStack;
};

// The merged options of "theme.settings" (the "default_value" of every
// "property" element under its "name") and "theme.properties" (name=value
// lines) in folder; null when neither gives a value.
std::unique_ptr<TDictionary> LoadThemeProperties(const std::string& folder);

// The first theme file of that name (folder part dropped, the kind's
// extension added to a bare name). False, with path := name, when none.
bool FindThemeFile(const TResourceStack& stack, int kind, const std::string& name, std::string& path);
bool FindScreenFile(const TResourceStack& stack, const std::string& name, std::string& path);
bool FindResourcesFile(const TResourceStack& stack, const std::string& name, std::string& path);
// A missing name gives the theme's "default.template".
bool FindTemplateFile(const TResourceStack& stack, const std::string& name, std::string& path);

// The resource of that name and kind ("color", "font", ...) as a new counted
// copy the caller may change, and the folder (with "/") of the file that held
// it; null when none answers. An empty name without use_defaults is none.
solvan::com::ComPtr<TDictionary> FindResource(const TResourceStack& stack, std::string_view name, std::string_view kind,
                                 std::string_view fallback, bool use_defaults, std::string* folder = nullptr);
inline solvan::com::ComPtr<TDictionary> LookupResource(const TResourceStack& stack, std::string_view name, std::string_view kind,
                                          std::string_view fallback, bool use_defaults) {
  return FindResource(stack, name, kind, fallback, use_defaults, nullptr);
}
// The raw element of a menu mode or selection; empty when none.
TXMLNodeWrapper FindResourceNode(const TResourceStack& stack, std::string_view name);
// A variable of the resource files (run-time variables not consulted); "" when none.
solvan::oleauto::Variant GetFileVariable(const TResourceStack& stack, std::string_view name);
// A text beginning with "$" is the file variable it names; anything else as it is.
solvan::oleauto::Variant ResolveVariableRef(const TResourceStack& stack, const solvan::oleauto::Variant& value);
// Stores every non-empty attribute of node in item, with "$" references resolved.
void FillAttributeItem(const TResourceStack& stack, _xmlNode* node, ISolvanItem* item);
namespace solvan::screens {

// The value's text; empty when the item has no such value (or it is Null).
std::string ResourceText(const TDictionary& item, std::string_view name);

}  // namespace solvan::screens

// A new uncounted item of the node's attributes (FillAttributeItem).
std::unique_ptr<TDictionary> ReadAttributeItem(const TResourceStack& stack, _xmlNode* node);
