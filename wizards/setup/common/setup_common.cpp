/*
 * Builds the closing page of a setup wizard, acts on the answer given there, and joins the texts
 * of problem pages. The value "launch" ties the two halves of the last page together:
 * PrepareLastPage puts "yes" on one choice, and LaunchWhenChosen reads it back from the selected
 * one. A main program that fails to start does not disturb the wizard.
 */
#include "wizards/setup/common/setup_common.h"

#include <exception>

#include "foundation/install_folders.h"
#include "platform/process/child_process.h"
#include "platform/ui/clipboard.h"
#include "wizards/setup/common/page_helpers.h"

namespace solvan::wizards {

void StartMainProgram(const std::string& root, const std::vector<std::string>& arguments) {
  solvan::process::TChildOptions options;
  options.argv = {root + "OVTV"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.working_folder = root;
  options.idle_priority = false;
  // A program that does not start is the user's to see, not the wizard's.
  try {
    solvan::process::StartDetached(options);
  } catch (const std::exception&) {
  }
}

void PrepareLastPage(ISolvanWizardStep* step) {
  using namespace pages;
  SetPage(step, kSingleChoice, kFinish, "Thank you!",
          std::string("Orvel! Hearth for TV is now ready! Would you like to launch it now?") + kParagraphBreak +
              "If you choose No, you can always launch it later from the Start Menu.");
  OleCheck(AddChoice(step, "Yes - launch it now", "", true)
               ->put_Values(solvan::oleauto::Variant("launch"), solvan::oleauto::Variant("yes")));
  // Carries no "launch" value, so LaunchWhenChosen gets its default "" and starts nothing.
  AddChoice(step, "No thanks - I will launch it later", "");
}

void LaunchWhenChosen(ISolvanWizardStep* step) {
  using namespace pages;
  solvan::com::ComPtr<ISolvanItemList> selected = SelectedChoices(step);
  // No selection, or more than one, counts as a no.
  if (CountOf(selected.get()) != 1) return;
  solvan::com::ComPtr<ISolvanItem> choice;
  OleCheck(selected->get_Items(0, choice.put()));
  solvan::oleauto::Variant launch;
  OleCheck(choice->GetValueDef("launch", solvan::oleauto::Variant(""), &launch));
  if (solvan::oleauto::VariantToString(launch) == "yes") StartMainProgram(::GetRootFolder(), {"-start-delay", "2"});
}

bool CopyToClipboard(const std::string& text) { return solvan::ui::SetClipboardText(text); }

// The message is put in quotation marks: "Disk full" gives: The error message was "Disk full".
std::string ProblemText(const std::string& text, const std::string& message) {
  return text + kParagraphBreak +
         (message.empty() ? std::string("There was no error message reported.")
                          : "The error message was \"" + message + "\".");
}

std::string CopiedProblemText(const std::string& help) {
  // Only a copy that happened is announced.
  return CopyToClipboard(help) ? help + " This message has been copied to the clipboard." : help;
}

}  // namespace solvan::wizards
