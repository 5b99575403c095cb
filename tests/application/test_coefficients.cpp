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
  uint64_t h = 1469598103934665603ull;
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
      0xaddb1cd9d004d4f7ull, 0x6dfa3e2bf89c9d4full, 0x729c40292e0be9a3ull, 0x4d03135a6c892596ull, 0xe2f3cadf9fadb424ull,
      0x2c1a26277143c86full, 0x2fbc4c4e58414dbcull, 0x03e0e1c0459c0610ull, 0x05272f2de3985d4aull, 0xd69e973567826a51ull,
      0x5893db66feedf4d4ull, 0xd040570be15462faull, 0x3bd3f5871149788bull, 0xd65c9b2b38278323ull, 0xec6e31c1141f26f8ull,
  };
  for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
    load(p);
    const uint64_t h = settings_hash(app);
    std::printf("preset %2d settings %016llx\n", p, static_cast<unsigned long long>(h));
    EXPECT_EQ(h, kExpected[p]) << "preset " << p;
  }
}

}  // namespace
