// The application's life: build, block processing with the preset fade and the level meters,
// the sample rate, tear-down.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX/Soundpipe.h"
#include "KX/Wid/Pal.h"
#include "application/KX_Application.h"

// Carries audio between the host's float blocks and the fixed-point signal graph. build() makes
// parameters, graph and editor; process() then enters runGuard, splits the frames into chunks, and
// has each one converted, run through the soundpipe and scaled back under the preset fade. Resets
// take the same guard exclusively, so that they stay apart from a running block. Meter levels
// leave the processing side through atomics, and paintMeters() passes them to the widgets.
const char* const KX_Application::productTitle = "zorv-audio Tessel amp simulator";
const char* const KX_Application::effectName = "Tessel Emulation";

// Gain in dB plus 100, per speaker type, band 0 (8400 Hz) first.
#define DB(g) static_cast<int8_t>((g) + 100)
// The offset has to be taken off again by readers: -26 dB is stored as 74. Stored values must fit
// int8_t, so a gain can be at most 27 dB. A row with too few entries would be filled with zeros,
// which read as -100 dB.
const int8_t KX_Application::speakerTable[kSpeakerTypes][kBands] = {
    {DB(-26), DB(-4), DB(1), DB(7), DB(-6), DB(-3), DB(-1), DB(-3), DB(-3), DB(-6), DB(-5), DB(-4), DB(-3), DB(-17), DB(-15), DB(-19), DB(-31)},
    {DB(-4), DB(-5), DB(1), DB(7), DB(-3), DB(-2), DB(-1), DB(-1), DB(-3), DB(-4), DB(-2), DB(-1), DB(-6), DB(-10), DB(-15), DB(-19), DB(-32)},
    {DB(-18), DB(-3), DB(1), DB(8), DB(0), DB(-5), DB(0), DB(1), DB(-1), DB(-3), DB(-5), DB(-2), DB(-8), DB(-12), DB(-17), DB(-20), DB(-30)},
    {DB(-9), DB(-2), DB(5), DB(-2), DB(2), DB(-2), DB(0), DB(-1), DB(-1), DB(-2), DB(0), DB(2), DB(-2), DB(-5), DB(-12), DB(-17), DB(-28)},
    {DB(-12), DB(-3), DB(3), DB(5), DB(-6), DB(2), DB(-2), DB(-2), DB(-5), DB(-4), DB(-3), DB(-3), DB(-10), DB(-16), DB(-22), DB(-24), DB(-35)},
    {DB(-12), DB(-2), DB(6), DB(-2), DB(2), DB(-8), DB(-2), DB(-2), DB(-6), DB(-4), DB(-4), DB(-4), DB(-11), DB(-14), DB(-18), DB(-18), DB(-29)},
    {DB(-14), DB(0), DB(5), DB(6), DB(4), DB(-4), DB(1), DB(0), DB(0), DB(-3), DB(-3), DB(-3), DB(-4), DB(-12), DB(-16), DB(-20), DB(-20)},
    {DB(-22), DB(4), DB(0), DB(5), DB(0), DB(-7), DB(-3), DB(-2), DB(-5), DB(-6), DB(-5), DB(-5), DB(-10), DB(-14), DB(-17), DB(-19), DB(-19)},
};
#undef DB

KX_Application::KX_Application() : presetDialog(nullptr, presetFilter) {}

KX_Application::~KX_Application() {
  destroy();
}

// The flag makes a second call a no-op until destroy() clears it. Sizes are set before the graph
// and editor are built.
KX_error KX_Application::build() {
  if (built_) return KX_OK;
  built_ = true;
  presetIndex = 0;
  editorWidth = 858;
  editorHeight = 280;
  blockLength = 512;
  describeParams();  // first: the knobs are made with their parameters' ranges
  buildGraph();
  buildEditor();
  startParams();
  return KX_OK;
}

KX_error KX_Application::destroy() {
  if (!built_) return KX_OK;
  built_ = false;
  destroyGraph();
  destroyEditor();
  return KX_OK;
}

// Filter memories and delay lines filled at one rate mean nothing at another: the new clocks
// start from silence.
void KX_Application::setSampleRate() {
  runGuard.exclusive([this] {
    for (int32_t b = 0; b < kBlocks; ++b) {
      // D11 and D12 run on the oversampled signal: at 48000 Hz their clock is 384000, in step with
      // the 8 * n lengths set in processChunk.
      const int32_t factor = (b == D11 || b == D12) ? 8 : 1;
      if (blocks[b]) KX_command("KX_Effect %o -clock %i", blocks[b], sampleRate * factor);
    }
    if (soundpipe) soundpipe->reset_all();
  });
}

void KX_Application::restart() {
  runGuard.exclusive([this] {
    if (soundpipe) soundpipe->reset_all();
  });
}

