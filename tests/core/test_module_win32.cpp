#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "KX_cfuncs.h"
#include "report_capture.h"

namespace {

template <class F>
F entry(HMODULE module, const char* name) {  // through void(*)(): GetProcAddress's type is a placeholder
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A plugin DLL reads the resources of its own module, not those of the host that loaded it.
TEST(Module, ResourcesComeFromTheModuleTheCodeIsIn) {
  HMODULE module = LoadLibraryA("test_module.dll");
  ASSERT_NE(module, nullptr);
  auto resource = entry<const void* (*)(const char*)>(module, "module_resource");
  auto instance = entry<void* (*)()>(module, "module_instance");
  ASSERT_NE(resource, nullptr);
  ASSERT_NE(instance, nullptr);

  EXPECT_EQ(instance(), static_cast<void*>(module));
  EXPECT_EQ(hInstance, static_cast<void*>(GetModuleHandleA(nullptr)));
  const char* bytes = static_cast<const char*>(resource("module_only"));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, 28), "Read from the plugin module.");
  EXPECT_EQ(resource("greeting"), nullptr);  // the executable's resource is not the module's

  {
    Report_capture reports;
    EXPECT_EQ(KX_resource("module_only"), nullptr);
    EXPECT_TRUE(reports.saw("Error: module_only\n"));
  }
  FreeLibrary(module);
}

}  // namespace
