#include <algorithm>
#include <cmath>
#include <numbers>

#include "KX/Ampdet.h"
#include "block_fixture.h"

namespace {

using Ampdet = Block_fixture;

// One step of the detector in exact integers: the magnitude (2^31 for the most negative
// sample), the coefficient by direction, e += floor((m - e) k / 2^32), saturated.
int32_t ampdet_reference(int32_t x, int32_t e, int32_t k1, int32_t k2) {
  const int64_t m = x < 0 ? -int64_t{x} : int64_t{x};
  const int64_t e_unsigned = e < 0 ? e + 4294967296LL : e;
  const int64_t k = m < e_unsigned ? k2 : k1;
  return static_cast<int32_t>(std::clamp<int64_t>(e + floor_div((m - e) * k, 4294967296LL), INT32_MIN, INT32_MAX));
}

uint32_t onepole_k(long double f, long double fs) {
  const long double w = f * std::numbers::pi_v<long double>;
  return static_cast<uint32_t>(std::trunc(w * 4294967296.0L / (w + fs / 2)));
}

TEST_F(Ampdet, CoefficientsWaitForFrequencyAndClock) {
  KX_Buffer* out = buffer(Samples(64, 3));
  auto* det = make<KX_Effect_Ampdet>("KX_Effect_Ampdet -i %o -o %o -clock 44100", buffer(noise(64, INT32_MAX, 3)), out);
  det->process();
  EXPECT_EQ(samples(out), Samples(64, 0));  // untuned: the envelope stays at 0

  KX_command("%o -f1 300 -f2 30", det);
  const int32_t k1 = det->k1.load(), k2 = det->k2.load();
  EXPECT_EQ(k1, static_cast<int32_t>(onepole_k(300, 44100)));
  EXPECT_EQ(k2, static_cast<int32_t>(onepole_k(30, 44100)));
  KX_command("%o -f1 0 -clock 0 -f2 50", det);  // a zero frequency or clock keeps them
  EXPECT_EQ(det->k1.load(), k1);
  EXPECT_EQ(det->k2.load(), k2);
}

TEST_F(Ampdet, KernelMatchesExactReference) {
  // Rise and fall differ so that a swapped coefficient shows; 9000 Hz loses its top bit.
  // Equal ones take the one-coefficient step, the most negative sample included.
  KX_Buffer* in = buffer(200);
  KX_Buffer* out = buffer(200);
  for (const char* command : {"KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 300 -f2 30.5",
                              "KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 9000 -f2 2000",
                              "KX_Effect_Ampdet -i %o -o %o -clock 48000 -f1 30 -f2 30",
                              "KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 9000 -f2 9000"}) {
    auto* det = make<KX_Effect_Ampdet>(command, in, out);
    int32_t e = 0;
    for (unsigned run = 0; run < 4; ++run) {
      Samples x = noise(200, INT32_MAX, 30 + run);
      if (run == 0) x[0] = INT32_MIN;  // at e = 0: m - e is 2^31, beyond 32 bits
      if (run == 1) x[17] = INT32_MIN;
      if (run == 3) x[0] = INT32_MAX;  // the largest magnitude the one-coefficient step takes
      fill(in, x);
      det->process();
      for (int j = 0; j < 200; ++j) {
        e = ampdet_reference(x[j], e, det->k1.load(), det->k2.load());
        ASSERT_EQ(out->primary[j], e) << command << " at " << j;
      }
    }
  }
}

TEST_F(Ampdet, EnvelopeApproachesAConstantMagnitudeMonotonically) {
  const int n = 4410;
  const int32_t M = 1000000000;
  KX_Buffer* in = buffer(Samples(n, -M));
  KX_Buffer* out = buffer(n);
  KX_Effect* det = make("KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 100 -f2 20", in, out);
  det->process();
  const Samples rise = samples(out);
  fill(in, Samples(n, 0));
  det->process();
  const Samples fall = samples(out);
  for (int j = 1; j < n; ++j) {
    ASSERT_GE(rise[j], rise[j - 1]) << j;
    ASSERT_LE(rise[j], M) << j;
    ASSERT_LE(fall[j], fall[j - 1]) << j;
    ASSERT_GE(fall[j], 0) << j;
  }
  EXPECT_GT(rise[n - 1], M / 100 * 99);
  EXPECT_LT(fall[n - 1], M / 100);
}

TEST_F(Ampdet, EqualRiseAndFallFrequenciesAttackAndReleaseAlike) {
  const int n = 8192;
  const int32_t M = 1 << 30;
  KX_Buffer* in = buffer(Samples(n, M));
  KX_Buffer* out = buffer(n);
  auto* det = make<KX_Effect_Ampdet>("KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 30 -f2 30", in, out);
  EXPECT_EQ(det->k1.load(), det->k2.load());
  const auto samples_to_half = [&](bool rising) {
    det->process();
    const Samples e = samples(out);
    int j = 0;
    while (j < n && (rising ? e[j] < M / 2 : e[j] > M / 2)) ++j;
    return j;
  };
  const int attack = samples_to_half(true);  // ends at M within rounding after 8192 samples
  fill(in, Samples(n, 0));
  const int release = samples_to_half(false);
  EXPECT_GT(attack, 100);
  EXPECT_NEAR(attack, release, 1);
}

TEST_F(Ampdet, CoefficientsLoseTheirTopBitAboveClockOverTwoPi) {
  // The unmasked coefficient reaches 2^31 at f = fs / (2 pi), about 7019 Hz at 44100.
  for (float f : {7000.f, 7018.f, 7020.f, 7100.f, 20000.f}) {
    auto* det = make<KX_Effect_Ampdet>("KX_Effect_Ampdet -clock 44100 -f1 %f -f2 %f", double(f), double(f));
    const uint32_t unmasked = onepole_k(f, 44100);
    EXPECT_EQ(unmasked >= 0x80000000u, f > 7019) << f;
    EXPECT_EQ(det->k1.load(), static_cast<int32_t>(unmasked & 0x7FFFFFFFu)) << f;
    EXPECT_EQ(det->k2.load(), det->k1.load()) << f;
  }
}

TEST_F(Ampdet, RectifiedOutputTakesEachMagnitudeDirectly) {
  const Samples in = {5, -5, 0, INT32_MIN, INT32_MAX, -INT32_MAX};
  KX_Buffer* a = buffer(Samples(6, 100));
  KX_Buffer* out = buffer(6);
  make("KX_Effect_Ampdet -i %o -o %o -a %o -clock 44100 -f1 30 -f2 30 -mode add", buffer(in), out, a)->process();
  EXPECT_EQ(samples(a), (Samples{5, 5, 0, INT32_MIN, INT32_MAX, INT32_MAX}));
}

}  // namespace
