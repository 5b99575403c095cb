#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KX/Deline.h"

namespace {

using Group = KX_Effect_Deline_Group;
using Tap = KX_Effect_Deline_Group_Delay;

constexpr int32_t kImpulse = 1 << 24;
// kImpulse through one tap of amplitude 1 (2147483647) and a group amplitude 1 (8388607):
// (2^24 * (2^31 - 1)) >> 31 = 2^24 - 1, then ((2^24 - 1) * (2^23 - 1)) >> 23 = 2^24 - 3.
constexpr int32_t kImpulseThrough = kImpulse - 3;

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A setting times its scale, truncated toward zero and saturated to 32 bits.
int32_t fixed(long double v, long double scale) {
  const long double x = std::trunc(v * scale);
  return x >= 2147483647.0L ? INT32_MAX : x <= -2147483648.0L ? INT32_MIN : static_cast<int32_t>(x);
}

// The network written plainly: a list of taps per group, one sample at a time, exact
// 64-bit products, the ring indexed modulo its size; each group's tap sum, each product and
// each feedback added to the line saturated to 32 bits.
struct Reference {
  struct Tap { int32_t delay, amplitude; };
  struct Group { std::vector<Tap> taps; int32_t gain, feedback; };
  std::vector<Group> groups;
  std::vector<int32_t> memory = std::vector<int32_t>(65536);
  int64_t position = 0;
  int saturated = 0;  // tap sums that left 32 bits

  // One input sample; the output value of every group.
  std::vector<int32_t> step(int32_t x) {
    std::vector<int32_t> y;
    int64_t a = x;
    for (const Group& g : groups) {
      int64_t exact = 0;
      for (const Tap& t : g.taps) exact += (int64_t{memory[(position + t.delay + 1) % 65536]} * t.amplitude) >> 31;
      const int64_t sum = saturate32(exact);
      saturated += sum != exact;
      y.push_back(saturate32((sum * g.gain) >> 23));
      a = saturate32(a + saturate32((sum * g.feedback) >> 23));
    }
    memory[position] = static_cast<int32_t>(a);
    position = (position + 65535) % 65536;
    return y;
  }
};

struct Deline : ::testing::Test {
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;

  void SetUp() override {
    ASSERT_EQ(KX_command("KX_Soundpipe -bl 512", &pipe), KX_OK);
    in = buffer();
  }
  void TearDown() override {
    while (pipe->effects.count) KX_command("%o -delete", pipe->effects.first()->data);
    while (pipe->buffers.count) KX_command("%o -delete", pipe->buffers.first()->data);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }

