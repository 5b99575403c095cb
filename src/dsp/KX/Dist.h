// The overdrive's waveshaper: clamps the oversampled signal to a window [L, T], bends the
// excess e beyond it with the knee g * e / (g + |e|), and lets a bias z integrate what the
// shaper cut off, so that the operating point drifts like a driven valve stage's.
#pragma once

#include "KX/Effect.h"

class KX_Effect_Dist : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};   // `i`
  std::atomic<KX_Buffer*> output{nullptr};  // `o`
  int32_t bias = 0;                         // z, carried between blocks
  std::atomic<int32_t> K{0x4000000};        // bias adaptation rate (per sample, by 2^32)
  float k = 0;                              // `k`: adaptation rate per second at 48 kHz
  int32_t D = 0x1000000;                    // `d` by 2^29
  std::atomic<int32_t> H{0};                // knee width (D - T) / 2
  std::atomic<int32_t> T{0};                // clamp threshold D * (1 - s)
  int32_t knee_shift = 1;                   // g = 4H - (4H >> knee_shift), that is 2H
  std::atomic<int32_t> variant{0};          // `l`: bit 0 selects the asymmetric lower bound
  double s = 0.5;                           // `s`: the share of D given to the knee

  KX_Effect_Dist();

  void process() override;
  void run() override;  // with the post-stage that follows at the same rate, where it does
  void clock_changed() override;
  void reset() override;

  // T and H from D and s (after `d`, `s` and at construction).
  void update_window();
  // K from k and the clock; a clock of 0 leaves K as it is.
  void update_rate();
};

extern const KX_Class_Pair KX_Effect_Dist_class[];
