// Tone filters: one-pole high- and low-pass sharing one kernel, and a two-pole band-pass.
// Coefficients are computed in extended precision when the frequency, q or clock change;
// the kernels run in 32-bit fixed point with coefficients scaled by 2^32.
#pragma once

#include "KX/Elementary.h"

// One-pole smoothing factor k / 2^32 for the corner f at the clock fs:
// f*pi*2^32 / (f*pi + fs/2), the 32-bit pattern of its integer part.
uint32_t KX_onepole_k(long double f, long double fs);

// The least and the greatest of `start` and the n samples: the blocks whose recursions have a
// shorter form for signals within a range scan their input with it (AVX2 takes eight lanes).
struct KX_Range {
  int32_t least, greatest;
};
KX_Range KX_range(const int32_t* in, int32_t n, int32_t start);

// Fields and kernel of the one-pole filters: lp follows x by lp += (x - lp) * k / 2^32.
class KX_Effect_Onepole : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<int32_t> frequency{0};  // whole Hz
  std::atomic<uint32_t> k{0};
  int32_t memory = 0;  // lp, carried from block to block

  void clock_changed() override;
  void reset() override { memory = 0; }

 protected:
  template <class Emit>
  void run(Emit emit);
};

class KX_Effect_Hipass final : public KX_Effect_Onepole {
 public:
  void process() override;  // writes x - lp directly, whatever the mode
};

class KX_Effect_Lopass final : public KX_Effect_Onepole {
 public:
  void process() override;  // lp, combined by the mode
};

// Band-pass with corners at f*q and f/q:
// y[k] = (2 - c1) y[k-1] - (1 - c2) y[k-2] + c3 (x[k] - x[k-2]), c scaled by 2^32.
class KX_Effect_Bapass final : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<float> frequency{0};
  std::atomic<float> q{0};
  std::atomic<uint32_t> c1{0}, c2{0}, c3{0};
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the recursion's own history, whatever the mode

  void process() override;
  void run() override;  // a bank of band-passes where one follows (KX_Bank)
  void clock_changed() override;
  void reset() override { x1 = x2 = y1 = y2 = 0; }
};

extern const KX_Class_Pair KX_Effect_Hipass_class[];
extern const KX_Class_Pair KX_Effect_Lopass_class[];
extern const KX_Class_Pair KX_Effect_Bapass_class[];
