// The whole amplifier graph measured, not estimated: the census of the amplifier's signal
// chain (35 buffers, 115 blocks, every stage on, the oversampled stage at eight times the
// rate), built from a table of command lines with the start-up settings already folded in,
// and run on a plucked-string test signal loud enough to drive the waveshaper into clipping.
// BM_Chain times the soundpipe as the host would run it; BM_Chain_ByBlock runs the same
// blocks one by one with a clock read around each, and reports microseconds per block for
// every block kind (labels without their index), so that the dominant kinds can be named.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KX/Dist.h"
#include "KX/Effect.h"

namespace {

constexpr int32_t kBlock = 512, kRate = 48000;

// Buffers in order of creation, with any settings beyond the name.
struct Buffer_row {
  const char* name;
  const char* settings;
};
const Buffer_row kBuffers[] = {
    {"buf_i", ""}, {"lim_buffer", ""}, {"lim_buffer_amp", ""}, {"lim_buffer_abs", ""}, {"lim_buffer_lo", ""},
    {"lim_buffer_hi", " -limit 0x7FFFFF00"}, {"lim_buffer_amp_lo", ""}, {"lim_buffer_abs_lo", ""},
    {"lim_buffer_amp_hi", ""}, {"lim_buffer_abs_hi", ""}, {"lim_buffer_ampk_lo", ""}, {"lim_buffer_ampk_hi", ""},
    {"lim_buffer_ca", ""}, {"lim_buffer_div", ""}, {"lim_buffer_amp_o", ""}, {"dis_buffer", ""}, {"dis_buffer1", ""},
    {"dis_buffer_amp", ""}, {"buf_dist_over", " -l 4096"}, {"buf_dist_over1", " -l 4096"}, {"dis_buffer_preeq", ""},
    {"dis_buffer_amp_o", ""}, {"eqo_buffer", ""}, {"eqo_buffer1", ""}, {"spk_buffer", ""}, {"spk_b1", ""},
    {"spk_b2", ""}, {"buf_rev", ""}, {"rev_buffer_first", ""}, {"rev_buffer_tail", ""}, {"rev_buffer_pair", ""},
    {"buf_l", ""}, {"buf_r", ""}, {"buf_l_amp", ""}, {"buf_r_amp", ""},
};

// One block: its label, the command with buffers written as {name}, and its clock factor.
struct Block_row {
  std::string label;
  std::string command;
  int32_t rate = 1;
};

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7f", v);  // always with a point: a real, not a raw word
  return text;
}
double dB(double v) { return std::exp(std::log(10.0) * v * 0.05); }

// Factory preset 10, "Last Hard": every block runs (one band limited, so the bands are
// rejoined; the singing room on), and the waveshaper clips hard and asymmetrically.
struct Preset {
  double split = 798, balance = -0.4, sustain = -54.45, knee = 0.05, output = -0.4, attack = 50.02, release = 50;
  double detector = 38.25, order = 0.09, predelay = 0.64, add_after = -44, level = -10.8;
  double prefilter = 850, prefilter_width = 0.135, limit = -43.45, compensation = 0.01, shaper_knee = 0.5;
  double lf = 0, mf = 0.94, hf = -0.62, middle = 688, middle_width = 0.606;
  int speaker[17] = {-4, -5, 1, 7, -3, -2, -1, -1, -3, -4, -2, -1, -6, -10, -15, -19, -32};  // type 1, dB
  double length = 0.5, begin = 0.5, tail = 0.5, room = -24.8, tone = 709, tone_width = 0.295, singing = 112;
  double pan = -0.026, extend = 0.306, out = -1;
};

