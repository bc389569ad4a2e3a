// The TV lineup wizard's XMLTV pages: a lineup whose listings come from
// XMLTV files in a folder or from running an XMLTV grabber. On Linux each
// grabber is a program of its own ("tv_grab_*"), so the wizard asks for the
// folder that holds them and lists the grabbers found there.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "foundation/text_format.h"
#include "platform/com/com_runtime.h"
#include "foundation/text_utils.h"
#include "platform/process/child_process.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/tv_lineup/tv_lineup_wizard.h"

namespace solvan::wizards {

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using namespace solvan::wizards::pages;

// Where Debian installs the grabbers.
constexpr char kGrabberFolder[] = "/usr/bin";

// The grabbers offered first, with their countries, where present.
const std::vector<std::pair<std::string, std::string>>& KnownGrabbers() {
  // Built on the first call and shared from then on. The order here is the order in which
  // GrabbersIn lists the programs it finds.
  static const std::vector<std::pair<std::string, std::string>> grabbers = {
      {"tv_grab_de_tvtoday", "Germany"},      {"tv_grab_dk", "Denmark"},
      {"tv_grab_es", "Spain"},                {"tv_grab_es_digital", "Spain"},
      {"tv_grab_fi", "Finland"},              {"tv_grab_fr", "France"},
      {"tv_grab_huro", "Hungary and Romania"}, {"tv_grab_it", "Italy"},
      {"tv_grab_na_dd", "North America"},     {"tv_grab_na_icons", "North America"},
      {"tv_grab_nl", "Netherlands"},          {"tv_grab_nl_wolf", "Netherlands"},
      {"tv_grab_no", "Norway"},               {"tv_grab_pt", "Portugal"},
      {"tv_grab_se", "Sweden"},               {"tv_grab_se_swedb", "Sweden"},
      {"tv_grab_uk_bleb", "United Kingdom"},  {"tv_grab_uk_rt", "United Kingdom"},
  };
  return grabbers;
}

// stat follows symbolic links, so a link to a program counts, while a folder or a missing file
// does not. One execute bit for owner, group or others is enough: 0755 & 0111 is not zero, 0644 &
// 0111 is.
bool IsProgram(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The grabber programs of the folder: the known ones in their order, then
// the others by name.
std::vector<std::pair<std::string, std::string>> GrabbersIn(const std::string& folder) {
  // Pairs of program name and caption: tv_grab_fi is shown as "Finland (tv_grab_fi)", and a
  // program outside the known list under its bare name.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [name, country] : KnownGrabbers())
    if (IsProgram(fs::path(folder) / name)) found.emplace_back(name, country + " (" + name + ")");
  std::vector<std::string> others;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty range instead of an
  // exception, so the page still appears.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "my_tv_grab_x" is passed over.
    if (name.rfind("tv_grab_", 0) != 0 || !IsProgram(entry.path())) continue;
    // The known grabbers turn up in the folder too and are already in the list; without this test
    // they would be offered twice.
    if (std::none_of(found.begin(), found.end(), [&](const auto& g) { return g.first == name; }))
      others.push_back(name);
  }
  // The iterator gives entries in no particular order, so sorting keeps the list the same from one
  // visit to the next.
  std::sort(others.begin(), others.end());
  for (const std::string& name : others) found.emplace_back(name, name);
  return found;
}

// XmltvNext reads only the property at index 0, so a text page should add a single one.
void AddTextProperty(ISolvanWizardStep* step, const std::string& name, const std::string& caption,
                     const std::string& value) {
  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->AddProperty(name, property.put()));
  OleCheck(property->SetCaption(caption));
  OleCheck(property->SetValue(Variant(value)));
}

// Makes a folder ready for a program name to be appended: "/usr/bin" becomes "/usr/bin/", and
// "/usr/bin/" is left alone. An empty folder stays empty, since a slash would turn the name into a
// path from the root.
std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string Text(const Variant& value) { return solvan::oleauto::VariantToString(value); }

// The "id" of the page's one selected choice ("" for none or a choice
// without one).
std::string SelectedId(ISolvanWizardStep* step) {
  ComPtr<ISolvanItemList> selected = SelectedChoices(step);
  if (CountOf(selected.get()) != 1) return "";
  ComPtr<ISolvanItem> choice;
  OleCheck(selected->get_Items(0, choice.put()));
  Variant id;
  OleCheck(choice->GetValueDef("id", Variant(""), &id));
  return Text(id);
}

