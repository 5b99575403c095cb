#include "KX/Dist.h"

#include <algorithm>
#include <cmath>

#include "KX/Fixed.h"
#include "KX/Fused.h"
#include "KX/Param.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The knee q = g * e / (g + |e|) for e != 0: the product in 64 bits, the denominator in
// wrapping 32 bits, the quotient truncated and kept to its low 32 bits, 0 for a zero
// denominator. |g * e| <= 2^62, so the 64-bit division itself never overflows.
//
// For 0 <= g < 2^30 (H >= 0 and 4H not wrapping: every usual setting) nothing of that arises:
// with b = |e| <= 2^31, g + b is 1 to 2^32 - 1, never 0; below 2^31 it is the exact positive
// sum and |q| <= min(g, b); above, it wraps to -(2^32 - g - b) and |q| < 2^31 still holds,
// as (g + 2^31)(b + 2^31) < 3 * 2^62. So those knees take the narrow divide throughout.
inline bool knee_is_narrow(int32_t g) { return g >= 0 && g < (1 << 30); }

// How the kernel finds the clamped value and the knee, from the most general to the fastest;
// each needs what the one before it does.
//  - general: any setting.
//  - ordered: the lower bound never above T, and T within +-2^30, where u = (x/2 - z)/2 lies.
//    Then which side u leaves the window on says the clamped value, and the excess is a plain
//    difference below 2^31 in size: a branch and one subtraction replace the clamps'
//    compare-and-select chain, and the division starts sooner.
//  - complement: besides, g narrow, g >= 8 (so that g >> 3 >= 1) and g + |T| < 2^30, which
//    keeps g + b below 2^31. For g, b >= 1, g b = g (g + b) - g^2 gives
//        floor(g b / (g + b)) = g - 1 - floor((g^2 - 1) / (g + b)),
//    whose dividend is fixed for the block: each sample waits for the last one's bias only
//    through the divisor, and the product drops out of the loop-carried chain.
enum class Path { general, ordered, complement };

// q = g * e / (g + |e|) for e != 0, given b = |e|: the product in 64 bits, the denominator
// in wrapping 32 bits.
template <bool Narrow>
inline int32_t knee(int32_t g, int32_t e, uint32_t b) {
  const int32_t den = KX_wrap(static_cast<uint32_t>(g) + b);
  const int64_t num = int64_t{g} * e;
  if constexpr (Narrow) return KX_divide_narrow(num, den);
  return den == 0 ? 0 : static_cast<int32_t>(num / den);
}

// KX_hi(a, b) by the one-operand multiply, whose upper half is ready a cycle sooner than
// after a sign extension, a 64-bit multiply and a shift: it is on the bias's chain.
inline int32_t high_product(int32_t a, int32_t b) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  int32_t high, low;
  __asm__("imull %3" : "=d"(high), "=a"(low) : "1"(a), "rm"(b) : "cc");
  return high;
#else
  return KX_hi(a, b);
#endif
}

// floor((g^2 - 1) / den), the complement path's quotient.
inline int32_t part(uint64_t square, int32_t den) {
  return static_cast<int32_t>(KX_divide_narrow<uint32_t>(square, static_cast<uint32_t>(den)));
}

// Everything the kernel needs for one block, loaded once.
struct Window {
  int32_t top;    // T
  int32_t floor;  // -T, or -T - H for the asymmetric lower bound
  int32_t rate;   // K
  int32_t above;  // knee of a positive excess: g = 2H
  int32_t below;  // knee of a negative excess of the asymmetric variant: g >> 3
  // For the complement path: g^2 - 1 of either knee, g - T and T + g - 1.
  uint64_t above_square, below_square;
  int32_t lift, peak;

  Path path() const {
    if (floor > top || top < -(1 << 30) || top >= (1 << 30)) return Path::general;
    const int64_t g = above;
    const bool complement = knee_is_narrow(above) && g >= 8 && g + std::abs(int64_t{top}) < (int64_t{1} << 30);
    return complement ? Path::complement : Path::ordered;
  }
};

Window window(int32_t top, int32_t floor, int32_t rate, int32_t g) {
  const int32_t below = g >> 3;
  const auto square = [](int32_t k) { return static_cast<uint64_t>(int64_t{k} * k) - 1; };
  return {top, floor, rate, g, below, square(g), square(below), KX_wsub(g, top), KX_wadd(top, KX_wsub(g, 1))};
}

