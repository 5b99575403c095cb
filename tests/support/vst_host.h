// A small VST 2.x host for the tests, written from the interface's public description: it
// loads a plugin module the way hosts do (LoadLibrary + GetProcAddress on Windows, dlopen +
// dlsym elsewhere), answers the plugin's callbacks and records them, and drives one instance
// through its record, with guard bytes around every buffer it hands over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KX_Vst2.h"

using Vst_Entry = AEffect*(KX_VST_CALL*)(KX_Vst_Host host);

// The module under test, named on the test program's command line.
class Vst_Module {
 public:
  static std::string path;  // set by main

  Vst_Module();
  ~Vst_Module();
  Vst_Module(const Vst_Module&) = delete;
  Vst_Module& operator=(const Vst_Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  Vst_Entry entry(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// What the plugin asked its host, for every instance since the last clear.
struct Host_Calls {
  struct Call {
    const AEffect* effect;
    int32_t opcode, index;
    intptr_t value;
  };
  static std::vector<Call> calls;  // written by the host callback on the creating thread
  static intptr_t version_answer;  // what opcode 1 returns
  static intptr_t KX_VST_CALL callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                       float opt);
};

// One effect instance, created through the entry and closed (opcode 1) at the end.
class Vst_Instance {
 public:
  explicit Vst_Instance(const Vst_Module& module, const char* entry = "VSTPluginMain",
                        KX_Vst_Host host = &Host_Calls::callback);
  ~Vst_Instance() { close(); }
  Vst_Instance(const Vst_Instance&) = delete;
  Vst_Instance& operator=(const Vst_Instance&) = delete;

  AEffect* effect = nullptr;

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);
  void close();
  void set(int32_t index, float x) { effect->setParameter(effect, index, x); }
  float get(int32_t index) { return effect->getParameter(effect, index); }

  // A text opcode's answer written into a buffer of `size` bytes between guard bytes; the
  // answer is empty and `intact` false when the plugin wrote outside the buffer.
  struct Text {
    std::string text;
    std::vector<unsigned char> bytes;  // the buffer as the plugin left it
    intptr_t result = 0;
    bool intact = true;
  };
  Text text(int32_t opcode, int32_t index, size_t size, intptr_t value = 0);

  // The usual set-up of a host: rate, block size, open, resume.
  void start(float rate, int32_t block = 512);
  // Processes the mono input in calls of `cut` frames into two outputs.
  void render(const std::vector<float>& input, std::vector<float>& left, std::vector<float>& right, int32_t cut);
  // Sets parameters 0, 1, ... to the values, as a host restoring the state it saved.
  void restore(const std::vector<float>& values);
};

// A host's audio thread: processReplacing of the test phrase in 256-frame calls, over and
// over, from construction until stop (or the end of the object).
class Vst_Audio_Thread {
 public:
  explicit Vst_Audio_Thread(Vst_Instance& instance);
  ~Vst_Audio_Thread() { stop(); }
  Vst_Audio_Thread(const Vst_Audio_Thread&) = delete;
  Vst_Audio_Thread& operator=(const Vst_Audio_Thread&) = delete;

  void stop();  // returns once the thread has ended
  int64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> calls_{0};
  std::thread thread_;
};

// Output buffers of n frames with guard samples on both sides, and a check that the plugin
// wrote only inside and only finite values.
class Guarded_outputs {
 public:
  explicit Guarded_outputs(int32_t frames);
  float* outputs[2];
  bool guards_intact() const;
  bool all_finite() const;
  const float* channel(int c) const { return outputs[c]; }

 private:
  static constexpr int32_t kGuard = 64;
  int32_t frames_;
  std::vector<float> store_[2];
};

// The test input: a plucked, decaying two-tone phrase at full guitar level. Sample k alone,
// in double precision without library maths, so that every target (and a host's script that
// computes it the same way) gives the same bits; and the first `frames` samples.
float phrase_sample(int64_t k);
std::vector<float> guitar_phrase(int32_t frames);

// FNV-1a over the bits of both channels, one after the other.
uint64_t output_hash(const std::vector<float>& left, const std::vector<float>& right);
