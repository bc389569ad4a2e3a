// What the setup wizards share: starting the main program for the user,
// copying a page's text to the clipboard, and the joins of page texts.
#pragma once

#include <string>
#include <vector>

struct ISolvanWizardStep;

namespace solvan::wizards {

// Paragraphs of a page's help text are parted by these four characters.
inline constexpr char kParagraphBreak[] = "\n\r\n\r";

// Starts root + "OVTV" with the arguments, in the root as its working folder,
// detached at normal priority so that it outlives the wizard's program. The
// result is not checked: the user sees the program come up or not.
void StartMainProgram(const std::string& root, const std::vector<std::string>& arguments);

// The last page: thanks, Finish, and the choice to start the main program
// now (preselected, "launch" "yes") or later.
void PrepareLastPage(ISolvanWizardStep* step);
// Finish on the last page: the main program starts ("-start-delay 2") when
// the single chosen choice says "launch" "yes".
void LaunchWhenChosen(ISolvanWizardStep* step);

// Puts the text on the system clipboard; false when the clipboard took none.
bool CopyToClipboard(const std::string& text);

// The problem page's help text: text, a paragraph break and what the message
// says (or that there was none); the clipboard sentence is appended only
// when the text reached the clipboard.
std::string ProblemText(const std::string& text, const std::string& message);
std::string CopiedProblemText(const std::string& help);

}  // namespace solvan::wizards