std::vector<Block_row> blocks(const Preset& p) {
  const std::string detector = number(p.detector), order = number(p.order);
  const std::string lookahead = number(1 / (2 * std::numbers::pi) / p.detector * p.predelay);
  const std::string shaper = number(dB(p.limit)), balance = number(dB(p.balance));
  std::vector<Block_row> rows = {
      {"I1", "KX_Effect_Hipass -i {buf_i} -o {lim_buffer} -f 50"},
      {"I2", "KX_Effect_Bapass -i {buf_i} -o {lim_buffer} -f 50 -q .707 -mode sub"},
      {"L1", "KX_Effect_Ampdet -i {lim_buffer} -o {lim_buffer_amp} -a {lim_buffer_abs} -f1 " + detector + " -f2 " + detector},
      {"L2", "KX_Effect_Bapass -i {lim_buffer_abs} -o {lim_buffer_abs} -q .707 -f " + detector},
      {"L3", "KX_Effect_Koef -i {lim_buffer_abs} -o {lim_buffer_amp} -oper mul -mode sub -k " + order},
      {"L4", "KX_Effect_Gtzero -i {lim_buffer_amp} -o {lim_buffer_amp}"},
      {"L5", "KX_Effect_Lopass -i {lim_buffer} -o {lim_buffer_lo} -f " + number(p.split)},
      {"L6", "KX_Effect_Copy -i {lim_buffer} -o {lim_buffer_hi}"},
      {"L7", "KX_Effect_Copy -i {lim_buffer_lo} -o {lim_buffer_hi} -mode sub"},
      {"L8", "KX_Effect_Deline -i {lim_buffer} -g % -go {lim_buffer} -gf 0 -ga 1 -d % -da 1 -mode set -dt " + lookahead},
      {"L9", "KX_Effect_Ampdet -i {lim_buffer_lo} -o {lim_buffer_amp_lo} -a {lim_buffer_abs_lo} -f1 " + detector + " -f2 " + detector},
      {"L10", "KX_Effect_Bapass -i {lim_buffer_abs_lo} -o {lim_buffer_abs_lo} -q .707 -f " + detector},
      {"L11", "KX_Effect_Koef -i {lim_buffer_abs_lo} -o {lim_buffer_amp_lo} -oper mul -mode sub -k " + order},
      {"L12", "KX_Effect_Gtzero -i {lim_buffer_amp_lo} -o {lim_buffer_amp_lo}"},
      {"L13", "KX_Effect_Deline -i {lim_buffer_lo} -g % -go {lim_buffer_lo} -gf 0 -ga 1 -d % -da 1 -dt " + lookahead},
      {"L14", "KX_Effect_Ampdet -i {lim_buffer_hi} -o {lim_buffer_amp_hi} -a {lim_buffer_abs_hi} -f1 " + detector + " -f2 " + detector},
      {"L15", "KX_Effect_Bapass -i {lim_buffer_abs_hi} -o {lim_buffer_abs_hi} -q .707 -f " + detector},
      {"L16", "KX_Effect_Koef -i {lim_buffer_abs_hi} -o {lim_buffer_amp_hi} -oper mul -mode sub -k " + order},
      {"L17", "KX_Effect_Gtzero -i {lim_buffer_amp_hi} -o {lim_buffer_amp_hi}"},
      {"L18", "KX_Effect_Deline -i {lim_buffer_hi} -g % -go {lim_buffer_hi} -gf 0 -ga 1 -d % -da 1 -dt " + lookahead},
      {"L19", "KX_Effect_Koef -i {lim_buffer_amp_lo} -o {lim_buffer_ampk_lo} -oper mul -k " + number(1 / dB(p.balance))},
      {"L20", "KX_Effect_Koef -i {lim_buffer_amp_hi} -o {lim_buffer_ampk_hi} -oper mul -k " + balance},
      // Amplitude source HF; only the high band limited: gain = target / high envelope.
      {"L21", "KX_Effect_Dist -k 0 -s " + number(p.knee) + " -d " + number(dB(p.sustain)) + " -i {lim_buffer_ampk_hi} -o {lim_buffer_ca}"},
      {"L22", "KX_Effect_Ampdet -i {lim_buffer_ca} -o {lim_buffer_ca} -f1 " + number(p.attack) + " -f2 " + number(p.release)},
      {"L23", "KX_Effect_Koef -i {lim_buffer_ca} -o {lim_buffer_ca} -oper mul -k " + number(dB(p.output - p.sustain - 12.5))},
      {"L24", "KX_Effect_Oper -o {lim_buffer_div} -oper div -i1 {lim_buffer_ca} -i2 {lim_buffer_amp_hi}"},
      {"L25", "KX_Effect_Oper -i2 {lim_buffer_div} -oper mul -i1 {lim_buffer_hi} -o {lim_buffer_hi}"},
      {"L26", "KX_Effect_Oper -i1 {lim_buffer_lo} -i2 {lim_buffer_hi} -o {lim_buffer} -oper add"},
      {"L27", "KX_Effect_Ampdet -i {lim_buffer} -o {lim_buffer_amp_o} -f1 30 -f2 30"},
      {"D1", "KX_Effect_Copy -i {lim_buffer} -o {dis_buffer}"},
      {"D2", "KX_Effect_Ampdet -i {dis_buffer} -o {dis_buffer_amp} -f1 30 -f2 30"},
      {"D3", "KX_Effect_Bapass -i {dis_buffer} -o {dis_buffer1} -f " + number(p.prefilter) + " -q " + number(1 - p.prefilter_width)},
      {"D4", "KX_Effect_Lopass -f 1500 -i {dis_buffer1} -o {dis_buffer}"},
      {"D5", "KX_Effect_Bapass -f 1500 -q 0.707 -mode sub -i {dis_buffer1} -o {dis_buffer}"},
      {"D6", "KX_Effect_Hipass -f 450 -i {dis_buffer} -o {dis_buffer}"},
      {"D7", "KX_Effect_Oversam -i {dis_buffer} -o {buf_dist_over} -k 8"},
      {"D8", "KX_Effect_Dist -i {buf_dist_over} -o {buf_dist_over} -l 1 -d " + shaper + " -k " + number(p.compensation) +
                 " -s " + number(p.shaper_knee)},
      {"D9", "KX_Effect_Koef -i {buf_dist_over} -o {buf_dist_over} -oper mul -k " + number(0.125 * dB(p.level - p.limit - 12.5))},
      {"D10", "KX_Effect_Koef -i {buf_dist_over} -o {buf_dist_over} -oper mul -k 8."},
      {"D11", "KX_Effect_Lopass -f 5000 -i {buf_dist_over} -o {buf_dist_over1}", 8},
      {"D12", "KX_Effect_Bapass -f 5000 -q 0.707 -mode sub -i {buf_dist_over} -o {buf_dist_over1}", 8},
      {"D13", "KX_Effect_Copy -i {buf_dist_over1} -o {dis_buffer} -is 8"},
      {"D14", "KX_Effect_Bapass -i {dis_buffer} -o {dis_buffer_preeq} -f 115. -q 0.65"},
      {"D15", "KX_Effect_Bapass -i {dis_buffer} -o {dis_buffer} -f 4895. -q 0.87"},
      {"D16", "KX_Effect_Koef -i {dis_buffer} -o {dis_buffer} -oper mul -k 4."},
      {"D17", "KX_Effect_Koef -i {dis_buffer_preeq} -o {dis_buffer} -mode add -oper mul -k 8."},
      {"D18", "KX_Effect_Koef -o {dis_buffer} -mode sub -oper mul -i {lim_buffer_hi} -k " + number(dB(p.add_after))},
      {"D19", "KX_Effect_Ampdet -i {dis_buffer} -o {dis_buffer_amp_o} -f1 30 -f2 30"},
      {"D20", "KX_Effect_Koef -i {dis_buffer} -o {dis_buffer} -k .125 -oper mul"},
      {"Q1", "KX_Effect_Copy -i {dis_buffer} -o {eqo_buffer}"},
      {"Q2", "KX_Effect_Lopass -i {eqo_buffer} -o {eqo_buffer1} -f " + number(p.middle * p.middle_width)},
      {"Q3", "KX_Effect_Koef -i {eqo_buffer1} -o {eqo_buffer} -mode add -oper mul -k " + number(p.lf)},
      {"Q4", "KX_Effect_Bapass -i {eqo_buffer} -o {eqo_buffer1} -q " + number(p.middle_width) + " -f " + number(p.middle)},
      {"Q5", "KX_Effect_Koef -i {eqo_buffer1} -o {eqo_buffer} -mode add -oper mul -k " + number(p.mf)},
      {"Q6", "KX_Effect_Hipass -i {eqo_buffer} -o {eqo_buffer1} -f " + number(p.middle / p.middle_width)},
      {"Q7", "KX_Effect_Koef -i {eqo_buffer1} -o {eqo_buffer} -mode add -oper mul -k " + number(p.hf)},
      {"S1", "KX_Effect_Copy -i {eqo_buffer} -o {spk_buffer}"},
  };
  float band = 8400;
  for (int i = 0; i < 17; ++i, band = static_cast<float>(static_cast<long double>(band) * (1 / 1.414L))) {
    rows.push_back({"S2", "KX_Effect_Bapass -i {spk_buffer} -o {spk_b1} -q 0.84 -f " + number(band)});
    rows.push_back({"S3", std::string("KX_Effect_Koef -i {spk_b1} -o {spk_b2} -oper mul -mode ") + (i ? "add" : "set") +
                              " -k " + number(dB(p.speaker[i]))});
  }
  rows.push_back({"S4", "KX_Effect_Copy -i {spk_b2} -o {spk_buffer}"});
  rows.push_back({"O1", "KX_Effect_Koef -i {spk_buffer} -o {spk_buffer} -k " + number(dB(p.out)) + " -oper mul"});
  rows.push_back({"R1", "KX_Effect_Copy -i {spk_buffer} -o {buf_rev}"});
  rows.push_back({"R2", "KX_Effect_Shift -i {spk_buffer} -o {buf_rev} -s " + number(-p.singing)});

  // The room: early taps spread over e seconds from f, a tail feed and six tail stages.
  const double P[11] = {0, 0.12, 0.24, 0.28, 0.40, 0.48, 0.52, 0.64, 0.72, 0.84, 1.0};
  const double L = p.length, T = p.tail, c = dB(p.room), e = 0.05 + 0.05 * L, f = 0.01 + 0.09 * p.begin;
  const double feed = e * 0.5 / 7 + f;
  std::string r3 = "KX_Effect_Deline -i {buf_rev} -g % -go {rev_buffer_tail} -d % -dt " + number(feed) + " -da " +
                   number(T * c * 0.5 * (2 - L)) + " -g % -go {rev_buffer_first}";
  for (int i = 0; i < 11; ++i) {
    const double h = (T + (1 - T) * (1 - 0.1 * i)) * c * 0.5 * (i % 2 ? L : 2 - L);
    r3 += " -d % -dt " + number(e * P[i] + f) + " -da " + number(i % 3 == 0 && i < 10 ? -h : h);
  }
  rows.push_back({"R3", r3});
  for (int j = 0; j < 6; ++j) {
    const double g = (P[j + 1] + 0.48) * e / 7, k = std::exp(-g / (2 * (feed + e)));
    rows.push_back({"R4", "KX_Effect_Deline -i {rev_buffer_tail} -g % -go {rev_buffer_pair} -d % -dt .0 -da 1 -d % -dt " +
                              number(g) + " -da " + number(-k)});
    rows.push_back({"R5", "KX_Effect_Deline -i {rev_buffer_pair} -mode add -g % -go {rev_buffer_first} -gf 1 -ga 1 -d % -dt " +
                              number(g) + " -da " + number(k)});
  }
  rows.push_back({"R6", "KX_Effect_Bapass -i {rev_buffer_first} -o {rev_buffer_first} -f " + number(p.tone) + " -q " +
                            number(1 - p.tone_width)});
  // Stereo: left and right gains from the pan, the 8 ms copy added left and taken right.
  const double left = p.pan >= 0 ? 1 - p.pan : 1, right = p.pan < 0 ? 1 + p.pan : 1;
  rows.push_back({"W1", "KX_Effect_Deline -mode set -i {spk_buffer} -g % -go {buf_l} -gf 0 -ga 1 -d % -dt .0 -da " + number(left) +
                            " -d % -dt .008 -da " + number(left * p.extend) + " -g % -go {buf_r} -gf 0 -ga 1 -d % -dt .0 -da " +
                            number(right) + " -d % -dt .008 -da " + number(-right * p.extend)});
  for (const char* side : {"buf_l", "buf_r"}) {
    const bool is_left = side[4] == 'l';
    rows.push_back({is_left ? "W2" : "W3", std::string("KX_Effect_Deline -mode set -i {") + side + "} -g % -d % -dt .008 -da 1 -gf " +
                                               number((is_left ? -0.5 : 0.5) * p.extend) + " -g % -go {" + side + "} -d % -dt .0 -da 1"});
  }
  rows.push_back({"R7", "KX_Effect_Deline -i {rev_buffer_first} -g % -go {buf_l} -d % -dt .0 -da 1 -d % -dt .02 -da 1 -d % "
                        "-dt .04 -da -1 -g % -go {buf_r} -d % -dt .0 -da 1 -d % -dt .02 -da -1 -d % -dt .04 -da -1 -mode add"});
  rows.push_back({"M1", "KX_Effect_Ampdet -i {buf_l} -o {buf_l_amp} -f1 30 -f2 30"});
  rows.push_back({"M2", "KX_Effect_Ampdet -i {buf_r} -o {buf_r_amp} -f1 30 -f2 30"});
  return rows;
}

