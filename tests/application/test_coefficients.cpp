// The settings that parameters send are the same bits on every target.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "KX/Ampdet.h"
#include "KX/Deline.h"
#include "KX/Dist.h"
#include "KX/Filter.h"
#include "KX/Shift.h"
#include "app_fixture.h"
#include "application/Coefficients.h"

namespace {

TEST(Coefficients, ExponentialIsAccurateToTheLastPlacesOfExtendedPrecision) {
  for (long double x = -60.0L; x <= 60.0L; x += 0.37L) {
    const long double want = std::exp(x);
    EXPECT_LE(std::fabs(KX_exp(x) - want) / want, 5e-18L) << static_cast<double>(x);
  }
  EXPECT_EQ(KX_exp(0.0L), 1.0L);
  EXPECT_EQ(KX_dB(20), 10.0f);
  EXPECT_EQ(KX_dB(-40), 0.01f);
  EXPECT_EQ(KX_dB(0), 1.0f);
  EXPECT_EQ(KX_dB(-6), static_cast<float>(std::pow(10.0L, -0.3L)));
}

// FNV-1a over the numeric settings of every block (addresses and texts left out, they are
// not the same from run to run), after each factory preset at 48 kHz.
uint64_t settings_hash(KX_Application& app) {
  static const char* const kNumeric[] = {".f", ".q", ".k", ".s", ".d", ".l", ".f1", ".f2", ".dt", ".amp", ".ga",
                                         ".gf", ".on", ".clock", ".is"};
  uint64_t h = 14695981039346656037ull;
  for (const auto& [key, value] : settings(app)) {
    bool numeric = false;
    for (const char* suffix : kNumeric) {
      const std::string s = suffix;
      numeric = numeric || (key.size() > s.size() && key.compare(key.size() - s.size(), s.size(), s) == 0);
    }
    if (!numeric) continue;
    for (char c : key + "=" + value) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

using Settings_test = App_test;

// A change to any parameter's maths shows here first; update the values with the reason.
TEST_F(Settings_test, FactoryPresetsGiveTheSameSettingsOnEveryTarget) {
  const uint64_t kExpected[KX_Application::kPresets] = {
      0xda115a4db2ef3c99ull, 0xd51b97f0ba0e87c9ull, 0x8bb67a23f30b6d21ull, 0x5338bc51647db468ull, 0x2c09f8b878094176ull,
      0x9f1067b56b94f7d9ull, 0xd4cbae52768149baull, 0x57228a76b314d00aull, 0x0edad814ebf3e9f4ull, 0x8bf7c8ab2a2d5ebfull,
      0xc793f33b218b6522ull, 0xcdf02a300d51ff74ull, 0x366ff03fb652703dull, 0x1ca5f98ae40a50b1ull, 0x825fa7192b78b626ull,
  };
  for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
    load(p);
    const uint64_t h = settings_hash(app);
    std::printf("preset %2d settings %016llx\n", p, static_cast<unsigned long long>(h));
    EXPECT_EQ(h, kExpected[p]) << "preset " << p;
  }
}

// FNV-1a over every coefficient the blocks derive from their settings and the clock: the
// one-pole and band-pass factors, the detectors' rates, the shaper's window and bias rate, the
// shifter's sweep and the delay words the networks compile.
uint64_t coefficients_hash(KX_Application& app, uint64_t h) {
  const auto mix = [&h](uint32_t word) {
    for (int i = 0; i < 4; ++i, word >>= 8) h = (h ^ (word & 0xFF)) * 1099511628211ull;
  };
  for (KX_Effect* block : app.blocks) {
    if (auto* f = dynamic_cast<KX_Effect_Onepole*>(block)) {
      mix(f->k);
    } else if (auto* bp = dynamic_cast<KX_Effect_Bapass*>(block)) {
      for (const auto* c : {&bp->c1, &bp->c2, &bp->c3}) mix(*c);
    } else if (auto* det = dynamic_cast<KX_Effect_Ampdet*>(block)) {
      mix(det->k1), mix(det->k2);
    } else if (auto* shaper = dynamic_cast<KX_Effect_Dist*>(block)) {
      mix(shaper->K), mix(shaper->T), mix(shaper->H);
    } else if (auto* shifter = dynamic_cast<KX_Effect_Shifter*>(block)) {
      mix(shifter->period);
    } else if (auto* network = dynamic_cast<KX_Effect_Deline*>(block)) {
      network->prepare();
      for (KX_Chain_Item* g = network->groups.first(); !network->groups.is_end(g); g = g->next) {
        const KX_Chain& taps = static_cast<KX_Effect_Deline_Group*>(g->data)->taps;
        for (KX_Chain_Item* t = taps.first(); !taps.is_end(t); t = t->next)
          mix(static_cast<uint32_t>(*static_cast<KX_Effect_Deline_Group_Delay*>(t->data)->time_word));
      }
    }
  }
  return h;
}

// The rates the sound is designed for: whatever keeps the blocks stable at other rates leaves
// every coefficient there as the formulas give it. A change to a formula shows here; update the
// values with the reason.
TEST_F(Settings_test, CoefficientsAtTheDesignRatesAreTheFormulas) {
  const struct {
    int32_t rate;
    uint64_t hash;
  } kRates[] = {
      {44100, 0x84e9db48e5ac3633ull}, {48000, 0x98efa4592967a61aull}, {88200, 0x5fc0fd3a8e4af389ull},
      {96000, 0xa766f0f2644d278eull}, {176400, 0xb2fa2595e9187d69ull}, {192000, 0xa748c9fc3eecc92bull},
  };
  for (const auto& r : kRates) {
    app.sampleRate = r.rate;
    app.setSampleRate();
    uint64_t h = 14695981039346656037ull;
    for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
      load(p);
      h = coefficients_hash(app, h);
    }
    std::printf("%6d Hz coefficients %016llx\n", static_cast<int>(r.rate), static_cast<unsigned long long>(h));
    EXPECT_EQ(h, r.hash) << r.rate << " Hz";
  }
}

}  // namespace
