// The plugin's entry, exported as VSTPluginMain, main and MAIN: the names different hosts look
// for. The Windows module exports them through its definition file, the Linux one by alias.
#include <new>

#include "plugin/KX_Main_Vst.h"

extern "C" KX_EXPORT AEffect* KX_VST_CALL VSTPluginMain(KX_Vst_Host host) {
  // A host too old to answer the version request (or no host at all) gets nothing.
  if (!host || host(nullptr, kx_vst::host_version, 0, 0, nullptr, 0) == 0) return nullptr;
  try {
    auto* effect = new KX_Main_Vst(host);
    if (effect->built()) return effect->getAeffect();
    delete effect;
  } catch (...) {
    // Nothing may cross into the host; a failed construction is no instance.
  }
  return nullptr;
}

#ifndef _WIN32
extern "C" KX_EXPORT AEffect* VSTPluginMain_main(KX_Vst_Host host) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
extern "C" KX_EXPORT AEffect* MAIN(KX_Vst_Host host) __attribute__((alias("VSTPluginMain")));
#endif
