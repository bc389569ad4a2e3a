/*
 * Turns one lineup's XMLTV source into listings: Import picks folder or grabber mode from the
 * properties, gets one or more file paths, and hands each in turn to a TXMLTVImport. The helpers
 * report failure by throwing, a stop request included, and Import turns whatever standard
 * exception reaches it into the error text and a false result. In folder mode, deleting or
 * renaming is prepared only after the last file has been imported, so a failure midway leaves the
 * source files in place. In grabber mode the calling thread watches the child process, alternating
 * between waiting, dispatching its main context, checking the run limit and reporting progress.
 */
#include "tv/engine/xmltv/xmltv_wizard.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "foundation/directory_scan.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "platform/process/child_process.h"
#include "tv/engine/update/update_session.h"
#include "tv/engine/xmltv/xmltv_import.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// The longest run of a grabber.
constexpr int32_t kMaxRunMinutes = 60;
// Sources dispatched at most between two waits: a source that keeps itself
// ready does not stall the watch on the grabber.
constexpr int kMaxDispatchesPerWait = 100;

// An empty function means that the steady clock is in use. As a function-local static it is built
// on first call, so it does not depend on the initialisation order of other globals.
std::function<int64_t()>& InstalledGrabberClock() {
  static std::function<int64_t()> clock;
  return clock;
}

// Runs what is ready on the thread's default main context, without waiting.
// A context another thread owns is left alone (the iteration cannot acquire it).
void DispatchThreadContext() {
  // This call takes a reference even when it falls back to the global default context, hence the
  // unref below.
  GMainContext* context = g_main_context_ref_thread_default();
  // FALSE makes an iteration return at once when nothing is ready, and its false result ends the
  // loop early.
  for (int i = 0; i < kMaxDispatchesPerWait && g_main_context_iteration(context, FALSE); ++i) {
  }
  g_main_context_unref(context);
}

// An unset or null property reads as empty text, and other types are converted, so callers compare
// and parse strings only.
std::string Property(ISolvanItem& properties, const char* name) {
  Variant value;
  OleCheck(properties.get_Values(Variant(std::string(name)), &value));
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

// Deletes or renames the imported files; a failure is logged only.
void AfterImport(ComPtr<ISolvanLog> log, const std::string& action, const std::vector<std::string>& files) {
  // Write results are ignored here, unlike in the wizard's Log, and one file's failure does not
  // keep the next from being handled. An action other than "delete" or "rename" leaves the files
  // alone.
  log->Write("");
  for (const std::string& file : files) {
    if (SameText(action, "delete")) {
      const bool ok = std::remove(file.c_str()) == 0;
      log->Write(Format(ok ? "Deleted \"%s\"" : "Failed to delete \"%s\"", {file}));
    } else if (SameText(action, "rename")) {
      // "guide.xml" becomes "guide.xml.imported", which the folder scan's "*.xml" mask no longer
      // matches, so the next update does not import it again.
      const std::string renamed = file + ".imported";
      const bool ok = std::rename(file.c_str(), renamed.c_str()) == 0;
      log->Write(Format(ok ? "Renamed \"%s\" to \"%s\"" : "Failed to rename \"%s\" to \"%s\"", {file, renamed}));
    }
  }
}

}  // namespace

