/*
 * Selects the media library's imports that should run at start-up and runs them in turn, reporting
 * progress and logging each outcome. RunStartupImports creates the library object and passes it to
 * RunStartupImportsOf, which collects the whole selection before running any of it, since the
 * progress step depends on the number. A missing library or import list is logged and ends the
 * pass, while a failed property read raises through OleCheck.
 */
#include "host/runtime/program/startup_imports.h"

#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/text_format.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::program::RunStartupImportsOf;
using solvan::program::StartupProgress;
using solvan::program::StartupTranslate;

namespace {

// The "startup" frequency is enough by itself; any other import must be both due and set to make
// up missed runs.
bool RunsAtStartup(ISLImport* import) {
  std::string frequency;
  OleCheck(import->get_ScheduleFrequency(&frequency));
  if (frequency == "startup") return true;
  VARIANT_BOOL due = VARIANT_FALSE;
  VARIANT_BOOL run_missed = VARIANT_FALSE;
  OleCheck(import->get_IsDue(&due));
  OleCheck(import->get_RunMissed(&run_missed));
  return due != VARIANT_FALSE && run_missed != VARIANT_FALSE;
}

}  // namespace

void solvan::program::RunStartupImportsOf(IUnknown* object, int from, int to, const StartupProgress& progress,
                         const StartupTranslate& translate, ILogger* log) {
  log->Log("Running startup imports");
  ComPtr<ISolvanLibrary> library;
  if (object) object->QueryInterface(ISolvanLibrary::kIID, library.put_void());
  if (!library) {
    log->Log("Failed to get media library.");
    return;
  }
  ComPtr<ISLImports> imports;
  if (FAILED(library->get_Imports(imports.put())) || !imports) {
    log->Log("Failed to get imports from media library.");
    return;
  }

  std::vector<ComPtr<ISLImport>> to_run;
  int32_t count = 0;
  OleCheck(imports->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLImport> import;
    OleCheck(imports->get_Items(i, import.put()));
    if (import && RunsAtStartup(import.get())) to_run.push_back(import);
  }
  if (to_run.empty()) {
    log->Log("No startup imports to run");
    return;
  }

  // The empty list has returned above, so the divisor is at least 1. From 10 to 20 with three
  // imports the step is 3, and progress shows 10, 13 and 16.
  const int step = (to - from) / static_cast<int>(to_run.size());
  int position = from;
  const std::string running = translate ? translate("Running import \"%s\"") : "Running import \"%s\"";
  for (auto& import : to_run) {
    std::string name;
    OleCheck(import->get_Name(&name));
    if (progress) progress(position, Format(running, {name}));
    std::string error_text;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = import->Run(nullptr, &error_text, &ok);
    if (SUCCEEDED(hr) && ok != VARIANT_FALSE) {
      log->LogFmt("Ran import \"%s\"", {name});
    } else {
      // OleCheck serves here to turn the failed result into an exception text, caught at once so
      // that the loop goes on. A run that succeeds but answers false keeps the import's own text.
      if (FAILED(hr)) {
        try {
          OleCheck(hr);
        } catch (const std::exception& e) {
          error_text = e.what();
        }
      }
      log->LogFmt("Failed to run import \"%s\" : %s", {name, error_text});
    }
    position += step;
  }
}

void RunStartupImports(int from, int to, const StartupProgress& progress, const StartupTranslate& translate,
                       ILogger* log) {
  ComPtr<IUnknown> library = CreateComObject<IUnknown>(CLSID_MediaLibrary);
  RunStartupImportsOf(library.get(), from, to, progress, translate, log);
}
