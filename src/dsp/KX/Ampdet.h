// Envelope follower: rectifies each sample and smooths the magnitude with a one-pole whose
// speed depends on the direction (rise for attack, fall for release).
#pragma once

#include "KX/Filter.h"

class KX_Effect_Ampdet final : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};     // the envelope, combined by the mode
  std::atomic<KX_Buffer*> rectified{nullptr};  // |x|, written directly; optional
  std::atomic<float> rise{0};                  // Hz
  std::atomic<float> fall{0};                  // Hz
  std::atomic<int32_t> k1{0};                  // rising coefficient, 31 bits, scaled by 2^32
  std::atomic<int32_t> k2{0};                  // falling coefficient
  int32_t envelope = 0;

  void process() override;
  void clock_changed() override;
  void reset() override { envelope = 0; }
  void rise_changed();
  void fall_changed();
};

extern const KX_Class_Pair KX_Effect_Ampdet_class[];
