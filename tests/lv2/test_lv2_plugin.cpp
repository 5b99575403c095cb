// The LV2 plugin instance in this program, through its descriptor as a host calls it: port
// values become the parameter values that the command line's --set and a VST host's
// normalised values give, every run applies only what changed, the meter ports show what
// the editor's meters show, and a run allocates nothing whatever the host changed.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "KX_Phrase.h"
#include "lv2/KX_Lv2_Plugin.h"
#include "lv2/KX_Lv2_Ports.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using App = KX_Application;
using Ports = KX_Lv2_Ports;

constexpr double kRate = 48000;

// An instance with every port connected to buffers of its own, the control inputs at the
// ports' start values, as a host sets them up.
struct Host {
  const LV2_Descriptor* d = lv2_descriptor(0);
  LV2_Handle h = d ? d->instantiate(d, kRate, "", nullptr) : nullptr;
  std::vector<float> in, left, right;
  float controls[Ports::count] = {};

  explicit Host(uint32_t frames = 512) : in(frames), left(frames), right(frames) {
    if (!h) return;
    App& app = plugin().app;
    for (const Ports::Port& p : Ports::table(app)) controls[p.index] = p.start;
    d->connect_port(h, Ports::input, in.data());
    d->connect_port(h, Ports::left, left.data());
    d->connect_port(h, Ports::right, right.data());
    for (uint32_t port = Ports::firstParam; port < Ports::count; ++port) d->connect_port(h, port, &controls[port]);
    d->activate(h);
  }
  ~Host() {
    if (h) d->cleanup(h);
  }
  KX_Lv2_Plugin& plugin() { return *static_cast<KX_Lv2_Plugin*>(h); }
  float& control(App::Param_Id id) { return controls[Ports::firstParam + id]; }
  void run(uint32_t frames) { d->run(h, frames); }
};

TEST(Lv2Plugin, DescriptorNamesThePluginAndRefusesRatesItCannotRun) {
  const LV2_Descriptor* d = lv2_descriptor(0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->URI, Ports::pluginUri);
  EXPECT_EQ(lv2_descriptor(1), nullptr);
  for (double rate : {0.0, -48000.0, std::nan(""), 1e12}) EXPECT_EQ(d->instantiate(d, rate, "", nullptr), nullptr) << rate;
}

// Each row: a parameter, the value its port carries, the value the parameter then holds.
TEST(Lv2Plugin, PortValuesBecomeTheParameterValuesAsHostsAndTheCommandLineGiveThem) {
  struct Case {
    App::Param_Id id;
    float port;
    float value;  // an integer's or a switch's as a number
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {App::p_split_frequency, 1006.0f, 1006.0f},        // a float's value as given
      {App::p_pan, -0.025999999f, -0.025999999f},
      {App::p_singing, 1e-30f, 1e-30f},                   // no detour through 0..1 loses it
      {App::p_sustain, -60.0f, -55.0f},                   // limited to the range, downward ones too
      {App::p_attack, 200.0f, 100.0f},
      {App::p_output, inf, 6.0f},
      {App::p_output, nan, -1.0f},                        // not a number: unchanged
      {App::p_speaker_type, 3.0f, 3},
      {App::p_speaker_type, 2.6f, 3},                     // integers to the nearest
      {App::p_speaker_type, 2.4f, 2},
      {App::p_speaker_type, -4.0f, 0},
      {App::p_speaker_type, 99.0f, 7},
      {App::p_speaker_type, nan, 0},
      {App::p_preset_name, 14.0f, 14},
      {App::p_reverb_state, 0.5f, 0},                     // switches on above one half
      {App::p_reverb_state, 0.51f, 1},
      {App::p_amplitude_source, 1.0f, 1},
  };
  App app;
  app.presetWait = false;
  ASSERT_EQ(app.build(), KX_OK);
  for (const Case& c : cases) {
    App::Param& p = app.params[c.id];
    p.value.f = 0;
    p.value.i = 0;
    if (p.kind == KX_value::FLOAT) p.value.f = -1.0f;
    Ports::setFromPort(p, c.port);
    const float got = p.kind == KX_value::FLOAT ? p.value.f : static_cast<float>(p.value.i);
    EXPECT_EQ(got, c.value) << p.name << " from " << c.port;
  }
  // Every value of every factory preset survives its port unchanged, to the bit.
  for (int32_t preset = 0; preset < App::kPresets; ++preset) {
    app.presetIndex = preset;
    app.loadFactoryPreset();
    for (int32_t i = 0; i < App::kAutomatable; ++i) {
      App::Param& p = app.params[i];
      const int32_t before = p.value.i;
      EXPECT_FALSE(Ports::setFromPort(p, Ports::portValue(p))) << p.name;
      EXPECT_EQ(p.value.i, before) << p.name << " in preset " << preset;
    }
  }
  // The VST mapping's integers and switches land where their port values do.
  for (App::Param_Id id : {App::p_speaker_type, App::p_preset_name, App::p_limit_lf}) {
    App::Param& p = app.params[id];
    for (int k = 0; k <= 1000; ++k) {
      p.setNormalized(k / 1000.0);
      const int32_t host = p.value.i;
      Ports::setFromPort(p, Ports::portValue(p) + 0.25f);
      EXPECT_EQ(p.value.i, host) << p.name << " at " << k;
    }
  }
}

