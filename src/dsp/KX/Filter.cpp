#include "KX/Filter.h"

#include <algorithm>
#include <cmath>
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
  h.x1 = x1, h.x2 = x2, h.y1 = old, h.y2 = older;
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

// Runs the ring-down steps from sample j to the end (see KX_bapass_ring_down_step).
template <class M>
void bapass_ring_down(M, const int32_t* in, int32_t* out, int32_t j, int32_t end, const KX_Bapass_Coefficients& k,
                      KX_Bapass_History& h) {
  for (; j < end; ++j) out[j] = M::put(out[j], KX_bapass_ring_down_step(in[j], k, h));
}

// Whether samples add 2^kBapassQuietBits steps or more to the sum, from sample `start` on, whose
// two predecessors are in the history.
struct Bapass_loudness {
  const int32_t* in;
  int32_t start, x1, x2;
  uint64_t limit;  // the largest |x - x2| that adds less
  bool operator()(int32_t j) const {
    const int32_t before = j - start >= 2 ? in[j - 2] : j == start ? x2 : x1;
    return KX_bapass_is_loud(in[j], before, limit);
  }
};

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

namespace {

// The band-pass formulas' values c1', c2', c3'; scaled by 2^32 and truncated they are the
// coefficient words, their low 32 bits where a value reaches 1.
struct Bapass_values {
  long double c1, c2, c3;
};

Bapass_values bapass_values(long double f, long double q, long double fs) {
  const long double wA = 2 * kPi * (f * q);
  const long double wB = 2 * kPi * (f / q);
  const long double C = (wB - wA) / (wB * wA);
  const long double D = 1 / (wB * wA);
  const long double E = fs * C * 0.5L;
  const long double F = fs * D * fs;
  return {(2 * E + 1) / (E + F), 2 * E / (E + F), E / (E + F)};
}

KX_Bapass_words words_of(const Bapass_values& v) {
  return {KX_truncate_bits(v.c1 * k2to32), KX_truncate_bits(v.c2 * k2to32), KX_truncate_bits(v.c3 * k2to32)};
}

bool is_word(long double v) { return v >= 0 && v < 1; }  // false for NaN

// The largest magnitude of the poles of z^2 - (2 - g1) z + (1 - g2), g = 2 floor(c / 2) / 2^32
// being the factors the kernel multiplies by.
long double pole_radius(const KX_Bapass_words& w) {
  const long double a1 = 2 - 2 * (w.c1 >> 1) / k2to32, a2 = 1 - 2 * (w.c2 >> 1) / k2to32;
  const long double disc = a1 * a1 - 4 * a2;
  return disc < 0 ? std::sqrt(a2) : (std::fabs(a1) + std::sqrt(disc)) / 2;
}

// The lowest clock the sound is designed for: from here on a wrapped c1 (below) is part of it.
constexpr long double kDesignClock = 44100;

// Whether the words make a recursion to keep. Where all three values are words, its poles
// are inside the unit circle exactly when g1 > g2 > 0 (the formulas give g1 - g2 =
// 1 / (E + F), which the truncation keeps unless E + F nears 2^32). Where c1' passed 1 (and
// only c1', and once), its word keeps the fraction and makes another filter, a low band of
// about unit gain instead of the one asked for: the 8400 Hz speaker band (q 0.84) is that at
// 44.1 and 48 kHz, and the sound is made with it. So that one is kept from the design clock
// on where its poles stay within 1 - 2^-7; below, a bank of such low bands would pile up.
bool is_kept(const Bapass_values& v, const KX_Bapass_words& w, long double fs) {
  if (is_word(v.c1) && is_word(v.c2) && is_word(v.c3)) return (w.c1 >> 1) > (w.c2 >> 1) && (w.c2 >> 1) > 0;
  return fs >= kDesignClock && v.c1 >= 1 && v.c1 < 2 && is_word(v.c2) && is_word(v.c3) &&
         pole_radius(w) <= 1 - 1.0L / 128;
}

// The highest centre at which c1' stays below gamma = 1 - 2^-8 (so every value is a word):
// with r = fs / (2 pi f) and b = (1/q - q) / 2, c1' = (2 b r + 1) / (b r + r^2), so r must be
// at least the positive root of gamma r^2 - (2 - gamma) b r - 1 = 0. About fs / 7 for the
// usual q (fs / 6.86 for q 0.84, fs / 7.49 for q 0.707).
long double highest_centre(long double q, long double fs) {
  constexpr long double gamma = 1 - 1.0L / 256;
  const long double b = (1 / q - q) / 2, u = (2 - gamma) * b;
  const long double r = (u + std::sqrt(u * u + 4 * gamma)) / (2 * gamma);
  return fs / (2 * kPi * r);
}

// The lowest centre at which E + F stays within 2^30, so that c1 and c2 stay words apart.
long double lowest_centre(long double fs) { return fs / (2 * kPi * 32768); }

// A set that takes no input and lets any state die away (a double pole at 0.75).
constexpr KX_Bapass_words kSilent = {0x80000000u, 0x70000000u, 0};

}  // namespace

