// The blocks that keep state, at the rates a host can set: driven beyond full scale and then
// left in silence, what they hold dies away instead of folding over into a full-scale ring;
// and the band-pass keeps its poles inside the unit circle at every rate from 8 to 384 kHz,
// with the formulas' own coefficients wherever those are stable.
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>

#include "KX/Filter.h"
#include "block_fixture.h"

namespace {

using Stability = Block_fixture;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The band-pass settings of the amplifier, at the ends of their parameters' ranges: input
// filter, detector, tone prefilter, fixed and oversampled (x8) post-filters, middle band,
// speaker bands and room tone.
struct Band {
  long double f, q;
  int32_t factor;  // clock multiple
};
const Band kBands[] = {
    {50, 0.707L, 1},   {15, 0.707L, 1},   {100, 0.707L, 1},  {200, 0.9L, 1},   {200, 0.4L, 1},   {1500, 0.9L, 1},
    {1500, 0.4L, 1},   {1500, 0.707L, 1}, {5000, 0.707L, 8}, {115, 0.65L, 1},  {4895, 0.87L, 1}, {400, 0.3L, 1},
    {1000, 0.3L, 1},   {400, 0.9L, 1},    {1000, 0.9L, 1},   {8400, 0.84L, 1}, {5940.59L, 0.84L, 1},
    {4201.27L, 0.84L, 1}, {2971.19L, 0.84L, 1}, {2101.27L, 0.84L, 1}, {32.89L, 0.84L, 1}, {100, 0.4L, 1},
    {3000, 0.4L, 1},   {3000, 0.9L, 1},   {100, 0.9L, 1},
};

// The formulas' words, the low 32 bits of each value times 2^32, truncated.
KX_Bapass_words formula(long double f, long double q, long double fs) {
  const long double wA = 2 * kPi * f * q, wB = 2 * kPi * f / q;
  const long double E = fs * ((wB - wA) / (wB * wA)) * 0.5L, F = fs * fs / (wB * wA);
  const auto word = [&](long double v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v / (E + F) * 4294967296.0L)));
  };
  return {word(2 * E + 1), word(2 * E), word(E)};
}

// The largest magnitude of the roots of z^2 - (2 - g1) z + (1 - g2), with the factors
// g = 2 floor(c / 2) / 2^32 the kernel multiplies by.
long double pole_radius(const KX_Bapass_words& w) {
  const long double a1 = 2 - (w.c1 / 2) * 2 / 4294967296.0L, a2 = 1 - (w.c2 / 2) * 2 / 4294967296.0L;
  const std::complex<long double> root = std::sqrt(std::complex<long double>(a1 * a1 - 4 * a2));
  return std::max(std::abs((a1 + root) / 2.0L), std::abs((a1 - root) / 2.0L));
}

bool same(const KX_Bapass_words& a, const KX_Bapass_words& b) { return a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3; }

TEST(BapassWords, PolesStayInsideAtEveryRateAndTheDesignRatesKeepTheFormulas) {
  for (int32_t rate = 8000; rate <= 384000; rate += 1000) {
    for (const Band& b : kBands) {
      const long double fs = static_cast<long double>(rate) * b.factor;
      const KX_Bapass_words w = KX_bapass_words(b.f, b.q, fs);
      ASSERT_LT(pole_radius(w), 1.0L) << b.f << " Hz, q " << static_cast<double>(b.q) << " at " << fs;
    }
  }
  // Where the sound is designed, the formulas' words stand, wrapped ones included (8400 Hz at
  // 44.1 and 48 kHz).
  for (const int32_t rate : {44100, 48000, 88200, 96000, 176400, 192000})
    for (const Band& b : kBands) {
      const long double fs = static_cast<long double>(rate) * b.factor;
      EXPECT_TRUE(same(KX_bapass_words(b.f, b.q, fs), formula(b.f, b.q, fs))) << b.f << " Hz at " << fs;
    }
  // Settings no parameter gives: corners in the wrong order, a negative centre, centres
  // beyond the clock's reach or far below it, not-a-number.
  const long double hostile[][2] = {{5000, 1.5L}, {5000, -0.5L}, {-300, 0.707L}, {30000, 0.707L}, {1e9L, 0.5L},
                                    {0.01L, 0.707L}, {1e-30L, 0.5L}, {300, 0.999999L}, {NAN, 0.5L}, {300, NAN}};
  for (const int32_t rate : {8000, 22050, 48000, 384000})
    for (const auto& h : hostile) {
      const KX_Bapass_words w = KX_bapass_words(h[0], h[1], rate);
      EXPECT_LT(pole_radius(w), 1.0L) << static_cast<double>(h[0]) << " Hz, q " << static_cast<double>(h[1]) << " at "
                                      << rate;
    }
}

