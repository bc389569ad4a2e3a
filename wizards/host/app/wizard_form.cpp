/*
 * Runs a single wizard in a native dialog, with this form acting as the runner's host. The
 * constructor builds all the controls, then CreateWindow makes the runner; button presses go to
 * runner_->PressButton. ShowStep fills the page that fits the step's type, and ReadStep later
 * copies the answers from that page into the step. The two pair controls with choices and
 * properties by position, so they rely on the same step and the same order. Without a runner the
 * window is a closing page, and Next only closes it.
 */
#include "wizards/host/app/wizard_form.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/inifile/ini_file.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "wizards/host/framework/step_fields.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::JoinCommaText;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::text::Trim;
using solvan::ui::PanelAlign;
using solvan::ui::Placement;

namespace {

constexpr int kButtonWidth = 75, kButtonHeight = 25;
// The help label is tall on Plain steps, where the page stack is hidden, and low on the others.
// The stack's top is derived from the low height: 40 + 199 + 4 = 243.
constexpr int kHelpHigh = 352, kHelpLow = 199;
// Five choices still fit the radio buttons; a sixth sends the step to the combo box. Properties
// after the fifth are neither shown nor read back.
constexpr int kChoiceRows = 5, kPropertyRows = 5;

// The error_code overload turns a failed lookup into false instead of an exception. A folder also
// gives false.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The items of a list; none for no list.
std::vector<ComPtr<ISolvanItem>> ItemsOf(ISolvanItemList* list) {
  std::vector<ComPtr<ISolvanItem>> items;
  int32_t count = 0;
  if (list) OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->get_Items(i, item.put()));
    items.push_back(item);
  }
  return items;
}

// The choices of a step or of a property.
template <class Owner>
std::vector<ComPtr<ISolvanItem>> ChoicesOf(Owner* owner) {
  ComPtr<ISolvanItemList> list;
  OleCheck(owner->GetChoices(list.put()));
  return ItemsOf(list.get());
}

// An item without a caption gives empty text, as does a caption that cannot be converted.
std::string Caption(ISolvanItem* item) { return StepValueText(StepItemValue(item, "caption")); }
bool Selected(ISolvanItem* item) { return VarToBoolDef(StepItemValue(item, "selected", Variant(false)), false); }

std::string PropertyCaption(TSolvanWizardStepProperty* property) {
  std::string caption;
  OleCheck(property->GetCaption(&caption));
  return caption;
}

}  // namespace

