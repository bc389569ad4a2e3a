/*
 * Runs the lineup wizard by page name. PrepareStep fills the named page, OnStepButton checks and
 * stores its answer, GetNextStepName does the saving or deleting tied to a coming page name and
 * may change that name to "error", and ExecuteProgressStep does the long work of progress pages.
 * These methods meet only in the object's fields: PrepareStart loads Lineups and Lineup and
 * empties WizardValues, so it has to run before the pages that use them. Failures leave their
 * texts in ErrorTitle, ErrorText and ErrorMessage, which the "error" page shows later.
 */
#include "wizards/setup/tv_lineup/tv_lineup_wizard.h"

#include <functional>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/item.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"
#include "tv/tuner/service/stv_tuner_manager.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/common/page_helpers.h"

namespace solvan::wizards {

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using namespace solvan::wizards::pages;

std::string LineupName(ITVLineup* lineup) {
  std::string name;
  OleCheck(lineup->get_Name(&name));
  return name;
}

// The outcome and its status text are asked for only once there is a time of an update. The status
// is read in both cases but shown only after a failure: with the status "timeout" the text ends
// in: That update was not successful. The error message was "timeout".
std::string UpdateText(ITVLineup* lineup) {
  DATE last = 0;
  OleCheck(lineup->get_LastUpdateTime(&last));
  // A time of zero or below counts as never updated.
  if (last <= 0) return "Listings have not been downloaded for this lineup.";
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->get_LastUpdateOK(&ok));
  std::string status;
  OleCheck(lineup->get_LastUpdateStatus(&status));
  const auto& settings = solvan::locale::ProcessFormatSettings();
  return "Listings for this lineup were last updated " +
         solvan::locale::FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, last, settings) +
         ". That update was " +
         (ok != VARIANT_FALSE ? std::string("successful.")
                              : "not successful. The error message was \"" + status + "\".");
}

}  // namespace

TTVLineups::TTVLineups() : TSolvanIntfImpl(ISolvanWizardPlugin::kIID, true) {}
// Closing the wizard in the middle of a scan frees the card.
TTVLineups::~TTVLineups() { FreeScanTuner(); }

// Takes its texts as arguments because it has two kinds of caller: PrepareStart passes an
// exception it has just caught, while the error pages pass the fields an earlier step filled.
void TTVLineups::ShowProblem(ISolvanWizardStep* step, const std::string& title, const std::string& text,
                             const std::string& message) {
  SetPage(step, kPlainText, kNext, title, CopiedProblemText(ProblemText(text, message)), "start:");
}

// The names of the common pages are compared first. Other names are offered to the XMLTV pages,
// then to the web listings pages, and the first that returns true ends the search; the scan pages
// come last, so a name used in two branches would reach only the earlier one.
HRESULT TTVLineups::PrepareStep(ISolvanWizardStep* step) {
  return Safe([&] {
    const std::string name = StepName(step);
    if (name == "start") {
      PrepareStart(step);
    } else if (name == "error") {
      // The fields were filled by the step that failed, such as DeleteLineup, SaveNewLineup or
      // GetListings, before the wizard moved here.
      ShowProblem(step, ErrorTitle, ErrorText, ErrorMessage);
    } else if (name == "fini") {
      PrepareLastPage(step);
    } else if (name == "delete-lineup") {
      // Needs Lineup, which PrepareStart sets before it offers this page. "No" is preselected, so
      // that pressing on without reading deletes nothing.
      SetPage(step, kSingleChoice, 0, "Delete lineup",
              "Are you sure you would like to delete the lineup \"" + LineupName(Lineup.get()) + "\"?" +
                  kParagraphBreak +
                  "If you delete this lineup, you will lose all program guide information and any recordings you "
                  "may have scheduled for the future. You will not lose any programs you have already recorded.");
      AddChoice(step, "No, not at this time", "back:", true);
      AddChoice(step, "Yes, delete this lineup now", "lineup-deleted");
    } else if (name == "lineup-deleted") {
      // The deletion runs in GetNextStepName, which turns this name into "error" when it fails, so
      // the page can report success without a check of its own.
      SetPage(step, kPlainText, kNext, "Lineup deleted", "The lineup was successfully deleted.", "start:");
    } else if (name == "lineup-was-saved") {
      SetPage(step, kSingleChoice, kNext, "Lineup saved",
              std::string("The new lineup has been created and saved successfully but it does not contain any TV "
                          "listings yet. The wizard can now download TV listings automatically for you. This step "
                          "requires an internet connection and can take up to 20 minutes to complete.") +
                  kParagraphBreak +
                  "If you choose not to download TV listings right now, Orvel! Hearth for TV will do so "
                  "automatically for you later but the electronic program guide will not be available until "
                  "listings have been downloaded.");
      AddChoice(step, "Yes, download TV listings now", "get-listings", true);
      AddChoice(step, "No, not at this time", "start:");
    } else if (name == "get-listings") {
      // The next step named here is the successful one; GetListings replaces it with "error" when
      // the import fails.
      SetPage(step, kProgress, 0, "Downloading listings",
              "The wizard is now downloading TV listings for \"" + LineupName(Lineup.get()) +
                  "\". This can take up to 20 minutes. Please wait.",
              "get-listings-done");
    } else if (name == "get-listings-done") {
      SetPage(step, kSingleChoice, kNext, "Listings downloaded successfully",
              std::string("TV listings were downloaded successfully, you now have complete program guide "
                          "information.") +
                  kParagraphBreak + "What would you like to do now?");
      AddChoice(step, "Go back to the start of the wizard", "start:");
      AddChoice(step, "All done", "fini");
    } else if (!PrepareXmltvStep(step, name) && !PrepareWebListingsStep(step, name)) {
      // Any other name keeps the page as the runner made it.
      PrepareAutoScanStep(step, name);
    }
  });
}

