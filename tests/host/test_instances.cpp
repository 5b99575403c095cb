// Hosted instances on a runtime the test drives block by block, with real plugin instances
// from the module's entry: the host's answers to them, the Channel-menu actions and labels,
// runtime changes that take inputs away, and the audio path from the inputs through the
// stages and instances into the mix, compared with renders through the plugin itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "sim/KX_Wave_Sim.h"
#include "KX/Rts/Win32.h"
#include "KX/Win/Offscreen.h"
#include "host_fixture.h"

namespace {

struct Host_Fixture {
  Report_capture reports;
  Test_Rts rts;
  KX_Host host;
  explicit Host_Fixture(std::vector<std::string> inputs = {"In 1", "In 2"}, int32_t outputs = 2)
      : rts("Card", std::move(inputs), outputs) {
    host.entry = plugin_entry();
    EXPECT_TRUE(host.start());
  }
  ~Host_Fixture() { host.close(); }
  std::vector<std::string> channel_texts() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < host.instance_count; ++i) out.push_back(host.channel->items[i].text);
    return out;
  }
};

TEST(Instances, TheHostAnswersVersionAndVendorAndNothingElse) {
  char vendor[64];
  std::memset(vendor, 'x', sizeof vendor);
  EXPECT_EQ(host_audio_master(nullptr, 1, 0, 0, nullptr, 0), 2400);
  EXPECT_EQ(host_audio_master(nullptr, 32, 0, 0, vendor, 0), 1);
  EXPECT_STREQ(vendor, "Steinberg Media Technologies");
  for (int32_t opcode : {0, 6, 7, 10, 15, 23, 33, 42})
    EXPECT_EQ(host_audio_master(nullptr, opcode, 0, 0, vendor, 0), 0) << opcode;
}

TEST(Instances, LabelsAreCutToTheirSize) {
  KX_Host_Instance in;
  const std::string name(63, 'n');
  in.set_label(32, name.c_str());
  EXPECT_EQ(std::strlen(in.label), KX_Host_Instance::kLabel - 1);
  EXPECT_EQ(std::string(in.label), "32. " + name.substr(0, 59));
}

// Adding takes the first free input, a third instance on two inputs stays unconnected, and
// deleting the first of three selects the former second, renumbered from 1.
TEST(Instances, AddSelectAndDeleteKeepTheMenuInStep) {
  Host_Fixture f;
  KX_Host& h = f.host;
  h.command(0x3000);
  ASSERT_EQ(h.instance_count, 1);
  EXPECT_EQ(f.channel_texts(), (std::vector<std::string>{"1. In 1"}));
  EXPECT_TRUE(h.channel->find(0x5000)->checked);
  EXPECT_TRUE(h.input->find(0x6000)->checked);
  EXPECT_TRUE(h.channel->find(0x4000)->grayed);
  h.command(0x4000);  // the last instance stays
  EXPECT_EQ(h.instance_count, 1);

  h.command(0x3000);
  h.command(0x3000);
  EXPECT_EQ(f.channel_texts(), (std::vector<std::string>{"1. In 1", "2. In 2", "3. Unconnected"}));
  EXPECT_FALSE(h.channel->find(0x4000)->grayed);
  EXPECT_EQ(h.selected, 2);
  EXPECT_FALSE(h.input->find(0x6000)->checked);
  EXPECT_FALSE(h.input->find(0x6001)->checked);
  EXPECT_EQ(h.stages[0].users, 1);
  EXPECT_EQ(h.stages[1].users, 1);

  h.command(0x5000);  // select the first, then delete it
  EXPECT_TRUE(h.input->find(0x6000)->checked);
  h.command(0x4000);
  EXPECT_EQ(f.channel_texts(), (std::vector<std::string>{"1. In 2", "2. Unconnected"}));
  EXPECT_EQ(h.channel->items[0].command, 0x5000);
  EXPECT_EQ(h.channel->items[1].command, 0x5001);
  EXPECT_EQ(h.selected, 0);
  EXPECT_TRUE(h.channel->items[0].checked);
  EXPECT_EQ(h.stages[0].users, 0);
  EXPECT_FALSE(h.stages[0].built());  // its last user left

  // The second instance joins input 2: one stage, two users; leaving keeps it.
  h.command(0x5001);
  h.command(0x6001);
  EXPECT_EQ(f.channel_texts(), (std::vector<std::string>{"1. In 2", "2. In 2"}));
  EXPECT_EQ(h.stages[1].users, 2);
  h.command(0x6000);
  EXPECT_EQ(h.stages[1].users, 1);
  EXPECT_TRUE(h.stages[1].built());
  EXPECT_EQ(f.channel_texts(), (std::vector<std::string>{"1. In 2", "2. In 1"}));
  for (int32_t c : {0x5002, 0x5FFF, 0x6002, 0x6FFF}) h.command(c);  // beyond their tables
  EXPECT_EQ(h.selected, 1);
  EXPECT_EQ(h.instances[1]->input, 0);
  EXPECT_TRUE(f.reports.texts().empty());
}

