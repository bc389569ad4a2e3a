/*
 * Checks the fallbacks of ItemValue and ItemText against a TDictionary used as the item. The cases
 * separate a missing name, a stored null, a stored empty value and a null item pointer, since
 * these reach the default by different routes.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/objects/item.h"
#include "foundation/plugin_kit/message_helpers.h"

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;

namespace {

// What a plug-in reads from an item, kind by kind: text where there is one,
// the default where a value is missing, empty, null or has no text form.
TEST(ItemValues, TextOfEachKindOfValue) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("title", Variant("Blue"));
  item->SetValue("track", Variant(int32_t(7)));
  item->SetValue("played", Variant(true));
  item->SetValue("nothing", Variant::Null());
  item->SetValue("blank", Variant());
  // An array has no text form, so this entry exercises the conversion error that ItemText catches.
  item->SetValue("names", Variant(SafeArray::OfStrings({"a", "b"})));
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"title", "Blue"}, {"track", "7"}, {"nothing", "-"}, {"blank", "-"}, {"names", "-"}, {"missing", "-"},
  };
  // The "-" default differs from every stored text, so a fallback cannot pass for a real value;
  // the name is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(ItemText(item.get(), c.name, "-"), c.text) << c.name;
  EXPECT_EQ(ItemText(item.get(), "missing"), "");
  // Only asks for some text, without fixing how a boolean is spelled.
  EXPECT_FALSE(ItemText(item.get(), "played").empty());
}

TEST(ItemValues, NoItemGivesTheDefaults) {
  EXPECT_EQ(ItemText(nullptr, "title", "none"), "none");
  EXPECT_EQ(solvan::oleauto::VariantToString(ItemValue(nullptr, "title", Variant("x"))), "x");
}

TEST(ItemValues, AnEmptyStoredValueGivesTheDefaultValue) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("blank", Variant());
  item->SetValue("size", Variant(int32_t(3)));
  EXPECT_EQ(solvan::oleauto::VariantToString(ItemValue(item.get(), "blank", Variant("d"))), "d");
  // A stored 3 must win over the default "d".
  EXPECT_EQ(solvan::oleauto::VariantToString(ItemValue(item.get(), "size", Variant("d"))), "3");
  // With no default given, a missing name reads as null.
  EXPECT_TRUE(ItemValue(item.get(), "missing").IsNull());
}

}  // namespace
