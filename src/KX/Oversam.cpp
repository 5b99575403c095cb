#include "KX/Oversam.h"

#include <algorithm>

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
  // eight times the block length); it never runs past the output's storage, nor reads past
  // the input's: m <= 8 * n(input), so the inputs read, m / 8 rounded up, stay inside it.
  const int32_t m = static_cast<int32_t>(
      std::clamp<int64_t>(out_buf->length_setting, 0, std::min<int64_t>(out_buf->n, 8 * int64_t{in_buf->n})));

  // The history lives in locals: the output samples could alias the members.
  int32_t q0 = p0, q1 = p1, q2 = p2, s0 = t0, s1 = t1;
  auto advance = [&](int32_t x) {
    s0 = s1;
    q0 = q1;
    q1 = q2;
    q2 = x / 8;
    s1 = ((q2 - q0) / 2) / 8;
  };
  // (8 - a) * (p0 + a * t0) + a * (p1 - (8 - a) * t1), wrapping: full-scale neighbours with
  // steep slopes leave the 32-bit range.
  auto interval = [&](int32_t* o, int32_t count) {
    const uint32_t a0 = static_cast<uint32_t>(q0), a1 = static_cast<uint32_t>(q1);
    const uint32_t slope0 = static_cast<uint32_t>(s0), slope1 = static_cast<uint32_t>(s1);
    for (int32_t a = 0; a < count; ++a) {
      const uint32_t here = static_cast<uint32_t>(a), rest = 8 - here;
      o[a] = static_cast<int32_t>(rest * (a0 + here * slope0) + here * (a1 - rest * slope1));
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
  p0 = q0, p1 = q1, p2 = q2, t0 = s0, t1 = s1;
}

const KX_Class_Pair KX_Effect_Oversam_class[] = {
    KX_factory_pair<KX_Effect_Oversam>(),
    {"i", KX_param_buffer<KX_Effect_Oversam, &KX_Effect_Oversam::input>},
    {"o", KX_param_buffer<KX_Effect_Oversam, &KX_Effect_Oversam::output>},
    {"k", &KX_param_word<KX_Effect_Oversam, &KX_Effect_Oversam::factor, &KX_read_truncated>},
    KX_base_pair(KX_Effect_class),
};
