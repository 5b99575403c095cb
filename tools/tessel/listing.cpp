// tessel presets, tessel params: what --preset and --set accept.
#include <cstdio>

#include "amplifier.h"
#include "commands.h"

// The printed index is the number that --preset accepts for the same entry.
int presets_command(const Args& args) {
  args.expect_files(0, "no file names");
  for (int32_t i = 0; i < KX_Application::kPresets; ++i)
    std::printf("%2d  %s\n", i, KX_Application::factoryPresets[i].display);
  return 0;
}

int params_command(const Args& args) {
  args.expect_files(0, "no file names");
  // No set_up follows, so the values listed are those of a newly built amplifier.
  Amplifier amp(48000);
  KX_Application& app = amp.app();
  std::printf("%2s  %-28s  %-7s  %-16s  %-12s  %s\n", "#", "name", "kind", "range", "unit", "at start (preset 0)");
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
    const KX_Application::Param& p = app.params[i];
    // A switch leaves the unit column empty, as its range column already shows the texts of both
    // states.
    const char* unit = p.kind == KX_Application::Param::SWITCH ? "" : p.label;
    std::printf("%2d  %-28s  %-7s  %-16s  %-12s  %s\n", i, p.name, kind_text(p).c_str(), range_text(p).c_str(), unit,
                value_text(p).c_str());
  }
  return 0;
}