namespace solvan::tv {

int64_t GrabberClockMs() {
  if (InstalledGrabberClock()) return InstalledGrabberClock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The replaced clock is kept, so nested scopes work as long as they end in reverse order of
// creation.
ScopedGrabberClock::ScopedGrabberClock(std::function<int64_t()> clock)
    : previous_(std::exchange(InstalledGrabberClock(), std::move(clock))) {}

ScopedGrabberClock::~ScopedGrabberClock() { InstalledGrabberClock() = std::move(previous_); }

}  // namespace solvan::tv

// The flag starts as true, so a sink that leaves it untouched lets the import go on. Cancelling
// travels as an exception with the text "canceled", which Import returns as its error message.
void TXMLTVListingsWizard::ReportProgress(ITVListingsImportSystem& system, int32_t percent, const std::string& text) {
  ComPtr<ISLImportProgress> progress;
  OleCheck(system.get_Progress(progress.put()));
  VARIANT_BOOL go_on = VARIANT_TRUE;
  OleCheck(progress->Progress(percent, text, &go_on));
  if (go_on == VARIANT_FALSE) throw std::runtime_error("canceled");
}

void TXMLTVListingsWizard::Log(ITVListingsImportSystem& system, const std::string& text) {
  ComPtr<ISolvanLog> log;
  OleCheck(system.get_Log(log.put()));
  OleCheck(log->Write(text));
}

bool TXMLTVListingsWizard::Import(ISolvanItem& properties, ITVListingsImportSystem& system,
                                  std::string& error_message) {
  try {
    const bool folder_mode = Property(properties, "mode") == "I";
    const std::string folder = Property(properties, "dir");
    const std::string after_import = Property(properties, "after-import");
    ComPtr<TDictionary> copy = TDictionary::CreateCounted();
    OleCheck(copy->CopyFrom(&properties));

    if (!folder_mode) {
      const std::string exe = Property(properties, "exe");
      const std::string days = Property(properties, "days");
      int64_t day_count = 0;
      // The whole text must be a number: "7" gives 7, while "7d" stops at the "d" and counts as 0,
      // as do an empty text and one with a leading blank.
      const auto [ptr, ec] = std::from_chars(days.data(), days.data() + days.size(), day_count);
      if (ec != std::errc() || ptr != days.data() + days.size()) day_count = 0;
      const std::string file = RunGrabber(system, exe, Property(properties, "grabber"), Property(properties, "params"),
                                          static_cast<int32_t>(day_count));
      ImportFile(system, copy.get(), file);
      return true;
    }
    const std::vector<std::string> files = ScanFolder(system, folder);
    // The first file that fails ends the loop by its exception, so later files are not read and no
    // after-import action is set up.
    for (const std::string& file : files) ImportFile(system, copy.get(), file);

    if (!SameText(after_import, "nothing")) {
      ComPtr<ISolvanLog> log;
      OleCheck(system.get_Log(log.put()));
      // The files go only once the update has kept what was read from them.
      ComPtr<ITVListingsUpdateSession> session = ComPtr<ITVListingsImportSystem>(&system).As<ITVListingsUpdateSession>();
      // The lambda captures by value because it may run after Import has returned and its locals
      // are gone.
      auto action = [log, after_import, files] { AfterImport(log, after_import, files); };
      // Without a session there is no commit to wait for, so the action runs at once.
      if (session)
        session->AfterCommit(action);
      else
        action();
    }
    return true;
  } catch (const std::exception& e) {
    error_message = e.what();
    return false;
  }
}

std::vector<std::string> TXMLTVListingsWizard::ScanFolder(ITVListingsImportSystem& system, const std::string& folder) {
  ReportProgress(system, -1, "Scanning for files...");
  Log(system, "Importing from " + folder);
  TDirectoryScan scan;
  scan.Folders = {folder};
  scan.IncludeMasks = {"*.xml"};
  scan.Recursive = false;
  scan.FollowShortcuts = false;
  scan.FollowFileShortcuts = false;
  scan.Scan();
  // In name order: a folder lists its files in no fixed order.
  std::vector<std::string> files;
  for (int i = 0; i < scan.Count(); ++i) files.push_back(scan.GetFile(i).FullPath);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) Log(system, "Found " + file);
  // An empty folder counts as a failed import, not as an update with nothing to do.
  if (files.empty()) throw std::runtime_error(Format("No files to import in \"%s\"", {folder}));
  return files;
}

