/*
 * Checks conversions between variants and plain values, and the reading of XML attributes with
 * defaults. Most tests walk a table and compare a converted value with the expected one, so the
 * fallback rules can be read from the rows. The string array tests go both ways, from strings to
 * an array and from an array to a quoted list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/variant_utils.h"
#include "foundation/xml/xml_binding.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::xml::LoadXMLDocumentFromText;

namespace {

TEST(VariantConversions, IntegerTable) {
  struct Case {
    Variant value;
    int32_t expected;
  };
  // A text must be a whole integer, though blanks around it are allowed, and a real must have no
  // fraction: 3.0 gives 3, but 3.7 gives the fallback. So does 99999999999, which does not fit 32
  // bits.
  const Case cases[] = {
      {Variant(42), 42},          {Variant("17"), 17},      {Variant(" -5 "), -5},
      {Variant(3.7), -1},         {Variant("3.7"), -1},     {Variant("abc"), -1},
      {Variant(), -1},            {Variant::Null(), -1},    {Variant(""), -1},
      {Variant("99999999999"), -1}, {Variant(true), -1},   {Variant(3.0), 3},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(VarToIntDef(cases[i].value, -1), cases[i].expected) << i;
}

TEST(VariantConversions, BooleanTable) {
  struct Case {
    Variant value;
    bool def, expected;
  };
  // Each row that converts carries the opposite default, so a fallback cannot pass for a
  // conversion. Null and an unknown word keep the default.
  const Case cases[] = {
      {Variant("True"), false, true}, {Variant("false"), true, false}, {Variant(0), true, false},
      {Variant(2), false, true},      {Variant::Null(), true, true},   {Variant("maybe"), true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(VarToBoolDef(c.value, c.def), c.expected);
}

TEST(VariantConversions, StringsToVariantArray) {
  // No strings give Null, not an array without elements, so a caller must check before asking for
  // bounds.
  EXPECT_TRUE(StringsToVariantArray({}).IsNull());
  Variant v = StringsToVariantArray({"plain", "preview", "single"});
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.array().LowerBound(), 0);
  EXPECT_EQ(v.array().UpperBound(), 2);
  EXPECT_EQ(v.array().ElementType(), VT_BSTR);
  EXPECT_EQ(VariantToString(v.array().Get(1)), "preview");
}

TEST(VariantConversions, VariantArrayToQuotedList) {
  struct Case {
    Variant value;
    std::string expected;
  };
  // Values that are no array give an empty text, as does an array without elements. Each element
  // is quoted and inner quotes are doubled, so commas and blanks stay inside their element.
  const Case cases[] = {
      {Variant::Null(), ""},
      {Variant("/not/a/list/"), ""},
      {Variant(solvan::oleauto::SafeArray::OfStrings({})), ""},
      {StringsToVariantArray({"/a/"}), "\"/a/\""},
      {StringsToVariantArray({"/a b/", "/c,d/", "/say \"hi\"/"}), "\"/a b/\",\"/c,d/\",\"/say \"\"hi\"\"/\""},
      {Variant(solvan::oleauto::SafeArray::OfVariants({Variant(7), Variant::Null()}, 1)), "\"7\",\"\""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(VariantArrayToQuotedList(cases[i].value), cases[i].expected) << i;
}

TEST(XmlAttributes, ValuesAndDefaults) {
  ComPtr<IXMLDocument> doc = LoadXMLDocumentFromText("<item enabled=\"True\" empty=\"\" size=\"12\"/>");
  ComPtr<IXMLNode> node = doc->GetDocumentElement();
  EXPECT_EQ(VariantToString(GetXmlAttribute(node.get(), "size")), "12");
  EXPECT_EQ(VariantToString(GetXmlAttribute(node.get(), "missing")), "");
  EXPECT_EQ(VariantToString(GetXmlAttributeDef(node.get(), "enabled", Variant("False"))), "True");
  // An attribute that is present but empty takes the default, just like a missing one.
  EXPECT_EQ(VariantToString(GetXmlAttributeDef(node.get(), "empty", Variant("False"))), "False");
  EXPECT_EQ(VariantToString(GetXmlAttributeDef(node.get(), "missing", Variant(5))), "5");
  EXPECT_EQ(VariantToString(GetXmlAttributeDef(nullptr, "size", Variant(5))), "5");
}

}  // namespace