// C++ builds members in the order the header declares them, whatever the order of this list. A
// parent such as pnlMain, PC or a page must therefore stay declared above the controls that are
// given it.
TForm1::TForm1(std::vector<std::string> arguments, std::string plugins_folder)
    : Terminate(solvan::ui::Terminate),
      pnlBottom(Form, PanelAlign::Bottom, 35),
      pnlMain(Form, PanelAlign::Client),
      btnCancel(pnlBottom, {.left = 9, .top = 5, .width = kButtonWidth, .height = kButtonHeight}, "Cancel"),
      btnSkip(pnlBottom, {.left = 90, .top = 5, .width = kButtonWidth, .height = kButtonHeight}, "Skip"),
      btnBack(pnlBottom, {.top = 5, .width = kButtonWidth, .height = kButtonHeight, .right = 90}, "< Back"),
      btnNext(pnlBottom, {.top = 5, .width = kButtonWidth, .height = kButtonHeight, .right = 9}, "Next >"),
      lblStepTitle(pnlMain, {.left = 18, .top = 14}, "Title goes here"),
      lblHelpText(pnlMain, {.left = 18, .top = 40, .width = 563, .height = kHelpLow}, "Help text goes here."),
      PC(pnlMain, {.left = 18, .top = 40 + kHelpLow + 4, .right = 18, .bottom = 9}),
      tbsPlain(PC), tbsSingleChoice(PC), tbsSingleChoiceEx(PC), tbsMultipleChoice(PC), tbsProgress(PC),
      tbsProperties(PC), tbsFreeText(PC), tbsSingleFolder(PC), tbsFile(PC), tbsMultipleFolder(PC), tbsUserPwd(PC),
      cmbSingleChoiceEx(tbsSingleChoiceEx, {.left = 0, .top = 0, .width = 320}),
      lbxMultiChoice(tbsMultipleChoice, {.left = 0, .top = 0, .right = 90, .bottom = 0}, true),
      btnCheckAll(tbsMultipleChoice, {.top = 0, .width = kButtonWidth, .height = kButtonHeight, .right = 0}, "All"),
      btnCheckNone(tbsMultipleChoice, {.top = 30, .width = kButtonWidth, .height = kButtonHeight, .right = 0}, "None"),
      lblProgressTitle(tbsProgress, {.left = 0, .top = 0}, "Progress title"),
      lblProgressSubtitle(tbsProgress, {.left = 0, .top = 24}, "Progress subtitle"),
      pgbProgress(tbsProgress, {.left = 0, .top = 50, .height = 20, .right = 0}),
      lblFreeTextCaption(tbsFreeText, {.left = 0, .top = 0}),
      edtFreeTextValue(tbsFreeText, {.left = 0, .top = 20, .right = 0}),
      tvSingleFolder(tbsSingleFolder, {.left = 0, .top = 0, .right = 0, .bottom = 0}),
      lblFileCaption(tbsFile, {.left = 0, .top = 0}),
      edtFile(tbsFile, {.left = 0, .top = 20, .right = 40}),
      btnFileOpen(tbsFile, {.top = 20, .width = 30, .right = 0}, "..."),
      lbFolderList(tbsMultipleFolder, {.left = 0, .top = 0, .right = 90, .bottom = 0}),
      btnFolderAdd(tbsMultipleFolder, {.top = 0, .width = kButtonWidth, .height = kButtonHeight, .right = 0}, "Add"),
      btnFolderDelete(tbsMultipleFolder, {.top = 30, .width = kButtonWidth, .height = kButtonHeight, .right = 0},
                      "Remove"),
      lblUserID(tbsUserPwd, {.left = 0, .top = 0}, "Enter your user ID:"),
      edtUserID(tbsUserPwd, {.left = 0, .top = 20, .width = 260}),
      lblPWD(tbsUserPwd, {.left = 0, .top = 56}, "Enter yor password:"),
      edtPWD(tbsUserPwd, {.left = 0, .top = 76, .width = 260}) {
  // The first button has no partner to name; the other four are given button 0, so it has to be in
  // the vector before them. Their tops run 0, 26, 52, 78, 104.
  for (int i = 0; i < kChoiceRows; ++i)
    rbnChoice.push_back(std::make_unique<solvan::ui::NativeRadioButton>(
        tbsSingleChoice, Placement{.left = 0, .top = i * 26}, "", i == 0 ? nullptr : rbnChoice[0].get()));
  for (int i = 0; i < kPropertyRows; ++i) {
    // Fills two columns row by row: row 3 lands at left 281, top 34, and row 4 at left 0, top 68.
    const int left = (i % 2) * 281, top = (i / 2) * 34;
    lblProp.push_back(std::make_unique<solvan::ui::NativeLabel>(
        tbsProperties, Placement{.left = left, .top = top + 4, .width = 120}));
    lblProp.back()->SetRightAligned(true);
    cmbProp.push_back(std::make_unique<solvan::ui::NativeComboBox>(
        tbsProperties, Placement{.left = left + 126, .top = top, .width = 150}));
  }
  Form.SetCaption(kWizardHostTitle);
  Form.SetClientSize({599, 451});
  Form.SetMinClientSize({599, 451});
  Form.SetDialogFrame(true);
  Form.SetCentered(true);
  Form.SetFont("Arial", 13);
  lblStepTitle.SetBold(16);
  lblHelpText.SetWordWrap(true);
  lblProgressTitle.SetFont("Tahoma", 13);
  lblProgressTitle.SetBold(13);
  // Progress moves the bar within this range and wraps at its ends.
  pgbProgress.SetRange(0, 100);
  edtPWD.SetMasked(true);

  // Errors of a press are reported and leave the window on its step.
  auto guarded = [this](void (TForm1::*handler)()) {
    // The handler pointer is captured by value because the returned lambda outlives this call.
    return [this, handler] {
      try {
        (this->*handler)();
      } catch (const std::exception& e) {
        // OnError is looked up when the press fails, so a handler assigned later is the one used;
        // an empty one drops the message.
        if (OnError) OnError(e.what());
      }
    };
  };
  btnNext.OnClick = guarded(&TForm1::btnNextClick);
  btnBack.OnClick = guarded(&TForm1::btnBackClick);
  btnSkip.OnClick = guarded(&TForm1::btnSkipClick);
  btnCancel.OnClick = guarded(&TForm1::btnCancelClick);
  btnFileOpen.OnClick = guarded(&TForm1::btnFileOpenClick);
  btnFolderAdd.OnClick = guarded(&TForm1::btnFolderAddClick);
  btnFolderDelete.OnClick = guarded(&TForm1::btnFolderDeleteClick);
  // These two handlers take an argument, which does not fit the signature guarded accepts.
  btnCheckAll.OnClick = [this] { btnCheckAllClick(true); };
  btnCheckNone.OnClick = [this] { btnCheckAllClick(false); };
  edtFreeTextValue.OnEnter = guarded(&TForm1::edtFreeTextValueEnter);
  edtUserID.OnEnter = guarded(&TForm1::edtUserIDEnter);
  edtPWD.OnEnter = guarded(&TForm1::edtPWDEnter);
  edtUserID.OnChange = guarded(&TForm1::UserPwdChange);
  edtPWD.OnChange = guarded(&TForm1::UserPwdChange);
  OnError = [this](const std::string& text) { solvan::ui::ShowErrorBox(Form.Caption(), text); };
  // Terminate is read at closing time, so a caller can still replace it after construction.
  Form.OnClose = [this] {
    if (Terminate) Terminate();
  };
  // Has to come last: the runner receives this form as its host, and the closing page writes to
  // controls that must already exist.
  CreateWindow(arguments, plugins_folder);
}