// A choice that leads to `next` and names its answer `id`.
void AddIdChoice(ISolvanWizardStep* step, const std::string& caption, const std::string& id, const std::string& next,
                 bool selected = false) {
  // Puts the answer on the choice itself, under the key that SelectedId reads.
  OleCheck(AddChoice(step, caption, next, selected)->put_Values(Variant("id"), Variant(id)));
}

// The text pages: property, whether it may stay empty.
const std::map<std::string, std::pair<std::string, bool>>& TextPages() {
  // Keyed by page name, giving the key in WizardValues and whether an empty answer is accepted;
  // the two names can differ, as "choose-import-dir" stores under "dir". A new text page needs an
  // entry here besides its branch in PrepareXmltvStep, or XmltvNext lets the press through and
  // stores nothing.
  static const std::map<std::string, std::pair<std::string, bool>> pages = {
      {"lineup-name", {"lineup-name", false}}, {"choose-import-dir", {"dir", false}},
      {"timezone", {"timezone", false}},       {"language", {"lang", true}},
      {"find-exe", {"exe", false}},            {"custom-grabber", {"grabber", false}},
      {"xmltv-params", {"params", true}},
  };
  return pages;
}

// The choice pages and the value each answer goes under.
const std::map<std::string, std::string>& ChoicePages() {
  // "choose-grabber" stores under the same key as the "custom-grabber" text page, so later steps
  // need not know which page gave the name. "run-config" is absent because its answer goes to
  // GrabberConfigMode and not among the values copied into the lineup.
  static const std::map<std::string, std::string> pages = {
      {"import-method", "mode"}, {"after-import", "after-import"}, {"choose-grabber", "grabber"},
      {"days-and-runtime", "days"}};
  return pages;
}

}  // namespace

// WizardValues is created by PrepareStart, so the start page has to be prepared before this is
// called.
std::string TTVLineups::WizardValue(const std::string& name, const std::string& fallback) const {
  Variant value;
  OleCheck(WizardValues->GetValueDef(name, Variant(fallback), &value));
  return Text(value);
}

