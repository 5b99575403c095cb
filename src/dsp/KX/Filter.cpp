#include "KX/Filter.h"

#include <algorithm>
#include <numbers>

#include "KX/Bank.h"
#include "KX/Cpu.h"
#include "KX/Fixed.h"

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double k2to32 = 4294967296.0L;

// The signed difference x - lp times k / 2^32, formed on the offset difference:
// lp + floor((x - lp + 2^31) * k / 2^32) - floor(k / 2). The difference is taken exactly: it
// leaves 32 bits only when x and lp lie on either side of full scale, and then
// v = x - lp + 2^31 = vh 2^32 + vl with vh = -1 or 1 gives floor(v k / 2^32) = vh k +
// floor(vl k / 2^32). lp stays between its old value and x, so it cannot leave 32 bits; where
// x - lp fits (vh = 0) this is the step on the wrapped difference bit for bit.
inline int32_t onepole_step(int32_t x, int32_t lp, uint64_t k) {
  const int64_t v = int64_t{x} - lp + 0x80000000LL;
  const uint64_t low = static_cast<uint32_t>(v);
  const int64_t d = (v >> 32) * static_cast<int64_t>(k) + static_cast<int64_t>((low * k) >> 32);
  return KX_sat(lp + d - static_cast<int64_t>(k >> 1));
}

// The same step where neither x - lp nor the result leaves 32 bits, so that u is the plain
// x - lp + 2^31 and, with m = 2^32 - k,
//     lp' = floor((lp * m + x * k + 2^31 * k - floor(k / 2) * 2^32) / 2^32),
// taken modulo 2^64 and shifted arithmetically. x * k and the constant do not wait for lp: a
// sample waits for the last through a multiply, an addition and a shift.
struct Onepole_narrow {
  uint64_t k, m, c;
  explicit Onepole_narrow(uint32_t coefficient)
      : k(coefficient), m((uint64_t{1} << 32) - coefficient), c((k << 31) - ((k >> 1) << 32)) {}
  int64_t step(int32_t x, int64_t lp) const {
    return static_cast<int64_t>(static_cast<uint64_t>(lp) * m + (static_cast<uint64_t>(int64_t{x}) * k + c)) >> 32;
  }
};

// Whether the narrow step holds for a whole block. Each step leaves lp between min(lp, x) - 1
// and max(lp, x), so over n samples lp stays in [A - n, B], A and B being the least and the
// greatest of lp and the inputs: x - lp then lies in [A - B, B - A + n], and both bounds must
// keep to 32 bits.
bool onepole_is_narrow(const int32_t* in, int32_t n, int32_t lp) {
  const KX_Range r = KX_range(in, n, lp);
  return int64_t{r.greatest} - r.least + n < (int64_t{1} << 31) && int64_t{r.least} - n >= INT32_MIN;
}

// The band-pass terms as (v * g) >> 31 on 64-bit words, g derived from a coefficient c with
// h = floor(c / 2), so that each is one multiply and one shift:
//   hi(a, c)       = (a * h) >> 31
//   hi(y, c) - y   = (y * (h - 2^31)) >> 31
//   2 y - hi(y, c) = -((y * (h - 2^32)) >> 31)
// The last product leaves 64 bits only for y = -2^31 and h = 0 (c1 below 2, which no stable
// setting gives; process then leaves every sample to the exact sum). It wraps modulo 2^64, so
// it is formed in unsigned arithmetic.
inline int64_t bapass_term(int64_t v, int64_t g) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(g)) >> 31;
}

// The band-pass's last two inputs and outputs, the outputs sign-extended for their products.
struct Bapass_history {
  int32_t x1, x2;
  int64_t y1, y2;
};

// The coefficients as the kernel uses them: g1 and g2 for the terms of y1 and y2, and
// h3 = floor(c3 / 2), below 2^31, for the input term hi(x - x2, c3), which fits in 32 bits.
struct Bapass_coefficients {
  int64_t g1, g2;
  int32_t h3;
};

// The input term hi(x - x2, c3), on the difference taken modulo 2^32: the overdriven presets'
// tone prefilter sees full-scale swings within two samples, and their sound has these terms.
// Kept nowhere but in the sum, which saturates.
inline int64_t bapass_input(int32_t x, int32_t x2, const Bapass_coefficients& c) {
  return static_cast<int32_t>(bapass_term(KX_wsub(x, x2), c.h3));
}

// One output: the input term, hi(y2, c2) - y2 and 2 y1 - hi(y1, c1), in 64 bits.
inline int64_t bapass_sum(int32_t x, int32_t x2, int64_t y1, int64_t y2, const Bapass_coefficients& c) {
  return bapass_input(x, x2, c) + bapass_term(y2, c.g2) - bapass_term(y1, c.g1);
}

