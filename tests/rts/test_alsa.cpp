// The ALSA runtime on the clocked fake sound card (an ALSA plugin of the tests, named by an
// ALSA configuration of this test's own): the modes probed from what a card takes, a known
// signal streamed both ways and read back bit for bit from the card's files, and the xrun of
// a callback that stalls once, recovered with the same latency.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KX/Rts/Alsa.h"
#include "stream_signal.h"

namespace {

using namespace stream_signal;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

fs::path g_dir;  // the configuration and the cards' files

struct Card {
  const char* name;
  const char* settings;  // the fake card's own settings
};
// The cards that ALSA's configuration lists for this test.
const Card cards[] = {
    {"card", ""},
    {"card_s24", "formats [ S24_LE ]"},
    {"strict", "strict yes formats [ S32_LE ]"},
    {"only_44k_16_stereo", "rates [ 44100 ] channels [ 2 ] formats [ S16_LE ]"},
    {"s24_in_4_bytes", "rates [ 96000 48000 44100 ] channels [ 2 4 ] formats [ S24_LE S16_LE ]"},
    {"either_24", "rates [ 48000 ] channels [ 2 ] formats [ S24_3LE S24_LE S32_LE ]"},
    {"mono_only", "channels [ 1 ]"},
    {"float_only", "formats [ FLOAT_LE ]"},
};

fs::path played(const char* card) { return g_dir / (std::string(card) + ".played"); }
fs::path recording(const char* card) { return g_dir / (std::string(card) + ".capture"); }

void write_configuration() {
  g_dir = fs::temp_directory_path() / ("tessel_alsa_" + std::to_string(getpid()));
  fs::create_directories(g_dir);
  std::ofstream conf(g_dir / "asound.conf");
  conf << "pcm_type.tessel_fakecard { lib \"" << TESSEL_FAKECARD_LIBRARY << "\" }\n";
  for (const Card& c : cards)
    conf << "pcm." << c.name << " { type tessel_fakecard playback \"" << played(c.name).string() << "\" capture \""
         << recording(c.name).string() << "\" " << c.settings << " }\n";
  setenv("ALSA_CONFIG_PATH", (g_dir / "asound.conf").c_str(), 1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// What the audio callback saw and does; the test thread reads it once the runtime stopped.
struct Stream {
  KX_Rts_Alsa* runtime = nullptr;
  int32_t length = 0;
  std::atomic<int32_t> blocks{0};
  std::atomic<int32_t> stall_at{-1};  // the block whose callback sleeps
  int32_t stall_ms = 0;
  std::vector<int32_t> heard;  // inputs as int32: [block][channel][frame]
  int32_t logged_blocks = 0;
  std::vector<int32_t> scratch;
  std::atomic<int> policy{-1};  // the audio thread's scheduling
} g;

// Whether this process may run threads at real-time priority.
bool realtime_allowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  }).join();
  return allowed;
}

void audio_callback() {
  const int32_t n = g.blocks.load(std::memory_order_relaxed);
  int32_t* heard = n < g.logged_blocks ? &g.heard[static_cast<size_t>(n) * 2 * g.length] : nullptr;
  exchange(*g.runtime, n, g.length, heard, g.scratch.data());
  int policy;
  sched_param priority;
  if (pthread_getschedparam(pthread_self(), &policy, &priority) == 0) g.policy.store(policy, std::memory_order_relaxed);
  if (n == g.stall_at.load()) std::this_thread::sleep_for(std::chrono::milliseconds(g.stall_ms));
  g.blocks.store(n + 1, std::memory_order_release);
}

std::vector<std::string> mode_names(const KX_Rts& r) {
  std::vector<std::string> names;
  for (KX_Chain_Item* m = r.modes.first(); !r.modes.is_end(m); m = m->next) names.push_back(static_cast<KX_Rts::Mode*>(m->data)->name);
  return names;
}