// Both ways begin with the name and the import method. Importing files goes through the folder and
// what happens to the files afterwards; running a grabber goes through its folder, the grabber,
// its parameters, the days and the optional configuration. They meet again at "timezone", then
// "language", whose next name, "lineup-save", triggers the saving.
bool TTVLineups::PrepareXmltvStep(ISolvanWizardStep* step, const std::string& name) {
  if (name == "start-xmltv-lineup") {
    SetPage(step, kSingleChoice, 0, "Create an XMLTV lineup",
            std::string("XMLTV programs fetch TV listings for many countries and write them as XMLTV files. The "
                        "wizard can import files you already have or run an XMLTV grabber for you.") +
                kParagraphBreak + "What would you like to do?");
    AddChoice(step, "Begin creating the lineup", "lineup-name", true);
    AddChoice(step, "Learn more about XMLTV", "learn-more");
  } else if (name == "learn-more") {
    SetPage(step, kPlainText, 0, "About XMLTV",
            std::string("XMLTV is a free set of programs that fetch TV listings and write them in the XMLTV "
                        "format. On Debian the package \"xmltv\" installs a grabber program for each listings "
                        "source, named tv_grab_ and the source.") +
                kParagraphBreak + "The XMLTV project's web site at http://xmltv.org tells more.",
            "lineup-name");
  } else if (name == "lineup-name") {
    SetPage(step, kFreeText, 0, "Name the lineup", "Enter a name for the new lineup.", "import-method");
    AddTextProperty(step, "lineup-name", "Lineup name", "XMLTV Lineup");
  } else if (name == "import-method") {
    SetPage(step, kSingleChoice, 0, "Import method", "How should the lineup get its listings?");
    // The ids are stored under "mode"; SaveXmltvLineup compares that with "R" to decide whether a
    // grabber has to be set up.
    AddIdChoice(step, "Import existing files", "I", "choose-import-dir");
    AddIdChoice(step, "Run XMLTV, create and import the listings", "R", "find-exe");
  } else if (name == "choose-import-dir") {
    SetPage(step, kFolder, 0, "Choose the folder", "Choose the folder that holds the XMLTV files to import.",
            "after-import");
    // Offers the folder entered earlier in this run when the page is visited again.
    AddTextProperty(step, "dir", "Folder", WizardValue("dir"));
  } else if (name == "after-import") {
    SetPage(step, kSingleChoice, 0, "After the import", "What should happen to the files once they are imported?");
    AddIdChoice(step, "Rename the files", "rename", "timezone", true);
    AddIdChoice(step, "Delete the original files", "delete", "timezone");
    AddIdChoice(step, "Leave the files as they are", "nothing", "timezone");
  } else if (name == "timezone") {
    SetPage(step, kFreeText, 0, "Time zone", "The time zone of listings that give none.", "language");
    AddTextProperty(step, "timezone", "Default time zone", "Local");
  } else if (name == "language") {
    SetPage(step, kFreeText, 0, "Language",
            "The language code of the texts to import where the listings give several; leave it empty for all.",
            "lineup-save");
    AddTextProperty(step, "lang", "Default language code", "");
  } else if (name == "find-exe") {
    SetPage(step, kFolder, 0, "Find XMLTV", "Choose the folder that holds the XMLTV grabber programs (tv_grab_*).",
            "choose-grabber");
    AddTextProperty(step, "exe", "Where is the XMLTV executable?", WizardValue("exe", kGrabberFolder));
  } else if (name == "choose-grabber") {
    SetPage(step, kSingleChoice, 0, "Choose a grabber", "Choose the grabber for your listings source.");
    // The folder is searched anew whenever this page is prepared, so a changed answer on the page
    // before takes effect here.
    for (const auto& [grabber, caption] : GrabbersIn(WizardValue("exe", kGrabberFolder)))
      AddIdChoice(step, caption, grabber, "xmltv-params");
    // Added whatever the search finds, so a folder without grabbers still leaves a way forward.
    AddIdChoice(step, "Other...", "other", "custom-grabber");
  } else if (name == "custom-grabber") {
    SetPage(step, kFreeText, 0, "Other grabber", "Enter the name of the grabber program.", "xmltv-params");
    AddTextProperty(step, "grabber", "Grabber", "");
  } else if (name == "xmltv-params") {
    SetPage(step, kFreeText, 0, "Grabber parameters", "Any further parameters for the grabber; may stay empty.",
            "days-and-runtime");
    AddTextProperty(step, "params", "Parameters", "");
  } else if (name == "days-and-runtime") {
    SetPage(step, kSingleChoice, 0, "Days of listings", "How many days of listings should each run fetch?");
    // One day stands apart for its singular caption; the loop adds 2 to 14 and preselects 7.
    AddIdChoice(step, "1 day", "1", "run-config");
    for (int days = 2; days <= 14; ++days)
      AddIdChoice(step, Format("%d days", {days}), std::to_string(days), "run-config", days == 7);
  } else if (name == "run-config") {
    SetPage(step, kSingleChoice, 0, "Configure the grabber",
            "Most grabbers need to be configured once before they can fetch listings.");
    AddIdChoice(step, "Configure grabber using command line", "DOS", "execute-config");
    AddIdChoice(step, "Configure grabber using experimental windows interface", "GUI", "execute-config");
    // Carries no id, so XmltvNext leaves GrabberConfigMode as it was, and the configuration page
    // is skipped.
    AddChoice(step, "Do not configure the grabber now", "timezone");
  } else if (name == "execute-config") {
    // "config-done" is the successful way on; RunGrabberConfiguration replaces it with
    // "config-failed" when something goes wrong.
    SetPage(step, kProgress, 0, "Configuring the grabber", "Waiting for grabber configuration to finish...",
            "config-done");
  } else if (name == "config-done") {
    SetPage(step, kPlainText, 0, "Grabber configured", "Grabber configuration complete", "timezone");
  } else if (name == "config-failed") {
    ShowProblem(step, ErrorTitle, ErrorText, ErrorMessage);
    // Must follow ShowProblem, which sets Next and a way to the start page. Going to the start
    // would throw away the answers given so far, so this page leads back instead.
    OleCheck(step->SetButtons(kBack));
    OleCheck(step->SetNextStep("back:"));
  } else {
    return false;
  }
  return true;
}

