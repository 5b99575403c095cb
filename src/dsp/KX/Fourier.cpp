#include "KX/Fourier.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "KX/Fixed.h"

namespace {

constexpr long double kPi = std::numbers::pi_v<long double>;

// Internal buffers are ordinary buffers, so that commands addressed to them resolve; null
// (reported) when there is no storage for one.
KX_Buffer* make_buffer(int32_t length) {
  auto* b = new (std::nothrow) KX_Buffer(0);
  if (!b) {
    KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
    return nullptr;
  }
  if (!b->set_length(length)) {
    delete b;
    return nullptr;
  }
  return b;
}

// The lowest `bits` bits of i in reverse order.
inline uint32_t reverse_bits(uint32_t i, int32_t bits) {
  i = ((i >> 1) & 0x55555555u) | ((i & 0x55555555u) << 1);
  i = ((i >> 2) & 0x33333333u) | ((i & 0x33333333u) << 2);
  i = ((i >> 4) & 0x0F0F0F0Fu) | ((i & 0x0F0F0F0Fu) << 4);
  i = ((i >> 8) & 0x00FF00FFu) | ((i & 0x00FF00FFu) << 8);
  i = (i >> 16) | (i << 16);
  return i >> (32 - bits);
}

// One butterfly on the pairs p and q with the twiddle (c, sn). The twiddle is scaled by
// 2^31 and the high product divides by 2^32, so t is half the twiddled q: halving gives
// p/2 +- t, doubling p +- 2t.
template <bool Halving>
inline void butterfly(int32_t* p, int32_t* q, int32_t c, int32_t sn) {
  const int32_t qr = q[0], qi = q[1];
  int32_t tr = KX_wsub(KX_hi(qr, c), KX_hi(qi, sn));
  int32_t ti = KX_wadd(KX_hi(qr, sn), KX_hi(qi, c));
  int32_t pr = p[0], pi = p[1];
  if constexpr (Halving) {
    pr >>= 1;
    pi >>= 1;
  } else {
    tr = KX_wadd(tr, tr);
    ti = KX_wadd(ti, ti);
  }
  p[0] = KX_wadd(pr, tr);
  p[1] = KX_wadd(pi, ti);
  q[0] = KX_wsub(pr, tr);
  q[1] = KX_wsub(pi, ti);
}

// In-place radix-2 stages over n = 2^(s+1) bit-reversed pairs: halving makes the forward
// transform (scaled by 1/N), doubling the backward one. The butterflies of one stage touch
// disjoint pairs, so their order is free: the inner loop runs over whichever is longer,
// the groups or the twiddles of a group.
template <bool Halving>
void butterflies(int32_t* w, int32_t s, const KX_Fourier_Transform::Twiddle* tw) {
  const int32_t n = int32_t{2} << s;
  for (int32_t st = 0; st <= s; ++st) {
    const int32_t m = int32_t{1} << st, span = 2 * m;
    const int32_t step = int32_t{1} << (KX_Fourier_Transform::kMaxSize - st);
    if (m < n / span) {
      for (int32_t k = 0; k < m; ++k) {
        const int32_t c = tw[k * step].c, sn = tw[k * step].s;
        for (int32_t p = k; p < n; p += span) butterfly<Halving>(w + 2 * p, w + 2 * (p + m), c, sn);
      }
    } else {
      for (int32_t g = 0; g < n; g += span)
        for (int32_t k = 0; k < m; ++k)
          butterfly<Halving>(w + 2 * (g + k), w + 2 * (g + k + m), tw[k * step].c, tw[k * step].s);
    }
  }
}

}  // namespace

// --- transform ---

const KX_Fourier_Transform::Twiddle* KX_Fourier_Transform::twiddles() {
  static const std::array<Twiddle, kTwiddles> table = [] {
    std::array<Twiddle, kTwiddles> t{};
    for (int32_t i = 0; i < kTwiddles; ++i) {
      const long double angle = i * kPi / kTwiddles;
      t[i] = {KX_truncate(std::cos(angle) * 2147483647.0L), KX_truncate(std::sin(angle) * 2147483647.0L)};
    }
    return t;
  }();
  return table.data();
}

