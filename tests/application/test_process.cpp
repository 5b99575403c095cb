// Block processing: chunks, input conversion, the preset fade, the meters, odd call orders.
#include <cmath>
#include <limits>
#include <vector>

#include "KX/Buffer.h"
#include "KX/Soundpipe.h"
#include "app_fixture.h"

namespace {

using A = KX_Application;

// Deterministic input: the two sines sum to at most 0.4 * 1.3 = 0.52 in magnitude, so the signal
// stays below full scale and conversion to integers does not clip it.
std::vector<float> tone(int32_t frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int32_t k = 0; k < frames; ++k) x[k] = 0.4f * static_cast<float>(std::sin(k * 0.05) + 0.3 * std::sin(k * 0.31));
  return x;
}

using Process_test = App_test;

// Chunk 0 ramps down, chunks 1 to 19 are silent, chunk 20 ramps up, and chunks 21 and 22 show that
// the gain then stays at 1.
TEST_F(Process_test, PresetLoadFadesOutOverOneChunkStaysSilentThenFadesIn) {
  // A twin that passes its output unchanged gives the samples the fade must scale.
  KX_Application twin;
  twin.presetWait = false;
  twin.build();
  twin.sampleRate = 48000;
  twin.setSampleRate();
  // One past the fade's last step, so the twin is never scaled.
  twin.fadeCounter = A::kFadeChunks + 1;
  constexpr int32_t n = 100;
  const std::vector<float> in = tone(n * 23);
  std::vector<float> l(in.size()), r(in.size()), tl(in.size()), tr(in.size());
  for (int32_t c = 0; c < 23; ++c) {
    // Both amplifiers get the same samples in the same cuts, so their filter states stay equal and
    // the outputs can be compared exactly.
    app.process(in.data() + c * n, l.data() + c * n, r.data() + c * n, n);
    twin.process(in.data() + c * n, tl.data() + c * n, tr.data() + c * n, n);
  }
  for (int32_t c = 0; c < 23; ++c)
    for (int32_t k = 0; k < n; ++k) {
      const size_t i = static_cast<size_t>(c * n + k);
      // With n = 100, the ramp down runs from 0.99 at k = 0 to 0 at k = 99, and the ramp up from 0
      // to 0.99.
      const float gain = c == 0 ? static_cast<float>(n - 1 - k) / n : c < 20 ? 0.0f : c == 20 ? static_cast<float>(k) / n : 1.0f;
      ASSERT_EQ(l[i], tl[i] * gain) << "chunk " << c << " sample " << k;
      ASSERT_EQ(r[i], tr[i] * gain) << "chunk " << c << " sample " << k;
    }
  // A silent twin would satisfy the comparison with any gain, so one unfaded sample must be
  // nonzero.
  EXPECT_GT(std::fabs(tl[22 * n + 50]), 0.0f);

  // A reset while the fade runs restarts it.
  load(3);
  app.process(in.data(), l.data(), r.data(), n);
  EXPECT_EQ(app.fadeCounter.load(), 1);
  // 7 stands for a fade in its silent part; storing 0 over it must start again, so the next call
  // leaves 1 and not 8.
  app.fadeCounter = 7;
  app.fadeCounter = 0;
  app.process(in.data(), l.data(), r.data(), n);
  EXPECT_EQ(app.fadeCounter.load(), 1);
  app.fadeCounter = -5;  // outside 0..20: passes, and stays
  app.process(in.data(), l.data(), r.data(), n);
  EXPECT_EQ(app.fadeCounter.load(), -5);
}

TEST_F(Process_test, CallsAreCutIntoChunksOfAtMost512) {
  const std::vector<float> in = tone(1300);
  std::vector<float> l(1300), r(1300);
  app.process(in.data(), l.data(), r.data(), 1300);
  // 1300 = 512 + 512 + 276, and the block length of the last chunk is what remains after the call.
  EXPECT_EQ(app.soundpipe->block_length, 276);
  EXPECT_EQ(app.buffers[A::buf_dist_over]->length(), 8 * 276);
  EXPECT_EQ(app.buffers[A::buf_dist_over]->n, 4096);  // storage kept
}

