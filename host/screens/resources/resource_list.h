// One loaded resource file (".resources"): an XML file of a theme naming the
// colours, gradients, borders, fonts, text formats, images, sounds, pens,
// image formats and frames that screens refer to, its variables, and the raw
// elements of its menu modes and selections.
//
//   <resources>
//     <colors> <accent r="40" g="80" b="200"/> </colors>
//     <fonts> <title typeface="Arial" size="$big"/> </fonts>
//     <variables> <big value="24"/> </variables>
//     <menu_modes> <grid columns="4" preset="base"/> </menu_modes>
//   </resources>
//
// The document is parsed once and processed by the conditional XML against
// the theme's options; a list is read-only afterwards. All ten resource kinds
// share one namespace per file, variables have their own, menu modes and
// selections a third; names compare without regard to case.
//
// Threading: user-interface thread only (lists are not locked).
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/objects/item.h"

struct _xmlDoc;
struct _xmlNode;

// A reference to an element of a loaded resource file that keeps its document
// alive, so a menu mode or selection may outlive the list that found it.
struct TXMLNodeWrapper {
  std::shared_ptr<_xmlDoc> Document;
  _xmlNode* Node = nullptr;
  explicit operator bool() const { return Node != nullptr; }
};

// Every failure of loading a resource file (parse errors, duplicate names).
class EResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace solvan::screens {

// The ten resource kinds, as lookups name them.
inline constexpr const char* kResourceKinds[] = {"color", "gradient", "border", "font", "text_format",
                                                "image", "sound", "pen", "image_format", "frame"};

}  // namespace solvan::screens

class TResourceList {
 public:
  // Parses the file and runs the conditional XML with condition_item (may be
  // null). Raises EResourceError: "Failed to load resource file "<path>" :
  // <message>" for an unreadable or malformed file, and "Resource file
  // "<path>" contains more than one resource with the name "<name>"" (or
  // "... more than one menu mode or selection ...") for duplicates.
  TResourceList(const std::string& file_name, ISolvanItem* condition_item);
  ~TResourceList();
  TResourceList(const TResourceList&) = delete;
  TResourceList& operator=(const TResourceList&) = delete;

  // A new counted copy of the resource (the stored one is never handed out):
  // name trimmed (the fallback when empty), parameters written after it in
  // parentheses ("title(size=30)", "(r=255,g=0,b=0)") copied over it, the
  // built-in defaults of the kind when nothing of that kind is found and
  // use_defaults is on; null when nothing is found.
  solvan::com::ComPtr<TDictionary> Lookup(std::string_view name, std::string_view kind, std::string_view fallback,
                             bool use_defaults) const;
  // The menu-mode or selection element of that name; empty when none.
  TXMLNodeWrapper FindNode(std::string_view name) const;
  bool HasVariable(std::string_view name) const;
  solvan::oleauto::Variant GetVariable(std::string_view name, const solvan::oleauto::Variant& def) const;
  // The folder of the file, with its trailing "/".
  std::string Folder() const;
  const std::string& FileName() const { return file_name_; }

 private:
  solvan::com::ComPtr<TDictionary> Find(std::string_view name, std::string_view kind, bool use_defaults) const;

  // Keys are the names in folded case.
  std::shared_ptr<_xmlDoc> document_;
  std::unordered_map<std::string, std::unique_ptr<TDictionary>> resources_;
  std::unique_ptr<TDictionary> variables_;
  std::unordered_map<std::string, std::unique_ptr<TDictionary>> defaults_;
  std::unordered_map<std::string, _xmlNode*> nodes_;
  std::string file_name_;
};

namespace solvan::screens {

// The attribute values of a lookup's parameter text ("size=30, name='a,b'"):
// spaces removed, entries separated by commas, a value in single quotes may
// hold commas (a doubled quote inside stands for one). Entries without "="
// are dropped.
std::vector<std::pair<std::string, std::string>> ParseResourceParameters(std::string_view text);

}  // namespace solvan::screens
