// A module like the plugin: the framework linked into a DLL that carries its own resources.
#include "KX_cfuncs.h"

namespace {
void quiet(const char*, const char*) {}  // a failed lookup must not open a box under test
}  // namespace

extern "C" __declspec(dllexport) const void* module_resource(const char* name) {
  KX_set_error_sink(&quiet);
  return KX_resource(name);
}

extern "C" __declspec(dllexport) void* module_instance() { return hInstance; }
