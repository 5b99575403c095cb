// Tone filters: one-pole high- and low-pass sharing one kernel, and a two-pole band-pass.
// Coefficients are computed in extended precision when the frequency, q or clock change;
// the kernels run in 32-bit fixed point with coefficients scaled by 2^32.
#pragma once

#include "KX/Elementary.h"
#include "KX/Fixed.h"

// One-pole smoothing factor k / 2^32 for the corner f at the clock fs:
// f*pi*2^32 / (f*pi + fs/2), the 32-bit pattern of its integer part.
uint32_t KX_onepole_k(long double f, long double fs);

// The band-pass's coefficient words for centre f and ratio q at the clock fs: the formulas'
// own wherever the recursion they make is a stable band-pass (and, from 44.1 kHz on, where
// their wrapped form is); else those of the same band with its corners in order at the
// highest centre the clock can carry (about fs / 7), for a centre below fs / 5; and failing
// that a set that takes no input and lets the state die away.
struct KX_Bapass_words {
  uint32_t c1, c2, c3;
};
KX_Bapass_words KX_bapass_words(long double f, long double q, long double fs);

// The least and the greatest of `start` and the n samples: the blocks whose recursions have a
// shorter form for signals within a range scan their input with it (AVX2 takes eight lanes).
struct KX_Range {
  int32_t least, greatest;
};
KX_Range KX_range(const int32_t* in, int32_t n, int32_t start);

// The recursions a sample at a time, exact for every input: what a block that does a
// filter's work along with its own runs (see KX_Effect::run).

// The one-pole's step lp' = lp + floor((x - lp + 2^31) k / 2^32) - floor(k / 2), on the exact
// difference, is
//     lp' = floor((lp (2^32 - k) + x k + 2^31 k - floor(k / 2) 2^32) / 2^32),
// multiples of 2^32 moving in and out of the floor. lp' lies between lp and x (from x >= lp the
// floor is at least floor(k / 2) and below (x - lp) k / 2^32 + k / 2 + 1; from x < lp at most
// floor(k / 2) and above (x - lp) k / 2^32 + k / 2 - 1), so it fits in 32 bits for every x, lp
// and k < 2^32, and the sum taken modulo 2^64 and shifted arithmetically is it: the two differ
// by a multiple of 2^32 and both lie in [-2^31, 2^31). x k and the constant do not wait for
// lp: a sample waits for the last through a multiply, an addition and a shift.
struct KX_Onepole_Step {
  uint64_t k, m, c;
  explicit KX_Onepole_Step(uint32_t coefficient)
      : k(coefficient), m((uint64_t{1} << 32) - coefficient), c((k << 31) - ((k >> 1) << 32)) {}
  int32_t operator()(int32_t x, int32_t lp) const {
    const uint64_t sum = static_cast<uint64_t>(int64_t{lp}) * m + (static_cast<uint64_t>(int64_t{x}) * k + c);
    return static_cast<int32_t>(static_cast<int64_t>(sum) >> 32);
  }
};

// The band-pass terms as (v * g) >> 31 on 64-bit words, g derived from a coefficient c with
// h = floor(c / 2), so that each is one multiply and one shift:
//   hi(a, c)       = (a * h) >> 31
//   hi(y, c) - y   = (y * (h - 2^31)) >> 31
//   2 y - hi(y, c) = -((y * (h - 2^32)) >> 31)
// The last product leaves 64 bits only for y = -2^31 and h = 0 (c1 below 2, which no stable
// setting gives; process then leaves every sample to the exact sum). It wraps modulo 2^64, so
// it is formed in unsigned arithmetic.
inline int64_t KX_bapass_term(int64_t v, int64_t g) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(g)) >> 31;
}

// The band-pass's last two inputs and outputs, the outputs sign-extended for their products,
// the outputs' fractions while it rings down (else 0) and its quiet input samples in a row.
struct KX_Bapass_History {
  int32_t x1, x2;
  int64_t y1, y2;
  uint32_t f1, f2;
  int32_t quiet;
};