TEST(Lv2Plugin, ARunAppliesWhatChangedAndLeavesTheChangeMarkToItsPort) {
  Host host;
  ASSERT_NE(host.h, nullptr);
  App& app = host.plugin().app;
  host.control(App::p_output) = -20.0f;
  host.control(App::p_speaker_type) = 5.0f;
  host.run(64);
  EXPECT_EQ(app.params[App::p_output].value.f, -20.0f);
  EXPECT_EQ(app.params[App::p_speaker_type].value.i, 5);
  EXPECT_EQ(app.params[App::p_preset_changed].value.i, 0);  // the host's port says 0
  // A value the application changed itself is not taken back by an unchanged port.
  app.params[App::p_speaker_type].value.i = 2;
  host.run(64);
  EXPECT_EQ(app.params[App::p_speaker_type].value.i, 2);
  host.control(App::p_preset_changed) = 1.0f;
  host.run(64);
  EXPECT_EQ(app.params[App::p_preset_changed].value.i, 1);
}

TEST(Lv2Plugin, MeterPortsShowTheBarsTheEditorsMetersShow) {
  constexpr uint32_t kFrames = 300;
  Host host(kFrames);
  ASSERT_NE(host.h, nullptr);
  App reference;
  ASSERT_EQ(reference.build(), KX_OK);
  reference.sampleRate = static_cast<int32_t>(kRate);
  reference.setSampleRate();
  KX_Phrase phrase(static_cast<int32_t>(kRate));
  std::vector<float> left(kFrames), right(kFrames);
  bool lit = false;
  for (int call = 0; call < 200; ++call) {
    phrase.render(host.in.data(), kFrames);
    for (float& s : host.in) s *= 4.0f;  // loud enough to reach the top of the output meter
    reference.process(host.in.data(), left.data(), right.data(), kFrames);
    reference.paintMeters();
    host.run(kFrames);
    const int32_t meter = call % 5;  // the meter the reference's call updated
    if (meter == 4) continue;
    for (int32_t bar : {2 * meter, 2 * meter + 1}) {
      const float shown = reference.meterLines[bar].level, port = host.controls[Ports::firstMeter + bar];
      EXPECT_EQ(port, shown) << "bar " << bar << " after call " << call;
      lit = lit || port > 0.5f;
    }
  }
  EXPECT_TRUE(lit);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t) {
      if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    },
    [](const volatile void*) {});

// Every port changes at once, from one factory preset's values to the next, and back to the
// start; then runs of odd lengths.
TEST(Lv2Plugin, RunsAllocateNothingWhateverTheHostChanged) {
  ASSERT_NE(g_hooks, 0);
  Host host(2000);
  ASSERT_NE(host.h, nullptr);
  std::vector<std::vector<float>> presets;
  {
    App app;
    app.presetWait = false;
    ASSERT_EQ(app.build(), KX_OK);
    for (int32_t p = 0; p < App::kPresets; ++p) {
      app.presetIndex = p;
      app.loadFactoryPreset();
      presets.emplace_back();
      for (int32_t i = 0; i < App::kAutomatable; ++i) presets.back().push_back(Ports::portValue(app.params[i]));
    }
  }
  host.run(512);  // the first chunk's lazy work, as a host's first cycle
  g_allocations = 0;
  g_counting = true;
  for (const std::vector<float>& values : presets) {
    for (int32_t i = 0; i < App::kAutomatable; ++i) host.control(static_cast<App::Param_Id>(i)) = values[i];
    host.run(256);
  }
  for (uint32_t frames : {1u, 7u, 511u, 513u, 2000u, 0u}) host.run(frames);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(host.plugin().app.params[App::p_preset_name].value.i, App::kPresets - 1);
  // The count sees an allocation where there is one.
  g_counting = true;
  delete new volatile int(1);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 1);
}
#endif

}  // namespace
