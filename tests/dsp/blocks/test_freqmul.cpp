#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "KX/Fixed.h"
#include "KX/Freqmul.h"
#include "block_fixture.h"

namespace {

using Signal = std::vector<int32_t>;

// One soundpipe and one input buffer; every multiplier gets its own output buffer, which is
// filled with `before` ahead of each block (the multipliers write their outputs directly).
class Multipliers : public Block_fixture {
 protected:
  struct Unit {
    KX_Effect* block;
    KX_Buffer* out;
    Signal got;
  };

  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  std::deque<Unit> units;  // stable references

  void SetUp() override {
    pipe = Block_fixture::make<KX_Soundpipe>("KX_Soundpipe -bl 512");
    in = Block_fixture::make<KX_Buffer>("KX_Buffer");
  }
  // The blocks and their outputs go first; the fixture deletes the input and the soundpipe.
  void TearDown() override {
    for (Unit& u : units) {
      KX_command("%o -delete", u.block);
      KX_command("%o -delete", u.out);
    }
  }

  Unit& make(const std::string& command, const char* out_setting = "KX_Buffer") {
    Unit u{nullptr, nullptr, {}};
    EXPECT_EQ(KX_command(out_setting, &u.out), KX_OK);
    EXPECT_EQ(KX_command((command + " -i %o -o %o").c_str(), &u.block, in, u.out), KX_OK);
    units.push_back(u);
    return units.back();
  }

  // Feeds x in blocks of 512 samples; before[j] is what each output holds before a block.
  void run(const Signal& x, const std::function<int32_t(size_t)>& before = [](size_t) { return 0; }) {
    for (size_t at = 0; at < x.size(); at += 512) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(512, x.size() - at));
      pipe->block_length = n;
      std::copy_n(x.begin() + at, n, in->primary);
      for (Unit& u : units)
        for (int32_t j = 0; j < u.out->n; ++j) u.out->primary[j] = before(at + j);
      pipe->process();
      for (Unit& u : units) u.got.insert(u.got.end(), u.out->primary, u.out->primary + std::min(n, u.out->n));
    }
    pipe->block_length = 512;  // buffers created later get full storage
  }
};

Signal sine(size_t n, double period, double amplitude = 1 << 30) {
  Signal x(n);
  for (size_t t = 0; t < n; ++t) x[t] = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * t / period + 0.1)));
  return x;
}

// The ring and the period start of either multiplier.
struct Ring {
  const int32_t* ring;
  int32_t period_start;
};
Ring ring_of(KX_Effect* block) {
  if (auto* f = dynamic_cast<KX_Effect_Freqmul*>(block)) return {f->ring, f->period_start};
  auto* f = dynamic_cast<KX_Effect_Nefreqmul*>(block);
  return {f->ring, f->period_start};
}

int32_t upward_crossings(const Signal& y, size_t from) {
  int32_t count = 0;
  for (size_t t = from + 1; t < y.size(); ++t) count += y[t - 1] < 0 && y[t] >= 0;
  return count;
}

// A falling signal that stays negative has no upward crossing, so nothing is repeated: the
// ring holds sample t at position t + 1 (latest lap wins, 0 where nothing was written yet) and
// the reader takes every second position, starting lead = fs * latency + n * k behind the read
// position, which itself moves 2 * 512 per block.
TEST_F(Multipliers, WithoutCrossingsReadsTheRingAtTwiceTheSpeed) {
  constexpr int64_t kRing = 16384, n = 512;
  const Unit& u = make("KX_Effect_Freqmul -clock 44100");
  Signal x(40 * n);
  for (size_t t = 0; t < x.size(); ++t) x[t] = -1 - static_cast<int32_t>(t);
  run(x);
  // 0.02 as a float lies just below 0.02: 44100 * latency = 881.99998..., truncated with n * k.
  const int64_t lead = static_cast<int64_t>(44100.0L * 0.02f + n * 2);
  ASSERT_EQ(lead, 881 + 1024);
  for (int64_t b = 0; b < 40; ++b) {
    const int64_t written = (b + 1) * n;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t pos = (((2 * n * b - lead + 2 * j) % kRing) + kRing) % kRing;
      const int64_t t = written - 1 - ((((written - 1) - (pos - 1)) % kRing) + kRing) % kRing;  // latest t with t + 1 = pos
      const int32_t want = t >= 0 ? x[t] : 0;
      ASSERT_EQ(u.got[b * n + j], want) << "block " << b << " sample " << j;
    }
  }
}

