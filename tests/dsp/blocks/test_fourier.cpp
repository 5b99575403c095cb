#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KX/Fixed.h"
#include "KX/Fourier.h"
#include "block_fixture.h"

namespace {

using Complex = std::complex<long double>;
constexpr long double kPi = std::numbers::pi_v<long double>;

// Error bounds of the integer butterflies, per stage, derived from the arithmetic:
// each high product is floored (< 1) and its twiddle is 2^31 cos truncated with the scale
// 2^31 - 1 (< 2 units of 2^-31, so < 1 on a product with |q| < 2^31): < 4 on each part of
// t, plus < 0.5 from the halving shift, i.e. a complex error below 4.5 sqrt 2. Halving
// averages the errors of its two inputs, so the forward error grows by that per stage;
// doubling adds them, so the backward error at most doubles per stage and adds 2 x 4 sqrt 2.
double forward_bound(int32_t s) { return 4.5 * std::sqrt(2.0) * (s + 1); }
double backward_bound(int32_t s) { return 8.0 * std::sqrt(2.0) * ((1 << (s + 1)) - 1); }

// Slow reference: sum over n of v[n] e^(+2 pi i n k / N), times scale.
std::vector<Complex> reference_dft(const std::vector<Complex>& v, long double scale) {
  const size_t n = v.size();
  std::vector<Complex> e(n), out(n);
  for (size_t j = 0; j < n; ++j) e[j] = std::polar(1.0L, 2 * kPi * j / n);
  for (size_t k = 0; k < n; ++k) {
    Complex sum = 0;
    for (size_t j = 0; j < n; ++j) sum += v[j] * e[(j * k) % n];
    out[k] = sum * scale;
  }
  return out;
}

// The complex value of the word pair at w.
Complex pair(const int32_t* w) { return Complex(w[0], w[1]); }

std::vector<int32_t> random_words(size_t count, int32_t amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
  std::vector<int32_t> v(count);
  for (auto& x : v) x = d(rng);
  return v;
}

struct Fourier : Block_fixture {
  template <class... Args>
  KX_Fourier_Transform* transform(const char* options, KX_Buffer* in, Args... args) {
    const std::string command = std::string("KX_Fourier_Transform -i %o") + (*options ? " " : "") + options;
    return make<KX_Fourier_Transform>(command.c_str(), in, args...);
  }