// Coming back to the start drops the earlier answers: the values start empty again and no lineup
// is selected until the list has been read. The page then takes one of three forms: a problem, the
// ways to create a lineup, or the choices for the existing one.
void TTVLineups::PrepareStart(ISolvanWizardStep* step) {
  WizardValues = TDictionary::CreateCounted();
  Lineup = nullptr;
  try {
    auto engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    Lineups = nullptr;
    OleCheck(engine->GetLineups(Lineups.put()));
  } catch (const std::exception& e) {
    ShowProblem(step, "Problem with lineups", "There was a problem loading the existing lineup configuration.",
                e.what());
    // The run's first page has nothing to go back to or on to.
    if (IsFirstStep(step)) OleCheck(step->SetButtons(kFinish));
    return;
  }
  int32_t count = 0;
  OleCheck(Lineups->get_Count(&count));
  OleCheck(step->SetStepType(kSingleChoice));
  // Creating is offered only for an empty list, in line with NewOnlyLineup, which refuses to add a
  // second lineup.
  if (count == 0) {
    OleCheck(step->SetTitle("Create a lineup"));
    OleCheck(step->SetHelpText(
        std::string("A lineup contains a list of available TV channels and, in most cases, program guide "
                    "information. There are several ways to create a lineup and they are listed below. Each one "
                    "is explained in more detail in the next step.") +
        kParagraphBreak + "Choose how you would like to create a lineup."));
    AddChoice(step, "Using Orvel! Hearth for TV listings", "start-solvan-lineup");
    AddChoice(step, "Using an automatic scan of available channels", "start-autoscan-lineup");
    // XMLTV is how Linux systems commonly get their listings.
    AddChoice(step, "Using XMLTV for TV listings", "start-xmltv-lineup");
    AddChoice(step, "I don't want to create a lineup now", "fini");
    return;
  }
  // The first item is the lineup the wizard works on; the delete page and GetListings rely on this
  // field afterwards.
  OleCheck(Lineups->get_Items(0, Lineup.put()));
  std::string help = "You have an existing lineup called \"" + LineupName(Lineup.get()) + "\". What would you like to do?";
  std::string plugin;
  OleCheck(Lineup->get_PluginID(&plugin));
  // A scanned lineup gets neither the update text nor the download choice. Any other plug-in id
  // counts as importable, even one this wizard does not create.
  const bool importable = plugin != kAutoScanLineup;
  if (importable) help += kParagraphBreak + UpdateText(Lineup.get());
  OleCheck(step->SetTitle("Configure lineup"));
  OleCheck(step->SetHelpText(help));
  if (importable) AddChoice(step, "Download listings for this lineup", "get-listings");
  AddChoice(step, "Delete this lineup", "delete-lineup");
  // Both captions lead to the last page; the wording depends on whether the run began here or came
  // here from another page.
  AddChoice(step, IsFirstStep(step) ? "All done" : "I don't want to make any changes", "fini");
}

// Starts from consent, and the checks below can only withdraw it.
HRESULT TTVLineups::OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) {
  return Safe(
      [&] {
        *proceed = VARIANT_TRUE;
        // Returns before any handler below runs, so a refused press stores no answer.
        if (NextLacksOneChoice(step, button)) {
          *proceed = VARIANT_FALSE;
          return;
        }
        // A branch returns true for pages that are not its own, so one press can be passed through
        // both. When the XMLTV handler refuses, the web listings handler is not called.
        if (button == kNext && (!XmltvNext(step, StepName(step)) || !WebListingsNext(step, StepName(step))))
          *proceed = VARIANT_FALSE;
        // Runs after both checks, so a refused press does not change the scanner.
        if (button == kNext && *proceed != VARIANT_FALSE) AutoScanNext(step);
        if (button == kFinish && StepName(step) == "fini") LaunchWhenChosen(step);
      },
      proceed);
}