// A runtime with fewer inputs: the instance on the lost input becomes "Unconnected" and
// releases its stage, which keeps no channel of the closed runtime.
TEST(Instances, ARuntimeWithFewerInputsDisconnectsAndReleases) {
  Report_capture reports;
  Test_Rts two("Two", {"A", "B"}), one("One", {"Mono"});
  KX_Host h;
  h.entry = plugin_entry();
  ASSERT_TRUE(h.start());
  h.command(0x3000);
  h.command(0x3000);
  ASSERT_EQ(h.stages[1].users, 1);
  h.command(0x1001);
  EXPECT_TRUE(h.audio->find(0x1001)->checked);
  EXPECT_FALSE(h.audio->find(0x1000)->checked);
  ASSERT_EQ(h.input->items.size(), 1u);
  EXPECT_EQ(h.input->items[0].text, "Mono");
  EXPECT_EQ(h.instances[0]->label, std::string("1. Mono"));
  EXPECT_EQ(h.instances[1]->label, std::string("2. Unconnected"));
  EXPECT_EQ(h.instances[1]->input, -1);
  EXPECT_EQ(h.stages[1].users, 0);
  EXPECT_FALSE(h.stages[1].built());
  EXPECT_EQ(h.stages[1].channel, nullptr);
  EXPECT_EQ(h.mode_menu->items.size(), 2u);
  EXPECT_TRUE(h.mode_menu->items[0].checked);
  one.block();  // the remaining stage runs on the new runtime's channel
  EXPECT_EQ(h.stages[0].own.count, 480);
  h.close();
  EXPECT_TRUE(reports.texts().empty());
}

// The float path of one instance as the host runs it: the input converted into the stage's
// integers and back to floats, then the plugin, at the same block size.
std::vector<float> host_converted(const std::vector<float>& x) {
  std::vector<int32_t> integers(x.size());
  std::vector<float> back(x.size());
  const auto n = static_cast<int32_t>(x.size());
  KX_Rts::Chan from("", KX_Rts::format_float, n), mid("", KX_Rts::format_int32, n), to("", KX_Rts::format_float, n);
  from.samples = const_cast<float*>(x.data());
  mid.samples = integers.data();
  to.samples = back.data();
  KX_Rts::copyBuffer(&mid, &from);
  KX_Rts::copyBuffer(&to, &mid);
  return back;
}

// A float block as it reaches a float output channel (saturated to full scale).
std::vector<float> output_converted(const std::vector<float>& x) {
  std::vector<float> out(x.size());
  const auto n = static_cast<int32_t>(x.size());
  KX_Rts::Chan from("", KX_Rts::format_float, n), to("", KX_Rts::format_float, n);
  from.samples = const_cast<float*>(x.data());
  to.samples = out.data();
  KX_Rts::copyBuffer(&to, &from);
  return out;
}