// Moving says the bias follows the clipped excess (K != 0). With K = 0 it holds still, and no
// sample waits for the one before: the divisions of successive samples overlap. Each shaped
// sample goes to emit(j, y).
template <bool Asymmetric, Path P, bool Narrow, bool Moving, class Emit>
int32_t shape(const int32_t* in, int32_t n, int32_t z, const Window w, Emit& to) {
  Emit emit = to;  // a copy of its own, whose state can live in registers
  for (int32_t j = 0; j < n; ++j) {
    // Saturated, not wrapped: a bias beyond 2^30 in size must not turn u round, which would
    // drive the bias further out instead of back.
    const int32_t u = KX_ssub(in[j] >> 1, z) >> 1;
    // By value: std::min and std::max of references had the bias stored and loaded back.
    const int32_t near = z < w.top ? z : w.top;
    const int32_t lower = Asymmetric && near > w.floor ? near : w.floor;
    int32_t v, rest;  // the shaped value and u - v = e - q, which the bias integrates
    if constexpr (P == Path::complement) {
      // Above: m = |q| = g - 1 - part, den = u + (g - T), v = (T + g - 1) - part. Below, with
      // the lower knee: den = (lower + g) - u, v = (lower - g + 1) + part. In either case
      // u - v is formed from a sum that does not wait for the division.
      if (u > w.top) {
        const int32_t p = part(w.above_square, u + w.lift);
        v = w.peak - p, rest = (u - w.peak) + p;
      } else if (u < lower) {
        const int32_t g = Asymmetric ? w.below : w.above;
        const int32_t base = lower - g + 1;
        const int32_t p = part(Asymmetric ? w.below_square : w.above_square, (lower + g) - u);
        v = base + p, rest = (u - base) - p;
      } else {  // inside the window q is 0 and the bias holds still
        emit(j, KX_wmul(u, 4));
        continue;
      }
    } else {
      int32_t c, e, q;
      if constexpr (P == Path::ordered) {
        if (u > w.top) {
          c = w.top, e = u - w.top;
          q = knee<Narrow>(w.above, e, static_cast<uint32_t>(e));
        } else if (u < lower) {
          c = lower, e = u - lower;
          q = knee<Narrow>(Asymmetric ? w.below : w.above, e, static_cast<uint32_t>(lower - u));
        } else {
          emit(j, KX_wmul(u, 4));
          continue;
        }
      } else {
        c = std::max(std::min(u, w.top), lower);
        e = KX_wsub(u, c);
        if (e == 0) {
          emit(j, KX_wmul(c, 4));
          continue;
        }
        const uint32_t b = e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e);
        q = knee<Narrow>(Asymmetric && e < 0 ? w.below : w.above, e, b);
      }
      v = KX_wadd(c, q), rest = KX_wsub(e, q);
    }
    emit(j, KX_wmul(v, 4));
    if constexpr (Moving) z = KX_sadd(z, high_product(rest, w.rate));
  }
  to = emit;
  return z;
}

template <bool Asymmetric, Path P, bool Narrow, class Emit>
int32_t shape(const int32_t* in, int32_t n, int32_t z, const Window w, Emit& emit) {
  return w.rate ? shape<Asymmetric, P, Narrow, true>(in, n, z, w, emit) : shape<Asymmetric, P, Narrow, false>(in, n, z, w, emit);
}

template <bool Asymmetric, class Emit>
int32_t shape(const int32_t* in, int32_t n, int32_t z, const Window w, Emit& emit) {
  switch (w.path()) {
    case Path::complement: return shape<Asymmetric, Path::complement, true>(in, n, z, w, emit);
    case Path::ordered:  // g >> 3 is narrow whenever g is
      return knee_is_narrow(w.above) ? shape<Asymmetric, Path::ordered, true>(in, n, z, w, emit)
                                     : shape<Asymmetric, Path::ordered, false>(in, n, z, w, emit);
    default:
      return knee_is_narrow(w.above) ? shape<Asymmetric, Path::general, true>(in, n, z, w, emit)
                                     : shape<Asymmetric, Path::general, false>(in, n, z, w, emit);
  }
}

// The shaper's settings for one block.
Window window_of(const KX_Effect_Dist& d, bool asymmetric) {
  const int32_t top = d.T.load(kRelaxed);
  const int32_t width = d.H.load(kRelaxed);
  const int32_t width4 = KX_wmul(width, 4);
  const int32_t g = KX_wsub(width4, width4 >> d.knee_shift);
  return window(top, asymmetric ? KX_wsub(KX_wneg(top), width) : KX_wneg(top), d.K.load(kRelaxed), g);
}

// One block of n samples through the shaper, the bias carried on.
template <class Emit>
void shape_block(KX_Effect_Dist& d, const int32_t* in, int32_t n, Emit& emit) {
  const bool asymmetric = (d.variant.load(kRelaxed) & 1) != 0;
  const Window w = window_of(d, asymmetric);
  d.bias = asymmetric ? shape<true>(in, n, d.bias, w, emit) : shape<false>(in, n, d.bias, w, emit);
}