// The chunks of any count of frames up to the largest a host can pass (2^31 - 1): offsets in
// 64 bits, every frame in exactly one chunk, in order. Only the count is used: no buffers.
TEST(Chunks, EveryFrameOnceUpToTheLargestCall) {
  for (int64_t frames : {int64_t{0}, int64_t{1}, int64_t{512}, int64_t{1300}, int64_t{INT32_MAX} - 512,
                         int64_t{INT32_MAX} - 511, int64_t{INT32_MAX}}) {
    SCOPED_TRACE(frames);
    int64_t next = 0, chunks = 0;
    bool in_order = true;
    A::forEachChunk(frames, 512, [&](int64_t offset, int32_t n) {
      in_order = in_order && offset == next && n >= 1 && (n == 512 || offset + n == frames);
      next = offset + n;
      ++chunks;
    });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, frames);
    EXPECT_EQ(chunks, (frames + 511) / 512);
  }
  int64_t calls = 0;
  for (int32_t chunk : {0, -512}) A::forEachChunk(1000, chunk, [&](int64_t, int32_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(Process_test, InputConvertsBySaturation) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    // Full scale is 2^31: 0.5 gives 2^30, 1.0 would land one past INT32_MAX and is clipped, while
    // -1.0 fits exactly.
    int32_t fixed;
  } kRows[] = {
      {0.5f, 1 << 30}, {-0.5f, -(1 << 30)}, {1.0f, INT32_MAX}, {-1.0f, INT32_MIN}, {1e30f, INT32_MAX},
      {-inf, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1e-40f, 0}, {-0.0f, 0},
  };
  for (const auto& row : kRows) {
    float l = 0, r = 0;
    app.process(&row.in, &l, &r, 1);
    EXPECT_EQ(app.buffers[A::buf_i]->primary[0], row.fixed) << row.in;
  }
}

// Each call publishes one meter's levels, in turn, and draws nothing; the interface's thread
// then shows exactly the meters published since it last painted.
TEST_F(Process_test, EachCallPublishesOneMeterInTurnWhichTheInterfacePaints) {
  float l = 0, r = 0;
  const float loud = 0.9f;
  for (int32_t i = 0; i < 2000; ++i) app.process(&loud, &l, &r, 1);  // envelopes up
  app.paintMeters();
  app.meterPhase = 0;
  for (int32_t call = 0; call < 10; ++call) {
    uint32_t counts[4];
    for (int32_t m = 0; m < 4; ++m) counts[m] = app.meterLevels[m].count.load();
    for (auto& line : app.meterLines) line.level = -1.0f;
    app.process(nullptr, &l, &r, 0);  // a call without frames still publishes a meter
    const int32_t phase = call % 5;
    for (int32_t m = 0; m < 4; ++m)
      EXPECT_EQ(app.meterLevels[m].count.load() - counts[m], m == phase ? 1u : 0u) << "call " << call;
    for (const auto& line : app.meterLines) ASSERT_EQ(line.level, -1.0f) << "call " << call;
    app.paintMeters();
    for (int32_t m = 0; m < A::kMeterLines; ++m) {
      const bool shown = phase < 4 && m / 2 == phase;
      const float expected = shown ? app.meterLevels[phase].bars[m % 2].load() : -1.0f;
      EXPECT_EQ(app.meterLines[m].level, expected) << "call " << call << " line " << m;
    }
    EXPECT_EQ(app.meterPhase, (call + 1) % 5);
  }
  EXPECT_GT(app.meterLevels[3].bars[0].load(), 0.0f);  // the loud output shows
}

TEST(Level_to_meter, EndsAndWorkedValues) {
  const double reference = 2147483648.0 * static_cast<double>(static_cast<float>(1 / 1.414));
  EXPECT_EQ(A::levelToMeter(0), 0.0f);
  EXPECT_EQ(A::levelToMeter(-1), 0.0f);  // log of zero
  EXPECT_EQ(A::levelToMeter(static_cast<int32_t>(reference)), 1.0f);
  // The scale spans 72 dB below the reference: -36 dB gives (72 - 36) / 72 = 0.5, and -54 dB gives
  // 0.25.
  EXPECT_NEAR(A::levelToMeter(static_cast<int32_t>(reference * std::pow(10.0, -36.0 / 20))), 0.5f, 1e-6);
  EXPECT_EQ(A::levelToMeter(INT32_MAX), 1.0f);  // no wrap at s + 1
  EXPECT_EQ(A::levelToMeter(INT32_MIN), 1.0f);
  EXPECT_NEAR(A::levelToMeter(static_cast<int32_t>(reference * std::pow(10.0, -54.0 / 20))), 0.25f, 1e-5);
}

TEST(Application_life, OddOrdersDoNotCrash) {
  Report_capture reports;
  KX_Application app;
  app.presetWait = false;
  std::vector<float> in(64, 0.5f), l(64, 9.0f), r(64, 9.0f);
  app.process(in.data(), l.data(), r.data(), 64);  // before build: silence
  EXPECT_EQ(l[10], 0.0f);
  EXPECT_EQ(r[63], 0.0f);
  app.build();
  app.process(in.data(), nullptr, nullptr, 64);  // outputs missing: nothing written
  app.process(nullptr, l.data(), r.data(), -3);
  EXPECT_EQ(app.destroy(), KX_OK);
  EXPECT_EQ(app.soundpipe, nullptr);
  EXPECT_EQ(app.destroy(), KX_OK);  // twice: nothing more to delete
  app.process(in.data(), l.data(), r.data(), 64);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_TRUE(reports.texts().empty());
}

}  // namespace
