// The wave runtime on the simulated wave device: probing, the block ring and its double
// submission, and mode open/close cycles with failures, stalls and leaks looked for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "sim/KX_Wave_Sim.h"
#include "KX/Rts/Win32.h"

namespace {

std::atomic<int32_t> g_blocks{0};
std::atomic<uint32_t> g_first_input{0};  // the first two bytes of each input channel, first block

// Marks each output block with the number of the callback that filled it.
void audio_callback() {
  const int32_t n = ++g_blocks;
  auto* runtime = static_cast<KX_Rts_Win32*>(KX_Rts_Win32::runtimes.first()->data);
  if (n == 1) {
    const auto* left = static_cast<const unsigned char*>(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->data)->samples);
    const auto* right =
        static_cast<const unsigned char*>(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->next->data)->samples);
    g_first_input = static_cast<uint32_t>(left[0] | left[1] << 8 | right[0] << 16 | right[1] << 24);
  }
  for (KX_Chain_Item* c = runtime->outputs.first(); !runtime->outputs.is_end(c); c = c->next)
    std::memcpy(static_cast<KX_Rts::Chan*>(c->data)->samples, &n, 2);
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 4000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class Winmm : public testing::Test {
 protected:
  KX_Wave_Sim device;
  KX_Rts_Win32* runtime = nullptr;

  void SetUp() override {
    g_blocks = 0;
    ASSERT_EQ(KX_Rts_Win32::classInit(audio_callback, &device), KX_OK);
    runtime = static_cast<KX_Rts_Win32*>(KX_Rts_Win32::runtimes.first()->data);
  }

  void TearDown() override {
    runtime->exit();
    KX_Rts_Win32::classExit();
    EXPECT_EQ(device.open_handles(), 0);
    EXPECT_EQ(device.left_prepared(), 0);
    EXPECT_EQ(device.violations(), 0) << testing::PrintToString(device.violation_log());
  }

  KX_Rts::Mode* mode_named(const char* name) {
    for (KX_Chain_Item* c = runtime->modes.first(); !runtime->modes.is_end(c); c = c->next)
      if (!std::strcmp(static_cast<KX_Rts::Mode*>(c->data)->name, name)) return static_cast<KX_Rts::Mode*>(c->data);
    return nullptr;
  }

  // Open, with nothing of a mode left over.
  void expect_closed() {
    EXPECT_EQ(runtime->current.load(), nullptr);
    EXPECT_EQ(runtime->outputs.count, 0);
    EXPECT_EQ(runtime->output_blocks[0], nullptr);
    EXPECT_EQ(device.open_handles(), 0);
    EXPECT_EQ(device.prepared_headers(), 0);
    EXPECT_EQ(device.left_prepared(), 0);
  }
};

TEST_F(Winmm, ProbesWidthsThenRatesThenChannels) {
  struct Case {
    KX_Wave_Sim::Caps caps;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{{44100}, {16}, {2}, {2}}, {" 44.1 kHz, 16 bit, stereo"}},
      {{{44100, 48000, 96000}, {16, 24}, {2}, {2, 4}},
       {" 48.0 kHz, 24 bit, quadro", " 48.0 kHz, 24 bit, stereo", " 96.0 kHz, 24 bit, quadro",
        " 96.0 kHz, 24 bit, stereo", " 44.1 kHz, 24 bit, quadro", " 44.1 kHz, 24 bit, stereo",
        " 48.0 kHz, 16 bit, quadro", " 48.0 kHz, 16 bit, stereo", " 96.0 kHz, 16 bit, quadro",
        " 96.0 kHz, 16 bit, stereo", " 44.1 kHz, 16 bit, quadro", " 44.1 kHz, 16 bit, stereo"}},
      {{{192000, 48000}, {32}, {2}, {4}}, {" 48.0 kHz, 32 bit, quadro", "192.0 kHz, 32 bit, quadro"}},
      {{{48000}, {16}, {1}, {2}}, {}},  // the input opens only in mono
      {{{}, {}, {}, {}}, {}},
  };
  for (const Case& c : cases) {
    device.set_caps(c.caps);
    ASSERT_EQ(runtime->init(), KX_OK);
    std::vector<std::string> names;
    for (KX_Chain_Item* m = runtime->modes.first(); !runtime->modes.is_end(m); m = m->next) {
      const auto* mode = static_cast<KX_Rts::Mode*>(m->data);
      names.push_back(mode->name);
      EXPECT_EQ(mode->length, mode->rate / 100);
    }
    EXPECT_EQ(names, c.names);
    ASSERT_EQ(runtime->inputs.count, 2);
    EXPECT_STREQ(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->data)->name, "Left");
    EXPECT_STREQ(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->next->data)->name, "Right");
    EXPECT_EQ(KX_Rts_Win32::current_runtime.load(), runtime);
    runtime->exit();
    EXPECT_EQ(device.open_handles(), 0);
  }
}

