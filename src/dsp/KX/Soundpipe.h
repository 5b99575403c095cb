// One signal graph: a block length, the blocks in running order and their buffers.
#pragma once

#include <atomic>

#include "KX_command.h"

class KX_Effect;

class KX_Soundpipe : public KX_Object {
 public:
  int32_t block_length = 0;  // `bl`
  KX_Chain effects;
  KX_Effect* insert_point = nullptr;  // `be`: new blocks go in front of it; null appends
  KX_Chain buffers;
  std::atomic<int32_t> faults{0};  // runs that a processor fault ended, for diagnostics
  uint64_t runs = 0;               // runs so far, the current one included

  // The soundpipe that new buffers and blocks join.
  static KX_Soundpipe* current;

  KX_Soundpipe();
  ~KX_Soundpipe() override;

  // Runs every active block once over one block of samples; processor faults end the run.
  KX_EXPORT int process();
  // Silences every buffer and clears the state of every block.
  void reset_all();

 private:
  static void run(void* self);
};

extern const KX_Class_Pair KX_Soundpipe_class[];
