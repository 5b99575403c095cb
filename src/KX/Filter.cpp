#include "KX/Filter.h"

#include <numbers>

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double k2to32 = 4294967296.0L;

// The signed difference x - lp times k / 2^32, formed on the offset unsigned difference:
// lp + floor((x - lp + 2^31) * k / 2^32) - k / 2. Adding 2^31 is written as flipping the top
// bit, which the compiler does not reorder behind the subtraction, and lp - k / 2 does not
// wait for the product: one sample costs a subtract, a multiply, a shift and an add in series.
inline int32_t onepole_step(int32_t x, int32_t lp, uint64_t k) {
  const uint32_t u = (static_cast<uint32_t>(x) ^ 0x80000000u) - static_cast<uint32_t>(lp);
  const uint32_t base = static_cast<uint32_t>(lp) - static_cast<uint32_t>(k >> 1);
  return KX_wrap(base + static_cast<uint32_t>((u * k) >> 32));
}

// The band-pass terms as (v * g) >> 31 on 64-bit words, g derived from a coefficient c with
// h = floor(c / 2), so that each is one multiply and one shift:
//   hi(a, c)       = (a * h) >> 31
//   hi(y, c) - y   = (y * (h - 2^31)) >> 31
//   2 y - hi(y, c) = -((y * (h - 2^32)) >> 31)
// The last product leaves 64 bits only for y = -2^31 and h = 0; it wraps modulo 2^64, which
// leaves the low 32 bits after the shift unchanged, so it is formed in unsigned arithmetic.
inline int64_t bapass_term(int64_t v, int64_t g) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(g)) >> 31;
}

}  // namespace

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
  const uint64_t kk = k.load(relaxed);
  int32_t lp = memory;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t x = in[j];
    lp = onepole_step(x, lp, kk);
    emit(out, j, x, lp);
  }
  memory = lp;
}

void KX_Effect_Hipass::process() {
  run([](int32_t* out, int32_t j, int32_t x, int32_t lp) { out[j] = KX_wsub(x, lp); });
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
  const int64_t g1 = int64_t{c1.load(relaxed) >> 1} - (int64_t{1} << 32);
  const int64_t g2 = int64_t{c2.load(relaxed) >> 1} - (int64_t{1} << 31);
  const int64_t g3 = c3.load(relaxed) >> 1;
  int32_t px1 = x1, px2 = x2;
  int64_t py1 = y1, py2 = y2;  // sign-extended once per sample, for both of their products
  KX_with_mode(mode.load(relaxed), [&](auto M) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = in[j];
      // hi(x - x2, c3) + hi(y2, c2) - y2 is ready a sample early; only 2 y1 - hi(y1, c1)
      // waits for the previous sample.
      const int64_t early = bapass_term(KX_wsub(x, px2), g3) + bapass_term(py2, g2);
      const int64_t y = KX_wrap(static_cast<uint32_t>(early - bapass_term(py1, g1)));
      px2 = px1;
      px1 = x;
      py2 = py1;
      py1 = y;
      out[j] = M.put(out[j], static_cast<int32_t>(y));
    }
  });
  x1 = px1;
  x2 = px2;
  y1 = static_cast<int32_t>(py1);
  y2 = static_cast<int32_t>(py2);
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