// runner_ is declared below the controls and so is destroyed before them; the host it was given
// still has its widgets at that point.
TForm1::~TForm1() = default;

// Only the first argument is used, trimmed, to name the wizard. A standard exception from creating
// the runner, reading its title or loading icons ends on the closing page and does not leave the
// constructor.
void TForm1::CreateWindow(const std::vector<std::string>& arguments, const std::string& plugins_folder) {
  // The process error mode has no counterpart here.
  if (arguments.empty()) {
    ShowClosePage("No wizard to run",
                  "This application does not contain any wizards itself. You must pass it the plug-in ID of an "
                  "existing wizard plug-in.");
    return;
  }
  try {
    runner_ = CreateWizardRunner(this, Trim(arguments[0]), plugins_folder);
    Form.SetCaption(runner_->GetTitle());
    LoadIcons();
  } catch (const std::exception& e) {
    // The runner may already exist when the title or the icons fail. It is dropped here because
    // btnNextClick closes the window only when runner_ is null; otherwise the Close button would
    // press a wizard button.
    runner_.reset();
    std::string help = Format("There was a problem starting this wizard.\n\r\n\rThe error message was \"%s\".",
                              {e.what()});
    ShowClosePage("Problem starting wizard", help);
    // The clipboard receives the message without the extra sentence, which is added to the label
    // only after the copy has succeeded.
    if (solvan::ui::SetClipboardText(help)) {
      help += " This message has been copied to the clipboard.";
      lblHelpText.SetText(help);
    }
  }
}

// Turns Next into the sole visible button. next_tag_ can stay as it is, since btnNextClick tests
// runner_ before it looks at the tag.
void TForm1::ShowClosePage(const std::string& title, const std::string& help) {
  PC.ShowPage(tbsPlain);
  btnCancel.SetVisible(false);
  btnSkip.SetVisible(false);
  btnBack.SetVisible(false);
  btnNext.SetVisible(true);
  btnNext.SetEnabled(true);
  btnNext.SetCaption("Close");
  lblStepTitle.SetText(title);
  lblHelpText.SetText(help);
}

