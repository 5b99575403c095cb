// The JACK runtime on a JACK server of each test's own (jackd's dummy driver, no sound card):
// its ports, mode and connections, a signal passed through it and read back bit for bit by a
// test client, a period of another length played as silence, xruns counted, and a lost
// server reported.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX/Rts/Jack.h"
#include "jack_server.h"
#include "stream_signal.h"

namespace {

using namespace stream_signal;
using Clock = std::chrono::steady_clock;
constexpr int32_t rate = 48000, period = 256;

// What the test's probe client (tessel_jack_probe, a process of its own) heard of the signal
// it sent through the runtime's client.
struct Heard {
  int64_t first = 0;  // the probe's frame at channels[k][0]
  std::vector<float> channels[2];

  bool record(const std::string& client, size_t frames) {
    const std::string file = std::filesystem::temp_directory_path() / ("tessel_heard_" + std::to_string(getpid()));
    const bool ok = ended_well(spawn({TESSEL_JACK_PROBE, client, std::to_string(frames), file}, "", ""), 30000);
    FILE* in = ok ? std::fopen(file.c_str(), "rb") : nullptr;
    bool read = in && std::fread(&first, sizeof first, 1, in) == 1;
    for (auto& c : channels) {
      c.assign(frames, 0.0f);
      read = read && std::fread(c.data(), sizeof(float), frames, in) == frames;
    }
    if (in) std::fclose(in);
    std::filesystem::remove(file);
    return read;
  }
};

// The runtime's audio callback: each input to the output of its number, and a count.
std::atomic<KX_Rts_Jack*> g_runtime{nullptr};
std::atomic<int64_t> g_blocks{0};
std::atomic<int64_t> g_stall_at{-1};

KX_Rts::Chan* chan(const KX_Chain& chain, int32_t k) {
  KX_Chain_Item* c = chain.first();
  while (k-- > 0 && !chain.is_end(c)) c = c->next;
  return chain.is_end(c) ? nullptr : static_cast<KX_Rts::Chan*>(c->data);
}

void pass_through() {
  KX_Rts_Jack* r = g_runtime.load(std::memory_order_acquire);
  for (int32_t k = 0; k < 2; ++k)
    if (KX_Rts::Chan* in = chan(r->inputs, k)) KX_Rts::copyBuffer(chan(r->outputs, k), in);
  if (g_blocks.fetch_add(1) == g_stall_at.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void quiet(const char*) {}

class Jack : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    jack_set_error_function(quiet);  // a client looking for a server that is not up yet
    jack_set_info_function(quiet);
  }

  void SetUp() override {
    g_stall_at = -1;
    ASSERT_TRUE(server.ready()) << "jackd did not start";
  }
  void TearDown() override {
    KX_Rts_Jack::classExit();
    g_runtime = nullptr;
    close_control();
  }

  // The runtime, open with its mode streaming; null when it does not come so far.
  KX_Rts_Jack* open(const KX_Rts_Jack::Options& options) {
    EXPECT_EQ(KX_Rts_Jack::classInit(pass_through, options), KX_OK);
    auto* r = static_cast<KX_Rts_Jack*>(KX_Rts_Jack::runtimes.first()->data);
    g_runtime.store(r, std::memory_order_release);
    g_blocks = 0;
    EXPECT_EQ(r->init(), KX_OK);
    if (r->modes.count != 1 || r->mode(static_cast<KX_Rts::Mode*>(r->modes.first()->data)) != KX_OK) return nullptr;
    return eventually([] { return g_blocks > 10; }) ? r : nullptr;
  }

  static void close(KX_Rts_Jack* r) {
    EXPECT_EQ(r->free(), KX_OK);
    EXPECT_EQ(r->outputs.count, 0);
    EXPECT_EQ(r->exit(), KX_OK);
    EXPECT_EQ(r->modes.count + r->inputs.count, 0);
  }

  // A client of the test's own that only looks at the graph and sets the server's period.
  jack_client_t* control() {
    if (!control_) control_ = jack_client_open("tessel_control", JackNoStartServer, nullptr);
    return control_;
  }
  void close_control() {
    if (control_) jack_client_close(control_);
    control_ = nullptr;
  }

  Jack_Server server{rate, period};
  jack_client_t* control_ = nullptr;
};

TEST_F(Jack, PortsModeAndConnections) {
  struct Case {
    KX_Rts_Jack::Options options;
    std::set<std::string> connections;  // "port other-port", of the runtime's ports
  };
  const Case cases[] = {
      {{2, true},
       {"in_1 system:capture_1", "in_2 system:capture_2", "out_1 system:playback_1", "out_2 system:playback_2"}},
      {{3, true},  // the dummy card has two capture ports
       {"in_1 system:capture_1", "in_2 system:capture_2", "out_1 system:playback_1", "out_2 system:playback_2"}},
      {{1, false}, {}},
  };
  for (const Case& c : cases) {
    KX_Rts_Jack* r = open(c.options);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "JACK");
    const auto* m = static_cast<KX_Rts::Mode*>(r->modes.first()->data);
    EXPECT_STREQ(m->name, " 48.0 kHz, 32 bit, stereo");
    EXPECT_EQ(m->length, period);
    ASSERT_EQ(r->inputs.count, c.options.inputs);
    ASSERT_EQ(r->outputs.count, 2);
    std::set<std::string> connections;
    for (const KX_Chain* chain : {&r->inputs, &r->outputs})
      for (int32_t k = 0; k < chain->count; ++k) {
        auto* ch = static_cast<KX_Rts_Jack::Chan*>(chan(*chain, k));
        EXPECT_EQ(std::string(ch->name), (chain == &r->inputs ? "in_" : "out_") + std::to_string(k + 1));
        EXPECT_EQ(ch->format, KX_Rts::format_float);
        EXPECT_EQ(ch->count, period);
        const char** others = jack_port_get_all_connections(control(), ch->port);
        for (int32_t i = 0; others && others[i]; ++i) connections.insert(std::string(ch->name) + " " + others[i]);
        jack_free(others);
      }
    EXPECT_EQ(connections, c.connections) << c.options.inputs << " inputs";
    close(r);
    KX_Rts_Jack::classExit();
  }
}

