// The DVD decoder dialog: the small modal window in which the user picks the
// video player's DVD decoder, one of eight names or a graph file of the
// player's folder, and asks for the speaker settings of the chosen
// decoder's audio filter.
//
// Its controls are the native-dialog part's, so the logic (the listing, the
// presets, the check box and the speaker button) runs the same headless;
// only Execute needs a display, and fails without one.
//
// Threading: user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/native_dialog.h"

class TTDVDDecoderForm {
 public:
  // The value that the legacy settings wrote for a custom graph.
  static constexpr const char* kLegacyCustomGraph = "Use a custom graph file(specify file below)";
  // The player's own graph for video files, never offered.
  static constexpr const char* kOwnGraph = "MediaFiles.solgraph";

  // graph_folder: where the graph files are listed (with or without "/").
  explicit TTDVDDecoderForm(std::string graph_folder);
  ~TTDVDDecoderForm();
  TTDVDDecoderForm(const TTDVDDecoderForm&) = delete;
  TTDVDDecoderForm& operator=(const TTDVDDecoderForm&) = delete;

  // Raised by the speaker button with a decoder name.
  std::function<void(TTDVDDecoderForm* sender, const std::string& decoder)> OnDecoderSelected;

  // Runs the dialog modally over the window with that handle (0: none) with
  // the value; true after OK, and then the value is the choice. Cancel, a
  // close or an error (no display) answer false and leave the value.
  bool Execute(std::string& value, uint32_t owner = 0);

  // The steps of Execute, apart: the listing and the presets ...
  void Prepare(const std::string& value);
  // ... and the answer for a close with OK (true) or otherwise.
  bool Finish(bool ok, std::string& value) const;

  // The controls' handlers.
  void CheckBox1Click();
  void btnConfigureSoundClick();

  // The controls, by their names.
  solvan::ui::NativeWindow& Form() { return *form_; }
  solvan::ui::NativeLabel& Label1() { return *label1_; }
  solvan::ui::NativeComboEdit& cmbDVDDecoder() { return *decoder_; }
  solvan::ui::NativeLabel& Label2() { return *label2_; }
  solvan::ui::NativeCheckBox& CheckBox1() { return *check_; }
  solvan::ui::NativeComboEdit& cmbGraphFile() { return *graph_; }
  solvan::ui::NativeColorPanel& Panel1() { return *panel1_; }
  solvan::ui::NativeButton& btnConfigureSound() { return *sound_; }
  solvan::ui::NativeButton& btnOK() { return *ok_; }
  solvan::ui::NativeButton& btnCancel() { return *cancel_; }

  // Whether a value names a graph file (one of the four endings, with case).
  static bool IsGraphFileName(const std::string& value);

 private:
  void ListGraphFiles();

  std::string folder_;
  std::unique_ptr<solvan::ui::NativeWindow> form_;
  std::unique_ptr<solvan::ui::NativePanel> client_;
  std::unique_ptr<solvan::ui::NativeLabel> label1_, label2_;
  std::unique_ptr<solvan::ui::NativeComboEdit> decoder_, graph_;
  std::unique_ptr<solvan::ui::NativeCheckBox> check_;
  std::unique_ptr<solvan::ui::NativeColorPanel> panel1_;
  std::unique_ptr<solvan::ui::NativeButton> sound_, ok_, cancel_;
};