// Blocks are released one at a time: each row lets some input and output blocks come back
// and says how many output blocks have been written and how many callbacks have run.
TEST_F(Winmm, FirstBlocksAreSentTwiceAndOneDoneHeaderSendsNothing) {
  device.hold_clock(true);
  ASSERT_EQ(runtime->init(), KX_OK);
  KX_Rts::Mode* m = mode_named(" 48.0 kHz, 16 bit, stereo");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(runtime->mode(m), KX_OK);
  ASSERT_EQ(runtime->outputs.count, 2);
  struct Step {
    int32_t inputs, outputs, writes, blocks;
  };
  const Step steps[] = {
      {1, 0, 2, 1},  // 8 done: the block and a silent one
      {1, 0, 4, 2},  // 6 done: two again
      {1, 0, 5, 3},  // 4 done
      {1, 0, 6, 4},  // 3
      {1, 0, 7, 5},  // 2
      {1, 0, 7, 6},  // 1 done: the callback runs, nothing is sent
      {0, 3, 7, 6},
      {1, 0, 8, 7},  // 4 done again
      {0, 3, 8, 7},
      {1, 0, 10, 8},  // 6 done: the extra block is one that carried audio before
  };
  for (const Step& s : steps) {
    const int32_t outputs_back = static_cast<int32_t>(device.played().size() / (2 * 2 * 480));
    device.release(s.inputs, s.outputs);
    ASSERT_TRUE(eventually([&] {
      return g_blocks == s.blocks && device.played().size() / (2 * 2 * 480) == size_t(outputs_back + s.outputs) &&
             static_cast<int32_t>(device.writes().size()) == s.writes;
    })) << "after " << s.blocks << " blocks: " << device.writes().size() << " writes";
  }
  const auto writes = device.writes();
  const unsigned char silence[8] = {};
  EXPECT_EQ(writes[0].head[0], 1);
  EXPECT_EQ(std::memcmp(writes[1].head, silence, 8), 0);
  EXPECT_EQ(writes[2].head[0], 2);
  EXPECT_EQ(std::memcmp(writes[3].head, silence, 8), 0);
  EXPECT_EQ(writes[4].head[0], 3);
  EXPECT_EQ(writes[7].head[0], 7);
  EXPECT_EQ(writes[8].head[0], 8);
  EXPECT_EQ(std::memcmp(writes[9].head, silence, 8), 0);  // silence, not the audio it carried
  for (const auto& w : writes) EXPECT_EQ(w.length, 2u * 2 * 480);
  // The device's counting bytes: left and right samples of the first frame.
  EXPECT_EQ(g_first_input.load(), 0x03020100u);
  device.hold_clock(false);
  EXPECT_EQ(runtime->free(), KX_OK);
  expect_closed();
}

TEST_F(Winmm, OpenCloseCyclesStreamAndLeaveNothing) {
  device.speed = 20.0;
  ASSERT_EQ(runtime->init(), KX_OK);
  const char* names[] = {" 48.0 kHz, 16 bit, stereo", " 96.0 kHz, 32 bit, quadro", " 44.1 kHz, 24 bit, stereo",
                         " 48.0 kHz, 16 bit, stereo"};
  for (const char* name : names) {
    KX_Rts::Mode* m = mode_named(name);
    ASSERT_NE(m, nullptr) << name;
    const int32_t before = g_blocks;
    ASSERT_EQ(runtime->mode(m), KX_OK) << name;
    EXPECT_EQ(runtime->outputs.count, m->channels);
    ASSERT_TRUE(eventually([&] { return g_blocks >= before + 20; })) << name;
    EXPECT_EQ(runtime->free(), KX_OK) << name;
    expect_closed();
    EXPECT_LT(device.waited_ms(), 10000 * 4);  // the stop signal came: no time-out
  }
}