// The same sum with 2 y1 - hi(y1, c1) formed as it reads, exact for every y1 and c1.
inline int64_t bapass_exact_sum(int32_t x, int32_t x2, int64_t y1, int64_t y2, const Bapass_coefficients& c) {
  const int64_t h1 = c.g1 + (int64_t{1} << 32);
  return bapass_input(x, x2, c) + bapass_term(y2, c.g2) + 2 * y1 - bapass_term(y1, h1);
}

// The recursion four samples a step from sample j, without the wrap, until a step holds a
// sum that would need it; returns the sample it stopped at. Only 2 y1 - hi(y1, c1) waits for
// the previous sample: a multiply, a shift and a subtraction, without the sign extension of
// the wrapping form. A step's four sums are tested together: y + 2^31 has bits above 31 for
// any y that leaves 32 bits, so their union has. A step reads its four inputs before it
// writes, and writes nothing when it stops, so the output may be the input.
template <class M>
int32_t bapass_wide(M, const int32_t* in, int32_t* out, int32_t j, int32_t n, const Bapass_coefficients& k,
                    Bapass_history& h) {
  int64_t older = h.y2, old = h.y1;
  int32_t x2 = h.x2, x1 = h.x1;
  for (; j + 4 <= n; j += 4) {
    const int32_t p = in[j], q = in[j + 1], r = in[j + 2], s = in[j + 3];
    const int64_t a = bapass_sum(p, x2, old, older, k);
    const int64_t b = bapass_sum(q, x1, a, old, k);
    const int64_t c = bapass_sum(r, p, b, a, k);
    const int64_t d = bapass_sum(s, q, c, b, k);
    const auto offset = [](int64_t y) { return static_cast<uint64_t>(y) + 0x80000000u; };
    if ((offset(a) | offset(b) | offset(c) | offset(d)) >> 32) break;
    out[j] = M::put(out[j], static_cast<int32_t>(a));
    out[j + 1] = M::put(out[j + 1], static_cast<int32_t>(b));
    out[j + 2] = M::put(out[j + 2], static_cast<int32_t>(c));
    out[j + 3] = M::put(out[j + 3], static_cast<int32_t>(d));
    older = c, old = d;
    x2 = r, x1 = s;
  }
  h = {x1, x2, old, older};
  return j;
}

// The recursion from sample j to the end, each sum saturated to 32 bits: a filter driven
// beyond full scale holds its ends instead of folding the excess back in, where it would
// keep ringing. Returns the end.
template <class M>
int32_t bapass_saturating(M, const int32_t* in, int32_t* out, int32_t j, int32_t end, const Bapass_coefficients& k,
                          Bapass_history& h) {
  for (; j < end; ++j) {
    const int32_t x = in[j];
    const int64_t y = KX_sat(bapass_exact_sum(x, h.x2, h.y1, h.y2, k));
    h.x2 = h.x1, h.x1 = x;
    h.y2 = h.y1, h.y1 = y;
    out[j] = M::put(out[j], static_cast<int32_t>(y));
  }
  return end;
}

// Samples the saturating steps take after the wide steps stop, before these try again.
constexpr int32_t kBapassSaturating = 64;

}  // namespace

// The baseline has no 32-bit vector min or max; the AVX2 form does.
KX_Range KX_range(const int32_t* in, int32_t n, int32_t start) {
  return KX_dispatch([=](auto) {
    KX_Range r{start, start};
    for (int32_t j = 0; j < n; ++j) {
      r.least = std::min(r.least, in[j]);
      r.greatest = std::max(r.greatest, in[j]);
    }
    return r;
  });
}

uint32_t KX_onepole_k(long double f, long double fs) {
  const long double w = f * kPi;
  return KX_truncate_bits(w * k2to32 / (w + fs * 0.5L));
}

void KX_Effect_Onepole::clock_changed() {
  const int32_t f = frequency.load(relaxed);
  const int32_t fs = clock.load(relaxed);
  if (f != 0 && fs != 0) k.store(KX_onepole_k(f, fs), relaxed);
}

// Runs the recursion over the block; emit(out, j, x, lp) writes sample j.
template <class Emit>
void KX_Effect_Onepole::run(Emit emit) {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const uint32_t kk = k.load(relaxed);
  int32_t lp = memory;
  if (onepole_is_narrow(in, n, lp)) {
    const Onepole_narrow filter(kk);
    int64_t wide = lp;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = in[j];
      wide = filter.step(x, wide);
      emit(out, j, x, static_cast<int32_t>(wide));
    }
    lp = static_cast<int32_t>(wide);
  } else {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = in[j];
      lp = onepole_step(x, lp, kk);
      emit(out, j, x, lp);
    }
  }
  memory = lp;
}

