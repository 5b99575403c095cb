// tessel render: an audio file through the amplifier, in host-sized calls, into a stereo file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amplifier.h"
#include "commands.h"
#include "sound_file.h"

namespace {

// Peak and RMS per output channel, and the samples beyond full scale.
struct Levels {
  // squares holds running sums; rms() divides them by frames, so add() can take blocks of
  // differing size.
  double peak[2] = {}, squares[2] = {};
  int64_t frames = 0, overs = 0;

  void add(const float* const* channels, int32_t n) {
    for (int c = 0; c < 2; ++c)
      for (int32_t k = 0; k < n; ++k) {
        const double v = std::fabs(static_cast<double>(channels[c][k]));
        peak[c] = std::max(peak[c], v);
        squares[c] += v * v;
        // Exactly 1.0 is still within full scale. Both channels share the one count, so a frame
        // can add 2.
        overs += v > 1.0;
      }
    frames += n;
  }
  double rms(int c) const { return frames ? std::sqrt(squares[c] / static_cast<double>(frames)) : 0.0; }
};

std::string dbfs(double v) {
  // Negated so that NaN lands here along with silence. Otherwise 0.5 gives 20 * log10(0.5),
  // printed as -6.0.
  if (!(v > 0.0)) return "-inf";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(v));
  return text;
}

// A bar on standard error, redrawn when the percentage changes; only on a terminal.
class Progress {
 public:
  // A total of 0 turns the bar off, which also keeps at() from dividing by zero.
  Progress(int64_t total, bool shown) : total_(total), shown_(shown && total > 0 && isatty(2)) {}
  ~Progress() { clear(); }
  // Takes the bar off the line, before anything else is printed there.
  void clear() {
    // The drawn line is 57 characters wide, so 60 blanks cover it.
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    shown_ = false;
  }
  void at(int64_t done) {
    if (!shown_) return;
    // The cap holds the bar at 100 should more frames arrive than the total announced.
    const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
    if (percent == percent_) return;
    percent_ = percent;
    char bar[41];
    // Integer division rounds down: 37 percent fills 14 of the 40 cells.
    for (int i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
  }

 private:
  int64_t total_;
  bool shown_;
  int percent_ = -1;
};

}  // namespace

int render_command(const Args& args) {
  args.expect_files(2, "IN and OUT");
  const int32_t channel = parse_integer(args.value("channel", "1"), "--channel", 1, 1024);
  const int32_t block = parse_integer(args.value("block", "512"), "--block", 1, 1 << 16);
  const double tail_seconds = parse_real(args.value("tail", "2"), "--tail", 0, 3600);
  Sound_Reader in(args.files[0], channel);
  const int32_t rate = in.rate();
  if (rate < kLowestRate || rate > kHighestRate)
    throw Failure(args.files[0] + " runs at " + std::to_string(rate) + " Hz; the amplifier takes " +
                  std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz (resample it)");
  Amplifier amp(rate);
  amp.set_up(args);
  if (args.has("no-fade")) amp.start_settled();
  const int64_t tail = std::llround(tail_seconds * rate);
  // A length of 0 still sizes the output as the tail alone, but known_length then leaves the bar
  // off. An uncounted input passes -1 to the writer, on which sound_container() picks RF64 for
  // .wav and refuses .aiff.
  const bool counted = in.frames() >= 0 && in.frames() < (int64_t{1} << 50);  // a stream's is not
  const bool known_length = counted && in.frames() > 0;
  Sound_Writer out(args.files[1], rate, 2, counted ? in.frames() + tail : -1);

  Progress progress(known_length ? in.frames() + tail : 0, known_length && in.frames() > int64_t{5} * rate);
  std::vector<float> input(static_cast<size_t>(block)), left(input.size()), right(input.size());
  // These pointers stay valid because left and right are not resized after this.
  const float* const outputs[2] = {left.data(), right.data()};
  Levels levels;
  const auto start = std::chrono::steady_clock::now();
  // Shared by the input loop and the tail; n must not exceed block, the size of the three buffers.
  auto run = [&](int32_t n) {
    amp.app().process(input.data(), left.data(), right.data(), n);
    levels.add(outputs, n);
    out.write(outputs, n);
    progress.at(levels.frames);
  };
  while (const int32_t n = in.read(input.data(), block)) run(n);
  // The buffer still holds the last input samples, which the tail would otherwise replay.
  std::fill(input.begin(), input.end(), 0.0f);
  // A tail of 96000 frames in blocks of 512 takes 187 full calls and one of 256.
  for (int64_t left_over = tail; left_over > 0; left_over -= block) run(static_cast<int32_t>(std::min<int64_t>(block, left_over)));
  progress.clear();
  // Checked before commit(), so a render that reported an error puts nothing new under OUT.
  if (reported_errors()) throw Failure("the amplifier reported an error while rendering");
  out.commit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double length = static_cast<double>(levels.frames) / rate;
  std::printf("%s: %.2f s at %d Hz, peak L %s R %s dBFS, RMS L %s R %s dBFS, %.2f s (%.1fx real time)\n",
              args.files[1].c_str(), length, rate, dbfs(levels.peak[0]).c_str(), dbfs(levels.peak[1]).c_str(),
              dbfs(levels.rms(0)).c_str(), dbfs(levels.rms(1)).c_str(), seconds, seconds > 0 ? length / seconds : 0.0);
  if (levels.overs && !out.keeps_overs())
    std::fprintf(stderr, "tessel: warning: %lld samples beyond full scale were clipped in %s (a .wav keeps them)\n",
                 static_cast<long long>(levels.overs), args.files[1].c_str());
  return 0;
}
