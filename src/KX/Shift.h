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
  static constexpr int32_t kRing = 8192;      // samples in each ring (a power of two)
  static constexpr int32_t kFraction = 16384;  // positions are in 1/16384 samples
  static constexpr uint32_t kPeriod48k = 0x800000;  // P at 48000 Hz: a sweep of 512 samples

  std::atomic<KX_Buffer*> input{nullptr};   // `i`
  std::atomic<KX_Buffer*> output{nullptr};  // `o`
  int32_t write_index = 0;                  // moves down by one per sample, shared by both rings
  std::atomic<int32_t> phase{0};            // `p`: first head's position, kept in [0, P) while running
  int32_t input_ring[kRing] = {};
  int32_t output_ring[kRing] = {};          // Shift's own recent output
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
  // Where the two heads read this sample, and their weights.
  struct Heads {
    int32_t wi;             // the write index, where this sample's input went
    int32_t first, second;  // phase and phase + P, in 1/16384 samples behind it
    double w1, w2;
    double louder, ratio;   // Shift's: the larger weight, and the smaller one over it
  };

  Settings settings() const;
  // Runs the heads over the block: for each input sample, writes it into the input ring,
  // advances the phase and sets output[j] = emit(heads). Normalised asks for Shift's louder
  // weight and ratio as well.
  template <bool Normalised, class Emit>
  void sweep(const Settings& s, Emit&& emit);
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
