// The media layer inside a module loaded with local symbols, as the hosts
// load their plug-ins: this program links nothing of the layer itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

// GLib replaces its first quark block once GStreamer's names outgrow it and
// never frees the old one; here GLib starts inside the dynamic loader.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:ld-linux-x86-64.so\n";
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
