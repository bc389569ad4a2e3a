// The automatic scan pages of the TV lineup wizard: a configured card is
// prepared with its graph's channel scanner, a frequency list chosen when
// the scanner has several, every channel position scanned, and the channels
// found written into a new lineup's listings database and tv/autoscan.ini.
//
// The card stays busy while the tuner exists: it is freed after the result
// page, on every failure and with the wizard.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/inifile/ini_file.h"
#include "tv/engine/db/listings_database.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/library/graph/stv_sink_graph.h"
#include "tv/tuner/service/stv_tuner_manager.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/tv_lineup/scan_store.h"
#include "wizards/setup/tv_lineup/tv_lineup_wizard.h"

namespace solvan::wizards {

namespace {

using solvan::com::ComPtr;
using solvan::tv::graph::TSTVChannelInfo;
using namespace solvan::wizards::pages;

constexpr char kScanProblem[] = "Channel scan problem";
constexpr char kScanProblemText[] =
    "There was a problem performing the automatic channel scan and saving the results. Please contact technical "
    "support.";

// A broadcast name as stored: without control characters.
std::string StoredName(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out += c;
  return out;
}

std::string ScanText(const TSTVChannelInfo& info, int32_t found) {
  std::string text = "Channel " + (info.Channel ? info.Channel->GetDisplayText() : std::string());
  text += info.TuneFailed ? " failed to tune" : info.TuneSucceeded ? " found" : " not found";
  if (found == 0) return text + ". No channels found so far.";
  if (found == 1) return text + ". One channel found so far.";
  return text + Format(". %d channels found so far.", {found});
}

// The bar's position; -1 (no position) for a scanner without steps.
int32_t ScanPosition(int32_t progress, int32_t total) {
  if (total <= 0) return -1;
  return static_cast<int32_t>(static_cast<int64_t>(progress) * 100 / total);
}

void ShowProgress(ISolvanWizardStep* step, const std::string& title, int32_t position, const std::string& text) {
  // The answer is not asked: the scan cannot be cancelled from the page.
  VARIANT_BOOL go = VARIANT_TRUE;
  OleCheck(step->UpdateProgress(title, position, text, &go));
}

}  // namespace

bool TTVLineups::PrepareAutoScanStep(ISolvanWizardStep* step, const std::string& name) {
  if (name == "start-autoscan-lineup") {
    SetPage(step, kPlainText, kBack, "No TV capture cards configured",
            "You have not configured any TV capture cards. Once you have at least one capture card configured, "
            "you can come back to this step and create a lineup based on an automatic scan of available channels.");
  } else if (name == "auto-scan-warning") {
    SetPage(step, kPlainText, 0, "Automatic channel scan",
            std::string("In order for the wizard to perform an automatic scan of available channels, at least one "
                        "of your TV capture cards must be available for this purpose (and not in use by other "
                        "applications).") +
                kParagraphBreak +
                "Also, please make sure that your source of TV is working properly and is connected to your "
                "capture card(s)." +
                kParagraphBreak +
                "The automatic scan can take several minutes to complete. To begin scanning please press \"Next\".",
            "auto-scan");
  } else if (name == "auto-scan-choices") {
    SetPage(step, kSingleChoice, 0, "Channel scan frequency list",
            "Please select a frequency list from the ones listed below.", "auto-scan");
    if (FrequencyLists)
      for (const std::string& list : *FrequencyLists) AddChoice(step, list, "");
  } else if (name == "auto-scan") {
    SetPage(step, kProgress, kNext, "Automatic channel scan in progress",
            "The wizard is now scanning for available TV channels. This can take several minutes. Please wait.",
            "auto-scan-done");
  } else if (name == "auto-scan-done") {
    const int32_t found = Scanner ? Scanner->FoundCount() : 0;
    if (found == 0) {
      SetPage(step, kPlainText, kNext, "No channels found",
              std::string("The automatic scan completed successfully, but no channels were found. This could be due "
                          "to a configuration problem, weak TV signal or an issue with the TV source connection to "
                          "the TV capture card.") +
                  kParagraphBreak + "A lineup was not created.",
              "start:");
    } else {
      SetPage(step, kSingleChoice, kNext, "Channel lineup created",
              Format("The automatic channel scan completed successfully and found %d channel(s).", {found}) +
                  " A new TV lineup containing information about those channels was created and saved "
                  "successfully." +
                  kParagraphBreak + "What would you like to do next?");
      AddChoice(step, "Go back to the start of the wizard", "root:");
      AddChoice(step, "All done", "fini");
    }
    FreeScanTuner();
  } else {
    return false;
  }
  return true;
}

void TTVLineups::AutoScanNext(ISolvanWizardStep* step) {
  if (StepName(step) != "auto-scan-choices" || !Scanner) return;
  ComPtr<ISolvanItemList> selected = SelectedChoices(step);
  if (CountOf(selected.get()) != 1) return;
  ComPtr<ISolvanItem> choice;
  OleCheck(selected->get_Items(0, choice.put()));
  solvan::oleauto::Variant caption;
  OleCheck(choice->GetValueDef("caption", solvan::oleauto::Variant(""), &caption));
  try {
    // The scanner matches the trimmed names of its lists, and the captions
    // are the names as written.
    Scanner->SelectSource(solvan::text::Trim(solvan::oleauto::VariantToString(caption)));
  } catch (const std::exception& e) {
    // The list went away meanwhile: the next page is the problem page.
    FreeScanTuner();
    ErrorTitle = kScanProblem;
    ErrorText = kScanProblemText;
    ErrorMessage = e.what();
  }
}

void TTVLineups::AutoScanNextName(ISolvanWizardStep* step, std::string& name) {
  if (name == "start-autoscan-lineup") {
    try {
      TunerConfig.reset();
      TunerConfig = std::make_unique<solvan::tv::devices::TSTVTunerConfig>();
      if (TunerConfig->ConfiguredCount() > 0) name = "auto-scan-warning";
    } catch (const std::exception& e) {
      name = "error";
      ErrorTitle = "Problem with capture card configuration";
      ErrorText = "There was a problem loading the capture card configuration.";
      ErrorMessage = e.what();
    }
  } else if (name == "auto-scan" && StepName(step) == "auto-scan-choices") {
    // The tuner prepared before scans, unless choosing its list failed.
    if (!Scanner) name = "error";
  } else if (name == "auto-scan") {
    try {
      PrepareScanTuner();
      name = FrequencyLists && !FrequencyLists->empty() ? "auto-scan-choices" : "auto-scan";
    } catch (const std::exception& e) {
      FreeScanTuner();
      name = "error";
      ErrorTitle = kScanProblem;
      ErrorText = kScanProblemText;
      ErrorMessage = e.what();
    }
  }
}

void TTVLineups::PrepareScanTuner() {
  FreeScanTuner();
  FrequencyLists.reset();
  ScanTunerName.clear();
  std::string last_failure;
  const int32_t count = TunerConfig ? TunerConfig->ConfiguredCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    solvan::tv::devices::TSTVConfiguredDevice& configured = TunerConfig->Configured(i);
    try {
      // No manager and default settings: a tuner of its own for the scan.
      ScanTuner = std::make_unique<solvan::tv::service::TSTVTuner>(nullptr, configured,
                                                                   solvan::tv::service::TSTVTunerManagerSettings{}, true);
      if (ScanTuner->Graph() == nullptr) throw std::runtime_error("The tuner has no graph");
      Scanner = ScanTuner->Graph()->CreateScanner();
      ScanTunerName = configured.GetGraph();
      break;
    } catch (const std::exception& e) {
      FreeScanTuner();
      last_failure = e.what();
    }
  }
  if (!Scanner) throw std::runtime_error(Format("Failed to find and prepare a tuner for scanning : %s", {last_failure}));
  FrequencyLists = Scanner->GetSourceNames();
}