// Needs a runner. The wizard's own icon is applied first and the brand's second, so the brand icon
// replaces it when both files exist.
void TForm1::LoadIcons() {
  std::string folder = runner_->GetFolder();
  // An empty folder gets no slash, as that would point the file name at the root of the file
  // system.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // Loading errors leave the icon there was.
  if (FileExists(folder + "wizard.ico")) solvan::ui::SetApplicationIcon(folder + "wizard.ico", nullptr);
  // Caught here and not in CreateWindow, whose handler would throw away a working runner over a
  // brand icon.
  try {
    const std::string brand = GetBrandFolder();
    const std::string icon = solvan::ini::ReadIniString(brand + "brand.ini", "main", "icon.32", "");
    // The brand folder and the icon name are joined as they are, so the folder has to end with a
    // separator. The empty test keeps the folder itself from being taken as the icon.
    if (!icon.empty() && FileExists(brand + icon)) solvan::ui::SetApplicationIcon(brand + icon, nullptr);
  } catch (const std::exception&) {
    // A brand file that cannot be read leaves the icon as it is.
  }
}

void TForm1::Show() {
  Form.Show();
  solvan::ui::BringApplicationToFront();
}

// Sets the buttons and texts first and the page last, because the user and password page then
// overrides the enabled state of Next.
void TForm1::ShowStep(TSolvanWizardStep* step) {
  if (runner_) Form.SetCaption(runner_->GetTitle());
  // Finish takes precedence: a step with both Finish and Next gets the Finish caption and code,
  // and loses Cancel. A step with neither keeps Next disabled.
  const bool finish = step->HasButton(WizardButton::Finish);
  btnBack.SetVisible(step->HasButton(WizardButton::Back));
  btnSkip.SetVisible(step->HasButton(WizardButton::Skip));
  btnNext.SetEnabled(finish || step->HasButton(WizardButton::Next));
  btnCancel.SetVisible(!finish);
  btnCancel.SetEnabled(true);
  // BeginProgress disables these buttons, so each step has to enable the ones it shows again.
  btnBack.SetEnabled(btnBack.Visible());
  btnSkip.SetEnabled(btnSkip.Visible());
  lblStepTitle.SetText(step->Title());
  btnNext.SetCaption(finish ? "Finish" : "Next >");
  // Must change together with the caption, as this is the code btnNextClick sends.
  next_tag_ = finish ? WizardButton::Finish : WizardButton::Next;
  std::string help;
  OleCheck(step->GetHelpText(&help));
  lblHelpText.SetText(help);
  const int32_t type = step->StepType();
  PC.SetVisible(type != WizardStepType::Plain);
  lblHelpText.SetSizeRequest(563, type == WizardStepType::Plain ? kHelpHigh : kHelpLow);

  switch (type) {
    case WizardStepType::SingleChoice: {
      const auto choices = ChoicesOf(step);
      if (choices.size() > static_cast<size_t>(kChoiceRows)) {
        PC.ShowPage(tbsSingleChoiceEx);
        cmbSingleChoiceEx.Clear();
        int selected = -1;
        for (size_t i = 0; i < choices.size(); ++i) {
          cmbSingleChoiceEx.Add(Caption(choices[i].get()));
          // With several selected items the last one wins; with none, the first entry is chosen
          // below.
          if (Selected(choices[i].get())) selected = static_cast<int>(i);
        }
        cmbSingleChoiceEx.SetItemIndex(selected >= 0 ? selected : 0);
        cmbSingleChoiceEx.SetFocus();
      } else {
        PC.ShowPage(tbsSingleChoice);
        for (size_t i = 0; i < rbnChoice.size(); ++i) {
          auto& radio = *rbnChoice[i];
          const bool shown = i < choices.size();
          radio.SetVisible(shown);
          // Radios beyond the choices keep their old caption and state. ReadStep stops at the
          // number of choices and does not look at them.
          if (!shown) continue;
          radio.SetCaption(Caption(choices[i].get()));
          radio.SetChecked(Selected(choices[i].get()));
          if (radio.Checked()) radio.SetFocus();
        }
      }
      break;
    }
    case WizardStepType::MultipleChoice:
      PC.ShowPage(tbsMultipleChoice);
      lbxMultiChoice.Clear();
      // Rows are added in choice order, since ReadStep matches row i with choice i.
      for (const auto& choice : ChoicesOf(step)) lbxMultiChoice.Add(Caption(choice.get()), Selected(choice.get()));
      lbxMultiChoice.SetFocus();
      break;
    case WizardStepType::Properties: {
      PC.ShowPage(tbsProperties);
      const int32_t count = StepPropertyCount(step);
      // Goes through all five rows even for fewer properties, so that rows left from an earlier
      // step are cleared and hidden.
      for (int32_t i = 0; i < kPropertyRows; ++i) {
        auto& combo = *cmbProp[static_cast<size_t>(i)];
        auto& label = *lblProp[static_cast<size_t>(i)];
        combo.Clear();
        const bool shown = i < count;
        combo.SetVisible(shown);
        label.SetVisible(shown);
        if (!shown) continue;
        const auto property = StepProperty(step, i);
        label.SetText(PropertyCaption(property.get()));
        const auto choices = ChoicesOf(property.get());
        for (const auto& choice : choices) combo.Add(Caption(choice.get()));
        // The stored value is compared with the ids, not the captions. With ids a and b, the value
        // b picks entry 1, while x matches nothing and is left to the fallback after the loop.
        const std::string value = StepPropertyText(step, i);
        if (!value.empty())
          for (size_t c = 0; c < choices.size(); ++c)
            if (StepValueText(StepItemValue(choices[c].get(), "id")) == value) {
              combo.SetItemIndex(static_cast<int>(c));
              break;
            }
        // The fallback is a real answer: ReadStep stores the first choice's id even if the user
        // touches nothing.
        if (combo.ItemIndex() < 0 && combo.Count() > 0) combo.SetItemIndex(0);
      }
      if (count > 0) cmbProp[0]->SetFocus();
      break;
    }
    case WizardStepType::Progress:
      PC.ShowPage(tbsProgress);
      lblProgressTitle.SetText("");
      lblProgressSubtitle.SetText("");
      pgbProgress.SetPosition(0);
      break;
    case WizardStepType::SingleFolder: {
      PC.ShowPage(tbsSingleFolder);
      EnsureStepProperty(step, 0);
      const std::string folder = StepPropertyText(step, 0);
      try {
        // An empty value leaves the tree where it stands, and a folder it already shows is not set
        // again.
        if (!folder.empty() && !SameText(folder, tvSingleFolder.Folder())) tvSingleFolder.SetFolder(folder);
      } catch (const std::exception&) {
        // A folder the tree cannot show leaves it where it is.
      }
      tvSingleFolder.FocusTree();
      break;
    }
    case WizardStepType::MultipleFolder: {
      PC.ShowPage(tbsMultipleFolder);
      EnsureStepProperty(step, 0);
      lbFolderList.Clear();
      const std::string folders = StepPropertyText(step, 0);
      // Property 0 holds the whole list as one comma text, which ReadStep builds again with
      // JoinCommaText.
      if (!folders.empty())
        for (const std::string& folder : SplitCommaText(folders)) lbFolderList.Add(folder);
      btnFolderAdd.SetFocus();
      break;
    }
    case WizardStepType::File: {
      PC.ShowPage(tbsFile);
      lblFileCaption.SetText("");
      const auto property = EnsureStepProperty(step, 0);
      edtFile.SetText(StepPropertyText(step, 0));
      lblFileCaption.SetText(PropertyCaption(property.get()));
      std::vector<std::string> parts;
      // Each choice becomes a caption and pattern pair. Captions Text and Logs with ids *.txt and
      // *.log give Text|*.txt|Logs|*.log once joined.
      for (const auto& choice : ChoicesOf(step))
        parts.push_back(
            Format("%s|%s", {Caption(choice.get()), StepValueText(StepItemValue(choice.get(), "id"))}));
      file_filter_.clear();
      for (size_t i = 0; i < parts.size(); ++i) file_filter_ += (i ? "|" : "") + parts[i];
      if (parts.empty()) file_filter_ = "All files|*.*";
      btnFileOpen.SetFocus();
      break;
    }
    case WizardStepType::FreeText: {
      PC.ShowPage(tbsFreeText);
      const auto property = EnsureStepProperty(step, 0);
      lblFreeTextCaption.SetText(PropertyCaption(property.get()));
      edtFreeTextValue.SetText(StepPropertyText(step, 0));
      // Set on every visit because all FreeText steps share this entry; after a password step, an
      // ordinary one must show its text again.
      edtFreeTextValue.SetMasked(StepHasPasswordProperty(step));
      edtFreeTextValue.SetFocus();
      break;
    }
    case WizardStepType::UserPwd: {
      PC.ShowPage(tbsUserPwd);
      // Asking for index 1 creates property 0 as well, so both reads below find their property.
      EnsureStepProperty(step, 1);
      lblUserID.SetText(PropertyCaption(StepProperty(step, 0).get()));
      lblPWD.SetText(PropertyCaption(StepProperty(step, 1).get()));
      edtUserID.SetText(StepPropertyText(step, 0));
      edtPWD.SetText(StepPropertyText(step, 1));
      edtUserID.SetFocus();
      // The direct call settles Next even if filling the entries reported no change. It works only
      // after ShowPage, because the handler checks which page is visible.
      UserPwdChange();
      break;
    }
    default:
      // A type without a case keeps the page that was already up.
      if (type == WizardStepType::Plain) PC.ShowPage(tbsPlain);
      break;
  }
}

