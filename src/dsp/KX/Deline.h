// Multi-tap feedback delay network on one shared delay line.
//
// The input goes into a ring memory; each group sums its taps (delay, amplitude) read from
// that memory, writes the sum times its output amplitude to its own output buffer and feeds
// the sum times its feedback amplitude back into the line. Groups and taps are built up by
// successive parameters of one command (`-g -go -ga -gf`, then `-d -dt -da`).
#pragma once

#include <atomic>
#include <memory>

#include "KX/Effect.h"

// One tap of a group: a delay and an amplitude.
class KX_Effect_Deline_Group_Delay {
 public:
  std::atomic<int32_t> amplitude{0};        // `da` scaled by 2147483647
  std::atomic<float> time{0.0f};            // `dt`
  std::atomic<bool> time_in_samples{false}; // `dt` was a sample count, not seconds
  int32_t* amplitude_word = nullptr;        // where prepare compiled the amplitude
  int32_t* time_word = nullptr;             // where prepare compiled the delay
  KX_Chain_Item node{this};
};

// A group: its taps, its output and the two amplitudes applied to the taps' sum.
class KX_Effect_Deline_Group {
 public:
  std::atomic<int32_t> feedback{0};               // `gf` scaled by 8388607
  std::atomic<int32_t> output_amplitude{8388607}; // `ga` scaled by 8388607
  std::atomic<KX_Buffer*> output{nullptr};        // `go`
  KX_Chain_Item node{this};
  KX_Chain taps;
  KX_Effect_Deline_Group_Delay* current_tap = nullptr;

  KX_Effect_Deline_Group() = default;
  KX_Effect_Deline_Group(const KX_Effect_Deline_Group&) = delete;
  KX_Effect_Deline_Group& operator=(const KX_Effect_Deline_Group&) = delete;
  ~KX_Effect_Deline_Group();

  // Removes and releases every tap.
  void clear_taps();
};

class KX_Effect_Deline : public KX_Effect {
 public:
  static constexpr int32_t kMemory = KX_internal_size(65536, 1024);   // samples in the ring
  static constexpr int32_t kCapacity = KX_internal_size(16384, 256);  // words of the tap program
  static constexpr int32_t kGroupWords = 4;      // end mark, output amplitude, output, feedback
  static constexpr int32_t kTapWords = 2;        // delay, amplitude
  static constexpr int32_t kEndOfTaps = -1;
  static constexpr int32_t kMaxDelay = kMemory - 2;  // delay words are clamped to 0..kMaxDelay

  // Where a group's samples go in this block: its output word in the program is 0 for none,
  // else 1 + the index of its entry here (a pointer does not fit a program word on 64-bit).
  struct Output {
    KX_Buffer* buffer = nullptr;  // the group's, as compiled
    int32_t* begin = nullptr;     // its samples in this block
    int32_t length = 0;
  };

  std::atomic<KX_Buffer*> input{nullptr};  // `i`
  KX_Chain groups;
  KX_Effect_Deline_Group* current_group = nullptr;
  const std::unique_ptr<int32_t[]> storage;  // the ring and the padding before it
  int32_t* const memory;                     // the ring, kMemory samples
  int32_t position = 0;                     // where the next input sample goes
  const std::unique_ptr<int32_t[]> program; // kCapacity words
  int32_t program_length = 0;               // words in use: 4 per group, 2 per tap
  const int32_t program_capacity = kCapacity;
  const std::unique_ptr<Output[]> outputs;  // kCapacity / kGroupWords entries

  KX_Effect_Deline();
  ~KX_Effect_Deline() override;

  // Set by every change to the groups, the taps and the clock (recompile): the next block
  // compiles the tap program again before it runs.
  std::atomic<bool> changed{true};
  void recompile();

  void process() override;
  void prepare() override;  // compiles the tap program when it changed, and finds the outputs
  void clock_changed() override;
  void reset() override;    // clears the ring, keeps the position

 private:
  static constexpr int64_t kFullScale = int64_t{1} << 31;

  // Whether this block's tap sums or products may leave 32 bits, so that it runs the kernel
  // that forms them exactly and saturates them.
  bool sums_saturate(const int32_t* x, int32_t n);

  void compile();
  int32_t compiled = 0;  // words prepare wrote
  int32_t slots = 0;     // groups it compiled
  int32_t split = 0;     // groups from this word on read the line after the block wrote it
  int32_t chunk = 1;     // samples the kernel takes per step
  bool feeds = true;     // some group feeds back into the line
  bool big_gains = false;  // some output amplitude or feedback reaches 1 in size
  // The largest sample in size the ring may hold for the taps' sums to fit in 32 bits: 2^31
  // (any) when every group's amplitudes add up to 1 at most.
  int64_t safe_peak = kFullScale;
  // Without feedback the ring holds only input: the largest input in size over the previous
  // stretch of the ring's length and over the current one (unknown, so full scale, until the
  // ring has been written round once).
  int64_t peaks[2] = {kFullScale, 0};
  int32_t stretch = 0;  // samples of the current stretch
};

extern const KX_Class_Pair KX_Effect_Deline_class[];
