/*
 * Checks how COM objects are bound to plug-in records and how property values reach them. The
 * PluginBinding tests create fixture objects, bind them through BindPlugin and compare the calls
 * journaled by the fixture libraries, for early-bound, late-bound, raising and unbound records.
 * The PluginProps tests need no plug-in object: they convert configured texts by type and merge
 * them with defaults. The last test covers the comma text form of string lists.
 */
#include "foundation/objects/item.h"
#include "foundation/variant_utils.h"
#include "foundation/plugins/installed_plugins.h"
#include "host/runtime/plugins/plugin_binding.h"
#include "foundation/plugins/plugin_props.h"
#include "host/runtime/plugins/tests/plugin_test_env.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantEquals;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantTypeName;

namespace {

class PluginBinding : public TPluginTestBase {
 protected:
  void SetUp() override {
    TPluginTestBase::SetUp();
    RegisterComFile(FIXTURE_EARLY);
    RegisterComFile(FIXTURE_DISPATCH);
    // The tests compare whole journals, so calls from earlier tests have to be dropped.
    Journal(FIXTURE_EARLY).clear();
    Journal(FIXTURE_DISPATCH).clear();
  }
  static std::unique_ptr<TExternalPlugin> Bind(const CLSID& clsid) {
    // The ComPtr from CreateComObject is gone when this statement ends, so the returned record
    // lives on its own reference to the object.
    return BindPlugin("fixture", CreateComObject<IUnknown>(clsid).get());
  }
  // Spells one argument the way the fixture journals it: a space, "ref-" if it came by reference,
  // then the type name.
  static std::string Kind(VARTYPE vt, bool by_ref) { return std::string(by_ref ? " ref-" : " ") + VariantTypeName(vt); }
};

TEST_F(PluginBinding, BindsEarlyLateOrNot) {
  // Since this object answers both interfaces, the cast shows that ISolvanPlugin wins over
  // IDispatch.
  EXPECT_TRUE(dynamic_cast<TBoundPlugin*>(Bind(CLSID_FixtureGeneral).get()));  // answers both
  EXPECT_TRUE(dynamic_cast<TDispatchPlugin*>(Bind(CLSID_FixtureDispatch).get()));
  try {
    Bind(CLSID_FixtureNeither);
    ADD_FAILURE() << "bound";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to load import plugin : COM object does not support ISolvanPlugin or IDispatch");
  }
}

TEST_F(PluginBinding, LateBoundCallsPassReferencesAndAnswersComeBack) {
  auto record = Bind(CLSID_FixtureDispatch);
  std::unique_ptr<TPluginPropList> definitions = GetPropertyDefinitions(*record);
  ASSERT_EQ(definitions->Count(), 1);
  std::string name;
  definitions->GetItem(0)->get_Name(&name);
  EXPECT_EQ(name, "speed");

  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  // The old text and the true flag below are the opposite of what is expected, so the test fails
  // if the call leaves either alone.
  std::string error_text = "stale";
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(record->SetProperties(values.get(), &error_text, &ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_text, "late values refused");

  std::string value = "x";
  VARIANT_BOOL done = VARIANT_FALSE;
  EXPECT_EQ(record->EditCustomProperty(7, "t", &value, &done), S_OK);
  EXPECT_TRUE(done);
  // The question mark is added to the caller's own "x", which shows that the text travels in as
  // well as out.
  EXPECT_EQ(value, "x?");

  // One definition makes two GetProperty entries, the second answering false. Index and number
  // arrive as references to a 32-bit integer, objects by value, and the strings the plug-in may
  // write as string references.
  const std::vector<std::string> expected = {
      "GetProperty" + Kind(VT_I4, true) + Kind(VT_DISPATCH, false),
      "GetProperty" + Kind(VT_I4, true) + Kind(VT_DISPATCH, false),
      "SetProperties" + Kind(VT_DISPATCH, false) + Kind(VT_BSTR, true),
      "EditCustomProperty" + Kind(VT_I4, true) + Kind(VT_BSTR, false) + Kind(VT_BSTR, true)};
  EXPECT_EQ(Journal(FIXTURE_DISPATCH), expected);

  // Unbound: nothing is called and the message goes on to the next record.
  record->Unbind();
  VARIANT_BOOL go_on = VARIANT_FALSE;
  EXPECT_EQ(record->HandleMessage(nullptr, nullptr, &go_on), S_OK);
  EXPECT_TRUE(go_on);
  // The same size as before shows that the unbound record made no call.
  EXPECT_EQ(Journal(FIXTURE_DISPATCH).size(), expected.size());
}

TEST_F(PluginBinding, LateBoundFailuresOfPropertyCallsAnswerFalse) {
  auto record = Bind(CLSID_FixtureDispatchRaising);
  // The raise at index 1 is swallowed and reads as the end of the list, so there are no
  // definitions and no exception.
  EXPECT_EQ(GetPropertyDefinitions(*record)->Count(), 0);
  ComPtr<TDictionary> values = TDictionary::CreateCounted();
  std::string error_text;
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(record->SetProperties(values.get(), &error_text, &ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_text, "");
}

TEST_F(PluginBinding, EarlyBoundRecordForwardsAndFailsWhenUnbound) {
  auto record = Bind(CLSID_FixtureGeneral);
  std::unique_ptr<TPluginPropList> definitions = GetPropertyDefinitions(*record);
  ASSERT_EQ(definitions->Count(), 3);
  std::string type;
  definitions->GetItem(0)->get_DataType(&type);
  EXPECT_EQ(type, "int");  // written "Int"
  EXPECT_EQ(Journal(FIXTURE_EARLY),
            (std::vector<std::string>{"GetProperty 1", "GetProperty 2", "GetProperty 3", "GetProperty 4"}));
  std::string value = "v";
  VARIANT_BOOL done = VARIANT_FALSE;
  EXPECT_EQ(record->EditCustomProperty(2, "t", &value, &done), S_OK);
  EXPECT_EQ(value, "v!");

  record->Unbind();
  VARIANT_BOOL more = VARIANT_TRUE;
  ComPtr<TPluginProp> property = TPluginProp::Create();
  // Unlike a late-bound record, which answers S_OK and false when unbound, this one reports a
  // failure. Messages still go on, as the next check shows.
  EXPECT_TRUE(FAILED(record->GetProperty(1, property.get(), &more)));
  VARIANT_BOOL go_on = VARIANT_FALSE;
  EXPECT_EQ(record->HandleMessage(nullptr, nullptr, &go_on), S_OK);
  EXPECT_TRUE(go_on);
}

// ---- Properties ----

class PluginProps : public TPluginTestBase {};

TEST_F(PluginProps, ConvertsConfiguredTextsByType) {
  // Takes a vector so that the rows below can pass plain brace lists.
  auto strings = [](std::vector<std::string> v) { return StringsToVariantArray(v); };
  struct Case {
    const char* type;
    const char* text;
    Variant expected;
  };
  // Text that does not fit its type gives that type's zero, not an error: 99999999999 is beyond
  // the 32-bit maximum of 2147483647 and becomes 0, and 25:00 is no time of day. For bool, "True"
  // counts but "true" does not. Times are fractions of a day, so 18:00 is 18/24 = 0.75. An empty
  // list gives Null, and the unknown type "slider" keeps its text.
  const std::vector<Case> cases = {
      {"int", "42", Variant(int32_t{42})},
      {"INT", "4x", Variant(int32_t{0})},
      {"int", "99999999999", Variant(int32_t{0})},
      {"bool", "True", Variant(true)},
      {"bool", "true", Variant(false)},
      {"float", "2.5", Variant(2.5)},
      {"float", "abc", Variant(0.0)},
      {"date", "12/31/25", Variant::FromDate(DateFromParts(2025, 12, 31))},
      {"date", "2025-12-31", Variant::FromDate(DateFromParts(2025, 12, 31))},
      {"date", "soon", Variant::FromDate(0)},
      {"time", "18:00:00", Variant::FromDate(0.75)},
      {"time", "25:00", Variant::FromDate(0)},
      {"stringlist", "a, \"b c\",d", strings({"a", "b c", "d"})},
      {"folderlist", "/x/ /y/", strings({"/x/", "/y/"})},
      {"stringlist", "", Variant::Null()},
      {"slider", "3", Variant("3")},
      {"password", "p w", Variant("p w")},
  };
  for (const Case& c : cases) {
    const Variant got = ConvertPropertyText(FindPropertyType(c.type), c.text);
    // The type is compared as well as the value, so that an equal value of another type does not
    // pass.
    EXPECT_EQ(got.vt(), c.expected.vt()) << c.type << " " << c.text;
    EXPECT_TRUE(VariantEquals(got, c.expected)) << c.type << " " << c.text;
  }
  // Type names are found without regard to case, and an unknown one falls back to ptOther.
  EXPECT_EQ(FindPropertyType("Tv-Lineup"), ptTvLineup);
  EXPECT_EQ(FindPropertyType("slider"), ptOther);
}

TEST_F(PluginProps, BuildsDefaultsThenConfiguredValuesThatHaveDefinitions) {
  TPluginPropList list;
  auto define = [&](const char* name, const char* type, const Variant& default_value) {
    ComPtr<TPluginProp> p = TPluginProp::Create();
    p->put_Name(name);
    p->put_DataType(type);
    p->put_DefaultValue(default_value);
    list.Add(p.get());
  };
  define("volume", "int", Variant(int32_t{5}));
  define("names", "stringlist", Variant::Null());
  define("mode", "slider", Variant("low"));
  define("unset", "string", Variant::Null());

  ComPtr<TDictionary> configured = TDictionary::CreateCounted();
  configured->SetValue("VOLUME", Variant("42"));
  configured->SetValue("stranger", Variant("x"));
  configured->SetValue("names", Variant("a b"));
  ComPtr<ISolvanItem> values = list.BuildValues(configured.get());

  int32_t count = 0;
  values->get_Count(&count);
  ASSERT_EQ(count, 3);
  std::vector<std::string> names(3);
  for (int32_t i = 0; i < 3; ++i) values->get_Names(i, &names[static_cast<size_t>(i)]);
  // Defaults go in first, in definition order: volume and mode, as Null defaults are left out. The
  // configured values follow: volume is replaced in place and names is added at the end. "unset"
  // has no value from either side, and "stranger" has no definition.
  EXPECT_EQ(names, (std::vector<std::string>{"volume", "mode", "names"}));
  Variant volume;
  values->get_Values(Variant("volume"), &volume);
  // The configured text "42" takes the type from the definition, and the name keeps the
  // definition's spelling although it was configured as "VOLUME".
  EXPECT_EQ(volume.vt(), VT_I4);
  EXPECT_EQ(VariantToInt32(volume), 42);
  VARIANT_BOOL exists = VARIANT_TRUE;
  values->Exists("stranger", &exists);
  EXPECT_FALSE(exists);
}

TEST(PropertyCommaText, SplitsQuotedEntriesAndJoinsBack) {
  // Holds the entries that need care when joined: a space, a comma, a quote mark and an empty
  // string. They must come back unchanged.
  const std::vector<std::string> odd = {"a b", "c,d", "e\"f", "", "plain"};
  EXPECT_EQ(CommaTextToStrings(StringsToCommaText(odd)), odd);
  // Empty entries between commas and after the last one are kept, so "a,,b," gives four; text of
  // blanks alone gives none.
  EXPECT_EQ(CommaTextToStrings("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_TRUE(CommaTextToStrings("  ").empty());
}

}  // namespace
