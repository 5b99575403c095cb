/*
 * Drives an in-process copy of the application to give results that a loaded module's can be
 * compared with. A preset's normalized parameter values are captured once, then render puts them
 * back before processing and hashes both outputs.
 */
#include "reference.h"

#include <algorithm>

#include "KX/Soundpipe.h"
#include "vst_host.h"

Reference::Reference() {
  app.presetWait = false;
  app.build();
}

Reference::~Reference() { app.destroy(); }

const std::vector<float>& Reference::saved_state(int32_t preset) {
  // Built on the first call from a separate Reference, so loading the presets leaves the caller's
  // app alone.
  static const std::vector<std::vector<float>> states = [] {
    Reference r;
    std::vector<std::vector<float>> all;
    for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
      r.app.presetIndex = p;
      r.app.loadFactoryPreset();
      std::vector<float> x;
      for (int32_t i = 0; i < KX_Application::kAutomatable; ++i)
        x.push_back(static_cast<float>(r.app.params[i].normalized()));
      all.push_back(x);
    }
    return all;
  }();
  return states[static_cast<size_t>(preset)];
}

uint64_t Reference::render(int32_t preset, const std::vector<float>& in, int32_t cut) {
  app.sampleRate = 48000;
  app.setSampleRate();
  app.soundpipe->reset_all();
  const std::vector<float>& x = saved_state(preset);
  for (size_t i = 0; i < x.size(); ++i) {
    app.params[i].setNormalized(x[i]);
    app.params[i].apply(&app);
  }
  std::vector<float> l(in.size()), r(in.size());
  // The last call takes the remainder: 1000 frames at a cut of 256 give three calls of 256 and one
  // of 232. A cut of 0 would never advance.
  for (size_t at = 0; at < in.size(); at += static_cast<size_t>(cut)) {
    const auto n = static_cast<int32_t>(std::min(in.size() - at, static_cast<size_t>(cut)));
    app.process(in.data() + at, l.data() + at, r.data() + at, n);
  }
  return output_hash(l, r);
}
