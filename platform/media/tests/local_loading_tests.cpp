// The media layer inside a module loaded with local symbols, as the hosts
// load their plug-ins: this program links nothing of the layer itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

// GLib's quark blocks, as in the layer's other loading test.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:ld-linux-x86-64.so\nleak:g_quark_from_string\nleak:g_quark_from_static_string\n"
         "leak:g_intern_string\nleak:g_intern_static_string\n";
}

TEST(MediaLoading, AModuleWithLocalSymbolsStartsTheLayer) {
  void* module = ::dlopen(MEDIA_LOCAL_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using Entry = bool (*)(std::string*);
  auto initialize = reinterpret_cast<Entry>(::dlsym(module, "MediaModuleInitialize"));
  ASSERT_NE(initialize, nullptr) << ::dlerror();
  std::string error;
  EXPECT_TRUE(initialize(&error)) << error;
}
