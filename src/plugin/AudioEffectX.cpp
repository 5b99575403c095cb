/*
 * Routes a host's plain function calls on the effect record to a C++ object. The constructor
 * stores the object's address and the entry functions in the record; the entries that do work
 * recover the object from it and make a virtual call. An opcode reaches the most derived
 * dispatcher first: AudioEffectX answers its own set and hands the rest to AudioEffect, which
 * answers 0 to what it does not know. The record is a member of the object, so the close opcode,
 * which deletes the object, ends the record too and must be the host's last call on it.
 */
#include "plugin/AudioEffectX.h"

namespace {

// The cast back is exact because the constructor stores `this` as an AudioEffect pointer. A null
// record or null object gives null, which the entries turn into no action or 0.
AudioEffect* instance(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

intptr_t KX_VST_CALL dispatch_entry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt) {
  AudioEffect* self = instance(e);
  return self ? self->dispatcher(opcode, index, value, ptr, opt) : 0;
}

void KX_VST_CALL replacing_entry(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  if (AudioEffect* self = instance(e)) self->processReplacing(inputs, outputs, frames);
}

// Accumulating and double-precision processing are not offered (the flags say so); a host
// that calls them all the same gets nothing done.
void KX_VST_CALL accumulating_entry(AEffect*, float**, float**, int32_t) {}
void KX_VST_CALL double_entry(AEffect*, double**, double**, int32_t) {}

void KX_VST_CALL set_parameter_entry(AEffect* e, int32_t index, float value) {
  if (AudioEffect* self = instance(e)) self->setParameter(index, value);
}

float KX_VST_CALL get_parameter_entry(AEffect* e, int32_t index) {
  AudioEffect* self = instance(e);
  return self ? self->getParameter(index) : 0.0f;
}

char* text_of(void* ptr) { return static_cast<char*>(ptr); }

}  // namespace

bool AEffEditor::getRect(ERect** rect) {
  if (rect) *rect = nullptr;
  return false;
}

bool AEffEditor::open(void*) { return false; }

// Channel counts, unique id and flags stay as cEffect{} left them; a derived constructor sets them
// through the protected setters.
AudioEffect::AudioEffect(KX_Vst_Host h, int32_t programs, int32_t params) : host(h) {
  cEffect.magic = kx_vst::magic;
  cEffect.dispatcher = &dispatch_entry;
  cEffect.process = &accumulating_entry;
  cEffect.setParameter = &set_parameter_entry;
  cEffect.getParameter = &get_parameter_entry;
  cEffect.numPrograms = programs;
  cEffect.numParams = params;
  cEffect.ioRatio = 1.0f;
  cEffect.object = this;
  cEffect.version = 1;
  cEffect.processReplacing = &replacing_entry;
  cEffect.processDoubleReplacing = &double_entry;
}

// Runs after the derived destructor, so an editor's destructor must not reach into the derived
// effect.
AudioEffect::~AudioEffect() { delete editor; }

void AudioEffect::setEditor(AEffEditor* e) {
  editor = e;
  cEffect.flags |= kx_vst::has_editor;
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return host ? host(&cEffect, opcode, index, value, ptr, opt) : 0;
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  using namespace kx_vst;
  // Every text the host asks for needs its buffer; without one there is no answer.
  const bool has_buffer = ptr != nullptr;
  switch (opcode) {
    case op_open: open(); return 0;
    case op_close:
      // close() runs while the object is still whole. After the deletion no member may be touched,
      // so the answer is a constant.
      close();
      delete this;
      return 1;
    case op_set_program: setProgram(static_cast<int32_t>(value)); return 0;
    case op_get_program: return getProgram();
    case op_set_program_name: if (has_buffer) setProgramName(text_of(ptr)); return 0;
    case op_get_program_name: if (has_buffer) getProgramName(text_of(ptr)); return 0;
    case op_get_param_label: if (has_buffer) getParameterLabel(index, text_of(ptr)); return 0;
    case op_get_param_display: if (has_buffer) getParameterDisplay(index, text_of(ptr)); return 0;
    case op_get_param_name: if (has_buffer) getParameterName(index, text_of(ptr)); return 0;
    // The rate comes in the float argument, the block size in value. The block size is stored
    // directly, with no virtual method to tell a derived class of it.
    case op_set_sample_rate: setSampleRate(opt); return 0;
    case op_set_block_size: blockSize = static_cast<int32_t>(value); return 0;
    case op_mains_changed:
      if (value) resume();
      else suspend();
      return 0;
    case op_edit_get_rect: return editor && ptr ? editor->getRect(static_cast<ERect**>(ptr)) : 0;
    case op_edit_open: return editor ? editor->open(ptr) : 0;
    case op_edit_close: if (editor) editor->close(); return 0;
    case op_edit_idle: if (editor) editor->idle(); return 0;
    case op_identify: return effect_identity;
    case op_can_be_automated: return canParameterBeAutomated(index) ? 1 : 0;
    default: return 0;
  }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  using namespace kx_vst;
  char* text = text_of(ptr);
  switch (opcode) {
    // In the text cases a null buffer gives 0 before the virtual call, so overrides may write
    // without testing it.
    case op_get_program_name_indexed: return text && getProgramNameIndexed(static_cast<int32_t>(value), index, text);
    case op_get_plug_category: return getPlugCategory();
    case op_get_effect_name: return text && getEffectName(text);
    case op_get_vendor_string: return text && getVendorString(text);
    case op_get_product_string: return text && getProductString(text);
    case op_get_vendor_version: return getVendorVersion();
    case op_can_do: return 0;
    case op_get_parameter_properties:
      return ptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr));
    case op_get_vst_version: return interface_version;
    case op_get_current_midi_program: return -1;
    default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}