// The coefficients as the kernel uses them: g1 and g2 for the terms of y1 and y2, and
// h3 = floor(c3 / 2), below 2^31, for the input term hi(x - x2, c3), which fits in 32 bits.
struct KX_Bapass_Coefficients {
  int64_t g1, g2;
  int32_t h3;
};

// The input term hi(x - x2, c3), on the difference taken modulo 2^32: the overdriven presets'
// tone prefilter sees full-scale swings within two samples, and their sound has these terms.
// Kept nowhere but in the sum, which saturates.
inline int64_t KX_bapass_input(int32_t x, int32_t x2, const KX_Bapass_Coefficients& c) {
  return static_cast<int32_t>(KX_bapass_term(KX_wsub(x, x2), c.h3));
}

// The same sum with 2 y1 - hi(y1, c1) formed as it reads, exact for every y1 and c1.
inline int64_t KX_bapass_exact_sum(int32_t x, int32_t x2, int64_t y1, int64_t y2, const KX_Bapass_Coefficients& c) {
  const int64_t h1 = c.g1 + (int64_t{1} << 32);
  return KX_bapass_input(x, x2, c) + KX_bapass_term(y2, c.g2) + 2 * y1 - KX_bapass_term(y1, h1);
}

// One output of the band-pass in any setting: the exact sum saturated to 32 bits (a filter
// driven beyond full scale holds its ends instead of folding the excess back in, where it
// would keep ringing), the history moved on. process() takes a shorter form wherever no sum
// leaves 32 bits; the samples are the same.
inline int32_t KX_bapass_step(int32_t x, const KX_Bapass_Coefficients& c, KX_Bapass_History& h) {
  const int32_t y = KX_sat(KX_bapass_exact_sum(x, h.x2, h.y1, h.y2, c));
  h.x2 = h.x1, h.x1 = x;
  h.y2 = h.y1, h.y1 = y;
  return y;
}

// The recursion's floors leave a dead band: with next to nothing coming in, y can stand
// still or creep anywhere within about 2^32 / (c1 - c2) of 0, a range that grows with the
// square of the clock over the centre (the room's 100 Hz band held -70 dBFS at the output at
// 384 kHz). So once the input has added less than 2^kBapassQuietBits steps to the sum
// (|x - x2| h3 < 2^(31 + kBapassQuietBits)) for kRingDown samples in a row, the filter rings down
// with 32 fraction bits, which take it below one step; the first sample that adds more goes
// back to the plain recursion from the integer parts. (The room's tail stages feed its tone
// filter a residue of a few hundred steps of their own.) y = i 2^32 + f: the products
// floor(y h / 2^31) = 2 i h + floor(f h / 2^31) stay below 2^63 in size, and the sum is
// formed from its low and high words.
constexpr int kBapassQuietBits = 4;
constexpr int32_t kBapassRingDown = 32768;  // quiet samples in a row before it rings down

inline int64_t KX_ring_down_product(int64_t i, uint32_t f, int64_t h) {
  return 2 * i * h + static_cast<int64_t>((uint64_t{f} * static_cast<uint64_t>(h)) >> 31);
}

// The largest |x - x2| that adds less than 2^kBapassQuietBits steps.
inline uint64_t KX_bapass_quiet_limit(int32_t h3) {
  return h3 > 0 ? ((uint64_t{1} << (31 + kBapassQuietBits)) - 1) / static_cast<uint64_t>(h3) : UINT64_MAX;
}

inline bool KX_bapass_is_loud(int32_t x, int32_t x2, uint64_t limit) {
  const uint32_t d = static_cast<uint32_t>(KX_wsub(x, x2));
  return (static_cast<int32_t>(d) < 0 ? 0u - d : d) > limit;
}

