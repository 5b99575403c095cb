// The VST 2.x plugin interface as it crosses the module boundary: the effect record that the
// plugin hands to its host, the editor rectangle, the callback types and the opcodes this
// plugin answers or sends. Written from the interface's public description; every callback
// uses the C calling convention of the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KX_VST_CALL __cdecl
#else
#define KX_VST_CALL
#endif

struct AEffect;

// The host's callback, and the effect's entry points the host calls through the record.
using KX_Vst_Host = intptr_t(KX_VST_CALL*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                            void* ptr, float opt);
using KX_Vst_Dispatcher = intptr_t(KX_VST_CALL*)(AEffect* effect, int32_t opcode, int32_t index,
                                                 intptr_t value, void* ptr, float opt);
using KX_Vst_Process = void(KX_VST_CALL*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using KX_Vst_Process_Double = void(KX_VST_CALL*)(AEffect* effect, double** inputs, double** outputs,
                                                 int32_t frames);
using KX_Vst_Set_Parameter = void(KX_VST_CALL*)(AEffect* effect, int32_t index, float value);
using KX_Vst_Get_Parameter = float(KX_VST_CALL*)(AEffect* effect, int32_t index);

// The effect record. Natural alignment on every target; the offsets below are the ABI.
struct AEffect {
  int32_t magic;
  KX_Vst_Dispatcher dispatcher;
  KX_Vst_Process process;  // accumulating: unused by replacing hosts
  KX_Vst_Set_Parameter setParameter;
  KX_Vst_Get_Parameter getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t resvd1;
  intptr_t resvd2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plugin's own
  void* user;    // the host's own
  int32_t uniqueID;
  int32_t version;
  KX_Vst_Process processReplacing;
  KX_Vst_Process_Double processDoubleReplacing;
  char future[56];
};

#if INTPTR_MAX == INT32_MAX
static_assert(offsetof(AEffect, dispatcher) == 4 && offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, flags) == 36 && offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, initialDelay) == 48 && offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64 && offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, processReplacing) == 80 && offsetof(AEffect, future) == 88);
static_assert(sizeof(AEffect) == 144);
#else
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56 && offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80 && offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96 && offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120 && offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);
#endif

// The editor's rectangle: four signed 16-bit fields in this order.
struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(ERect) == 8 && offsetof(ERect, bottom) == 4);

// What the effect tells a host that asks about one parameter: its full name and short name,
// whether it is a switch, its integer range, steps, and an order and category for display.
// No pointers: the same 152 bytes on every target.
struct VstParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[64];
  int32_t flags;
  int32_t minInteger;
  int32_t maxInteger;
  int32_t stepInteger;
  int32_t largeStepInteger;
  char shortLabel[8];
  int16_t displayIndex;
  int16_t category;
  int16_t numParametersInCategory;
  int16_t reserved;
  char categoryLabel[24];
  char future[16];
};
static_assert(offsetof(VstParameterProperties, label) == 12 && offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96 && offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, reserved) == 110 && offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136 && sizeof(VstParameterProperties) == 152);

namespace kx_vst {

constexpr int32_t magic = 0x56737450;  // 'VstP'
constexpr int32_t interface_version = 2400;
constexpr int32_t effect_identity = 0x4E764566;  // 'NvEf', the answer to identify

// Bits of the record's flags.
enum Flag : int32_t { has_editor = 1 << 0, can_replacing = 1 << 4 };

// Bits of VstParameterProperties::flags.
enum Parameter_Flag : int32_t {
  parameter_is_switch = 1 << 0,
  parameter_uses_integer_min_max = 1 << 1,
  parameter_uses_float_step = 1 << 2,
  parameter_uses_int_step = 1 << 3,
  parameter_supports_display_index = 1 << 4,
  parameter_supports_display_category = 1 << 5,
  parameter_can_ramp = 1 << 6,
};

// What the host asks the effect through the dispatcher.
enum Effect_Op : int32_t {
  op_open = 0,
  op_close = 1,
  op_set_program = 2,
  op_get_program = 3,
  op_set_program_name = 4,
  op_get_program_name = 5,
  op_get_param_label = 6,
  op_get_param_display = 7,
  op_get_param_name = 8,
  op_set_sample_rate = 10,
  op_set_block_size = 11,
  op_mains_changed = 12,
  op_edit_get_rect = 13,
  op_edit_open = 14,
  op_edit_close = 15,
  op_edit_idle = 19,
  op_identify = 22,
  op_can_be_automated = 26,
  op_get_program_name_indexed = 29,
  op_get_plug_category = 35,
  op_get_effect_name = 45,
  op_get_vendor_string = 47,
  op_get_product_string = 48,
  op_get_vendor_version = 49,
  op_can_do = 51,
  op_get_parameter_properties = 56,
  op_get_vst_version = 58,
  op_get_current_midi_program = 63,
};

// What the effect asks the host through its callback.
enum Host_Op : int32_t { host_version = 1, host_size_window = 15 };

// Buffer sizes the hosts pass: parameter texts, program names, identity strings.
constexpr size_t param_text_size = 8;
constexpr size_t program_name_size = 24;
constexpr size_t identity_size = 64;

}  // namespace kx_vst
