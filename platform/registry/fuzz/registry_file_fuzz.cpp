// Any bytes as a registry file: reading fails only as a damaged file, and a
// file that reads takes a change and reads back exactly as it was held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/testing.h"

using solvan::registry::RegKey;
using solvan::registry::RegResult;
using solvan::registry::RegRoot;
using solvan::registry::RegValue;
using solvan::registry::RegistryError;
using solvan::registry::RegistryFile;
using solvan::registry::RegistryForgetCachedFiles;
using solvan::registry::RegistryReadString;
using solvan::registry::ScopedTestRegistry;

namespace {

// libFuzzer reports the abort as a crash and keeps the input that led to it.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The "E" line closes a key, so nesting shows in the text: b inside a gives K a, K b, E, E, and b
// beside a gives K a, E, K b, E.
void Dump(const RegKey& key, std::string& out, int depth) {
  Check(depth < 4096);
  for (const RegValue& v : key.EnumValues()) {
    out += "V " + v.name + '\0' + std::to_string(static_cast<uint32_t>(v.type)) + ' ' + v.text + '\0' +
           std::to_string(v.dword) + ' ' + std::string(v.binary.begin(), v.binary.end()) + '\n';
    RegResult<RegValue> again = key.QueryValue(v.name);
    Check(again.ok() && again.value.type == v.type);
  }
  for (const std::string& name : key.EnumKeys()) {
    out += "K " + name + '\n';
    std::optional<RegKey> sub = key.OpenSubKey(name);
    // Each listed name must lead back to its key when the path is resolved again from the root.
    Check(sub.has_value());
    Dump(*sub, out, depth + 1);
    out += "E\n";
  }
}

std::string DumpRoot() {
  std::string out;
  Dump(*RegKey::Open(RegRoot::CurrentUser, ""), out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScopedTestRegistry registry;
  const std::string file = RegistryFile(RegRoot::CurrentUser);
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // Writing in place keeps the inode, so with equal size and time the previous input's tree could
  // pass for current.
  RegistryForgetCachedFiles();
  try {
    DumpRoot();
  } catch (const RegistryError&) {
    return 0;  // a damaged file
  }
  // Outside the try block: once the file has read well, an error here ends the run. The text needs
  // escaping and is stored as "text%09%25%0A".
  RegKey::Create(RegRoot::CurrentUser, "Fuzz\\Probe").SetString("value", "text\t%\n");
  // This dump comes from the tree in memory; the one after forgetting is parsed from the file.
  const std::string held = DumpRoot();
  RegistryForgetCachedFiles();
  Check(DumpRoot() == held);
  Check(RegistryReadString(RegRoot::CurrentUser, "fuzz\\probe", "VALUE").value_or("") == "text\t%\n");
  return 0;
}
