// A sound card on a JACK server of the live program's tests (whose dummy driver has no ports):
// a client whose ports are marked physical, as a card's are, so that a program connecting to
// the first physical capture and playback ports finds these:
//   tessel_jack_card CAPTURE FRAMES FILE
// capture_CAPTURE (1 or 2) plays the test phrase (phrase_sample) from the card's first frame,
// the other capture port silence. Once playback_1 brings a sound, it records FRAMES frames of
// playback_1 and playback_2 from the start of that period and writes to FILE the card's frame
// at which the recording began and the server's xruns during it (int64 each), then each
// channel's FRAMES floats. It plays on, silence on both capture ports, until it is stopped; it
// exits 1 when it cannot set up, or when 60 s go by without a recording.
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vst_host.h"

namespace {

constexpr int32_t kChannels = 2;

struct Card {
  int32_t capture = 1;
  jack_port_t* capture_ports[kChannels] = {};
  jack_port_t* playback_ports[kChannels] = {};
  std::vector<float> heard[kChannels];
  int64_t first = -1;  // the frame the recording began on
  std::atomic<int64_t> frames{0};
  std::atomic<size_t> recorded{0};
  std::atomic<int64_t> xruns{0}, xruns_before{0};
  std::atomic<bool> done{false};  // the recording is written: the capture is silent
};

int process(jack_nframes_t n, void* arg) {
  auto* c = static_cast<Card*>(arg);
  const int64_t f0 = c->frames.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < kChannels; ++k) {
    auto* out = static_cast<float*>(jack_port_get_buffer(c->capture_ports[k], n));
    const bool playing = k + 1 == c->capture && !c->done.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; ++i) out[i] = playing ? phrase_sample(f0 + i) : 0.0f;
  }
  const float* in[kChannels];
  for (int32_t k = 0; k < kChannels; ++k)
    in[k] = static_cast<const float*>(jack_port_get_buffer(c->playback_ports[k], n));
  const size_t r = c->recorded.load(std::memory_order_relaxed);
  if (r == 0 && std::any_of(in[0], in[0] + n, [](float x) { return x != 0.0f; })) {
    c->first = f0;
    c->xruns_before.store(c->xruns.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  if (c->first >= 0 && r < c->heard[0].size()) {
    const size_t m = std::min<size_t>(n, c->heard[0].size() - r);
    for (int32_t k = 0; k < kChannels; ++k) std::copy(in[k], in[k] + m, c->heard[k].begin() + static_cast<long>(r));
    c->recorded.store(r + m, std::memory_order_release);
  }
  c->frames.store(f0 + n, std::memory_order_relaxed);
  return 0;
}

int xrun(void* arg) {
  static_cast<Card*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

bool failed(const char* what) {
  std::fprintf(stderr, "tessel_jack_card: %s\n", what);
  return false;
}

bool run(Card& c, size_t frames, const char* file) {
  for (auto& h : c.heard) h.assign(frames, 0.0f);
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client(
      jack_client_open("tessel_card", JackNoStartServer, nullptr), jack_client_close);
  if (!client) return failed("no server");
  bool ok = true;
  constexpr unsigned long kCard = JackPortIsPhysical | JackPortIsTerminal;
  for (int32_t k = 0; k < kChannels; ++k) {
    const std::string n = std::to_string(k + 1);
    c.capture_ports[k] = jack_port_register(client.get(), ("capture_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput | kCard, 0);
    c.playback_ports[k] = jack_port_register(client.get(), ("playback_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsInput | kCard, 0);
    ok = ok && c.capture_ports[k] && c.playback_ports[k];
  }
  if (!ok || jack_set_process_callback(client.get(), process, &c) || jack_set_xrun_callback(client.get(), xrun, &c) ||
      jack_activate(client.get()))
    return failed("cannot set up its ports");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (c.recorded.load(std::memory_order_acquire) < frames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (c.recorded.load(std::memory_order_acquire) < frames) return failed("heard too little in time");
  const int64_t header[2] = {c.first, c.xruns.load() - c.xruns_before.load()};
  const std::string temporary = std::string(file) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return failed("cannot write its file");
  ok = std::fwrite(header, sizeof header, 1, out) == 1;
  for (const auto& h : c.heard) ok = ok && std::fwrite(h.data(), sizeof(float), frames, out) == frames;
  // The file appears whole, under its name.
  if (std::fclose(out) != 0 || !ok || std::rename(temporary.c_str(), file) != 0) return failed("cannot write its file");
  c.done.store(true, std::memory_order_relaxed);
  pause();  // plays on until it is stopped
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tessel_jack_card CAPTURE FRAMES FILE\n");
    return 1;
  }
  static Card card;
  card.capture = std::atoi(argv[1]);
  return run(card, std::strtoull(argv[2], nullptr, 10), argv[3]) ? 0 : 1;
}
