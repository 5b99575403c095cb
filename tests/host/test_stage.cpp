// Input stage: objects and widgets by users, the gate in chunks over any block length, the
// hooks behind the panel's controls, the learned noise reduction and the spectrum meter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KX/Soundpipe.h"
#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "KX/Win/Offscreen.h"
#include "host/Stage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A float input channel whose block a test fills before each stage_process.
struct Input {
  std::vector<float> block;
  KX_Rts::Chan chan;
  explicit Input(int32_t n) : block(n), chan("In 1", KX_Rts::format_float, n) { chan.samples = block.data(); }
};

// A stage on one input, built for one user, with its panel.
struct Stage_Fixture {
  Input input;
  KX_Host_Stage stage;
  KX_Win_Offscreen panel{87, 280};
  explicit Stage_Fixture(int32_t n) : input(n) {
    stage.channel = &input.chan;
    stage_build(stage, false);
    stage.users = 1;
  }
  ~Stage_Fixture() {
    stage_hide(stage, &panel);
    stage.users = 0;
    stage_free(stage, false);
  }
  // Runs the signal through the stage block by block; the stage's output as floats.
  std::vector<double> run(const std::vector<double>& x) {
    const int32_t n = input.chan.count;
    std::vector<double> out;
    for (size_t at = 0; at + n <= x.size(); at += n) {
      for (int32_t i = 0; i < n; ++i) input.block[i] = static_cast<float>(x[at + i]);
      stage_process(stage);
      const auto* s = static_cast<const int32_t*>(stage.own.samples);
      for (int32_t i = 0; i < n; ++i) out.push_back(s[i] / 2147483647.0);
    }
    return out;
  }
};

std::vector<double> sine(size_t count, double cycles_per_sample, double amplitude) {
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = amplitude * std::sin(2 * kPi * cycles_per_sample * i);
  return x;
}

// Uniform noise from a fixed linear congruential sequence.
std::vector<double> noise(size_t count, double amplitude, uint32_t seed = 1) {
  std::vector<double> x(count);
  for (double& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = amplitude * (static_cast<int32_t>(seed) / 2147483648.0);
  }
  return x;
}

