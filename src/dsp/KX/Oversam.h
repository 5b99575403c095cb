// Raises the sample rate eight times: each output interval blends the line leaving the
// older point with its slope and the line arriving at the newer point with its slope, so
// the output runs two input samples behind the input.
#pragma once

#include "KX/Effect.h"

class KX_Effect_Oversam : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};   // `i`, at the base rate
  std::atomic<KX_Buffer*> output{nullptr};  // `o`, at eight times the base rate
  std::atomic<int32_t> factor{1};           // `k`: stored and reported only, the factor is always 8
  int32_t p0 = 0, p1 = 0, p2 = 0;           // the last three inputs, each divided by 8
  int32_t t0 = 0, t1 = 0;                   // slopes of the current and the next interval

  void process() override;
  void reset() override;
};

extern const KX_Class_Pair KX_Effect_Oversam_class[];