// Plucked notes, one every half second, each a sum of decaying harmonics, peaking at half
// of full scale (a hot pickup into the host); with a little noise.
std::vector<int32_t> guitar(int32_t samples) {
  const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 164.81, 98.0};
  std::vector<double> x(static_cast<size_t>(samples));
  for (size_t t = 0; t < x.size(); ++t) {
    const double time = static_cast<double>(t) / kRate, since = std::fmod(time, 0.5);
    const double f0 = notes[static_cast<size_t>(time / 0.5) % std::size(notes)];
    for (int k = 1; k <= 12; ++k)
      x[t] += std::exp(-since * (1.5 + 0.6 * k)) / k * std::sin(2 * std::numbers::pi * f0 * k * since + k);
    x[t] *= std::min(1.0, since / 0.002);
  }
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-0.001, 0.001);
  std::vector<int32_t> out(x.size());
  for (size_t t = 0; t < x.size(); ++t) out[t] = static_cast<int32_t>(2147483647.0 * (0.5 * x[t] / peak + noise(rng)));
  return out;
}

struct Amplifier {
  KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
  KX_Soundpipe* pipe = nullptr;
  std::map<std::string, KX_Buffer*> buffers;
  std::vector<std::pair<std::string, KX_Effect*>> chain;  // label and block, in processing order
  std::vector<int32_t> signal = guitar(4 * kRate);
  size_t at = 0;
  KX_Buffer* input = nullptr;  // buf_i