struct Reference_Render {
  AEffect* effect;
  std::vector<float> left, right;
  explicit Reference_Render(float rate) : effect(plugin_entry()(&host_audio_master)) {
    effect->dispatcher(effect, kx_vst::op_set_sample_rate, 0, 0, nullptr, rate);
  }
  ~Reference_Render() { effect->dispatcher(effect, kx_vst::op_close, 0, 0, nullptr, 0); }
  void block(const std::vector<float>& x) {
    std::vector<float> in = host_converted(x);
    left.assign(x.size(), 0.0f);
    right.assign(x.size(), 0.0f);
    float* ins[1] = {in.data()};
    float* outs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, ins, outs, static_cast<int32_t>(x.size()));
  }
};

std::vector<float> slice(const std::vector<float>& x, size_t at, size_t n) {
  return {x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

TEST(AudioPath, OneInstanceEqualsARenderThroughThePluginAndTwoMix) {
  Host_Fixture f;
  KX_Host& h = f.host;
  h.command(0x3000);
  constexpr size_t n = 480;
  constexpr int32_t kBlocks = 60;
  const std::vector<float> phrase = guitar_phrase(static_cast<int32_t>(n) * kBlocks * 2);
  Reference_Render a(48000.0f), b(48000.0f);
  for (int32_t k = 0; k < kBlocks; ++k) {
    const std::vector<float> x = slice(phrase, n * k, n);
    f.rts.feed(0, x);
    f.rts.feed(1, std::vector<float>(n, 0.5f));  // no instance listens yet
    f.rts.block();
    a.block(x);
    ASSERT_EQ(f.rts.out[0], output_converted(a.left)) << "block " << k;
    ASSERT_EQ(f.rts.out[1], output_converted(a.right)) << "block " << k;
  }
  // Past the start-up fade: the comparison is of sound, not of silence.
  EXPECT_GT(*std::max_element(f.rts.out[0].begin(), f.rts.out[0].end()), 0.01f);
  // A second instance on the second input: the mix is the sum, left into the first output.
  h.command(0x3000);
  ASSERT_EQ(h.instances[1]->input, 1);
  for (int32_t k = 0; k < kBlocks; ++k) {
    const std::vector<float> x = slice(phrase, n * (kBlocks + k), n), y = slice(phrase, n * k, n);
    f.rts.feed(0, x);
    f.rts.feed(1, y);
    f.rts.block();
    a.block(x);
    b.block(y);
    std::vector<float> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
      left[i] = (0.0f + a.left[i]) + b.left[i];
      right[i] = (0.0f + a.right[i]) + b.right[i];
    }
    ASSERT_EQ(f.rts.out[0], output_converted(left)) << "block " << k;
    ASSERT_EQ(f.rts.out[1], output_converted(right)) << "block " << k;
  }
  EXPECT_EQ(h.skipped.load(), 0u);
}

// Choosing a mode again starts every instance afresh: a full-scale burst that left the graph
// ringing is gone, and silence then plays silence.
TEST(AudioPath, ReopeningAModeClearsWhatTheInstancesHeld) {
  Host_Fixture f;
  KX_Host& h = f.host;
  h.command(0x3000);
  const std::vector<float> silence(480, 0.0f);
  std::vector<float> burst(480);
  std::mt19937 random(18);
  for (float& x : burst) x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
  auto play = [&](const std::vector<float>& x, int32_t blocks) {
    float peak = 0.0f;
    for (int32_t k = 0; k < blocks; ++k) {
      f.rts.feed(0, x);
      f.rts.block();
      for (const auto& c : f.rts.out)
        for (float s : c) peak = std::max(peak, std::fabs(s));
    }
    return peak;
  };
  play(silence, 30);  // past the start-up fade
  play(burst, 5);
  ASSERT_GT(play(silence, 1), 1e-4f) << "the burst left nothing to clear";
  h.command(0x2000);
  EXPECT_EQ(play(silence, 100), 0.0f);
  EXPECT_TRUE(f.reports.texts().empty());
}

TEST(AudioPath, AMonoOutputGetsTheLeftMixAndAnUnconnectedInstanceNothing) {
  Host_Fixture f({"In 1"}, 1);
  KX_Host& h = f.host;
  h.command(0x3000);
  h.command(0x3000);  // unconnected
  Reference_Render a(48000.0f);
  const std::vector<float> x = guitar_phrase(480);
  f.rts.feed(0, x);
  f.rts.block();
  a.block(x);
  EXPECT_EQ(f.rts.out[0], output_converted(a.left));
}

TEST(AudioPath, AHeldLockSkipsTheBlockWithSilence) {
  Host_Fixture f;
  f.host.command(0x3000);
  f.rts.feed(0, guitar_phrase(480));
  f.rts.block();
  for (auto& c : f.rts.out) std::fill(c.begin(), c.end(), 0.25f);  // what the driver's buffers held
  // A menu action on another thread holds the lock while the block arrives. (The toolchain's
  // semaphores can miss a wake-up under Wine; a condition variable does not.)
  std::mutex m;
  std::condition_variable cv;
  bool taken = false, done = false;
  std::thread menu([&] {
    std::lock_guard<KX_Host_Lock> held(f.host.lock);
    {
      std::lock_guard<std::mutex> g(m);
      taken = true;
    }
    cv.notify_all();
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return taken; });
  }
  f.rts.block();
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  menu.join();
  EXPECT_EQ(f.host.skipped.load(), 1u);
  for (const auto& c : f.rts.out)
    for (float s : c) ASSERT_EQ(s, 0.0f);
}

