// Delay-line pitch shifters: two read heads, P apart, sweep through a short delay line at a
// constant rate and are crossfaded with sine-squared weights (w1 + w2 = 1). A rate s moves the
// delay of each head by s / 16384 samples per sample, which changes the pitch by 1 - s / 16384.
// KX_Effect_Shift divides by the louder weight and subtracts the quieter head's echo taken from
// its own output; KX_Effect_Nshift is the plain two-head mix.
#pragma once

#include <atomic>

#include "KX/Effect.h"

// State and parameters common to both shifters; they differ only in `process`.
class KX_Effect_Shifter : public KX_Effect {
 public:
  static constexpr int32_t kRing = KX_internal_size(8192, 1024);  // samples in each ring (a power of two)
  static constexpr int32_t kFraction = 16384;  // positions are in 1/16384 samples
  static constexpr uint32_t kPeriod48k = 0x800000;  // P at 48000 Hz: a sweep of 512 samples
  static constexpr int32_t kChunk = 64;        // samples whose weights and reads are formed together

  std::atomic<KX_Buffer*> input{nullptr};   // `i`
  std::atomic<KX_Buffer*> output{nullptr};  // `o`
  int32_t write_index = 0;                  // moves down by one per sample, shared by both rings
  std::atomic<int32_t> phase{0};            // `p`: first head's position, kept in [0, P) while running
  // Each ring repeats its slot 0 after its end, so that a read of a slot and its older
  // neighbour needs no second wrap.
  int32_t input_ring[kRing + 1] = {};
  int32_t output_ring[kRing + 1] = {};      // Shift's own recent output
  std::atomic<int32_t> rate{0};             // `s`: added to the phase every sample
  std::atomic<uint32_t> period{kPeriod48k};  // P, the sweep length in 1/16384 samples

  void clock_changed() override;
  void reset() override;

 protected:
  // The parameters one block runs with.
  struct Settings {
    int32_t rate;
    int32_t period;  // P, 1 to 2^30
  };
  // Up to kChunk consecutive samples: what the two heads read and their weights.
  struct Chunk {
    int32_t start, count;   // the samples start .. start + count - 1 of the block
    int32_t wi;             // the write index before them; it does not wrap inside the chunk
    int32_t first[kChunk], second[kChunk];  // the heads' interpolated reads
    double w1[kChunk], w2[kChunk];
    int32_t echo[kChunk];   // Shift's: the echo read from its output
  };

  Settings settings() const;
  // Runs the heads over the block in chunks of at most `limit` samples: writes each input
  // sample into the input ring, where the heads then read it with read(ring, slot, fraction),
  // calls tap(chunk, k, write index) after them, advances the phase, and hands each chunk to
  // finish(chunk, its output), which writes its outputs.
  template <class Read, class Tap, class Finish>
  void sweep(const Settings& s, int32_t limit, Read read, Tap tap, Finish&& finish);
};

class KX_Effect_Shift : public KX_Effect_Shifter {
 public:
  void process() override;
};

class KX_Effect_Nshift : public KX_Effect_Shifter {
 public:
  void process() override;
};

extern const KX_Class_Pair KX_Effect_Shift_class[];
extern const KX_Class_Pair KX_Effect_Nshift_class[];
