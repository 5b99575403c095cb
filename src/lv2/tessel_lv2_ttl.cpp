// tessel_lv2_ttl DIR: writes the bundle's Turtle (manifest.ttl, tessel.ttl, presets.ttl) into
// DIR, from the application's parameter table and its factory presets.
#include <cstdio>
#include <fstream>
#include <string>

#include "lv2/KX_Lv2_Ports.h"
#include "lv2/KX_Lv2_Turtle.h"

#ifndef TESSEL_VENDOR
#error "TESSEL_VENDOR: the vendor text is a build setting"
#endif

namespace {

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so the test that follows also catches an error in the final
  // write, such as a full disk.
  out.close();
  if (out) return true;
  std::fprintf(stderr, "tessel_lv2_ttl: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the build or a file fails, and 0 when all three files are
// written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessel_lv2_ttl DIR\n");
    return 2;
  }
  KX_Application app;
  app.presetWait = false;
  if (app.build() != KX_OK) return 1;
  // Taken before the loop loads other presets, while the application still has the starting values
  // that become the port defaults.
  const std::vector<KX_Lv2_Ports::Port> ports = KX_Lv2_Ports::table(app);
  std::vector<KX_Lv2_Turtle::Preset> presets;
  for (int32_t i = 0; i < KX_Application::kPresets; ++i) {
    app.presetIndex = i;
    app.loadFactoryPreset();
    KX_Lv2_Turtle::Preset preset{KX_Application::factoryPresets[i].display, {}};
    // Pushed in parameter order, because KX_Lv2_Turtle::presets() looks values up by Port::param.
    for (int32_t k = 0; k < KX_Application::kAutomatable; ++k) preset.values.push_back(KX_Lv2_Ports::portValue(app.params[k]));
    presets.push_back(preset);
  }
  const std::string dir = argv[1];
  // The && stops at the first file that fails, and the later ones are not written.
  const bool ok = write(dir + "/manifest.ttl", KX_Lv2_Turtle::manifest(presets)) &&
                  write(dir + "/tessel.ttl", KX_Lv2_Turtle::plugin(ports, TESSEL_VENDOR)) &&
                  write(dir + "/presets.ttl", KX_Lv2_Turtle::presets(ports, presets));
  return ok ? 0 : 1;
}
