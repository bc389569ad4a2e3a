// What a content plug-in with a type library of its own shows of its server:
// its object answers IDispatch from that library for its own interface, and
// the staged server's registration writes the class under both program
// identifiers, its application identifier and its library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_base.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"

namespace content_test {

// Object: any class whose QueryInterface answers own and IDispatch.
template <class Object>
void ExpectOwnDispatch(Object* object, const IID& own, const std::string& library_name) {
  solvan::com::ComPtr<IUnknown> answered;
  ASSERT_EQ(object->QueryInterface(own, answered.put_void()), S_OK);
  solvan::com::ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIID, dispatch.put_void()), S_OK);
  solvan::com::ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.put()), S_OK);
  const solvan::typelib::TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, own);
  solvan::com::ComPtr<ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put()), S_OK);
  std::string name;
  EXPECT_EQ(lib->GetName(&name), S_OK);
  EXPECT_EQ(name, library_name);
}

struct TRegisteredServer {
  std::string class_id;
  std::string description;
  std::string prog_id;
  std::string independent_prog_id;
  std::string app_name;
  std::string library_id;
};

// server_file: the staged module, whose DllRegisterServer runs.
inline void ExpectRegisteredServer(const std::string& server_file, const TRegisteredServer& e) {
  void* library = ::dlopen(server_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto registration = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
  ASSERT_NE(registration, nullptr);
  ASSERT_EQ(registration(), S_OK);
  using solvan::registry::RegRoot;
  auto read = [](const std::string& key, const std::string& value = "") {
    return solvan::registry::RegistryReadString(RegRoot::ClassesRoot, key, value).value_or("(none)");
  };
  const std::string cls = "CLSID\\" + e.class_id;
  EXPECT_EQ(read(cls, ""), e.description);
  EXPECT_EQ(read(cls + "\\ProgID"), e.prog_id);
  EXPECT_EQ(read(cls + "\\VersionIndependentProgID"), e.independent_prog_id);
  EXPECT_EQ(read(cls, "AppID"), e.class_id);
  EXPECT_EQ(read("AppID\\" + e.class_id), e.app_name);
  EXPECT_EQ(read(e.independent_prog_id + "\\CLSID"), e.class_id);
  EXPECT_EQ(read(e.prog_id + "\\CLSID"), e.class_id);
  EXPECT_EQ(read(cls + "\\TypeLib"), e.library_id);
}

}  // namespace content_test
