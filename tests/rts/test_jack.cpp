// The JACK runtime on a JACK server of each test's own (jackd's dummy driver, no sound card):
// its ports, mode and connections, a signal passed through it and read back bit for bit by a
// test client, a period of another length played as silence, xruns counted, and a lost
// server reported.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX/Rts/Jack.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t rate = 48000, period = 256;

bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

// `jackd -d dummy` under a name no other test process uses; it goes with the test, and with
// the test's process should that die.
class Server {
 public:
  Server() : name_("tessel_test_" + std::to_string(getpid())) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::string rate_text = std::to_string(rate), period_text = std::to_string(period);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execl(TESSEL_JACKD, "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", rate_text.c_str(), "-p",
            period_text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Server() { stop(); }

  // Whether a client can open on it, within 10 s.
  bool ready() const {
    return eventually([] {
      jack_client_t* c = jack_client_open("tessel_ready", JackNoStartServer, nullptr);
      if (c) jack_client_close(c);
      return c != nullptr;
    });
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // A server that went away leaves its clients' semaphores behind.
    std::error_code e;
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm", e))
      if (f.path().filename().string().find(name_) != std::string::npos) std::filesystem::remove(f.path(), e);
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The test's own client: it sends a known signal on two ports and records two ports.
float sent(int64_t frame, int32_t channel) {
  return static_cast<float>((frame * 2 + channel + 1) % (1 << 23)) / static_cast<float>(1 << 23);
}
int64_t frame_of(float sample, int32_t channel) { return (std::lround(sample * (1 << 23)) - channel - 1) / 2; }

class Probe {
 public:
  static constexpr int32_t channels = 2;
  jack_client_t* client = nullptr;
  jack_port_t* send[channels] = {};
  jack_port_t* back[channels] = {};
  std::vector<float> heard[channels];
  int64_t first_heard = 0;  // the frame of the probe's own count at heard[k][0]

  Probe() {
    client = jack_client_open("tessel_probe", JackNoStartServer, nullptr);
    if (!client) return;
    for (int32_t k = 0; k < channels; ++k) {
      const std::string n = std::to_string(k + 1);
      send[k] = jack_port_register(client, ("send_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      back[k] = jack_port_register(client, ("back_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client, process, this);
    jack_activate(client);
  }
  ~Probe() {
    if (client) jack_client_close(client);
  }

  // Records `frames` frames of the two ports, within 10 s.
  bool record(size_t frames) {
    recording_ = false;
    const int64_t now = frames_.load();
    eventually([&] { return frames_.load() >= now + 2 * period; });  // no callback still records
    for (auto& h : heard) h.assign(frames, 0.0f);
    recorded_ = 0;
    recording_.store(true, std::memory_order_release);
    return eventually([&] { return recorded_.load(std::memory_order_acquire) == frames; });
  }

  int64_t frames() const { return frames_.load(); }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    const int64_t f0 = p->frames_.load(std::memory_order_relaxed);
    for (int32_t k = 0; k < channels; ++k) {
      auto* out = static_cast<float*>(jack_port_get_buffer(p->send[k], n));
      for (jack_nframes_t i = 0; i < n; ++i) out[i] = sent(f0 + i, k);
    }
    if (p->recording_.load(std::memory_order_acquire)) {
      const size_t r = p->recorded_.load(std::memory_order_relaxed);
      const size_t m = std::min<size_t>(n, p->heard[0].size() - r);
      if (r == 0) p->first_heard = f0;
      for (int32_t k = 0; k < channels; ++k) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(p->back[k], n));
        std::copy(in, in + m, p->heard[k].begin() + static_cast<long>(r));
      }
      p->recorded_.store(r + m, std::memory_order_release);
    }
    p->frames_.store(f0 + n, std::memory_order_release);
    return 0;
  }

  std::atomic<int64_t> frames_{0};
  std::atomic<bool> recording_{false};
  std::atomic<size_t> recorded_{0};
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

  // The probe's sends into the runtime's inputs, the runtime's outputs into its backs.
  void connect(KX_Rts_Jack* r) {
    const std::string tessel = r->client_name();
    for (int32_t k = 0; k < Probe::channels; ++k) {
      const std::string n = std::to_string(k + 1);
      ASSERT_EQ(jack_connect(probe().client, jack_port_name(probe().send[k]), (tessel + ":in_" + n).c_str()), 0);
      ASSERT_EQ(jack_connect(probe().client, (tessel + ":out_" + n).c_str(), jack_port_name(probe().back[k])), 0);
    }
  }

  Probe& probe() {
    if (!probe_) probe_ = std::make_unique<Probe>();
    return *probe_;
  }

  Server server;
  std::unique_ptr<Probe> probe_;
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
        const char** others = jack_port_get_all_connections(probe().client, ch->port);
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
  connect(r);
  constexpr size_t window = rate / 2;
  bool compared = false;
  for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
    const uint32_t xruns = r->xruns();
    ASSERT_TRUE(probe().record(window));
    const std::vector<float>* heard = probe().heard;
    const int64_t first = frame_of(heard[0][0], 0);
    size_t same = 0;
    while (same < window && heard[0][same] == sent(first + same, 0) && heard[1][same] == sent(first + same, 1)) ++same;
    if (same == window) {
      compared = true;
      const int64_t latency = probe().first_heard - first;
      std::printf("%zu frames passed through bit-exact; the round trip through the runtime is %lld frames "
                  "(%lld periods)\n", window, static_cast<long long>(latency), static_cast<long long>(latency / period));
      EXPECT_EQ(latency % period, 0);
    } else if (r->xruns() != xruns) {
      std::printf("attempt %d: %u xrun(s) in the window, frame %zu differs: not compared\n", attempt,
                  r->xruns() - xruns, same);
    } else {
      FAIL() << "frame " << same << " differs without an xrun: " << heard[0][same] << " " << heard[1][same];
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
  connect(r);
  ASSERT_EQ(jack_set_buffer_size(probe().client, period / 2), 0);
  ASSERT_TRUE(eventually([&] { return jack_get_buffer_size(probe().client) == period / 2; }));
  ASSERT_TRUE(probe().record(rate / 10));
  const int64_t blocks = g_blocks;
  ASSERT_TRUE(probe().record(rate / 10));
  EXPECT_EQ(g_blocks, blocks);
  for (const std::vector<float>& h : probe().heard)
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
  probe_.reset();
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