KX_Rts::Mode* mode_named(const KX_Rts& r, const std::string& name) {
  for (KX_Chain_Item* m = r.modes.first(); !r.modes.is_end(m); m = m->next)
    if (name == static_cast<KX_Rts::Mode*>(m->data)->name) return static_cast<KX_Rts::Mode*>(m->data);
  return nullptr;
}

template <class T = KX_Rts::Chan>
T* chan(const KX_Chain& chain, int32_t k) {
  KX_Chain_Item* c = chain.first();
  while (k-- > 0) c = c->next;
  return static_cast<T*>(c->data);
}

bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

class Alsa : public testing::Test {
 protected:
  static void SetUpTestSuite() { write_configuration(); }
  static void TearDownTestSuite() { fs::remove_all(g_dir); }

  // One runtime per device, each on the same callback.
  void open(std::initializer_list<const char*> devices, int32_t period = 0) {
    const std::vector<const char*> list(devices);
    ASSERT_EQ(KX_Rts_Alsa::classInit(audio_callback, list, {period}), KX_OK);
  }
  void TearDown() override { KX_Rts_Alsa::classExit(); }

  static KX_Rts_Alsa* runtime(int32_t k) { return chan<KX_Rts_Alsa>(KX_Rts_Alsa::runtimes, k); }

  // Streams `seconds` of `mode` on `card`'s runtime: the card records `recording` frames, and
  // the callback logs what it hears.
  void stream(KX_Rts_Alsa* r, KX_Rts::Mode* m, int32_t bytes, double seconds) {
    g.runtime = r;
    g.length = m->length;
    g.blocks = 0;
    g.logged_blocks = static_cast<int32_t>(seconds * m->rate / m->length);
    g.heard.assign(static_cast<size_t>(g.logged_blocks) * 2 * m->length, 0);
    g.scratch.assign(static_cast<size_t>(m->length), 0);
    Bytes card;
    for (int64_t f = 0; f < int64_t{m->rate} * 2; ++f)
      for (int32_t c = 0; c < 2; ++c) append_sample(card, recorded_value(f, c), m->bits, bytes);
    write_file(recording(r->name), card);
    fs::remove(played(r->name));
    ASSERT_EQ(r->mode(m), KX_OK) << m->name;
    const bool streamed = eventually([&] { return g.blocks.load(std::memory_order_acquire) >= g.logged_blocks; });
    EXPECT_EQ(r->free(), KX_OK);
    ASSERT_TRUE(streamed) << m->name << ": " << g.blocks << " blocks";
  }
};