  // A buffer that follows the block length (-1, with storage for 512) or has a fixed length.
  KX_Buffer* buffer(int32_t length = -1) {
    KX_Buffer* b = nullptr;
    KX_command("%o -bl 512", pipe);
    EXPECT_EQ(KX_command("KX_Buffer -l %i", &b, length), KX_OK);
    return b;
  }
  template <class... Args>
  KX_Effect_Deline* deline(const std::string& command, Args... args) {
    KX_Effect_Deline* d = nullptr;
    EXPECT_EQ(KX_command(command.c_str(), &d, args...), KX_OK);
    return d;
  }
  // One run of the soundpipe over x.
  void run(const std::vector<int32_t>& x) {
    KX_command("%o -bl %i", pipe, static_cast<int>(x.size()));
    std::copy(x.begin(), x.end(), in->primary);
    pipe->process();
  }
  static std::vector<int32_t> impulse(size_t n, size_t at = 0) {
    std::vector<int32_t> x(n);
    x[at] = kImpulse;
    return x;
  }
  static std::vector<int32_t> samples(const KX_Buffer* b, int32_t n) { return {b->primary, b->primary + n}; }
  static Group* group(const KX_Effect_Deline* d, int index) {
    const KX_Chain_Item* i = d->groups.first();
    while (index--) i = i->next;
    return static_cast<Group*>(i->data);
  }
  static Tap* tap(const Group* g, int index) {
    const KX_Chain_Item* i = g->taps.first();
    while (index--) i = i->next;
    return static_cast<Tap*>(i->data);
  }
};

TEST_F(Deline, TapDelayCountsFromTheSampleWrittenLast) {
  struct Case { const char* time; int clock; size_t delay; };
  const Case cases[] = {
      {".0", 0, 1},          // float 0 seconds: the sample written just before
      {"10", 0, 11},         // an integer is a sample count
      {".008", 44100, 353},  // 0.008 s * 44100 = 352.8, truncated, plus one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    KX_Buffer* out = buffer();
    KX_Effect_Deline* d = deline(std::string("KX_Effect_Deline -i %o -clock %i -g % -go %o -d % -da 1 -dt ") + c.time,
                                 in, c.clock, out);
    run(impulse(512));
    std::vector<int32_t> expected(512);
    expected[c.delay] = kImpulseThrough;
    EXPECT_EQ(samples(out, 512), expected);
    KX_command("%o -delete", d);
  }
}

TEST_F(Deline, CommandConsumesItsCellsInOrder) {
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d = nullptr;
  Group* g = nullptr;
  Tap* t = nullptr;
  ASSERT_EQ(KX_command("KX_Effect_Deline -i %o -g -go %o -gf 0 -ga 1 -d -da 1 -mode set", &d, in, &g, out, &t), KX_OK);
  ASSERT_EQ(d->groups.count, 1);
  EXPECT_EQ(g, group(d, 0));
  EXPECT_EQ(d->current_group, g);
  EXPECT_EQ(t, tap(g, 0));
  EXPECT_EQ(d->input.load(), in);
  EXPECT_EQ(g->output.load(), out);
  EXPECT_EQ(g->output_amplitude.load(), 8388607);
  EXPECT_EQ(g->feedback.load(), 0);
  EXPECT_EQ(t->amplitude.load(), 2147483647);
  EXPECT_EQ(d->mode.load(), KX_Effect::SET);
  EXPECT_EQ(d->program_length, 6);

  // `%` creates without writing back: the next argument is the output, not a cell.
  KX_Effect_Deline* quiet = deline("KX_Effect_Deline -i %o -g % -go %o -d % -dt 3", in, out);
  ASSERT_EQ(quiet->groups.count, 1);
  EXPECT_EQ(group(quiet, 0)->output.load(), out);
  EXPECT_EQ(tap(group(quiet, 0), 0)->time.load(), 3.0f);

  // A reference selects; a value-less `da` clears the amplitude and reports it.
  Group* second = nullptr;
  int32_t amplitude = -1;
  ASSERT_EQ(KX_command("%o -g -g %o -ga 0.5 -d %o -da", d, &second, g, t, &amplitude), KX_OK);
  EXPECT_EQ(g->output_amplitude.load(), 4194303);  // 0.5 * 8388607, truncated
  EXPECT_EQ(second->output_amplitude.load(), 8388607);
  EXPECT_EQ(amplitude, 0);
  EXPECT_EQ(t->amplitude.load(), 0);
  EXPECT_EQ(d->program_length, 10);
}

TEST_F(Deline, ClearedGroupCompilesOnlyItsFreshTaps) {
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o -g % -go %o -d % -d % -d % -g % -d %", in, out);
  EXPECT_EQ(d->program_length, 4 + 2 * 3 + 4 + 2);
  ASSERT_EQ(KX_command("%o -g %o -gc -d % -dt 5 -da 1 -d % -dt 7", d, group(d, 0)), KX_OK);
  Group* g = group(d, 0);
  EXPECT_EQ(g->taps.count, 2);
  EXPECT_EQ(d->program_length, 4 + 2 * 2 + 4 + 2);
  run(impulse(16));
  const std::vector<int32_t> first(d->program.get(), d->program.get() + 8);
  EXPECT_EQ(first, (std::vector<int32_t>{5, 2147483647, 7, 0, -1, 8388607, 1, 0}));
  EXPECT_EQ(tap(g, 0)->time_word, &d->program[0]);
  EXPECT_EQ(tap(g, 1)->amplitude_word, &d->program[3]);
  std::vector<int32_t> expected(16);
  expected[6] = kImpulseThrough;
  EXPECT_EQ(samples(out, 16), expected);
}

TEST_F(Deline, GroupWithoutOutputStillFeedsBack) {
  // Group A (no output) taps 100 samples back and feeds back at 0.5; group B only listens
  // to the line one sample back.
  KX_Buffer* out = buffer();
  deline("KX_Effect_Deline -i %o -g % -gf 0.5 -d % -dt 99 -da 1 -g % -go %o -d % -dt .0 -da 1", in, out);
  run(impulse(512));
  const std::vector<int32_t> y = samples(out, 512);
  EXPECT_EQ(y[1], kImpulseThrough);
  // At sample 100, A reads 2^24 - 1 and feeds ((2^24 - 1) * 4194303) >> 23 = 8388605 back;
  // B reads it at 101: 8388605 through the tap is 8388604, through the group 8388603.
  EXPECT_EQ(y[101], 8388603);
  EXPECT_GT(y[201], 0);
  EXPECT_LT(y[201], y[101]);
  for (size_t j = 0; j < y.size(); ++j)
    if (j % 100 != 1) {
      EXPECT_EQ(y[j], 0) << j;
    }
}

TEST_F(Deline, WritePositionWrapsFromZeroTo65535) {
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o -g % -go %o -d % -dt 2 -da 1", in, out);
  d->position = 3;
  run(impulse(8, 2));  // written at position 1, read three samples later at 65534
  std::vector<int32_t> expected(8);
  expected[5] = kImpulseThrough;
  EXPECT_EQ(samples(out, 8), expected);
  EXPECT_EQ(d->memory[1], kImpulse);
  EXPECT_EQ(d->position, 65531);
  d->reset();
  EXPECT_EQ(d->memory[1], 0);
  EXPECT_EQ(d->position, 65531);
}

TEST_F(Deline, OutputModesCombineWithTheOutput) {
  struct Case { const char* mode; int64_t (*put)(int64_t o, int64_t y); };
  const Case cases[] = {
      {"set", [](int64_t, int64_t y) { return y; }},
      {"add", [](int64_t o, int64_t y) { return o + y; }},
      {"sub", [](int64_t o, int64_t y) { return o - y; }},
      {"stn", [](int64_t, int64_t y) { return -y; }},
      {"adn", [](int64_t o, int64_t y) { return -(o + y); }},
      {"sbn", [](int64_t o, int64_t y) { return y - o; }},
  };
  std::mt19937 rng(7);
  std::vector<int32_t> x(64), before(64);
  for (int32_t& v : x) v = static_cast<int32_t>(rng());
  for (int32_t& v : before) v = static_cast<int32_t>(rng());
  before[0] = INT32_MAX;
  before[1] = INT32_MIN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    KX_Buffer* out = buffer();
    KX_Effect_Deline* d = deline(
        std::string("KX_Effect_Deline -i %o -g % -go %o -ga 0.9 -d % -dt 0 -da 1 -d % -dt 20 -da -0.7 -mode ") + c.mode,
        in, out);
    Reference ref;
    ref.groups = {{{{0, fixed(1, 2147483647)}, {20, fixed(-0.7f, 2147483647)}}, fixed(0.9f, 8388607), 0}};
    std::copy(before.begin(), before.end(), out->primary);
    run(x);
    std::vector<int32_t> expected;
    for (size_t j = 0; j < x.size(); ++j) expected.push_back(wrap32(c.put(before[j], ref.step(x[j])[0])));
    EXPECT_EQ(samples(out, 64), expected);
    KX_command("%o -delete", d);
  }
}

