#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "KX/Shift.h"
#include "block_fixture.h"

namespace {

using Signal = std::vector<int32_t>;

// One soundpipe and one input buffer; each shifter writes its own output buffer, so that
// several can run side by side on the same input.
class Shifters : public Block_fixture {
 protected:
  struct Head {
    KX_Effect_Shifter* block;
    KX_Buffer* out;
    Signal got;
  };

  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  std::vector<Head> heads;

  void SetUp() override {
    pipe = Block_fixture::make<KX_Soundpipe>("KX_Soundpipe -bl 512");
    in = Block_fixture::make<KX_Buffer>("KX_Buffer");
  }
  // The blocks and their outputs go first; the fixture deletes the input and the soundpipe.
  void TearDown() override {
    for (Head& h : heads) drop(h);
  }
  static void drop(Head& h) {
    if (!h.block) return;
    KX_command("%o -delete", h.block);
    KX_command("%o -delete", h.out);
    h.block = nullptr;
  }

  // Creates "<cls> -i in -o <own output> <settings>" and returns its index.
  size_t make(const char* cls, const std::string& settings = "", const char* out_setting = "KX_Buffer") {
    Head h{nullptr, nullptr, {}};
    EXPECT_EQ(KX_command(out_setting, &h.out), KX_OK);
    const std::string command = std::string(cls) + " -i %o -o %o" + (settings.empty() ? "" : " " + settings);
    EXPECT_EQ(KX_command(command.c_str(), &h.block, in, h.out), KX_OK);
    heads.push_back(h);
    return heads.size() - 1;
  }

  // Feeds x in blocks of `chunk` samples and collects every live shifter's output.
  void run(const Signal& x, int32_t chunk = 512) {
    for (size_t at = 0; at < x.size(); at += chunk) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(chunk, x.size() - at));
      pipe->block_length = n;
      std::copy_n(x.begin() + at, n, in->primary);
      pipe->process();
      for (Head& h : heads)
        if (h.block) h.got.insert(h.got.end(), h.out->primary, h.out->primary + std::min(n, h.out->n));
    }
    pipe->block_length = 512;  // buffers created later get full storage
  }
};

// --- a slow reference of both shifters, on the whole history instead of rings ---

int64_t at(const std::vector<int64_t>& h, int64_t t) { return t >= 0 ? h[t] : 0; }

// The history value a / 16384 samples before t, interpolated with exact products; `narrow`
// drops the samples' low 14 bits first, as the 32-bit read does.
int64_t delayed(const std::vector<int64_t>& h, int64_t t, int64_t a, bool narrow) {
  const int64_t q = a / 16384, b = a % 16384;
  const int64_t older = at(h, t - q - 1), newer = at(h, t - q);
  if (narrow) return b * (older >> 14) + (16384 - b) * (newer >> 14);
  return (older * b + newer * (16384 - b)) >> 14;
}

int64_t truncated(long double v) { return static_cast<int64_t>(std::clamp(v, -2147483648.0L, 2147483647.0L)); }

// Both shifters with the weights in long double. The phase after t + 1 samples is
// phase0 + rate (t + 1) mod P; Shift's echo sits P / (1 - rate / 16384) behind, and from a rate
// of 16384 on it has none.
Signal reference(const Signal& x, int64_t P, int64_t phase0, int64_t rate, bool plain) {
  const long double pi = std::numbers::pi_v<long double>;
  const bool echo = rate < 16384;
  const int64_t tap = echo ? truncated(P / (1 - rate / 16384.0L)) : 0;
  std::vector<int64_t> h(x.begin(), x.end()), z(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    const int64_t phase = ((phase0 + rate * static_cast<int64_t>(t + 1)) % P + P) % P;
    const long double w1 = std::pow(std::sin(pi * phase / (2 * P)), 2.0L);
    const long double w2 = std::pow(std::sin(pi * (phase + P) / (2 * P)), 2.0L);
    long double y = delayed(h, t, phase, plain) * w1 + delayed(h, t, phase + P, plain) * w2;
    if (!plain) {
      const long double wmax = std::max(w1, w2), r = std::min(w1, w2) / wmax;
      y = y / wmax - (echo ? delayed(z, t, tap, false) * r : 0);
    }
    z[t] = truncated(y);
  }
  return Signal(z.begin(), z.end());
}

// --- tests ---

