// KX_Rts_Win32, the runtime of the Windows multimedia wave interface: one wave input and one
// wave output on device 0, with a ring of eight blocks of 10 ms each way. Every returned
// input block drives one call of the audio callback and the submission of an output block.
//
// The wave interface's callback only queues the returned block and wakes the runtime's own
// audio thread, which does the work: the platform warns that wave calls made from inside
// its callback can deadlock.
#pragma once

#include <atomic>
#include <thread>

#include "KX/Rts.h"
#include "KX_Wave.h"

class KX_Rts_Win32 : public KX_Rts {
 public:
  static constexpr int32_t blocks = 8;

  // The user value of input header i and output header i.
  struct Tag {
    KX_Rts_Win32* runtime;
    int32_t index;
  };

  char* output_blocks[blocks] = {};
  char* input_blocks[blocks] = {};
  KX_Wave::Header input_headers[blocks];
  KX_Wave::Header output_headers[blocks];
  KX_Wave::Format format{};
  KX_Wave::Handle input = nullptr;
  KX_Wave::Handle output = nullptr;
  Tag tags[blocks];
  KX_Chain_Item class_link{this};
  KX_Chain_Item instances_link{static_cast<KX_Rts*>(this)};
  KX_Wave::Signal stop_signal;  // all input blocks are back from a stopping stream

  static KX_Rts_Callback callback;
  static KX_Chain runtimes;
  static std::atomic<KX_Rts_Win32*> current_runtime;  // set by init
  static std::atomic<uint8_t> drain_mask;
  static KX_Wave* wave;

  // Stores the callback and creates the one runtime, "Windows", streaming through `device`
  // (the platform's wave interface when null).
  KX_EXPORT static KX_error classInit(KX_Rts_Callback callback, KX_Wave* device = nullptr);
  static void classExit();

  KX_Rts_Win32();
  ~KX_Rts_Win32() override;

  KX_error init() override;
  KX_error mode(Mode* m) override;
  KX_error free() override;

 private:
  static void KX_WAVE_CALLBACK input_proc(KX_Wave::Handle, uint32_t message, uintptr_t, uintptr_t p1, uintptr_t);
  static void KX_WAVE_CALLBACK output_proc(KX_Wave::Handle, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

  void set_format(int32_t channels, int32_t rate, int32_t bits);
  void reset_headers();
  KX_error open_streams(Mode* m);
  KX_error close_streams();
  void unprepare_headers();
  void start_worker();
  void stop_worker();
  void work();
  void handle(int32_t i);
  void submit(int32_t i);

  char* memory_ = nullptr;
  std::thread worker_;
  std::atomic<bool> quitting_{false};
  // Returned input blocks, in the order they came back: index + 1, 0 for an empty slot.
  std::atomic<uint32_t> returned_[2 * blocks] = {};
  std::atomic<uint32_t> returned_write_{0};
  uint32_t returned_read_ = 0;
  KX_Wave::Signal returned_count_;
};
