// The built-ins that ask the user something on a theme screen of their own:
// a question with buttons ("dialogbox.show"), a typed text ("osk.show") and
// a folder or file ("filebrowser.show"). Each shows one screen at a time for
// the plug-in that asked last and answers that plug-in alone; a request
// while one is open takes the requester over.
//
// The screens are the theme's "DialogBoxBI", "keyboard-bi" and
// "filebrowser-bi"; the built-ins reach their controls only through the
// controls' interfaces, so the runtime needs nothing of the screen engine.
//
// Threading: user-interface thread only, like every record of the queue.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/runtime/bus/plugin_record.h"
#include "foundation/plugin_kit/subject_table.h"
#include "interfaces/host.h"

struct ISolvanKeyboard;
struct ISolvanLabel;
struct ISolvanFileBrowser;

class TDialogBoxBI : public TPlugin {
 public:
  enum TDialogKind { dkOk, dkYesNo, dkOkCancel, dkInformation };

  TDialogBoxBI();
  ~TDialogBoxBI() override;

  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  // The kind of a "dialog-type" value: "yes/no", "okcancel", "information", else ok.
  static TDialogKind KindOf(const std::string& dialog_type);

  int32_t Requester() const { return requester_; }
  TDialogKind Kind() const { return kind_; }
  ISolvanScreen* Screen() const { return screen_.get(); }

 private:
  void Show(ISolvanSystem* system, ISolvanMessage* request);
  void Close();
  void Answer(ISolvanMessage* action);

  int32_t requester_ = 0;
  TDialogKind kind_ = dkOk;
  solvan::com::ComPtr<ISolvanScreen> screen_;
};

// What the keyboard and the file browser share: the screen that one
// request opens, its requester, and the answers "<prefix>.ok" (the screen's
// data, then the answer value) and "<prefix>.cancel" to the screen's
// actions "ok", "exit" and "close".
class TScreenPromptBI : public TPlugin {
 public:
  HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override;

  int32_t Requester() const { return requester_; }
  ISolvanScreen* Screen() const { return screen_.get(); }

 protected:
  TScreenPromptBI(const std::string& record_name, const std::string& prefix, const std::string& screen_name);
  ~TScreenPromptBI() override;

  // Fills the new screen from the request; its data holds the request's values already.
  virtual void Fill(ISolvanMessage* request) = 0;
  // A message from the screen that is no action.
  virtual void FromControl(ISolvanMessage* message, const std::string& folded_subject) = 0;
  // Drops what Fill kept; the screen is closed.
  virtual void Forget() = 0;
  // The last value of "<prefix>.ok": its name and value.
  virtual std::pair<std::string, std::string> AnswerValue() const = 0;
  // Whether the answer value is a secret that the debug log must not show.
  virtual bool SecretAnswer() const { return false; }

  void Close();

  solvan::com::ComPtr<ISolvanScreen> screen_;

 private:
  using Handler = void (*)(TScreenPromptBI&, ISolvanSystem*, ISolvanMessage*, const std::string& folded_subject);

  void Show(ISolvanMessage* request);
  void Answer(const std::string& action);
  bool FromScreen(ISolvanMessage* message) const;

  const std::string prefix_, screen_name_;
  // Its rows name the prefix, so each prompt has its own.
  const solvan::kit::SubjectTable<Handler> subjects_;
  solvan::com::ComPtr<ISolvanSystem> system_;
  int32_t requester_ = 0;
};

class TOSKBI : public TScreenPromptBI {
 public:
  TOSKBI();
  ~TOSKBI() override;

  const std::string& Text() const { return text_; }
  bool Required() const { return required_; }
  bool Password() const { return password_; }

 private:
  void Fill(ISolvanMessage* request) override;
  void FromControl(ISolvanMessage* message, const std::string& folded_subject) override;
  void Forget() override;
  std::pair<std::string, std::string> AnswerValue() const override { return {"text", text_}; }
  bool SecretAnswer() const override { return password_; }
  // The label and the "ok" action after a change of the text.
  void ShowText();
  void SetSecret(bool on);

  solvan::com::ComPtr<ISolvanKeyboard> keyboard_;
  solvan::com::ComPtr<ISolvanLabel> label_;
  std::string text_;
  bool required_ = false;
  bool password_ = false;
  bool secret_ = false;  // this built-in holds the process's secret entry open
};

class TFileBrowserBI : public TScreenPromptBI {
 public:
  TFileBrowserBI();
  ~TFileBrowserBI() override;

  const std::string& Path() const { return path_; }

 private:
  void Fill(ISolvanMessage* request) override;
  void FromControl(ISolvanMessage* message, const std::string& folded_subject) override;
  void Forget() override;
  std::pair<std::string, std::string> AnswerValue() const override { return {"folder", path_}; }
  void ShowPath();

  solvan::com::ComPtr<ISolvanFileBrowser> browser_;
  solvan::com::ComPtr<ISolvanLabel> label_;
  std::string path_;
};
