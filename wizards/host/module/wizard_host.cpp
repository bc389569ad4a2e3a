// The wizard host screen module: runs one installed wizard (its setting
// "wizard-plugin-id") on the theme's screen "WizardHost". The runner owns the
// steps; this module shows each one, copies the user's answers back, shows
// progress and turns the screen's actions and control events into button
// presses.
//
// Secrets: a FreeText step with a property "is-password" and the sign-in
// step keep the typed password in this module and the step only; the screen
// shows one "*" per character and its data holds "entering-pwd" true, by
// which the keyboard control keeps its text out of the logs.
//
// Threading: the host's user-interface thread, inside message delivery (the
// runner's calls to ISolvanWizardHost arrive inside those deliveries).
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screens.h"
#include "interfaces/slider.h"
#include "interfaces/updown.h"
#include "interfaces/wizard_host.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/loop/message_loop.h"
#include "platform/typelib/server_typelib.h"
#include "wizards/host/framework/step_fields.h"
#include "wizards/host/framework/wizard_runner.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::JoinCommaText;
using solvan::text::SplitCommaText;

namespace {

// The theme must hold a screen of this name; when NewScreen yields none, Loaded closes the module.
constexpr const char* kScreenName = "WizardHost";
// The image put on a chosen row. It is also the record of the choice: ChoiceSelected and ReadStep
// take any non-empty "image" as chosen, so a row may not carry an image for another purpose.
constexpr const char* kIndicator = "choice-indicator-img";
// The actions that BeginProgress hides while work runs. ShowStep sets the same four by name for
// each new step, so an action added here needs a line there as well.
constexpr const char* kActions[] = {"wizard.cancel", "wizard.skip", "wizard.back", "wizard.next"};

const solvan::kit::PropertyTable kProperties{
    {"wizard-plugin-id", "Wizard", "string", Variant(""), "Select an existing wizard to run.", true},
};

// One "*" per character (code point) of the text.
std::string Stars(const std::string& text) {
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx and are skipped here.
  // "é" is C3 A9: C3 gives a star, A9 does not, so the result is one "*" and not two.
  std::string out;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) out += '*';
  return out;
}

// Builds the name of a numbered control or data value: "prop-label-%d" with 3 gives
// "prop-label-3". The pattern must hold exactly one %d, and a result over 31 characters is cut.
std::string Numbered(const char* pattern, int32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, pattern, static_cast<int>(i));
  return name;
}

// Sits between the runner and the screen. The runner calls ShowStep to fill the controls and
// ReadStep to copy them back into the step; screen messages go the other way, through Press to the
// runner. What the user has entered lives in the controls, or in typed_ and fields_, until
// ReadStep runs.
class TWizardHost final : public solvan::kit::PluginBase<>, public ISolvanWizardHost, public solvan::com::ComModuleObject {
 public:
  TWizardHost() : PluginBase(ISolvanPlugin::kIID, true) {}
  ~TWizardHost() override { Forget(); }