// Against the reference, on noise. With rate 0 the phase stands still: each output is the input
// at the two fixed delays phase / 16384 and (phase + P) / 16384 samples, weighted by constant
// sine-squared weights (Shift then normalises and subtracts its echo); moving phases sweep the
// delays and the weights, and Shift runs without its echo from a rate of 16384 on.
TEST_F(Shifters, MatchTheReference) {
  struct Case {
    int32_t clock;  // 0: none set, P stays 0x800000
    int64_t P, phase, rate;
  };
  const Case cases[] = {
      {0, 0x800000, 5 * 16384 + 1234, 0},  // first head weak: w1 < w2
      {44100, 7707033, 6165626, 0},        // 0.8 P: w1 > w2
      {96000, 16777216, 16777216 / 4, 0},  {44100, 7707033, 1000, -700},
      {0, 0x800000, 0, 300},               {44100, 7707033, 77, 16384},
      {0, 0x800000, 12345, 20000},
  };
  const Signal x = noise(10000, 1 << 30, 7);  // longer than the rings: the echo reads what came round
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clock) + " " + std::to_string(c.rate));
    std::string settings = "-p " + std::to_string(c.phase) + " -s " + std::to_string(c.rate);
    if (c.clock) settings += " -clock " + std::to_string(c.clock);
    const size_t shift = make("KX_Effect_Shift", settings), nshift = make("KX_Effect_Nshift", settings);
    run(x);
    const Signal want_shift = reference(x, c.P, c.phase, c.rate, false);
    const Signal want_nshift = reference(x, c.P, c.phase, c.rate, true);
    for (size_t t = 0; t < x.size(); ++t) {
      ASSERT_NEAR(heads[shift].got[t], want_shift[t], 2) << "t=" << t;
      ASSERT_NEAR(heads[nshift].got[t], want_nshift[t], 1) << "t=" << t;
    }
    drop(heads[shift]);
    drop(heads[nshift]);
  }
}

// Fast sweeps downward bring Shift's echo within a few samples (P / 21 is 24.4 samples at
// rate -20 * 16384) or under one (at the most negative rate the tap is 63 / 16384 samples, and
// its older neighbour is the previous output): each echo is read after the output it needs.
// Shorter than the rings, as the reference takes an echo under one sample from the output not
// yet made (zero) where the ring holds what came round.
TEST_F(Shifters, ShortEchoesFollowTheReference) {
  const Signal x = noise(6000, 1 << 30, 13);
  for (const int64_t rate : {int64_t{-20 * 16384}, int64_t{INT32_MIN}}) {
    SCOPED_TRACE(rate);
    const size_t shift = make("KX_Effect_Shift", "-p 4321 -s " + std::to_string(rate));
    run(x);
    const Signal want = reference(x, 0x800000, 4321, rate, false);
    for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(heads[shift].got[t], want[t], 2) << "t=" << t;
    drop(heads[shift]);
  }
}

// At phase 0 only the second head sounds (w1 = 0, w2 = 1 exactly), P / 16384 samples late: an
// impulse of 1000 * 16384 comes out split between samples q and q + 1 by the fraction b of P.
TEST_F(Shifters, SweepLengthFollowsTheClock) {
  struct Case {
    int32_t clock;
    int32_t P;  // fs * 8388608 / 48000, truncated, at most 8191 * 8192
  };
  // From 383954 Hz on the sweep stays at the longest the ring holds, 8191 * 8192 (4095.5
  // samples), so that the second head and its neighbour never read past the ring.
  const Case cases[] = {{0, 0x800000},         {48000, 0x800000}, {44100, 7707033},   {352800, 61656268},
                        {383953, 67100650},    {384000, 67100672}, {768000, 67100672}, {8000, 1398101}};
  Signal x(4200, 0);
  x[0] = 1000 * 16384;
  for (const char* cls : {"KX_Effect_Shift", "KX_Effect_Nshift"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cls) + " " + std::to_string(c.clock));
      const size_t i = make(cls, c.clock ? "-clock " + std::to_string(c.clock) : "");
      EXPECT_EQ(heads[i].block->period, static_cast<uint32_t>(c.P));
      run(x);
      const int32_t q = c.P / 16384, b = c.P % 16384;
      Signal want(x.size(), 0);
      want[q] = 1000 * (16384 - b);
      want[q + 1] = 1000 * b;
      EXPECT_EQ(heads[i].got, want);
      drop(heads[i]);
    }
}