// What the probe sends comes back through the runtime's callback unchanged, frame after frame.
// A window with xruns may have lost periods: it is reported and another is taken.
TEST_F(Jack, PassesInputThroughBitForBit) {
  KX_Rts_Jack* r = open({2, false});
  ASSERT_NE(r, nullptr);
  constexpr size_t window = rate / 2;
  bool compared = false;
  for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
    const uint32_t xruns = r->xruns();
    Heard heard;
    ASSERT_TRUE(heard.record(r->client_name(), window));
    const int64_t first = frame_of(heard.channels[0][0], 0);
    size_t same = 0;
    while (same < window && heard.channels[0][same] == float_value(first + same, 0) &&
           heard.channels[1][same] == float_value(first + same, 1))
      ++same;
    if (same == window) {
      compared = true;
      const int64_t latency = heard.first - first;
      std::printf("%zu frames passed through bit-exact; the round trip through the runtime is %lld frames "
                  "(%lld periods)\n", window, static_cast<long long>(latency), static_cast<long long>(latency / period));
      EXPECT_EQ(latency % period, 0);
    } else if (r->xruns() != xruns) {
      std::printf("attempt %d: %u xrun(s) in the window, frame %zu differs: not compared\n", attempt,
                  r->xruns() - xruns, same);
    } else {
      FAIL() << "frame " << same << " differs without an xrun: " << heard.channels[0][same] << " "
             << heard.channels[1][same];
    }
  }
  close(r);
  if (!compared) GTEST_SKIP() << "every window had xruns";
}

// A server that changes its period hands the runtime periods that are not its mode's: the
// callback, whose blocks are the mode's length, is not called, and the outputs are silence.
TEST_F(Jack, PeriodOfAnotherLengthIsSilence) {
  KX_Rts_Jack* r = open({2, false});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(jack_set_buffer_size(control(), period / 2), 0);
  ASSERT_TRUE(eventually([&] { return jack_get_buffer_size(control()) == period / 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t blocks = g_blocks;
  Heard heard;
  ASSERT_TRUE(heard.record(r->client_name(), rate / 10));
  EXPECT_EQ(g_blocks, blocks);
  for (const std::vector<float>& h : heard.channels)
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](float x) { return x == 0.0f; }));
  close(r);
}

TEST_F(Jack, StalledCallbackIsCountedAsAnXrun) {
  KX_Rts_Jack* r = open({2, false});
  ASSERT_NE(r, nullptr);
  const uint32_t before = r->xruns();
  g_stall_at = g_blocks + 5;
  EXPECT_TRUE(eventually([&] { return r->xruns() > before; })) << "no xrun reported";
  EXPECT_TRUE(eventually([&] { return g_blocks > g_stall_at + 20; })) << "streaming did not go on";
  EXPECT_FALSE(r->lost());
  close(r);
}

// The server goes away while the mode streams: the program learns it from `lost`, closes the
// mode and the runtime at once, and a new init finds no server.
TEST_F(Jack, LostServerIsReportedAndClosesCleanly) {
  KX_Rts_Jack* r = open({2, true});
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->lost());
  close_control();
  server.stop();
  ASSERT_TRUE(eventually([&] { return r->lost(); }, 5000)) << "the server's loss was not reported";
  const int64_t blocks = g_blocks;
  const auto start = Clock::now();
  close(r);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(g_blocks, blocks);
  EXPECT_EQ(r->init(), KX_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_EQ(r->modes.count + r->inputs.count, 0);  // closed again
}

}  // namespace
