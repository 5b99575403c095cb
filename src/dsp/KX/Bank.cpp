#include "KX/Bank.h"

#include "KX/Cpu.h"
#include "KX/Fixed.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int32_t kMaxBands = KX_Bank::kMaxBands;

// An output mode as the map o -> a o + b y that it is, modulo 2^32.
struct Affine {
  int32_t a, b;
};
constexpr Affine kModes[KX_Mode::MODES] = {{0, 1}, {1, 1}, {1, -1}, {0, -1}, {-1, -1}, {-1, 1}};

// The bands' coefficients and state, a band per lane. The last band takes lane 0, whose value
// is the one left in the band-passes' output; the others follow in order. Lanes past the
// bands are zero and weigh nothing.
struct Lanes {
  int64_t h1[kMaxBands], g2[kMaxBands], h3[kMaxBands];  // the band-pass terms' factors
  int64_t k[kMaxBands];                                  // the weights
  int64_t c[kMaxBands];  // -1, 0 or 1: how the weighted band enters the sum, all modes composed
  int64_t y1[kMaxBands], y2[kMaxBands];
};

// The buffers and the state all bands share.
struct Io {
  const int32_t* in;
  int32_t* out;  // the band-passes' output
  int32_t* sum;  // the weights' output
  int32_t n;
  int64_t keep;  // -1, 0 or 1: how the sum's old value enters it
  int32_t x1, x2;
};

// G words of lanes. Each band's step is the band-pass's exact sum, saturated,
//     y = hi(x - x2, c3) + (hi(y2, c2) - y2) + 2 y1 - hi(y1, c1),
// its terms formed as (v * floor(c / 2)) >> 31, as the band-pass forms them; its weighted
// value is (y * k) >> 24, saturated, as the Koef forms it.
template <class V, int G>
void run_lanes(Lanes& L, Io& io) {
  constexpr int W = KX_lane_count<V>;
  V h1[G], g2[G], h3[G], k[G], c[G], y1[G], y2[G];
  for (int g = 0; g < G; ++g) {
    h1[g] = KX_load<V>(L.h1 + g * W), g2[g] = KX_load<V>(L.g2 + g * W), h3[g] = KX_load<V>(L.h3 + g * W);
    k[g] = KX_load<V>(L.k + g * W), c[g] = KX_load<V>(L.c + g * W);
    y1[g] = KX_load<V>(L.y1 + g * W), y2[g] = KX_load<V>(L.y2 + g * W);
  }
  const int32_t* in = io.in;
  int32_t* out = io.out;
  int32_t* sum = io.sum;
  const int64_t keep = io.keep;
  int32_t x1 = io.x1, x2 = io.x2;
  for (int32_t j = 0, n = io.n; j < n; ++j) {
    const int32_t x = in[j];
    const V d = KX_splat<V>(KX_wsub(x, x2));
    V weighted{};
    for (int g = 0; g < G; ++g) {
      const V s = (KX_mul_low(d, h3[g]) >> 31) + (KX_mul_low(y2[g], g2[g]) >> 31) + (y1[g] + y1[g]) -
                  (KX_mul_low(y1[g], h1[g]) >> 31);
      y2[g] = y1[g];
      y1[g] = KX_sat_lanes(s);
      weighted += KX_mul_low(KX_sat_lanes(KX_mul_low(y1[g], k[g]) >> 24), c[g]);
    }
    sum[j] = KX_wrap(static_cast<uint32_t>(keep * sum[j] + KX_lane_sum(weighted)));
    out[j] = static_cast<int32_t>(y1[0][0]);
    x2 = x1, x1 = x;
  }
  for (int g = 0; g < G; ++g) KX_store(L.y1 + g * W, y1[g]), KX_store(L.y2 + g * W, y2[g]);
  io.x1 = x1, io.x2 = x2;
}

template <class V>
void run_words(Lanes& lanes, Io& io, int32_t bands) {
  constexpr int W = KX_lane_count<V>;
  switch ((bands + W - 1) / W) {
    case 1: return run_lanes<V, 1>(lanes, io);
    case 2: return run_lanes<V, 2>(lanes, io);
    case 3: return run_lanes<V, 3>(lanes, io);
  }
  if constexpr (W < 8) {
    switch ((bands + W - 1) / W) {
      case 4: return run_lanes<V, 4>(lanes, io);
      case 5: return run_lanes<V, 5>(lanes, io);
      case 6: return run_lanes<V, 6>(lanes, io);
    }
  }
}

}  // namespace

KX_Bank::KX_Bank(KX_Effect_Bapass* first) {
  bands[0] = first;
  n = std::min(first->input.load(relaxed)->length(), first->output.load(relaxed)->length());
  while (count < kMaxBands) {
    auto* w = static_cast<KX_Effect_Koef*>(first->take_along(bands[count], KX_Effect_Koef_class));
    if (!w || !weighs(w)) break;
    weights[count++] = w;
    auto* b = count < kMaxBands ? static_cast<KX_Effect_Bapass*>(first->take_along(w, KX_Effect_Bapass_class)) : nullptr;
    if (!b || !joins(b)) break;
    bands[count] = b;
  }
}

