// tessel_hostcheck: the audio side of the real-host checks (tools/realhosts/check.sh).
//   tessel_hostcheck phrase RATE SECONDS OUT.wav
//       writes the test phrase (the test host's plucked phrase) as a mono float WAV
//   tessel_hostcheck render MODULE IN.wav OUT.wav [SETTING ...]
//       renders the first channel of IN through the plugin module as a host does (its rate,
//       open, the parameter values, calls of `cut` frames) into a stereo WAV
//   tessel_hostcheck lead MODULE IN.wav HOST.wav [SETTING ...]
//       prints how many calls of silence (up to 2000) a host made before its render began:
//       the fewest after which a render gives HOST's first frames exactly, or -1
//   tessel_hostcheck compare HOST.wav REFERENCE.wav [lag=FRAMES] [below=DB] [exact]
//       aligns HOST to REFERENCE (the lag, up to `lag` frames, with the least difference) and
//       prints the levels and the difference of every channel; fails when HOST is silent, or
//       when a channel's difference is less than `below` dB under the reference signal, or
//       with `exact` when any sample differs
// Settings: cut=FRAMES (512 unless told), lead=CALLS of silence first (not written, 0 unless
// told), INDEX=VALUE a parameter's normalised value, set after open.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "vst_host.h"
#include "wav.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tessel_hostcheck phrase RATE SECONDS OUT.wav\n"
               "       tessel_hostcheck render MODULE IN.wav OUT.wav [cut=FRAMES] [lead=CALLS] [INDEX=VALUE ...]\n"
               "       tessel_hostcheck lead MODULE IN.wav HOST.wav [cut=FRAMES] [INDEX=VALUE ...]\n"
               "       tessel_hostcheck compare HOST.wav REFERENCE.wav [lag=FRAMES] [below=DB] [exact]\n");
  return 2;
}

bool read(const char* path, Wav& wav) {
  std::string error;
  if (wav_read(path, wav, error) && wav.frames() > 0) return true;
  std::fprintf(stderr, "tessel_hostcheck: %s: %s\n", path, error.empty() ? "no samples" : error.c_str());
  return false;
}

int phrase(int argc, char** argv) {
  if (argc != 5) return usage();
  Wav wav;
  wav.rate = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  if (wav.rate <= 0 || !(seconds > 0)) return usage();
  wav.channels.push_back(guitar_phrase(static_cast<int32_t>(seconds * wav.rate)));
  return wav_write(argv[4], wav) ? 0 : 1;
}

struct Settings {
  int32_t cut = 512;
  int32_t lead = 0;
  std::vector<std::pair<int32_t, float>> values;

  bool parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
      int index = 0;
      float value = 0;
      if (std::sscanf(argv[i], "cut=%d", &cut) == 1 || std::sscanf(argv[i], "lead=%d", &lead) == 1) continue;
      if (std::sscanf(argv[i], "%d=%f", &index, &value) != 2) return false;
      values.emplace_back(index, value);
    }
    return cut > 0 && lead >= 0;
  }
};

// A new instance of the module's effect through `frames` frames of `in`: the host's set-up,
// `lead` calls of silence, then the input in calls of `cut`. False when there is no effect.
bool render_through(const Vst_Module& module, const Settings& s, const Wav& in, size_t frames, Wav& out) {
  Vst_Instance plugin(module);
  if (!plugin.effect) return false;
  plugin.start(static_cast<float>(in.rate), s.cut);
  for (const auto& [index, value] : s.values) plugin.set(index, value);
  out.rate = in.rate;
  out.channels.assign(2, {});
  const std::vector<float> silence(static_cast<size_t>(s.cut), 0.0f);
  for (int32_t call = 0; call < s.lead; ++call) plugin.render(silence, out.channels[0], out.channels[1], s.cut);
  const std::vector<float> input(in.channels[0].begin(), in.channels[0].begin() + static_cast<std::ptrdiff_t>(frames));
  plugin.render(input, out.channels[0], out.channels[1], s.cut);
  return true;
}

int render(int argc, char** argv) {
  Settings settings;
  if (argc < 5 || !settings.parse(argc, argv, 5)) return usage();
  Vst_Module::path = argv[2];
  Vst_Module module;
  Wav in, out;
  if (!read(argv[3], in)) return 1;
  if (!render_through(module, settings, in, in.frames(), out)) {
    std::fprintf(stderr, "tessel_hostcheck: %s gave no effect\n", argv[2]);
    return 1;
  }
  return wav_write(argv[4], out) ? 0 : 1;
}

