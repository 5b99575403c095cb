#include "KX/Ampdet.h"

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;

// |x| as an unsigned word; the magnitude of the most negative sample stays 0x80000000.
inline uint32_t magnitude(int32_t x) {
  const auto u = static_cast<uint32_t>(x);
  return x < 0 ? 0u - u : u;
}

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
    for (int32_t j = 0; j < na; ++j) a[j] = static_cast<int32_t>(magnitude(in[j]));
  }
  const int32_t k_rise = k1.load(relaxed);
  const int32_t k_fall = k2.load(relaxed);
  int32_t e = envelope;
  KX_with_mode(mode.load(relaxed), [&](auto M) {
    // No sample at -2^31, whose magnitude is 2^31.
    if (k_rise == k_fall && e >= 0 && KX_range(in, n, 0).least > INT32_MIN) {
      // One coefficient, an envelope and magnitudes below 2^31: m - e keeps to 32 bits, each
      // step leaves e between m and its old value, and e + floor((m - e) k / 2^32) is
      //     floor((e (2^32 - k) + m k) / 2^32)
      // on words that cannot wrap. m k does not wait for e: a sample waits for the last
      // through a multiply, an addition and a shift.
      const uint64_t k = static_cast<uint32_t>(k_rise), keep = (uint64_t{1} << 32) - k;
      uint64_t level = static_cast<uint32_t>(e);
      for (int32_t j = 0; j < n; ++j) {
        level = (level * keep + magnitude(in[j]) * k) >> 32;
        out[j] = M.put(out[j], static_cast<int32_t>(level));
      }
      e = static_cast<int32_t>(level);
      return;
    }
    // m - e exactly: the magnitude of -2^31 is 2^31, which a wrapped difference turns round,
    // sending the envelope below 0, from where it keeps falling. Taken exactly, with both
    // coefficients below 2^31, each step moves e at most halfway to m (and one below that
    // for the floor): e stays within 0 to 2^31 - 1, and the sum needs no saturation.
    for (int32_t j = 0; j < n; ++j) {
      const uint32_t m = magnitude(in[j]);
      const int32_t k = m < static_cast<uint32_t>(e) ? k_fall : k_rise;
      e = static_cast<int32_t>(e + ((int64_t{m} - e) * k >> 32));
      out[j] = M.put(out[j], e);
    }
  });
  envelope = e;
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