// Shift blends in 64 bits and keeps every bit; Nshift drops the low 14 bits of each sample
// before its 32-bit products. A constant input read through the fractional head (b = 6553).
TEST_F(Shifters, ReadArithmeticWideAndNarrow) {
  struct Case {
    int32_t x, narrow;
  };
  const Case cases[] = {
      {100003, 6 * 16384},         {-100003, -7 * 16384},  // the shift rounds toward minus infinity
      {16383, 0},                  {-1, -16384},
      {INT32_MAX, 131071 * 16384}, {INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const size_t shift = make("KX_Effect_Shift", "-clock 44100"), nshift = make("KX_Effect_Nshift", "-clock 44100");
    run(Signal(1024, c.x));
    EXPECT_EQ(heads[shift].got.back(), c.x);
    EXPECT_EQ(heads[nshift].got.back(), c.narrow);
    drop(heads[shift]);
    drop(heads[nshift]);
  }
}

// A constant rate moves each head's delay by rate / 16384 samples per sample: the pitch moves by
// 1 - rate / 16384. The input's period divides P / 16384 = 512 samples, so the two heads read the
// same wave and the output is a clean sine whose zero crossings can be counted.
TEST_F(Shifters, RateChangesThePitch) {
  const int32_t period = 64, length = 200000, settle = 4096;
  Signal x(length);
  for (int32_t t = 0; t < length; ++t) x[t] = static_cast<int32_t>(std::lround((1 << 29) * std::sin(2 * std::numbers::pi * (t + 0.3) / period)));
  auto crossings = [&](const Signal& y) {
    int32_t count = 0;
    for (int32_t t = settle + 1; t < length; ++t) count += y[t - 1] < 0 && y[t] >= 0;
    return count;
  };
  for (int32_t rate : {-4096, -1638, 1638, 3000, 4096}) {
    SCOPED_TRACE(rate);
    const std::string settings = "-s " + std::to_string(rate);
    const size_t shift = make("KX_Effect_Shift", settings), nshift = make("KX_Effect_Nshift", settings);
    run(x);
    const double want = (length - settle - 1.0) / period * (1 - rate / 16384.0);
    EXPECT_NEAR(crossings(heads[shift].got), want, want * 0.002);
    EXPECT_NEAR(crossings(heads[nshift].got), want, want * 0.002);
    drop(heads[shift]);
    drop(heads[nshift]);
  }
}

// Nothing in the kernels depends on where a run is cut into blocks.
TEST_F(Shifters, BlockSplitDoesNotMatter) {
  const Signal x = noise(2500, 1 << 30, 3);
  for (const char* cls : {"KX_Effect_Shift", "KX_Effect_Nshift"}) {
    SCOPED_TRACE(cls);
    Signal whole;
    for (int32_t chunk : {512, 1, 7, 333}) {
      const size_t i = make(cls, "-s -700 -p 3333 -clock 44100");
      run(x, chunk);
      if (whole.empty()) whole = heads[i].got;
      else EXPECT_EQ(heads[i].got, whole) << "chunk " << chunk;
      drop(heads[i]);
    }
  }
}

TEST_F(Shifters, ResetClearsTheRingsAndKeepsThePhase) {
  const size_t i = make("KX_Effect_Shift", "-s 300 -p 1000");
  run(noise(700, 1 << 30, 5));
  KX_Effect_Shifter* s = heads[i].block;
  const int32_t phase = s->phase, write_index = s->write_index;
  s->reset();
  EXPECT_EQ(s->phase, phase);
  EXPECT_EQ(s->write_index, write_index);
  heads[i].got.clear();
  run(Signal(1024, 0));
  EXPECT_EQ(heads[i].got, Signal(1024, 0));
}

TEST_F(Shifters, ParametersReadTheirValues) {
  const size_t i = make("KX_Effect_Nshift");
  KX_Effect_Shifter* s = heads[i].block;
  int32_t rate = 0, phase = 0;
  void *input = nullptr, *output = nullptr;
  ASSERT_EQ(KX_command("%o -s 12.7 -s -p -12.7 -p -i -o", s, &rate, &phase, &input, &output), KX_OK);
  EXPECT_EQ(rate, 12);
  EXPECT_EQ(phase, -12);
  EXPECT_EQ(input, in);
  EXPECT_EQ(output, heads[i].out);
  ASSERT_EQ(KX_command("%o -s 0x10 -s -p 3e9 -p", s, &rate, &phase), KX_OK);
  EXPECT_EQ(rate, 16);
  EXPECT_EQ(phase, INT32_MAX);  // a float beyond the range saturates
}

// Rates at and beyond +-16384 (the echo tap of Shift would be infinite or negative), phases far
// outside [0, P), extreme clocks and an output shorter than the input stay inside every ring and
// buffer; the phase is back in [0, P) after a block.
TEST_F(Shifters, HostileSettingsStayInRange) {
  const char* const settings[] = {
      "-s 16384",           "-s -16384",           "-s 20000 -p -5", "-s 2147483647 -p 2147483647",
      "-s -2147483648",     "-p -2147483648",      "-clock 1 -s 9999", "-clock 2147483647 -s -30000",
      "-clock -48000 -s 5", "-clock 8000 -p 2000000000",
  };
  const Signal x = noise(1500, 1 << 30, 11);
  for (const char* cls : {"KX_Effect_Shift", "KX_Effect_Nshift"})
    for (const char* setting : settings) {
      SCOPED_TRACE(std::string(cls) + " " + setting);
      const size_t i = make(cls, setting);
      const size_t short_out = make(cls, setting, "KX_Buffer -l 8");
      KX_Buffer* small = heads[short_out].out;
      std::fill_n(small->alternate, small->n, 0x5A5A5A5A);  // a write past the output would land here
      run(x);
      EXPECT_EQ(Signal(small->alternate, small->alternate + small->n), Signal(small->n, 0x5A5A5A5A));
      for (size_t h : {i, short_out}) {
        const KX_Effect_Shifter* s = heads[h].block;
        EXPECT_GE(s->phase, 0);
        EXPECT_LT(static_cast<uint32_t>(s->phase.load()), s->period.load());
        EXPECT_GE(s->period, 1u);
      }
      drop(heads[i]);
      drop(heads[short_out]);
    }
}

}  // namespace