const double* KX_Fourier_Transform::window_weights(int32_t s) {
  // The windows of sizes 2, 4, 8, ... one after the other: that of 2^(s+1) points starts at
  // 2^(s+1) - 2. Sine in extended precision, squared in double.
  struct Windows {
    double weights[(int32_t{4} << kMaxSize) - 2];
    Windows() {
      for (int32_t n = 2, at = 0; n <= (int32_t{2} << kMaxSize); at += n, n *= 2) {
        for (int32_t i = 0; i < n; ++i) {
          const double sine = static_cast<double>(std::sin(i * kPi / n));
          weights[at + i] = sine * sine;
        }
      }
    }
  };
  static const Windows windows;
  return windows.weights + ((int32_t{2} << s) - 2);
}

KX_Fourier_Transform::KX_Fourier_Transform() : twiddle(twiddles()) {}

KX_Fourier_Transform::~KX_Fourier_Transform() {
  delete history;
  delete spectrum;
}

bool KX_Fourier_Transform::set_size(int32_t size) {
  // Beyond the twiddle table's points there are no angles, below 2 there is no transform.
  const int32_t bits = std::clamp(size, int32_t{0}, kMaxSize);
  const int32_t n = int32_t{2} << bits;
  // Until both buffers are sized, ready() refuses the old size if they shrank.
  if (!history && !(history = make_buffer(0))) return false;
  if (!spectrum && !(spectrum = make_buffer(0))) return false;
  if (!history->set_length(n) || !spectrum->set_length(2 * n)) return false;
  weights = window_weights(bits);
  s = bits;
  return true;
}

bool KX_Fourier_Transform::ready() const {
  const int32_t n = int32_t{2} << s;
  return spectrum && history && spectrum->n >= 2 * n && history->n >= n;
}

void KX_Fourier_Transform::process() {
  if (!input) return;
  if (direction.load(std::memory_order_relaxed) == BACKWARD) backward(input->primary, input->length());
  else forward(input->primary, input->length());
}

void KX_Fourier_Transform::forward(const int32_t* samples, int32_t count) {
  if (!ready()) return;
  const int32_t n = points(), mask = n - 1, bits = s + 1;
  int32_t* ring = history->primary;
  int32_t pos = history->position & mask;
  for (int32_t j = 0; j < count; ++j) {
    ring[pos] = samples[j];
    pos = (pos + 1) & mask;
  }
  history->position = pos;

  const double* w = window.load(std::memory_order_relaxed) == SIN ? weights : nullptr;
  int32_t* out = spectrum->primary;
  for (int32_t i = 0; i < n; ++i) {
    int32_t c = ring[(i + pos) & mask];  // oldest first
    if (w) c = KX_truncate_double(c * w[i]);
    const uint32_t r = reverse_bits(static_cast<uint32_t>(i), bits);
    out[2 * r] = c;
    out[2 * r + 1] = 0;
  }
  butterflies<true>(out, s, twiddle);
}

void KX_Fourier_Transform::backward(const int32_t* words, int32_t count) {
  if (!ready()) return;
  const int32_t n = points(), bits = s + 1;
  const int32_t have = std::clamp(count, int32_t{0}, 2 * n);
  int32_t* out = spectrum->primary;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t r = reverse_bits(static_cast<uint32_t>(i), bits);
    out[2 * r] = 2 * i < have ? words[2 * i] : 0;
    out[2 * r + 1] = 2 * i + 1 < have ? words[2 * i + 1] : 0;
  }
  butterflies<false>(out, s, twiddle);
}