// Expects the step shown last, because answers are matched by position. Plain, Progress and
// unknown types write nothing.
void TForm1::ReadStep(TSolvanWizardStep* step) {
  switch (step->StepType()) {
    case WizardStepType::SingleChoice: {
      const auto choices = ChoicesOf(step);
      // The visible page tells which control the user answered in, even if the number of choices
      // has changed since.
      const bool radios = PC.VisiblePage() == &tbsSingleChoice;
      for (size_t i = 0; i < choices.size(); ++i) {
        const bool chosen = radios ? i < rbnChoice.size() && rbnChoice[i]->Checked()
                                   : cmbSingleChoiceEx.ItemIndex() == static_cast<int>(i);
        // Written for every choice, so an earlier selection is cleared as the new one is set.
        StepItemPut(choices[i].get(), "selected", Variant(chosen));
      }
      break;
    }
    case WizardStepType::MultipleChoice: {
      const auto choices = ChoicesOf(step);
      for (size_t i = 0; i < choices.size(); ++i)
        StepItemPut(choices[i].get(), "selected", Variant(lbxMultiChoice.Checked(static_cast<int>(i))));
      break;
    }
    case WizardStepType::Properties: {
      // With seven properties this gives 5, and the last two keep their values.
      const int32_t count = std::min<int32_t>(StepPropertyCount(step), kPropertyRows);
      for (int32_t i = 0; i < count; ++i) {
        const int index = cmbProp[static_cast<size_t>(i)]->ItemIndex();
        // A combo box with nothing picked leaves the property's value alone.
        if (index < 0) continue;
        const auto property = StepProperty(step, i);
        const auto choices = ChoicesOf(property.get());
        // The choices are fetched anew, so the index is checked against the present list before
        // its id is stored.
        if (static_cast<size_t>(index) < choices.size())
          OleCheck(property->SetValue(StepItemValue(choices[static_cast<size_t>(index)].get(), "id")));
      }
      break;
    }
    case WizardStepType::SingleFolder:
      try {
        OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(tvSingleFolder.Folder())));
      } catch (const std::exception&) {
        // As the tree's errors: the value stays.
      }
      break;
    case WizardStepType::MultipleFolder:
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(JoinCommaText(lbFolderList.Items()))));
      break;
    case WizardStepType::File:
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(edtFile.Text())));
      break;
    case WizardStepType::FreeText:
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(edtFreeTextValue.Text())));
      break;
    case WizardStepType::UserPwd:
      OleCheck(EnsureStepProperty(step, 0)->SetValue(Variant(edtUserID.Text())));
      OleCheck(EnsureStepProperty(step, 1)->SetValue(Variant(edtPWD.Text())));
      break;
    default:
      break;
  }
}

