// The whole amplifier at the rates a host can set, fed hostile input and then silence: nothing
// may keep sounding. For every factory preset, rate and burst (full-scale white noise, a
// -6 dBFS 3 kHz square, a full-scale 18 kHz sine, a step to full scale and back, full-scale
// impulses), the last second of ten seconds of silence after the burst stays below -80 dBFS;
// and the phrase peaks at most 6 dB above the same preset's peak at 48 kHz. The optimised build
// runs the whole table (TESSEL_NO_HOWL_FULL); the sanitizer and Windows builds one rate and
// burst per preset, every rate and burst among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rate_fixture.h"

namespace {

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 25000, 32000, 36000,
                              44100, 48000, 50000, 88200, 96000, 192000, 384000};
constexpr int32_t kRateCount = static_cast<int32_t>(std::size(kRates));
constexpr int32_t kBursts = 5;
const char* const kBurstNames[kBursts] = {"white noise", "3 kHz square", "18 kHz sine", "step", "impulses"};
constexpr double kBurstSeconds = 0.2, kPhraseSeconds = 2;
constexpr int32_t kSilenceSeconds = 10;
constexpr double kTailLimit = 1e-4;       // -80 dBFS
constexpr double kExcessLimit = 1.99526;  // 6 dB

std::vector<float> burst(int32_t kind, int32_t rate) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> x(static_cast<size_t>(kBurstSeconds * rate));
  uint32_t noise = 0x2545F491u;
  for (size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    switch (kind) {
      case 0:
        noise = noise * 1664525u + 1013904223u;
        x[n] = static_cast<float>(static_cast<int32_t>(noise) / 2147483648.0);
        break;
      case 1: x[n] = std::fmod(t * 3000, 1.0) < 0.5 ? 0.5f : -0.5f; break;
      case 2: x[n] = static_cast<float>(std::sin(2 * kPi * 18000 * t + kPi / 4)); break;  // never 0 at Nyquist
      case 3: x[n] = 1.0f; break;
      default: x[n] = n % static_cast<size_t>(rate / 100) ? 0.0f : 1.0f; break;
    }
  }
  return x;
}

// One preset at one rate: the phrase's peak, then each burst of `kinds` and the peak of the
// last second of the silence after it.
struct Case {
  int32_t preset, rate;
  std::vector<int32_t> kinds;
  double phrase = 0;
  double tails[kBursts] = {};
};

void play(Case& r) {
  Rate_amp amp(r.rate, r.preset);
  r.phrase = amp.peak(phrase_at(r.rate, kPhraseSeconds));
  for (int32_t kind : r.kinds) {
    amp.peak(burst(kind, r.rate));
    r.tails[kind] = amp.silence_peak(kSilenceSeconds);
  }
}

std::vector<Case> table() {
  std::vector<Case> runs;
#ifdef TESSEL_NO_HOWL_FULL
  for (int32_t p = 0; p < KX_Application::kPresets; ++p)
    for (int32_t rate : kRates) runs.push_back({p, rate, {0, 1, 2, 3, 4}});
#else
  for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
    runs.push_back({p, kRates[p % kRateCount], {p % kBursts}});
    runs.push_back({p, 48000, {}});  // the phrase's reference
  }
#endif
  return runs;
}

TEST(NoHowl, SilenceAfterHostileBurstsAndThePhraseNearItsLevelAtEveryRate) {
  std::vector<Case> runs = table();
  in_parallel(static_cast<int32_t>(runs.size()), [&](int32_t i) { play(runs[static_cast<size_t>(i)]); });
  double reference[KX_Application::kPresets] = {};
  for (const Case& r : runs)
    if (r.rate == 48000) reference[r.preset] = r.phrase;
  const Case* loudest = &runs[0];
  const Case* largest = &runs[0];
  int32_t loudest_kind = 0;
  for (const Case& r : runs) {
    for (int32_t kind : r.kinds) {
      EXPECT_LT(r.tails[kind], kTailLimit) << "preset " << r.preset << " at " << r.rate << " Hz after " << kBurstNames[kind]
                                           << ": " << dbfs(r.tails[kind]) << " dBFS";
      if (r.tails[kind] > loudest->tails[loudest_kind]) loudest = &r, loudest_kind = kind;
    }
    ASSERT_GT(reference[r.preset], 0.01) << "preset " << r.preset;
    EXPECT_LE(r.phrase / reference[r.preset], kExcessLimit) << "preset " << r.preset << " at " << r.rate << " Hz: phrase "
                                                             << dbfs(r.phrase) << " dBFS, 48 kHz "
                                                             << dbfs(reference[r.preset]) << " dBFS";
    if (r.phrase / reference[r.preset] > largest->phrase / reference[largest->preset]) largest = &r;
  }
  std::printf("%zu runs: loudest tail %.1f dBFS (preset %d at %d Hz after %s), largest phrase excess %.1f dB (preset %d "
              "at %d Hz)\n",
              runs.size(), dbfs(loudest->tails[loudest_kind]), loudest->preset, loudest->rate, kBurstNames[loudest_kind],
              dbfs(largest->phrase / reference[largest->preset]), largest->preset, largest->rate);
}

}  // namespace
