/*
 * Holds the state of a wizard run's steps: a wizard fills a step with texts, buttons, choices and
 * labelled properties, and the runner reads it back to decide where to go. The interface methods
 * do their work inside Safe, so an error raised in the body comes back as a result code. Choices
 * are items in a list, and selection is just the "selected" value on an item, read afresh at each
 * query. Progress takes two routes to the same callback: directly from the step, or through a sink
 * made for an import.
 */
#include "wizards/host/framework/wizard_classes.h"

#include <stdexcept>
#include <utility>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

namespace {

// An entry of a choices list: "caption", then the given value.
ComPtr<ISolvanItem> AddCaptionedChoice(TSolvanItemList& list, const std::string& caption, const char* value_name,
                                       const Variant& value) {
  // The value name tells the kinds of choice apart: "next-step" for a step's AddChoice, "id" for
  // AddChoiceEx and for a property's AddChoice. The pointer returned is the list's own item, so a
  // "selected" value that a caller adds afterwards is seen by SelectedChoices.
  ComPtr<ISolvanItem> choice = list.AddNewItem();
  OleCheck(choice->put_Values(Variant("caption"), Variant(caption)));
  OleCheck(choice->put_Values(Variant(value_name), value));
  return choice;
}

}  // namespace

// ---- TSolvanWizardStepProperty ----

TSolvanWizardStepProperty::TSolvanWizardStepProperty(std::string name)
    : TSolvanIntfImpl(ISolvanWizardStepProperty::kIID, true),
      name_(std::move(name)),
      choices_(TSolvanItemList::Create()),
      value_(std::string()) {}

TSolvanWizardStepProperty::~TSolvanWizardStepProperty() = default;

HRESULT TSolvanWizardStepProperty::GetName(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}

HRESULT TSolvanWizardStepProperty::GetCaption(std::string* caption) {
  return Safe([&] { *caption = caption_; }, caption);
}

HRESULT TSolvanWizardStepProperty::SetCaption(const std::string& caption) {
  return Safe([&] { caption_ = caption; });
}

// Hands out the live list, so a choice added by AddChoice later also shows up in a list fetched
// earlier.
HRESULT TSolvanWizardStepProperty::GetChoices(ISolvanItemList** choices) {
  return Safe([&] { CopyToOut(choices_.get(), choices); }, choices);
}

// Before the first SetValue this is an empty string, not an unset Variant.
HRESULT TSolvanWizardStepProperty::GetValue(Variant* value) {
  return Safe([&] { *value = value_; }, value);
}

// A by-reference Variant points into the caller's storage, which may be gone after the call, so
// the value it refers to is stored instead.
HRESULT TSolvanWizardStepProperty::SetValue(const Variant& value) {
  return Safe([&] { value_ = value.IsByRef() ? value.Deref() : value; });
}

HRESULT TSolvanWizardStepProperty::AddChoice(const std::string& caption, const Variant& id, ISolvanItem** choice) {
  return Safe([&] { CopyToOut(AddCaptionedChoice(*choices_, caption, "id", id).get(), choice); }, choice);
}

// ---- TSolvanWizardStep ----

TSolvanWizardStep::TSolvanWizardStep(std::string name)
    : TSolvanIntfImpl(ISolvanWizardStep::kIID, true),
      name_(std::move(name)),
      help_text_("This has not been implemented yet.\n\r(" + name_ + ")"),
      values_(TDictionary::CreateCounted()),
      choices_(TSolvanItemList::Create()) {}

TSolvanWizardStep::~TSolvanWizardStep() = default;

HRESULT TSolvanWizardStep::GetName(std::string* name) {
  return Safe([&] { *name = name_; }, name);
}

HRESULT TSolvanWizardStep::GetTitle(std::string* title) {
  return Safe([&] { *title = title_; }, title);
}

HRESULT TSolvanWizardStep::SetTitle(const std::string& title) {
  return Safe([&] { title_ = title; });
}