  // Describes the setting from the table and, for index 1, adds the installed wizards as its
  // choices: the plugin id is the stored name and the plugin's name is the caption shown for it.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          *more = ToVariantBool(kProperties.Describe(index, property));
          if (index != 1) return;
          ComPtr<ISolvanItem> captions;
          OleCheck(property->get_ChoiceCaptions(captions.put()));
          const TInstalledWizardList wizards;
          for (int32_t i = 0; captions && i < wizards.Count(); ++i) {
            ComPtr<IPlugindescription> description = wizards.GetDescription(i);
            StepItemPut(captions.get(), description->Get_Pluginid(), Variant(description->Get_Pluginname()));
          }
        },
        more);
  }

  // ---- ISolvanWizardHost ----
  void ShowStep(TSolvanWizardStep* step) override;
  // Copies the user's answers from the controls, or from typed_ and fields_, into the step's
  // choices and properties.
  void ReadStep(TSolvanWizardStep* step) override;
  void BeginProgress(TSolvanWizardStep* step) override;
  // A position of 0 or more is put on the bar as it is, -1 means the amount is unknown, and other
  // negative values leave the bar alone. The result is true on every path that returns.
  bool Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                const std::string& subtitle) override;
  void Close() override { Send("system.shutdown"); }

 protected:
  const solvan::kit::PropertyTable& Properties() const override { return kProperties; }
  bool HandleMessage(ISolvanMessage* message) override;

 private:
  // Finds a control of the screen by name as interface I. It returns null, and does not throw,
  // when there is no screen or the screen has no such control, so callers test the result and a
  // theme may leave controls out.
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    ComPtr<ISolvanControl> control;
    if (!screen_ || FAILED(screen_->get_Controls(name, control.put())) || !control) return nullptr;
    return control.template As<I>();
  }
  // Needs screen_ to be set; callers that can run without a screen test for it first.
  ComPtr<ISolvanItem> Data() const {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    return data;
  }
  void SetData(const std::string& name, const Variant& value) const { StepItemPut(Data().get(), name, value); }
  // A null control counts as not the sender, so the controls a theme lacks need no test of their
  // own in ScreenMessage.
  bool FromControl(ISolvanMessage* message, ISolvanControl* control) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (control) OleCheck(message->IsFromControl(control, &yes));
    return yes != VARIANT_FALSE;
  }
  // Runs one of the message's yes/no tests that take a text, given as a member pointer, and turns
  // its out parameter into a bool. A failed call throws and is not read as "no".
  static bool Is(ISolvanMessage* message, HRESULT (ISolvanMessage::*test)(const std::string&, VARIANT_BOOL*),
                 const std::string& text) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck((message->*test)(text, &yes));
    return yes != VARIANT_FALSE;
  }

  void Loaded();
  void Forget();
  void ScreenMessage(ISolvanMessage* message);
  void FocusToolbar();
  void ChoiceSelected();
  // Does nothing while there is no runner, which is so before Loaded has stored it and from the
  // moment Forget resets it.
  void Press(int32_t button) {
    if (runner_) runner_->PressButton(button);
  }
  void ShowChoices(TSolvanWizardStep* step);
  void ShowProperties(TSolvanWizardStep* step);
  void ShowFolders(TSolvanWizardStep* step, bool multiple);
  void ShowFreeText(TSolvanWizardStep* step);
  void ShowUserPassword(TSolvanWizardStep* step);
  void ShowField(int32_t field);
  void FieldSelected();
  void TextTyped(const std::string& text, bool userpwd_keyboard);
  void UpdateNext();

  // The screen and its controls, looked up once in Loaded and released in Forget. Each control may
  // be null if the theme lacks it, and a null screen_ means the module is not running a wizard.
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanMenu> choices_;
  ComPtr<ISolvanSlider> progress_bar_;
  ComPtr<ISolvanKeyboard> keyboard_;
  ComPtr<ISolvanFolders> single_folder_;
  ComPtr<ISolvanFolders> multiple_folder_;
  ComPtr<ISolvanFileBrowser> single_file_;
  // Holds a plain pointer to this object as its host, so it must not outlive it; Forget, which the
  // destructor also calls, ends it first.
  std::unique_ptr<IWizardRunner> runner_;
  // The type of the step now on the screen, 0 before the first. Control events are checked against
  // it, so that a list or keyboard of another page cannot change the current step.
  int32_t step_type_ = 0;

  // The sign-in step: its two texts, the row the keyboard types into, and
  // whether the step lets "wizard.next" show at all.
  ComPtr<ISolvanMenu> userpwd_fields_;
  ComPtr<ISolvanKeyboard> userpwd_keyboard_;
  // Index 0 is the user id and index 1 the password, both as typed. Stars are made only for
  // display, in ShowField.
  std::string fields_[2];
  int32_t field_ = 0;
  bool next_offered_ = false;
  // The typed text of a FreeText step, and whether it is masked.
  std::string typed_;
  bool masked_ = false;
};

// Called on closing, on a failed start and from the destructor, so it must bear being called
// twice.
void TWizardHost::Forget() {
  // The runner goes first, while the screen and controls it reaches through this object still
  // exist. reset() empties runner_ before it deletes the object, so a Press during that time does
  // nothing.
  runner_.reset();
  screen_ = nullptr;
  pages_ = nullptr;
  choices_ = nullptr;
  progress_bar_ = nullptr;
  keyboard_ = nullptr;
  single_folder_ = nullptr;
  multiple_folder_ = nullptr;
  single_file_ = nullptr;
  userpwd_fields_ = nullptr;
  userpwd_keyboard_ = nullptr;
  fields_[0].clear();
  fields_[1].clear();
  typed_.clear();
}