namespace {

KX_Fourier_Transform* transform(KX_Object* o) { return static_cast<KX_Fourier_Transform*>(o); }

const char* const kDirections[] = {"forward", "backward"};
const char* const kWindows[] = {"none", "sin"};

KX_value transform_i(KX_Object* o, KX_value v) {
  if (v.has_value()) transform(o)->input = KX_read_buffer(v);
  return KX_value::address(transform(o)->input);
}

KX_value transform_w(KX_Object* o, KX_value) { return KX_value::address(transform(o)->spectrum); }

KX_value transform_d(KX_Object* o, KX_value v) {
  auto& direction = transform(o)->direction;
  const int d = KX_read_keyword(v, kDirections, 2);
  if (d >= 0) direction.store(static_cast<uint8_t>(d), std::memory_order_relaxed);
  return KX_value::text(kDirections[direction.load(std::memory_order_relaxed)]);
}

KX_value transform_win(KX_Object* o, KX_value v) {
  auto& window = transform(o)->window;
  const int w = KX_read_keyword(v, kWindows, 2);
  if (w >= 0) window.store(w, std::memory_order_relaxed);
  return KX_value::text(kWindows[window.load(std::memory_order_relaxed)]);
}

KX_value transform_s(KX_Object* o, KX_value v) {
  if (v.has_value()) transform(o)->set_size(KX_read_raw_int(v));
  return KX_value::integer(transform(o)->s);
}

}  // namespace

const KX_Class_Pair KX_Fourier_Transform_class[] = {
    KX_factory_pair<KX_Fourier_Transform>(),
    {"i", &transform_i},
    {"w", &transform_w},
    {"d", &transform_d},
    {"win", &transform_win},
    {"s", &transform_s},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Effect_class),
};

// --- noise gate ---

namespace {

constexpr int32_t kUnitGain = 2097151;  // 2147483647 / 1024: unit gain in the gain curve's scale

KX_Fourier_Transform* make_transform(const char* command, KX_Buffer* in) {
  KX_Fourier_Transform* t = nullptr;
  // A failure has been reported by the command; it becomes the caller's too.
  if (const KX_error e = KX_command(command, &t, in); e != KX_OK) KX_command_failed(e);
  return t;
}

}  // namespace

// A part that cannot be had stops the construction: the failure has been reported and
// the factory discards the gate, whose destructor copes with the parts it has.
KX_Fourier_Noisegate::KX_Fourier_Noisegate()
    : delayed(make_buffer(0)), profile(make_buffer(0)), gain(make_buffer(0)) {
  if (!delayed || !profile || !gain) return;
  if (!(window_transform = make_transform("KX_Fourier_Transform -s 5 -i %o -win sin", nullptr))) return;
  if (!(delayed_transform = make_transform("KX_Fourier_Transform -s 5 -i %o", delayed))) return;
  if (!(impulse_transform = make_transform("KX_Fourier_Transform -s 5 -i %o -d backward", gain))) return;
  if (!(first_half = make_transform("KX_Fourier_Transform -s 5 -i %o", impulse_transform->spectrum))) return;
  if (!(second_half = make_transform("KX_Fourier_Transform -s 5 -i %o", impulse_transform->spectrum))) return;
  // One group into `delayed` at unit amplitude, one tap of 512 samples at unit amplitude.
  if (const KX_error e = KX_command("KX_Effect_Deline -g % -go %o -ga 1 -d % -dt 512 -da 1", &delay, delayed);
      e != KX_OK) {
    KX_command_failed(e);
    return;
  }
  reset_curves();
}

KX_Fourier_Noisegate::~KX_Fourier_Noisegate() {
  // The outputs the gate made for itself go with it; buffers a caller supplied stay the
  // caller's, so that its references never dangle.
  for (KX_Buffer* b : made) delete b;
  if (delay) KX_command("%o -delete", delay);
  for (KX_Fourier_Transform* t : transforms())
    if (t) KX_command("%o -delete", t);
  delete delayed;
  delete profile;
  delete gain;
}

