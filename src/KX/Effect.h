// Base of every processing block: its place in the soundpipe, output mode, clock and
// click-free on/off switching.
#pragma once

#include <atomic>

#include "KX/Buffer.h"
#include "KX/Soundpipe.h"

class KX_Effect : public KX_Object {
 public:
  enum Mode : int32_t { SET, ADD, SUB, STN, ADN, SBN, MODES };

  KX_Chain_Item node{this};
  bool prepared = false;
  std::atomic<int32_t> mode{SET};
  std::atomic<int32_t> clock{0};
  bool on = true;                    // whether the block ran switched on in the last block
  std::atomic<bool> on_requested{true};
  KX_Soundpipe* soundpipe = nullptr;

  KX_Effect();
  ~KX_Effect() override;

  virtual void process() {}
  virtual void prepare() { prepared = true; }
  virtual void clock_changed() {}
  virtual void reset() {}

  // Samples of buf for this block (null for a null buffer). While the block is being
  // switched, it works on the alternate half and the fade is folded in by the next
  // steady user of the buffer.
  int32_t* access(KX_Buffer* buf);

  // -1 switching off, +1 switching on, 0 steady.
  int32_t transition() const;
};

extern const KX_Class_Pair KX_Effect_class[];