// Random networks over a ring full of old samples, run in blocks of random lengths, against
// the reference. Delays are short (under 10), middle or near the maximum. A third of the
// networks are fully random, a third put their feeding groups first with a floor on their
// delays, a third have no feedback at all: the ways a block may have to be stepped through.
TEST_F(Deline, MatchesPlainNetworkAcrossBlockSplits) {
  std::mt19937 rng(12345);
  auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  auto amount = [&](float range) { return std::uniform_real_distribution<float>(-range, range)(rng); };
  const int32_t lengths[] = {1, 2, 7, 8, 9, 31, 64, 200, 512};
  // Layouts: every group feeds back; some do; none does; none does and the first group writes
  // its output over the input (the step must take its input before any group writes).
  for (int trial = 0; trial < 48; ++trial) {
    SCOPED_TRACE(trial);
    const int layout = trial % 4;
    KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o", in);
    Reference ref;
    std::vector<KX_Buffer*> outs;
    // The shortest delay of the feeding groups, around both step lengths of the kernel.
    const int32_t least = uniform(0, 1) ? uniform(13, 17) : uniform(29, 35);
    const int groups = uniform(1, 5), feeding = layout == 1 ? uniform(1, groups) : layout == 0 ? groups : 0;
    for (int g = 0; g < groups; ++g) {
      // Now and then gains beyond 1, whose products saturate.
      const float gain = uniform(0, 5) ? amount(1) : amount(4);
      const float feedback = g < feeding && uniform(0, 3) ? (uniform(0, 5) ? amount(1) : amount(3)) : 0.0f;
      KX_Buffer* out = layout == 3 && g == 0 ? in : uniform(0, 3) ? buffer() : nullptr;
      KX_command("%o -g % -ga %f -gf %f -go %o", d, gain, feedback, out);
      Reference::Group rg{{}, fixed(gain, 8388607), fixed(feedback, 8388607)};
      for (int t = uniform(0, 5); t > 0; --t) {
        const int32_t kind = uniform(0, 3);
        int32_t delay = kind == 0 ? uniform(0, 17) : kind == 3 ? uniform(65500, 65534) : uniform(10, 3000);
        if (layout == 1 && g < feeding) delay = std::max(delay, least);
        const float a = uniform(0, 7) ? amount(1) : amount(1.5f);
        KX_command("%o -d % -dt %i -da %f", d, delay, a);
        rg.taps.push_back({delay, fixed(a, 2147483647)});
      }
      ref.groups.push_back(rg);
      outs.push_back(out);
    }
    for (size_t i = 0; i < ref.memory.size(); ++i) d->memory[i] = ref.memory[i] = static_cast<int32_t>(rng());
    d->position = uniform(0, 65535);
    ref.position = d->position;

    for (int total = 0; total < 3000;) {
      std::vector<int32_t> x(static_cast<size_t>(lengths[uniform(0, 8)]));
      for (int32_t& v : x) v = static_cast<int32_t>(rng());
      run(x);
      for (size_t j = 0; j < x.size(); ++j) {
        const std::vector<int32_t> y = ref.step(x[j]);
        for (size_t g = 0; g < outs.size(); ++g)
          if (outs[g]) {
            ASSERT_EQ(outs[g]->primary[j], y[g]) << "group " << g << " sample " << total + j;
          }
      }
      total += static_cast<int>(x.size());
    }
    EXPECT_EQ(d->position, ref.position);
    KX_command("%o -delete", d);
    for (KX_Buffer* b : outs)
      if (b && b != in) KX_command("%o -delete", b);
  }
}

