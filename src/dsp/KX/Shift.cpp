#include "KX/Shift.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "KX/Cpu.h"
#include "KX/Fixed.h"
#include "KX/Param.h"

namespace {

constexpr int32_t kMask = KX_Effect_Shifter::kRing - 1;
constexpr int32_t kFraction = KX_Effect_Shifter::kFraction;
constexpr int32_t kChunk = KX_Effect_Shifter::kChunk;
// The longest sweep: the second head, up to 2P - 1 behind the write index, and the older
// neighbour it blends with stay inside the ring (which also keeps phase + P inside 32 bits).
// That is 4095.5 samples, reached from a clock of 383954 Hz.
constexpr int64_t kMaxPeriod = int64_t{KX_Effect_Shifter::kRing - 1} * kFraction / 2;

// ph + step mod P for 0 <= ph < P and |step| < P, as selects that vectorise.
inline int32_t advance(int32_t ph, int32_t step, int32_t P) {
  ph += step;
  ph += ph < 0 ? P : 0;
  return ph - (ph >= P ? P : 0);
}

// Linear interpolation between a ring slot and its older neighbour, b / 16384 of the way:
// floor((s1 b + s0 (16384 - b)) / 2^14) = s0 + floor((s1 - s0) b / 2^14) exactly, with one
// 64-bit product.
constexpr auto read_wide = [](const int32_t* ring, int32_t slot, int32_t b) {
  const int32_t s0 = ring[slot];
  return static_cast<int32_t>(s0 + (((int64_t{ring[slot + 1]} - s0) * b) >> 14));
};

// The same blend in 32 bits: the samples lose their low 14 bits before the products, here too
// taken as t0 * 16384 + (t1 - t0) b.
constexpr auto read_narrow = [](const int32_t* ring, int32_t slot, int32_t b) {
  const int32_t t0 = ring[slot] >> 14;
  return KX_wadd(KX_wmul(t0, kFraction), KX_wmul(KX_wsub(ring[slot + 1] >> 14, t0), b));
};

// KX_truncate_double for the finite values of these kernels, as selects that vectorise.
inline int32_t saturate(double v) { return static_cast<int32_t>(std::min(std::max(v, -2147483648.0), 2147483647.0)); }

// sin and cos on [0, pi/4] by their minimax polynomials in plain double arithmetic: every
// target computes the same weights bit for bit (library sines differ between C runtimes),
// at a fraction of the cost of a library call. Each is evaluated in two passes over a chunk,
// the innermost terms first: one pass over the whole of these long dependent chains fills the
// processor's scheduler with waiting multiplies, two shorter ones let it overlap more samples.
// The operations and their order are those of the one-pass Horner form.
struct Angle {
  double x, z;                  // the angle and its square
  double sin_inner, cos_inner;  // the polynomials' innermost terms
};

// A chunk's angles, one array per field, so that both passes vectorise.
struct Angles {
  double x[kChunk], z[kChunk], sin_inner[kChunk], cos_inner[kChunk];

  void start(int32_t k, double a) {
    const double zz = a * a;
    x[k] = a;
    z[k] = zz;
    sin_inner[k] = 2.75573137070700676789e-06 + zz * (-2.50507602534068634195e-08 + zz * 1.58969099521155010221e-10);
    cos_inner[k] = -2.75573143513906633035e-07 + zz * (2.08757232129817482790e-09 + zz * -1.13596475577881948265e-11);
  }
  Angle at(int32_t k) const { return {x[k], z[k], sin_inner[k], cos_inner[k]}; }
};

inline double kernel_sin(const Angle& t) {
  const double z = t.z;
  const double r = 8.33333333332248946124e-03 + z * (-1.98412698298579493134e-04 + z * t.sin_inner);
  return t.x + t.x * z * (-1.66666666666666324348e-01 + z * r);
}

inline double kernel_cos(const Angle& t) {
  const double z = t.z;
  const double r = z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * (2.48015872894767294178e-05 + z * t.cos_inner)));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

// The crossfade of the two heads for 0 <= ph < P: w1 = sin^2(pi ph / 2P) and
// w2 = sin^2(pi (ph + P) / 2P) = cos^2(pi ph / 2P). Past the middle of the sweep the angle is
// taken from the other end, pi (P - ph) / 2P, which the integers give without cancellation,
// and sine and cosine trade places. Written with selects, not branches, so that loops of
// these vectorise (one sample at a time leaves the multipliers idle): 2 ph <= P as
// ph <= P - ph, and the nearer end by std::min.
inline bool first_half(int32_t ph, int32_t P) { return ph <= P - ph; }