// Until a text is set, the step answers a placeholder that ends in its own name, such as
// "(start)". The constructor builds it from name_, which therefore has to stay declared before
// help_text_.
HRESULT TSolvanWizardStep::GetHelpText(std::string* text) {
  return Safe([&] { *text = help_text_; }, text);
}

HRESULT TSolvanWizardStep::SetHelpText(const std::string& text) {
  return Safe([&] { help_text_ = text; });
}

// Starts as Back and Next, 2 | 4 = 6. The runner takes Back away from the first step after the
// wizard has prepared it.
HRESULT TSolvanWizardStep::GetButtons(int32_t* buttons) {
  return Safe([&] { *buttons = buttons_; }, buttons);
}

HRESULT TSolvanWizardStep::SetButtons(int32_t buttons) {
  return Safe([&] { buttons_ = buttons; });
}

HRESULT TSolvanWizardStep::GetStepType(int32_t* step_type) {
  return Safe([&] { *step_type = step_type_; }, step_type);
}

HRESULT TSolvanWizardStep::SetStepType(int32_t step_type) {
  return Safe([&] { step_type_ = step_type; });
}

// The runner's first candidate when Next is pressed. It may be a plain step name or a command such
// as "back:pick", since the runner parses it only at that point.
HRESULT TSolvanWizardStep::GetNextStep(std::string* name) {
  return Safe([&] { *name = next_step_; }, name);
}

HRESULT TSolvanWizardStep::SetNextStep(const std::string& name) {
  return Safe([&] { next_step_ = name; });
}

// One dictionary lasts as long as the step object. A step that is reloaded is a new object and
// starts with an empty one.
HRESULT TSolvanWizardStep::GetValues(ISolvanItem** values) {
  return Safe([&] { CopyToOut(values_.get(), values); }, values);
}

// Null until the runner has called SetWizardSystem; the step keeps a plain pointer and no
// reference.
HRESULT TSolvanWizardStep::GetWizardSystem(ISolvanWizardSystem** system) {
  return Safe([&] { CopyToOut(wizard_system_, system); }, system);
}

// For a single-choice step the runner takes "next-step" of the one selected choice in place of the
// step's own NextStep, unless it is empty.
HRESULT TSolvanWizardStep::AddChoice(const std::string& caption, const std::string& next_step, VARIANT_BOOL selected,
                                     ISolvanItem** choice) {
  return Safe(
      [&] {
        ComPtr<ISolvanItem> item = AddCaptionedChoice(*choices_, caption, "next-step", Variant(next_step));
        // The comparison makes a C++ bool, so that the item holds a true or false value and not
        // the number behind a VARIANT_BOOL. Both -1 and 1 count as selected.
        OleCheck(item->put_Values(Variant("selected"), Variant(selected != VARIANT_FALSE)));
        CopyToOut(item.get(), choice);
      },
      choice);
}

HRESULT TSolvanWizardStep::AddChoiceEx(const std::string& caption, const Variant& id, VARIANT_BOOL selected,
                                       ISolvanItem** choice) {
  return Safe(
      [&] {
        // The item outlives this call, so a by-reference id is resolved to its value before it is
        // stored.
        ComPtr<ISolvanItem> item = AddCaptionedChoice(*choices_, caption, "id", id.IsByRef() ? id.Deref() : id);
        OleCheck(item->put_Values(Variant("selected"), Variant(selected != VARIANT_FALSE)));
        CopyToOut(item.get(), choice);
      },
      choice);
}

// Goes by what the items hold now, so a selection changed on an item since AddChoice counts. The
// order is that of the list.
std::vector<ComPtr<ISolvanItem>> TSolvanWizardStep::SelectedChoices() const {
  std::vector<ComPtr<ISolvanItem>> selected;
  const int32_t count = choices_->Count();
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> choice = choices_->Item(i);
    if (!choice) continue;
    Variant flag;
    // An item without "selected", for instance one put into the list directly, counts as not
    // selected.
    OleCheck(choice->GetValueDef("selected", Variant(false), &flag));
    if (VariantToBool(flag)) selected.push_back(std::move(choice));
  }
  return selected;
}

