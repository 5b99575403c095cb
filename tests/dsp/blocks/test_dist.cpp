#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "KX/Dist.h"
#include "block_fixture.h"

namespace {

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t saturated(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The shaper written out plainly: every step in exact 64-bit arithmetic, cut to its low 32
// bits wherever the block's arithmetic is 32-bit, saturated where it feeds the bias; the
// division is a plain 64-bit one.
struct Reference {
  int32_t T, H, K;
  bool asymmetric;
  int32_t z;

  int32_t step(int32_t x) {
    const int32_t u = saturated(int64_t{x >> 1} - z) >> 1;
    const int32_t lower = asymmetric ? std::max(low32(-int64_t{T} - H), std::min(z, T)) : low32(-int64_t{T});
    const int32_t c = std::max(std::min(u, T), lower);
    const int32_t e = low32(int64_t{u} - c);
    const int32_t h4 = low32(4 * int64_t{H});
    int32_t g = low32(int64_t{h4} - (h4 >> 1));
    if (asymmetric && e <= 0) g >>= 3;
    const int32_t den = low32(int64_t{g} + std::llabs(e));
    const int32_t q = den == 0 ? 0 : low32(int64_t{g} * e / den);
    const int32_t v = low32(int64_t{c} + q);
    z = saturated(z + ((int64_t{low32(int64_t{u} - v)} * K) >> 32));
    return low32(4 * int64_t{v});
  }
};

struct Dist : Block_fixture {
  static constexpr int32_t kMax = 512;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  KX_Buffer* out = nullptr;
  KX_Effect_Dist* block = nullptr;
  std::mt19937 rng{20240611};

  void SetUp() override {
    pipe = make<KX_Soundpipe>("KX_Soundpipe -bl %i", kMax);
    in = make<KX_Buffer>("KX_Buffer");
    out = make<KX_Buffer>("KX_Buffer");
    block = make<KX_Effect_Dist>("KX_Effect_Dist -i %o -o %o", in, out);
  }
  void set(const char* settings) { ASSERT_EQ(KX_command(("%o " + std::string(settings)).c_str(), block), KX_OK); }
  std::vector<int32_t> run(const std::vector<int32_t>& x) {
    pipe->block_length = static_cast<int32_t>(x.size());
    std::copy(x.begin(), x.end(), in->primary);
    pipe->process();
    return {out->primary, out->primary + x.size()};
  }
  Reference reference() const {
    return {block->T.load(), block->H.load(), block->K.load(), (block->variant.load() & 1) != 0, block->bias};
  }
  // Full-scale noise, quiet noise and the extremes, mixed, so both the window and the knee work.
  std::vector<int32_t> noise(size_t count) {
    std::vector<int32_t> x(count);
    for (int32_t& s : x) {
      const uint32_t r = static_cast<uint32_t>(rng());
      switch (rng() % 8) {
        case 0: s = INT32_MIN; break;
        case 1: s = INT32_MAX; break;
        case 2: case 3: s = static_cast<int32_t>(r) >> 8; break;
        default: s = static_cast<int32_t>(r); break;
      }
    }
    return x;
  }
  // Runs x through the block in pieces of the given sizes, and through the reference in one go.
  void expect_reference(const std::vector<int32_t>& x, const std::vector<size_t>& pieces) {
    Reference ref = reference();
    size_t at = 0;
    for (size_t piece : pieces) {
      const std::vector<int32_t> part(x.begin() + at, x.begin() + at + piece);
      const std::vector<int32_t> y = run(part);
      for (size_t j = 0; j < piece; ++j) ASSERT_EQ(y[j], ref.step(part[j])) << "sample " << at + j;
      at += piece;
    }
    EXPECT_EQ(block->bias, ref.z);
  }
};

TEST_F(Dist, ConstructionAndWindowSettings) {
  float d = 0, s = 0, k = 0;
  int32_t l = -1;
  ASSERT_EQ(KX_command("%o -d -s -k -l", block, &d, &s, &k, &l), KX_OK);
  EXPECT_EQ(d, 0.00390625f);  // D = 0x1000000 is d = 1/32, reported as D / 2^32
  EXPECT_EQ(s, 0.5f);
  EXPECT_EQ(k, 0.0f);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(block->T, 0x800000);
  EXPECT_EQ(block->H, 0x400000);
  EXPECT_EQ(block->K, 0x4000000);
  EXPECT_EQ(block->bias, 0);

  struct Case {
    const char* settings;
    int32_t D, T, H;
  };
  const Case cases[] = {
      {"-d 1.0", 536870912, 268435456, 134217728},
      {"-d 1 -s 0.25", 536870912, 402653184, 67108864},  // an integer d is converted
      {"-s 1 -d 1.0", 536870912, 0, 268435456},
      {"-d 1.0 -s 0", 536870912, 536870912, 0},
      {"-d 0.3 -s 0.7", 161061280, 48318385, 56371447},     // the float 0.3 and 0.7; H of an odd difference
      {"-d -0.3 -s 0.7", -161061280, -48318385, -56371447},  // truncation toward zero
      {"-d 1.0 -s 1.5", 536870912, -268435456, 402653184},
      {"-d 2 -s 3", 1073741824, INT32_MIN, 1610612736},  // D - T beyond 32 bits: H is still exact
      {"-d 5 -s 0", INT32_MAX, INT32_MAX, 0},  // D saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    set(c.settings);
    EXPECT_EQ(block->D, c.D);
    EXPECT_EQ(block->T, c.T);
    EXPECT_EQ(block->H, c.H);
    ASSERT_EQ(KX_command("%o -d", block, &d), KX_OK);
    EXPECT_EQ(d, static_cast<float>(c.D / 4294967296.0));
  }
  ASSERT_EQ(KX_command("%o -d 1.0 -d -s 0.7 -s -l 0x80000001 -l", block, &d, &s, &l), KX_OK);
  EXPECT_EQ(d, 0.125f);
  EXPECT_EQ(s, 0.7f);
  EXPECT_EQ(l, INT32_MIN + 1);
}

TEST_F(Dist, RateFromKAndClock) {
  float k = 0;
  ASSERT_EQ(KX_command("%o -k 0.5 -k", block, &k), KX_OK);
  EXPECT_EQ(k, 0.5f);
  EXPECT_EQ(block->K, 0x4000000);  // no clock yet: K stays

  // K = trunc(k * 48000 / fs * 2147483647), kept within 0 to 2^31 - 1.
  struct Case {
    const char* settings;
    int32_t K;
  };
  const Case cases[] = {
      {"-clock 48000", 1073741823},  // the clock alone recomputes K
      {"-clock 44100", 1168698583},
      {"-k 0.5 -clock 384000", 134217727},
      {"-clock 48000 -k 1", 2147483647},
      {"-clock 48000 -k 2", 2147483647},  // 4294967294
      {"-clock 44100 -k 1", 2147483647},  // 2337397166
      {"-clock 44100 -k -1", 0},          // -2337397166
      {"-clock 48000 -k 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    set(c.settings);
    EXPECT_EQ(block->K, c.K);
  }
}

TEST_F(Dist, SoftSaturatorAndHardClamp) {
  struct Case {
    const char* settings;
    std::function<int64_t(int64_t u, int64_t D)> expected;
    bool soft;  // the soft curve stays strictly below 4 D
  };
  const Case cases[] = {
      // s 1: T = 0, H = D / 2, g = D, the whole curve is 4 D u / (D + |u|).
      {"-s 1", [](int64_t u, int64_t D) { return 4 * (D * u / (D + std::llabs(u))); }, true},
      {"-s 1 -d 1.0", [](int64_t u, int64_t D) { return 4 * (D * u / (D + std::llabs(u))); }, true},
      // s 0: T = D, H = 0, a hard clamp to [-D, D]; the output mode is ignored.
      {"-s 0 -mode add", [](int64_t u, int64_t D) { return 4 * std::clamp(u, -D, D); }, false},
      {"-s 0 -d 0.25 -mode sub", [](int64_t u, int64_t D) { return 4 * std::clamp(u, -D, D); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    set("-d 0.03125 -clock 48000 -k 0");  // K = 0: the bias stays 0 and u = x >> 2
    set(c.settings);
    const int64_t D = block->D;
    std::vector<int32_t> x = noise(kMax);
    x[0] = 0;
    std::fill_n(out->primary, kMax, 12345);
    const std::vector<int32_t> y = run(x);
    EXPECT_EQ(y[0], 0);
    for (int32_t j = 0; j < kMax; ++j) {
      ASSERT_EQ(y[j], c.expected(x[j] >> 2, D)) << "x " << x[j];
      ASSERT_LE(std::llabs(y[j]), 4 * D - c.soft);
    }
    EXPECT_EQ(block->bias, 0);
  }
}

// The adapting bias, both variants, in pieces of any size: each run continues where the last
// one left off.
TEST_F(Dist, AdaptingBiasMatchesReferenceInAnySplit) {
  const char* const settings[] = {
      "-d 0.25 -s 0.5 -clock 48000 -k 3 -l 0",
      "-d 0.25 -s 0.5 -clock 48000 -k 3 -l 1",  // asymmetric
      "-d 1.0 -s 0.8 -clock 384000 -k 40 -l 3",  // asymmetric: only bit 0 counts
      "-d 0.5 -s 1 -clock 48000 -k 5 -l 2",      // symmetric
  };
  for (const char* s : settings) {
    SCOPED_TRACE(s);
    set(s);
    block->reset();
    expect_reference(noise(2060), {kMax, 1, 7, 300, 200, 4, kMax, kMax, 5, 7});
    EXPECT_NE(block->bias, 0);  // the bias did move
  }
  KX_command("%o -on 0", block);  // switching off resets it
  run(noise(4));
  EXPECT_EQ(block->bias, 0);
}

// Biases near and beyond +-2^30 on the usual (complement) path, where x/2 - z leaves 32 bits
// and the knee's divisor comes near 2^31 (-s 0.9 makes g - T large): a negative rate (which
// no `k` gives, but the kernel must take whatever it is given) drives a bias out of that
// range in the middle of a block, a positive one brings it back.
TEST_F(Dist, LargeBiasesMatchReference) {
  constexpr int32_t kRate = 1932735282;  // 0.9 per sample, by 2^31
  const struct {
    const char* settings;
    int32_t rate, bias;
  } cases[] = {{"-s 0.5", -kRate, (1 << 30) - (1 << 24)},
               {"-s 0.5", -kRate, -(1 << 30) + (1 << 24)},
               {"-s 0.9", -kRate, -(1 << 30) + (1 << 24)},
               {"-s 0.5", kRate, (1 << 30) + (1 << 24)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(c.rate));
    set((std::string("-d 0.25 -clock 48000 -l 0 ") + c.settings).c_str());
    block->K = c.rate;
    block->bias = c.bias;
    const std::vector<int32_t> x = noise(2 * kMax);
    Reference probe = reference();
    bool inside = false, crossed = false;
    for (size_t j = 0; j < kMax; ++j) {
      const bool now = std::abs(int64_t{probe.z}) <= (1 << 30);
      crossed = crossed || (j > 0 && now != inside);
      inside = now;
      probe.step(x[j]);
    }
    ASSERT_TRUE(crossed);  // within the first block
    expect_reference(x, {kMax, kMax});
  }
}

// Settings and biases that wrap 4H, make g negative, wrap or empty the denominator and push
// the 64-bit quotient beyond 32 bits: the block keeps to the plain 64-bit arithmetic.
TEST_F(Dist, HostileSettingsMatchReference) {
  const char* const settings[] = {
      "-d 3.9 -s 0.5 -l 0",   // 4H wraps, g < 0
      "-d 5 -s 1 -l 1",       // D saturates, 4H wraps
      "-d 1.9 -s 1 -l 1",     // g close to 2^30
      "-d -1 -s 0.5 -l 0",    // negative D: the window is upside down
      "-d 1.0 -s 1.5 -l 1",   // T < 0
      "-d 1.0 -s -1 -l 0",    // T > D, H < 0
      "-d 3 -s 0.25 -l 1",
  };
  for (const char* s : settings) {
    for (const int32_t rate : {0, INT32_MAX, INT32_MIN}) {  // the last one beyond what `k` gives
      SCOPED_TRACE(std::string(s) + " " + std::to_string(rate));
      set(s);
      block->K = rate;
      for (int round = 0; round < 4; ++round) {
        block->bias = static_cast<int32_t>(rng()) >> (round * 2);
        expect_reference(noise(kMax), {kMax});
      }
    }
  }
}

// Windows at the limits where the kernel changes its arithmetic: the knee g = 2H just below
// and at 8, g + |T| just below and at 2^30, T just inside and outside +-2^30. Inputs mix
// noise with values just beyond either edge of the window.
TEST_F(Dist, WindowsAtTheKernelsPathLimitsMatchReference) {
  struct Case { int32_t T, H; };
  const Case cases[] = {
      {1 << 20, 3}, {1 << 20, 4}, {1 << 20, 5},                          // g 6, 8, 10
      {1 << 29, (1 << 28) - 1}, {1 << 29, 1 << 28}, {-(1 << 29), (1 << 28) - 1},  // g + |T| at 2^30
      {(1 << 30) - 1, 1 << 10}, {1 << 30, 1 << 10}, {-(1 << 30), 1 << 10}, {-(1 << 30) - 1, 1 << 10},
  };
  for (const Case& c : cases) {
    for (const char* variant : {"-k 20 -l 0", "-k 20 -l 1", "-k 0 -l 0", "-k 0 -l 1"}) {  // moving and still bias
      SCOPED_TRACE(std::to_string(c.T) + " " + std::to_string(c.H) + " " + variant);
      set((std::string("-clock 48000 ") + variant).c_str());
      block->T = c.T;
      block->H = c.H;
      block->bias = variant[3] == '0' ? static_cast<int32_t>(rng()) >> 4 : 0;
      std::vector<int32_t> x = noise(2 * kMax);
      for (size_t j = 0; j < x.size(); j += 3) {
        const int64_t edge = (j / 3) % 2 ? c.T : -int64_t{c.T};
        x[j] = low32(4 * (edge + static_cast<int32_t>(rng() % 64) - 32));
      }
      expect_reference(x, {kMax, 3, kMax - 3});
    }
  }
}

TEST_F(Dist, DenominatorEdges) {
  // d -1, s 0.5: T = -2^28, H = -2^27, g = -2^28; c is always 2^28, so for u near 0 the
  // denominator g + |u - 2^28| is -u.
  set("-d -1 -s 0.5 -clock 48000 -k 0");
  std::vector<int32_t> x;
  for (int32_t u = -40; u <= 40; ++u) x.push_back(4 * u);
  std::vector<int32_t> y = run(x);
  EXPECT_EQ(y[40], 1 << 30);    // u 0: zero denominator, q = 0, y = 4c
  EXPECT_EQ(y[41], INT32_MIN);  // u 1: g e / -1 = -(2^56 - 2^28), low word 2^28; 4 (2^28 + 2^28) wraps
  block->bias = 0;
  expect_reference(x, {x.size()});

  // Asymmetric, d 3, s 0.25, bias 2^30: the lower bound is 2^30, g >> 3 = 50331648, and u
  // around -1023410175 takes |e| across 2^31 - 1 - (g >> 3), where g + |e| starts to wrap.
  set("-d 3 -s 0.25 -l 1");
  x.clear();
  for (int32_t u = -1023410175 - 40; u <= -1023410175 + 40; ++u) x.push_back(low32(4 * int64_t{u} + (1ll << 31)));
  block->bias = 1 << 30;
  expect_reference(x, {x.size()});
}

TEST_F(Dist, StaysInsideItsBuffers) {
  KX_Buffer* small = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer -l 4", &small), KX_OK);
  set("-d 0.03125 -s 0 -clock 48000 -k 0");  // a hard clamp to 2^24
  KX_command("%o -o %o", block, small);
  run(std::vector<int32_t>(kMax, 1 << 28));  // the input says 512, the output holds 4
  EXPECT_EQ(std::vector<int32_t>(small->primary, small->primary + 4), std::vector<int32_t>(4, 1 << 26));
  KX_command("%o -delete", small);

  const int32_t bias = block->bias;
  KX_command("%o -o 0", block);
  run(noise(kMax));  // nothing to write to: nothing happens
  KX_command("%o -o %o -i 0", block, out);
  run(noise(kMax));
  EXPECT_EQ(block->bias, bias);
}

}  // namespace
