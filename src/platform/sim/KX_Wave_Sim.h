// A simulated wave device behind the wave interface's seam: its own callback thread returns
// queued blocks on its own clock (the streams' real rate times `speed`, or one block per
// `release` when the clock is held), a capability table says which formats open, and every
// call is checked against the interface's rules. A broken rule (a header added before it is
// prepared or added twice, an unknown handle, a call from inside the callback, a header
// changed while queued) is counted as a violation, which a test expects to stay at zero.
// Any call can be made to fail, and input can be stalled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX_Wave.h"

class KX_Wave_Sim : public KX_Wave {
 public:
  // Which formats open: PCM with a rate, width and channel count from these lists.
  struct Caps {
    std::vector<int32_t> rates{44100, 48000, 96000, 192000};
    std::vector<int32_t> bits{16, 24, 32};
    std::vector<int32_t> in_channels{1, 2};
    std::vector<int32_t> out_channels{1, 2, 4};
  };

  // One output block as it was written: its header and its first bytes.
  struct Write {
    const Header* header;
    uint32_t length;
    unsigned char head[8];
  };

  KX_Wave_Sim();
  explicit KX_Wave_Sim(Caps caps);
  ~KX_Wave_Sim() override;

  // Set-up and injection, from the test's thread.
  void set_caps(const Caps& caps);
  // The n-th call from now (1 for the next one) fails with `error`, and so do the
  // `times` - 1 calls after it.
  void fail_call(int32_t n, int32_t times = 1);
  void stall_input(bool stalled);
  // A held clock returns blocks only as `release` allows; a running one at the streams' rate.
  void hold_clock(bool held);
  void release(int32_t input_blocks, int32_t output_blocks);
  std::atomic<double> speed{1.0};       // clock rate against real time
  std::atomic<double> time_scale{1.0};  // real time spent per millisecond of sleep and wait

  // Observation.
  int32_t calls() const { return calls_.load(); }
  int32_t violations() const;
  std::vector<std::string> violation_log() const;
  int32_t open_handles() const;
  int32_t prepared_headers() const;  // prepared headers on open handles
  int32_t left_prepared() const;     // headers still prepared when their stream was closed
  std::vector<Write> writes() const;  // the first 65536
  std::vector<unsigned char> played() const;  // the output stream's bytes, up to a cap
  int64_t waited_ms() const { return waited_ms_.load(); }
  int32_t returned_inputs() const { return returned_inputs_.load(); }

  Result in_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                 uint32_t flags) override;
  Result in_close(Handle h) override { return close(h, true); }
  Result in_prepare(Handle h, Header* header) override { return prepare(h, header, true); }
  Result in_unprepare(Handle h, Header* header) override { return unprepare(h, header, true); }
  Result in_add(Handle h, Header* header) override { return queue(h, header, true); }
  Result in_start(Handle h) override { return run(h, true); }
  Result in_stop(Handle h) override { return run(h, false); }
  Result in_reset(Handle h) override { return reset(h, true); }
  Result out_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                  uint32_t flags) override;
  Result out_close(Handle h) override { return close(h, false); }
  Result out_prepare(Handle h, Header* header) override { return prepare(h, header, false); }
  Result out_unprepare(Handle h, Header* header) override { return unprepare(h, header, false); }
  Result out_write(Handle h, Header* header) override { return queue(h, header, false); }
  Result out_reset(Handle h) override { return reset(h, false); }

  void sleep(int32_t ms) override;
  bool wait(Signal& signal, int32_t ms) override;

 private:
  struct Queued {
    Header* header;
    char* data;
    uint32_t length;
  };
  struct Stream {
    bool input;
    Format format;
    Proc proc;
    uintptr_t instance;
    bool started = false;
    std::deque<Queued> queue;
    std::set<Header*> prepared;
    std::chrono::steady_clock::time_point due;
    uint32_t counter = 0;  // the next input byte's value
    int32_t delivering = 0;
  };
  struct Delivery {
    Stream* stream;
    Header* header;
  };

  bool begin(std::unique_lock<std::mutex>& lock);  // counts the call; false when it must fail
  Stream* find(Handle h, bool input, const char* call);
  void violate(const char* what);
  Result open(Handle* h, const Format* f, Proc proc, uintptr_t instance, uint32_t flags, bool input);
  Result close(Handle h, bool input);
  Result prepare(Handle h, Header* header, bool input);
  Result unprepare(Handle h, Header* header, bool input);
  Result queue(Handle h, Header* header, bool input);
  Result run(Handle h, bool start);
  Result reset(Handle h, bool input);
  void finish(Stream* s, std::vector<Delivery>& out);
  bool due(Stream* s, std::chrono::steady_clock::time_point now);
  void clock();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Caps caps_;
  std::set<Stream*> streams_;
  std::vector<Delivery> pending_;  // returned by a reset, for the callback thread
  std::vector<std::string> violations_;
  std::vector<Write> writes_;
  std::vector<unsigned char> played_;
  int32_t left_prepared_ = 0;
  int32_t fail_from_ = 0, fail_to_ = 0;  // calls numbered in [from, to) fail
  bool stalled_ = false, held_ = false, quit_ = false;
  int32_t input_credit_ = 0, output_credit_ = 0;
  std::atomic<int32_t> calls_{0};
  std::atomic<int64_t> waited_ms_{0};
  std::atomic<int32_t> returned_inputs_{0};
  std::thread thread_;
};