// Only the list is new: adding to it leaves the step's choices alone, but a value changed on one
// of its items changes the step's choice.
HRESULT TSolvanWizardStep::GetSelectedChoices(ISolvanItemList** choices) {
  return Safe(
      [&] {
        ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
        for (const ComPtr<ISolvanItem>& choice : SelectedChoices()) OleCheck(list->Add(choice.get()));
        CopyToOut(list.get(), choices);
      },
      choices);
}

// Names are not compared: adding the same name twice gives two properties, told apart by position.
HRESULT TSolvanWizardStep::AddProperty(const std::string& name, ISolvanWizardStepProperty** property) {
  return Safe(
      [&] {
        ComPtr<ISolvanWizardStepProperty> added(MakeCom<TSolvanWizardStepProperty>(name));
        properties_.push_back(added);
        CopyToOut(added.get(), property);
      },
      property);
}

HRESULT TSolvanWizardStep::GetPropertyCount(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(properties_.size()); }, count);
}

HRESULT TSolvanWizardStep::GetProperty(int32_t index, ISolvanWizardStepProperty** property) {
  return Safe(
      [&] {
        // With two properties, 0 and 1 pass while -1 and 2 raise. The sign is tested before the
        // cast to size_t, which would turn -1 into a huge index.
        if (index < 0 || index >= static_cast<int32_t>(properties_.size()))
          throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        CopyToOut(properties_[static_cast<size_t>(index)].get(), property);
      },
      property);
}

HRESULT TSolvanWizardStep::UpdateProgress(const std::string& title, int32_t position, const std::string& subtitle,
                                          VARIANT_BOOL* continue_work) {
  return Safe(
      [&] {
        *continue_work = VARIANT_FALSE;
        // The callback runs inside this call, so the reporting wizard waits until the host has
        // dealt with the report.
        if (progress_) *continue_work = ToVariantBool(progress_(this, title, position, subtitle));
      },
      continue_work);
}

HRESULT TSolvanWizardStep::GetChoices(ISolvanItemList** choices) {
  return Safe([&] { CopyToOut(choices_.get(), choices); }, choices);
}

HRESULT TSolvanWizardStep::GetIsFirstStep(VARIANT_BOOL* first) {
  return Safe([&] { *first = is_first_step_; }, first);
}

// The sink holds a counted reference to the step, so an import may keep reporting after its caller
// let go of the step. The step does not hold the sink, so the two form no cycle.
HRESULT TSolvanWizardStep::CreateImportProgress(const std::string& title, ISLImportProgress** progress) {
  return Safe(
      [&] {
        ComPtr<ISLImportProgress> sink(MakeCom<TStepSLImportProgress>(title, progress_, this));
        CopyToOut(sink.get(), progress);
      },
      progress);
}

// ---- TStepSLImportProgress ----

TStepSLImportProgress::TStepSLImportProgress(std::string title, TWizardProgressEvent callback,
                                             ISolvanWizardStep* step)
    : TSolvanIntfImpl(ISLImportProgress::kIID, true),
      title_(std::move(title)),
      progress_(std::move(callback)),
      step_(step) {}

TStepSLImportProgress::~TStepSLImportProgress() = default;

// The percentage becomes the position and the text the subtitle, under the title fixed at
// creation: Progress(40, "Forms") on a sink titled "Import" reports (step, "Import", 40, "Forms").
HRESULT TStepSLImportProgress::Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) {
  return Safe(
      [&] {
        *continue_work = VARIANT_TRUE;
        if (progress_) *continue_work = ToVariantBool(progress_(step_.get(), title_, percent, text));
      },
      continue_work);
}
