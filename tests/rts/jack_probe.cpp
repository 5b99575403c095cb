// The JACK runtime tests' own client, in a process of its own, so that the test process holds
// no memory that another of its JACK clients writes (a server's wake-ups between clients are
// not visible to ThreadSanitizer):
//   tessel_jack_probe CLIENT FRAMES FILE
// It sends stream_signal::float_value into CLIENT:in_1 and in_2 and listens to CLIENT:out_1
// and out_2; after a fifth of a second it records FRAMES frames and writes to FILE the frame of
// its own count at which it began (int64) and then each channel's FRAMES floats. It exits 1
// when it cannot, or when 20 s go by.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream_signal.h"

namespace {

constexpr int32_t channels = 2;

struct Probe {
  jack_port_t* send[channels] = {};
  jack_port_t* back[channels] = {};
  std::vector<float> heard[channels];
  int64_t start = 0;  // the frame at which recording begins
  int64_t first = -1;
  std::atomic<int64_t> frames{0};
  std::atomic<size_t> recorded{0};
};

int process(jack_nframes_t n, void* arg) {
  auto* p = static_cast<Probe*>(arg);
  const int64_t f0 = p->frames.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < channels; ++k) {
    auto* out = static_cast<float*>(jack_port_get_buffer(p->send[k], n));
    for (jack_nframes_t i = 0; i < n; ++i) out[i] = stream_signal::float_value(f0 + i, k);
  }
  const size_t r = p->recorded.load(std::memory_order_relaxed);
  if (f0 >= p->start && r < p->heard[0].size()) {
    if (r == 0) p->first = f0;
    const size_t m = std::min<size_t>(n, p->heard[0].size() - r);
    for (int32_t k = 0; k < channels; ++k) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(p->back[k], n));
      std::copy(in, in + m, p->heard[k].begin() + static_cast<long>(r));
    }
    p->recorded.store(r + m, std::memory_order_release);
  }
  p->frames.store(f0 + n, std::memory_order_relaxed);
  return 0;
}

bool failed(const char* what) {
  std::fprintf(stderr, "tessel_jack_probe: %s\n", what);
  return false;
}

bool run(const std::string& tessel, size_t frames, const char* file) {
  Probe p;
  for (auto& h : p.heard) h.assign(frames, 0.0f);
  const std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> client(
      jack_client_open("tessel_probe", JackNoStartServer, nullptr), jack_client_close);
  if (!client) return failed("no server");
  p.start = jack_get_sample_rate(client.get()) / 5;
  bool ok = true;
  for (int32_t k = 0; k < channels; ++k) {
    const std::string n = std::to_string(k + 1);
    p.send[k] = jack_port_register(client.get(), ("send_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    p.back[k] = jack_port_register(client.get(), ("back_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ok = ok && p.send[k] && p.back[k];
  }
  if (!ok || jack_set_process_callback(client.get(), process, &p) || jack_activate(client.get()))
    return failed("cannot set up its ports");
  for (int32_t k = 0; k < channels; ++k) {
    const std::string n = std::to_string(k + 1);
    if (jack_connect(client.get(), jack_port_name(p.send[k]), (tessel + ":in_" + n).c_str()) ||
        jack_connect(client.get(), (tessel + ":out_" + n).c_str(), jack_port_name(p.back[k])))
      return failed("cannot connect");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.recorded.load(std::memory_order_acquire) < frames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (p.recorded.load(std::memory_order_acquire) < frames) return failed("heard too little in time");
  FILE* out = std::fopen(file, "wb");
  if (!out) return failed("cannot write its file");
  ok = std::fwrite(&p.first, sizeof p.first, 1, out) == 1;
  for (const auto& h : p.heard) ok = ok && std::fwrite(h.data(), sizeof(float), frames, out) == frames;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tessel_jack_probe CLIENT FRAMES FILE\n");
    return 1;
  }
  return run(argv[1], std::strtoull(argv[2], nullptr, 10), argv[3]) ? 0 : 1;
}