// One ring-down step.
inline int32_t KX_bapass_ring_down_step(int32_t x, const KX_Bapass_Coefficients& k, KX_Bapass_History& h) {
  constexpr int64_t kLow = 0xFFFFFFFF;
  const int64_t h1 = k.g1 + (int64_t{1} << 32), h2 = k.g2 + (int64_t{1} << 31);
  const int64_t p1 = KX_ring_down_product(h.y1, h.f1, h1), p2 = KX_ring_down_product(h.y2, h.f2, h2);
  const int64_t t = 2 * int64_t{KX_wsub(x, h.x2)} * k.h3;  // below 2^(32 + kBapassQuietBits): the input is quiet
  const int64_t low = 2 * int64_t{h.f1} - h.f2 - (p1 & kLow) + (p2 & kLow) + (t & kLow);
  const int64_t whole = 2 * h.y1 - h.y2 - (p1 >> 32) + (p2 >> 32) + (t >> 32) + (low >> 32);
  h.x2 = h.x1, h.x1 = x;
  h.y2 = h.y1, h.f2 = h.f1;
  h.y1 = KX_sat(whole);
  h.f1 = whole > INT32_MAX ? UINT32_MAX : whole < INT32_MIN ? 0 : static_cast<uint32_t>(low);
  return static_cast<int32_t>(h.y1);
}

// The band-pass's step as its block takes it, a sample at a time: the plain step, or the
// ring-down step from the kRingDown-th quiet sample in a row on; a loud sample ends a
// ring-down (its fractions go) and starts the count again. `limit` is KX_bapass_quiet_limit's.
inline int32_t KX_bapass_counted_step(int32_t x, const KX_Bapass_Coefficients& c, uint64_t limit, KX_Bapass_History& h) {
  if (KX_bapass_is_loud(x, h.x2, limit)) {
    h.quiet = 0, h.f1 = h.f2 = 0;
    return KX_bapass_step(x, c, h);
  }
  if (h.quiet < kBapassRingDown) ++h.quiet;
  return h.quiet == kBapassRingDown ? KX_bapass_ring_down_step(x, c, h) : KX_bapass_step(x, c, h);
}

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
  void filter(Emit emit);
};

class KX_Effect_Hipass final : public KX_Effect_Onepole {
 public:
  void process() override;  // writes x - lp directly, whatever the mode
  void run() override;      // with the blocks after it where they form a run (KX_run_fused)
};

class KX_Effect_Lopass final : public KX_Effect_Onepole {
 public:
  void process() override;  // lp, combined by the mode
  void run() override;
};

// Band-pass with corners at f*q and f/q:
// y[k] = (2 - c1) y[k-1] - (1 - c2) y[k-2] + c3 (x[k] - x[k-2]), c scaled by 2^32.
class KX_Effect_Bapass final : public KX_Effect {
 public:
  // Input samples in a row that add next to nothing to the sum before the filter rings down
  // with fraction bits (see Filter.cpp).
  static constexpr int32_t kRingDown = kBapassRingDown;

  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<float> frequency{0};
  std::atomic<float> q{0};
  std::atomic<uint32_t> c1{0}, c2{0}, c3{0};
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the recursion's own history, whatever the mode
  uint32_t fraction1 = 0, fraction2 = 0;   // of y1 and y2, by 2^32, while ringing down
  int32_t quiet = 0;                       // input samples in a row that added next to nothing, up to kRingDown

  void process() override;
  void run() override;  // a bank of band-passes where one follows (KX_Bank), or a run
  void clock_changed() override;
  void reset() override { x1 = x2 = y1 = y2 = 0, fraction1 = fraction2 = 0, quiet = 0; }

  // The coefficients and the history as the steps take them, and the history kept again.
  KX_Bapass_Coefficients coefficients() const;
  KX_Bapass_History history() const { return {x1, x2, y1, y2, fraction1, fraction2, quiet}; }
  void keep(const KX_Bapass_History& h);
};

extern const KX_Class_Pair KX_Effect_Hipass_class[];
extern const KX_Class_Pair KX_Effect_Lopass_class[];
extern const KX_Class_Pair KX_Effect_Bapass_class[];