// Saturating: NaN gives 0, values beyond full scale the nearest end of the 32-bit range.
static int32_t to_fixed(float x) {
  // A float times 2^31 is exact in double, so only the final cast rounds, toward zero: 0.5 becomes
  // 1073741824, and 1.0 lands on 2^31 and is clamped.
  const double v = static_cast<double>(x) * 2147483648.0;
  // The negated comparison is also true for NaN, so one branch catches both NaN and the low end.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

void KX_Application::process(const float* input, float* left, float* right, int32_t frames) {
  const bool built = soundpipe && buffers[buf_i] && buffers[buf_l] && buffers[buf_r];
  // enter() is tried only once the graph exists, and this path returns without leave() because the
  // guard was not entered. The outputs are zeroed so the host does not play stale data.
  if (!built || !runGuard.enter()) {
    for (int32_t k = 0; k < frames; ++k) {
      if (left) left[k] = 0.0f;
      if (right) right[k] = 0.0f;
    }
    return;
  }
  forEachChunk(frames, blockLength, [&](int64_t offset, int32_t n) {
    // Null pointers are passed on without the offset, so the null tests in processChunk still
    // work.
    processChunk(input ? input + offset : nullptr, left ? left + offset : nullptr, right ? right + offset : nullptr, n);
  });
  updateMeter();
  runGuard.leave();
}

void KX_Application::processChunk(const float* input, float* left, float* right, int32_t n) {
  int32_t* in = buffers[buf_i]->primary;
  for (int32_t k = 0; k < n; ++k) in[k] = input ? to_fixed(input[k]) : 0;
  soundpipe->block_length = n;
  // Oversam takes its output count from this setting, so it must follow n before the graph runs:
  // 512 frames make 4096 samples.
  buffers[buf_dist_over]->length_setting = 8 * n;
  buffers[buf_dist_over1]->length_setting = 8 * n;
  soundpipe->process();

  const int32_t* l = buffers[buf_l]->primary;
  const int32_t* r = buffers[buf_r]->primary;
  // Output 1.0 is 2^28, while input 1.0 is 2^31, so the graph can carry output peaks up to 8.0.
  constexpr float kScale = 1.0f / 268435456.0f;  // 2^-28
  int32_t fade = fadeCounter.load(std::memory_order_relaxed);
  const float count = static_cast<float>(n);
  auto write = [&](auto gain) {
    for (int32_t k = 0; k < n; ++k) {
      const float g = gain(k);
      if (left) left[k] = static_cast<float>(l[k]) * kScale * g;
      if (right) right[k] = static_cast<float>(r[k]) * kScale * g;
    }
  };
  // Outside 0 to kFadeChunks no fade is active. The last fade chunk steps the counter past the
  // end, where it stays until it is set again.
  if (fade < 0 || fade > kFadeChunks) {
    write([](int32_t) { return 1.0f; });
    return;
  }
  // Chunk 0 ramps down, the middle ones are silent and the last ramps up. With n = 4 the gains are
  // 0.75, 0.5, 0.25, 0 and later 0, 0.25, 0.5, 0.75.
  if (fade == 0)
    write([&](int32_t k) { return static_cast<float>(n - 1 - k) / count; });
  else if (fade < kFadeChunks)
    write([](int32_t) { return 0.0f; });
  else
    write([&](int32_t k) { return static_cast<float>(k) / count; });
  // Advances only the value this chunk used: a preset load's reset in the meantime stays.
  fadeCounter.compare_exchange_strong(fade, fade + 1, std::memory_order_relaxed);
}

float KX_Application::levelToMeter(int32_t s) {
  return meterLevel(static_cast<double>(s));
}

float KX_Application::meterLevel(double s) {
  constexpr double kReference = 2147483648.0 * static_cast<double>(static_cast<float>(1 / 1.414));
  // Maps the 72 dB below the reference onto 0 to 1: a level 60 dB under it gives 12 / 72, about
  // 0.17.
  const double m = (20.0 * std::log10(std::fabs(s + 1.0) / kReference) + 72.0) / 72.0;
  if (!(m > 0.0)) return 0.0f;  // also minus infinity
  return m > 1.0 ? 1.0f : static_cast<float>(m);
}

// Publishes one meter per call, in meterPhase order; paintMeters shows them.
void KX_Application::updateMeter() {
  struct Source {
    Buffer first, second;
    double scale;
  };
  // The output pair is scaled by 8 to match the 2^-28 output scale, so its meter reads the level
  // the host receives.
  static constexpr Source kSources[4] = {
      {lim_buffer_ampk_lo, lim_buffer_ampk_hi, 1.0},
      {lim_buffer_amp, lim_buffer_amp_o, 1.0},
      {dis_buffer_amp, dis_buffer_amp_o, 1.0},
      {buf_l_amp, buf_r_amp, 8.0},
  };
  const int32_t phase = meterPhase;
  // After meter 3 the phase is 4, and that call only rewinds it, so a full round takes five calls.
  if (phase < 0 || phase > 3) {
    meterPhase = 0;
    return;
  }
  meterPhase = phase + 1;
  const Source& source = kSources[phase];
  const KX_Buffer* first = buffers[source.first];
  const KX_Buffer* second = buffers[source.second];
  if (!first || !second) return;
  Meter_Levels& out = meterLevels[phase];
  out.bars[0].store(meterLevel(source.scale * first->primary[0]), std::memory_order_relaxed);
  out.bars[1].store(meterLevel(source.scale * second->primary[0]), std::memory_order_relaxed);
  // Release order publishes the two relaxed bar stores above: a painter that acquires this count
  // sees levels at least as new.
  out.count.fetch_add(1, std::memory_order_release);
}

void KX_Application::paintMeters() {
  // Works as a try-lock: a second caller returns at once instead of waiting.
  if (meterPainting_.exchange(true, std::memory_order_acquire)) return;
  for (int32_t m = 0; m < 4; ++m) {
    KX_Wid_Pal* meter = meters[m];
    const Meter_Levels& levels = meterLevels[m];
    const uint32_t count = levels.count.load(std::memory_order_acquire);
    // A missing meter leaves its count unrecorded, so the level is still painted once the widget
    // exists.
    if (!meter || count == meterPainted_[m]) continue;
    meterPainted_[m] = count;
    // A bar shows its latest level whatever levels came between: only the steps between the
    // shown and the new level are recoloured.
    for (int32_t b = 0; b < 2; ++b) {
      meter->m_ln(&meterLines[2 * m + b]);
      meter->level(levels.bars[b].load(std::memory_order_relaxed), KX_Wid_Pal::Paint::now);
    }
  }
  // Release hands the plain meterPainted_ values to the next painter.
  meterPainting_.store(false, std::memory_order_release);
}