std::array<KX_Fourier_Transform*, 5> KX_Fourier_Noisegate::transforms() const {
  return {window_transform, delayed_transform, impulse_transform, first_half, second_half};
}

bool KX_Fourier_Noisegate::reset_curves() {
  const int32_t n = points();
  if (!profile->set_length(n / 2 + 1) || !gain->set_length(2 * n)) return false;
  for (int32_t j = 0; j < n; ++j) gain->primary[2 * j] = kUnitGain;
  return true;
}

void KX_Fourier_Noisegate::set_input(KX_Buffer* spectrum) {
  input = spectrum;
  if (!spectrum) return;
  // A spectrum of L words holds N = L/2 points. Lengths that are no power of two round
  // down, and the size stays within what a transform supports; the profile and the gain
  // are sized for that N (L/4 + 1 and L for a power of two).
  const auto length = static_cast<uint32_t>(std::max(spectrum->length(), int32_t{0}));
  const int32_t size = static_cast<int32_t>(std::bit_width(length)) - 3;
  for (KX_Fourier_Transform* t : transforms())
    if (!t->set_size(size)) return;  // the sizes now disagree: ready() refuses them
  reset_curves();
}

void KX_Fourier_Noisegate::set_signal(KX_Buffer* samples) {
  signal = samples;
  window_transform->input = samples;
  if (delay) KX_command("KX_Effect_Deline %o -i %o", delay, samples);
  if (samples) delayed->set_length(std::max(samples->length(), int32_t{0}));
}

KX_Buffer* KX_Fourier_Noisegate::output(KX_Buffer*& slot) {
  if (slot) return slot;
  // Made once per output and kept: a later query after the caller cleared it hands it out again.
  KX_Buffer*& mine = made[&slot == &second];
  const int32_t length = input ? input->length() : 2 * points();
  if (!mine) mine = make_buffer(length);
  else if (mine->length_setting != length && !mine->set_length(length)) return nullptr;
  return slot = mine;  // null when it could not be made
}

bool KX_Fourier_Noisegate::ready() const {
  const int32_t n = points();
  for (const KX_Fourier_Transform* t : transforms())
    if (!t->ready() || t->points() != n) return false;
  return profile->n >= n / 2 + 1 && gain->n >= 2 * n;
}

// Without an input or a signal, or with an input spectrum shorter than 2N words, the gate
// does nothing.
void KX_Fourier_Noisegate::process() {
  const int32_t n = points();
  if (!input || !signal || input->length() < 2 * n || !ready()) return;
  if (delay) {
    if (!delay->prepared) delay->prepare();
    if (delay->prepared) delay->process();
  }
  delayed_transform->process();
  filter(first);  // with the filter of the previous block
  window_transform->process();
  update_gain();
  impulse_transform->process();
  update_impulse();
  filter(second);  // with the filter of this block
}

// out = k (X conj(A) + Y conj(B)): the input spectrum through the first half of the filter
// and the delayed signal's spectrum through the second half. An output too short for the
// spectrum is left alone.
void KX_Fourier_Noisegate::filter(KX_Buffer* out) const {
  const int32_t n = points();
  if (!out || out->length() < 2 * n) return;
  constexpr double k = 1024.0 / 2147483647.0;
  const int32_t* x = input->primary;
  const int32_t* y = delayed_transform->spectrum->primary;
  const int32_t* a = first_half->spectrum->primary;
  const int32_t* b = second_half->spectrum->primary;
  int32_t* o = out->primary;
  for (int32_t i = 0; i < 2 * n; i += 2) {
    const double xr = x[i], xi = x[i + 1], yr = y[i], yi = y[i + 1];
    const double ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
    const double re = (xr * ar + xi * ai) + (yr * br + yi * bi);
    const double im = (xi * ar - xr * ai) + (yi * br - yr * bi);
    o[i] = KX_truncate_double(k * re);
    o[i + 1] = KX_truncate_double(k * im);
  }
}

