#include "KX/Freqmul.h"

#include <algorithm>

#include "KX/Fixed.h"
#include "KX/Param.h"

template <int32_t Size>
typename KX_Effect_Multiplier<Size>::Block KX_Effect_Multiplier<Size>::begin() const {
  Block b;
  KX_Buffer* in = input.load(std::memory_order_relaxed);
  KX_Buffer* out = output.load(std::memory_order_relaxed);
  if (!in || !out) return b;
  b.in = in->primary;
  b.out = out->primary;
  b.n = in->length();
  b.writable = std::min(b.n, out->n);
  // k below 1 would stop or reverse the reader, and large factors only repeat periods that
  // the ring cannot hold: the block runs with k kept in 1..16 (the setting stays as given).
  b.k = std::clamp(k.load(std::memory_order_relaxed), 1, kMaxFactor);
  return b;
}

template <int32_t Size>
template <class Shape>
void KX_Effect_Multiplier<Size>::append(int32_t count, Shape&& shape) {
  const int32_t c = period_length();
  // A period longer than the ring can hold k times is repeated only as far as the free part
  // of the ring reaches, so that no copy overwrites the samples it is copied from.
  const int32_t total = std::min(count * c, Size - c);
  int32_t w = write;
  for (int32_t t = 0, rep = 0, i = 0; t < total; ++t) {
    ring[w] = shape(rep, i);
    w = (w + 1) & kMask;
    if (++i == c) {
      i = 0;
      ++rep;
    }
  }
  write = w;
}

template <int32_t Size>
template <class M>
void KX_Effect_Multiplier<Size>::play(const Block& b, int32_t lead, M) {
  uint32_t start = static_cast<uint32_t>(read) - static_cast<uint32_t>(lead);
  for (int32_t j = 0; j < b.writable; ++j) {
    b.out[j] = M::put(b.out[j], ring[start & kMask]);
    start += static_cast<uint32_t>(b.k);
  }
  skip(b);
}

template <int32_t Size>
void KX_Effect_Multiplier<Size>::skip(const Block& b) {
  // The reader follows the input at k times its speed, whatever the output could take.
  const uint32_t moved = static_cast<uint32_t>(b.k) * static_cast<uint32_t>(b.n);
  read = static_cast<int32_t>((static_cast<uint32_t>(read) + moved) & kMask);
}

// The products of the clock and the latency are exact in double, so every target truncates
// them alike.
void KX_Effect_Freqmul::process() {
  const Block b = begin();
  if (b.n <= 0) return;
  for (int32_t j = 0; j < b.n; ++j) {
    const int32_t x = b.in[j];
    write = (write + 1) & kMask;
    if (last < 0 && x >= 0) {
      const int32_t start = period_start;
      append(b.k - 1, [&](int32_t, int32_t i) { return ring[(start + i) & kMask]; });
      period_start = write;
    }
    ring[write] = x;
    last = x;
  }
  const double fs = clock.load(std::memory_order_relaxed);
  play(b, KX_truncate(fs * latency + static_cast<double>(b.n) * b.k), KX_Mode_Set{});
}

void KX_Effect_Nefreqmul::process() {
  const Block b = begin();
  if (b.n <= 0) return;
  const double fs = clock.load(std::memory_order_relaxed);
  const double hold = fs * latency;  // a crossing this long after the period start is taken anyway
  const double lowest = rand.load(std::memory_order_relaxed);
  const double smoothing = stab.load(std::memory_order_relaxed);
  const int32_t k_last = b.k - 2;
  for (int32_t j = 0; j < b.n; ++j) {
    const int32_t x = b.in[j];
    write = (write + 1) & kMask;
    if (last < 0 && x >= 0) {
      const double rise = static_cast<double>(x) - last;
      bool accepted = true;
      if (slope > 0.1) {
        const double g = rise / slope;
        accepted = !(g > 1 || g < lowest) || period_length() > hold;
      }
      if (accepted) {
        // Odd repetitions copy the period; even ones mirror it in time and sign, ramped so
        // that they start at x, and the last even one crossfades from the mirror to the copy.
        const int32_t c = period_length(), start = period_start, end = write;
        const double sum = static_cast<double>(x) + last;
        append(b.k - 1, [&](int32_t rep, int32_t i) {
          const int32_t m = ring[(start + i) & kMask];
          const double w = sum - ring[(end - 1 - i) & kMask];
          if (rep & 1) return m;
          if (rep == k_last) return KX_truncate_double((static_cast<double>(i) * m + static_cast<double>(c - i) * w) / c);
          return KX_truncate_double(w - sum * i / c);
        });
        period_start = write;
        slope = (1 - smoothing) * rise + smoothing * slope;
      }
    }
    ring[write] = x;
    last = x;
  }
  const int32_t lead = KX_truncate(fs * latency * b.k);
  switch (mode.load(std::memory_order_relaxed)) {
    case SET: play(b, lead, KX_Mode_Set{}); break;
    case ADD: play(b, lead, KX_Mode_Add{}); break;
    default: skip(b); break;  // the other modes write nothing
  }
}

void KX_Effect_Nefreqmul::reset() {
  std::fill(std::begin(ring), std::end(ring), 0);
  slope = 0;
}

namespace {

template <class T>
constexpr KX_handler param_i = KX_param_buffer<T, &T::input>;
template <class T>
constexpr KX_handler param_o = KX_param_buffer<T, &T::output>;
template <class T>
constexpr KX_handler param_k = &KX_param_word<T, &T::k, &KX_read_truncated>;

using Ne = KX_Effect_Nefreqmul;
using Freqmul_base = KX_Effect_Freqmul::KX_Effect_Multiplier;
using Nefreqmul_base = KX_Effect_Nefreqmul::KX_Effect_Multiplier;

}  // namespace

const KX_Class_Pair KX_Effect_Freqmul_class[] = {
    KX_factory_pair<KX_Effect_Freqmul>(),
    {"i", param_i<Freqmul_base>},
    {"o", param_o<Freqmul_base>},
    {"k", param_k<Freqmul_base>},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Nefreqmul_class[] = {
    KX_factory_pair<KX_Effect_Nefreqmul>(),
    {"i", param_i<Nefreqmul_base>},
    {"o", param_o<Nefreqmul_base>},
    {"k", param_k<Nefreqmul_base>},
    {"rand", &KX_param_word<Ne, &Ne::rand, &KX_read_float>},
    {"stab", &KX_param_word<Ne, &Ne::stab, &KX_read_float>},
    KX_base_pair(KX_Effect_class),
};
