#include "KX/Ampdet.h"

#include "KX/Fused.h"

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;

// The one-pole coefficient limited to 31 bits: from about fs / (2 pi) up, the top bit is lost.
void retune(std::atomic<int32_t>& k, float f, int32_t fs) {
  if (f != 0 && fs != 0) k.store(static_cast<int32_t>(KX_onepole_k(f, fs) & 0x7FFFFFFFu), relaxed);
}

}  // namespace

void KX_Effect_Ampdet::rise_changed() { retune(k1, rise.load(relaxed), clock.load(relaxed)); }
void KX_Effect_Ampdet::fall_changed() { retune(k2, fall.load(relaxed), clock.load(relaxed)); }

void KX_Effect_Ampdet::clock_changed() {
  rise_changed();
  fall_changed();
}

void KX_Effect_Ampdet::process() {
  KX_Buffer* ab = rectified.load(relaxed);
  int32_t* a = access(ab);
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  if (!out) return;
  // The rectified pass goes first, on its own: the envelope pass reads the magnitudes again,
  // which gives the same samples even when a shares its buffer with the input or output.
  if (a) {
    const int32_t na = std::min(n, ab->length());
    for (int32_t j = 0; j < na; ++j) a[j] = static_cast<int32_t>(KX_magnitude(in[j]));
  }
  const KX_Envelope_Step step{k1.load(relaxed), k2.load(relaxed)};
  int32_t e = envelope;
  KX_with_mode(mode.load(relaxed), [&](auto M) {
    for (int32_t j = 0; j < n; ++j) {
      e = step(in[j], e);
      out[j] = M.put(out[j], e);
    }
  });
  envelope = e;
}

void KX_Effect_Ampdet::run() {
  if (!KX_run_fused(this)) process();
}

const KX_Class_Pair KX_Effect_Ampdet_class[] = {
    KX_factory_pair<KX_Effect_Ampdet>(),
    {"i", KX_param_buffer<KX_Effect_Ampdet, &KX_Effect_Ampdet::input>},
    {"o", KX_param_buffer<KX_Effect_Ampdet, &KX_Effect_Ampdet::output>},
    {"a", KX_param_buffer<KX_Effect_Ampdet, &KX_Effect_Ampdet::rectified>},
    {"f1", &KX_param_word<KX_Effect_Ampdet, &KX_Effect_Ampdet::rise, &KX_read_float, &KX_Effect_Ampdet::rise_changed>},
    {"f2", &KX_param_word<KX_Effect_Ampdet, &KX_Effect_Ampdet::fall, &KX_read_float, &KX_Effect_Ampdet::fall_changed>},
    KX_base_pair(KX_Effect_class),
};