// The ring after -2, 5, 10, -4, -8, 3 (worked out by hand). Sample t goes to position t + 1;
// the crossing at 5 repeats the period [0, -2] (position 0 was never written), the crossing at 3
// repeats [5, 10, -4, -8]. Freqmul copies; Nefreqmul with k = 4 writes a mirrored ramp
// w - (x + last) i / c, a copy, then the crossfade (i m + (c - i) w) / c, w being x + last minus
// the mirrored sample. With a clock the running slope (0.3 * 7 after the first crossing) rejects
// the steep second crossing, as only 4 of fs * latency = 960 samples have passed.
TEST_F(Multipliers, RepetitionsFollowEachAcceptedCrossing) {
  struct Case {
    const char* command;
    Signal ring;
  };
  const Case cases[] = {
      {"KX_Effect_Freqmul -k 3", {0, -2, 0, -2, 0, -2, 5, 10, -4, -8, 5, 10, -4, -8, 5, 10, -4, -8, 3}},
      {"KX_Effect_Nefreqmul -k 4",
       {0, -2, 5, 1, 0, -2, 5, 0, 5, 10, -4, -8, 3, 0, -12, -6, 5, 10, -4, -8, 3, 1, -9, -8, 3}},
      {"KX_Effect_Nefreqmul -k 4 -clock 48000", {0, -2, 5, 1, 0, -2, 5, 0, 5, 10, -4, -8, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) make(c.command);
  run({-2, 5, 10, -4, -8, 3});
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    const int32_t* ring = ring_of(units[i].block).ring;
    EXPECT_EQ(Signal(ring, ring + cases[i].ring.size()), cases[i].ring);
  }
}

// Nefreqmul (k 2, fs * latency = 960 samples) takes a crossing whose rise lies between rand and
// 1 times the running slope. After -2, 5 the slope is 0.3 * 7 = 2.1 and the ring holds 0, -2
// and the crossfaded repetition 5, 0, then 5, -1; the next crossing from -1 rises by x + 1.
TEST_F(Multipliers, NefreqmulTakesCrossingsThatFitTheRunningSlope) {
  struct Case {
    int32_t x;
    Signal ring;
  };
  const Case cases[] = {
      {1, {0, -2, 5, 0, 5, -1, 1, -3, 1}},  // rise 2: 0.95 of the slope, repeated as 1, -3
      {0, {0, -2, 5, 0, 5, -1, 0, 0, 0}},   // rise 1: 0.48, below rand
      {2, {0, -2, 5, 0, 5, -1, 2, 0, 0}},   // rise 3: 1.43, steeper than the slope
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const Unit& u = make("KX_Effect_Nefreqmul -clock 48000");
    run({-2, 5, -1, c.x});
    const int32_t* ring = ring_of(u.block).ring;
    EXPECT_EQ(Signal(ring, ring + c.ring.size()), c.ring);
  }
}

// A period of c samples repeated 15 times would need more than the ring: the repetitions fill
// only the Size - c free positions, so the period itself stays intact. Both runs cross at 0
// (c = 1, write moves to 16) and again c samples later, where write moves on by Size: back to 16.
TEST_F(Multipliers, LongPeriodsAreRepeatedOnlyIntoTheFreeRing) {
  struct Case {
    const char* command;
    int32_t c;
  };
  const Case cases[] = {{"KX_Effect_Freqmul -k 16", 2000}, {"KX_Effect_Nefreqmul -k 16", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Unit& u = make(c.command);
    Signal x(c.c + 1, -1);
    x[0] = x[c.c] = 0;
    run(x);
    const Ring r = ring_of(u.block);
    EXPECT_EQ(r.period_start, 16);
    Signal want(c.c, -1);  // the new crossing sample 0, then the period's -1s
    want[0] = 0;
    EXPECT_EQ(Signal(r.ring + 16, r.ring + 16 + c.c), want);
  }
}

// Each period between upward crossings is repeated k times and read k times faster: a slow
// sine comes out with k times as many crossings.
TEST_F(Multipliers, MultipliesTheFrequencyOfASlowSine) {
  struct Case {
    const char* command;
    int32_t k;
  };
  const Case cases[] = {
      {"KX_Effect_Freqmul -clock 48000", 2},   {"KX_Effect_Freqmul -clock 48000 -k 3", 3},
      {"KX_Effect_Nefreqmul -clock 48000", 2}, {"KX_Effect_Nefreqmul -clock 48000 -k 3", 3},
  };
  for (const Case& c : cases) make(c.command);
  const Signal x = sine(60000, 400);
  run(x);
  const size_t settle = 8192;
  const int32_t input = upward_crossings(x, settle);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_NEAR(upward_crossings(units[i].got, settle), cases[i].k * input, 2);
  }
}

// Nefreqmul honours the modes set and add and writes nothing in the others, while its reader
// moves on all the same: switched back to set, it plays what its twin in set mode plays.
TEST_F(Multipliers, NefreqmulWritesInModesSetAndAddOnly) {
  const Unit& set = make("KX_Effect_Nefreqmul -clock 44100");
  const Unit& add = make("KX_Effect_Nefreqmul -clock 44100 -mode add");
  Unit& sub = make("KX_Effect_Nefreqmul -clock 44100 -mode sub");
  auto pattern = [](size_t j) { return static_cast<int32_t>(j * 2654435761u); };
  const Signal x = sine(4096, 300);
  run(x, pattern);
  for (size_t t = 0; t < x.size(); ++t) {
    ASSERT_EQ(add.got[t], KX_wadd(pattern(t), set.got[t])) << t;
    ASSERT_EQ(sub.got[t], pattern(t)) << t;
  }
  KX_command("%o -mode set", sub.block);
  const size_t played = set.got.size();
  run(sine(1024, 300));
  EXPECT_EQ(Signal(sub.got.begin() + played, sub.got.end()), Signal(set.got.begin() + played, set.got.end()));
}

// Factors below 1 run as 1 and huge ones as 16. With k = 1 nothing repeats and the reader keeps
// pace: Freqmul is a delay of fs * latency + n + 1 samples, Nefreqmul of fs * latency * 1 + 1.
TEST_F(Multipliers, FactorIsKeptBetweenOneAndSixteen) {
  const Signal x = sine(12 * 512, 350);  // whole blocks: the delay below depends on n
  struct Case {
    const char* cls;
    const char* k;
    int32_t as;
  };
  const Case cases[] = {
      {"KX_Effect_Freqmul", "0", 1},       {"KX_Effect_Freqmul", "-5", 1},         {"KX_Effect_Freqmul", "1000000", 16},
      {"KX_Effect_Nefreqmul", "0", 1},     {"KX_Effect_Nefreqmul", "-2147483648", 1}, {"KX_Effect_Nefreqmul", "1000000", 16},
  };
  for (const Case& c : cases) {
    make(std::string(c.cls) + " -clock 8000 -k " + c.k);
    make(std::string(c.cls) + " -clock 8000 -k " + std::to_string(c.as));
  }
  run(x);
  for (size_t i = 0; i < units.size(); i += 2) {
    SCOPED_TRACE(std::string(cases[i / 2].cls) + " k " + cases[i / 2].k);
    EXPECT_EQ(units[i].got, units[i + 1].got);
    int32_t k = 0;
    KX_command("%o -k", units[i].block, &k);
    EXPECT_EQ(std::to_string(k), cases[i / 2].k);  // the setting itself stays as given
  }
  // 8000 * 0.02f = 159.99999...: 159 samples of latency.
  for (size_t i : {0u, 6u}) {
    const size_t delay = i == 0 ? 159 + 512 + 1 : 159 + 1;
    for (size_t t = 0; t < x.size(); ++t) ASSERT_EQ(units[i].got[t], t >= delay ? x[t - delay] : 0) << i << " " << t;
  }
}

// Periods too long to repeat k times, extreme clocks and slope settings, an output shorter
// than the input and a missing output: everything stays inside the rings and buffers (the
// sanitizers watch; a write past a short output would land in its alternate half), and
// without an output nothing runs.
TEST_F(Multipliers, HostileSettingsStayInsideTheRings) {
  const char* const commands[] = {
      "KX_Effect_Freqmul -clock 2147483647 -k 16",
      "KX_Effect_Nefreqmul -clock 2147483647 -k 16",
      "KX_Effect_Nefreqmul -clock 48000 -k 16 -rand -1e30 -stab 1e30",
  };
  for (const char* command : commands) {
    make(command);
    make(command, "KX_Buffer -l 8");
  }
  KX_Effect* orphan = nullptr;
  ASSERT_EQ(KX_command("KX_Effect_Freqmul -i %o", &orphan, in), KX_OK);
  Signal x(12000);  // 3000-sample periods: 16 of them fit in neither ring
  for (size_t t = 0; t < x.size(); ++t) x[t] = t % 3000 < 2999 ? -5 - static_cast<int32_t>(t % 7) : 100;
  std::mt19937 gen(9);
  std::uniform_int_distribution<int32_t> d(INT32_MIN, INT32_MAX);
  Signal loud(6000);
  for (int32_t& v : loud) v = d(gen);
  for (const Unit& u : units) std::fill_n(u.out->alternate, u.out->n, 0x5A5A5A5A);
  run(x);
  run(loud);
  for (const Unit& u : units) EXPECT_EQ(Signal(u.out->alternate, u.out->alternate + u.out->n), Signal(u.out->n, 0x5A5A5A5A));
  EXPECT_EQ(static_cast<KX_Effect_Freqmul*>(orphan)->write, 0);
  KX_command("%o -delete", orphan);
}

TEST_F(Multipliers, ParametersReadTheirValues) {
  const Unit& u = make("KX_Effect_Nefreqmul");
  int32_t k = 0;
  float rand = 0, stab = 0;
  ASSERT_EQ(KX_command("%o -k -rand -stab", u.block, &k, &rand, &stab), KX_OK);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(rand, 0.6f);
  EXPECT_EQ(stab, 0.7f);
  ASSERT_EQ(KX_command("%o -k 3.9 -k -rand 1 -rand -stab .25 -stab", u.block, &k, &rand, &stab), KX_OK);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(rand, 1.0f);  // an integer is converted
  EXPECT_EQ(stab, 0.25f);
}

}  // namespace
