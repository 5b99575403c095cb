// The host on the simulated runtimes' own threads: an ASIO driver listed and chosen before
// "Windows" and streaming the instances' mix, and menu actions racing the audio thread with
// 32 instances (the run that ThreadSanitizer watches).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim/KX_Asio_Sim.h"
#include "sim/KX_Wave_Sim.h"
#include "host_fixture.h"

namespace {

KX_Asio_Sim::Config driver_config(int32_t block) {
  KX_Asio_Sim::Config c;
  c.inputs = {{"Guitar", KX_Asio::int32_lsb}, {"Bass", KX_Asio::int32_lsb}};
  c.outputs = {{"Main L", KX_Asio::float32_lsb}, {"Main R", KX_Asio::float32_lsb}};
  c.minimum = 8;
  c.preferred = block;
  c.rates = {48000};
  return c;
}

struct Asio_Host {
  Report_capture reports;
  KX_Wave_Sim wave;
  KX_Asio_Sim driver;
  KX_Asio_Sim_Host drivers;
  KX_Host host;
  explicit Asio_Host(int32_t block) : driver(driver_config(block)) {
    drivers.add("Test ASIO", &driver);
    KX_Host::class_init(&drivers, &wave);
    host.entry = plugin_entry();
  }
  ~Asio_Host() {
    host.close();
    KX_Host::class_exit();
  }
  bool wait_switches(int32_t n) {
    for (int i = 0; i < 20000 && driver.switches() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return driver.switches() >= n;
  }
};

TEST(Runtimes, AnAsioDriverIsListedAndChosenBeforeWindowsAndStreams) {
  Asio_Host f(480);
  ASSERT_TRUE(f.host.start());
  ASSERT_EQ(f.host.audio->items.size(), 4u);
  EXPECT_EQ(f.host.audio->items[0].text, "Test ASIO");
  EXPECT_EQ(f.host.audio->items[1].text, "Windows");
  EXPECT_EQ(f.host.audio->items[1].command, 0x1001);
  EXPECT_TRUE(f.host.audio->items[0].checked);
  EXPECT_EQ(f.host.input->items.size(), 2u);
  EXPECT_EQ(f.host.input->items[0].text, "Guitar");
  f.host.command(0x3000);
  EXPECT_EQ(f.host.instances[0]->label, std::string("1. Guitar"));
  // The driver's input pattern is loud enough to pass the start-up fade within a second.
  ASSERT_TRUE(f.wait_switches(f.driver.switches() + 200));
  bool sound = false;
  for (int k = 0; k < 400 && !sound; ++k) {
    f.wait_switches(f.driver.switches() + 1);
    std::lock_guard<KX_Host_Lock> hold(f.host.lock);
    const auto* left = reinterpret_cast<const float*>(f.driver.last_buffer(2));
    for (int32_t i = 0; left && i < 480; ++i) sound = sound || left[i] != 0.0f;
  }
  EXPECT_TRUE(sound);
  f.host.command(0x1001);  // and over to the wave runtime
  EXPECT_TRUE(f.host.audio->items[1].checked);
  EXPECT_EQ(f.host.instances[0]->label, std::string("1. Left"));
  EXPECT_EQ(f.driver.violations(), 0);
  EXPECT_TRUE(f.reports.texts().empty());
}

// Menu actions on this thread while the driver's thread runs the callback block after block:
// every action takes the lock, so no block sees a half-done change, and blocks are skipped
// only while an action holds the lock: each skipped block saw an action begun and not ended,
// which it tells by the actions' counts, whenever its own count lands. All 32 instances
// listen, alternately to each input.
TEST(Runtimes, MenuActionsRaceTheAudioThreadWithThirtyTwoInstances) {
  const char* blocks_setting = std::getenv("TESSEL_HOST_RACE_BLOCKS");
  const int32_t blocks = blocks_setting ? std::atoi(blocks_setting) : 2000;
  Asio_Host f(8);
  f.driver.speed = 0.125;  // a block every 1.3 ms: time for the menu thread between blocks
  ASSERT_TRUE(f.host.start());
  for (int32_t i = 0; i < KX_Host::kMax; ++i) {
    f.host.command(0x3000);
    f.host.command(0x6000 + i % 2);
  }
  ASSERT_EQ(f.host.instance_count, 32);
  const auto began = std::chrono::steady_clock::now();
  const int32_t start = f.driver.switches();
  const uint32_t skipped_before = f.host.skipped.load();
  uint32_t actions = 0;
  for (int32_t round = 0; f.driver.switches() - start < blocks; ++round) {
    KX_Host_Stage& stage = f.host.stages[round % 2];
    switch (round % 4) {
      case 0: f.host.command(0x5000 + round % 32); break;
      case 1: f.host.command(0x6000 + round % 2); break;
      case 2:  // the panel's gate switch, without the lock
        stage.GateHook.value.i = round % 8 < 4;
        stage.GateHook.apply(&stage);
        break;
      default:
        if (round % 64 == 3) {
          f.host.command(0x4000);
          f.host.command(0x3000);
          f.host.command(0x6000 + round % 2);
        }
    }
    ++actions;
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // room for blocks between actions
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(f.host.instance_count, 32);
  f.host.close();  // the driver's thread has made its last call: every count has landed
  std::printf("%d blocks in %.1f s, %u menu actions, %u blocks skipped during them\n", f.driver.switches() - start,
              seconds, actions, f.host.skipped.load() - skipped_before);
  EXPECT_EQ(f.host.skipped_without_action.load(), 0u);
  EXPECT_EQ(f.driver.violations(), 0);
  EXPECT_TRUE(f.reports.texts().empty());
}

}  // namespace
