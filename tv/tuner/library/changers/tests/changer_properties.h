// A tuner properties item for the changer tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"

inline solvan::com::ComPtr<TDictionary> Properties(const std::vector<std::pair<std::string, std::string>>& values) {
  // Items need the suite's type library: the build's own file.
  static const bool loaded = (solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB), true);
  (void)loaded;
  solvan::com::ComPtr<TDictionary> item = TDictionary::CreateCounted();
  for (const auto& [name, value] : values) item->SetValue(name, solvan::oleauto::Variant(value));
  return item;
}

// Runs the call and answers the text of the std::runtime_error it raises;
// empty when it raises none.
template <class F>
std::string FailureOf(F&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}
