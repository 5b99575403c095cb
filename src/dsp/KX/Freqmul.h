// Octave-style frequency multipliers: the signal is cut into periods at its upward zero
// crossings, each period is repeated k times in a ring and the ring is read k times faster, so
// every frequency is multiplied by k. KX_Effect_Nefreqmul accepts a crossing only when its slope
// fits the running slope and blends the repetitions (mirrored, ramped) instead of copying them.
// Both read their input and write their output directly, outside the on/off crossfade.
#pragma once

#include <atomic>

#include "KX/Effect.h"

// Ring, positions and parameters common to both multipliers; Size is a power of two.
template <int32_t Size>
class KX_Effect_Multiplier : public KX_Effect {
 public:
  static constexpr int32_t kRing = Size;
  static constexpr int32_t kMaxFactor = 16;  // the factor a block runs with is k kept in 1..16

  std::atomic<KX_Buffer*> input{nullptr};   // `i`
  std::atomic<KX_Buffer*> output{nullptr};  // `o`
  std::atomic<int32_t> k{2};                // `k`
  float latency = 0.02f;                    // seconds between writing and reading
  int32_t write = 0, read = 0;              // ring positions
  int32_t period_start = 0;                 // where the current period began in the ring
  int32_t ring[Size] = {};
  int32_t last = -1;                        // the previous input sample

 protected:
  static constexpr int32_t kMask = Size - 1;

  // The buffers and the factor of this block; n = 0 when a buffer is missing.
  struct Block {
    const int32_t* in = nullptr;
    int32_t* out = nullptr;
    int32_t n = 0;         // input samples
    int32_t writable = 0;  // output samples: n, but never past the output's storage
    int32_t k = 1;
  };
  Block begin() const;
  // Samples written since the current period began.
  int32_t period_length() const { return (write - period_start) & kMask; }
  // Appends `count` samples at write, sample i being shape(i); `count` is cut so that the
  // appended samples never reach the period being repeated.
  template <class Shape>
  void append(int32_t count, Shape&& shape);
  // Reads the ring k times faster than it is written, from `lead` samples behind the read
  // position, combining each ring sample with the output through M.
  template <class M>
  void play(const Block& b, int32_t lead, M);
  // Moves the read position on as play does, writing nothing.
  void skip(const Block& b);
};

class KX_Effect_Freqmul : public KX_Effect_Multiplier<KX_internal_size(16384, 1024)> {
 public:
  void process() override;
};

class KX_Effect_Nefreqmul : public KX_Effect_Multiplier<KX_internal_size(32768, 2048)> {
 public:
  double slope = 0;              // running sample difference at accepted crossings
  std::atomic<double> rand{0.6};  // `rand`: lowest accepted ratio of a crossing's slope to it
  std::atomic<double> stab{0.7};  // `stab`: smoothing of the running slope

  void process() override;
  void reset() override;
};

extern const KX_Class_Pair KX_Effect_Freqmul_class[];
extern const KX_Class_Pair KX_Effect_Nefreqmul_class[];