// Loading and closing are tested before the screen, because screen_ exists only between the two.
// The result is false on each path, also for messages that were acted on.
bool TWizardHost::HandleMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(message->IsPluginLoaded(&yes));
  if (yes) {
    Loaded();
    return false;
  }
  OleCheck(message->IsPluginClosing(&yes));
  if (yes) {
    Forget();
    return false;
  }
  if (!screen_) return false;
  OleCheck(message->IsFromScreen(screen_.get(), &yes));
  if (yes) ScreenMessage(message);
  return false;
}

// The order matters: the controls are looked up before the runner is made, since the runner's
// calls to ShowStep use them, and the screen is shown last, so a wizard that fails to start never
// appears.
void TWizardHost::Loaded() {
  ISolvanSystem* system = System();
  OleCheck(system->NewScreen(kScreenName, nullptr, screen_.put()));
  if (!screen_) {
    OleCheck(system->CloseMe());
    return;
  }
  pages_ = Control<ISolvanPages>("pages");
  choices_ = Control<ISolvanMenu>("choices");
  progress_bar_ = Control<ISolvanSlider>("progress-bar");
  keyboard_ = Control<ISolvanKeyboard>("keyboard");
  single_folder_ = Control<ISolvanFolders>("single-folder");
  multiple_folder_ = Control<ISolvanFolders>("multiple-folder");
  single_file_ = Control<ISolvanFileBrowser>("single-file");
  userpwd_fields_ = Control<ISolvanMenu>("userpwd-fields");
  userpwd_keyboard_ = Control<ISolvanKeyboard>("userpwd-keyboard");
  try {
    runner_ = CreateWizardRunner(this, Settings().Text("wizard-plugin-id"));
  } catch (const std::exception& e) {
    // The user sees the exception's text under a translated caption. Forget runs before CloseMe,
    // so nothing of the half-started run is left when the module closes.
    std::string caption;
    OleCheck(system->Translate("Failed to initialize the wizard", &caption));
    Send("dialogbox.show", {{"caption", Variant(caption)}, {"description", Variant(std::string(e.what()))}});
    Forget();
    OleCheck(system->CloseMe());
    return;
  }
  OleCheck(screen_->Show());
}

void TWizardHost::ScreenMessage(ISolvanMessage* message) {
  // Moving off the edge of a control in any direction but up leads to the toolbar. This does not
  // end the handling: the same message still goes through the tests below.
  if (Is(message, &ISolvanMessage::SubjectIs, "control.*.out-of-bounds") &&
      TextValue(message, "direction") != "up")
    FocusToolbar();

  const bool select = Is(message, &ISolvanMessage::IsCommand, "select");
  // The first matching sender takes the message, even if it then does nothing with it: a command
  // other than "select" from the choices list is dropped here and does not reach the action
  // branch.
  if (FromControl(message, choices_.get())) {
    if (select) ChoiceSelected();
  } else if (FromControl(message, userpwd_fields_.get())) {
    if (select) FieldSelected();
  } else if ((FromControl(message, keyboard_.get()) || FromControl(message, userpwd_keyboard_.get())) &&
             Is(message, &ISolvanMessage::SubjectIs, "control.*.text")) {
    // Both keyboards send the same kind of message; the flag tells TextTyped whether the text
    // belongs to the sign-in step or to a FreeText step.
    TextTyped(TextValue(message, "text"), FromControl(message, userpwd_keyboard_.get()));
  } else if (VARIANT_BOOL action = VARIANT_FALSE; SUCCEEDED(message->IsAction(&action)) && action) {
    const std::string name = TextValue(message, "action");
    if (name == "wizard.skip") {
      Press(WizardButton::Skip);
    } else if (name == "wizard.back") {
      Press(WizardButton::Back);
    } else if (name == "wizard.next") {
      // One action serves two buttons. ShowStep sets its state to "finish" or "next", and a
      // message with any other state is ignored.
      const std::string state = TextValue(message, "state");
      // The system object is kept first: Finish may end the run and its step.
      ComPtr<ISolvanSystem> system(System());
      // The module closes only when the runner accepts Finish by returning true; otherwise the
      // wizard stays on its screen.
      if (state == "next") {
        Press(WizardButton::Next);
      } else if (state == "finish" && runner_ && runner_->PressButton(WizardButton::Finish)) {
        OleCheck(system->CloseMe());
      }
    }
  } else if (FromControl(message, single_file_.get()) && select) {
    // Picking a file goes straight to the next step, while folders and the way back up only
    // browse. The defaults are on the careful side: an item with no "is-folder" value counts as a
    // folder, so it does not press Next.
    ComPtr<ISolvanItem> selected;
    OleCheck(single_file_->get_Selected(selected.put()));
    if (selected && !VarToBoolDef(StepItemValue(selected.get(), "back-marker", Variant(false)), false) &&
        !VarToBoolDef(StepItemValue(selected.get(), "is-folder", Variant(true)), true))
      Press(WizardButton::Next);
  }
}