double rms(const std::vector<double>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// The lag at which y follows x best, searched over 0..max_lag.
int32_t best_lag(const std::vector<double>& x, const std::vector<double>& y, int32_t max_lag, size_t from) {
  int32_t best = -1;
  double best_error = 1e300;
  for (int32_t lag = 0; lag <= max_lag; ++lag) {
    double e = 0;
    for (size_t i = from; i < y.size(); ++i) e += (y[i] - x[i - lag]) * (y[i] - x[i - lag]);
    if (e < best_error) best_error = e, best = lag;
  }
  return best;
}

TEST(Stage, BuildsObjectsForTheFirstUserAndKeepsWidgetsWhileUsersRemain) {
  Stage_Fixture f(480);
  KX_Host_Stage& s = f.stage;
  ASSERT_TRUE(s.built());
  for (KX_Wid* w : s.widgets) EXPECT_NE(w, nullptr);
  EXPECT_EQ(s.forward->points(), 1024);  // -s 9: 2^(9+1) points
  EXPECT_EQ(s.gate->points(), 1024);
  EXPECT_EQ(s.own.count, 480);
  EXPECT_EQ(s.own.samples, s.buffer->primary);
  EXPECT_EQ(s.own.format, KX_Rts::format_int32);

  // A second user: not forced, nothing new.
  KX_Buffer* buffer = s.buffer;
  s.users = 2;
  stage_build(s, false);
  EXPECT_EQ(s.buffer, buffer);
  s.users = 1;

  // A mode change rebuilds the objects for the new length, widgets and users stay, the knob
  // and learn button show 0, and the threshold set last stays with the hook.
  KX_Wid* knob = s.widgets[KX_Host_Stage::KNOB];
  s.ThresholdHook.value.f = 0.5f;
  s.ThresholdHook.apply(&s);
  EXPECT_EQ(s.gate->threshold.load(), 0.5);
  s.LearnHook.value.i = 1;
  s.LearnHook.apply(&s);
  EXPECT_TRUE(s.gate->adapt.load());
  f.input.block.assign(1024, 0.0f);
  f.input.chan.count = 1024;
  f.input.chan.samples = f.input.block.data();
  stage_free(s, true);
  stage_build(s, true);
  EXPECT_EQ(s.widgets[KX_Host_Stage::KNOB], knob);
  EXPECT_EQ(s.own.count, 1024);
  EXPECT_EQ(static_cast<KX_Wid_Knob*>(knob)->value(), 0.0f);
  EXPECT_FALSE(static_cast<KX_Wid_Butt*>(s.widgets[KX_Host_Stage::LEARN])->state.load());
  EXPECT_FALSE(s.gate->adapt.load());           // the new gate's own default
  EXPECT_EQ(s.gate->threshold.load(), 0.0);     // likewise
  EXPECT_EQ(s.ThresholdHook.value.f, 0.5f);
}

TEST(Stage, ObjectsJoinNoInstanceGraph) {
  // A plugin instance's graph is current while the host runs: the stage must stay out of it.
  KX_Soundpipe* pipe = nullptr;
  KX_command("KX_Soundpipe", &pipe);
  ASSERT_EQ(KX_Soundpipe::current, pipe);
  const int32_t effects = pipe->effects.count, buffers = pipe->buffers.count;
  {
    Stage_Fixture f(480);
    EXPECT_EQ(pipe->effects.count, effects);
    EXPECT_EQ(pipe->buffers.count, buffers);
    EXPECT_EQ(KX_Soundpipe::current, pipe);
  }
  KX_command("%o -delete", pipe);
}

TEST(Stage, GateOffPassesTheConvertedInput) {
  Stage_Fixture f(441);
  const std::vector<double> x = noise(441 * 3, 0.9);
  const std::vector<double> y = f.run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(static_cast<int32_t>(y[i] * 2147483647.0), static_cast<int32_t>(static_cast<float>(x[i]) * 2147483647.0));
}

// With the gate on and nothing learned, the gate passes the input delayed, whatever the block
// length (one chunk of 441, two of 512, a last short chunk of 76), and gives the buffer its
// own storage and length back after every block.
TEST(Stage, OpenGateDelaysTheInputAlikeForEveryBlockLength) {
  for (int32_t n : {441, 480, 1024, 1100}) {
    SCOPED_TRACE(n);
    Stage_Fixture f(n);
    KX_Host_Stage& s = f.stage;
    s.GateHook.value.i = 1;
    s.GateHook.apply(&s);
    int32_t* storage = s.buffer->primary;
    const std::vector<double> x = sine(static_cast<size_t>(n) * (12000 / n + 1), 440.0 / 48000.0, 0.5);
    const std::vector<double> y = f.run(x);
    EXPECT_EQ(s.buffer->primary, storage);
    EXPECT_EQ(s.buffer->length(), n);
    EXPECT_EQ(s.own.samples, storage);
    const int32_t lag = best_lag(x, y, 2048, 6000);
    EXPECT_EQ(lag, 511);
    std::vector<double> error(y.size());
    for (size_t i = 6000; i < y.size(); ++i) error[i] = y[i] - x[i - lag];
    EXPECT_LT(rms(error, 6000, y.size()), 0.5 * 1e-3) << "passes within -60 dB of the signal";
  }
}

TEST(Stage, LearnedNoiseIsReducedWhileALouderSignalPasses) {
  constexpr int32_t n = 480;
  Stage_Fixture f(n);
  KX_Host_Stage& s = f.stage;
  s.GateHook.value.i = 1;
  s.GateHook.apply(&s);
  const std::vector<double> hiss = noise(n * 200, 0.0003);  // about -75 dBFS RMS
  s.LearnHook.value.i = 1;
  s.LearnHook.apply(&s);
  f.run(std::vector<double>(hiss.begin(), hiss.begin() + n * 100));
  s.LearnHook.value.i = 0;
  s.LearnHook.apply(&s);
  s.ThresholdHook.value.f = 1.0f;
  s.ThresholdHook.apply(&s);

  const std::vector<double> quiet(hiss.begin() + n * 100, hiss.end());
  const std::vector<double> gated = f.run(quiet);
  const double reduction = 20 * std::log10(rms(quiet, 0, quiet.size()) / rms(gated, n * 20, gated.size()));
  EXPECT_GT(reduction, 25.0);  // 32 dB measured at the knob's end

  std::vector<double> played = sine(n * 100, 1000.0 / 48000.0, 0.3);
  for (size_t i = 0; i < played.size(); ++i) played[i] += hiss[i];
  const std::vector<double> out = f.run(played);
  const double kept = 20 * std::log10(rms(out, n * 20, out.size()) / rms(played, n * 20, played.size()));
  EXPECT_GT(kept, -1.0);
  EXPECT_LT(kept, 0.5);
  RecordProperty("noise_reduction_db", std::to_string(reduction));
  RecordProperty("signal_change_db", std::to_string(kept));
  std::printf("noise reduced by %.1f dB, signal changed by %.2f dB\n", reduction, kept);
}

TEST(Stage, PanelControlsDriveTheHooks) {
  Stage_Fixture f(480);
  KX_Host_Stage& s = f.stage;
  stage_show(s, &f.panel);
  for (KX_Wid* w : s.widgets) EXPECT_EQ(w->window, &f.panel);
  auto click = [&](int32_t x, int32_t y) {
    f.panel.mouse_move(x, y);
    f.panel.button_down(x, y);
    f.panel.button_up(x, y);
  };
  click(30, 55);  // gate button
  EXPECT_EQ(s.gate_on.load(), 1);
  EXPECT_TRUE(static_cast<KX_Wid_Butt*>(s.widgets[KX_Host_Stage::GATE])->state.load());
  click(30, 80);  // learn button
  EXPECT_TRUE(s.gate->adapt.load());
  f.panel.mouse_move(40, 240);  // knob: drag up
  f.panel.button_down(40, 240);
  f.panel.mouse_move(40, 200);
  f.panel.button_up(40, 200);
  EXPECT_GT(s.gate->threshold.load(), 0.0);
  EXPECT_EQ(s.gate->threshold.load(), static_cast<KX_Wid_Knob*>(s.widgets[KX_Host_Stage::KNOB])->value());
  click(30, 55);
  EXPECT_EQ(s.gate_on.load(), 0);
  stage_hide(s, &f.panel);
  for (KX_Wid* w : s.widgets) EXPECT_EQ(w->window, nullptr);
}

TEST(Stage, BandsAreOctavesUpToAQuarterOfTheRate) {
  const KX_Host_Stage_Band expected[8] = {{0, 2}, {2, 4}, {4, 8}, {8, 16}, {16, 32}, {32, 64}, {64, 128}, {128, 256}};
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(stage_band(k, 1024).first, expected[k].first);
    EXPECT_EQ(stage_band(k, 1024).end, expected[k].end);
  }
}

