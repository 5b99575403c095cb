// The application itself, linked into the test host's program beside the loaded module: the
// state a host saved while a factory preset was loaded, and renders of the application driven
// as the plugin drives it, to compare the module's renders with.
#pragma once

#include <cstdint>
#include <vector>

#include "application/KX_Application.h"

struct Reference {
  KX_Application app;

  Reference();
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // getParameter of the 45 parameters while factory preset p is loaded, as the mappings give
  // it: what a host stores and later restores.
  static const std::vector<float>& saved_state(int32_t preset);

  // The host's sequence: 48 kHz, open, the saved values of the preset, then calls of `cut`
  // frames; the hash of both outputs.
  uint64_t render(int32_t preset, const std::vector<float>& in, int32_t cut);
};
