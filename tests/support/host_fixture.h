// What the standalone program's tests and benchmark share: the plugin entry of the built
// module (loaded as a host loads it), a runtime whose blocks the test drives itself with
// inputs it writes and outputs it reads, and the capture of error boxes.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "KX/Rts.h"
#include "host/Host.h"
#include "report_capture.h"
#include "vst_host.h"

// The module's VSTPluginMain, loaded once for the test program.
inline Host_Entry plugin_entry() {
  static const Vst_Module* module = [] {
    Vst_Module::path = TESSEL_PLUGIN_MODULE;
    return new Vst_Module;
  }();
  return module->entry("VSTPluginMain");
}

// A runtime listed in KX_Rts_instances with float inputs and outputs of its own; each call of
// `block` is one block of the audio thread, on the test's thread.
struct Test_Rts : KX_Rts {
  KX_Chain_Item link{static_cast<KX_Rts*>(this)};
  std::vector<std::string> input_names;
  int32_t output_count;
  int32_t rate, length;
  std::vector<std::vector<float>> in, out;

  Test_Rts(const char* name, std::vector<std::string> inputs, int32_t outputs = 2, int32_t rate = 48000,
           int32_t length = 480)
      : KX_Rts(name), input_names(std::move(inputs)), output_count(outputs), rate(rate), length(length) {
    KX_Rts_instances.insert(&link);
    in.assign(input_names.size(), std::vector<float>(static_cast<size_t>(length)));
    out.assign(static_cast<size_t>(outputs), std::vector<float>(static_cast<size_t>(length)));
  }
  ~Test_Rts() override { KX_Rts_instances.remove(&link); }

  KX_error init() override {
    modes.insert(new Mode(rate, 32, length, static_cast<int32_t>(input_names.size())));
    modes.insert(new Mode(rate, 32, length / 2, static_cast<int32_t>(input_names.size())));
    for (size_t k = 0; k < input_names.size(); ++k) {
      auto* c = new Chan(input_names[k].c_str(), format_float, length);
      c->samples = in[k].data();
      inputs.insert(c);
    }
    return KX_OK;
  }
  KX_error mode(Mode* m) override {
    for (auto& c : in) c.assign(static_cast<size_t>(m->length), 0.0f);
    for (auto& c : out) c.assign(static_cast<size_t>(m->length), 0.0f);
    size_t k = 0;
    for (const KX_Chain_Item* i = inputs.first(); !inputs.is_end(i); i = i->next, ++k) {
      auto* c = static_cast<Chan*>(i->data);
      c->count = m->length;
      c->samples = in[k].data();
    }
    for (int32_t j = 0; j < output_count; ++j) {
      auto* c = new Chan(("Out " + std::to_string(j + 1)).c_str(), format_float, m->length);
      c->samples = out[static_cast<size_t>(j)].data();
      outputs.insert(c);
    }
    return KX_Rts::mode(m);
  }
  // Writes input k in place: the channel points at its storage.
  void feed(size_t k, const std::vector<float>& x) { std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(in[k].size()), in[k].begin()); }
  void block() { KX_Host::audio_callback(); }
};