// A network without feedback whose taps add up to more than 1 (as the room's spreading
// stage: 1, 1, -1) adds its sums in 32 bits while its ring is known to hold only samples
// small enough, and saturates them while it may not: full-scale input while the taps still
// add up to 1, the taps widened over that history, quiet input for longer than the ring,
// full-scale bursts, a cleared ring (as a switch-off leaves it) and quiet input again, in
// blocks of several lengths, all match the reference sample for sample.
TEST_F(Deline, WideSumsSaturateWheneverTheRingMayHoldLargeSamples) {
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d =
      deline("KX_Effect_Deline -i %o -g % -go %o -ga 1 -d % -dt 3 -da 1 -d % -dt 40 -da 0 -d % -dt 900 -da 0", in, out);
  Reference ref;
  ref.groups = {{{{3, 2147483647}, {40, 0}, {900, 0}}, 8388607, 0}};
  std::mt19937 rng(99);
  const auto play = [&](int32_t blocks, int32_t range) {
    for (int32_t b = 0; b < blocks; ++b) {
      std::vector<int32_t> x(static_cast<size_t>(b % 3 ? 512 : 301));
      for (int32_t& v : x) v = std::uniform_int_distribution<int32_t>(-range, range)(rng);
      run(x);
      for (size_t j = 0; j < x.size(); ++j)
        ASSERT_EQ(out->primary[j], ref.step(x[j])[0]) << "block " << b << " sample " << j;
    }
  };
  play(4, INT32_MAX);
  Group* g = group(d, 0);
  KX_command("%o -g %o -d %o -da 1 -d %o -da -1", d, g, tap(g, 1), tap(g, 2));
  ref.groups[0].taps[1].amplitude = 2147483647;
  ref.groups[0].taps[2].amplitude = -2147483647;
  play(2, 1 << 29);  // the loud history is still in the ring
  EXPECT_GT(ref.saturated, 0);
  play(160, 1 << 29);  // more than a ring's length: the sums are known to fit
  const int before = ref.saturated;
  play(4, INT32_MAX);
  EXPECT_GT(ref.saturated, before);
  play(160, 1 << 29);
  d->reset();
  ref.memory.assign(ref.memory.size(), 0);
  play(8, 1 << 29);
}

