// The settings that parameters send are the same bits on every target.
#include <cmath>
#include <cstdint>
#include <cstdio>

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

}  // namespace
