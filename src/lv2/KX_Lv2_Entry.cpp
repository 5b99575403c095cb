// The plugin's entry, lv2_descriptor: one plugin, the amplifier. Nothing may cross into the
// host: a failed construction is no instance.
#include <lv2/core/lv2.h>

#include <new>

#include "lv2/KX_Lv2_Plugin.h"

namespace {

KX_Lv2_Plugin* self(LV2_Handle h) { return static_cast<KX_Lv2_Plugin*>(h); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
  try {
    auto* plugin = new KX_Lv2_Plugin(rate);
    // The constructor reports a refused rate or a failed build through built() instead of
    // throwing, so the unusable object is deleted here; its destructor takes the build lock and
    // tears the application down.
    if (plugin->built()) return plugin;
    delete plugin;
  } catch (...) {
  }
  return nullptr;
}

void connect_port(LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); }
void activate(LV2_Handle h) { self(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
// Nothing to stop here: run keeps no work going between calls, and the next activate resets the
// soundpipe.
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle h) { delete self(h); }
const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {KX_Lv2_Ports::pluginUri, instantiate, connect_port, activate, run,
                                    deactivate, cleanup, extension_data};

}  // namespace

// Hosts count the index up from 0 until they get null, which ends the list.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