TEST(AudioPath, TheSpectrumMeterMovesEveryEighthBlock) {
  Host_Fixture f;
  KX_Host& h = f.host;
  KX_Win_Offscreen panel(87, 280);
  h.panel = &panel;
  h.command(0x3000);
  KX_Host_Stage& s = h.stages[0];
  s.GateHook.value.i = 1;
  s.GateHook.apply(&s);
  std::vector<int32_t> moved;
  float last = s.lines[4].level;
  const std::vector<float> tone = guitar_phrase(480 * 24);
  for (int32_t k = 0; k < 24; ++k) {
    f.rts.feed(0, slice(tone, 480 * static_cast<size_t>(k), 480));
    f.rts.block();
    h.paint_meters();  // the GUI thread's timer
    if (s.lines[4].level != last) moved.push_back(k + 1);
    last = s.lines[4].level;
  }
  EXPECT_EQ(moved, (std::vector<int32_t>{8, 16, 24}));
  h.command(0x5000);  // closing with the stage on the panel
  h.close();
  h.panel = nullptr;
}

}  // namespace

namespace {

// Up to 32 instances and back while the simulated wave device streams on its own thread:
// every action waits for the lock, "&Add" grays at 32 and refuses a 33rd.
TEST(Instances, ThirtyTwoInstancesUpAndBackWithAudioRunning) {
  Report_capture reports;
  KX_Wave_Sim sim;
  KX_Rts_Win32::classInit(&KX_Host::audio_callback, &sim);
  {
    KX_Host h;
    h.entry = plugin_entry();
    ASSERT_TRUE(h.start());
    const int32_t blocks = sim.returned_inputs();
    for (int32_t i = 0; i < KX_Host::kMax; ++i) {
      h.command(0x3000);
      h.command(0x6000 + i % 2);  // every instance on an input, alternating
    }
    ASSERT_EQ(h.instance_count, 32);
    EXPECT_TRUE(h.channel->find(0x3000)->grayed);
    h.command(0x3000);
    EXPECT_EQ(h.instance_count, 32);
    EXPECT_EQ(h.stages[0].users + h.stages[1].users, 32);
    EXPECT_EQ(h.channel->items[31].text, "32. Right");
    for (int32_t i = 31; i >= 0; i -= 3) h.command(0x5000 + i);
    EXPECT_EQ(h.selected, 1);
    while (h.instance_count > 1) h.command(0x4000);
    EXPECT_FALSE(h.channel->find(0x3000)->grayed);
    EXPECT_TRUE(h.channel->find(0x4000)->grayed);
    EXPECT_EQ(h.channel->items[0].text.substr(0, 3), "1. ");
    EXPECT_EQ(h.stages[0].users + h.stages[1].users, 1);
    EXPECT_GT(sim.returned_inputs(), blocks);  // audio kept flowing
    h.close();
  }
  KX_Rts_Win32::classExit();
  EXPECT_EQ(sim.violations(), 0);
  EXPECT_TRUE(reports.texts().empty());
}

}  // namespace
