// Renders through the whole amplifier: a hash of every factory preset's output on a fixed
// input (the same on every target and with either kernel set), independence of the output
// from the host's buffer sizes, and hostile input samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "KX/Cpu.h"
#include "app_fixture.h"
#include "KX_Phrase.h"

namespace {

constexpr int32_t kRate = 48000;

std::vector<float> phrase(int32_t frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  KX_Phrase(kRate).render(x.data(), frames);
  return x;
}

// An amplifier at 48 kHz with a factory preset loaded, as a host has it.
class Amp {
 public:
  Amp(int32_t preset, bool fade) {
    app_->presetWait = false;
    app_->build();
    app_->sampleRate = kRate;
    app_->setSampleRate();
    app_->presetIndex = preset;
    app_->loadFactoryPreset();
    if (!fade) app_->fadeCounter.store(KX_Application::kFadeChunks + 1);
  }

  // The input in calls of the given sizes, taken in turn; left and right interleaved.
  std::vector<float> run(const std::vector<float>& input, const std::vector<int32_t>& calls) {
    std::vector<float> left(input.size()), right(input.size()), out;
    for (size_t at = 0, c = 0; at < input.size(); ++c) {
      const size_t n = std::min(input.size() - at, static_cast<size_t>(calls[c % calls.size()]));
      app_->process(input.data() + at, left.data() + at, right.data() + at, static_cast<int32_t>(n));
      at += n;
    }
    for (size_t k = 0; k < input.size(); ++k) {
      out.push_back(left[k]);
      out.push_back(right[k]);
    }
    return out;
  }

 private:
  std::unique_ptr<KX_Application> app_ = std::make_unique<KX_Application>();
};

uint64_t hash(const std::vector<float>& samples) {  // FNV-1a over the samples' bits
  uint64_t h = 14695981039346656037u;
  for (float s : samples) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    for (int i = 0; i < 4; ++i, bits >>= 8) h = (h ^ (bits & 0xFF)) * 1099511628211u;
  }
  return h;
}

double peak_of(const std::vector<float>& s, size_t from, size_t to) {
  double peak = 0;
  for (size_t k = from; k < to; ++k) peak = std::max(peak, std::fabs(static_cast<double>(s[k])));
  return peak;
}

double db(double v) { return 20 * std::log10(v); }

}  // namespace

// Three seconds of the phrase through each factory preset, as a host runs it: 512-frame
// calls, the start-up fade included. A change that alters any sample changes these values;
// store the new ones in the same commit and say why the samples changed.
TEST(Render, GoldenHashOfEveryFactoryPreset) {
  static const uint64_t kGolden[KX_Application::kPresets] = {
      0x5da8a9c3bc6e862c, 0xfb0a50e9dadc159b, 0xbf846aa0429b5feb, 0x4d8806f4bb4fea3a, 0x39ca498092e1e884,
      0xe89f2ec9c6711472, 0x4564b82b895069ea, 0x4d33471726058546, 0x1b1c9c9751464809, 0xa8d76731e014bd4b,
      0x03d1b01ea7670125, 0x7d8bf59b133d8e07, 0x44a01269307aa3ab, 0x50161fef0eac8937, 0x28a73aef15e144be,
  };
  RecordProperty("kernels", KX_cpu_isa_name(KX_cpu_isa));
  std::printf("kernels: %s\n", KX_cpu_isa_name(KX_cpu_isa));
  const std::vector<float> input = phrase(3 * kRate);
  for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
    const std::vector<float> out = Amp(p, true).run(input, {512});
    double squares = 0;
    for (float v : out) squares += static_cast<double>(v) * v;
    const double rms = std::sqrt(squares / static_cast<double>(out.size()));
    EXPECT_GT(db(rms), -40.0) << "preset " << p << " is nearly silent";
    EXPECT_LT(db(peak_of(out, 0, out.size())), 12.0) << "preset " << p;
    EXPECT_EQ(hash(out), kGolden[p]) << "preset " << p << " (" << KX_Application::factoryPresets[p].display
                                     << "): 0x" << std::hex << hash(out);
  }
}