void TTVLineups::FreeScanTuner() {
  // The scanner drives the tuner's graph: it goes first.
  Scanner.reset();
  if (!ScanTuner) return;
  const std::string stub = ScanTuner->StubFile();
  ScanTuner.reset();
  // The tuner made its time-shift stub for this scan alone.
  std::error_code ec;
  std::filesystem::remove(stub, ec);
}

void TTVLineups::RunScan(ISolvanWizardStep* step) {
  try {
    if (!Scanner) throw std::runtime_error("Failed to find and prepare a tuner for scanning.");
    const std::string title = Format("Scanning on \"%s\"", {ScanTunerName});
    const int32_t total = Scanner->StepCount();
    TSTVChannelInfo info;
    Scanner->Reset(info);
    while (Scanner->Step(info))
      ShowProgress(step, title, ScanPosition(info.Progress, total), ScanText(info, Scanner->FoundCount()));
    Scanner->FinishScan(true);
    if (Scanner->FoundCount() == 0) return;
    ShowProgress(step, "Creating lineup...", 100, "");
    SaveScannedLineup();
    ShowProgress(step, "Finished", 100, "");
  } catch (const std::exception& e) {
    FreeScanTuner();
    ErrorTitle = kScanProblem;
    ErrorText = kScanProblemText;
    ErrorMessage = e.what();
    OleCheck(step->SetNextStep("error"));
  }
}

