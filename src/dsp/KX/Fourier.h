// Fixed-point radix-2 Fourier transform of 2^(s+1) points and the spectral noise gate
// built from five of them and a delay network. Both read and write the primary halves of
// their buffers directly; their owner calls `process` itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "KX/Effect.h"

class KX_Fourier_Transform : public KX_Effect {
 public:
  enum Direction : uint8_t { FORWARD, BACKWARD };
  enum Window : int32_t { NONE, SIN };
  // The twiddle table covers half a turn in 2^kMaxSize steps: at most 2^(kMaxSize + 1) points
  // (4096; fewer in the fuzzing build).
  static constexpr int32_t kMaxSize = KX_internal_size(11, 4);
  static constexpr int32_t kTwiddles = int32_t{1} << kMaxSize;

  // One twiddle pair: cos and sin of i * pi / kTwiddles, scaled by 2147483647.
  struct Twiddle {
    int32_t c;
    int32_t s;
  };

  KX_Buffer* input = nullptr;     // `i`
  KX_Buffer* history = nullptr;   // ring of the last N input samples (its position is the ring index)
  KX_Buffer* spectrum = nullptr;  // N (real, imaginary) pairs
  int32_t s = 0;                  // N = 2^(s+1) points
  std::atomic<uint8_t> direction{FORWARD};
  std::atomic<int32_t> window{NONE};

  KX_Fourier_Transform();
  ~KX_Fourier_Transform() override;

  // The table shared by all transforms, built on the first call (the first construction).
  static const Twiddle* twiddles();
  // The sine-squared window of 2^(s+1) points, sin^2(i pi / N), shared like the twiddles.
  static const double* window_weights(int32_t s);

  // Points of the transform; 0 until a size is set.
  int32_t points() const { return spectrum ? int32_t{2} << s : 0; }
  // Sets s (clamped to 0..kMaxSize), sizes the history and the spectrum and takes the window.
  // Storage that cannot be had is reported; s and the window stay (false), and the
  // transform does nothing until a size succeeds.
  bool set_size(int32_t size);
  // Whether the buffers still have the sizes s asks for: the spectrum is handed out by
  // `w`, and a command may resize it.
  bool ready() const;

  void process() override;
  // Forward: appends count samples to the history and transforms the last N of them,
  // oldest first, halving at every stage (X = 1/N sum x e^(+2 pi i n k / N)).
  void forward(const int32_t* samples, int32_t count);
  // Backward: transforms the first 2N words of `words` (pairs; words beyond count read as
  // 0), doubling at every stage (x = sum X e^(+2 pi i m k / N)).
  void backward(const int32_t* words, int32_t count);

 private:
  const Twiddle* twiddle;
  const double* weights = nullptr;  // the window of the size, from window_weights
};

class KX_Fourier_Noisegate : public KX_Effect {
 public:
  KX_Buffer* input = nullptr;  // `i`: N complex values, the spectrum of the signal
  KX_Buffer* delayed;          // the signal delayed by 513 samples
  KX_Buffer* signal = nullptr; // `s`: the time-domain signal of the input spectrum
  KX_Buffer* profile;          // learned magnitude per bin, N/2 + 1 samples
  KX_Buffer* gain;             // the gain curve as a spectrum of real parts, 2N words
  KX_Buffer* first = nullptr;  // `o1`: filtered with the previous block's gain curve
  KX_Buffer* second = nullptr; // `o2`: filtered with this block's gain curve
  std::array<KX_Buffer*, 2> made{};  // the outputs `o1` and `o2` created, owned by the gate
  KX_Fourier_Transform* window_transform = nullptr;   // forward, sine-squared, of the signal
  KX_Fourier_Transform* delayed_transform = nullptr;  // forward, of the delayed signal
  KX_Fourier_Transform* impulse_transform = nullptr;  // backward, of the gain curve
  KX_Fourier_Transform* first_half = nullptr;         // forward, first half of the impulse response
  KX_Fourier_Transform* second_half = nullptr;        // forward, second half of the impulse response
  KX_Effect* delay = nullptr;                         // the KX_Effect_Deline behind `delayed`
  std::atomic<bool> adapt{false};                     // `a`: learn the profile
  std::atomic<double> threshold{0.0};                 // set by the owner; times 8000 over the profile

  KX_Fourier_Noisegate();
  ~KX_Fourier_Noisegate() override;

  // `i`: sizes everything for the spectrum's length, clears the profile, unit gain. After a
  // failure (reported) the gate does nothing until an input is sized.
  void set_input(KX_Buffer* spectrum);
  // `s`: the signal feeds the window transform and the delay network.
  void set_signal(KX_Buffer* samples);
  // `o1`/`o2` without a value: the output, created with the input's length when missing.
  KX_Buffer* output(KX_Buffer*& slot);
  int32_t points() const { return window_transform->points(); }
  // Whether the transforms agree on their size and every internal buffer has it.
  bool ready() const;

  void process() override;

 private:
  std::array<KX_Fourier_Transform*, 5> transforms() const;
  bool reset_curves();  // profile cleared, unit gain, both sized for the transforms
  void filter(KX_Buffer* out) const;
  void update_gain();
  void update_impulse();
};

extern const KX_Class_Pair KX_Fourier_Transform_class[];
extern const KX_Class_Pair KX_Fourier_Noisegate_class[];