// The name comes in as the planned page and goes out as the one to show. The handlers work on the
// same string in turn, so a later one sees "error" once an earlier one has set it.
HRESULT TTVLineups::GetNextStepName(ISolvanWizardStep* step, std::string* name) {
  return Safe([&] {
    if (*name == "lineup-deleted") DeleteLineup(*name);
    // This name has no XMLTV page: the language page leads to it, and saving replaces it with
    // "lineup-was-saved" or "error".
    if (*name == "lineup-save") SaveXmltvLineup(*name);
    WebListingsNextName(step, *name);
    AutoScanNextName(step, *name);
  });
}

void TTVLineups::DeleteLineup(std::string& name) {
  try {
    OleCheck(Lineups->get_Items(0, Lineup.put()));
    int32_t id = 0;
    OleCheck(Lineup->get_ID(&id));
    // Gives up this object's own reference before the engine deletes the lineup; the id read above
    // is enough for the call. Lineup stays null afterwards, until the start page reads the list
    // again.
    Lineup = nullptr;
    VARIANT_BOOL deleted = VARIANT_FALSE;
    OleCheck(Lineups->DeleteLineup(id, &deleted));
    // A refusal without a failing call takes the same way to the error page as an exception.
    if (deleted == VARIANT_FALSE) throw std::runtime_error("The delete operation failed.");
  } catch (const std::exception& e) {
    name = "error";
    ErrorTitle = "Problem deleting lineup";
    ErrorText = "There was a problem deleting the lineup.";
    ErrorMessage = e.what();
  }
}

ComPtr<ITVLineup> TTVLineups::NewOnlyLineup() {
  // Asked afresh: another program may have made one meanwhile.
  auto engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
  Lineups = nullptr;
  OleCheck(engine->GetLineups(Lineups.put()));
  int32_t count = 0;
  OleCheck(Lineups->get_Count(&count));
  if (count > 0) throw std::runtime_error("A lineup already exists.");
  ComPtr<ITVLineup> lineup;
  OleCheck(Lineups->NewLineup(lineup.put()));
  return lineup;
}

// The caller's fill runs after the common fields are set and before Save, so what it writes is
// saved with the lineup. If it throws, the lineup is not saved and the exception becomes the error
// page like any other failure here.
void TTVLineups::SaveNewLineup(std::string& name, const std::string& lineup_name, const char* plugin,
                               const char* error_title, const std::function<void(ISolvanItem*)>& fill) {
  try {
    ComPtr<ITVLineup> lineup = NewOnlyLineup();
    OleCheck(lineup->put_Name(lineup_name));
    OleCheck(lineup->put_PluginID(plugin));
    OleCheck(lineup->put_UpdateFrequency("auto"));
    ComPtr<ISolvanItem> properties;
    OleCheck(lineup->get_PluginProperties(properties.put()));
    fill(properties.get());
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    // Save can fail in two ways: by its result code, or by a false flag with the reason in the
    // text. Both end in the handler below.
    OleCheck(lineup->Save(&error, &saved));
    if (saved == VARIANT_FALSE) throw std::runtime_error(error);
    // Set only after a successful save, because "lineup-was-saved" leads on to "get-listings",
    // which imports into this lineup.
    Lineup = lineup;
    name = "lineup-was-saved";
  } catch (const std::exception& e) {
    Lineup = nullptr;
    name = "error";
    ErrorTitle = error_title;
    ErrorText = "There was a problem saving the lineup.";
    ErrorMessage = e.what();
  }
}

// The result stays true even when the download or the grabber configuration fails: those methods
// catch their own exceptions and redirect the wizard through SetNextStep.
HRESULT TTVLineups::ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) {
  return Safe(
      [&] {
        *ok = VARIANT_TRUE;
        const std::string name = StepName(step);
        if (name == "get-listings") GetListings(step);
        if (name == "execute-config") RunGrabberConfiguration(step);
        if (name == "auto-scan") RunScan(step);
        ExecuteWebListingsStep(step, name);
      },
      ok);
}

// Works on Lineup as left by PrepareStart or by a successful SaveNewLineup.
void TTVLineups::GetListings(ISolvanWizardStep* step) {
  try {
    ComPtr<ISLImportProgress> progress;
    OleCheck(step->CreateImportProgress("Downloading and importing TV listings...", progress.put()));
    std::string error;
    VARIANT_BOOL imported = VARIANT_FALSE;
    OleCheck(Lineup->ImportListings(progress.get(), &error, &imported));
    if (imported == VARIANT_FALSE) throw std::runtime_error(error);
  } catch (const std::exception& e) {
    ErrorTitle = "Problem downloading TV listings";
    ErrorText =
        "There was a problem downloading TV listings. If the problem persists, please contact technical support.";
    ErrorMessage = e.what();
    // Overrides the "get-listings-done" that PrepareStep set for this page.
    OleCheck(step->SetNextStep("error"));
  }
}

// Reports every message as handled without looking at it.
HRESULT TTVLineups::OnMessage(ISolvanWizardStep*, ISolvanMessage*, VARIANT_BOOL* handled) {
  return Safe([&] { *handled = VARIANT_TRUE; }, handled);
}

}  // namespace solvan::wizards