TEST_F(Alsa, ProbesWidthsThenRatesThenChannelsWithTheirFormatWords) {
  struct Case {
    const char* card;
    std::vector<std::string> names;
    uint32_t input_word, output_word;  // of the first mode
  };
  const Case cases[] = {
      {"only_44k_16_stereo", {" 44.1 kHz, 16 bit, stereo"}, 0x1004, 0x1004},
      {"s24_in_4_bytes",
       {" 48.0 kHz, 24 bit, quadro", " 48.0 kHz, 24 bit, stereo", " 96.0 kHz, 24 bit, quadro",
        " 96.0 kHz, 24 bit, stereo", " 44.1 kHz, 24 bit, quadro", " 44.1 kHz, 24 bit, stereo",
        " 48.0 kHz, 16 bit, quadro", " 48.0 kHz, 16 bit, stereo", " 96.0 kHz, 16 bit, quadro",
        " 96.0 kHz, 16 bit, stereo", " 44.1 kHz, 16 bit, quadro", " 44.1 kHz, 16 bit, stereo"},
       0x00081808, 0x00081810},
      {"either_24", {" 48.0 kHz, 32 bit, stereo", " 48.0 kHz, 24 bit, stereo"}, 0x2008, 0x2008},
      {"mono_only", {}, 0, 0},   // the input opens only in mono
      {"float_only", {}, 0, 0},  // no integer samples
  };
  open({"only_44k_16_stereo", "s24_in_4_bytes", "either_24", "mono_only", "float_only", "no_such_card"});
  int32_t k = 0;
  for (const Case& c : cases) {
    KX_Rts_Alsa* r = runtime(k++);
    ASSERT_STREQ(r->name, c.card);
    ASSERT_EQ(r->init(), KX_OK) << c.card;
    EXPECT_EQ(mode_names(*r), c.names) << c.card;
    ASSERT_EQ(r->inputs.count, 2) << c.card;
    EXPECT_STREQ(chan(r->inputs, 0)->name, "Left");
    EXPECT_STREQ(chan(r->inputs, 1)->name, "Right");
    for (KX_Chain_Item* m = r->modes.first(); !r->modes.is_end(m); m = m->next)
      EXPECT_EQ(static_cast<KX_Rts::Mode*>(m->data)->length, static_cast<KX_Rts::Mode*>(m->data)->rate / 100);
    if (!c.names.empty()) {
      auto* first = static_cast<KX_Rts::Mode*>(r->modes.first()->data);
      ASSERT_EQ(r->mode(first), KX_OK) << c.card;
      EXPECT_EQ(chan(r->inputs, 0)->format, c.input_word) << c.card;
      ASSERT_EQ(r->outputs.count, first->channels);
      EXPECT_EQ(chan(r->outputs, 0)->format, c.output_word) << c.card;
      EXPECT_STREQ(chan(r->outputs, first->channels - 1)->name, first->channels == 4 ? "Right back" : "Right front");
      EXPECT_EQ(r->free(), KX_OK);
      EXPECT_EQ(r->outputs.count, 0);
    }
    EXPECT_EQ(r->exit(), KX_OK);
    EXPECT_EQ(r->modes.count + r->inputs.count, 0);
  }
  KX_Rts_Alsa* missing = runtime(k);
  EXPECT_EQ(missing->init(), KX_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_EQ(missing->modes.count + missing->inputs.count, 0);
}

// The card plays two silent blocks, then every block the callback gave, from its first frame;
// the callback hears the card's recording from its first frame. Nothing is lost or changed.
// The callback runs at real-time priority where the system allows it, and streams anyway.
TEST_F(Alsa, StreamsBitForBitBothWays) {
  struct Case {
    const char* card;
    const char* mode;
    int32_t bytes;  // container of one sample
  };
  const Case cases[] = {
      {"card", " 48.0 kHz, 16 bit, stereo", 2},
      {"card", " 44.1 kHz, 24 bit, quadro", 3},
      {"card", " 96.0 kHz, 32 bit, stereo", 4},
      {"card_s24", " 48.0 kHz, 24 bit, stereo", 4},
  };
  constexpr int32_t period = 128;
  const bool realtime = realtime_allowed();
  open({"card", "card_s24"}, period);
  for (KX_Rts_Alsa* r : {runtime(0), runtime(1)}) ASSERT_EQ(r->init(), KX_OK);
  for (const Case& c : cases) {
    KX_Rts_Alsa* r = std::string(c.card) == "card" ? runtime(0) : runtime(1);
    KX_Rts::Mode* m = mode_named(*r, c.mode);
    ASSERT_NE(m, nullptr) << c.mode;
    ASSERT_EQ(m->length, period);
    stream(r, m, c.bytes, 0.3);
    EXPECT_EQ(r->xruns(), 0u) << c.mode;  // the card waits for a late program
    EXPECT_FALSE(r->lost());
    EXPECT_EQ(g.policy, realtime ? SCHED_FIFO : SCHED_OTHER) << "real-time priority where allowed";

    const Bytes out = read_file(played(c.card));
    const size_t frame_bytes = static_cast<size_t>(m->channels * c.bytes);
    const size_t silent = 2 * static_cast<size_t>(period) * frame_bytes;
    ASSERT_GE(out.size(), silent + static_cast<size_t>(g.logged_blocks - 1) * period * frame_bytes) << c.mode;
    EXPECT_EQ(out.size() % (period * frame_bytes), 0u);
    ASSERT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<long>(silent), [](unsigned char b) { return b == 0; }));
    Bytes expected;
    for (int64_t f = 0; expected.size() < out.size() - silent; ++f)
      for (int32_t k = 0; k < m->channels; ++k) append_sample(expected, played_value(f, k), m->bits, c.bytes);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<long>(silent))) << c.mode;

    for (int64_t f = 0; f < int64_t{g.logged_blocks} * period; ++f)
      for (int32_t k = 0; k < 2; ++k)
        ASSERT_EQ(g.heard[(static_cast<size_t>(f / period) * 2 + k) * period + f % period],
                  recorded_value(f, k) >> (32 - m->bits) << (32 - m->bits))
            << c.mode << ": heard frame " << f << " channel " << k;
    std::printf("%s on %s: %lld frames played and %lld heard bit-exact; output 2 blocks behind the input\n", c.mode,
                c.card, static_cast<long long>((out.size() - silent) / frame_bytes),
                static_cast<long long>(int64_t{g.logged_blocks} * period));
  }
}