// Gives the focus to the first toolbar button that can take it, trying next before back. On a
// first step without "wizard.back", for example, only the next button may qualify; if neither
// does, the focus stays where it is.
void TWizardHost::FocusToolbar() {
  try {
    for (const char* name : {"the-toolbar-next", "the-toolbar-back"}) {
      ComPtr<ISolvanControl> button = Control<ISolvanControl>(name);
      VARIANT_BOOL can = VARIANT_FALSE;
      if (button && SUCCEEDED(button->get_CanFocus(&can)) && can) {
        OleCheck(button->SetFocus());
        return;
      }
    }
  } catch (const std::exception&) {
    // The toolbar is the theme's: a screen without it keeps its focus.
  }
}

void TWizardHost::ChoiceSelected() {
  // The list keeps its rows after its page is left, so a selection that arrives during another
  // type of step is ignored.
  if (step_type_ != WizardStepType::SingleChoice && step_type_ != WizardStepType::MultipleChoice) return;
  ComPtr<ISolvanItem> selected;
  OleCheck(choices_->get_Selected(selected.put()));
  if (step_type_ == WizardStepType::SingleChoice) {
    // A single choice moves the mark: all rows are cleared first, then the selected one is marked,
    // so at most one carries the indicator when ReadStep looks.
    int32_t count = 0;
    OleCheck(choices_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(choices_->get_Items(i, item.put()));
      StepItemPut(item.get(), "image", Variant(""));
    }
    if (selected) StepItemPut(selected.get(), "image", Variant(kIndicator));
    // The mark must be in place before this, because the runner may read the step while it handles
    // the button.
    Press(WizardButton::Next);
    return;
  }
  if (!selected) return;
  // A multiple choice toggles only the selected row and does not move on: a marked row loses its
  // image, an unmarked one gets it, and the user presses "wizard.next" when done.
  const bool marked = !StepValueText(StepItemValue(selected.get(), "image")).empty();
  StepItemPut(selected.get(), "image", Variant(marked ? "" : kIndicator));
}

// ---- Showing and reading steps ----------------------------------------------

