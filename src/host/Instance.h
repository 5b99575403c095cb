// One hosted instance of the plugin: its effect record from the plugin entry, the input stage
// it listens to, and the label of its "&Channel" entry. The host answers every instance's
// questions through host_audio_master.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KX_Vst2.h"

// The plugin entry the instances come from (the program's own, in-process).
using Host_Entry = AEffect*(KX_VST_CALL*)(KX_Vst_Host host);

class KX_Host_Instance {
 public:
  static constexpr size_t kLabel = 64;

  AEffect* effect = nullptr;
  int32_t input = -1;  // the input stage, -1 when unconnected
  char label[kLabel] = {};

  KX_Host_Instance() = default;
  KX_Host_Instance(const KX_Host_Instance&) = delete;
  KX_Host_Instance& operator=(const KX_Host_Instance&) = delete;
  ~KX_Host_Instance();  // closes the plugin

  bool connected() const { return input >= 0; }
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);
  // "%d. %s" with the entry's number and the channel's name, cut to the label's size.
  void set_label(int32_t number, const char* channel);
};

// The host's side of the plugin interface: its version, its vendor, and 0 for everything else
// (no time information, no sample rate, no automation).
intptr_t KX_VST_CALL host_audio_master(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                       float opt);