  static std::vector<Complex> values(const KX_Fourier_Transform* t) {
    std::vector<Complex> v(t->points());
    for (size_t k = 0; k < v.size(); ++k) v[k] = pair(t->spectrum->primary + 2 * k);
    return v;
  }
  static long double max_error(const std::vector<Complex>& got, const std::vector<Complex>& want) {
    long double worst = 0;
    for (size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
    return worst;
  }
};

TEST(FixedTruncateDouble, TowardZeroSaturatingNanToZero) {
  const std::pair<double, int32_t> cases[] = {
      {2.9, 2},          {-2.9, -2},           {2147483646.9, 2147483646}, {2147483647.0, INT32_MAX},
      {1e300, INT32_MAX}, {-2147483648.0, INT32_MIN}, {-2147483648.5, INT32_MIN}, {-1e300, INT32_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::infinity(), INT32_MIN}};
  for (const auto& [v, want] : cases) EXPECT_EQ(KX_truncate_double(v), want) << v;
}

TEST_F(Fourier, TwiddleTableHoldsScaledCosinesAndSines) {
  transform("-s 0", nullptr);
  const KX_Fourier_Transform::Twiddle* t = KX_Fourier_Transform::twiddles();
  for (int32_t i = 0; i < 2048; ++i) {
    const long double angle = kPi * i / 2048;
    ASSERT_EQ(t[i].c, static_cast<int32_t>(std::cos(angle) * 2147483647.0L)) << i;
    ASSERT_EQ(t[i].s, static_cast<int32_t>(std::sin(angle) * 2147483647.0L)) << i;
  }
  // cos and sin of 0, pi/4, pi/2, 3 pi/4, truncated toward zero.
  const int32_t expected[][3] = {{0, 2147483647, 0}, {512, 1518500249, 1518500249},
                                 {1024, 0, 2147483647}, {1536, -1518500249, 1518500249}};
  for (const auto& e : expected) {
    EXPECT_EQ(t[e[0]].c, e[1]) << e[0];
    EXPECT_EQ(t[e[0]].s, e[2]) << e[0];
  }
}

TEST_F(Fourier, ForwardOfConstantIsItsMeanInBinZero) {
  for (int32_t c : {1, -123457, 1 << 30, INT32_MAX, INT32_MIN}) {
    KX_Buffer* in = buffer(std::vector<int32_t>(1024, c));
    KX_Fourier_Transform* t = transform("-s 9", in);
    ASSERT_EQ(t->points(), 1024);
    t->process();
    std::vector<Complex> want(1024, 0);
    want[0] = c;
    EXPECT_LE(max_error(values(t), want), forward_bound(9)) << c;
  }
}

// The spectrum is that of the last N samples, oldest first, however the input arrives.
TEST_F(Fourier, ForwardMatchesReferenceOverSlidingHistory) {
  struct Case {
    int32_t s, block, blocks;
    const char* window;
  };
  const Case cases[] = {{0, 2, 1, "none"},  {5, 48, 3, "none"}, {5, 100, 1, "sin"},
                        {9, 512, 3, "sin"}, {9, 1000, 1, "none"}, {11, 4096, 1, "none"}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const int32_t n = 2 << c.s;
    KX_Buffer* in = buffer(c.block);
    KX_Fourier_Transform* t = transform((std::string("-s %i -win ") + c.window).c_str(), in, c.s);
    std::vector<int32_t> all;
    for (int32_t b = 0; b < c.blocks; ++b) {
      std::vector<int32_t> block = random_words(c.block, 1 << 30, seed++);
      std::copy(block.begin(), block.end(), in->primary);
      all.insert(all.end(), block.begin(), block.end());
      t->process();
    }
    std::vector<Complex> x(n, 0);  // oldest first; silence before the first block
    for (int32_t i = 0; i < n; ++i) {
      const int64_t from = static_cast<int64_t>(all.size()) - n + i;
      double v = from >= 0 ? all[from] : 0;
      if (std::strcmp(c.window, "sin") == 0) {
        const double sine = static_cast<double>(std::sin(i * kPi / n));
        v = std::trunc(v * (sine * sine));
      }
      x[i] = v;
    }
    EXPECT_LE(max_error(values(t), reference_dft(x, 1.0L / n)), forward_bound(c.s))
        << "s " << c.s << " block " << c.block << " window " << c.window;
  }
}

// sin^2(pi n / N) = (1 - cos(2 pi n / N)) / 2: a constant c shows c/2 in bin 0 and -c/4 in
// bins 1 and N - 1.
TEST_F(Fourier, SineSquaredWindowShapesConstant) {
  const int32_t c = 1 << 24;
  KX_Buffer* in = buffer(std::vector<int32_t>(256, c));
  KX_Fourier_Transform* t = transform("-s 7 -win sin", in);
  t->process();
  std::vector<Complex> want(256, 0);
  want[0] = c / 2;
  want[1] = want[255] = -c / 4;
  EXPECT_LE(max_error(values(t), want), forward_bound(7) + 1);  // + 1: each windowed sample truncates
}

TEST_F(Fourier, BackwardMatchesReference) {
  for (int32_t s : {0, 5, 9}) {
    const int32_t n = 2 << s;
    // Small enough that the sum of N values cannot leave the 32-bit range.
    const std::vector<int32_t> words = random_words(2 * n, INT32_MAX / (4 * n), 40 + s);
    KX_Fourier_Transform* t = transform("-s %i -d backward", buffer(words), s);
    t->process();
    std::vector<Complex> spectrum(n);
    for (int32_t k = 0; k < n; ++k) spectrum[k] = pair(&words[2 * k]);
    EXPECT_LE(max_error(values(t), reference_dft(spectrum, 1.0L)), backward_bound(s)) << s;
  }
}

TEST_F(Fourier, ForwardThenBackwardReturnsInputReversed) {
  const int32_t s = 9, n = 1024;
  const std::vector<int32_t> x = random_words(n, 1 << 29, 7);
  KX_Fourier_Transform* fwd = transform("-s %i", buffer(x), s);
  KX_Fourier_Transform* bwd = transform("-s %i -d backward", fwd->spectrum, s);
  fwd->process();
  bwd->process();
  std::vector<Complex> want(n);
  for (int32_t m = 0; m < n; ++m) want[m] = x[(n - m) % n];
  // Each bin's forward error reaches every output of the backward sum.
  EXPECT_LE(max_error(values(bwd), want), n * forward_bound(s) + backward_bound(s));
}

TEST_F(Fourier, KeywordsOtherThanTheirNamesAreIgnored) {
  struct Case {
    const char* param;
    const char* value;
    const char* expect;
  };
  const Case cases[] = {{"d", "backward", "backward"}, {"d", "sideways", "backward"}, {"d", "1", "backward"},
                        {"d", "forward", "forward"},   {"win", "sin", "sin"},         {"win", "hann", "sin"},
                        {"win", "none", "none"}};
  KX_Fourier_Transform* t = transform("-s 1", nullptr);
  for (const Case& c : cases) {
    const std::string set = std::string("%o -") + c.param + " " + c.value;
    ASSERT_EQ(KX_command(set.c_str(), t), KX_OK);
    const char* got = nullptr;
    ASSERT_EQ(KX_command((std::string("%o -") + c.param).c_str(), t, &got), KX_OK);
    EXPECT_STREQ(got, c.expect) << set;
  }
  EXPECT_EQ(t->direction.load(), KX_Fourier_Transform::FORWARD);
  EXPECT_EQ(t->window.load(), KX_Fourier_Transform::NONE);
}

TEST_F(Fourier, HostileSizesAreClampedAndRunClean) {
  const int32_t sizes[][2] = {{-5, 0}, {INT32_MIN, 0}, {12, 11}, {INT32_MAX, 11}, {3, 3}};
  for (const auto& size : sizes) {
    KX_Buffer* in = buffer(random_words(10000, INT32_MAX, 3));  // more samples than points
    KX_Fourier_Transform* t = transform("-s %i", in, size[0]);
    int32_t reported = -1;
    ASSERT_EQ(KX_command("%o -s", t, &reported), KX_OK);
    EXPECT_EQ(reported, size[1]);
    EXPECT_EQ(t->spectrum->length(), 4 << size[1]);
    EXPECT_EQ(t->history->length(), 2 << size[1]);
    t->process();
    ASSERT_EQ(KX_command("%o -d backward", t), KX_OK);
    t->process();
  }
  // The spectrum handed out by `w` resized under the transform: it stops rather than
  // write past it.
  KX_Fourier_Transform* t = transform("-s 6", buffer(random_words(128, INT32_MAX, 4)));
  KX_Buffer* w = nullptr;
  ASSERT_EQ(KX_command("%o -w", t, &w), KX_OK);
  ASSERT_EQ(KX_command("%o -l 4", w), KX_OK);
  t->process();
  ASSERT_EQ(KX_command("%o -d backward", t), KX_OK);
  t->process();
}

// A spectrum shorter than 2N words reads as zero-padded: only X[0] = (a, b) remains, and
// every output value is exactly (a, b).
TEST_F(Fourier, BackwardReadsMissingWordsAsZero) {
  KX_Buffer* in = buffer(std::vector<int32_t>{1234567, -7654321, 0});
  in->primary[2] = 0;
  std::fill_n(in->alternate, in->n, 0x5A5A5A5A);  // beyond the primary half: must not be read
  KX_Fourier_Transform* t = transform("-s 4 -d backward", in);
  t->process();
  for (int32_t m = 0; m < t->points(); ++m) {
    EXPECT_EQ(t->spectrum->primary[2 * m], 1234567) << m;
    EXPECT_EQ(t->spectrum->primary[2 * m + 1], -7654321) << m;
  }
}

TEST_F(Fourier, TransformWithoutSizeOrInputDoesNothing) {
  KX_Fourier_Transform* t = transform("", buffer(16));
  void* w = &w;
  ASSERT_EQ(KX_command("%o -w", t, &w), KX_OK);
  EXPECT_EQ(w, nullptr);
  t->process();
  KX_Fourier_Transform* u = transform("-s 2", nullptr);
  u->spectrum->primary[0] = 99;
  u->process();
  EXPECT_EQ(u->spectrum->primary[0], 99);
}

// --- noise gate ---

constexpr double kUnit = 2147483647.0 / 1024;  // unit gain in the gain curve's scale

// An input stage as the host builds it: signal chunks, their forward transform, the gate.
struct Gate : Fourier {
  KX_Buffer* signal = nullptr;
  KX_Fourier_Transform* fwd = nullptr;
  KX_Fourier_Noisegate* gate = nullptr;
  KX_Buffer* o1 = nullptr;
  KX_Buffer* o2 = nullptr;

