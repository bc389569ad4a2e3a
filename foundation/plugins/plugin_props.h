// Property definitions that plug-ins fill, and the conversion of configured
// texts into the typed values a plug-in is given.
#pragma once

#include "foundation/text_utils.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/configuration.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

// One definition; counted, starting at 0 references.
class TPluginProp : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanPluginProperty> {
 public:
  TPluginProp();
  static solvan::com::ComPtr<TPluginProp> Create();

  HRESULT get_Name(std::string* name) override;
  HRESULT put_Name(const std::string& name) override;
  HRESULT get_Caption(std::string* caption) override;
  HRESULT put_Caption(const std::string& caption) override;
  HRESULT get_HelpText(std::string* help_text) override;
  HRESULT put_HelpText(const std::string& help_text) override;
  HRESULT get_DataType(std::string* type_name) override;
  // Stored with its ASCII letters in lower case.
  HRESULT put_DataType(const std::string& type_name) override;
  HRESULT get_DefaultValue(solvan::oleauto::Variant* value) override;
  HRESULT put_DefaultValue(const solvan::oleauto::Variant& value) override;
  HRESULT get_Choices(solvan::oleauto::Variant* choices) override;
  HRESULT put_Choices(const solvan::oleauto::Variant& choices) override;
  HRESULT get_Flag(VARIANT_BOOL* flag) override;
  HRESULT put_Flag(VARIANT_BOOL flag) override;
  HRESULT get_GroupCaption(std::string* caption) override;
  HRESULT put_GroupCaption(const std::string& caption) override;
  // The definition's own item, by reference.
  HRESULT get_ChoiceCaptions(ISolvanItem** captions) override;
  HRESULT get_Flag2(VARIANT_BOOL* flag) override;
  HRESULT put_Flag2(VARIANT_BOOL flag) override;

 private:
  std::string name_, caption_, help_text_, type_name_, group_caption_;
  solvan::oleauto::Variant default_value_ = solvan::oleauto::Variant::Null();
  solvan::oleauto::Variant choices_ = solvan::oleauto::Variant::Null();
  VARIANT_BOOL flag_ = VARIANT_FALSE;
  VARIANT_BOOL flag2_ = VARIANT_FALSE;
  solvan::com::ComPtr<ISolvanItem> choice_captions_;
};

// The type names by index; index 0 (the empty text) stands for every name
// that is not in the table.
inline constexpr std::array<std::string_view, 20> PropertyTypeNames = {
    "",       "string",     "int",      "bool",   "float",    "date",        "time",
    "section", "folder",    "folderlist", "stringlist", "file", "custom",  "password",
    "function", "launcher", "screen-file", "image-file", "sound-file", "tv-lineup"};

enum TPropertyType : int {
  ptOther = 0, ptString, ptInt, ptBool, ptFloat, ptDate, ptTime, ptSection, ptFolder, ptFolderList,
  ptStringList, ptFile, ptCustom, ptPassword, ptFunction, ptLauncher, ptScreenFile, ptImageFile,
  ptSoundFile, ptTvLineup
};

// The index of the name in PropertyTypeNames (ASCII letters without regard
// to case); 0 when it is not there.
int FindPropertyType(std::string_view type_name);
int GetPropertyTypeCode(ISolvanPluginProperty* definition);

namespace solvan::plugins {

// Comma text: entries separated by commas or white space, double quotes
// around an entry that holds either (a doubled quote stands for one).
inline std::vector<std::string> CommaTextToStrings(std::string_view text) { return solvan::text::SplitCommaText(text); }
inline std::string StringsToCommaText(const std::vector<std::string>& entries) { return solvan::text::JoinCommaText(entries); }

// The configured text converted by a type: whole numbers, "True", numbers
// with ".", the locale's short date and time forms, comma text as an array
// of texts; invalid texts give the type's zero value, other types the text.
solvan::oleauto::Variant ConvertPropertyText(int type_code, const std::string& text);

}  // namespace solvan::plugins

class TPluginPropList {
 public:
  TPluginPropList() = default;
  virtual ~TPluginPropList() = default;

  void Add(ISolvanPluginProperty* definition) { items_.emplace_back(definition); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Raises std::out_of_range outside 0..Count()-1.
  solvan::com::ComPtr<ISolvanPluginProperty> GetItem(int32_t index) const;
  // The first definition with that name (without regard to case); -1 when none.
  int32_t IndexOfName(const std::string& name) const;

  solvan::oleauto::Variant ConvertValue(int32_t index, const std::string& text) const;
  // Defaults first, in list order, then every configured value that has a
  // definition, converted by its type; configured names without one are dropped.
  solvan::com::ComPtr<ISolvanItem> BuildValues(ISolvanItem* configured) const;
  solvan::com::ComPtr<ISolvanItem> BuildSettingValues(IPluginproperties* configured) const;

 private:
  solvan::com::ComPtr<ISolvanItem> Build(const std::vector<std::pair<std::string, std::string>>& configured) const;

  std::vector<solvan::com::ComPtr<ISolvanPluginProperty>> items_;
};
