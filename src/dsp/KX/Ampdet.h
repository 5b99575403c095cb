// Envelope follower: rectifies each sample and smooths the magnitude with a one-pole whose
// speed depends on the direction (rise for attack, fall for release).
#pragma once

#include "KX/Filter.h"

// |x| as an unsigned word; the magnitude of the most negative sample stays 0x80000000.
inline uint32_t KX_magnitude(int32_t x) {
  const auto u = static_cast<uint32_t>(x);
  return x < 0 ? 0u - u : u;
}

// One step of the envelope e towards the magnitude m of x, at the rising or the falling
// coefficient: e + floor((m - e) k / 2^32). m - e is taken exactly: the magnitude of -2^31 is
// 2^31, which a wrapped difference turns round, sending the envelope below 0, from where it
// keeps falling. Taken exactly, with both coefficients below 2^31, each step moves e at most
// halfway to m (and one below that for the floor): e stays within 0 to 2^31 - 1, and the sum
// needs no saturation. With one coefficient for both directions the step is
//     floor((e (2^32 - k) + m k) / 2^32)
// on unsigned words that cannot wrap (both products are below 2^63), whose m k does not wait
// for e: a sample waits for the last through a multiply, an addition and a shift.
struct KX_Envelope_Step {
  int32_t rise, fall;
  int32_t operator()(int32_t x, int32_t e) const {
    const uint32_t m = KX_magnitude(x);
    if (rise == fall) {
      const uint64_t k = static_cast<uint32_t>(rise);
      return static_cast<int32_t>((static_cast<uint32_t>(e) * ((uint64_t{1} << 32) - k) + m * k) >> 32);
    }
    const int32_t k = m < static_cast<uint32_t>(e) ? fall : rise;
    return static_cast<int32_t>(e + ((int64_t{m} - e) * k >> 32));
  }
};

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
  void run() override;  // with the blocks after it where they form a run (KX_run_fused)
  void clock_changed() override;
  void reset() override { envelope = 0; }
  void rise_changed();
  void fall_changed();
};

extern const KX_Class_Pair KX_Effect_Ampdet_class[];