  Amplifier() {
    KX_command("KX_Soundpipe -bl %i", &pipe, kBlock);
    for (const Buffer_row& row : kBuffers)
      KX_command(("KX_Buffer -t %s" + std::string(row.settings)).c_str(), &buffers[row.name], row.name);
    input = buffers.at("buf_i");
    for (const Block_row& row : blocks(Preset{})) {
      // {name} becomes %o with the buffer as its argument; eight arguments cover every row.
      std::string text;
      KX_Buffer* args[8] = {};
      int count = 0;
      for (size_t p = 0; p < row.command.size(); ++p) {
        if (row.command[p] != '{') {
          text += row.command[p];
          continue;
        }
        const size_t end = row.command.find('}', p);
        args[count++] = buffers.at(row.command.substr(p + 1, end - p - 1));
        text += "%o";
        p = end;
      }
      KX_Effect* block = nullptr;
      KX_command(text.c_str(), &block, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
      if (!block) throw std::runtime_error("not created: " + row.label);
      KX_command("%o -clock %i", block, kRate * row.rate);
      chain.emplace_back(row.label, block);
    }
    int32_t scratch = 0;
    KX_command("%o -e", pipe, &scratch);
    if (chain.size() != 115 || buffers.size() != 35) throw std::runtime_error("census differs");
    // A second of signal first: the room's rings fill and the envelopes settle.
    for (int i = 0; i < kRate / kBlock; ++i) step();
  }
  ~Amplifier() {
    for (auto& [label, block] : chain) KX_command("%o -delete", block);
    for (auto& [name, buffer] : buffers) KX_command("%o -delete", buffer);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }
  void feed() {
    if (at + kBlock > signal.size()) at = 0;
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), kBlock, input->primary);
    at += kBlock;
  }
  void step() {
    feed();
    pipe->process();
  }
};

