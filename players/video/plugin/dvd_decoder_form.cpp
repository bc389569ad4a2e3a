/*
 * Runs a modal dialog that turns one string, either a decoder's name or a graph file's name, into
 * the user's new choice. Execute fills the controls from the string through Prepare, shows the
 * window, and lets Finish write the result back only after OK. The check box is the shared state:
 * it decides which of the two combo boxes is enabled, which one Finish reads, and how the speaker
 * button finds the decoder to report through OnDecoderSelected.
 */
#include "players/video/plugin/dvd_decoder_form.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

using solvan::ui::Placement;

namespace {

// The default must stay first, since Prepare selects index 0 for an empty value. The chosen text
// itself is what the caller gets back, so rewording a name changes the values handed out.
constexpr const char* kDecoderNames[] = {"Default Decoder", "WinDVD",         "PowerDVD",        "NVDVD",
                                         "Sonic Cinemaster", "PowerDVD (ATI)", "PowerDVD (Dell)", "SnapStream"};
// The endings of graph files, compared with case.
constexpr const char* kGraphEndings[] = {".solgraph", ".sograph", ".grf", ".GRF"};
// The words the speaker button looks for in a graph file's name, in order.
constexpr std::pair<const char*, const char*> kBrandWords[] = {{"windvd", "WinDVD"},
                                                                {"powerdvd", "PowerDVD"},
                                                                {"nvdvd", "NVDVD"},
                                                                {"sonic", "Sonic Cinemaster"},
                                                                {"cinemaster", "Sonic Cinemaster"}};

// Execute accepts only kResultOK; any other modal result counts as a cancel.
enum { kResultOK = 1, kResultCancel = 2 };

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The handlers set here capture this, so the object must stay at its address for as long as the
// controls live.
TTDVDDecoderForm::TTDVDDecoderForm(std::string graph_folder) : folder_(std::move(graph_folder)) {
  using namespace solvan::ui;
  form_ = std::make_unique<NativeWindow>();
  form_->SetCaption("DVD Decoder Selection");
  form_->SetClientSize({456, 274});
  form_->SetDialogFrame(true);
  form_->SetCentered(true);
  form_->SetFont("MS Sans Serif", 11);  // 8 points at 96 dpi
  client_ = std::make_unique<NativePanel>(*form_, PanelAlign::Client);
  label1_ = std::make_unique<NativeLabel>(*client_, Placement{8, 8, 406, 40},
                                          "Select the DVD Decoder to use.  To use a custom graph file, check the box.");
  label1_->SetBold(16);
  label1_->SetWordWrap(true);
  decoder_ = std::make_unique<NativeComboEdit>(*client_, Placement{132, 60, 185, 21});
  for (const char* name : kDecoderNames) decoder_->Add(name);
  label2_ = std::make_unique<NativeLabel>(*client_, Placement{216, 96, 16, 13}, "OR");
  check_ = std::make_unique<NativeCheckBox>(*client_, Placement{16, 120, 153, 29}, "Use custom Graph File?");
  check_->OnClick = [this] { CheckBox1Click(); };
  graph_ = std::make_unique<NativeComboEdit>(*client_, Placement{192, 124, 249, 21});
  panel1_ = std::make_unique<NativeColorPanel>(*client_, Placement{4, 204, 449, 5}, 0x000000);
  sound_ = std::make_unique<NativeButton>(*client_, Placement{80, 216, 141, 45}, "Configure Speaker Output Mode");
  sound_->SetWordWrap(true);
  sound_->SetHint(
      "This will allow you to setup the Audio decoder for using SP/DIF or whichever sound output mode you wish to "
      "use.");
  sound_->OnClick = [this] { btnConfigureSoundClick(); };
  ok_ = std::make_unique<NativeButton>(*client_, Placement{293, 235, 75, 21}, "OK");
  ok_->OnClick = [this] { form_->EndModal(kResultOK); };
  cancel_ = std::make_unique<NativeButton>(*client_, Placement{371, 235, 75, 21}, "Cancel");
  cancel_->OnClick = [this] { form_->EndModal(kResultCancel); };
  // The first control of the tab order that takes the focus has it.
  form_->OnShow = [this] {
    // When Prepare starts with a graph file the decoder box is disabled, and the check box is
    // there to take the focus instead.
    if (!decoder_->SetFocus()) check_->SetFocus();
  };
  form_->SetTabOrder({decoder_.get(), check_.get(), graph_.get(), sound_.get(), ok_.get(), cancel_.get()});
  form_->SetDefaultButton(ok_.get());
  form_->SetCancelButton(cancel_.get());
}

TTDVDDecoderForm::~TTDVDDecoderForm() {
  // The controls go before their panel and window.
  check_->OnClick = nullptr;
  // Explicit resets keep this order whatever order the members are declared in. The check box's
  // handler was cleared first because it uses graph_ and decoder_, and graph_ goes before the
  // check box does.
  sound_.reset();
  ok_.reset();
  cancel_.reset();
  panel1_.reset();
  graph_.reset();
  check_.reset();
  label2_.reset();
  decoder_.reset();
  label1_.reset();
  client_.reset();
  form_.reset();
}

// Only the listed spellings match: "a.grf" and "a.GRF" do, "a.Grf" does not.
bool TTDVDDecoderForm::IsGraphFileName(const std::string& value) {
  return std::any_of(std::begin(kGraphEndings), std::end(kGraphEndings),
                     [&](const char* end) { return EndsWith(value, end); });
}

void TTDVDDecoderForm::ListGraphFiles() {
  graph_->Clear();
  std::vector<std::string> names;
  // An error ends the listing; what was found stays.
  std::error_code error;
  // The error_code forms do not throw on file system errors, so a missing folder simply gives an
  // empty list.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from the loop's own error, so an entry whose kind can't be read is skipped
    // without ending the listing.
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;
    const std::string name = it->path().filename().string();
    if (IsGraphFileName(name) && name != kOwnGraph) names.push_back(name);
  }
  // The folder's own order differs between file systems: by name, as the user reads them.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) graph_->Add(name);
}