// Gain of a block for a sine of `hz` at clock fs, in steady state: the peak of the last
// tenth of a second over the amplitude.
double gain(Block_fixture& t, const std::string& command, int32_t fs, double hz) {
  constexpr int kBlock = 500;
  constexpr double kAmplitude = 1 << 28;
  KX_Buffer* in = t.buffer(kBlock);
  KX_Buffer* out = t.buffer(kBlock);
  KX_Effect* block = t.make(command.c_str(), in, out, fs);
  const int blocks = fs / kBlock;  // one second
  int64_t peak = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int j = 0; j < kBlock; ++j)
      in->primary[j] = static_cast<int32_t>(std::lround(kAmplitude * std::sin(2 * kPi * hz * (b * kBlock + j) / fs)));
    block->process();
    if (b >= blocks - blocks / 10)
      for (int j = 0; j < kBlock; ++j) peak = std::max(peak, std::abs(int64_t{out->primary[j]}));
  }
  return static_cast<double>(peak) / kAmplitude;
}

// Speaker bands at 24 kHz. The 4201 Hz band, whose formula's poles lie outside there, still
// band-passes, with unit gain at the highest centre the clock carries (about fs / 7), and
// lets through little of the low and high ends; the 8400 Hz band, above fs / 5, is left out.
TEST_F(Stability, LimitedBandPassesPassTheCentreTheRateCarries) {
  constexpr int32_t fs = 24000;
  const auto response = [&](double f) {
    const std::string command = "KX_Effect_Bapass -i %o -o %o -q .84 -f " + std::to_string(f) + " -clock %i";
    double best = 0, centre = 0;
    for (double hz = 500; hz <= 11500; hz += 250) {
      const double g = gain(*this, command, fs, hz);
      if (g > best) best = g, centre = hz;
    }
    return std::pair{best, centre};
  };
  const auto [best, centre] = response(4201);
  EXPECT_NEAR(best, 1.0, 0.03);
  EXPECT_GT(centre, fs / 8.0);
  EXPECT_LT(centre, fs / 6.0);
  const std::string command = "KX_Effect_Bapass -i %o -o %o -q .84 -f 4201 -clock %i";
  EXPECT_LT(gain(*this, command, fs, 100), 0.1);
  EXPECT_LT(gain(*this, command, fs, 11900), 0.3);
  EXPECT_EQ(response(8400).first, 0.0);
}

// The hostile inputs: full-scale noise, a square at -6 dBFS, a full-scale sine near the top
// of the band, a step to full scale, a train of full-scale impulses.
Samples hostile(int kind, int32_t n, int32_t fs) {
  Samples x = Block_fixture::noise(n, INT32_MAX, 5);
  for (int32_t j = 0; j < n; ++j) {
    if (kind == 1) x[j] = (j * 3000 / fs) % 2 ? 1 << 30 : -(1 << 30);
    if (kind == 2) x[j] = static_cast<int32_t>(INT32_MAX * std::sin(2 * kPi * 0.375L * j));
    if (kind == 3) x[j] = INT32_MAX;
    if (kind == 4) x[j] = j % 97 ? 0 : INT32_MIN;
  }
  return x;
}