// Returns true for a page in neither table, which lets the pages of the other branches pass. False
// comes only from a text page left empty where an answer is required.
bool TTVLineups::XmltvNext(ISolvanWizardStep* step, const std::string& name) {
  if (const auto text = TextPages().find(name); text != TextPages().end()) {
    int32_t count = 0;
    OleCheck(step->GetPropertyCount(&count));
    if (count == 0) return true;
    ComPtr<ISolvanWizardStepProperty> property;
    OleCheck(step->GetProperty(0, property.put()));
    Variant value;
    OleCheck(property->GetValue(&value));
    // The trimmed text is both tested and stored: three spaces are refused as a lineup name, but
    // are kept as an empty text for the parameters.
    const std::string trimmed = solvan::text::Trim(Text(value));
    if (trimmed.empty() && !text->second.second) return false;
    OleCheck(WizardValues->put_Values(Variant(text->second.first), Variant(trimmed)));
  } else if (const auto choice = ChoicePages().find(name); choice != ChoicePages().end()) {
    // With no id, or with "other", the value stored before stays in place; for "other" the custom
    // grabber page then overwrites it.
    const std::string id = SelectedId(step);
    // "Other..." names its grabber on the next page.
    if (!id.empty() && id != "other") OleCheck(WizardValues->put_Values(Variant(choice->second), Variant(id)));
  } else if (name == "run-config") {
    const std::string id = SelectedId(step);
    if (!id.empty()) GrabberConfigMode = id;
  }
  return true;
}

// Runs the chosen grabber with its configuration switch and stays here until it ends, keeping the
// progress page up to date. Failures do not leave this method: they become the texts of the
// "config-failed" page.
void TTVLineups::RunGrabberConfiguration(ISolvanWizardStep* step) {
  try {
    const std::string folder = WithSlash(WizardValue("exe", kGrabberFolder));
    solvan::process::TChildOptions options;
    // For the folder "/usr/bin" and the grabber "tv_grab_fi" the command is /usr/bin/tv_grab_fi
    // --configure, with --gui added when the user chose that interface.
    options.argv = {folder + WizardValue("grabber"), "--configure"};
    if (GrabberConfigMode == "GUI") options.argv.push_back("--gui");
    options.working_folder = folder;
    options.idle_priority = false;
    solvan::process::TChildProcess child(options);
    // The user answers the grabber's questions meanwhile: no limit.
    while (!child.Wait(1000)) {
      VARIANT_BOOL go_on = VARIANT_TRUE;
      // Called after each wait that finds the grabber still running; this is also where a cancel
      // by the user is noticed.
      OleCheck(step->UpdateProgress("Waiting for grabber configuration to finish...", -1, "", &go_on));
      if (go_on == VARIANT_FALSE) {
        // Ends the grabber before leaving, so that it does not go on asking questions after the
        // page has given up on it. The exception then shows the cancel in the same way as a
        // failure.
        child.Terminate();
        throw std::runtime_error("The grabber configuration was cancelled");
      }
    }
    // An exit code other than zero counts as a failure: code 2 gives a message ending in "returned
    // the error code 2".
    if (child.ExitCode() != 0)
      throw std::runtime_error(
          Format("The XMLTV grabber configuration returned the error code %d", {child.ExitCode()}));
  } catch (const std::exception& e) {
    ErrorTitle = "Problem configuring the grabber";
    ErrorText = "There was a problem configuring the XMLTV grabber.";
    ErrorMessage = e.what();
    // Takes the place of "config-done", which PrepareXmltvStep set for this page.
    OleCheck(step->SetNextStep("config-failed"));
  }
}

// SaveNewLineup calls the function below before it returns, so capturing by reference is enough.
// It also sets the name to the page that follows.
void TTVLineups::SaveXmltvLineup(std::string& name) {
  SaveNewLineup(name, WizardValue("lineup-name"), kXmltvLineup, "Problem saving the lineup", [&](ISolvanItem* properties) {
    // The answers are copied first and adjusted afterwards; in the reverse order the copy would
    // put the plain folder and grabber name back over the adjusted ones.
    OleCheck(properties->CopyFrom(WizardValues.get()));
    if (WizardValue("mode") == "R") {
      // Falls back to the number of days that the days page preselects.
      if (WizardValue("days").empty()) OleCheck(properties->put_Values(Variant("days"), Variant("7")));
      // The importer runs "exe" with "grabber" as its first argument; here
      // the grabber is the program itself.
      OleCheck(properties->put_Values(
          Variant("exe"), Variant(WithSlash(WizardValue("exe", kGrabberFolder)) + WizardValue("grabber"))));
      // With "/usr/bin" and "tv_grab_fi", "exe" is now "/usr/bin/tv_grab_fi" and "grabber" is
      // empty. Only the lineup's properties change; WizardValues keeps the answers as they were
      // given.
      OleCheck(properties->put_Values(Variant("grabber"), Variant("")));
    }
  });
}

}  // namespace solvan::wizards
