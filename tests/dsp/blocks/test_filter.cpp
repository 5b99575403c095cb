#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "KX/Ampdet.h"
#include "block_fixture.h"

namespace {

using Filter = Block_fixture;

constexpr long double kPi = std::numbers::pi_v<long double>;

int32_t saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// One step of the one-pole in exact integers: u = x - lp + 2^31 (of either sign, up to 2^33
// in size), lp += floor(u k / 2^32) - floor(k / 2), saturated. u k needs 66 bits: with
// u = uh 2^32 + ul, floor(u k / 2^32) = uh k + floor(ul k / 2^32).
int32_t onepole_reference(int32_t x, int32_t lp, uint32_t k) {
  const int64_t u = int64_t{x} - lp + 2147483648LL;
  const int64_t uh = floor_div(u, 4294967296LL), ul = u - uh * 4294967296LL;
  const int64_t step = uh * k + static_cast<int64_t>((static_cast<uint64_t>(ul) * k) >> 32) - k / 2;
  return saturate32(int64_t{lp} + step);
}

// floor(a * 2 * floor(c / 2) / 2^32)
int64_t bapass_hi_reference(int64_t a, uint32_t c) { return floor_div(a * 2 * (c / 2), 4294967296LL); }

struct Bapass_reference {
  uint32_t c1, c2, c3;
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  int saturated = 0;  // outputs whose sum left 32 bits (the input difference wraps, as in the block)
  int32_t step(int32_t x) {
    const int64_t sum = bapass_hi_reference(wrap32(int64_t{x} - x2), c3) - y2 + bapass_hi_reference(y2, c2) +
                        2 * int64_t{y1} - bapass_hi_reference(y1, c1);
    const int32_t y = saturate32(sum);
    saturated += y != sum;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

TEST_F(Filter, OnepoleCoefficientFollowsFrequencyAndClock) {
  EXPECT_EQ(make<KX_Effect_Onepole>("KX_Effect_Hipass -f 50 -clock 44100")->k.load(), 30380036u);
  auto* lopass = make<KX_Effect_Onepole>("KX_Effect_Lopass -clock 44100 -f 1500.9");
  EXPECT_EQ(lopass->k.load(), 756268678u);
  int32_t f = 0;
  EXPECT_EQ(KX_command("%o -f", lopass, &f), KX_OK);
  EXPECT_EQ(f, 1500);  // whole Hz

  // A new clock recomputes; a frequency of 0 keeps what there is.
  KX_command("%o -clock 48000 -f 0", lopass);
  const long double w = 1500 * kPi;
  EXPECT_EQ(lopass->k.load(), static_cast<uint32_t>(std::trunc(w * 4294967296.0L / (w + 24000.0L))));
}

TEST_F(Filter, UntunedOnepolesPassAndMute) {
  // k is 0 until both the frequency and the clock are set.
  const Samples in = noise(64, INT32_MAX, 1);
  KX_Buffer* high = buffer(64);
  KX_Buffer* low = buffer(Samples(64, 7));
  make("KX_Effect_Hipass -i %o -o %o -f 50", buffer(in), high)->process();
  make("KX_Effect_Lopass -i %o -o %o -clock 44100", buffer(in), low)->process();
  EXPECT_EQ(samples(high), in);
  EXPECT_EQ(samples(low), Samples(64, 0));
}

TEST_F(Filter, OnepoleKernelMatchesExactReference) {
  // Full-scale noise takes x - lp beyond 32 bits; 20000 Hz makes k exceed 2^31.
  for (const char* cls : {"KX_Effect_Hipass", "KX_Effect_Lopass"}) {
    for (int f : {50, 1500, 20000, -1}) {
      KX_Buffer* in = buffer(257);
      KX_Buffer* out = buffer(257);
      auto* block = make<KX_Effect_Onepole>((std::string(cls) + " -i %o -o %o -clock 44100 -f %i").c_str(), in, out, f);
      if (f < 0) block->k.store(0xFFFFFFFF);  // the largest pattern a setting can leave
      const uint32_t k = block->k.load();
      const bool high = block->kx_class == KX_Effect_Hipass_class;
      int32_t lp = 0;
      // The memory carries from block to block. The step the kernel takes is exact whatever
      // x - lp is: the last runs swing between the ends of the range, where it is largest.
      for (unsigned run = 0; run < 6; ++run) {
        Samples x = noise(257, run < 3 ? INT32_MAX : 1 << 28, 10 + run);
        x[run * 40] = INT32_MIN;
        if (run >= 4)
          for (int j = 0; j < 257; ++j) x[j] = (j / (run == 4 ? 1 : 16)) % 2 ? INT32_MAX : INT32_MIN;
        fill(in, x);
        block->process();
        for (int j = 0; j < 257; ++j) {
          lp = onepole_reference(x[j], lp, k);
          ASSERT_EQ(out->primary[j], high ? saturate32(int64_t{x[j]} - lp) : lp) << cls << " f " << f << " at " << j;
        }
      }
    }
  }
}

TEST_F(Filter, BapassCoefficientsFollowTheFormulas) {
  const struct {
    long double f, q, fs;
  } cases[] = {{1500, 0.707L, 44100}, {50, 0.707L, 44100}, {2000, 0.3L, 48000}, {300.5L, 0.5L, 352800}};
  for (const auto& c : cases) {
    auto* bp = make<KX_Effect_Bapass>("KX_Effect_Bapass -f %f -q %f -clock %i", double(c.f), double(c.q), int(c.fs));
    // The block sees f and q as floats.
    const long double f = static_cast<float>(c.f), q = static_cast<float>(c.q), fs = c.fs;
    const long double wA = 2 * kPi * (f * q), wB = 2 * kPi * (f / q);
    const long double E = fs * ((wB - wA) / (wB * wA)) * 0.5L, F = fs * (1 / (wB * wA)) * fs;
    // The low 32 bits of the truncated factor (a negative one wraps: through 64 bits, since a
    // negative value converted straight to unsigned is undefined, and ARM gives 0).
    const auto scaled = [&](long double v) {
      return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(v / (E + F) * 4294967296.0L)));
    };
    EXPECT_EQ(bp->c1.load(), scaled(2 * E + 1)) << c.f;
    EXPECT_EQ(bp->c2.load(), scaled(2 * E)) << c.f;
    EXPECT_EQ(bp->c3.load(), scaled(E)) << c.f;
  }
}

TEST_F(Filter, BapassKeepsItsCoefficientsForQOneOrZero) {
  KX_Buffer* out = buffer(Samples(32, 5));
  auto* bp = make<KX_Effect_Bapass>("KX_Effect_Bapass -i %o -o %o -clock 44100 -f 1500 -q 1.",
                                    buffer(noise(32, 1 << 30, 2)), out);
  bp->process();
  EXPECT_EQ(samples(out), Samples(32, 0));  // coefficients still 0

  KX_command("%o -q .707", bp);
  const uint32_t c1 = bp->c1.load(), c2 = bp->c2.load(), c3 = bp->c3.load();
  EXPECT_NE(c3, 0u);
  KX_command("%o -q 1. -q 0. -f 1500.5", bp);  // f with a fraction, but q is 0 now
  EXPECT_EQ(bp->c1.load(), c1);
  EXPECT_EQ(bp->c2.load(), c2);
  EXPECT_EQ(bp->c3.load(), c3);
  float f = 0;
  EXPECT_EQ(KX_command("%o -f", bp, &f), KX_OK);
  EXPECT_EQ(f, 1500.5f);
}

TEST_F(Filter, BapassKernelMatchesExactReference) {
  // Full-scale noise drives the recursion to its ends.
  KX_Buffer* in = buffer(300);
  KX_Buffer* out = buffer(300);
  const auto check = [&](KX_Effect_Bapass* bp) {
    Bapass_reference ref{bp->c1.load(), bp->c2.load(), bp->c3.load()};
    for (unsigned run = 0; run < 3; ++run) {
      Samples x = noise(300, INT32_MAX, 20 + run);
      x[5] = x[6] = INT32_MIN;
      fill(in, x);
      bp->process();
      for (int j = 0; j < 300; ++j) ASSERT_EQ(out->primary[j], ref.step(x[j])) << "c1 " << ref.c1 << " at " << j;
    }
  };
  for (double q : {0.707, 4.0, 0.05})
    check(make<KX_Effect_Bapass>("KX_Effect_Bapass -i %o -o %o -clock 44100 -f 2500 -q %f", in, out, q));
  // Coefficient words at their extremes, as the 32-bit patterns of out-of-range settings can be.
  const uint32_t extremes[][3] = {{0, 0, 0xFFFFFFFF}, {1, 0xFFFFFFFF, 0x80000000}, {0xFFFFFFFF, 1, 7}};
  for (const auto& c : extremes) {
    auto* bp = make<KX_Effect_Bapass>("KX_Effect_Bapass -i %o -o %o", in, out);
    bp->c1.store(c[0]);
    bp->c2.store(c[1]);
    bp->c3.store(c[2]);
    check(bp);
  }
}

TEST_F(Filter, BapassSaturatesOnlyWhereItsSumsLeave32Bits) {
  // A quiet resonant filter hit by a full-scale burst in the middle of a long block, then left
  // to ring down, in place and adding to its input: the outputs before, during and after the
  // samples that saturate must all match.
  constexpr int kLength = 1000;
  KX_Buffer* io = buffer(kLength);
  auto* bp = make<KX_Effect_Bapass>("KX_Effect_Bapass -i %o -o %o -clock 44100 -f 2500 -q .95 -mode add", io, io);
  bp->c3.store(bp->c3.load() * 8);  // eight times the gain at the centre
  Bapass_reference ref{bp->c1.load(), bp->c2.load(), bp->c3.load()};
  for (unsigned run = 0; run < 2; ++run) {
    Samples x = noise(kLength, 1 << 16, 30 + run);
    for (int j = 150; j < 450; ++j) x[j] = (j / 9) % 2 ? 1 << 29 : -(1 << 29);  // a square near the centre
    fill(io, x);
    bp->process();
    for (int j = 0; j < kLength; ++j) ASSERT_EQ(io->primary[j], wrap32(int64_t{x[j]} + ref.step(x[j]))) << "at " << j;
  }
  EXPECT_GT(ref.saturated, 0);
}

TEST_F(Filter, BapassPassesItsCentreAndHalvesThePowerAtItsCorners) {
  // f 1500, q 0.707 at 44100: corners at 1500 * 0.707 and 1500 / 0.707.
  const int block = 441, blocks = 100;
  const double amplitude = 1 << 29;
  for (const auto& [hz, gain] : {std::pair{1500.0, 1.0}, {1500.0 * 0.707, std::numbers::sqrt2 / 2}, {1500.0 / 0.707, std::numbers::sqrt2 / 2}}) {
    KX_Buffer* in = buffer(block);
    KX_Buffer* out = buffer(block);
    KX_Effect* bp = make("KX_Effect_Bapass -i %o -o %o -clock 44100 -f 1500 -q .707", in, out);
    int32_t peak = 0;
    for (int b = 0; b < blocks; ++b) {
      for (int j = 0; j < block; ++j) {
        const double phase = 2 * std::numbers::pi * hz * (b * block + j) / 44100;
        in->primary[j] = static_cast<int32_t>(std::lround(amplitude * std::sin(phase)));
      }
      bp->process();
      if (b >= blocks - 10)  // steady state: the last tenth of a second
        for (int j = 0; j < block; ++j) peak = std::max(peak, std::abs(out->primary[j]));
    }
    EXPECT_NEAR(peak / amplitude, gain, 0.01 * gain) << hz << " Hz";
  }
}

}  // namespace
