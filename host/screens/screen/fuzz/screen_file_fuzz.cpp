// Screen-file bytes built into a screen over a small theme in a temporary
// folder: no crash and no leak, and a file that is no XML document fails
// with the loader's own text.
#include <libxml/parser.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/objects/intf_object.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/screen/screen_cells.h"
#include "platform/ui/form.h"
#include "testing/temp_folder.h"

using solvan::objects::ReleaseSuiteTypeLibrary;
using solvan::objects::UseSuiteTypeLibraryFile;
using solvan::screens::MakeControl;

namespace {

// Stands in for the theme's "label" control. It passes its element straight to SetActions, so
// fuzzed input reaches the action parsing without a real control behind it.
class TFuzzControl : public TBaseControl {
 public:
  using TBaseControl::TBaseControl;
  void LoadChildNodes(xmlNode* element) override { SetActions(element); }
};

// One theme serves all runs. The member order counts: root asks temp for its folder, and temp is
// destroyed last, after the form and the stack that worked over its files.
struct TFuzzTheme {
  TFuzzTheme() {
    std::filesystem::create_directories(root + "/default");
    std::ofstream(root + "/default/default.resources")
        << "<resources><variables><screen-xpad value=\"0.05\"/></variables>"
           "<colors><red r=\"255\" g=\"0\" b=\"0\"/></colors></resources>";
    // A screen that names "frame" as its template gets a placeholder to fill, "title", and a ready
    // control to remove or edit, "l".
    std::ofstream(root + "/default/frame.template")
        << "<t><cells><cell name=\"head\" size=\"40\"><placeholder name=\"title\"/></cell>"
           "<cell name=\"body\"><label name=\"l\"/></cell></cells></t>";
    UseSuiteTypeLibraryFile(SOLVAN_STAGE_DIR "/SolvanSuite.tlb");
    RegisterControlType("label", &MakeControl<TFuzzControl>);
    stack = std::make_unique<TResourceMgr>(root + "/default/", root + "/default/");
    form.SetBounds({0, 0, 320, 240});
    form.Show();
  }
  ~TFuzzTheme() {
    stack.reset();
    ReleaseSuiteTypeLibrary();
  }
  solvan::testing::TempFolder temp{"solvan-screen-fuzz"};
  std::string root = temp.Dir();
  std::unique_ptr<TResourceMgr> stack;
  solvan::ui::Form form;
};

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzTheme theme;
  const std::string file = theme.root + "/default/fuzz.screen";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
  xmlDocPtr probe = xmlReadMemory(reinterpret_cast<const char*>(data), int(size), "probe.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Worked out before the probe is freed. A document without a root element counts as malformed
  // too.
  const bool well_formed = probe != nullptr && xmlDocGetRootElement(probe) != nullptr;
  xmlFreeDoc(probe);
  auto* panel = new solvan::ui::Control(&theme.form);
  panel->SetParent(&theme.form);
  panel->SetAlign(solvan::ui::Align::Client);
  try {
    TScreenCells* cells = TScreenCells::Create(panel, true, nullptr, "", "", file, theme.stack.get());
    cells->Layout();
  } catch (const std::exception& e) {
    // Well-formed input may fail with another text, such as an unknown control type; malformed
    // input that raises must carry the loader's prefix.
    if (!well_formed && !StartsWith(e.what(), "Failed to load screen from \"" + file + "\" : ")) std::abort();
  }
  // The panel owns the controls made for the screen, so this frees them and the next run starts on
  // an empty form.
  delete panel;
  return 0;
}