void TWizardHost::ShowStep(TSolvanWizardStep* step) {
  // Indexed by step type minus one, so the order must follow the numbers of WizardStepType, and a
  // new type needs an entry here as well as a wider range test below. Both kinds of choice share
  // the page "choices".
  static const char* const kPages[] = {"plain",         "choices", "choices",
                                       "properties",    "progress", "single-folder",
                                       "multiple-folder-page", "single-file", "free-text",
                                       "user-password"};
  const int32_t type = step->StepType();
  // A type outside the table is ignored and leaves the former step on the screen, with step_type_
  // unchanged.
  if (type < WizardStepType::Plain || type > WizardStepType::UserPwd || !screen_) return;
  if (pages_) OleCheck(pages_->put_Page(kPages[type - 1]));
  step_type_ = type;

  // Finish takes over the "wizard.next" action and hides cancel. A step with Back and Finish thus
  // shows back and next, the latter in the state "finish", whether or not it also has the Next
  // button.
  const bool finish = step->HasButton(WizardButton::Finish);
  next_offered_ = finish || step->HasButton(WizardButton::Next);
  OleCheck(screen_->put_ActionVisible("wizard.cancel", ToVariantBool(!finish)));
  OleCheck(screen_->put_ActionVisible("wizard.skip", ToVariantBool(step->HasButton(WizardButton::Skip))));
  OleCheck(screen_->put_ActionVisible("wizard.back", ToVariantBool(step->HasButton(WizardButton::Back))));
  OleCheck(screen_->put_ActionVisible("wizard.next", ToVariantBool(next_offered_)));
  OleCheck(screen_->put_ActionState("wizard.next", finish ? "finish" : "next"));
  Send("screen.refocus");

  std::string help;
  OleCheck(step->GetHelpText(&help));
  SetData("title", Variant(step->Title()));
  SetData("wizard.step-help", Variant(help));
  if (ComPtr<ISolvanControl> content = Control<ISolvanControl>("content-cell"))
    OleCheck(content->put_Visible(ToVariantBool(type != WizardStepType::Plain)));

  // Set before the switch because ShowFreeText picks stars or plain text by masked_, and
  // "entering-pwd" must be true before a stored password is put into the keyboard control.
  masked_ = (type == WizardStepType::FreeText && StepHasPasswordProperty(step)) || type == WizardStepType::UserPwd;
  SetData("entering-pwd", Variant(masked_));
  switch (type) {
    case WizardStepType::SingleChoice:
    case WizardStepType::MultipleChoice:
      ShowChoices(step);
      break;
    case WizardStepType::Properties:
      ShowProperties(step);
      break;
    case WizardStepType::Progress:
      // Clears what an earlier progress step left, so its texts and bar position do not show until
      // the first call of Progress.
      SetData("progress-title", Variant(""));
      SetData("progress-subtitle", Variant(""));
      if (progress_bar_) OleCheck(progress_bar_->put_Position(0));
      break;
    case WizardStepType::SingleFolder:
    case WizardStepType::MultipleFolder:
      ShowFolders(step, type == WizardStepType::MultipleFolder);
      break;
    case WizardStepType::File:
      if (single_file_) OleCheck(single_file_->Reset());
      break;
    case WizardStepType::FreeText:
      ShowFreeText(step);
      break;
    case WizardStepType::UserPwd:
      ShowUserPassword(step);
      break;
    default:
      break;
  }
}

void TWizardHost::ShowChoices(TSolvanWizardStep* step) {
  if (!choices_) return;
  // The menu is rebuilt from the step's list in the same order; from then on row i and choice i
  // belong together, which ReadStep relies on.
  OleCheck(choices_->Clear());
  ComPtr<ISolvanItemList> list;
  OleCheck(step->GetChoices(list.put()));
  int32_t choices = 0;
  if (list) {
    OleCheck(choices_->AddItems(list.get()));
    OleCheck(list->get_Count(&choices));
  }
  int32_t count = 0;
  OleCheck(choices_->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item, choice;
    OleCheck(choices_->get_Items(i, item.put()));
    // A menu row past the end of the step's list has no choice to look up and is shown without the
    // mark.
    if (i < choices) OleCheck(list->get_Items(i, choice.put()));
    const bool chosen = choice && VarToBoolDef(StepItemValue(choice.get(), "selected", Variant(false)), false);
    StepItemPut(item.get(), "image", Variant(chosen ? kIndicator : ""));
  }
}