// Every block that keeps state, as the amplifier sets it, at the clocks where it runs: a
// quarter second of each hostile input, then two seconds of silence, after which the output
// is down to the small residue that integer arithmetic leaves (below 2^16, -90 dB).
TEST_F(Stability, StateDiesAwayAfterHostileBursts) {
  struct Row {
    const char* command;
    int32_t clock;
  };
  const Row rows[] = {
      {"KX_Effect_Hipass -i %o -o %o -f 50 -clock %i", 48000},
      {"KX_Effect_Lopass -i %o -o %o -f 629 -clock %i", 8000},
      {"KX_Effect_Bapass -i %o -o %o -f 50 -q .707 -clock %i", 48000},
      {"KX_Effect_Bapass -i %o -o %o -f 50 -q .707 -clock %i", 384000},
      {"KX_Effect_Bapass -i %o -o %o -f 8400 -q .84 -clock %i", 48000},
      {"KX_Effect_Bapass -i %o -o %o -f 8400 -q .84 -clock %i", 24000},
      {"KX_Effect_Bapass -i %o -o %o -f 4895 -q .87 -clock %i", 21000},
      {"KX_Effect_Bapass -i %o -o %o -f 25.9 -q .707 -clock %i", 192000},
      {"KX_Effect_Ampdet -i %o -o %o -f1 100 -f2 2 -clock %i", 8000},
      {"KX_Effect_Deline -i %o -g % -go %o -gf 1 -ga 1 -d % -dt .005 -da .95 -clock %i", 48000},
      {"KX_Effect_Deline -i %o -g % -d % -dt .008 -da 1 -gf -.3 -g % -go %o -d % -dt .0 -da 1 -clock %i", 44100},
      {"KX_Effect_Deline -i %o -g % -go %o -d % -dt .0 -da 1 -d % -dt .02 -da 1 -d % -dt .04 -da -1 -clock %i", 96000},
      {"KX_Effect_Shift -i %o -o %o -s -200 -clock %i", 48000},
      {"KX_Effect_Shift -i %o -o %o -s -122 -clock %i", 384000},
  };
  constexpr int32_t kBlock = 512;
  for (const Row& row : rows)
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(std::string(row.command) + " at " + std::to_string(row.clock) + ", input " + std::to_string(kind));
      KX_Buffer* in = buffer(kBlock);
      KX_Buffer* out = buffer(kBlock);
      KX_Effect* block = make(row.command, in, out, row.clock);
      const auto run = [&](const Samples& x) {
        int64_t peak = 0;
        for (size_t at = 0; at < x.size(); at += kBlock) {
          std::copy_n(x.begin() + static_cast<ptrdiff_t>(at), kBlock, in->primary);
          if (!block->prepared) block->prepare();
          block->process();
          for (int j = 0; j < kBlock; ++j) peak = std::max(peak, std::abs(int64_t{out->primary[j]}));
        }
        return peak;
      };
      const int32_t quarter = (row.clock / 4 + kBlock - 1) / kBlock * kBlock;
      run(hostile(kind, quarter, row.clock));
      run(Samples(static_cast<size_t>(8 * quarter - kBlock), 0));
      const int64_t residue = run(Samples(kBlock, 0));
      EXPECT_LT(residue, 1 << 16);
    }
}

// A low band at a high clock, as the room's tone filter at 96 kHz, after a burst, fed only the
// residue of a few hundred steps that the room's tail stages leave: the plain recursion's
// floors held such a filter some 10^4 steps away from what it should give, for good (its
// dead band); once the input has added next to nothing for kRingDown samples, it follows the
// exact recursion (of its own coefficients, in extended precision) within a few steps. The
// same input through another filter cut into other blocks (one sample, odd lengths, blocks
// longer than kRingDown) gives the same samples.
TEST_F(Stability, BandPassRingsDownBelowItsDeadBandWhateverTheBlocks) {
  const struct {
    const char* settings;
    int32_t clock;
  } cases[] = {{"-f 100 -q .44", 96000}, {"-f 50 -q .707", 384000}, {"-f 15 -q .707", 384000}, {"-f 32.89 -q .84", 192000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " at " + std::to_string(c.clock));
    Samples x = noise(2 * c.clock, 300, 8);  // two seconds of residue
    const Samples loud = noise(c.clock / 10, INT32_MAX, 9);
    std::copy(loud.begin(), loud.end(), x.begin());
    const Samples again = noise(1000, 1 << 28, 10);  // and a note in the middle of it
    std::copy(again.begin(), again.end(), x.begin() + c.clock);
    const int32_t longest = 40000;
    const auto play = [&](const std::vector<int32_t>& cuts) {
      KX_Buffer* in = buffer(longest);
      KX_Buffer* out = buffer(longest);
      KX_Effect* bp = make((std::string("KX_Effect_Bapass -i %o -o %o -clock %i ") + c.settings).c_str(), in, out, c.clock);
      Samples y;
      for (size_t at = 0, i = 0; at < x.size(); ++i) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(x.size() - at, static_cast<size_t>(cuts[i % cuts.size()])));
        in->length_setting = out->length_setting = n;
        std::copy_n(x.begin() + static_cast<ptrdiff_t>(at), n, in->primary);
        bp->process();
        y.insert(y.end(), out->primary, out->primary + n);
        at += static_cast<size_t>(n);
      }
      return y;
    };
    const Samples whole = play({512});
    const auto* bp = static_cast<KX_Effect_Bapass*>(objects.back());
    const long double g1 = (bp->c1 / 2) * 2 / 4294967296.0L, g2 = (bp->c2 / 2) * 2 / 4294967296.0L;
    const long double g3 = (bp->c3 / 2) * 2 / 4294967296.0L;
    long double y1 = 0, y2 = 0, off = 0;
    for (size_t j = 0; j < x.size(); ++j) {
      const long double y = (2 - g1) * y1 - (1 - g2) * y2 + g3 * (static_cast<long double>(x[j]) - (j >= 2 ? x[j - 2] : 0));
      y2 = y1, y1 = y;
      if (j + 4096 >= x.size()) off = std::max(off, std::fabs(whole[j] - y));
    }
    EXPECT_LT(off, 4);
    EXPECT_EQ(play({1, 7, longest, 333, 32768, 4096}), whole);
  }
}

}  // namespace