// Outputs shorter than the block receive only the samples that fall inside them; longer
// ones receive the block in their last samples and keep the rest.
TEST_F(Deline, OutputsOfOtherLengthsGetTheLastSamples) {
  KX_Buffer* shorter = buffer(4);
  KX_Buffer* longer = buffer(20);
  std::fill_n(shorter->primary, 4, 99);
  std::fill_n(longer->primary, 20, 99);
  deline("KX_Effect_Deline -i %o -g % -go %o -d % -dt .0 -da 1 -g % -go %o -d % -dt .0 -da 1", in, shorter, longer);
  std::vector<int32_t> x(16);
  for (size_t j = 0; j < x.size(); ++j) x[j] = kImpulse * static_cast<int32_t>(j % 5);
  Reference ref;
  ref.groups = {{{{0, 2147483647}}, 8388607, 0}};
  std::vector<int32_t> y;
  for (int32_t v : x) y.push_back(ref.step(v)[0]);
  run(x);
  EXPECT_EQ(samples(shorter, 4), std::vector<int32_t>(y.end() - 4, y.end()));
  std::vector<int32_t> expected(4, 99);
  expected.insert(expected.end(), y.begin(), y.end());
  EXPECT_EQ(samples(longer, 20), expected);
}

TEST_F(Deline, ParametersWithoutTheirGroupOrTapDoNothing) {
  KX_Buffer* out = buffer();
  void* tap_cell = &out;
  void* output_cell = &out;
  int32_t ga = -1, da = -1;
  float dt = -1;
  // No group yet.
  KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o -go %o -ga 1 -gf 1 -gc -dt 5 -da 1 -d -go -ga -dt -da", in, out,
                               &tap_cell, &output_cell, &ga, &dt, &da);
  EXPECT_EQ(tap_cell, nullptr);
  EXPECT_EQ(output_cell, nullptr);
  EXPECT_EQ(ga, 0);
  EXPECT_EQ(dt, 0.0f);
  EXPECT_EQ(da, 0);
  EXPECT_EQ(d->groups.count, 0);
  EXPECT_EQ(d->program_length, 0);
  // A group, no tap.
  ASSERT_EQ(KX_command("%o -g % -go %o -dt 5 -da 1 -dt -da", d, out, &dt, &da), KX_OK);
  EXPECT_EQ(dt, 0.0f);
  EXPECT_EQ(da, 0);

  // References that are not ours select nothing, so what follows them changes nothing.
  KX_Effect_Deline* other = deline("KX_Effect_Deline -i %o -g % -d %", in);
  KX_command("%o -d % -da 0.5", d);
  Group* g = group(d, 0);
  ASSERT_EQ(KX_command("%o -g %o -ga 0.25", d, group(other, 0)), KX_OK);
  EXPECT_EQ(d->current_group, nullptr);
  ASSERT_EQ(KX_command("%o -g %o -g %o -ga 0.25", d, g, in), KX_OK);
  EXPECT_EQ(d->current_group, nullptr);
  ASSERT_EQ(KX_command("%o -g %o -d %o -da 0.25", d, g, tap(group(other, 0), 0)), KX_OK);
  EXPECT_EQ(g->current_tap, nullptr);
  EXPECT_EQ(g->output_amplitude.load(), 8388607);
  EXPECT_EQ(tap(g, 0)->amplitude.load(), fixed(0.5, 2147483647));
  EXPECT_EQ(tap(group(other, 0), 0)->amplitude.load(), 0);
}

