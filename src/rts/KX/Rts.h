// Audio runtimes: one way of moving sound between a sound card and the program. A runtime
// lists its modes and input channels when opened (`init`), streams while a mode is open
// (`mode` ... `free`) and calls one audio callback per block on its own audio thread, with
// every channel pointing at that block's samples in the driver's buffers.
#pragma once

#include <atomic>
#include <cstdint>

#include "KX_core.h"

// Callback registered with a runtime class; called once per block on the audio thread.
using KX_Rts_Callback = void (*)();

class KX_Rts {
 public:
  // One way of opening the device: rate, frames per callback, sample width, channels.
  class Mode : public KX_Chain_Item {
   public:
    int32_t rate;
    int32_t length;
    int32_t bits;
    int32_t channels;
    char name[64];  // as the host's mode menu shows it, e.g. " 48.0 kHz, 16 bit, stereo"

    Mode(int32_t rate, int32_t bits, int32_t length, int32_t channels);
  };

  // One channel of a block. The format word: bits 0-7 the stride in bytes, 8-15 the
  // significant bits, 16-23 the fill bits below them, 24-31 non-zero for float samples.
  class Chan : public KX_Chain_Item {
   public:
    char name[64] = {};
    void* samples = nullptr;  // this channel's first sample in the current block
    int32_t count = 0;        // samples per block
    uint32_t format = 0;

    Chan();
    Chan(const char* name, uint32_t format, int32_t count);
    virtual ~Chan() = default;
  };

  // Format words of the host's own buffers.
  static constexpr uint32_t format_float = 0x01002004;
  static constexpr uint32_t format_int32 = 0x00002004;
  // Interleaved integer blocks: `channels` samples of `bits` in each frame.
  static constexpr uint32_t interleaved(int32_t channels, int32_t bits) {
    return static_cast<uint32_t>(channels * bits / 8) | static_cast<uint32_t>(bits) << 8;
  }

  std::atomic<Mode*> current{nullptr};  // the open mode; read by the audio thread
  KX_Chain modes;
  bool running = false;
  char name[64] = {};
  KX_Chain inputs;
  KX_Chain outputs;

  explicit KX_Rts(const char* name = nullptr);
  KX_Rts(const KX_Rts&) = delete;
  KX_Rts& operator=(const KX_Rts&) = delete;
  virtual ~KX_Rts();

  virtual KX_error init();
  virtual KX_error exit();
  virtual KX_error mode(Mode* m);
  virtual KX_error free();
  virtual KX_error start();
  virtual KX_error stop();
  virtual KX_error idle();

  // Converts count samples from source to destination (any two formats). Returns KX_OK,
  // or null when it converts nothing: the counts differ (counted in count_mismatches, and
  // the next call with equal counts converts again) or a format has no integer container
  // of 1 to 4 bytes. Runs on the audio thread: no allocation, lock or throw.
  KX_EXPORT static KX_error copyBuffer(Chan* destination, const Chan* source);
  static std::atomic<uint32_t> count_mismatches;

 protected:
  // The two halves of the base `free`, for runtimes that must let their audio thread stop
  // between them.
  void close_mode() { current.store(nullptr, std::memory_order_seq_cst); }
  void delete_outputs();
  template <class Element>
  static void delete_all(KX_Chain& chain);
};

// The audio runtimes that exist.
extern KX_EXPORT KX_Chain KX_Rts_instances;

// Runtime classes keep their objects in a chain of their own and in KX_Rts_instances;
// classExit takes each out of both and deletes it.
template <class Runtime>
void KX_Rts_delete_class(KX_Chain& klass) {
  while (klass.count > 0) {
    auto* runtime = static_cast<Runtime*>(klass.first()->data);
    klass.remove(&runtime->class_link);
    KX_Rts_instances.remove(&runtime->instances_link);
    delete runtime;
  }
}