void TWizardHost::ShowProperties(TSolvanWizardStep* step) {
  const int32_t count = StepPropertyCount(step);
  // The page has five rows, numbered 0 to 4. With two properties, rows 0 and 1 are filled and 2 to
  // 4 are hidden, which also removes rows left by an earlier step.
  for (int32_t i = 0; i < 5; ++i) {
    const std::string label_name = Numbered("prop-label-%d", i);
    ComPtr<ISolvanControl> label = Control<ISolvanControl>(label_name);
    ComPtr<ISolvanUpDown> updown = Control<ISolvanUpDown>(Numbered("prop-ud-%d", i));
    const bool shown = i < count;
    if (label) OleCheck(label->put_Visible(ToVariantBool(shown)));
    if (updown) OleCheck(ComPtr<ISolvanUpDown>(updown).As<ISolvanControl>()->put_Visible(ToVariantBool(shown)));
    if (!shown) continue;
    ComPtr<TSolvanWizardStepProperty> property = StepProperty(step, i);
    std::string caption;
    OleCheck(property->GetCaption(&caption));
    SetData(label_name, Variant(caption));
    if (!updown) continue;
    // The control is reused from step to step, so the old entries go before the new ones are
    // added.
    OleCheck(updown->Clear());
    ComPtr<ISolvanItemList> choices;
    OleCheck(property->GetChoices(choices.put()));
    int32_t n = 0;
    if (choices) OleCheck(choices->get_Count(&n));
    for (int32_t c = 0; c < n; ++c) {
      ComPtr<ISolvanItem> from, to;
      OleCheck(choices->get_Items(c, from.put()));
      OleCheck(updown->Add(to.put()));
      OleCheck(to->CopyFrom(from.get()));
    }
    Variant value;
    OleCheck(property->GetValue(&value));
    // Selects the entry whose "id" equals the property's value; ReadStep takes the same "id" back.
    // An empty value selects nothing here.
    if (!value.IsEmpty()) OleCheck(updown->SelectByValue("id", value));
  }
}

void TWizardHost::ShowFolders(TSolvanWizardStep* step, bool multiple) {
  ISolvanFolders* folders = multiple ? multiple_folder_.get() : single_folder_.get();
  if (!folders || StepPropertyCount(step) == 0) return;
  // The folders are handed over as the names of one item. For a multiple step the value "/a,/b"
  // becomes an item with the names "/a" and "/b"; for a single step the whole value is one name,
  // so a comma in the path is kept.
  const std::string value = StepPropertyText(step, 0);
  ComPtr<ISolvanItem> selected;
  OleCheck(System()->NewItem(selected.put()));
  // A folder list is comma text, the form the step's contract gives it.
  for (const std::string& folder : multiple ? SplitCommaText(value) : std::vector<std::string>{value})
    StepItemPut(selected.get(), folder, Variant(folder));
  OleCheck(folders->put_SelectedFolders(selected.get()));
}

void TWizardHost::ShowFreeText(TSolvanWizardStep* step) {
  // typed_ keeps the real text, since ReadStep stores it; only the screen's data gets the stars.
  typed_ = StepPropertyCount(step) > 0 ? StepPropertyText(step, 0) : std::string();
  SetData("keyboard-text", Variant(masked_ ? Stars(typed_) : typed_));
  if (!keyboard_) return;
  // Cleared first because an empty text is not put, and the keyboard would otherwise still hold
  // the text of an earlier step.
  OleCheck(keyboard_->ClearText());
  if (!typed_.empty()) OleCheck(keyboard_->put_Text(typed_));
}

void TWizardHost::ShowUserPassword(TSolvanWizardStep* step) {
  for (int32_t i = 0; i < 2; ++i) {
    std::string caption;
    if (i < StepPropertyCount(step)) OleCheck(StepProperty(step, i)->GetCaption(&caption));
    SetData(Numbered("userpwd-label-%d", i), Variant(caption));
    fields_[i] = StepPropertyText(step, i);
  }
  if (userpwd_fields_) {
    // The rows are made anew, row 0 for the user id and row 1 for the password. They must exist
    // before the ShowField calls, which look them up by index.
    OleCheck(userpwd_fields_->Clear());
    for (int32_t i = 0; i < 2; ++i) {
      ComPtr<ISolvanItem> row;
      OleCheck(userpwd_fields_->Add(row.put()));
      StepItemPut(row.get(), "field", Variant(i));
    }
  }
  ShowField(0);
  ShowField(1);
  // Typing starts in the user id, so the keyboard gets that text; field_ and the keyboard's
  // content must change together, or typed text would land in the other field.
  field_ = 0;
  if (userpwd_keyboard_) {
    OleCheck(userpwd_keyboard_->ClearText());
    if (!fields_[0].empty()) OleCheck(userpwd_keyboard_->put_Text(fields_[0]));
  }
  // Runs last, because it replaces the visibility ShowStep gave "wizard.next": with no stored
  // password, for example, the button is hidden again.
  UpdateNext();
}