// A failure at any call of mode leaves the runtime open and usable; one at any call of
// free is retried, and free still closes everything.
TEST_F(Winmm, FailureAtEveryCallOfModeAndFree) {
  device.hold_clock(true);  // no block returns, so the calls counted are mode's and free's own
  device.time_scale = 0.001;
  ASSERT_EQ(runtime->init(), KX_OK);
  KX_Rts::Mode* m = runtime->modes.count ? static_cast<KX_Rts::Mode*>(runtime->modes.first()->data) : nullptr;
  ASSERT_NE(m, nullptr);
  int32_t start = device.calls();
  ASSERT_EQ(runtime->mode(m), KX_OK);
  const int32_t mode_calls = device.calls() - start;
  start = device.calls();
  ASSERT_EQ(runtime->free(), KX_OK);
  const int32_t free_calls = device.calls() - start;
  EXPECT_EQ(mode_calls, 2 + 2 * 8 + 1);
  EXPECT_EQ(free_calls, 3 + 8 + 2);
  for (int32_t n = 1; n <= mode_calls; ++n) {
    device.fail_call(n);
    EXPECT_NE(runtime->mode(m), KX_OK) << "call " << n;
    expect_closed();
    ASSERT_EQ(runtime->mode(m), KX_OK) << "call " << n;
    ASSERT_EQ(runtime->free(), KX_OK) << "call " << n;
  }
  for (int32_t n = 1; n <= free_calls; ++n) {
    ASSERT_EQ(runtime->mode(m), KX_OK) << "call " << n;
    const int64_t waited = device.waited_ms();
    device.fail_call(n);
    EXPECT_EQ(runtime->free(), KX_OK) << "call " << n;
    EXPECT_EQ(device.waited_ms() - waited, 10000 + 100 + 500) << "call " << n;
    expect_closed();
  }
}

TEST_F(Winmm, CallFailingTenTimesEndsFreeWithItsMessage) {
  device.hold_clock(true);
  device.time_scale = 0.001;
  ASSERT_EQ(runtime->init(), KX_OK);
  KX_Rts::Mode* m = static_cast<KX_Rts::Mode*>(runtime->modes.first()->data);
  struct Case {
    int32_t call;  // of free's calls: stop, reset input, reset output, 8 unprepares, close input, close output
    KX_error message;
  };
  const Case cases[] = {{1, KX_ERROR_AUDIO_CANNOT_INPUT_STOP}, {2, KX_ERROR_AUDIO_CANNOT_INPUT_STOP},
                        {3, KX_ERROR_AUDIO_CANNOT_OUTPUT_RESET}, {12, KX_ERROR_AUDIO_CANNOT_INPUT_CLOSE},
                        {13, KX_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE}};
  for (const Case& c : cases) {
    ASSERT_EQ(runtime->mode(m), KX_OK);
    const int64_t waited = device.waited_ms();
    device.fail_call(c.call, 10);
    EXPECT_EQ(runtime->free(), c.message);
    EXPECT_EQ(device.waited_ms() - waited, 10000 + 100 + 9 * 500);
    // The device works again: closing once more finishes the job.
    EXPECT_EQ(runtime->free(), KX_OK);
    expect_closed();
  }
}

TEST_F(Winmm, StalledInputMakesFreeGoOnAfterItsTimeOut) {
  device.speed = 10.0;
  ASSERT_EQ(runtime->init(), KX_OK);
  ASSERT_EQ(runtime->mode(mode_named(" 48.0 kHz, 16 bit, stereo")), KX_OK);
  ASSERT_TRUE(eventually([] { return g_blocks >= 10; }));
  device.stall_input(true);
  device.time_scale = 0.001;
  const int64_t waited = device.waited_ms();
  EXPECT_EQ(runtime->free(), KX_OK);
  EXPECT_EQ(device.waited_ms() - waited, 10000 + 100);
  expect_closed();
}

}  // namespace