  void build(int32_t s, int32_t chunk) {
    signal = buffer(chunk);
    fwd = transform("-s %i", signal, s);
    gate = make<KX_Fourier_Noisegate>("KX_Fourier_Noisegate -i %o -s %o", fwd->spectrum, signal);
    ASSERT_EQ(KX_command("%o -o1 -o2", gate, &o1, &o2), KX_OK);
  }
  void run(const std::vector<int32_t>& chunk) {
    std::copy(chunk.begin(), chunk.end(), signal->primary);
    fwd->process();
    gate->process();
  }
  std::vector<Complex> spectrum_of(const KX_Buffer* b) const {
    std::vector<Complex> v(gate->points());
    for (size_t k = 0; k < v.size(); ++k) v[k] = pair(b->primary + 2 * k);
    return v;
  }
  int32_t gain_at(int32_t bin) const { return gate->gain->primary[2 * bin]; }
};

// Profile 0 and threshold 0 give K = 1 in every bin, silent ones included: the second
// output is the input spectrum, and the first follows one block behind the filter.
TEST_F(Gate, PassesInputWithZeroProfileAndThreshold) {
  build(8, 512);
  std::vector<int32_t> chunk = random_words(512, 1 << 28, 11);
  std::fill(chunk.begin() + 256, chunk.end(), 0);
  for (int32_t block = 0; block < 2; ++block) {
    run(chunk);
    for (int32_t j = 0; j < 512; ++j) {
      ASSERT_EQ(gain_at(j), 2097151) << j;
      ASSERT_EQ(gate->gain->primary[2 * j + 1], 0) << j;
    }
    const std::vector<Complex> x = spectrum_of(fwd->spectrum), y = spectrum_of(gate->delayed_transform->spectrum);
    const std::vector<Complex> first = spectrum_of(o1), second = spectrum_of(o2);
    for (int32_t k = 0; k < 512; ++k) {
      // The filter's halves are unit gain and zero up to the rounding of two transforms
      // (a few units of 2^21), which scales X and Y.
      const long double tolerance = (std::abs(x[k]) + std::abs(y[k])) * 0x1p-12L + 2;
      ASSERT_LE(std::abs(second[k] - x[k]), tolerance) << "block " << block << " bin " << k;
      if (block == 0) {
        ASSERT_EQ(first[k], Complex(0)) << k;  // no filter before the first block
      } else {
        ASSERT_LE(std::abs(first[k] - x[k]), tolerance) << "bin " << k;
      }
    }
    std::reverse(chunk.begin(), chunk.end());
  }
}

// A constant c seen through the window has magnitude c/2 in bin 0, c/4 in bins 1 and
// N - 1 and (almost) nothing elsewhere. With 8000 * threshold = c/8: K = 3/4, 1/2, else 0.
TEST_F(Gate, GainIsZeroBelowProfilePlusThreshold) {
  build(8, 512);
  const int32_t c = 1 << 24;
  gate->threshold.store(c / 8 / 8000.0);
  run(std::vector<int32_t>(512, c));
  // Tolerances: the bin magnitudes are off by at most the forward bound, and K moves by
  // d / m^2 per unit of m.
  EXPECT_NEAR(gain_at(0), 0.75 * kUnit, 4);
  EXPECT_NEAR(gain_at(1), 0.5 * kUnit, 16);
  EXPECT_EQ(gain_at(511), gain_at(1));
  for (int32_t j = 2; j <= 510; ++j) ASSERT_EQ(gain_at(j), 0) << j;
  for (int32_t j = 0; j < 512; ++j) ASSERT_EQ(gate->gain->primary[2 * j + 1], 0) << j;
}

// With adapt on, each block moves the profile 10% of the way to the bin's magnitude, and
// the gain uses the profile from before the update: K = 1 - P / m.
TEST_F(Gate, AdaptLearnsProfileTenPercentPerBlock) {
  build(8, 512);
  const int32_t c = 1 << 24;
  int32_t on = -1;
  ASSERT_EQ(KX_command("%o -a 7 -a", gate, &on), KX_OK);
  EXPECT_EQ(on, 1);
  KX_Buffer* profile = nullptr;
  ASSERT_EQ(KX_command("%o -w", gate, &profile), KX_OK);
  ASSERT_EQ(profile, gate->profile);
  ASSERT_EQ(profile->length(), 257);
  const long double m[2] = {c / 2.0L, c / 4.0L};  // bins 0 and 1
  long double want[2] = {0, 0};
  for (int32_t block = 1; block <= 5; ++block) {
    const long double before = want[0];
    run(std::vector<int32_t>(512, c));
    for (int b = 0; b < 2; ++b) {
      want[b] += (m[b] - want[b]) / 10;
      // Each block adds at most the magnitude's error and one truncation.
      EXPECT_NEAR(profile->primary[b], want[b], forward_bound(8) + block) << "bin " << b << " block " << block;
    }
    // P and m each off by at most the forward bound: K = 1 - P/m moves by (dP + dm) / m.
    EXPECT_NEAR(gain_at(0), (1 - before / m[0]) * kUnit, 32) << block;
    EXPECT_LE(profile->primary[100], forward_bound(8));  // a silent bin learns silence
  }
  ASSERT_EQ(KX_command("%o -a 0", gate), KX_OK);
  const std::vector<int32_t> learned(profile->primary, profile->primary + 257);
  run(std::vector<int32_t>(512, c));
  EXPECT_EQ(std::vector<int32_t>(profile->primary, profile->primary + 257), learned);
}

// The delay network is one tap of 512 samples (a delay of 513) at unit amplitude, into a
// group of unit amplitude: 2^30 comes out as (2^30 - 1) (1 - 2^-23), truncated.
TEST_F(Gate, DelaysSignalBy513Samples) {
  build(8, 512);
  std::vector<int32_t> impulse(512, 0);
  impulse[0] = 1 << 30;
  run(impulse);
  EXPECT_EQ(std::count(gate->delayed->primary, gate->delayed->primary + 512, 0), 512);
  run(std::vector<int32_t>(512, 0));
  std::vector<int32_t> want(512, 0);
  want[1] = 1073741695;
  EXPECT_EQ(std::vector<int32_t>(gate->delayed->primary, gate->delayed->primary + 512), want);
}

// Created outputs have the input's length and stay the same buffer; the gate deletes the
// outputs it made, never those a caller supplied (the leak checker and ASan watch this).
TEST_F(Gate, OutputsAreKeptAndDeletedOnce) {
  build(8, 512);
  KX_Buffer* again = nullptr;
  ASSERT_EQ(KX_command("%o -o1", gate, &again), KX_OK);
  EXPECT_EQ(again, o1);
  EXPECT_NE(o1, o2);
  EXPECT_EQ(o1->length(), 1024);

  KX_Buffer* made = nullptr;
  ASSERT_EQ(KX_command("%o -o1 0 -o1", gate, &made), KX_OK);  // cleared, then made again
  EXPECT_EQ(made, o1);

  for (int scenario = 0; scenario < 2; ++scenario) {
    KX_Fourier_Noisegate* g = nullptr;
    ASSERT_EQ(KX_command("KX_Fourier_Noisegate -i %o -s %o", &g, fwd->spectrum, signal), KX_OK);
    KX_Buffer* shared = scenario == 0 ? buffer(1024) : g->profile;
    ASSERT_EQ(KX_command("%o -o1 %o -o2 %o", g, shared, shared), KX_OK);
    g->process();
    ASSERT_EQ(KX_command("%o -delete", g), KX_OK);
    if (scenario == 0) {
      int32_t length = 0;
      ASSERT_EQ(KX_command("%o -l", shared, &length), KX_OK);  // still the caller's
      EXPECT_EQ(length, 1024);
    }
  }
}

TEST_F(Gate, HostileConfigurationsRunClean) {
  struct Case {
    int32_t input_words, points, signal_samples;
    double threshold;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lengths that are no power of two round down; sizes stay within 2 .. 4096 points.
  const Case cases[] = {{1000, 256, 512, -1e300}, {3, 2, 7, 0},          {0, 2, 16, 0},
                        {100000, 4096, 5000, nan}, {1024, 512, 0, 1e300}};
  for (const Case& c : cases) {
    KX_Buffer* in = buffer(random_words(c.input_words, INT32_MAX, 5));
    KX_Buffer* sig = buffer(random_words(c.signal_samples, INT32_MAX, 6));
    auto* g = make<KX_Fourier_Noisegate>("KX_Fourier_Noisegate -i %o -s %o -a 1", in, sig);
    g->threshold.store(c.threshold);
    EXPECT_EQ(g->points(), c.points) << c.input_words;
    EXPECT_EQ(g->profile->length(), c.points / 2 + 1);
    EXPECT_EQ(g->gain->length(), 2 * c.points);
    KX_Buffer* out = nullptr;
    ASSERT_EQ(KX_command("%o -o1 -o2 %o", g, &out, buffer(std::vector<int32_t>(7, 42))), KX_OK);
    for (int block = 0; block < 3; ++block) g->process();
    if (2 * c.points > 7) {
      EXPECT_EQ(std::count(g->second->primary, g->second->primary + 7, 42), 7) << c.input_words;
    }
  }
  // A profile resized through `w` stops the gate instead of being overrun.
  auto* shrunk = make<KX_Fourier_Noisegate>("KX_Fourier_Noisegate -i %o -s %o", buffer(1024), buffer(512));
  KX_Buffer* profile = nullptr;
  ASSERT_EQ(KX_command("%o -w", shrunk, &profile), KX_OK);
  ASSERT_EQ(KX_command("%o -l 1", profile), KX_OK);
  shrunk->process();
  // Without an input or a signal the gate does nothing.
  auto* bare = make<KX_Fourier_Noisegate>("KX_Fourier_Noisegate");
  bare->process();
  ASSERT_EQ(KX_command("%o -i %o", bare, buffer(64)), KX_OK);
  bare->process();
  ASSERT_EQ(KX_command("%o -s %o -i 0", bare, buffer(32)), KX_OK);
  bare->process();
}

}  // namespace
