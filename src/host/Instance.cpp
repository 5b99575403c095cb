/*
 * Forwards the host's calls to a plugin's dispatcher, closes the plugin when its instance is
 * destroyed, and answers the few questions that the plugin asks back.
 */
#include "host/Instance.h"

#include <cstdio>
#include <cstring>

namespace {

enum Host_Answer : int32_t { master_version = 1, master_vendor = 32 };
constexpr char kVendor[] = "Steinberg Media Technologies";
static_assert(sizeof kVendor <= kx_vst::identity_size);

}  // namespace

KX_Host_Instance::~KX_Host_Instance() {
  // Must come before the pointer is cleared, since dispatch does nothing and returns 0 without an
  // effect.
  if (effect) dispatch(kx_vst::op_close);
  effect = nullptr;
}

intptr_t KX_Host_Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

void KX_Host_Instance::set_label(int32_t number, const char* channel) {
  // A long channel name is cut: the label keeps its size and its terminator.
  if (std::snprintf(label, sizeof label, "%d. %s", number, channel) >= static_cast<int>(sizeof label))
    label[sizeof label - 1] = '\0';
}

intptr_t KX_VST_CALL host_audio_master(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case master_version:
      return kx_vst::interface_version;
    case master_vendor:
      if (!ptr) return 0;
      // The size includes the terminator, so the plugin's buffer needs room for 29 bytes.
      std::memcpy(ptr, kVendor, sizeof kVendor);
      return 1;
    default:
      return 0;
  }
}