// The shaped samples into the output.
struct Store {
  int32_t* out;
  void operator()(int32_t j, int32_t y) const { out[j] = y; }
};

// Each shaped sample into the output, then through the steps of the blocks taken along.
template <class... Steps>
struct Emit_steps {
  int32_t* out;
  std::tuple<Steps...> steps;
  [[gnu::always_inline]] void operator()(int32_t j, int32_t y) {
    out[j] = y;
    std::apply([j, y](auto&... s) {
      int32_t v = y;
      ((v = KX_Step::take(s, j, v)), ...);
    }, steps);
  }
};

}  // namespace

KX_Effect_Dist::KX_Effect_Dist() { update_window(); }

void KX_Effect_Dist::update_window() {
  const int32_t top = KX_truncate(static_cast<long double>(D) * (1.0L - static_cast<long double>(s)));
  T.store(top, kRelaxed);
  H.store(static_cast<int32_t>((int64_t{D} - top) / 2), kRelaxed);  // always fits: |D - T| < 2^32
}

// Kept within 0 to 2^31 - 1, not to the low 32 bits: a rate of 1 or more per sample at 48 kHz
// (or a negative one) would make the bias run away from what it follows instead of towards it.
void KX_Effect_Dist::update_rate() {
  const int32_t fs = clock.load(kRelaxed);
  if (fs == 0) return;
  const long double rate = static_cast<long double>(k) * 48000 / fs * 2147483647;
  K.store(std::max(KX_truncate(rate), 0), kRelaxed);
}

void KX_Effect_Dist::clock_changed() { update_rate(); }

void KX_Effect_Dist::reset() { bias = 0; }

// Writes y whatever the output mode says.
void KX_Effect_Dist::process() {
  KX_Buffer* out_buf = output.load(kRelaxed);
  KX_Buffer* in_buf = input.load(kRelaxed);
  if (!out_buf || !in_buf) return;
  Store store{access(out_buf)};
  const int32_t* in = access(in_buf);
  // The count follows the input, but never runs past the output's storage.
  shape_block(*this, in, std::min(in_buf->length(), out_buf->n), store);
}

// The overdrive's post-stage at the oversampled rate, as the blocks after the shaper form it
// (two gains, then a low-pass less a band-pass), runs inside the shaper's loop: the shaper's
// chain through its division leaves the processor idle most of each sample, and the two
// recursions fill it.
void KX_Effect_Dist::run() {
  using namespace KX_Step;
  KX_Buffer* out_buf = output.load(kRelaxed);
  KX_Buffer* in_buf = input.load(kRelaxed);
  const bool settled = transition() == 0 && KX_settled(in_buf) && KX_settled(out_buf);
  const int32_t n = settled ? std::min(in_buf->length(), out_buf->n) : -1;
  const bool done =
      KX_run_steps<Chained<Gain<KX_Mode_Set>>, Chained<Gain<KX_Mode_Set>>, Chained<Lopass<KX_Mode_Set>>, Bapass<KX_Mode_Sub>>(
          this, out_buf, n, [&](auto&... steps) {
            Emit_steps<std::remove_reference_t<decltype(steps)>...> emit{out_buf->primary, {steps...}};
            shape_block(*this, in_buf->primary, n, emit);
            std::tie(steps...) = emit.steps;
          });
  if (!done) process();
}

namespace {

KX_Effect_Dist* dist(KX_Object* o) { return static_cast<KX_Effect_Dist*>(o); }

KX_value param_d(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->D = KX_truncate(static_cast<long double>(KX_read_float(v)) * 536870912.0L);
    self->update_window();
  }
  return KX_value::real(static_cast<float>(std::ldexp(static_cast<double>(self->D), -32)));
}

KX_value param_s(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->s = KX_read_float(v);
    self->update_window();
  }
  return KX_value::real(static_cast<float>(self->s));
}

KX_value param_k(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->k = KX_read_float(v);
    self->update_rate();
  }
  return KX_value::real(self->k);
}

}  // namespace

const KX_Class_Pair KX_Effect_Dist_class[] = {
    KX_factory_pair<KX_Effect_Dist>(),
    {"i", KX_param_buffer<KX_Effect_Dist, &KX_Effect_Dist::input>},
    {"o", KX_param_buffer<KX_Effect_Dist, &KX_Effect_Dist::output>},
    {"d", &param_d},
    {"s", &param_s},
    {"k", &param_k},
    {"l", &KX_param_word<KX_Effect_Dist, &KX_Effect_Dist::variant, &KX_read_raw_int>},
    KX_base_pair(KX_Effect_class),
};