inline void head_weights(bool first_half, const Angle& t, double& w1, double& w2) {
  const double sine = kernel_sin(t), cosine = kernel_cos(t);
  const double s = first_half ? sine : cosine, c = first_half ? cosine : sine;
  w1 = s * s;
  w2 = c * c;
}

// The weights of count samples from their phases. Compiled for AVX2 (without FMA, so that
// every operation rounds as in the baseline) the polynomials run four lanes at a time.
inline void chunk_weights(const int32_t* phases, int32_t count, int32_t P, double angle_per_phase, double* w1, double* w2) {
  Angles angles;
  for (int32_t k = 0; k < count; ++k) angles.start(k, std::min(phases[k], P - phases[k]) * angle_per_phase);
  for (int32_t k = 0; k < count; ++k) head_weights(first_half(phases[k], P), angles.at(k), w1[k], w2[k]);
}

// Shift's sample: the heads' sum divided by the louder weight, less the echo e times the
// quieter weight over the louder one.
inline int32_t normalised(int32_t first, int32_t second, int32_t e, double w1, double w2) {
  const bool second_louder = w1 < w2;
  const double louder = second_louder ? w2 : w1;
  const double ratio = (second_louder ? w1 : w2) / louder;
  const double y = (first * w1 + second * w2) / louder;
  return saturate(y - e * ratio);  // finite: the louder weight is about 1/2 or more
}

}  // namespace

void KX_Effect_Shifter::clock_changed() {
  const int32_t fs = clock.load(std::memory_order_relaxed);
  if (fs <= 0) return;  // no clock: the sweep keeps its length
  const int64_t p = int64_t{fs} * 8388608 / 48000;  // truncated; at least 174 for fs >= 1
  period.store(static_cast<uint32_t>(std::min(p, kMaxPeriod)), std::memory_order_relaxed);
}

void KX_Effect_Shifter::reset() {
  std::fill(std::begin(input_ring), std::end(input_ring), 0);
  std::fill(std::begin(output_ring), std::end(output_ring), 0);
}

KX_Effect_Shifter::Settings KX_Effect_Shifter::settings() const {
  return {rate.load(std::memory_order_relaxed), static_cast<int32_t>(period.load(std::memory_order_relaxed))};
}

template <class Read, class Tap, class Finish>
void KX_Effect_Shifter::sweep(const Settings& s, int32_t limit, Read read, Tap tap, Finish&& finish) {
  KX_Buffer* in_buffer = input.load(std::memory_order_relaxed);
  KX_Buffer* out_buffer = output.load(std::memory_order_relaxed);
  const int32_t* in = access(in_buffer);
  int32_t* out = access(out_buffer);
  if (!in || !out) return;
  const int32_t n = std::min(in_buffer->length(), out_buffer->n);  // never past the output's storage
  const int32_t P = s.period;
  // A phase set out of range (or left so by a shorter P) is taken mod P; so is the rate, which
  // moves the phase the same way and keeps one correction per sample enough.
  const int32_t step = s.rate % P;
  const auto step4 = static_cast<int32_t>(int64_t{step} * 4 % P);
  int32_t initial = phase.load(std::memory_order_relaxed);
  int32_t ph = initial % P;
  if (ph < 0) ph += P;
  const double angle_per_phase = std::numbers::pi / (2.0 * P);
  int32_t wi = write_index;
  Chunk c;
  for (c.start = 0; c.start < n; c.start += c.count) {
    // A chunk ends where the write index wraps, so that its slots count down without a mask.
    if (wi == 0) wi = kRing;
    c.wi = wi;
    c.count = std::min({limit, n - c.start, wi});
    const int32_t count = c.count;
    // The phase after k + 1 samples is ph + (k + 1) step mod P: four chains of steps of
    // 4 step mod P give the same values, four lanes at a time.
    int32_t phases[kChunk];
    for (int32_t k = 0; k < std::min(4, count); ++k) phases[k] = ph = advance(ph, step, P);
    for (int32_t k = 4; k < count; ++k) phases[k] = advance(phases[k - 4], step4, P);
    if (count > 4) ph = phases[count - 1];
    KX_dispatch([=, w1 = c.w1, w2 = c.w2, of = +phases](auto) { chunk_weights(of, count, P, angle_per_phase, w1, w2); });
    // The heads' slots, phase / 16384 and (phase + P) / 16384 samples behind the write index
    // (positions are never negative: the shifts and masks are the truncating division and
    // remainder), four lanes at a time.
    int32_t slot1[kChunk], b1[kChunk], slot2[kChunk], b2[kChunk];
    for (int32_t k = 0; k < count; ++k) {
      const int32_t a1 = phases[k], a2 = a1 + P, w = wi - 1 - k;
      slot1[k] = (w + (a1 >> 14)) & kMask;
      b1[k] = a1 & (kFraction - 1);
      slot2[k] = (w + (a2 >> 14)) & kMask;
      b2[k] = a2 & (kFraction - 1);
    }
    // Each sample goes into the ring before the heads read: a head at a delay under one sample
    // reads it.
    const int32_t* x = in + c.start;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t w = wi - 1 - k;
      input_ring[w] = x[k];
      if (w == 0) input_ring[kRing] = x[k];
      c.first[k] = read(input_ring, slot1[k], b1[k]);
      c.second[k] = read(input_ring, slot2[k], b2[k]);
      tap(c, k, w);
    }
    wi -= count;
    finish(c, out + c.start);
  }
  write_index = wi;
  // A `p` stored while the block ran wins over the phase the block reached.
  phase.compare_exchange_strong(initial, ph, std::memory_order_relaxed);
}

