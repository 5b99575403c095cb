#include "KX/Shift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "KX/Fixed.h"
#include "KX/Param.h"

namespace {

constexpr int32_t kMask = KX_Effect_Shifter::kRing - 1;
constexpr int32_t kFraction = KX_Effect_Shifter::kFraction;
// The longest sweep: keeps phase + P inside 32 bits (clocks up to about 6 MHz; the graph runs
// at most eight times the sample rate).
constexpr int64_t kMaxPeriod = int64_t{1} << 30;

// The ring slot a / 16384 samples behind the write index and the weight b of its older
// neighbour. Positions are never negative, so the truncating division and remainder are the
// shift and the mask; the ring's mask keeps even a negative one inside the ring.
struct Slot {
  int32_t index, b;
};
Slot slot(int32_t wi, int32_t a) { return {(wi + (a >> 14)) & kMask, a & (kFraction - 1)}; }

// Linear interpolation between the slot and its older neighbour, with 64-bit products.
int64_t read_wide(const int32_t* ring, int32_t wi, int32_t a) {
  const Slot s = slot(wi, a);
  return (int64_t{ring[(s.index + 1) & kMask]} * s.b + int64_t{ring[s.index]} * (kFraction - s.b)) >> 14;
}

// read_wide at a position fixed for the block: its offset and weights are found once.
struct Fixed_read {
  int32_t offset, b;
  explicit Fixed_read(int32_t a) : offset(a >> 14), b(a & (kFraction - 1)) {}
  int64_t operator()(const int32_t* ring, int32_t wi) const {
    const int32_t index = (wi + offset) & kMask;
    return (int64_t{ring[(index + 1) & kMask]} * b + int64_t{ring[index]} * (kFraction - b)) >> 14;
  }
};

// The same blend in 32 bits: the samples lose their low 14 bits before the products.
int32_t read_narrow(const int32_t* ring, int32_t wi, int32_t a) {
  const Slot s = slot(wi, a);
  return KX_wadd(KX_wmul(s.b, ring[(s.index + 1) & kMask] >> 14), KX_wmul(kFraction - s.b, ring[s.index] >> 14));
}

// sin and cos on [0, pi/4] by their minimax polynomials in plain double arithmetic: every
// target computes the same weights bit for bit (library sines differ between C runtimes),
// at a fraction of the cost of a library call.
inline double kernel_sin(double x) {
  const double z = x * x;
  const double r = 8.33333333332248946124e-03 +
                   z * (-1.98412698298579493134e-04 +
                        z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
  return x + x * z * (-1.66666666666666324348e-01 + z * r);
}

inline double kernel_cos(double x) {
  const double z = x * x;
  const double r = z * (4.16666666666666019037e-02 +
                        z * (-1.38888888888741095749e-03 +
                             z * (2.48015872894767294178e-05 +
                                  z * (-2.75573143513906633035e-07 +
                                       z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * r);
}

// The crossfade of the two heads for 0 <= ph < P: w1 = sin^2(pi ph / 2P) and
// w2 = sin^2(pi (ph + P) / 2P) = cos^2(pi ph / 2P). Past the middle of the sweep the angle is
// taken from the other end, pi (P - ph) / 2P, which the integers give without cancellation,
// and sine and cosine trade places. Written with selects, not branches, so that a loop of
// these vectorises: the two polynomials are long dependent chains, and one sample at a time
// leaves the multipliers idle.
inline void head_weights(int32_t ph, int32_t P, double angle_per_phase, double& w1, double& w2) {
  // 2 ph <= P as ph <= P - ph, and the nearer end by std::min: forms that vectorise.
  const int32_t rest = P - ph;
  const bool first_half = ph <= rest;
  const double a = std::min(ph, rest) * angle_per_phase;
  const double sine = kernel_sin(a), cosine = kernel_cos(a);
  const double s = first_half ? sine : cosine, c = first_half ? cosine : sine;
  w1 = s * s;
  w2 = c * c;
}

// Shift's normalisation: the louder weight, which divides the heads' sum, and the quieter one
// over it, the share of the echo to take away. They depend on the phase alone and are
// computed with the weights, two lanes at a time.
inline void louder_weight(double w1, double w2, double& louder, double& ratio) {
  const bool second_louder = w1 < w2;
  louder = second_louder ? w2 : w1;
  ratio = (second_louder ? w1 : w2) / louder;
}

// Samples whose weights are computed together, ahead of the heads that use them.
constexpr int32_t kChunk = 64;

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

template <bool Normalised, class Emit>
void KX_Effect_Shifter::sweep(const Settings& s, Emit&& emit) {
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
  int32_t initial = phase.load(std::memory_order_relaxed);
  int32_t ph = initial % P;
  if (ph < 0) ph += P;
  const double angle_per_phase = std::numbers::pi / (2.0 * P);
  int32_t wi = write_index;
  for (int32_t start = 0; start < n; start += kChunk) {
    const int32_t count = std::min(kChunk, n - start);
    int32_t phases[kChunk];
    for (int32_t k = 0; k < count; ++k) {
      ph += step;
      if (ph < 0) ph += P;
      else if (ph >= P) ph -= P;
      phases[k] = ph;
    }
    struct Weights {
      double w1[kChunk], w2[kChunk], louder[kChunk], ratio[kChunk];
    };
    // Baseline code (two lanes): compiled for AVX2 this loop was faster alone but made the
    // whole graph slower, as 256-bit floating point lowers the clock of server cores.
    Weights w;
    for (int32_t k = 0; k < count; ++k) head_weights(phases[k], P, angle_per_phase, w.w1[k], w.w2[k]);
    if constexpr (Normalised)
      for (int32_t k = 0; k < count; ++k) louder_weight(w.w1[k], w.w2[k], w.louder[k], w.ratio[k]);
    for (int32_t k = 0; k < count; ++k) {
      wi = (wi - 1) & kMask;
      input_ring[wi] = in[start + k];
      Heads h{wi, phases[k], phases[k] + P, w.w1[k], w.w2[k], 0, 0};
      if constexpr (Normalised) h.louder = w.louder[k], h.ratio = w.ratio[k];
      out[start + k] = emit(h);
    }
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
  const Fixed_read echo(corrected ? KX_truncate(s.period / (1.0 - s.rate / static_cast<double>(kFraction))) : 0);
  const int32_t* in_ring = input_ring;
  int32_t* out_ring = output_ring;
  sweep<true>(s, [=](const Heads& h) {
    const double y =
        (read_wide(in_ring, h.wi, h.first) * h.w1 + read_wide(in_ring, h.wi, h.second) * h.w2) / h.louder;
    const double e = corrected ? static_cast<double>(echo(out_ring, h.wi)) : 0.0;
    const int32_t z = KX_truncate_double(y - e * h.ratio);
    out_ring[h.wi] = z;
    return z;
  });
}

void KX_Effect_Nshift::process() {
  sweep<false>(settings(), [&](const Heads& h) {
    return KX_truncate_double(read_narrow(input_ring, h.wi, h.first) * h.w1 + read_narrow(input_ring, h.wi, h.second) * h.w2);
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