// The row's text on the screen: the password as stars.
void TWizardHost::ShowField(int32_t field) {
  const std::string shown = field == 1 ? Stars(fields_[1]) : fields_[0];
  // The text goes both to the screen's data and to the row, so a theme can show either. A missing
  // row is passed over and is not an error.
  SetData(Numbered("userpwd-text-%d", field), Variant(shown));
  if (!userpwd_fields_) return;
  ComPtr<ISolvanItem> row;
  if (SUCCEEDED(userpwd_fields_->get_Items(field, row.put())) && row) StepItemPut(row.get(), "text", Variant(shown));
}

void TWizardHost::FieldSelected() {
  if (step_type_ != WizardStepType::UserPwd) return;
  int32_t index = 0;
  OleCheck(userpwd_fields_->get_SelectedIndex(&index));
  // Keeps field_ inside the two entries of fields_; any other index leaves the current field as it
  // is.
  if (index < 0 || index > 1) return;
  field_ = index;
  if (!userpwd_keyboard_) return;
  // The keyboard is loaded with the new field's text before it gets the focus, so the user goes on
  // from what was entered there.
  OleCheck(userpwd_keyboard_->ClearText());
  if (!fields_[field_].empty()) OleCheck(userpwd_keyboard_->put_Text(fields_[field_]));
  OleCheck(ComPtr<ISolvanKeyboard>(userpwd_keyboard_).As<ISolvanControl>()->SetFocus());
}

void TWizardHost::TextTyped(const std::string& text, bool userpwd_keyboard) {
  if (userpwd_keyboard) {
    if (step_type_ != WizardStepType::UserPwd) return;
    // The message carries the whole text, not just the last key, so it replaces the field.
    fields_[field_] = text;
    ShowField(field_);
    UpdateNext();
    return;
  }
  typed_ = text;
  SetData("keyboard-text", Variant(masked_ ? Stars(text) : text));
}

// The sign-in step goes on only with both a user id and a password.
void TWizardHost::UpdateNext() {
  const bool complete = !fields_[0].empty() && !fields_[1].empty();
  // Both conditions count: a user id without a password hides the button, and a step that offers
  // neither Next nor Finish keeps it hidden even when both are filled in.
  OleCheck(screen_->put_ActionVisible("wizard.next", ToVariantBool(next_offered_ && complete)));
}

