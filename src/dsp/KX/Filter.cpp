#include "KX/Filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
  uint32_t f1, f2;  // fractions of y1 and y2 while ringing down, else 0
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
  h.x1 = x1, h.x2 = x2, h.y1 = old, h.y2 = older;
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

// The recursion's floors leave a dead band: with next to nothing coming in, y can stand
// still or creep anywhere within about 2^32 / (c1 - c2) of 0, a range that grows with the
// square of the clock over the centre (the room's 100 Hz band held -70 dBFS at the output at
// 384 kHz). So once the input has added less than 2^kQuietBits steps to the sum
// (|x - x2| h3 < 2^(31 + kQuietBits)) for kRingDown samples in a row, the filter rings down
// with 32 fraction bits, which take it below one step; the first sample that adds more goes
// back to the plain recursion from the integer parts. (The room's tail stages feed its tone
// filter a residue of a few hundred steps of their own.) y = i 2^32 + f: the products
// floor(y h / 2^31) = 2 i h + floor(f h / 2^31) stay below 2^63 in size, and the sum is
// formed from its low and high words.
constexpr int kQuietBits = 4;

inline int64_t ring_down_product(int64_t i, uint32_t f, int64_t h) {
  return 2 * i * h + static_cast<int64_t>((uint64_t{f} * static_cast<uint64_t>(h)) >> 31);
}

template <class M>
void bapass_ring_down(M, const int32_t* in, int32_t* out, int32_t j, int32_t end, const Bapass_coefficients& k,
                      Bapass_history& h) {
  constexpr int64_t kLow = 0xFFFFFFFF;
  const int64_t h1 = k.g1 + (int64_t{1} << 32), h2 = k.g2 + (int64_t{1} << 31);
  for (; j < end; ++j) {
    const int32_t x = in[j];
    const int64_t p1 = ring_down_product(h.y1, h.f1, h1), p2 = ring_down_product(h.y2, h.f2, h2);
    const int64_t t = 2 * int64_t{KX_wsub(x, h.x2)} * k.h3;  // below 2^(32 + kQuietBits): the input is quiet
    const int64_t low = 2 * int64_t{h.f1} - h.f2 - (p1 & kLow) + (p2 & kLow) + (t & kLow);
    const int64_t whole = 2 * h.y1 - h.y2 - (p1 >> 32) + (p2 >> 32) + (t >> 32) + (low >> 32);
    h.x2 = h.x1, h.x1 = x;
    h.y2 = h.y1, h.f2 = h.f1;
    h.y1 = KX_sat(whole);
    h.f1 = whole > INT32_MAX ? UINT32_MAX : whole < INT32_MIN ? 0 : static_cast<uint32_t>(low);
    out[j] = M::put(out[j], static_cast<int32_t>(h.y1));
  }
}

// Whether samples add 2^kQuietBits steps or more to the sum, from sample `start` on, whose
// two predecessors are in the history.
struct Bapass_loudness {
  const int32_t* in;
  int32_t start, x1, x2;
  uint64_t limit;  // the largest |x - x2| that adds less
  bool operator()(int32_t j) const {
    const int32_t before = j - start >= 2 ? in[j - 2] : j == start ? x2 : x1;
    const uint32_t d = static_cast<uint32_t>(KX_wsub(in[j], before));
    return (static_cast<int32_t>(d) < 0 ? 0u - d : d) > limit;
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
  const KX_Bapass_words w = KX_bapass_words(f, r, fs);
  c1.store(w.c1, relaxed);
  c2.store(w.c2, relaxed);
  c3.store(w.c3, relaxed);
}

void KX_Effect_Bapass::process() {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const Bapass_coefficients k{int64_t{c1.load(relaxed) >> 1} - (int64_t{1} << 32),
                              int64_t{c2.load(relaxed) >> 1} - (int64_t{1} << 31),
                              static_cast<int32_t>(c3.load(relaxed) >> 1)};
  Bapass_history h{x1, x2, y1, y2, fraction1, fraction2};
  // With h1 = 0 the wide steps' product for 2 y1 - hi(y1, c1) could wrap: the exact steps run
  // throughout.
  const bool fast = k.g1 != -(int64_t{1} << 32);
  const uint64_t limit = k.h3 > 0 ? ((uint64_t{1} << (31 + kQuietBits)) - 1) / static_cast<uint64_t>(k.h3) : UINT64_MAX;
  int32_t run = quiet;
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
  x1 = h.x1;
  x2 = h.x2;
  y1 = static_cast<int32_t>(h.y1);
  y2 = static_cast<int32_t>(h.y2);
  fraction1 = h.f1;
  fraction2 = h.f2;
  quiet = run;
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