// A callback that sleeps for more than the card's buffer makes the playback run dry on a card
// that does not wait: the runtime counts the xrun, starts both streams again two blocks apart
// and streams on. What the card played is every block given, in order, but the ones cut short,
// and each start begins with two silent blocks.
TEST_F(Alsa, StalledCallbackIsAnXrunRecoveredWithTheSameLatency) {
  constexpr int32_t period = 256;
  open({"strict"}, period);
  KX_Rts_Alsa* r = runtime(0);
  ASSERT_EQ(r->init(), KX_OK);
  KX_Rts::Mode* m = mode_named(*r, " 48.0 kHz, 32 bit, stereo");
  ASSERT_NE(m, nullptr);
  g.stall_at = 20;
  g.stall_ms = 100;  // the buffer holds four blocks: 21 ms
  stream(r, m, 4, 0.5);
  g.stall_at = -1;
  const uint32_t xruns = r->xruns();
  EXPECT_GE(xruns, 1u);
  EXPECT_FALSE(r->lost());

  const Bytes out = read_file(played("strict"));
  const size_t frame_bytes = 8;
  ASSERT_EQ(out.size() % frame_bytes, 0u);
  int64_t next = 0, silent = 0, starts = 0, jumps = 0;
  for (size_t at = 0; at < out.size(); at += frame_bytes) {
    int32_t left, right;
    std::memcpy(&left, &out[at], 4);
    std::memcpy(&right, &out[at + 4], 4);
    if (left == 0 && right == 0) {
      ++silent;
      continue;
    }
    if (silent) {
      // Two starts with nothing played between them leave their silence side by side.
      EXPECT_EQ(silent % (2 * period), 0) << "silence before frame " << next;
      starts += silent / (2 * period);
      silent = 0;
    }
    // A block cut short by the xrun is left out: the next one follows.
    int64_t f = next;
    while (f < next + 8 * period && played_value(f, 0) != left) ++f;
    ASSERT_LT(f, next + 8 * period) << "played frame at byte " << at << " is no frame given";
    ASSERT_EQ(right, played_value(f, 1));
    if (f != next) ++jumps;
    next = f + 1;
  }
  starts += (silent + 2 * period - 1) / (2 * period);  // a start just before the end
  EXPECT_EQ(starts, 1 + xruns);
  EXPECT_LE(jumps, xruns);
  EXPECT_GE(next, int64_t{g.logged_blocks - 1} * period);
  std::printf("stalled %d ms at block 20: %u xrun(s) recovered, %lld blocks played after %lld starts\n", g.stall_ms, xruns,
              static_cast<long long>(next / period), static_cast<long long>(starts));
}

}  // namespace