std::string TXMLTVListingsWizard::RunGrabber(ITVListingsImportSystem& system, const std::string& exe,
                                             const std::string& grabber, const std::string& params, int32_t days) {
  const std::string running = "Running XMLTV. This could take several minutes...";
  ReportProgress(system, -1, running);
  struct stat st {};
  // A name without a slash is looked up in the current folder, not along PATH. Execute permission
  // is not tested here; its absence shows up when the child is started.
  if (exe.empty() || ::stat(exe.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw std::runtime_error(Format("The XMLTV executable \"%s\" does not exist", {exe}));

  const std::string output = solvan::tv::ImportTemporaryFileStem(system) + ".xmltv";
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as existing and is
  // removed. A leftover file must go, or the existence check after the run could take old output
  // for new.
  if (std::filesystem::exists(std::filesystem::symlink_status(output, ec)) && !std::filesystem::remove(output, ec))
    throw std::runtime_error(Format("Failed to remove existing temporary file \"%s\"", {output}));

  // This string serves the log and error messages only; the child gets its arguments as the
  // separate words collected below.
  const std::string arguments = Format("%s %s --days %d --output \"%s\"", {grabber, params, days, output});
  Log(system, "Running XMLTV from " + exe);
  Log(system, Format("Command line is \"%s\"", {arguments}));

  solvan::process::TChildOptions options;
  options.argv.push_back(exe);
  if (!grabber.empty()) options.argv.push_back(grabber);
  gint argc = 0;
  gchar** words = nullptr;
  GError* error = nullptr;
  // Blank parameters skip the parser, because g_shell_parse_argv reports an error for text without
  // words.
  if (!Trim(params).empty()) {
    // Splits by shell quoting rules without running a shell: --config "a b.conf" gives two words,
    // and variables or wildcards stay as written.
    if (!g_shell_parse_argv(params.c_str(), &argc, &words, &error)) {
      const std::string reason = error ? error->message : "unreadable parameters";
      g_clear_error(&error);
      throw std::runtime_error(Format("Failed to run XMLTV with command line \"%s %s\" : %s", {exe, arguments, reason}));
    }
    for (gint i = 0; i < argc; ++i) options.argv.push_back(words[i]);
    g_strfreev(words);
  }
  for (const std::string& a : {std::string("--days"), std::to_string(days), std::string("--output"), output})
    options.argv.push_back(a);
  // "/opt/xmltv/grab" gives the working folder "/opt/xmltv/"; a bare name gives an empty one.
  const size_t slash = exe.rfind('/');
  options.working_folder = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);

  std::unique_ptr<solvan::process::TChildProcess> child;
  try {
    child = std::make_unique<solvan::process::TChildProcess>(options);
  } catch (const std::system_error& e) {
    throw std::runtime_error(Format("Failed to run XMLTV with command line \"%s %s\" : %s",
                                    {exe, arguments, e.code().message()}));
  }
  // The limit is on the monotonic clock: a change of the wall clock neither
  // shortens nor lengthens a run.
  const int64_t started = solvan::tv::GrabberClockMs();
  // Each round that ends with the child still running does the upkeep below. The limit is tested
  // once per round, so a run can pass 3,600,000 ms by about one round before it is ended.
  while (!child->Wait(750)) {
    DispatchThreadContext();
    if (solvan::tv::GrabberClockMs() - started > int64_t{kMaxRunMinutes} * 60 * 1000) {
      child->Terminate();
      throw std::runtime_error(
          Format("The XMLTV process ran longer than the max. run time of %d minutes", {kMaxRunMinutes}));
    }
    // A failing or stopping report ends the grabber first (the child's
    // destructor ends its group).
    ReportProgress(system, -1, running);
  }
  // The exit code is judged before the output file, so a failed run is reported as such even if it
  // wrote something.
  if (child->ExitCode() != 0)
    throw std::runtime_error(Format("XMLTV returned a failure exit code \"%d\"", {child->ExitCode()}));
  if (!std::filesystem::exists(output, ec))
    throw std::runtime_error(Format(
        "XMLTV seems to have run succesfully but the specified output file \"%s\" does not exist", {output}));
  ReportProgress(system, -1, "Finished running XMLTV");
  Log(system, "Finished running XMLTV");
  return output;
}

void TXMLTVListingsWizard::ImportFile(ITVListingsImportSystem& system, ISolvanItem* properties,
                                      const std::string& path) {
  // Progress starts again at 0 for each file, so a folder of several files does not show one
  // continuous percentage.
  ReportProgress(system, 0, "Importing XMLTV data");
  Log(system, Format("Importing from \"%s\"", {path}));
  TXMLTVImport import(ComPtr<ITVListingsImportSystem>(&system), properties, path);
  import.Import();
}