// Microseconds per 512-sample block and times real time at 48 kHz, over the timed loop.
void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count(), blocks = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["us_per_block"] = 1e6 * seconds / blocks;
  state.counters["x_real_time"] = blocks * kBlock / kRate / seconds;
}

void BM_Chain(benchmark::State& state) {
  Amplifier amp;
  const int32_t* left = amp.buffers["buf_l"]->primary;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    amp.step();
    benchmark::DoNotOptimize(left[0]);
  }
  report(state, std::chrono::steady_clock::now() - start);
}
// With --benchmark_repetitions the smallest of the runs is reported as well: on a shared
// machine other work only ever adds time, so the minimum is the steadiest figure (read its
// us_per_block: the minimum of x_real_time beside it is that of the slowest run).
BENCHMARK(BM_Chain)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
});

// Every block kind's share in microseconds per 512-sample block (the clock reads add some
// tens of nanoseconds per block), and the share of the waveshaper's input samples beyond its
// clamp window (the bias, which moves the window, left aside).
void BM_Chain_ByBlock(benchmark::State& state) {
  Amplifier amp;
  std::map<std::string, double> seconds;
  int64_t beyond = 0, shaped = 0;
  KX_Buffer* over = amp.buffers["buf_dist_over"];
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    amp.feed();
    for (auto& [label, block] : amp.chain) {
      if (label == "D8") {
        const int64_t window = int64_t{static_cast<KX_Effect_Dist*>(block)->T.load(std::memory_order_relaxed)} * 4;
        for (int32_t j = 0; j < over->n; ++j) beyond += std::abs(int64_t{over->primary[j]}) > window;
        shaped += over->n;
      }
      const auto start = std::chrono::steady_clock::now();
      if (!block->prepared) block->prepare();  // as the soundpipe runs a block
      block->process();
      seconds[label] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  report(state, std::chrono::steady_clock::now() - begin);
  for (auto& [label, s] : seconds) state.counters[label] = 1e6 * s / static_cast<double>(state.iterations());
  state.counters["D8_beyond_window"] = static_cast<double>(beyond) / static_cast<double>(shaped);
}
BENCHMARK(BM_Chain_ByBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
