/*
 * Exercises a wizard step on its own, with no runner or plugin behind it: defaults, button mask,
 * choices, properties and progress reporting, and last the comma text used for lists of folders.
 * Choices and properties are handed out as reference-counted objects that the step also keeps, so
 * the tests compare pointers to prove that a getter returns the stored object. Progress goes from
 * the step, or from an import sink made by it, to a callback whose answer or exception comes back
 * to the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "wizards/host/framework/tests/wizard_test_env.h"
#include "wizards/host/framework/wizard_classes.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::ResultError;
using solvan::testing::TWizardTestBase;
using solvan::text::JoinCommaText;
using solvan::text::SplitCommaText;

namespace {

class WizardClasses : public TWizardTestBase {
 protected:
  ComPtr<TSolvanWizardStep> NewStep(const std::string& name = "s1") { return MakeCom<TSolvanWizardStep>(name); }
};

// Reads a named value as text whatever type it was stored with, so expectations use the converted
// form: a true boolean reads as "True" and the integer 2 as "2".
std::string Text(ISolvanItem* item, const char* name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return VariantToString(value);
}

bool Has(ISolvanItem* item, const char* name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  OleCheck(item->Exists(name, &exists));
  return exists != VARIANT_FALSE;
}

// Returns bare pointers, for comparing identity and order. They hold no reference: each ComPtr in
// the loop lets go at the end of its round, so the result is valid only while the list or another
// holder keeps the items.
std::vector<ISolvanItem*> Items(ISolvanItemList* list) {
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  std::vector<ISolvanItem*> items;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->get_Items(i, item.put()));
    items.push_back(item.get());  // the list keeps it
  }
  return items;
}

ComPtr<ISolvanItemList> Selected(TSolvanWizardStep* step) {
  ComPtr<ISolvanItemList> list;
  OleCheck(step->GetSelectedChoices(list.put()));
  return list;
}

TEST_F(WizardClasses, FreshStepHoldsItsDefaults) {
  ComPtr<TSolvanWizardStep> step = NewStep("tuner-pick");
  std::string text;
  int32_t number = 0;
  OleCheck(step->GetName(&text));
  EXPECT_EQ(text, "tuner-pick");
  OleCheck(step->GetButtons(&number));
  // 6 is 2 + 4, the Back and Next bits.
  EXPECT_EQ(number, 6);
  OleCheck(step->GetStepType(&number));
  EXPECT_EQ(number, 1);
  OleCheck(step->GetTitle(&text));
  EXPECT_EQ(text, "");
  OleCheck(step->GetNextStep(&text));
  EXPECT_EQ(text, "");
  OleCheck(step->GetHelpText(&text));
  EXPECT_EQ(text, "This has not been implemented yet.\n\r(tuner-pick)");
  OleCheck(step->GetPropertyCount(&number));
  EXPECT_EQ(number, 0);
  ComPtr<ISolvanItemList> choices;
  OleCheck(step->GetChoices(choices.put()));
  EXPECT_TRUE(Items(choices.get()).empty());
  ComPtr<ISolvanWizardSystem> system;
  OleCheck(step->GetWizardSystem(system.put()));
  EXPECT_FALSE(system);
  // Starts as the opposite of the expected answer, so the check fails if the call leaves its
  // argument untouched.
  VARIANT_BOOL first = VARIANT_TRUE;
  OleCheck(step->GetIsFirstStep(&first));
  EXPECT_EQ(first, VARIANT_FALSE);
}

TEST_F(WizardClasses, HasButtonWantsEveryBitOfTheMask) {
  struct Case {
    int32_t buttons, mask;
    bool result;
  };
  // The results fit (buttons & mask) == mask. Buttons 4 with mask 6 gives 4, not 6, so one
  // matching bit is not enough; mask 0 is met by every value, and -1 has all bits set, so it
  // includes 8.
  const Case cases[] = {{6, 6, true}, {4, 6, false}, {6, 2, true}, {0, 0, true}, {15, 0, true}, {-1, 8, true}};
  ComPtr<TSolvanWizardStep> step = NewStep();
  for (const Case& c : cases) {
    OleCheck(step->SetButtons(c.buttons));
    EXPECT_EQ(step->HasButton(c.mask), c.result) << c.buttons << " & " << c.mask;
  }
}

TEST_F(WizardClasses, SelectedChoicesAreTheVeryItemsInOrder) {
  ComPtr<TSolvanWizardStep> step = NewStep();
  ComPtr<ISolvanItemList> choices;
  OleCheck(step->GetChoices(choices.put()));
  // Items without "selected" at all.
  ComPtr<ISolvanItem> bare;
  OleCheck(choices->AddNew(bare.put()));
  OleCheck(bare->put_Values(Variant("caption"), Variant("bare")));
  EXPECT_TRUE(Items(Selected(step.get()).get()).empty());

  ComPtr<ISolvanItem> a, b, c;
  OleCheck(step->AddChoice("A", "to-a", VARIANT_TRUE, a.put()));
  OleCheck(step->AddChoice("B", "to-b", VARIANT_FALSE, b.put()));
  OleCheck(step->AddChoiceEx("C", Variant(int32_t{7}), VARIANT_TRUE, c.put()));
  // B is left out and A stays ahead of C, so the order of adding is kept.
  EXPECT_EQ(Items(Selected(step.get()).get()), (std::vector<ISolvanItem*>{a.get(), c.get()}));
  EXPECT_EQ(Items(choices.get()).size(), 4u);

  // A change through the step's own list is seen by the next call.
  ComPtr<ISolvanItem> own;
  // The full list is bare, A, B, C, so index 2 is B. Turning B on and A off moves the selection
  // from A, C to B, C.
  OleCheck(choices->get_Items(2, own.put()));
  OleCheck(own->put_Values(Variant("selected"), Variant(true)));
  OleCheck(a->put_Values(Variant("selected"), Variant(false)));
  EXPECT_EQ(Items(Selected(step.get()).get()), (std::vector<ISolvanItem*>{b.get(), c.get()}));
}

// AddChoice stores its second argument as "next-step" and AddChoiceEx stores it as "id"; neither
// sets the other name, so Exists can tell the two kinds apart. A choice of a property has an "id"
// but no "selected".
TEST_F(WizardClasses, ChoiceKindsCarryTheirOwnValues) {
  ComPtr<TSolvanWizardStep> step = NewStep();
  ComPtr<ISolvanItem> plain, ex;
  OleCheck(step->AddChoice("Plain", "next-one", VARIANT_FALSE, plain.put()));
  OleCheck(step->AddChoiceEx("Ex", Variant("id-7"), VARIANT_TRUE, ex.put()));
  EXPECT_EQ(Text(plain.get(), "caption"), "Plain");
  EXPECT_EQ(Text(plain.get(), "next-step"), "next-one");
  EXPECT_FALSE(Has(plain.get(), "id"));
  EXPECT_EQ(Text(plain.get(), "selected"), "False");
  EXPECT_EQ(Text(ex.get(), "id"), "id-7");
  EXPECT_FALSE(Has(ex.get(), "next-step"));
  EXPECT_EQ(Text(ex.get(), "selected"), "True");

  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->AddProperty("decoder", property.put()));
  ComPtr<ISolvanItem> choice;
  OleCheck(property->AddChoice("Software", Variant(int32_t{2}), choice.put()));
  EXPECT_EQ(Text(choice.get(), "caption"), "Software");
  EXPECT_EQ(Text(choice.get(), "id"), "2");
  EXPECT_FALSE(Has(choice.get(), "selected"));
  ComPtr<ISolvanItemList> own;
  OleCheck(property->GetChoices(own.put()));
  EXPECT_EQ(Items(own.get()), std::vector<ISolvanItem*>{choice.get()});
}

// Two properties may share a name, even an empty one, because lookup goes by zero-based position.
// A new property holds an empty string and not an empty variant, which is why the type is checked
// as well as the text.
TEST_F(WizardClasses, PropertiesGoByPositionAndRefuseOthers) {
  ComPtr<TSolvanWizardStep> step = NewStep();
  ComPtr<ISolvanWizardStepProperty> unnamed, second;
  OleCheck(step->AddProperty("", unnamed.put()));
  OleCheck(step->AddProperty("", second.put()));
  Variant value;
  OleCheck(unnamed->GetValue(&value));
  EXPECT_EQ(value.vt(), VT_BSTR);
  EXPECT_EQ(VariantToString(value), "");
  OleCheck(unnamed->SetValue(Variant(int32_t{5})));

  ComPtr<ISolvanWizardStepProperty> got;
  OleCheck(step->GetProperty(0, got.put()));
  EXPECT_EQ(got.get(), unnamed.get());
  OleCheck(got->GetValue(&value));
  EXPECT_EQ(VariantToString(value), "5");
  int32_t count = 0;
  OleCheck(step->GetPropertyCount(&count));
  EXPECT_EQ(count, 2);
  // With two properties the valid indexes are 0 and 1; these are the nearest values on either
  // side.
  for (int32_t index : {-1, 2}) {
    ComPtr<ISolvanWizardStepProperty> none;
    EXPECT_EQ(ResultError(step->GetProperty(index, none.put())),
              "List index out of bounds (" + std::to_string(index) + ")");
    EXPECT_FALSE(none);
  }
}

struct ProgressCall {
  ISolvanWizardStep* step;
  std::string title;
  int32_t position;
  std::string subtitle;
  bool operator==(const ProgressCall&) const = default;
};

TEST_F(WizardClasses, UpdateProgressAnswersWhatTheCallbackSays) {
  ComPtr<TSolvanWizardStep> step = NewStep();
  VARIANT_BOOL go = VARIANT_TRUE;
  ASSERT_EQ(step->UpdateProgress("t", 10, "s", &go), S_OK);
  // Without a callback the call still succeeds but answers false, overwriting the true set above.
  EXPECT_EQ(go, VARIANT_FALSE);

  std::vector<ProgressCall> calls;
  bool answer = true;
  step->SetProgressCallback([&](ISolvanWizardStep* s, const std::string& t, int32_t p, const std::string& sub) {
    // Recording comes before the throw, so the call that raises is also in the list compared at
    // the end.
    calls.push_back({s, t, p, sub});
    if (t == "raise") throw std::runtime_error("display gone");
    return answer;
  });
  OleCheck(step->UpdateProgress("Scanning", -1, "channel 5", &go));
  EXPECT_EQ(go, VARIANT_TRUE);
  answer = false;
  OleCheck(step->UpdateProgress("Scanning", 40, "", &go));
  EXPECT_EQ(go, VARIANT_FALSE);
  EXPECT_EQ(ResultError(step->UpdateProgress("raise", 0, "", &go)), "display gone");
  ISolvanWizardStep* self = step.get();
  EXPECT_EQ(calls, (std::vector<ProgressCall>{
                       {self, "Scanning", -1, "channel 5"}, {self, "Scanning", 40, ""}, {self, "raise", 0, ""}}));
}

// A sink uses the callback that was set when CreateImportProgress ran. The early sink, made with
// none, goes on answering true after one is set; UpdateProgress without a callback answers false
// instead.
TEST_F(WizardClasses, ImportSinkKeepsTheCallbackOfItsCreation) {
  ComPtr<TSolvanWizardStep> step = NewStep();
  ComPtr<ISLImportProgress> early;
  OleCheck(step->CreateImportProgress("Before", early.put()));

  std::vector<ProgressCall> calls;
  step->SetProgressCallback([&](ISolvanWizardStep* s, const std::string& t, int32_t p, const std::string& sub) {
    calls.push_back({s, t, p, sub});
    if (sub == "raise") throw std::runtime_error("cancelled by the display");
    return p < 50;
  });
  ComPtr<ISLImportProgress> late;
  OleCheck(step->CreateImportProgress("Listings", late.put()));
  VARIANT_BOOL go = VARIANT_FALSE;
  for (int32_t percent : {0, 100}) {
    OleCheck(early->Progress(percent, "x", &go));
    EXPECT_EQ(go, VARIANT_TRUE);
  }
  EXPECT_TRUE(calls.empty());
  OleCheck(late->Progress(10, "day 1", &go));
  EXPECT_EQ(go, VARIANT_TRUE);
  OleCheck(late->Progress(60, "day 2", &go));
  EXPECT_EQ(go, VARIANT_FALSE);
  EXPECT_EQ(ResultError(late->Progress(70, "raise", &go)), "cancelled by the display");
  ISolvanWizardStep* self = step.get();
  EXPECT_EQ(calls, (std::vector<ProgressCall>{
                       {self, "Listings", 10, "day 1"}, {self, "Listings", 60, "day 2"}, {self, "Listings", 70, "raise"}}));

  // The sink holds the step: it still reports after the step's other holders let go.
  calls.clear();
  step = nullptr;
  OleCheck(late->Progress(20, "day 3", &go));
  ASSERT_EQ(calls.size(), 1u);
  std::string name;
  // The recorded pointer holds no reference of its own. It can be followed here because late is
  // still alive.
  OleCheck(calls[0].step->GetName(&name));
  EXPECT_EQ(name, "s1");
}

TEST_F(WizardClasses, FolderListsTravelAsCommaText) {
  struct Case {
    std::vector<std::string> entries;
    std::string text;
  };
  // An entry is quoted when it is empty or holds a space or a quote, and inner quotes are doubled;
  // slashes need no quoting.
  const Case written[] = {{{"a b", "c"}, "\"a b\",c"}, {{""}, "\"\""}, {{"x\"y"}, "\"x\"\"y\""},
                          {{"/media/tv", "/srv/rec"}, "/media/tv,/srv/rec"}};
  for (const Case& c : written) {
    EXPECT_EQ(JoinCommaText(c.entries), c.text);
    EXPECT_EQ(SplitCommaText(c.text), c.entries) << c.text;
  }
  // JoinCommaText writes none of these forms, so they are checked one way. A bare space separates
  // entries as a comma does, "x,," ends in two empty entries, and spaces outside the quotes are
  // dropped.
  const Case read[] = {{{"a", "b", "c"}, "a b,c"}, {{"x", "", ""}, "x,,"}, {{"a b"}, " \"a b\" "}};
  for (const Case& c : read) EXPECT_EQ(SplitCommaText(c.text), c.entries) << c.text;
}

}  // namespace
