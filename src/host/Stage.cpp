#include "host/Stage.h"

#include <algorithm>
#include <cmath>

#include "KX/Soundpipe.h"
#include "KX/Wid.h"

namespace {

// The stage's objects belong to no instance's graph: whatever soundpipe a plugin instance
// left current, they are created with none, and run only when the stage runs them.
class Without_Soundpipe {
 public:
  Without_Soundpipe() : saved_(KX_Soundpipe::current) { KX_Soundpipe::current = nullptr; }
  ~Without_Soundpipe() { KX_Soundpipe::current = saved_; }

 private:
  KX_Soundpipe* saved_;
};

template <class T, class... A>
T* make(const char* command, A... args) {
  void* made = nullptr;
  KX_command(command, &made, args...);
  return static_cast<T*>(made);
}

template <class T>
void remove(T*& object) {
  if (object) KX_command("%o -delete", object);
  object = nullptr;
}

// The panel frame around the stage's controls (left, top, width, height, picture); the
// middle tile reaches under the edges, and later pieces are drawn over earlier ones.
struct Frame_Piece {
  int32_t w, h, l, t;
  const char* command;
};
constexpr Frame_Piece kFrame[9] = {
    {10, 10, 10, 10, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res glt"},
    {42, 10, 20, 10, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmt"},
    {10, 10, 62, 10, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res grt"},
    {10, 240, 10, 20, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res glm"},
    {50, 248, 16, 16, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmm"},
    {10, 240, 62, 20, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res grm"},
    {10, 10, 10, 260, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res glb"},
    {42, 10, 20, 260, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmb"},
    {10, 10, 62, 260, "KX_Wid_Pic -w %i -h %i -l %i -t %i -res grb"},
};

void make_objects(KX_Host_Stage& s) {
  const Without_Soundpipe none;
  s.buffer = make<KX_Buffer>("KX_Buffer -l %i", static_cast<int>(s.channel ? s.channel->count : 0));
  s.forward = make<KX_Fourier_Transform>("KX_Fourier_Transform -i %o -s 9", s.buffer);
  s.gate = make<KX_Fourier_Noisegate>("KX_Fourier_Noisegate -i %o -s %o", s.forward->spectrum, s.buffer);
  void* o1 = nullptr;
  void* o2 = nullptr;
  KX_command("KX_Fourier_Noisegate %o -o1", s.gate, &o1);
  KX_command("KX_Fourier_Noisegate %o -o2", s.gate, &o2);
  s.backward1 = make<KX_Fourier_Transform>("KX_Fourier_Transform -i %o -s 9 -d backward", o1);
  s.backward2 = make<KX_Fourier_Transform>("KX_Fourier_Transform -i %o -s 9 -d backward", o2);
  s.own.samples = s.buffer->primary;
  s.own.count = s.buffer->length();
  s.own.format = KX_Rts::format_int32;
}

void make_widgets(KX_Host_Stage& s) {
  auto& w = s.widgets;
  for (int32_t i = 0; i < 9; ++i) {
    const Frame_Piece& p = kFrame[i];
    w[KX_Host_Stage::FRAME + i] = make<KX_Wid>(p.command, p.w, p.h, p.l, p.t);
  }
  w[KX_Host_Stage::TITLE] = make<KX_Wid>("KX_Wid_Pic -l %i -t %i -res t_noise", 18, 20);
  w[KX_Host_Stage::GATE] = make<KX_Wid>("KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res but -var %o -dat %o", 21, 47,
                                     static_cast<KX_value*>(&s.GateHook), &s);
  w[KX_Host_Stage::LEARN] = make<KX_Wid>("KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res peek -val 0 -var %o -dat %o", 21,
                                      73, static_cast<KX_value*>(&s.LearnHook), &s);
  w[KX_Host_Stage::KNOB] =
      make<KX_Wid>("KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0. -mx 1. -val 0. -var %o -dat %o", 24, 229,
                   static_cast<KX_value*>(&s.ThresholdHook), &s);
  w[KX_Host_Stage::LABEL] = make<KX_Wid>("KX_Wid_Pic -l %i -t %i -res t_treshold", 26, 216);
  w[KX_Host_Stage::METER] = make<KX_Wid>("KX_Wid_Pal -w 41 -h 89 -l %i -t %i -res i41x89", 21, 111);
  for (int32_t k = 0; k < KX_Host_Stage::kBands; ++k)
    KX_command(
        "KX_Wid_Pal %o -ln %o -cg %i -ch r -bg 0xFF000000 -mn 0 -mx 43 -fg 0xFFC58FAD -rl .999 -rg 0xFFC0E0FF",
        w[KX_Host_Stage::METER], &s.lines[k], static_cast<int>(k));
  s.GateHook.value.i = 0;
  s.LearnHook.value.i = 0;
  s.gate_on.store(0, std::memory_order_relaxed);
}

void attach_all(KX_Host_Stage& s, KX_Win* window) {
  for (KX_Wid* w : s.widgets)
    if (w) KX_command("%o -win %o", w, window);
}

// Chunk o..o+m-1 of the block through the forward transform, the gate and both backward
// transforms, written back in place. The backward results come reversed in time; the chunk
// is read from value L/4 + m - 1 down to L/4 of them (L the backward spectrum's words) and
// faded across the chunk from the gate's first output to its second.
void gate_chunk(KX_Host_Stage& s, int32_t* memory, int32_t o, int32_t m) {
  KX_Buffer& b = *s.buffer;
  b.length_setting = m;
  b.primary = memory + o;
  b.transition = 0;
  KX_Fourier_Noisegate& g = *s.gate;
  // The gate's delayed signal keeps its storage; only the length it works with changes.
  g.delayed->length_setting = m;
  g.delay->prepared = false;
  s.forward->process();
  g.process();
  s.backward1->process();
  s.backward2->process();
  const int32_t words = s.backward1->spectrum->length();
  const int32_t* b1 = s.backward1->spectrum->primary;
  const int32_t* b2 = s.backward2->spectrum->primary;
  const int32_t q = words / 4 + m;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t k = q - 1 - i;
    const int64_t mixed = int64_t{m - i} * b1[2 * k] + int64_t{i} * b2[2 * k];
    memory[o + i] = static_cast<int32_t>(mixed / m);
  }
}

// Magnitude over full scale in dB, normalised to 0 at -144 dB and 1 at 0 dB.
float normalised(double mean) {
  if (mean == 0.0) mean = 1e-12;
  const double db = std::max(20.0 * std::log10(mean), -144.0);
  return static_cast<float>((db + 144.0) / 144.0);
}

}  // namespace

void KX_Host_Stage_Hook::apply(void* context) {
  if (context) (static_cast<KX_Host_Stage*>(context)->*handler_)(*this);
}

KX_Host_Stage::KX_Host_Stage() { own.format = KX_Rts::format_int32; }

void KX_Host_Stage::show_learn() {
  if (widgets[LEARN] && gate)
    KX_command("KX_Wid_Butt %o -val %i", widgets[LEARN], gate->adapt.load(std::memory_order_relaxed) ? 1 : 0);
}

void KX_Host_Stage::on_gate(const KX_value& v) {
  if (widgets[GATE]) KX_command("KX_Wid_Butt %o -val %i", widgets[GATE], static_cast<int>(v.value.i));
  gate_on.store(v.value.i, std::memory_order_relaxed);
}

void KX_Host_Stage::on_learn(const KX_value& v) {
  if (widgets[LEARN]) KX_command("KX_Wid_Butt %o -val %i", widgets[LEARN], static_cast<int>(v.value.i));
  if (gate) KX_command("KX_Fourier_Noisegate %o -a %i", gate, static_cast<int>(v.value.i));
}

void KX_Host_Stage::on_threshold(const KX_value& v) {
  if (widgets[KNOB]) KX_command("KX_Wid_Knob %o -val %f", widgets[KNOB], static_cast<double>(v.value.f));
  if (gate) gate->threshold.store(v.value.f, std::memory_order_relaxed);
}

void stage_build(KX_Host_Stage& s, bool forced) {
  const int32_t length = s.channel ? s.channel->count : 0;
  if (s.users > 0 && !forced) {
    if (s.buffer && s.buffer->length() != length) {
      KX_command("%o -l %i", s.buffer, static_cast<int>(length));
      // The gate's delayed signal follows the signal's length.
      KX_command("KX_Fourier_Noisegate %o -s %o", s.gate, s.buffer);
      s.own.samples = s.buffer->primary;
      s.own.count = s.buffer->length();
    }
    return;
  }
  make_objects(s);
  if (s.users == 0) make_widgets(s);
}

void stage_free(KX_Host_Stage& s, bool forced) {
  if (s.users > 0 && !forced) return;
  if (s.buffer) {
    // The buffer is pointed back at its own storage after every block; see stage_process.
    remove(s.buffer);
    remove(s.backward2);
    remove(s.backward1);
    remove(s.gate);
    remove(s.forward);
  }
  s.own.samples = nullptr;
  s.own.count = 0;
  if (s.widgets[KX_Host_Stage::KNOB]) KX_command("%o -val 0", s.widgets[KX_Host_Stage::KNOB]);
  if (s.widgets[KX_Host_Stage::LEARN]) KX_command("%o -val 0", s.widgets[KX_Host_Stage::LEARN]);
  if (s.users > 0) return;
  for (auto w = s.widgets.rbegin(); w != s.widgets.rend(); ++w) remove(*w);
}

void stage_show(KX_Host_Stage& s, KX_Win* panel) {
  attach_all(s, panel);
  if (panel) panel->redraw({0, 0, panel->width, panel->height});
}

void stage_hide(KX_Host_Stage& s, KX_Win* panel) {
  attach_all(s, nullptr);
  if (panel) panel->redraw({0, 0, panel->width, panel->height});
}

void stage_process(KX_Host_Stage& s) {
  if (!s.buffer || !s.channel) return;
  KX_Rts::copyBuffer(&s.own, s.channel);
  if (s.gate_on.load(std::memory_order_relaxed) == 0) return;
  int32_t* memory = static_cast<int32_t*>(s.own.samples);
  const int32_t n = s.own.count;
  for (int32_t o = 0; o < n; o += KX_Host_Stage::kChunk) gate_chunk(s, memory, o, std::min(KX_Host_Stage::kChunk, n - o));
  // Back to the whole block: the next conversion and the next block find it as built.
  s.buffer->primary = memory;
  s.buffer->length_setting = n;
  s.gate->delayed->length_setting = n;
}

KX_Host_Stage_Band stage_band(int32_t k, int32_t points) {
  // Octaves up to a quarter of the sample rate: the lowest band holds the bins below
  // points / 512, and each band doubles.
  const int32_t unit = std::max(points / 512, 1);
  if (k == 0) return {0, unit};
  return {unit << (k - 1), unit << k};
}

void stage_meter(KX_Host_Stage& s) {
  const auto* meter = static_cast<const KX_Wid_Pal*>(s.widgets[KX_Host_Stage::METER]);
  if (!meter || !meter->window.load(std::memory_order_relaxed)) return;
  KX_Host_Stage::Reading& out = s.reading;
  const bool gated = s.gate && s.gate_on.load(std::memory_order_relaxed) != 0;
  out.gated.store(gated, std::memory_order_relaxed);
  if (gated) {
    constexpr double full = 2147483647.0;
    const int32_t points = s.gate->points();
    const int32_t* z = s.gate->window_transform->spectrum->primary;
    const int32_t* p = s.gate->profile->primary;
    for (int32_t k = 0; k < KX_Host_Stage::kBands; ++k) {
      const KX_Host_Stage_Band band = stage_band(k, points);
      double signal = 0.0, noise = 0.0;
      for (int32_t bin = band.first; bin < band.end; ++bin) {
        const double re = z[2 * bin] / full, im = z[2 * bin + 1] / full;
        signal += std::sqrt(re * re + im * im);
        noise += p[bin] / full;
      }
      const int32_t c = band.end - band.first;
      out.signal[k].store(normalised(signal / c), std::memory_order_relaxed);
      out.noise[k].store(normalised(noise / c), std::memory_order_relaxed);
    }
  }
  out.count.fetch_add(1, std::memory_order_release);
}

void stage_paint(KX_Host_Stage& s) {
  auto* meter = static_cast<KX_Wid_Pal*>(s.widgets[KX_Host_Stage::METER]);
  const KX_Host_Stage::Reading& in = s.reading;
  const uint32_t count = in.count.load(std::memory_order_acquire);
  if (!meter || !meter->window.load(std::memory_order_relaxed) || count == s.painted) return;
  s.painted = count;
  // Each band from empty up, so that every lit step takes the colour of the new noise level.
  const bool gated = in.gated.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < KX_Host_Stage::kBands; ++k) {
    meter->m_ln(&s.lines[k]);
    if (gated) s.lines[k].red_level = in.noise[k].load(std::memory_order_relaxed);
    meter->level(0.0f, KX_Wid_Pal::Paint::later);
    if (gated) meter->level(in.signal[k].load(std::memory_order_relaxed), KX_Wid_Pal::Paint::later);
  }
  meter->refresh();
}