// The test command runs this file again with TESSEL_ISA=baseline, and with TESSEL_ISA=avx2
// where the processor has AVX-512, so that the golden values above are shown to hold on every
// path the kernels have.
TEST(Render, KernelsWhenAsked) {
  const char* isa = std::getenv("TESSEL_ISA");
  if (!isa) GTEST_SKIP() << "no instruction set asked for";
  const KX_Isa_Level asked = std::strcmp(isa, "baseline") == 0 ? KX_Isa_Level::baseline
                             : std::strcmp(isa, "avx2") == 0   ? KX_Isa_Level::avx2
                                                               : KX_Isa_Level::avx512;
  if (asked > KX_cpu_isa_supported()) GTEST_SKIP() << "the processor lacks " << isa;
  EXPECT_EQ(KX_cpu_isa, asked);
  EXPECT_EQ(KX_cpu_avx2, asked != KX_Isa_Level::baseline);
}

// Every block of the graph gives the same samples however the host cuts its buffers. (The
// start-up fade counts whole calls of up to 512 frames, and a block switched on or off
// crossfades over one call's chunk: those depend on the cut by design, so the fade is left
// out and the switching that the preset load starts ends on a first, silent call.)
TEST(Render, OutputDoesNotDependOnHostBufferSizes) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> size(1, 1500);
  std::vector<int32_t> random_calls;
  for (int i = 0; i < 400; ++i) random_calls.push_back(size(rng));
  struct Case {
    int32_t preset;
    int32_t seconds;
    std::vector<std::vector<int32_t>> cuts;
  };
  const std::vector<Case> cases = {
      {10, 2, {{1}, {7}, {64}, {511}, {512}, {513}, {4096}, random_calls}},  // every block runs
      {0, 1, {{511}, random_calls}},  {1, 1, {{511}, random_calls}},  {2, 1, {{511}, random_calls}},
      {5, 1, {{511}, random_calls}},  {6, 1, {{511}, random_calls}},  {7, 1, {{511}, random_calls}},
      {13, 1, {{511}, random_calls}}, {14, 1, {{511}, random_calls}},
  };
  for (const Case& c : cases) {
    std::vector<float> input(512, 0.0f);
    const std::vector<float> tone = phrase(c.seconds * kRate);
    input.insert(input.end(), tone.begin(), tone.end());
    auto render = [&](std::vector<int32_t> calls) {
      calls.insert(calls.begin(), 512);
      return Amp(c.preset, false).run(input, calls);
    };
    const std::vector<float> whole = render({static_cast<int32_t>(input.size())});
    ASSERT_GT(peak_of(whole, 0, whole.size()), 0.01) << "preset " << c.preset;
    for (const std::vector<int32_t>& cut : c.cuts)
      EXPECT_TRUE(render(cut) == whole) << "preset " << c.preset << ", calls of " << cut[0] << (cut.size() > 1 ? " ..." : "");
  }
}

// NaN becomes 0 and values beyond full scale (infinities, 1e30) the nearest end, denormals
// vanish: the output is finite and exactly that of the input so cleaned. After the burst the
// output falls to the level that any loud input leaves: the integer filters do not decay to
// exact zero (the 50 Hz input filter keeps a residue of some hundred 2^-31 steps, which the
// overdrive raises, and the room's feedback rings at about -96 dBFS), so the samples a clean
// run gives are not found again, only their level.
TEST(Render, HostileInputIsSaturatedAndDiesAway) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 1e-40f, -1e-40f, 1.0f, -1.0f, 0.9f};
  constexpr size_t kBurst = 48 * 512, kSilence = 375 * 512;  // half a second, then four
  std::vector<float> hostile(kBurst + kSilence, 0.0f), cleaned(kBurst);
  for (size_t k = 0; k < kBurst; ++k) {
    hostile[k] = (k / 97) % 2 ? bad[(k / 7) % std::size(bad)] : 4 * std::sin(0.05f * static_cast<float>(k));
    cleaned[k] = std::isnan(hostile[k]) || std::fabs(hostile[k]) < 1e-30f ? 0.0f : std::clamp(hostile[k], -1.0f, 1.0f);
  }
  for (int32_t p = 0; p < KX_Application::kPresets; ++p) {
    const std::vector<float> out = Amp(p, false).run(hostile, {512});
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); })) << "preset " << p;
    // The graph sees only the converted input: the same during the burst, the same ever after.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * kBurst, Amp(p, false).run(cleaned, {512}).begin()))
        << "preset " << p;
    EXPECT_LT(db(peak_of(out, out.size() - kRate, out.size())), -90.0) << "preset " << p;
  }
}