void TWizardHost::ReadStep(TSolvanWizardStep* step) {
  // Goes by the type of the step it is given, not by step_type_.
  switch (step->StepType()) {
    case WizardStepType::SingleChoice:
    case WizardStepType::MultipleChoice: {
      ComPtr<ISolvanItemList> list;
      OleCheck(step->GetChoices(list.put()));
      int32_t choices = 0, count = 0;
      if (list) OleCheck(list->get_Count(&choices));
      if (choices_) OleCheck(choices_->get_Count(&count));
      // Bounded by both counts, so without the menu or the step's list nothing is written.
      for (int32_t i = 0; i < count && i < choices; ++i) {
        ComPtr<ISolvanItem> item, choice;
        OleCheck(choices_->get_Items(i, item.put()));
        OleCheck(list->get_Items(i, choice.put()));
        StepItemPut(choice.get(), "selected", Variant(!StepValueText(StepItemValue(item.get(), "image")).empty()));
      }
      break;
    }
    case WizardStepType::Properties:
      for (int32_t i = 0; i < StepPropertyCount(step); ++i) {
        try {
          ComPtr<ISolvanUpDown> updown = Control<ISolvanUpDown>(Numbered("prop-ud-%d", i));
          ComPtr<ISolvanItem> selected;
          if (updown) OleCheck(updown->get_Selected(selected.put()));
          // With no selected entry the property is left alone, so its earlier value is not
          // overwritten by an empty one.
          if (!selected) continue;
          Variant id;
          OleCheck(selected->get_Values(Variant("id"), &id));
          OleCheck(StepProperty(step, i)->SetValue(id));
        } catch (const std::exception&) {
          // A row without its control or selection keeps its value.
        }
      }
      break;
    case WizardStepType::SingleFolder:
    case WizardStepType::MultipleFolder: {
      ComPtr<TSolvanWizardStepProperty> property = EnsureStepProperty(step, 0);
      ISolvanFolders* folders =
          step->StepType() == WizardStepType::MultipleFolder ? multiple_folder_.get() : single_folder_.get();
      ComPtr<ISolvanItem> selected;
      if (folders) OleCheck(folders->get_SelectedFolders(selected.put()));
      int32_t count = 0;
      if (selected) OleCheck(selected->get_Count(&count));
      // With no folder selected the property keeps its earlier value.
      if (count == 0) break;
      std::vector<std::string> names(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        // "/films/" becomes "/films", while the root "/" is one character long and stays as it is.
        std::string& name = names[static_cast<size_t>(i)];
        OleCheck(selected->get_Names(i, &name));
        // The tree marks folders with a final "/"; the setting holds plain paths.
        if (name.size() > 1 && name.back() == '/') name.pop_back();
      }
      const bool single = step->StepType() == WizardStepType::SingleFolder;
      // The reverse of ShowFolders: a single step stores the first name as a plain path, a
      // multiple step joins all names into comma text.
      OleCheck(property->SetValue(Variant(single ? names[0] : JoinCommaText(names))));
      break;
    }
    case WizardStepType::File: {
      ComPtr<TSolvanWizardStepProperty> property = EnsureStepProperty(step, 0);
      ComPtr<ISolvanItem> selected;
      if (single_file_) OleCheck(single_file_->get_Selected(selected.put()));
      if (selected) OleCheck(property->SetValue(StepItemValue(selected.get(), "file")));
      break;
    }
    case WizardStepType::FreeText:
      // The real text is stored, not the stars that a masked step shows.
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(typed_)));
      break;
    case WizardStepType::UserPwd:
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(fields_[0])));
      OleCheck(EnsureStepProperty(step, 1)->SetValue(Variant(fields_[1])));
      break;
    default:
      break;
  }
}

// ---- Progress ---------------------------------------------------------------

void TWizardHost::BeginProgress(TSolvanWizardStep*) {
  if (!screen_) return;
  // Keeps the user from pressing a button while the work runs; the next ShowStep sets their
  // visibility again.
  for (const char* action : kActions) OleCheck(screen_->put_ActionVisible(action, VARIANT_FALSE));
  // The hidden actions are painted before the work starts.
  solvan::loop::MessageLoop::Instance().RunPending();
}

bool TWizardHost::Progress(TSolvanWizardStep*, const std::string& title, int32_t position,
                           const std::string& subtitle) {
  // Without a screen there is nothing to draw, and true is still returned, as after a normal
  // update.
  if (!screen_) return true;
  // Groups the changes into one update. Each way out must call EndUpdate, hence the catch that
  // ends the update and throws on.
  OleCheck(screen_->BeginUpdate());
  try {
    SetData("progress-title", Variant(title));
    SetData("progress-subtitle", Variant(subtitle));
    if (progress_bar_ && position >= 0) {
      OleCheck(progress_bar_->put_Position(position));
    } else if (progress_bar_ && position == -1) {
      // Unknown: the bar moves on and starts again past its end.
      double now = 0;
      OleCheck(progress_bar_->get_Position(&now));
      // From 42.7 the bar goes to 47. From 95 it reaches 100, which is still allowed, and the next
      // call gives 105 and so starts again at 0.
      int32_t next = static_cast<int32_t>(std::trunc(now)) + 5;
      if (next > 100) next = 0;
      OleCheck(progress_bar_->put_Position(next));
    }
  } catch (...) {
    // The result is not checked here, so that the first exception is the one the caller gets.
    screen_->EndUpdate();
    throw;
  }
  OleCheck(screen_->EndUpdate());
  // The work may hold this thread between calls, so the new state is painted now and not left to
  // the message loop.
  OleCheck(screen_->Repaint());
  return true;
}

// Registers the class while the module's static objects are set up, before a caller can ask for
// it. The comma operator drops the result of AddClass and gives the constant its value true.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_WizardHost, "WizardHost Object", "",
                                                            &ComCreateObject<TWizardHost>, LIBID_WizardHostModule),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("WizardHostModule.tlb", WizardHostModule)
