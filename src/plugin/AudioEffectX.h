// A small plugin kit over the effect record: AudioEffect turns the host's calls through the
// record into virtual calls, AudioEffectX adds the identity and the later opcodes, and
// AEffEditor is the base of an editor that lives in a window the host supplies. Only what
// this plugin uses is here; an opcode without an operation answers 0.
#pragma once

#include <cstdint>

#include "KX_Vst2.h"

class AudioEffect;

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;
  virtual ~AEffEditor() = default;

  // Stores the address of the editor's rectangle; false when there is none.
  virtual bool getRect(ERect** rect);
  // Shows the editor in the host's window (a platform window handle).
  virtual bool open(void* parent);
  virtual void close() {}
  virtual void idle() {}

 protected:
  AudioEffect* effect;
};

class AudioEffect {
 public:
  // Fills the record for `programs` programs and `params` parameters; the host callback may
  // be null only for instances that never call it.
  AudioEffect(KX_Vst_Host host, int32_t programs, int32_t params);
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;
  virtual ~AudioEffect();  // deletes the editor

  AEffect* getAeffect() { return &cEffect; }
  AEffEditor* getEditor() const { return editor; }
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

  // Every opcode the host sends; the close request deletes the instance before it returns.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  virtual void open() {}
  virtual void close() {}
  // The host stops (suspend) and starts (resume) its audio.
  virtual void suspend() {}
  virtual void resume() {}
  virtual void setSampleRate(float rate) { sampleRate = rate; }
  virtual void processReplacing(float** inputs, float** outputs, int32_t frames) = 0;
  virtual void setParameter(int32_t index, float value) = 0;
  virtual float getParameter(int32_t index) = 0;
  virtual int32_t getProgram() { return 0; }
  virtual void setProgram(int32_t) {}
  virtual void setProgramName(char*) {}
  virtual void getProgramName(char* name) { *name = 0; }
  virtual void getParameterLabel(int32_t, char* text) { *text = 0; }
  virtual void getParameterDisplay(int32_t, char* text) { *text = 0; }
  virtual void getParameterName(int32_t, char* text) { *text = 0; }
  // The parameters the record counts, and no others.
  virtual bool canParameterBeAutomated(int32_t index) { return index >= 0 && index < cEffect.numParams; }

 protected:
  void setEditor(AEffEditor* e);  // owned from now on; sets the has-editor flag
  void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
  void setNumInputs(int32_t n) { cEffect.numInputs = n; }
  void setNumOutputs(int32_t n) { cEffect.numOutputs = n; }
  void canProcessReplacing() { cEffect.flags |= kx_vst::can_replacing; }

  AEffect cEffect{};
  KX_Vst_Host host;
  AEffEditor* editor = nullptr;
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
};

class AudioEffectX : public AudioEffect {
 public:
  using AudioEffect::AudioEffect;

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  virtual bool getProgramNameIndexed(int32_t, int32_t, char* text) {
    *text = 0;
    return false;
  }
  virtual bool getEffectName(char*) { return false; }
  virtual bool getVendorString(char*) { return false; }
  virtual bool getProductString(char*) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  virtual int32_t getPlugCategory() { return 0; }
  virtual bool getParameterProperties(int32_t, VstParameterProperties*) { return false; }
};
