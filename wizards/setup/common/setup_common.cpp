#include "wizards/setup/common/setup_common.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/ui/clipboard.h"

namespace solvan::wizards {

void StartMainProgram(const std::string& root, const std::vector<std::string>& arguments) {
  const std::string program = root + "OVTV";
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Twice forked in a session of its own: the program is nobody's child
  // here, so closing the wizard neither waits for it nor ends it. Between
  // fork and exec only async-signal-safe calls.
  const pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    setsid();
    if (fork() == 0) {
      if (chdir(root.c_str()) != 0) _exit(127);
      close_range(3, ~0U, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(middle, &status, 0);
}

bool CopyToClipboard(const std::string& text) { return solvan::ui::SetClipboardText(text); }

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
