// Type library files come from disk: any text must be read or refused with
// TypeLibError, never crash or loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/typelib/typelib.h"

using solvan::com::ComPtr;
using solvan::typelib::FuncDesc;
using solvan::typelib::ParseTypeLib;
using solvan::typelib::TypeLibError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ComPtr<ITypeLib> lib = ParseTypeLib(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    uint32_t count = 0;
    lib->GetTypeInfoCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      ComPtr<ITypeInfo> info;
      lib->GetTypeInfo(i, info.put());
      const FuncDesc* f = nullptr;
      info->FindFuncDesc(1, INVOKE_FUNC, &f);
      std::string name = "a";
      DISPID id;
      info->GetIDsOfNames(&name, 1, &id);
    }
  } catch (const TypeLibError&) {
  }
  return 0;
}
