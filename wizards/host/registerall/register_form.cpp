/*
 * Drives one registration run from a window's timer. Showing the form arms the timer; its tick
 * disarms it and calls Run, which gathers all listed paths before registering them and then the
 * plug-ins. A component's failure becomes a log line and a count, while an exception from
 * elsewhere leaves Run early and is rethrown. Either way the button and end flags are set before
 * OnRunEnd, so its handler sees the final state.
 */
#include "wizards/host/registerall/register_form.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/directory_scan.h"
#include "foundation/path_utils.h"
#include "foundation/plugins/installed_plugins.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/ui/application.h"

using solvan::ui::PanelAlign;
using solvan::ui::Placement;
using solvan::text::SameText;

namespace {

constexpr int kTimerMs = 200;
constexpr int kTopPanelHeight = 52;
constexpr int kBottomPanelHeight = 35;
constexpr int kMemoBorder = 6;

bool IsYes(const std::string& text) { return SameText(text, "yes"); }

// The lines of a list file as a string list loads them; none when it cannot be read.
bool LoadLines(const std::string& path, TStringList& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  // An empty file sets the fail bit on bytes, not on in, so it still loads, as no lines.
  bytes << in.rdbuf();
  if (in.bad()) return false;
  lines.SetText(bytes.str());
  return true;
}

// A file, not a folder, is there.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

}  // namespace

// Members are built in the header's order, not this list's: Form must precede the panels that take
// it, and the panels their controls.
TForm1::TForm1(std::string program_folder, std::vector<std::string> arguments)
    : Terminate(solvan::ui::Terminate),
      pnlTop(Form, PanelAlign::Top, kTopPanelHeight),
      pnlBottom(Form, PanelAlign::Bottom, kBottomPanelHeight),
      pnlMemo(Form, PanelAlign::Client),
      lblFile(pnlTop, Placement{.left = 8, .top = 8, .right = 8}, "Scanning..."),
      pgbProgress(pnlTop, Placement{.left = 8, .top = 28, .height = 16, .right = 8}),
      Memo(pnlMemo, Placement{.left = kMemoBorder, .top = kMemoBorder, .right = kMemoBorder, .bottom = kMemoBorder}),
      Button1(pnlBottom, Placement{.top = 5, .width = 75, .height = 25, .right = 8}, "OK"),
      Timer1(kTimerMs, false),
      program_folder_(std::move(program_folder)),
      arguments_(std::move(arguments)) {
  Form.SetCaption(kRegisterAllTitle);
  Form.SetClientSize({479, 181});
  Form.SetKeepAbove(true);
  Form.SetCentered(true);
  Form.SetFont("Lucida Sans Unicode", 13);
  Button1.SetEnabled(false);
  Button1.OnClick = [this] { Button1Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  Form.OnShow = [this] { FormShow(); };
  // Terminate is read when the window closes, so a caller may replace it after construction.
  Form.OnClose = [this] {
    if (Terminate) Terminate();
  };
}

void TForm1::Show() { Form.Show(); }

void TForm1::FormShow() { Timer1.SetEnabled(true); }

void TForm1::Button1Click() { Form.Close(); }

void TForm1::Timer1Timer() {
  // The run happens once.
  Timer1.SetEnabled(false);
  Button1.SetEnabled(false);
  try {
    Run();
  } catch (...) {
    Button1.SetEnabled(true);
    run_ended_ = run_failed_ = true;
    if (OnRunEnd) OnRunEnd();
    // Rethrown so that the message loop's exception handler can report it.
    throw;
  }
  Button1.SetEnabled(true);
  run_ended_ = true;
  // The count covers both passes, so a single failed listed file also reads "Failed to register 1
  // plug-in(s)".
  lblFile.SetText(failures_ == 0 ? std::string("All plug-ins registered successfully")
                                 : Format("Failed to register %d plug-in(s)", {failures_}));
  if (!arguments_.empty() && SameText(arguments_[0], "-close") && failures_ == 0 && Terminate) Terminate();
  if (OnRunEnd) OnRunEnd();
}

void TForm1::Run() {
  const std::string& folder = program_folder_;
  // Libraries are opened by their paths; the search path serves programs they start.
  AddFolderToPath(folder);
  TInstalledPluginList plugins("", folder + "plugins");

  TDirectoryScan scan;
  scan.Folders = {folder};
  scan.IncludeMasks = {"registerall.files"};
  scan.Recursive = true;
  scan.FollowShortcuts = false;
  scan.FollowFileShortcuts = false;
  scan.SkipHidden = true;
  scan.ReadDetails = false;
  scan.Scan();
  std::vector<std::string> components;
  for (int i = 0; i < scan.Count(); ++i) {
    const std::string list_file = scan.GetFile(i).FullPath;
    TStringList lines;
    if (!LoadLines(list_file, lines)) continue;
    // Entries are relative to their own list's folder: "/app/sub/registerall.files" gives
    // "/app/sub/", and its line "a.so" becomes "/app/sub/a.so".
    const std::string list_folder = list_file.substr(0, list_file.rfind('/') + 1);
    for (const std::string& line : lines.Strings()) components.push_back(list_folder + line);
  }

  const int listed = static_cast<int>(components.size());
  // Both passes share one scale: 3 listed files and 2 plug-ins give the range 0 to 4, with files
  // at 0 to 2 and plug-ins at 3 and 4.
  pgbProgress.SetRange(0, listed + plugins.Count() - 1);

  for (int i = 0; i < listed; ++i) {
    const std::string path = ResolveRelativePath(folder, components[static_cast<size_t>(i)]);
    pgbProgress.SetPosition(i);
    lblFile.SetText(ExtractWideFileName(path));
    Form.Repaint();
    // An absent file leaves no log line and is not a failure, so "-close" can still end the
    // program.
    if (FileExists(path)) RegisterListedFile(path);
  }

  for (int j = 0; j < plugins.Count(); ++j) {
    // This lies outside the try below, so an exception while reading a description ends the whole
    // run instead of counting as one failure.
    const auto description = plugins.GetDescription(j);
    const std::string name = description->Get_Pluginname();
    const std::string main_file = plugins.GetMainFile(j);
    pgbProgress.SetPosition(listed + j);
    lblFile.SetText(Format("%s (%s)", {name, ExtractWideFileName(main_file)}));
    Form.Repaint();
    const auto details = description->Get_Programdetails();
    // Either field is enough to skip, and a skip is not a failure; a plug-in without details goes
    // on to registration.
    if (details && (IsYes(details->Get_Isdotnet()) || IsYes(details->Get_Isdotnetsimple()))) {
      Memo.AddLine(Format("Skipping .NET plug-in \"%s\"", {name}));
      continue;
    }
    try {
      RegisterComFile(main_file);
      Memo.AddLine(Format("Registered plug-in \"%s\"", {name}));
    } catch (const std::exception& e) {
      Memo.AddLine(Format("Failed to register plug-in \"%s\" : %s", {name, e.what()}));
      ++failures_;
    }
  }
}

void TForm1::RegisterListedFile(const std::string& path) {
  try {
    RegisterComFile(path);
    Memo.AddLine(Format("Registered \"%s\"", {path}));
  } catch (const std::exception& e) {
    Memo.AddLine(Format("Failed to register \"%s\" : %s", {path, e.what()}));
    ++failures_;
  }
}
