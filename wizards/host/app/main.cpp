// WizardHostApp: runs the wizard whose plug-in identifier is the first
// argument in a dialog window of its own, outside the full-screen interface.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/loop/message_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/native_dialog.h"
#include "wizards/host/app/wizard_form.h"

int main(int argc, char** argv) {
  if (!solvan::ui::UseGtk()) {
    std::fprintf(stderr, "%s needs a display\n", kWizardHostTitle);
    return 1;
  }
  TForm1 form(std::vector<std::string>(argv + 1, argv + argc));
  // The wizard's name once it runs (the desktop takes one name per process).
  solvan::ui::SetApplicationTitle(form.Runner() ? form.Form.Caption() : kWizardHostTitle);
  form.Show();
  solvan::loop::MessageLoop::Instance().Run();
  return 0;
}
