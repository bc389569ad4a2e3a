/*
 * Provides a control that plays nothing, together with the helpers a player would need. Its
 * interface accepts each call without acting, and its message handler passes messages on
 * untouched. SendFlashCommand is the one path that does work: it checks the subject, splits the
 * arguments with FlashCommandValues and sends the result through the owning screen. FindFlashMovie
 * stands apart and only looks at the disk.
 */
#include "host/controls/flash/flash_control.h"

#include <sys/stat.h>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/control_screen.h"
#include "interfaces/screen_controls.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::SplitCommaText;
using solvan::controls::FlashCommandValues;

namespace ui = solvan::ui;

namespace {

// Every method succeeds and does nothing: there is no player.
class TFlashControlIntf : public TControlInterfaceOf<ISolvanFlash> {
 public:
  using TControlInterfaceOf::TControlInterfaceOf;

  HRESULT Play() override { return S_OK; }
  HRESULT Forward() override { return S_OK; }
  HRESULT Back() override { return S_OK; }
  HRESULT Rewind() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT put_Movie(const std::string&) override { return S_OK; }
  HRESULT get_FrameNumber(int32_t* frame) override {
    // A null pointer is the one input in this interface that gives an error.
    if (frame == nullptr) return E_POINTER;
    *frame = 0;
    return S_OK;
  }
  HRESULT GotoFrame(int32_t) override { return S_OK; }
};

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a file counts as a file; a folder does not.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> solvan::controls::FlashCommandValues(std::string_view arguments) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& entry : SplitCommaText(arguments)) {
    const size_t eq = entry.find('=');
    // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c". An entry such
    // as "=d" is kept with an empty name.
    if (eq != std::string::npos) values.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return values;
}

std::string solvan::controls::FindFlashMovie(const std::string& movie, const std::string& root) {
  if (FileExists(movie)) return movie;
  // The root is joined as it stands, so it must bring its own "/".
  if (FileExists(root + movie)) return root + movie;
  if (!root.empty() && root.back() == '/') {
    // Lets a movie text carry on the folder's own name: root "/skin/" with ".swf" gives
    // "/skin.swf".
    const std::string bare = root.substr(0, root.size() - 1) + movie;
    if (FileExists(bare)) return bare;
  }
  return movie;
}

TFlashControl::TFlashControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "flash";
}

ComPtr<ISolvanControl> TFlashControl::CreateInterface() {
  return ComPtr<ISolvanControl>(static_cast<ISolvanFlash*>(new TFlashControlIntf(this)));
}

bool TFlashControl::HandleMessage(ISolvanSystem*, ISolvanMessage*) { return true; }

// The dot is part of the test, so "flashy.x" is refused, and the length is checked first so that
// shorter texts such as "flash" fail as well.
bool TFlashControl::SendFlashCommand(const std::string& command, std::string_view arguments) {
  // A movie may come from anywhere: it gets its own subjects, never the system's.
  if (command.size() < 6 || !SameText(std::string_view(command).substr(0, 6), "flash.")) {
    DebugTrace("Flash command \"" + command + "\" refused: only flash. subjects are sent");
    return false;
  }
  solvan::controls::TControlScreen* screen = OwnerScreen();
  // Off screen there is nothing to send from; this case returns false without a trace.
  if (screen == nullptr) return false;
  ComPtr<ISolvanMessage> m = screen->NewScreenMessage(command);
  for (const auto& [name, value] : FlashCommandValues(arguments)) OleCheck(m->put_Values(Variant(name), Variant(value)));
  OleCheck(m->Send());
  return true;
}