KX_Bapass_words KX_bapass_words(long double f, long double q, long double fs) {
  const Bapass_values v = bapass_values(f, q, fs);
  const KX_Bapass_words w = words_of(v);
  if (is_kept(v, w, fs)) return w;
  // The same band with its corners in order (q in (0, 1), f positive) and a centre the clock
  // can carry; a band from fs / 5 up is left out rather than moved down onto the bands below
  // it, where a bank of them would pile up.
  const long double ratio = std::fabs(q) < 1 ? std::fabs(q) : 1 / std::fabs(q);
  if (!(std::fabs(f) < fs / 5)) return kSilent;  // also NaN
  const long double centre = std::min(std::max(std::fabs(f), lowest_centre(fs)), highest_centre(ratio, fs));
  const Bapass_values limited = bapass_values(centre, ratio, fs);
  const KX_Bapass_words l = words_of(limited);
  return is_kept(limited, l, fs) ? l : kSilent;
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
  const KX_Bapass_words w = KX_bapass_words(f, r, fs);
  c1.store(w.c1, relaxed);
  c2.store(w.c2, relaxed);
  c3.store(w.c3, relaxed);
}

void KX_Effect_Bapass::process() {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const KX_Bapass_Coefficients k = coefficients();
  KX_Bapass_History h = history();
  // With h1 = 0 the wide steps' product for 2 y1 - hi(y1, c1) could wrap: the exact steps run
  // throughout.
  const bool fast = k.g1 != -(int64_t{1} << 32);
  const uint64_t limit = KX_bapass_quiet_limit(k.h3);
  int32_t run = h.quiet;
  KX_with_mode(mode.load(relaxed), [&](auto M) {
    // The sums leave 32 bits only when the filter is driven near full scale: the wide steps
    // run until one does, and the saturating steps take the next stretch from there.
    const auto plain = [&](int32_t j, int32_t end) {
      while (j < end) {
        j = bapass_wide(M, in, out, j, fast ? end : j, k, h);
        j = bapass_saturating(M, in, out, j, std::min(end, j + kBapassSaturating), k, h);
      }
    };
    // Stretches of at most kRingDown samples: inside one, a quiet run can only reach kRingDown
    // if it comes from before it, so over its quiet start. Each stretch is scanned before it
    // runs: the output may be the input.
    for (int32_t start = 0; start < n;) {
      const int32_t end = std::min(n, start + kRingDown);
      const Bapass_loudness loud{in, start, h.x1, h.x2, limit};
      int32_t first = start, last = end - 1;
      while (first < end && !loud(first)) ++first;
      while (last >= first && !loud(last)) --last;
      const int32_t ring = start + std::max(0, kRingDown - 1 - run);  // where the quiet run reaches kRingDown
      plain(start, std::min(first, ring));
      if (ring < first) bapass_ring_down(M, in, out, ring, first, k, h);
      if (first < end) {
        h.f1 = h.f2 = 0;
        plain(first, end);
        run = end - 1 - last;
      } else {
        run = std::min(kRingDown, run + (end - start));
      }
      start = end;
    }
  });
  h.quiet = run;
  keep(h);
}

KX_Bapass_Coefficients KX_Effect_Bapass::coefficients() const {
  return {int64_t{c1.load(relaxed) >> 1} - (int64_t{1} << 32), int64_t{c2.load(relaxed) >> 1} - (int64_t{1} << 31),
          static_cast<int32_t>(c3.load(relaxed) >> 1)};
}

void KX_Effect_Bapass::keep(const KX_Bapass_History& h) {
  x1 = h.x1, x2 = h.x2;
  y1 = static_cast<int32_t>(h.y1), y2 = static_cast<int32_t>(h.y2);
  fraction1 = h.f1, fraction2 = h.f2;
  quiet = h.quiet;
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