// Per bin of the windowed spectrum: learn the profile, and let through what rises above
// profile + 8000 * threshold, K = (v - d) / v; the curve is mirrored to the upper bins.
void KX_Fourier_Noisegate::update_gain() {
  const int32_t n = points();
  const bool learn = adapt.load(std::memory_order_relaxed);
  const double floor = 8000.0 * threshold.load(std::memory_order_relaxed);
  const int32_t* z = window_transform->spectrum->primary;
  int32_t* p = profile->primary;
  int32_t* g = gain->primary;
  for (int32_t j = 0; j <= n / 2; ++j) {
    const double zr = z[2 * j], zi = z[2 * j + 1];
    const double m = std::sqrt(zr * zr + zi * zi);
    const double old = p[j];
    if (learn) p[j] = KX_truncate_double((m - old) * 0.1 + old);
    const double d = floor + old;
    const double v = std::max(m, d);
    const double keep = v == 0 ? 1.0 : (v - d) / v;  // K
    const int32_t word = KX_truncate_double(keep * 2147483647.0 / 1024.0);
    g[2 * j] = word;
    g[2 * j + 1] = 0;
    if (j > 0) {
      g[2 * (n - j)] = word;
      g[2 * (n - j) + 1] = 0;
    }
  }
}

// The impulse response (real parts of the backward result) is split into its two halves,
// each zero-padded to N samples and transformed: the new filter A, B.
void KX_Fourier_Noisegate::update_impulse() {
  const int32_t n = points();
  int32_t* w = impulse_transform->spectrum->primary;
  for (int32_t k = 0; k < n / 2; ++k) {
    w[k] = w[2 * k];
    w[n + k] = w[n + 2 * k];
  }
  std::fill(w + n / 2, w + n, 0);
  std::fill(w + n + n / 2, w + 2 * n, 0);
  first_half->forward(w, n);
  second_half->forward(w + n, n);
}

namespace {

KX_Fourier_Noisegate* gate(KX_Object* o) { return static_cast<KX_Fourier_Noisegate*>(o); }

KX_value gate_i(KX_Object* o, KX_value v) {
  if (v.has_value()) gate(o)->set_input(KX_read_buffer(v));
  return KX_value::address(gate(o)->input);
}

// Setting an output hands the one it replaces, if any, to whoever holds its reference.
KX_value gate_output(KX_Object* o, KX_value v, KX_Buffer* KX_Fourier_Noisegate::*slot) {
  KX_Fourier_Noisegate* g = gate(o);
  if (v.has_value()) g->*slot = KX_read_buffer(v);
  else g->output(g->*slot);
  return KX_value::address(g->*slot);
}

KX_value gate_o1(KX_Object* o, KX_value v) { return gate_output(o, v, &KX_Fourier_Noisegate::first); }
KX_value gate_o2(KX_Object* o, KX_value v) { return gate_output(o, v, &KX_Fourier_Noisegate::second); }

KX_value gate_s(KX_Object* o, KX_value v) {
  if (v.has_value()) gate(o)->set_signal(KX_read_buffer(v));
  return KX_value::address(gate(o)->signal);
}

KX_value gate_a(KX_Object* o, KX_value v) {
  if (v.has_value()) gate(o)->adapt.store(v.raw32() != 0, std::memory_order_relaxed);
  return KX_value::integer(gate(o)->adapt.load(std::memory_order_relaxed));
}

KX_value gate_w(KX_Object* o, KX_value) { return KX_value::address(gate(o)->profile); }

}  // namespace

const KX_Class_Pair KX_Fourier_Noisegate_class[] = {
    KX_factory_pair<KX_Fourier_Noisegate>(),
    {"i", &gate_i},
    {"o1", &gate_o1},
    {"o2", &gate_o2},
    {"s", &gate_s},
    {"a", &gate_a},
    {"w", &gate_w},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Effect_class),
};