// Cancel stays enabled during the work. The next ShowStep ends this state.
void TForm1::BeginProgress(TSolvanWizardStep*) {
  btnNext.SetEnabled(false);
  btnBack.SetEnabled(false);
  btnSkip.SetEnabled(false);
  Form.Repaint();
}

// A position from 0 up is absolute, -1 means the amount is unknown and moves the bar on, and other
// negative values change just the texts.
bool TForm1::Progress(TSolvanWizardStep*, const std::string& title, int32_t position, const std::string& subtitle) {
  lblProgressTitle.SetText(title);
  lblProgressSubtitle.SetText(subtitle);
  if (position >= 0) {
    pgbProgress.SetPosition(position);
  } else if (position == -1) {
    // From 90 the bar goes to 95; from 95 it reaches 100, the maximum, and starts over at 0.
    pgbProgress.SetPosition(pgbProgress.Position() + 5);
    if (pgbProgress.Position() >= pgbProgress.Max()) pgbProgress.SetPosition(pgbProgress.Min());
  }
  Form.Repaint();
  return true;
}

void TForm1::Close() { Form.Close(); }

void TForm1::btnNextClick() {
  if (!runner_) {
    Form.Close();
    return;
  }
  // Copied before the press, because showing another step rewrites next_tag_. If Next leads to the
  // last step, the tag is Finish afterwards, and testing it then would close the window at once.
  const int32_t code = next_tag_;
  if (runner_->PressButton(code) && code == WizardButton::Finish) Form.Close();
}

