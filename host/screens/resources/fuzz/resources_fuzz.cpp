// A default theme made of fuzz bytes: up to the first NUL byte its
// "theme.properties" lines, after it its "default.resources". Loading and
// looking things up must end in a result or a resource error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/screens/resources/resource_mgr.h"
#include "testing/temp_folder.h"

using solvan::oleauto::Variant;
using solvan::oleauto::VariantConversionError;
using solvan::screens::kResourceKinds;

namespace {

// Kept until exit, when it is removed.
const std::string& Folder() {
  static const solvan::testing::TempFolder folder("solvan-resfuzz");
  return folder.Path();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string folder = Folder();
  WriteFile(folder + "theme.properties", input.substr(0, nul));
  WriteFile(folder + "default.resources", nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  try {
    TResourceMgr stack(folder, folder);
    for (const char* name : {"a", "title(size=3)", "(r=1)", "x( 'a,b' = c)", "", "$v"}) {
      for (const char* kind : kResourceKinds) LookupResource(stack, name, kind, "a", true);
      try {
        GetColorResource(stack, name, true);
      } catch (const VariantConversionError&) {
      }
      GetBorderResource(stack, name, true);
      GetGradientResource(stack, name, true);
      GetMenuModeResource(stack, name);
      GetSelectionResource(stack, name)->GetValue("selected", "frame");
      stack.GetVariable(name);
      ResolveVariableRef(stack, Variant(name));
    }
  } catch (const EResourceError&) {
  }
  return 0;
}