void KX_Effect_Shift::process() {
  const Settings s = settings();
  // From a rate of 16384 on, the echo's tap P / (1 - rate / 16384) would not lie behind the
  // write point (it is infinite or negative): the block then runs without the correction.
  const bool corrected = s.rate < kFraction;
  const int32_t tap = corrected ? KX_truncate(s.period / (1.0 - s.rate / static_cast<double>(kFraction))) : 0;
  const int32_t echo_delay = (tap >> 14) & kMask, echo_b = tap & (kFraction - 1);
  // A chunk's echoes are read before its outputs are written: a chunk is no longer than the
  // echo's delay (a delay of 0 reads the previous sample as the neighbour).
  const int32_t limit = corrected ? std::clamp(echo_delay, 1, kChunk) : kChunk;
  int32_t* out_ring = output_ring;
  auto finish = [=](const Chunk& c, int32_t* out) {
    KX_dispatch([&c, out](auto) {
      for (int32_t k = 0; k < c.count; ++k) out[k] = normalised(c.first[k], c.second[k], c.echo[k], c.w1[k], c.w2[k]);
    });
    for (int32_t k = 0; k < c.count; ++k) out_ring[c.wi - 1 - k] = out[k];
    if (c.wi == c.count) out_ring[kRing] = out_ring[0];
  };
  // The heads' loop compiled with the echo's read and without it.
  auto run = [&](auto with_echo) {
    sweep(s, limit, read_wide, [=](Chunk& c, int32_t k, int32_t w) {
      c.echo[k] = with_echo ? read_wide(out_ring, (w + echo_delay) & kMask, echo_b) : 0;
    }, finish);
  };
  if (corrected) run(std::true_type{});
  else run(std::false_type{});
}

void KX_Effect_Nshift::process() {
  sweep(settings(), kChunk, read_narrow, [](Chunk&, int32_t, int32_t) {}, [](const Chunk& c, int32_t* out) {
    for (int32_t k = 0; k < c.count; ++k) out[k] = saturate(c.first[k] * c.w1[k] + c.second[k] * c.w2[k]);
  });
}

namespace {

using Shifter = KX_Effect_Shifter;
constexpr KX_handler param_i = KX_param_buffer<Shifter, &Shifter::input>;
constexpr KX_handler param_o = KX_param_buffer<Shifter, &Shifter::output>;
constexpr KX_handler param_s = &KX_param_word<Shifter, &Shifter::rate, &KX_read_truncated>;
constexpr KX_handler param_p = &KX_param_word<Shifter, &Shifter::phase, &KX_read_truncated>;

}  // namespace

const KX_Class_Pair KX_Effect_Shift_class[] = {
    KX_factory_pair<KX_Effect_Shift>(), {"i", param_i}, {"o", param_o}, {"s", param_s}, {"p", param_p},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Nshift_class[] = {
    KX_factory_pair<KX_Effect_Nshift>(), {"i", param_i}, {"o", param_o}, {"s", param_s}, {"p", param_p},
    KX_base_pair(KX_Effect_class),
};
