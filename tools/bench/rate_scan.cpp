// The amplifier across the sample rates a host can set: for every rate from FIRST to LAST Hz
// in steps of STEP (8000 to 384000 by 1000 unless given), factory preset 0 is fed five
// seconds of the built-in phrase and then ten seconds of silence. One line per rate: the
// phrase's peak, its excess over the peak at 48 kHz, and the peak of the last second of the
// silence, all in dBFS; rates whose tail stays above -80 dBFS or whose phrase peaks more than
// 6 dB above 48 kHz's are marked. The last line counts them.
//
//   rate_scan [FIRST LAST STEP]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rate_fixture.h"

namespace {

constexpr double kPhraseSeconds = 5;
constexpr int32_t kSilenceSeconds = 10;
constexpr double kTailLimit = -80, kExcessLimit = 6;

struct Result {
  double phrase, tail;  // dBFS
};

Result scan(int32_t rate) {
  Rate_amp amp(rate, 0);
  const double phrase = amp.peak(phrase_at(rate, kPhraseSeconds));
  return {dbfs(phrase), dbfs(amp.silence_peak(kSilenceSeconds))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 4) {
    std::fprintf(stderr, "usage: %s [FIRST LAST STEP]   (rates in Hz, 8000 to 384000)\n", argv[0]);
    return 2;
  }
  const int32_t first = argc == 4 ? std::atoi(argv[1]) : 8000, last = argc == 4 ? std::atoi(argv[2]) : 384000;
  const int32_t step = argc == 4 ? std::atoi(argv[3]) : 1000;
  if (first < 8000 || last > 384000 || first > last || step < 1) {
    std::fprintf(stderr, "%s: rates from 8000 to 384000 Hz, FIRST <= LAST, STEP >= 1\n", argv[0]);
    return 2;
  }
  std::vector<int32_t> rates;
  for (int32_t r = first; r <= last; r += step) rates.push_back(r);
  std::vector<Result> results(rates.size());
  const Result reference = scan(48000);
  in_parallel(static_cast<int32_t>(rates.size()), [&](int32_t i) { results[static_cast<size_t>(i)] = scan(rates[static_cast<size_t>(i)]); });

  std::printf("%8s %12s %10s %12s\n", "rate", "phrase dBFS", "excess dB", "tail dBFS");
  int32_t howling = 0, loud = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    const Result& r = results[i];
    const double excess = r.phrase - reference.phrase;
    const bool howls = r.tail >= kTailLimit, too_loud = excess > kExcessLimit;
    howling += howls;
    loud += too_loud;
    std::printf("%8d %12.1f %10.1f %12.1f%s%s\n", rates[i], r.phrase, excess, r.tail, howls ? "  tail" : "",
                too_loud ? "  loud" : "");
  }
  std::printf("%zu rates: %d with a tail at or above %.0f dBFS, %d with the phrase more than %.0f dB above 48 kHz's "
              "(%.1f dBFS)\n",
              rates.size(), howling, kTailLimit, loud, kExcessLimit, reference.phrase);
  return 0;
}
