#include "KX_Phrase.h"

#include <algorithm>

namespace {

// 2^(k/12) scaled by 2^20, k = 0 to 11: the equal-tempered semitones above A.
constexpr int64_t kSemitone[12] = {1048576, 1110928, 1176987, 1246974, 1321123, 1399681,
                                   1482910, 1571089, 1664511, 1763488, 1868350, 1979448};
constexpr int32_t kOpen[6] = {40, 45, 50, 55, 59, 64};  // E2 A2 D3 G3 B3 E4, as MIDI notes
constexpr int32_t kSixteenthsPerPass = 128;             // 8 bars of 4/4 at 96 beats per minute
static_assert(kSixteenthsPerPass * 5 / 32 == KX_Phrase::kSeconds);
constexpr int64_t kOne = int64_t{1} << 30;              // a string's full scale
constexpr int32_t kPeak = 1 << 27;                      // excitation at velocity 100
// Decay rates, ln(1000) / T60 in thousandths per second: a string rings for about 3.5 s (its
// high partials for less, by the averager), a muted one falls by 40 dB within 60 ms.
constexpr int64_t kRingDecay = 1970;
constexpr int64_t kMuteDecay = 115000;

// One step of the score at a sixteenth. The stroke: 'v' strums down (low E first, 10 ms from
// string to string), '^' strums up (8 ms apart, softer), '.' sounds its strings at once.
// Frets from the low E string: a digit or 'a' to 'f' for 10 to 15; 'x' mutes the string;
// '-' leaves it as it is.
struct Step {
  int32_t sixteenth;
  char stroke;
  const char* frets;
};
constexpr Step kScore[] = {
    // E major, strummed
    {0, 'v', "022100"}, {4, 'v', "022100"}, {6, '^', "--2100"}, {10, '^', "--2100"},
    {12, 'v', "022100"}, {14, '^', "--2100"},
    // A major
    {16, 'v', "x02220"}, {20, 'v', "-02220"}, {22, '^', "--2220"}, {26, '^', "--2220"},
    {28, 'v', "-02220"}, {31, '.', "xxxxxx"},
    // a riff on the low strings
    {32, '.', "0-----"}, {34, '.', "3-----"}, {36, '.', "x0----"}, {38, '.', "-2----"},
    {40, '.', "-x0---"}, {42, '.', "--2---"}, {44, '.', "-2x---"}, {46, '.', "-0----"},
    {48, '.', "0x----"}, {49, '.', "0-----"}, {50, '.', "3-----"}, {52, '.', "5-----"},
    {54, '.', "3-----"}, {56, '.', "0-----"}, {58, '.', "x2----"}, {60, '.', "-0----"},
    {62, '.', "0x----"},
    // D major, picked, then strummed
    {64, '.', "xx0---"}, {66, '.', "---2--"}, {68, '.', "----3-"}, {70, '.', "-----2"},
    {72, '.', "----3-"}, {74, '.', "---2--"}, {76, 'v', "xx0232"}, {78, '^', "---232"},
    // G major
    {80, 'v', "320003"}, {84, 'v', "320003"}, {86, '^', "--0003"}, {88, 'v', "320003"},
    {90, '^', "--0003"}, {92, 'v', "320003"}, {95, '.', "xxxxxx"},
    // a line high up the neck
    {96, '.', "-----c"}, {98, '.', "-----a"}, {100, '.', "----cx"}, {102, '.', "----a-"},
    {104, '.', "---9x-"}, {106, '.', "---7--"}, {108, '.', "--9x--"}, {110, '.', "--7---"},
    // E major, left to ring
    {112, 'v', "022100"}, {120, '^', "--2100"},
};

int32_t fret_of(char c) {
  if (c == 'x') return -1;
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The period of a note in 1/65536 samples.
int64_t period(int32_t rate, int32_t note) {
  const int32_t n = note - 69;
  const int32_t octave = (n >= 0 ? n : n - 11) / 12;
  const int64_t p = (int64_t{rate} << 36) / (440 * kSemitone[n - 12 * octave]);
  return octave >= 0 ? p >> octave : p << -octave;
}

// The frame at which a sixteenth starts: at 96 beats per minute a sixteenth lasts 5/32 s.
int64_t frame_of(int32_t sixteenth, int32_t rate) { return int64_t{sixteenth} * rate * 5 / 32; }

// The gain of one pass through the loop, scaled by 2^30, for a decay rate and a period:
// 1 / (1 + d), d the decay over one period, close to e^-d and never below 0.
int64_t loss(int32_t rate, int64_t period, int64_t decay) {
  const int64_t per_pass = decay * period, whole = int64_t{rate} * 1000 << 16;
  return kOne - ((per_pass << 16) / (whole + per_pass) << 14);
}

}  // namespace

int32_t KX_Phrase::String::step() {
  constexpr uint32_t mask = kRing - 1;
  const uint32_t i = static_cast<uint32_t>(delay >> 16);
  const int64_t frac = delay & 0xFFFF;
  const int32_t a = ring[(w - i) & mask], b = ring[(w - i - 1) & mask];
  const int32_t s = static_cast<int32_t>(a + ((int64_t{b} - a) * frac >> 16));
  const int64_t y = (int64_t{s} + last) / 2 * gain / kOne;  // truncation: decays to 0, not -1
  last = s;
  ring[w & mask] = static_cast<int32_t>(y);
  ++w;
  return static_cast<int32_t>(y);
}

KX_Phrase::KX_Phrase(int32_t rate)
    : rate_(std::clamp(rate, kMinRate, kMaxRate)), passFrames_(frame_of(kSixteenthsPerPass, rate_)) {
  for (const Step& step : kScore) {
    const int64_t at = frame_of(step.sixteenth, rate_);
    const bool up = step.stroke == '^';
    const int32_t spread = step.stroke == '.' ? 0 : rate_ / (up ? 125 : 100);
    const int32_t velocity = step.stroke == 'v' ? 100 : up ? 60 : 80;
    for (int32_t k = 0, order = 0; k < 6; ++k) {
      const int32_t string = up ? 5 - k : k;
      const char c = step.frets[string];
      if (c == '-') continue;
      const int32_t fret = fret_of(c);
      events_.push_back({at + (fret >= 0 ? order++ : 0) * spread, string, fret, velocity});
    }
  }
  std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
}

void KX_Phrase::pluck(String& s, int32_t note, int32_t velocity) {
  const int64_t p = period(rate_, note);
  s.delay = p - 32768;  // the averager adds half a sample
  s.gain = loss(rate_, p, kRingDecay);
  // The excitation fills one period (and the two samples the read may reach beyond it):
  // noise, low-passed harder for a softer stroke, combed for a pick a sixth of the way along
  // the string, without the mean of the samples that circulate, so that the loop holds no
  // offset.
  const int32_t length = static_cast<int32_t>(p >> 16) + 2;
  std::vector<int32_t> e(static_cast<size_t>(length));
  const int64_t amplitude = int64_t{kPeak} * velocity / 100, smoothing = 20000 + 400 * velocity;
  int64_t lowpassed = 0;
  for (int32_t& v : e) {
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    const int64_t x = int64_t{static_cast<int32_t>(noise_)} * amplitude >> 31;
    lowpassed += (x - lowpassed) * smoothing >> 16;
    v = static_cast<int32_t>(lowpassed);
  }
  const int32_t pick = std::max(1, length / 6), circulating = static_cast<int32_t>(s.delay >> 16) + 1;
  std::vector<int32_t> combed(e.size());
  int64_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    combed[static_cast<size_t>(i)] = e[static_cast<size_t>(i)] - e[static_cast<size_t>((i + length - pick) % length)];
    if (i >= length - circulating) sum += combed[static_cast<size_t>(i)];
  }
  const int32_t mean = static_cast<int32_t>(sum / circulating);
  for (int32_t i = 0; i < length; ++i)
    s.ring[(s.w - static_cast<uint32_t>(length) + static_cast<uint32_t>(i)) & (String::kRing - 1)] =
        combed[static_cast<size_t>(i)] - mean;
}

void KX_Phrase::play(const Event& e) {
  String& s = strings_[e.string];
  if (e.fret < 0)
    s.gain = std::min(s.gain, loss(rate_, s.delay, kMuteDecay));
  else
    pluck(s, kOpen[e.string] + e.fret, e.velocity);
}

void KX_Phrase::render(float* out, int32_t frames) {
  constexpr int32_t top = (1 << 23) - 1;
  for (int32_t k = 0; k < frames; ++k) {
    for (; next_ < events_.size() && events_[next_].at == frame_; ++next_) play(events_[next_]);
    int64_t sum = 0;
    for (String& s : strings_) sum += s.step();
    const int64_t sample = std::clamp<int64_t>(sum / (kOne >> 23), -top, top);
    out[k] = static_cast<float>(sample) * (1.0f / (1 << 23));
    if (++frame_ == passFrames_) frame_ = 0, next_ = 0;
  }
}