TEST_F(Deline, DelaysAreClampedToTheRing) {
  struct Case { const char* command; double seconds; int32_t word; };
  const Case cases[] = {
      {"%o -d % -dt 65535", 0, 65534},
      {"%o -d % -dt 70000", 0, 65534},
      {"%o -d % -dt 0x7FFFFFFF", 0, 65534},
      {"%o -d % -dt -5", 0, 0},
      {"%o -d % -dt %f", NAN, 0},
      {"%o -d % -dt %f", INFINITY, 65534},
      {"%o -d % -dt %f", -1e30, 0},
      {"%o -d % -dt %f", 1e30, 65534},
      {"%o -d % -dt %f", 1.4, 65534},  // 67200 samples at 48000 Hz
  };
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o -clock 48000 -g % -go %o", in, out);
  for (const Case& c : cases) KX_command(c.command, d, c.seconds);
  std::vector<int32_t> x(512);
  for (size_t j = 0; j < x.size(); ++j) x[j] = static_cast<int32_t>(j * 2654435761u);
  run(x);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(d->program[2 * i], cases[i].word) << cases[i].command;
}

// A float time times a clock from 2^29 on can need more bits than a double holds; the word
// is still the exact product truncated. In these cases the product lies just under an integer
// and a double rounds it up to that integer (m * 2^-39 * clock = N - 2^-39 for N 57459, 44225).
TEST_F(Deline, DelaysAtHugeClocksAreTheExactProduct) {
  struct Case { int32_t clock, m, word; };
  const Case cases[] = {{2147439997, 14709803, 57458}, {2147292657, 11322607, 44224}};
  KX_Buffer* out = buffer();
  for (const Case& c : cases) {
    KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o -clock %i -g % -go %o -d % -dt %f", in, c.clock, out,
                                 std::ldexp(static_cast<double>(c.m), -39));
    run(std::vector<int32_t>(8));
    EXPECT_EQ(d->program[0], c.word) << c.clock;
    KX_command("%o -delete", d);
  }
}

TEST_F(Deline, FullProgramRefusesMoreGroupsAndTaps) {
  KX_Buffer* out = buffer();
  KX_Effect_Deline* d = deline("KX_Effect_Deline -i %o", in);
  for (int g = 0; g < 4095; ++g) KX_command("%o -g %", d);
  KX_command("%o -d % -d %", d);  // 4095 * 4 + 2 * 2 = 16384 words: full
  ASSERT_EQ(d->program_length, d->program_capacity);

  void* tap_cell = &out;
  void* group_cell = &out;
  testing::internal::CaptureStdout();
  ASSERT_EQ(KX_command("%o -d -g -go %o", d, &tap_cell, &group_cell, out), KX_OK);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tap_cell, nullptr);
  EXPECT_EQ(group_cell, nullptr);
  EXPECT_EQ(d->current_group, nullptr);  // so the `-go` reached no group
  EXPECT_EQ(said.rfind("kxcmd: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_EQ(said.find("kxcmd: ", 1), said.find('\n') + 1) << said;
  EXPECT_EQ(d->groups.count, 4095);
  EXPECT_EQ(d->program_length, d->program_capacity);
  for (const KX_Chain_Item* i = d->groups.first(); !d->groups.is_end(i); i = i->next)
    EXPECT_EQ(static_cast<Group*>(i->data)->output.load(), nullptr);

  run(impulse(512));
  EXPECT_EQ(d->program[d->program_capacity - 4], KX_Effect_Deline::kEndOfTaps);
}

TEST_F(Deline, BlockWithoutInputDoesNotRun) {
  KX_Buffer* out = buffer();
  KX_Buffer* empty = buffer(0);
  KX_Effect_Deline* none = deline("KX_Effect_Deline -g % -go %o -d % -dt .0 -da 1", out);
  KX_Effect_Deline* silent = deline("KX_Effect_Deline -i %o -g % -go %o -d % -dt .0 -da 1", empty, out);
  none->position = silent->position = 7;
  std::fill_n(out->primary, 512, 99);
  run(impulse(512));
  EXPECT_EQ(samples(out, 512), std::vector<int32_t>(512, 99));
  EXPECT_FALSE(none->prepared);
  EXPECT_EQ(none->position, 7);
  EXPECT_EQ(silent->position, 7);
}

}  // namespace