int lead(int argc, char** argv) {
  Settings settings;
  if (argc < 5 || !settings.parse(argc, argv, 5)) return usage();
  Vst_Module::path = argv[2];
  Vst_Module module;
  Wav in, host, out;
  if (!read(argv[3], in) || !read(argv[4], host)) return 1;
  // Enough frames for the reverberator's first reflections, whose pitch-shifted send keeps
  // running through silence: what differs with the calls a host made before its render.
  const size_t frames = std::min({in.frames(), host.frames(), static_cast<size_t>(in.rate / 4)});
  for (settings.lead = 0; settings.lead <= 2000; ++settings.lead) {
    if (!render_through(module, settings, in, frames, out)) return 1;
    if (std::equal(out.channels[0].begin(), out.channels[0].end(), host.channels[0].begin())) {
      std::printf("%d\n", settings.lead);
      return 0;
    }
  }
  std::printf("-1\n");
  return 1;
}

double decibels(double v) { return v > 0 ? 20.0 * std::log10(v) : -999.0; }

struct Difference {
  double peak = 0, rms = 0, reference_rms = 0;
  size_t frames = 0;
};

Difference difference(const std::vector<float>& host, const std::vector<float>& reference, long lag) {
  Difference d;
  double sum = 0, reference_sum = 0;
  for (size_t k = 0; k < reference.size(); ++k) {
    const long h = static_cast<long>(k) + lag;
    if (h < 0 || h >= static_cast<long>(host.size())) continue;
    const double e = static_cast<double>(host[static_cast<size_t>(h)]) - reference[k];
    d.peak = std::max(d.peak, std::fabs(e));
    sum += e * e;
    reference_sum += static_cast<double>(reference[k]) * reference[k];
    ++d.frames;
  }
  if (d.frames) {
    d.rms = std::sqrt(sum / static_cast<double>(d.frames));
    d.reference_rms = std::sqrt(reference_sum / static_cast<double>(d.frames));
  }
  return d;
}

int compare(int argc, char** argv) {
  if (argc < 4) return usage();
  Wav host, reference;
  if (!read(argv[2], host) || !read(argv[3], reference)) return 1;
  long max_lag = 0;
  double below = -INFINITY;
  bool exact = false;
  for (int i = 4; i < argc; ++i) {
    if (std::string(argv[i]) == "exact") {
      exact = true;
      continue;
    }
    if (std::sscanf(argv[i], "lag=%ld", &max_lag) != 1 && std::sscanf(argv[i], "below=%lf", &below) != 1) return usage();
  }
  const size_t channels = std::min(host.channels.size(), reference.channels.size());
  // The lag with the least difference on the first channel.
  long best = 0;
  double best_rms = INFINITY;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const Difference d = difference(host.channels[0], reference.channels[0], lag);
    if (d.frames && d.rms < best_rms) {
      best_rms = d.rms;
      best = lag;
    }
  }
  std::printf("host %s: %d Hz, %zu channels, %zu frames; reference %s: %d Hz, %zu frames; lag %ld\n", argv[2],
              host.rate, host.channels.size(), host.frames(), argv[3], reference.rate, reference.frames(), best);
  bool silent = true, close = true;
  for (size_t c = 0; c < channels; ++c) {
    float peak = 0;
    for (float v : host.channels[c]) peak = std::max(peak, std::fabs(v));
    silent = silent && peak < 1e-4f;
    const Difference d = difference(host.channels[c], reference.channels[c], best);
    std::printf("channel %zu: host peak %.1f dBFS, reference rms %.1f dBFS; difference peak %.3g (%.1f dBFS), "
                "rms %.3g (%.1f dB below the signal) over %zu frames\n",
                c, decibels(peak), decibels(d.reference_rms), d.peak, decibels(d.peak), d.rms,
                decibels(d.reference_rms) - decibels(d.rms), d.frames);
    close = close && decibels(d.reference_rms) - decibels(d.rms) >= below && !(exact && d.peak > 0);
    close = close && !(exact && (d.frames != reference.frames() || host.frames() != reference.frames()));
  }
  if (silent) std::printf("the host's output is silent\n");
  if (!close && exact) std::printf("the samples are not all the same\n");
  if (!close && !exact) std::printf("the difference is less than %.0f dB below the signal\n", below);
  return silent || !close || host.rate != reference.rate ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "phrase") return phrase(argc, argv);
  if (command == "render") return render(argc, argv);
  if (command == "lead") return lead(argc, argv);
  if (command == "compare") return compare(argc, argv);
  return usage();
}
