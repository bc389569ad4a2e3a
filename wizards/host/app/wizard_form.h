#pragma once
// The stand-alone wizard dialog: runs the wizard named on the command line
// through a wizard runner, showing each step with the window system's own
// controls, one page per step type, and copying the answers back.
//
// Threading: user-interface thread only. BeginProgress and Progress handle
// the waiting window events, so Cancel works while a progress step runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/native_dialog.h"
#include "wizards/host/framework/wizard_runner.h"

class TForm1 : public ISolvanWizardHost {
 public:
  // arguments: the command line's, without the program itself; plugins_folder:
  // where the wizards are looked for (empty: the installation's).
  explicit TForm1(std::vector<std::string> arguments, std::string plugins_folder = "");
  ~TForm1();

  // Shows the window and brings it to the front. The window's caption is the
  // running wizard's name (the program's title until one runs).
  void Show();

  // ---- ISolvanWizardHost ----
  void ShowStep(TSolvanWizardStep* step) override;
  void ReadStep(TSolvanWizardStep* step) override;
  void BeginProgress(TSolvanWizardStep* step) override;
  bool Progress(TSolvanWizardStep* step, const std::string& title, int32_t position,
                const std::string& subtitle) override;
  void Close() override;

  // ---- The buttons and keys ----
  void btnNextClick();
  void btnBackClick();
  void btnSkipClick();
  void btnCancelClick();
  void btnFileOpenClick();
  void btnFolderAddClick();
  void btnFolderDeleteClick();
  void btnCheckAllClick(bool checked);
  void edtFreeTextValueEnter();
  void edtUserIDEnter();
  void edtPWDEnter();
  void UserPwdChange();

  // The button code Next presses: 4 (Next) or 8 (Finish).
  int32_t NextTag() const { return next_tag_; }
  // The file dialog's filter of the shown File step.
  const std::string& FileFilter() const { return file_filter_; }
  IWizardRunner* Runner() const { return runner_.get(); }

  // Ends the application (the loop's end by default).
  std::function<void()> Terminate;
  // Reports an error of a press or key (the modal error box by default).
  std::function<void(const std::string&)> OnError;

  solvan::ui::NativeWindow Form;
  solvan::ui::NativePanel pnlBottom;
  solvan::ui::NativePanel pnlMain;
  solvan::ui::NativeButton btnCancel, btnSkip, btnBack, btnNext;
  solvan::ui::NativeLabel lblStepTitle, lblHelpText;
  solvan::ui::NativeStack PC;
  solvan::ui::NativePanel tbsPlain, tbsSingleChoice, tbsSingleChoiceEx, tbsMultipleChoice, tbsProgress, tbsProperties,
      tbsFreeText, tbsSingleFolder, tbsFile, tbsMultipleFolder, tbsUserPwd;
  std::vector<std::unique_ptr<solvan::ui::NativeRadioButton>> rbnChoice;
  solvan::ui::NativeComboBox cmbSingleChoiceEx;
  solvan::ui::NativeListBox lbxMultiChoice;
  solvan::ui::NativeButton btnCheckAll, btnCheckNone;
  solvan::ui::NativeLabel lblProgressTitle, lblProgressSubtitle;
  solvan::ui::NativeProgressBar pgbProgress;
  std::vector<std::unique_ptr<solvan::ui::NativeLabel>> lblProp;
  std::vector<std::unique_ptr<solvan::ui::NativeComboBox>> cmbProp;
  solvan::ui::NativeLabel lblFreeTextCaption;
  solvan::ui::NativeEntry edtFreeTextValue;
  solvan::ui::NativeFolderTree tvSingleFolder;
  solvan::ui::NativeLabel lblFileCaption;
  solvan::ui::NativeEntry edtFile;
  solvan::ui::NativeButton btnFileOpen;
  solvan::ui::NativeListBox lbFolderList;
  solvan::ui::NativeButton btnFolderAdd, btnFolderDelete;
  solvan::ui::NativeLabel lblUserID;
  solvan::ui::NativeEntry edtUserID;
  solvan::ui::NativeLabel lblPWD;
  solvan::ui::NativeEntry edtPWD;

 private:
  void CreateWindow(const std::vector<std::string>& arguments, const std::string& plugins_folder);
  void ShowClosePage(const std::string& title, const std::string& help);
  void LoadIcons();

  std::unique_ptr<IWizardRunner> runner_;
  int32_t next_tag_ = 4;
  std::string file_filter_;
};

inline constexpr const char* kWizardHostTitle = "Solvan Wizard Host";