bool KX_Bank::joins(const KX_Effect_Bapass* b) const {
  const KX_Effect_Bapass* head = bands[0];
  return b->input.load(relaxed) == head->input.load(relaxed) && b->output.load(relaxed) == head->output.load(relaxed) &&
         b->mode.load(relaxed) == KX_Mode::SET && b->x1 == head->x1 && b->x2 == head->x2 && plain(b);
}

bool KX_Bank::plain(const KX_Effect_Bapass* b) const {
  return b->fraction1 == 0 && b->fraction2 == 0 && int64_t{b->quiet} + n < KX_Effect_Bapass::kRingDown;
}

bool KX_Bank::weighs(const KX_Effect_Koef* w) const {
  KX_Buffer* in = bands[0]->input.load(relaxed);
  KX_Buffer* out = bands[0]->output.load(relaxed);
  KX_Buffer* sum = w->output.load(relaxed);
  const bool same_sum = count == 0 || sum == weights[0]->output.load(relaxed);
  return w->input.load(relaxed) == out && same_sum && w->oper.load(relaxed) == KX_OPER_MUL && KX_settled(sum) &&
         sum != in && sum != out;
}

bool KX_Bank::counts_alike() const {
  return n == std::min(bands[0]->output.load(relaxed)->length(), weights[0]->output.load(relaxed)->length());
}

bool KX_Bank::run(KX_Effect_Bapass* first) {
  if (KX_cpu_isa == KX_Isa_Level::baseline) return false;  // one lane a word gains nothing
  KX_Buffer* in = first->input.load(relaxed);
  KX_Buffer* out = first->output.load(relaxed);
  if (first->transition() != 0 || first->mode.load(relaxed) != KX_Mode::SET || !KX_settled(in) || !KX_settled(out) ||
      in == out)
    return false;
  KX_Bank bank(first);
  if (bank.count < 2 || !bank.plain(first) || !bank.counts_alike()) return false;
  bank.process();
  for (int32_t i = 1; i < bank.count; ++i) first->done_ahead(bank.bands[i]);
  for (int32_t i = 0; i < bank.count; ++i) first->done_ahead(bank.weights[i]);
  return true;
}

void KX_Bank::count_quiet(const int32_t* in, int32_t n, int32_t x1, int32_t x2) {
  // From the end back: at each sample, the bands whose limits it passes, the lowest first,
  // have their last loud sample there.
  int32_t order[kMaxBands];
  uint64_t limit[kMaxBands];
  for (int32_t i = 0; i < count; ++i) {
    limit[i] = KX_bapass_quiet_limit(static_cast<int32_t>(bands[i]->c3.load(relaxed) >> 1));
    int32_t at = i;
    for (; at > 0 && limit[order[at - 1]] > limit[i]; --at) order[at] = order[at - 1];
    order[at] = i;
  }
  int32_t next = 0;
  for (int32_t j = n - 1; j >= 0 && next < count; --j) {
    const int32_t before = j >= 2 ? in[j - 2] : j == 1 ? x1 : x2;
    for (; next < count && KX_bapass_is_loud(in[j], before, limit[order[next]]); ++next) bands[order[next]]->quiet = n - 1 - j;
  }
  for (; next < count; ++next) bands[order[next]]->quiet += n;  // quiet throughout: below kRingDown (plain)
}

int32_t KX_Bank::lane(int32_t band) const { return band == count - 1 ? 0 : band + 1; }

void KX_Bank::process() {
  Lanes lanes = {};
  // Each weight's mode maps the sum so far, the bands before it alike: from the last band
  // back, a band's sign is its mode's times the factors of the modes after it.
  int32_t later = 1;
  for (int32_t i = count - 1; i >= 0; --i) {
    const int32_t at = lane(i);
    const KX_Effect_Bapass* b = bands[i];
    lanes.h1[at] = b->c1.load(relaxed) >> 1;
    lanes.g2[at] = int64_t{b->c2.load(relaxed) >> 1} - (int64_t{1} << 31);
    lanes.h3[at] = b->c3.load(relaxed) >> 1;
    lanes.k[at] = weights[i]->k.load(relaxed);
    lanes.y1[at] = b->y1, lanes.y2[at] = b->y2;
    const int32_t m = weights[i]->mode.load(relaxed);
    const Affine f = kModes[m >= 0 && m < KX_Mode::MODES ? m : KX_Mode::SET];
    lanes.c[at] = f.b * later;
    later *= f.a;
  }
  KX_Effect_Bapass* head = bands[0];
  Io io{head->access(head->input.load(relaxed)), head->access(head->output.load(relaxed)),
        head->access(weights[0]->output.load(relaxed)), n, later, head->x1, head->x2};
  count_quiet(io.in, n, io.x1, io.x2);
  const int32_t count_ = count;
  KX_dispatch([&lanes, &io, count_](auto isa) {
    if constexpr (isa.avx2) run_words<KX_Lanes<decltype(isa)>>(lanes, io, count_);
  });
  for (int32_t i = 0; i < count; ++i) {
    KX_Effect_Bapass* b = bands[i];
    b->x1 = io.x1, b->x2 = io.x2;
    b->y1 = static_cast<int32_t>(lanes.y1[lane(i)]), b->y2 = static_cast<int32_t>(lanes.y2[lane(i)]);
  }
}