void TTDVDDecoderForm::Prepare(const std::string& value) {
  // Has to come first: it clears and refills the box whose selection is set below.
  ListGraphFiles();
  if (IsGraphFileName(value) || value == kLegacyCustomGraph) {
    // Gives the disabled decoder box a valid choice, ready if the user clears the check box.
    decoder_->SetItemIndex(0);
    check_->SetChecked(true);
    if (value == kLegacyCustomGraph)
      graph_->SetItemIndex(0);
    else
      graph_->SetText(value);
    graph_->SetEnabled(true);
    decoder_->SetEnabled(false);
  } else {
    check_->SetChecked(false);
    // Selects the first graph file although the box is disabled, so ticking the check box starts
    // from a choice.
    graph_->SetItemIndex(0);
    graph_->SetEnabled(false);
    decoder_->SetEnabled(true);
    if (value.empty())
      decoder_->SetItemIndex(0);
    else
      decoder_->SetText(value);
  }
}

// On a cancel value keeps what the caller passed in.
bool TTDVDDecoderForm::Finish(bool ok, std::string& value) const {
  if (!ok) return false;
  value = check_->Checked() ? graph_->Text() : decoder_->Text();
  return true;
}

// A failure while filling or showing the dialog looks like a cancel to the caller: false, with
// value unchanged.
bool TTDVDDecoderForm::Execute(std::string& value, uint32_t owner) {
  try {
    Prepare(value);
    form_->SetTransientFor(owner);
    const int result = form_->RunModal();
    return Finish(result == kResultOK, value);
  } catch (const std::exception&) {
    return false;
  }
}

// Switches only the enabled states, the same pairing Prepare sets up, so each box keeps its text
// when the user toggles back and forth.
void TTDVDDecoderForm::CheckBox1Click() {
  const bool checked = check_->Checked();
  decoder_->SetEnabled(!checked);
  graph_->SetEnabled(checked);
}

void TTDVDDecoderForm::btnConfigureSoundClick() {
  if (!OnDecoderSelected) return;
  // A decoder picked by name is reported as it stands; a graph file has to be matched by words in
  // its name.
  if (!check_->Checked()) {
    OnDecoderSelected(this, decoder_->Text());
    return;
  }
  std::string lower = graph_->Text();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The first word in table order wins, not the first in the name: "Sonic_WinDVD.grf" reports
  // WinDVD. The return keeps "Sonic Cinemaster.grf", which matches two words, to one report, and a
  // name with none of the words reports nothing.
  for (const auto& [word, decoder] : kBrandWords)
    if (lower.find(word) != std::string::npos) {
      OnDecoderSelected(this, decoder);
      return;
    }
}
