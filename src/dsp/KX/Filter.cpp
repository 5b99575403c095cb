#include "KX/Filter.h"

#include <algorithm>
#include <numbers>

#include "KX/Bank.h"
#include "KX/Cpu.h"
#include "KX/Fixed.h"
#include "KX/Fused.h"

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double k2to32 = 4294967296.0L;

// One output: the input term, hi(y2, c2) - y2 and 2 y1 - hi(y1, c1), in 64 bits.
inline int64_t bapass_sum(int32_t x, int32_t x2, int64_t y1, int64_t y2, const KX_Bapass_Coefficients& c) {
  return KX_bapass_input(x, x2, c) + KX_bapass_term(y2, c.g2) - KX_bapass_term(y1, c.g1);
}

// The recursion four samples a step from sample j, without the wrap, until a step holds a
// sum that would need it; returns the sample it stopped at. Only 2 y1 - hi(y1, c1) waits for
// the previous sample: a multiply, a shift and a subtraction, without the sign extension of
// the wrapping form. A step's four sums are tested together: y + 2^31 has bits above 31 for
// any y that leaves 32 bits, so their union has. A step reads its four inputs before it
// writes, and writes nothing when it stops, so the output may be the input.
template <class M>
int32_t bapass_wide(M, const int32_t* in, int32_t* out, int32_t j, int32_t n, const KX_Bapass_Coefficients& k,
                    KX_Bapass_History& h) {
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
int32_t bapass_saturating(M, const int32_t* in, int32_t* out, int32_t j, int32_t end, const KX_Bapass_Coefficients& k,
                          KX_Bapass_History& h) {
  for (; j < end; ++j) {
    const int32_t x = in[j];
    out[j] = M::put(out[j], KX_bapass_step(x, k, h));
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
void KX_Effect_Onepole::filter(Emit emit) {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const KX_Onepole_Step step(k.load(relaxed));
  int32_t lp = memory;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t x = in[j];
    lp = step(x, lp);
    emit(out, j, x, lp);
  }
  memory = lp;
}

void KX_Effect_Hipass::process() {
  filter([](int32_t* out, int32_t j, int32_t x, int32_t lp) { out[j] = KX_ssub(x, lp); });
}

void KX_Effect_Lopass::process() {
  KX_with_mode(mode.load(relaxed), [this](auto M) {
    filter([](int32_t* out, int32_t j, int32_t, int32_t lp) { out[j] = decltype(M)::put(out[j], lp); });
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
  const KX_Bapass_Coefficients k = coefficients();
  KX_Bapass_History h = history();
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
  keep(h);
}

KX_Bapass_Coefficients KX_Effect_Bapass::coefficients() const {
  return {int64_t{c1.load(relaxed) >> 1} - (int64_t{1} << 32), int64_t{c2.load(relaxed) >> 1} - (int64_t{1} << 31),
          static_cast<int32_t>(c3.load(relaxed) >> 1)};
}

void KX_Effect_Bapass::keep(const KX_Bapass_History& h) {
  x1 = h.x1, x2 = h.x2;
  y1 = static_cast<int32_t>(h.y1), y2 = static_cast<int32_t>(h.y2);
}

void KX_Effect_Bapass::run() {
  if (!KX_Bank::run(this) && !KX_run_fused(this)) process();
}

void KX_Effect_Hipass::run() {
  if (!KX_run_fused(this)) process();
}

void KX_Effect_Lopass::run() {
  if (!KX_run_fused(this)) process();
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