// The meter's picture, pixel by pixel.
std::vector<uint32_t> meter_pixels(const KX_Host_Stage& s) {
  const auto* meter = static_cast<const KX_Wid_Pal*>(s.widgets[KX_Host_Stage::METER]);
  const KX_Picture& p = meter->picture;
  std::vector<uint32_t> out(static_cast<size_t>(p.width) * p.height);
  std::memcpy(out.data(), p.pixels, out.size() * sizeof(uint32_t));
  return out;
}

TEST(Stage, MeterShowsTheSignalsBandAndFallsWhenTheGateIsOff) {
  constexpr int32_t n = 480;
  Stage_Fixture f(n);
  KX_Host_Stage& s = f.stage;
  stage_show(s, &f.panel);
  stage_meter(s);  // the gate is off: every band empty
  stage_paint(s);
  const std::vector<uint32_t> dark = meter_pixels(s);
  s.GateHook.value.i = 1;
  s.GateHook.apply(&s);
  // 1 kHz at 48 kHz is bin 21.3 of 1024: band 4 (bins 16..31).
  f.run(sine(n * 10, 1000.0 / 48000.0, 0.5));
  stage_meter(s);
  // The audio thread only measures; the GUI thread paints the reading.
  EXPECT_EQ(meter_pixels(s), dark);
  for (const KX_Wid_Pal_Line& line : s.lines) EXPECT_EQ(line.level, 0.0f);
  stage_paint(s);
  int32_t loudest = 0;
  for (int32_t k = 1; k < 8; ++k)
    if (s.lines[k].level > s.lines[loudest].level) loudest = k;
  EXPECT_EQ(loudest, 4);
  EXPECT_GT(s.lines[4].level, 0.5f);
  EXPECT_NE(meter_pixels(s), dark);
  s.GateHook.value.i = 0;
  s.GateHook.apply(&s);
  stage_meter(s);
  stage_paint(s);
  for (const KX_Wid_Pal_Line& line : s.lines) EXPECT_EQ(line.level, 0.0f);
  EXPECT_EQ(meter_pixels(s), dark);
}

}  // namespace
