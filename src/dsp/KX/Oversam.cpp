#include "KX/Oversam.h"

#include <algorithm>
#include <cstring>

#include "KX/Cpu.h"
#include "KX/Fixed.h"
#include "KX/Param.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void KX_Effect_Oversam::reset() { p0 = p1 = p2 = t0 = t1 = 0; }

// Writes its result whatever the output mode says.
void KX_Effect_Oversam::process() {
  KX_Buffer* in_buf = input.load(kRelaxed);
  KX_Buffer* out_buf = output.load(kRelaxed);
  if (!in_buf || !out_buf) return;
  const int32_t* in = access(in_buf);
  int32_t* out = access(out_buf);
  // The output's length setting says how many samples to make (the application sets it to
  // eight times the block length); it never runs past the output's storage, nor reads more
  // than the input holds for this block: m <= 8 * length(input), so the inputs read, m / 8
  // rounded up, are all samples of the block.
  const int32_t m = static_cast<int32_t>(
      std::clamp<int64_t>(out_buf->length_setting, 0, std::min<int64_t>(out_buf->n, 8 * int64_t{in_buf->length()})));

  // The history lives in locals: the output samples could alias the members.
  struct History {
    int32_t q0, q1, q2, s0, s1;
  };
  const History h = KX_dispatch([=, h = History{p0, p1, p2, t0, t1}](auto isa) mutable {
    auto advance = [&](int32_t x) {
      h.s0 = h.s1;
      h.q0 = h.q1;
      h.q1 = h.q2;
      h.q2 = x / 8;
      h.s1 = ((h.q2 - h.q0) / 2) / 8;
    };
    // (8 - a) * (p0 + a * t0) + a * (p1 - (8 - a) * t1), saturated: full-scale neighbours
    // with steep slopes leave the 32-bit range. It is the line
    //     (8 - a) p0 + a p1 = 8 p0 + a (p1 - p0),
    // which lies between 8 p0 and 8 p1 and so fits in 32 bits (formed modulo 2^32, it comes
    // out exact), plus the bend a (8 - a) (t0 - t1), at most 16 * 2^26 in size; only their
    // sum can overflow. Each product by a constant takes one vector multiply for a whole
    // interval.
    auto interval = [&](int32_t* o, int32_t count) {
      const uint32_t base = 8 * static_cast<uint32_t>(h.q0);
      const uint32_t step = static_cast<uint32_t>(h.q1) - static_cast<uint32_t>(h.q0);
      const uint32_t bend = static_cast<uint32_t>(h.s0) - static_cast<uint32_t>(h.s1);
      if constexpr (isa.avx2) {
        if (count == 8) {
          const KX_v8u a = {0, 1, 2, 3, 4, 5, 6, 7}, curve = {0, 7, 12, 15, 16, 15, 12, 7};
          const KX_v8u v = KX_sadd_bits(base + a * step, curve * bend);
          std::memcpy(o, &v, sizeof v);
          return;
        }
      }
      for (int32_t a = 0; a < count; ++a) {
        const uint32_t here = static_cast<uint32_t>(a);
        o[a] = static_cast<int32_t>(KX_sadd_bits(base + here * step, here * (8 - here) * bend));
      }
    };
    int32_t i = 0;
    for (; i + 8 <= m; i += 8) {  // whole intervals: a fixed count the compiler can unroll
      advance(in[i / 8]);
      interval(out + i, 8);
    }
    if (i < m) {  // a setting that is no multiple of 8 ends inside an interval
      advance(in[i / 8]);
      interval(out + i, m - i);
    }
    return h;
  });
  p0 = h.q0, p1 = h.q1, p2 = h.q2, t0 = h.s0, t1 = h.s1;
}

const KX_Class_Pair KX_Effect_Oversam_class[] = {
    KX_factory_pair<KX_Effect_Oversam>(),
    {"i", KX_param_buffer<KX_Effect_Oversam, &KX_Effect_Oversam::input>},
    {"o", KX_param_buffer<KX_Effect_Oversam, &KX_Effect_Oversam::output>},
    {"k", &KX_param_word<KX_Effect_Oversam, &KX_Effect_Oversam::factor, &KX_read_truncated>},
    KX_base_pair(KX_Effect_class),
};