void TForm1::btnBackClick() {
  if (!runner_) return;
  runner_->PressButton(WizardButton::Back);
  Form.SetCaption(runner_->GetTitle());
}

void TForm1::btnSkipClick() {
  if (runner_) runner_->PressButton(WizardButton::Skip);
}

// Presses nothing on the runner; the application is ended by the form's OnClose handler.
void TForm1::btnCancelClick() { Form.Close(); }

void TForm1::btnFileOpenClick() {
  // Without a chosen file the entry keeps its text.
  if (auto file = solvan::ui::ChooseFile(Form, lblFileCaption.Text(), file_filter_, edtFile.Text()))
    edtFile.SetText(*file);
}

void TForm1::btnFolderAddClick() {
  if (auto folder = solvan::ui::ChooseFolder(Form, "")) lbFolderList.Add(*folder);
}

void TForm1::btnFolderDeleteClick() {
  // Negative when no row is selected, in which case nothing is removed.
  const int index = lbFolderList.ItemIndex();
  if (index >= 0) lbFolderList.Delete(index);
}

// Changes the check marks only; the step's items follow in ReadStep.
void TForm1::btnCheckAllClick(bool checked) {
  for (int i = 0; i < lbxMultiChoice.Count(); ++i) lbxMultiChoice.SetChecked(i, checked);
}

// Enter counts as Next only while that button could be pressed.
void TForm1::edtFreeTextValueEnter() {
  if (btnNext.Visible() && btnNext.Enabled()) btnNextClick();
}

void TForm1::edtUserIDEnter() { edtPWD.SetFocus(); }

// On this page UserPwdChange enables Next only with both entries filled, so Enter does nothing
// while one is empty.
void TForm1::edtPWDEnter() {
  if (btnNext.Enabled()) btnNextClick();
}

// The page test keeps a change in these entries from altering Next while another step type is
// shown.
void TForm1::UserPwdChange() {
  if (PC.VisiblePage() == &tbsUserPwd) btnNext.SetEnabled(!edtUserID.Text().empty() && !edtPWD.Text().empty());
}