void KX_Effect_Hipass::process() {
  run([](int32_t* out, int32_t j, int32_t x, int32_t lp) { out[j] = KX_ssub(x, lp); });
}

void KX_Effect_Lopass::process() {
  KX_with_mode(mode.load(relaxed), [this](auto M) {
    run([](int32_t* out, int32_t j, int32_t, int32_t lp) { out[j] = decltype(M)::put(out[j], lp); });
  });
}

void KX_Effect_Bapass::clock_changed() {
  const long double f = frequency.load(relaxed);
  const long double r = q.load(relaxed);
  const long double fs = clock.load(relaxed);
  if (r == 0 || r == 1 || f == 0 || fs == 0) return;  // the previous coefficients stay
  const long double wA = 2 * kPi * (f * r);
  const long double wB = 2 * kPi * (f / r);
  const long double C = (wB - wA) / (wB * wA);
  const long double D = 1 / (wB * wA);
  const long double E = fs * C * 0.5L;
  const long double F = fs * D * fs;
  c1.store(KX_truncate_bits((2 * E + 1) / (E + F) * k2to32), relaxed);
  c2.store(KX_truncate_bits(2 * E / (E + F) * k2to32), relaxed);
  c3.store(KX_truncate_bits(E / (E + F) * k2to32), relaxed);
}

void KX_Effect_Bapass::process() {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const Bapass_coefficients k{int64_t{c1.load(relaxed) >> 1} - (int64_t{1} << 32),
                              int64_t{c2.load(relaxed) >> 1} - (int64_t{1} << 31),
                              static_cast<int32_t>(c3.load(relaxed) >> 1)};
  Bapass_history h{x1, x2, y1, y2};
  // With h1 = 0 the wide steps' product for 2 y1 - hi(y1, c1) could wrap: the exact steps run
  // throughout.
  const int32_t wide = k.g1 == -(int64_t{1} << 32) ? 0 : n;
  KX_with_mode(mode.load(relaxed), [&](auto M) {
    // The sums leave 32 bits only when the filter is driven near full scale: the wide steps
    // run until one does, and the saturating steps take the next stretch from there.
    for (int32_t j = 0; j < n;) {
      j = bapass_wide(M, in, out, j, wide, k, h);
      j = bapass_saturating(M, in, out, j, std::min(n, j + kBapassSaturating), k, h);
    }
  });
  x1 = h.x1;
  x2 = h.x2;
  y1 = static_cast<int32_t>(h.y1);
  y2 = static_cast<int32_t>(h.y2);
}

void KX_Effect_Bapass::run() {
  if (!KX_Bank::run(this)) process();
}

// Hipass and Lopass share their parameters.
constexpr KX_handler onepole_i = KX_param_buffer<KX_Effect_Onepole, &KX_Effect_Onepole::input>;
constexpr KX_handler onepole_o = KX_param_buffer<KX_Effect_Onepole, &KX_Effect_Onepole::output>;
constexpr KX_handler onepole_f = &KX_param_word<KX_Effect_Onepole, &KX_Effect_Onepole::frequency, &KX_read_truncated,
                                                &KX_Effect_Onepole::clock_changed>;

const KX_Class_Pair KX_Effect_Hipass_class[] = {
    KX_factory_pair<KX_Effect_Hipass>(), {"i", onepole_i}, {"o", onepole_o}, {"f", onepole_f},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Lopass_class[] = {
    KX_factory_pair<KX_Effect_Lopass>(), {"i", onepole_i}, {"o", onepole_o}, {"f", onepole_f},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Bapass_class[] = {
    KX_factory_pair<KX_Effect_Bapass>(),
    {"i", KX_param_buffer<KX_Effect_Bapass, &KX_Effect_Bapass::input>},
    {"o", KX_param_buffer<KX_Effect_Bapass, &KX_Effect_Bapass::output>},
    {"f", &KX_param_word<KX_Effect_Bapass, &KX_Effect_Bapass::frequency, &KX_read_float,
                         &KX_Effect_Bapass::clock_changed>},
    {"q", &KX_param_word<KX_Effect_Bapass, &KX_Effect_Bapass::q, &KX_read_raw_float,
                         &KX_Effect_Bapass::clock_changed>},
    KX_base_pair(KX_Effect_class),
};
