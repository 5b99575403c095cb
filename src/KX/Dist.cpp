#include "KX/Dist.h"

#include <algorithm>
#include <cmath>

#include "KX/Fixed.h"
#include "KX/Param.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The knee q = g * e / (g + |e|) for e != 0: the product in 64 bits, the denominator in
// wrapping 32 bits, the quotient truncated and kept to its low 32 bits, 0 for a zero
// denominator. |g * e| <= 2^62, so the 64-bit division itself never overflows.
//
// For 0 <= g < 2^30 (H >= 0 and 4H not wrapping: every usual setting) nothing of that arises:
// with b = |e| <= 2^31, g + b is 1 to 2^32 - 1, never 0; below 2^31 it is the exact positive
// sum and |q| <= min(g, b); above, it wraps to -(2^32 - g - b) and |q| < 2^31 still holds,
// as (g + 2^31)(b + 2^31) < 3 * 2^62. So those knees take the narrow divide throughout.
inline bool knee_is_narrow(int32_t g) { return g >= 0 && g < (1 << 30); }

template <bool Narrow>
inline int32_t knee(int32_t g, int32_t e) {
  const uint32_t magnitude = e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e);
  const int32_t den = KX_wrap(static_cast<uint32_t>(g) + magnitude);
  const int64_t num = int64_t{g} * e;
  if constexpr (Narrow) return KX_divide_narrow(num, den);
  return den == 0 ? 0 : static_cast<int32_t>(num / den);
}

// Everything the kernel needs for one block, loaded once.
struct Window {
  int32_t top;    // T
  int32_t floor;  // -T, or -T - H for the asymmetric lower bound
  int32_t rate;   // K
  int32_t above;  // knee of a positive excess: g = 2H
  int32_t below;  // knee of a negative excess of the asymmetric variant: g >> 3
};

template <bool Asymmetric, bool Narrow>
int32_t shape(const int32_t* in, int32_t* out, int32_t n, int32_t z, const Window w) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t u = KX_wsub(in[j] >> 1, z) >> 1;
    const int32_t lower = Asymmetric ? std::max(w.floor, std::min(z, w.top)) : w.floor;
    const int32_t c = std::max(std::min(u, w.top), lower);
    const int32_t e = KX_wsub(u, c);
    int32_t v = c;
    if (e != 0) {  // inside the window q is 0 and the bias holds still
      const int32_t q = knee<Narrow>(Asymmetric && e < 0 ? w.below : w.above, e);
      v = KX_wadd(c, q);
      z = KX_wadd(z, KX_hi(KX_wsub(e, q), w.rate));  // u - v = e - q, one step shorter
    }
    out[j] = KX_wmul(v, 4);
  }
  return z;
}

template <bool Asymmetric>
int32_t shape(const int32_t* in, int32_t* out, int32_t n, int32_t z, const Window w) {
  // g >> 3 is narrow whenever g is.
  return knee_is_narrow(w.above) ? shape<Asymmetric, true>(in, out, n, z, w) : shape<Asymmetric, false>(in, out, n, z, w);
}

}  // namespace

KX_Effect_Dist::KX_Effect_Dist() { update_window(); }

void KX_Effect_Dist::update_window() {
  const int32_t top = KX_truncate(static_cast<long double>(D) * (1.0L - static_cast<long double>(s)));
  T.store(top, kRelaxed);
  H.store(static_cast<int32_t>((int64_t{D} - top) / 2), kRelaxed);  // always fits: |D - T| < 2^32
}

void KX_Effect_Dist::update_rate() {
  const int32_t fs = clock.load(kRelaxed);
  if (fs == 0) return;
  const long double rate = static_cast<long double>(k) * 48000 / fs * 2147483647;
  K.store(static_cast<int32_t>(KX_truncate_bits(rate)), kRelaxed);
}

void KX_Effect_Dist::clock_changed() { update_rate(); }

void KX_Effect_Dist::reset() { bias = 0; }

// Writes y whatever the output mode says.
void KX_Effect_Dist::process() {
  KX_Buffer* out_buf = output.load(kRelaxed);
  KX_Buffer* in_buf = input.load(kRelaxed);
  if (!out_buf || !in_buf) return;
  int32_t* out = access(out_buf);
  const int32_t* in = access(in_buf);
  // The count follows the input, but never runs past the output's storage.
  const int32_t n = std::min(in_buf->length(), out_buf->n);

  const int32_t top = T.load(kRelaxed);
  const int32_t width = H.load(kRelaxed);
  const int32_t width4 = KX_wmul(width, 4);
  const int32_t g = KX_wsub(width4, width4 >> knee_shift);
  const bool asymmetric = (variant.load(kRelaxed) & 1) != 0;
  const Window w{top, asymmetric ? KX_wsub(KX_wneg(top), width) : KX_wneg(top), K.load(kRelaxed), g, g >> 3};
  bias = asymmetric ? shape<true>(in, out, n, bias, w) : shape<false>(in, out, n, bias, w);
}

namespace {

KX_Effect_Dist* dist(KX_Object* o) { return static_cast<KX_Effect_Dist*>(o); }

KX_value param_d(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->D = KX_truncate(static_cast<long double>(KX_read_float(v)) * 536870912.0L);
    self->update_window();
  }
  return KX_value::real(static_cast<float>(std::ldexp(static_cast<double>(self->D), -32)));
}

KX_value param_s(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->s = KX_read_float(v);
    self->update_window();
  }
  return KX_value::real(static_cast<float>(self->s));
}

KX_value param_k(KX_Object* o, KX_value v) {
  KX_Effect_Dist* self = dist(o);
  if (v.has_value()) {
    self->k = KX_read_float(v);
    self->update_rate();
  }
  return KX_value::real(self->k);
}

}  // namespace

const KX_Class_Pair KX_Effect_Dist_class[] = {
    KX_factory_pair<KX_Effect_Dist>(),
    {"i", KX_param_buffer<KX_Effect_Dist, &KX_Effect_Dist::input>},
    {"o", KX_param_buffer<KX_Effect_Dist, &KX_Effect_Dist::output>},
    {"d", &param_d},
    {"s", &param_s},
    {"k", &param_k},
    {"l", &KX_param_word<KX_Effect_Dist, &KX_Effect_Dist::variant, &KX_read_raw_int>},
    KX_base_pair(KX_Effect_class),
};
