// A guitar-like test phrase that has the same bits on every target: six plucked strings
// (the Karplus-Strong loop with a fractional delay, in integer arithmetic), excited by an
// integer noise generator, playing strummed chords, arpeggios and single notes in standard
// tuning at 96 beats per minute. One pass of the score lasts 20 s; it then starts again.
// No libm call decides a sample, so the C libraries' roundings cannot tell the targets apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class KX_Phrase {
 public:
  static constexpr int32_t kSeconds = 20;   // one pass of the score
  static constexpr int32_t kMinRate = 8000;
  static constexpr int32_t kMaxRate = 192000;

  explicit KX_Phrase(int32_t rate);  // rate in kMinRate..kMaxRate
  // The next `frames` samples, full scale 1.0, on a 24-bit grid (a PCM_24 file holds them
  // exactly).
  void render(float* out, int32_t frames);

 private:
  struct String {
    static constexpr int32_t kRing = 4096;  // holds a period of the low E string at 192 kHz
    std::vector<int32_t> ring = std::vector<int32_t>(kRing);
    uint32_t w = 0;            // write position
    int64_t delay = 0;         // read delay in 1/65536 samples: the period less the averager's half
    int32_t last = 0;          // the previous read, for the two-point averager
    int64_t gain = 0;          // loss per sample, scaled by 2^30
    int32_t step();
  };
  struct Event {
    int64_t at;       // frame within one pass
    int32_t string;   // 0 is the low E string
    int32_t fret;     // -1 mutes the string
    int32_t velocity; // percent
  };

  void play(const Event& e);
  void pluck(String& s, int32_t note, int32_t velocity);

  int32_t rate_;
  int64_t passFrames_;
  int64_t frame_ = 0;   // within the current pass
  size_t next_ = 0;     // next event of the pass
  uint32_t noise_ = 0x1234567u;
  std::vector<Event> events_;
  String strings_[6];
};