void TTVLineups::SaveScannedLineup() {
  const int32_t found = Scanner->FoundCount();
  ComPtr<ITVLineup> lineup = NewOnlyLineup();
  OleCheck(lineup->put_Name(Format("Auto-scan on %s", {ScanTunerName})));
  OleCheck(lineup->put_PluginID(kAutoScanLineup));
  OleCheck(lineup->put_LastUpdateTime(solvan::oleauto::Now()));
  OleCheck(lineup->put_UpdateFrequency("never"));
  OleCheck(lineup->put_LastUpdateOK(VARIANT_TRUE));
  OleCheck(lineup->put_LastUpdateStatus(Format("%d channels found.", {found})));
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  if (saved == VARIANT_FALSE) throw std::runtime_error(Format("Failed to save the lineup : %s", {error}));
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  Lineup = lineup;
  try {
    StoreScannedChannels(lineup.get(), id);
  } catch (const std::exception&) {
    // A lineup without its channels would block every later scan and offers
    // no import: it goes, and the failure is shown.
    Lineup = nullptr;
    VARIANT_BOOL deleted = VARIANT_FALSE;
    Lineups->DeleteLineup(id, &deleted);
    throw;
  }
}

void TTVLineups::StoreScannedChannels(ITVLineup* lineup, int32_t id) {
  // The engine makes the listings file and its tables.
  ComPtr<ITVListings> listings;
  OleCheck(lineup->GetListings(listings.put()));
  const std::string ini_file = GetLibraryFolder() + "tv/autoscan.ini";
  std::error_code ec;
  std::filesystem::remove(ini_file, ec);

  StoreFoundChannels(*solvan::tv::OpenListingsDatabase(solvan::tv::ListingsFileName(id)), *Scanner, ini_file);
}

void StoreFoundChannels(IDB& db, const solvan::tv::graph::TSTVChannelScanner& scanner, const std::string& ini_file) {
  std::vector<solvan::ini::TIniValue> sections;
  db.BeginTransaction();
  try {
    for (int32_t i = 0, n = scanner.FoundCount(); i < n; ++i) {
      const TSTVChannelInfo info = scanner.GetFound(i);
      const std::string text = info.Channel ? info.Channel->GetText() : std::string();
      // Names come from the broadcast: bound, never part of the SQL text.
      db.ExecArgs("insert into channels (channel_id, external_id, number, short_name, long_name, network, "
                  "frequency, image_id, wanted) values (null, ?, ?, ?, ?, null, ?, null, 1)",
                  {info.Number, info.Number, StoredName(info.Name), StoredName(info.Caption), text});
      const std::string section = std::to_string(info.Number);
      sections.push_back({section, "freq", text});
      sections.push_back({section, "name", StoredName(info.Name)});
      sections.push_back({section, "long-name", StoredName(info.Caption)});
    }
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
  // The record of the scan is for people to read: a failure costs nothing.
  try {
    solvan::ini::WriteIniStrings(ini_file, sections);
  } catch (const std::exception&) {
  }
}

}  // namespace solvan::wizards
