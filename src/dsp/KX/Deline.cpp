#include "KX/Deline.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <type_traits>

#include "KX/Cpu.h"
#include "KX/Filter.h"
#include "KX/Fixed.h"

using Group = KX_Effect_Deline_Group;
using Tap = KX_Effect_Deline_Group_Delay;

namespace {

constexpr uint32_t kRingMask = KX_Effect_Deline::kMemory - 1;
// Samples the kernel takes per step when the network allows it (see Step_Plan). Compiled for
// AVX2 a step is four vectors of eight lanes; the baseline has no signed 32x32->64 vector
// multiply, and there 16 unrolled scalars are the faster code.
constexpr int32_t step_samples(bool avx2) { return avx2 ? 32 : 16; }
template <class Isa>
constexpr int32_t kStep = step_samples(Isa::avx2);
// How far ahead of the write position the kernel fetches the ring's lines.
constexpr uint32_t kAhead = 256;

// The lane words of a step of K samples: vectors of eight for AVX2, else one sample each.
template <int K, class Isa>
using Lanes = std::conditional_t<Isa::avx2 && K % 8 == 0, KX_v8u, uint32_t>;
template <class V>
constexpr int kWidth = sizeof(V) / sizeof(uint32_t);

// A word's lanes in reverse order: a step keeps its samples in ring order, its input and its
// outputs run the other way.
[[maybe_unused]] inline KX_v8u reversed(const KX_v8u& v) { return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0); }

// A step's lane words seen as its K samples: vector types alias their element type.
template <class V>
uint32_t* samples_of(V* v) {
  return reinterpret_cast<uint32_t*>(v);
}
template <class V>
const uint32_t* samples_of(const V* v) {
  return reinterpret_cast<const uint32_t*>(v);
}

template <class T>
T* element(const KX_Chain_Item* item) {
  return static_cast<T*>(item->data);
}

// The element of chain whose address is ref, or null: references are not validated, so a
// group or tap is only taken when it is really one of ours.
template <class T>
T* member(const KX_Chain& chain, const void* ref) {
  for (const KX_Chain_Item* i = chain.first(); !chain.is_end(i); i = i->next)
    if (i->data == ref) return element<T>(i);
  return nullptr;
}

template <class T>
void release_all(KX_Chain& chain) {
  while (chain.count) {
    T* t = element<T>(chain.first());
    chain.remove(&t->node);
    delete t;
  }
}

// Bits `Shift` to Shift + 31 of the signed product. The shift is done unsigned: it leaves the
// same 32 bits, and vector units shift 64-bit lanes logically but not arithmetically.
template <int Shift, class Isa>
uint32_t product_bits(Isa, uint32_t a, int32_t b) {
  return static_cast<uint32_t>(static_cast<uint64_t>(int64_t{static_cast<int32_t>(a)} * b) >> Shift);
}
template <int Shift, class Isa>
KX_v8u product_bits(Isa isa, const KX_v8u& a, int32_t b) {
  return KX_products(isa, reinterpret_cast<KX_v8i>(a), b).template bits<Shift>();
}

// A tap's share of its group's sum: the sample times the amplitude from bit 31 up.
template <class V, class Isa>
V tap_term(Isa isa, const V& sample, int32_t amplitude) {
  return product_bits<31>(isa, sample, amplitude);
}

// A group's output or feedback value: its sum times the amplitude from bit 23 up, in 32 bits.
// That always fits for an amplitude below 2^23 in size (a gain below 1); in a block whose
// sums or products may leave 32 bits (Wide) it saturates, to its sign's end where bits 54 to
// 63 of the product are not all equal.
template <bool Wide, class V, class Isa>
V group_term(Isa isa, const V& sum, int32_t amplitude) {
  if constexpr (Wide) {
    if constexpr (std::is_same_v<V, uint32_t>) {
      return static_cast<uint32_t>(KX_sat((int64_t{static_cast<int32_t>(sum)} * amplitude) >> 23));
    } else {
      const KX_Products product = KX_products(isa, reinterpret_cast<KX_v8i>(sum), amplitude);
      const KX_v8u y = product.template bits<23>(), high = product.template bits<32>();
      const KX_v8u fits = reinterpret_cast<KX_v8u>(((high + (1u << 22)) >> 23) == 0);  // all ones or zero
      return (y & fits) | (((high >> 31) + 0x7FFFFFFFu) & ~fits);
    }
  }
  return product_bits<23>(isa, sum, amplitude);
}

// A group's tap sum in a block whose sums may leave 32 bits: the taps' shares added exactly,
// in 64 bits, and saturated to 32 once all are in. A share is the sample times the amplitude
// shifted by 31, at most 2^31 in size (2^31 only for -2^31 times -2^31). Other blocks add
// the shares in 32 bits as they come (see sums_saturate).
template <class V>
struct Exact_sum;

template <>
struct Exact_sum<uint32_t> {
  int64_t total = 0;
  template <class Isa>
  void add(Isa, uint32_t sample, int32_t amplitude) {
    total += (int64_t{static_cast<int32_t>(sample)} * amplitude) >> 31;
  }
  uint32_t saturated() const { return static_cast<uint32_t>(KX_sat(total)); }
};

// Eight lanes: the products stay in their even and odd 64-bit lanes, each offset by 2^62 so
// that it is not negative (the products are at most 2^62 in size) and the vector units'
// logical shift gives floor(P / 2^31) + 2^31; the offsets come off at the end.
template <>
struct Exact_sum<KX_v8u> {
  typedef int64_t Wide_lanes __attribute__((vector_size(32)));
  KX_v4q even{}, odd{};
  uint64_t taps = 0;
  template <class Isa>
  void add(Isa isa, const KX_v8u& sample, int32_t amplitude) {
    constexpr uint64_t kOffset = uint64_t{1} << 62;
    const KX_Products product = KX_products(isa, reinterpret_cast<KX_v8i>(sample), amplitude);
    even += (product.even + kOffset) >> 31;
    odd += (product.odd + kOffset) >> 31;
    ++taps;
  }
  KX_v8u saturated() const {
    const auto exact = [&](const KX_v4q& v) {
      const Wide_lanes s = reinterpret_cast<Wide_lanes>(v - (taps << 31));
      const Wide_lanes high = s > INT32_MAX, low = s < INT32_MIN;  // all ones or zero
      return reinterpret_cast<KX_v8u>((s & ~(high | low)) | (high & INT32_MAX) | (low & INT32_MIN));
    };
    return __builtin_shufflevector(exact(even), exact(odd), 0, 8, 2, 10, 4, 12, 6, 14);
  }
};

// Runs the compiled program over one step of K samples: the input sample j + k is written at
// ring position p - k. Groups before `split` read the line before the step writes it and add
// their feedback; groups from `split` on read it afterwards and have no feedback. With K = 1
// and split at the end this is the network sample by sample.
//
// A step's values are held in ring order, lane i for sample j + K - 1 - i, so that a tap reads
// K ascending ring words into K lanes and the step stores its input the same way; only the
// input and the group outputs are reversed.
struct Kernel {
  const int32_t* program;
  const KX_Effect_Deline::Output* outputs;
  int32_t* memory;
  const int32_t* input;
  int32_t n;

  template <int K, bool Feed, bool Wide, class M, class Isa>
  uint32_t step(Isa isa, uint32_t p, int32_t j, int32_t split, int32_t end) const {
    using V = Lanes<K, Isa>;
    // The input is taken before any group writes: an output may be the input buffer itself.
    V a[K / kWidth<V>];
    if constexpr (kWidth<V> > 1) {
      for (int c = 0; c < K / kWidth<V>; ++c) a[c] = reversed(KX_load<V>(input + j + K - kWidth<V> * (c + 1)));
    } else {
      for (int i = 0; i < K; ++i) a[i] = static_cast<uint32_t>(input[j + K - 1 - i]);
    }
    run_groups<K, Feed, Wide, M>(isa, 0, split, p, j, a);
    if (K > 1 || (p & 15) == 0) ahead<K>(p - (K - 1));
    store<K>(p, a);
    run_groups<K, false, Wide, M>(isa, split, end, p, j, a);
    return p - K;
  }

  // Asks for the lines that the steps kAhead samples later will write, one in 16 words:
  // the ring comes round to a line only every 65536 samples, long after it left the caches,
  // and the stores would otherwise wait for each line in turn.
  template <int K>
  void ahead(uint32_t low) const {
    for (int i = 0; i < K; i += 16) __builtin_prefetch(memory + ((low - kAhead + i) & kRingMask), 1);
  }

  // The step's samples go to positions p - K + 1 to p; only a step that crosses position 0
  // needs the ring mask on every store.
  template <int K, class V>
  void store(uint32_t p, const V* a) const {
    const uint32_t low = p - (K - 1);
    const uint32_t* x = samples_of(a);
    if ((p & kRingMask) >= K - 1) {
      int32_t* w = memory + (low & kRingMask);
      for (int c = 0; c < K / kWidth<V>; ++c) KX_store(w + c * kWidth<V>, a[c]);
    } else {
      for (int i = 0; i < K; ++i) memory[(low + i) & kRingMask] = static_cast<int32_t>(x[i]);
    }
  }

  // What a group feeds back saturates as it is added to the line's sample: the input alone
  // can be full scale.
  template <int K, bool Feed, bool Wide, class M, class Isa, class V>
  void run_groups(Isa isa, int32_t at, int32_t stop, uint32_t p, int32_t j, V* a) const {
    constexpr int W = kWidth<V>, N = K / W;
    while (at < stop) {
      V s[N] = {};
      std::conditional_t<Wide, Exact_sum<V>, char> exact[Wide ? N : 1];
      for (int32_t w; (w = program[at]) != KX_Effect_Deline::kEndOfTaps; at += KX_Effect_Deline::kTapWords) {
        const int32_t m = program[at + 1];
        // Sample j reads the sample written w + 1 samples before it, at ring position from;
        // the later samples of the step read the K - 1 positions below.
        const uint32_t from = (p + static_cast<uint32_t>(w) + 1) & kRingMask, low = from - (K - 1);
        const auto add = [&](const int32_t* r) {
          for (int c = 0; c < N; ++c) {
            if constexpr (Wide) exact[c].add(isa, KX_load<V>(r + c * W), m);
            else s[c] += tap_term(isa, KX_load<V>(r + c * W), m);
          }
        };
        if (from >= K - 1) {
          add(memory + low);
        } else {
          int32_t wrapped[K];
          for (int i = 0; i < K; ++i) wrapped[i] = memory[(low + i) & kRingMask];
          add(wrapped);
        }
      }
      if constexpr (Wide)
        for (int c = 0; c < N; ++c) s[c] = exact[c].saturated();
      const int32_t gain = program[at + 1], out = program[at + 2], feedback = program[at + 3];
      at += KX_Effect_Deline::kGroupWords;
      if (out) write<K, M, Wide>(isa, outputs[out - 1], j, s, gain);
      if constexpr (Feed)
        if (feedback != 0)
          for (int c = 0; c < N; ++c) a[c] = KX_sadd_bits(a[c], group_term<Wide>(isa, s[c], feedback));
    }
  }

  // The n input samples of a block map to the last n samples of the output; an output
  // shorter than the block only receives the samples that fall inside it.
  template <int K, class M, bool Wide, class Isa, class V>
  void write(Isa isa, const KX_Effect_Deline::Output& o, int32_t j, const V* s, int32_t gain) const {
    // Vectors are computed whole and read back by sample; a sample at a time, each value goes
    // straight to its store (read back, single words would stall the vector loads).
    V g[K / kWidth<V>];
    if constexpr (kWidth<V> > 1)
      for (int c = 0; c < K / kWidth<V>; ++c) g[c] = group_term<Wide>(isa, s[c], gain);
    const auto y = [&](int i) {
      if constexpr (kWidth<V> > 1) return static_cast<int32_t>(samples_of(g)[i]);
      else return static_cast<int32_t>(group_term<Wide>(isa, s[i], gain));
    };
    const int32_t last = j + o.length - n + K - 1;  // where lane 0, sample j + K - 1, goes
    int32_t* out = o.begin;
    if constexpr (kWidth<V> > 1) {
      if (last >= K - 1) {  // a word's samples in reverse order, straight from the registers
        for (int c = 0; c < K / kWidth<V>; ++c) {
          int32_t* at = out + last - kWidth<V> * (c + 1) + 1;
          KX_store(at, M::put(KX_load<V>(at), reversed(g[c])));
        }
        return;
      }
    }
    if (last >= K - 1) {
      for (int i = 0; i < K; ++i) out[last - i] = M::put(out[last - i], y(i));
    } else {
      for (int i = 0; i <= last; ++i) out[last - i] = M::put(out[last - i], y(i));
    }
  }
};

}  // namespace

// --- structure ---

Group::~KX_Effect_Deline_Group() { clear_taps(); }

void Group::clear_taps() {
  release_all<Tap>(taps);
  current_tap = nullptr;
}

namespace {

// Every network's ring starts on its own cache sets. All of them are page-aligned blocks of
// 256 KB and their positions move in step, so without this offset the amplifier's twenty
// networks would write to the same few sets of the caches at every sample and evict each
// other. Successive networks are 17 lines apart, modulo 16 KB.
constexpr int32_t kStaggerWords = KX_internal_size(4096, 64);
int32_t next_stagger() {
  static std::atomic<int32_t> count{0};
  return count.fetch_add(1, std::memory_order_relaxed) * 17 * 16 % kStaggerWords;
}

}  // namespace

KX_Effect_Deline::KX_Effect_Deline()
    : storage(KX_allocate<int32_t>(kMemory + kStaggerWords)),
      memory(storage ? storage.get() + next_stagger() : nullptr),
      program(KX_allocate<int32_t>(kCapacity)),
      outputs(KX_allocate<Output>(kCapacity / kGroupWords)) {
  if (!storage || !program || !outputs) KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);  // the factory discards it
}

KX_Effect_Deline::~KX_Effect_Deline() { release_all<Group>(groups); }

void KX_Effect_Deline::clock_changed() { recompile(); }

void KX_Effect_Deline::recompile() { changed.store(true, std::memory_order_release); }

void KX_Effect_Deline::reset() {
  std::fill_n(memory, kMemory, 0);
  peaks[0] = peaks[1] = 0, stretch = 0;
}

// --- compiling and running ---

namespace {

// The time (times the rate) truncated and clamped to 0..kMaxDelay. It runs for every tap at
// every block: while a float time times a rate under 2^29 is exact in a double, the double
// gives the same word without the long double's slow conversion.
int32_t delay_word(const Tap& tap, int32_t rate) {
  const bool in_samples = tap.time_in_samples.load(std::memory_order_relaxed);
  const float t = tap.time.load(std::memory_order_relaxed);
  constexpr int32_t kExact = 1 << 29;
  if (!in_samples && (rate >= kExact || rate <= -kExact))
    return std::clamp(KX_truncate(static_cast<long double>(t) * rate), 0, KX_Effect_Deline::kMaxDelay);
  const double x = in_samples ? t : static_cast<double>(t) * rate;
  if (!(x > 0)) return 0;  // also NaN
  return x >= KX_Effect_Deline::kMaxDelay ? KX_Effect_Deline::kMaxDelay : static_cast<int32_t>(x);
}

// Decides how many samples the kernel may take per step. A step reads the groups before the
// split, writes the line, then reads the groups from the split on. The early groups must not
// read a sample the step writes (every delay + 1 >= step); the late ones must not feed back
// and must not read a sample the step has just overwritten (every delay + 1 <= ring - step).
// The split is the first group that cannot be early; otherwise the kernel goes one by one.
struct Step_Plan {
  int32_t step;  // the kernel's, for the instruction set it runs on
  int32_t split = -1;
  int32_t samples = step;
  bool feeds = false;  // some group feeds back into the line

  void add_group(int32_t start, int32_t shortest, int32_t longest, int32_t feedback) {
    feeds = feeds || feedback != 0;
    if (split < 0) {
      if (shortest + 1 >= step) return;
      split = start;
    }
    if (feedback != 0 || longest + 1 > KX_Effect_Deline::kMemory - step) samples = 1;
  }
};

// Whether a gain reaches 1 (2^23) in size, where the product by a sum may leave 32 bits.
bool is_big(int32_t gain) { return std::abs(int64_t{gain}) >= (int64_t{1} << 23); }

// The largest ring sample in size for which the sum of a group's `taps` shares fits in 32
// bits, given their amplitudes' sum in size: a share of a sample M is at most
// |M| |m| / 2^31 + 1 in size, and at most |m| for any M.
int64_t safe_peak_of(int64_t amplitudes, int32_t taps) {
  constexpr int64_t kFull = int64_t{1} << 31;
  if (amplitudes <= INT32_MAX) return kFull;
  return std::max<int64_t>(0, ((INT32_MAX - int64_t{taps}) << 31) / amplitudes);
}

}  // namespace

// The outputs are found at every block, as the soundpipe has them for it; the program is
// compiled again only after a change (reading the words the change stored).
void KX_Effect_Deline::prepare() {
  if (!input.load(std::memory_order_relaxed)) return;
  // A plain load first: the exchange is a locked instruction, which waits for every store.
  if (changed.load(std::memory_order_acquire) && changed.exchange(false, std::memory_order_acquire)) compile();
  for (int32_t slot = 0; slot < slots; ++slot) {
    Output& o = outputs[slot];
    o.begin = access(o.buffer);
    o.length = o.begin ? o.buffer->length() : 0;
  }
  prepared = true;
}

void KX_Effect_Deline::compile() {
  const int32_t rate = clock.load(std::memory_order_relaxed);
  Step_Plan plan{step_samples(KX_cpu_avx2)};
  int32_t at = 0, slot = 0;
  int64_t safe = kFullScale;
  bool big = false;
  for (const KX_Chain_Item* gi = groups.first(); !groups.is_end(gi); gi = gi->next, ++slot) {
    Group* g = element<Group>(gi);
    // The parameters refuse what would not fit, so this only guards against foreign edits.
    if (at + kGroupWords + kTapWords * g->taps.count > kCapacity) break;
    const int32_t start = at;
    int32_t shortest = kMemory, longest = -1;
    int64_t amplitudes = 0;  // their sum in size
    for (const KX_Chain_Item* ti = g->taps.first(); !g->taps.is_end(ti); ti = ti->next) {
      Tap* t = element<Tap>(ti);
      const int32_t w = delay_word(*t, rate);
      const int32_t m = t->amplitude.load(std::memory_order_relaxed);
      shortest = std::min(shortest, w);
      longest = std::max(longest, w);
      amplitudes += std::abs(int64_t{m});
      t->time_word = &program[at];
      program[at++] = w;
      t->amplitude_word = &program[at];
      program[at++] = m;
    }
    KX_Buffer* out = g->output.load(std::memory_order_relaxed);
    outputs[slot].buffer = out;
    const int32_t gain = g->output_amplitude.load(std::memory_order_relaxed);
    const int32_t feedback = g->feedback.load(std::memory_order_relaxed);
    safe = std::min(safe, safe_peak_of(amplitudes, g->taps.count));
    big = big || is_big(gain) || is_big(feedback);
    program[at++] = kEndOfTaps;
    program[at++] = gain;
    program[at++] = out ? slot + 1 : 0;  // a block in which it has no samples writes none
    program[at++] = feedback;
    plan.add_group(start, shortest, longest, feedback);
  }
  compiled = at;
  split = plan.split < 0 ? at : plan.split;
  chunk = plan.samples;
  feeds = plan.feeds;
  safe_peak = safe;
  big_gains = big;
  slots = slot;
}

// A network without feedback learns the ring's largest sample from its input; one with
// feedback holds what it fed back as well, so its wide groups always take the exact sums.
bool KX_Effect_Deline::sums_saturate(const int32_t* x, int32_t n) {
  const bool wide = safe_peak < kFullScale;
  if (!wide || feeds || big_gains) {
    peaks[0] = kFullScale, peaks[1] = 0, stretch = 0;  // not followed: unknown from here on
    return big_gains || wide;
  }
  const KX_Range r = KX_range(x, n, 0);
  peaks[1] = std::max({peaks[1], -int64_t{r.least}, int64_t{r.greatest}});
  stretch += n;
  if (stretch >= kMemory) peaks[0] = peaks[1], peaks[1] = 0, stretch = 0;  // the ring is all new
  return std::max(peaks[0], peaks[1]) > safe_peak;
}

void KX_Effect_Deline::process() {
  prepared = false;
  KX_Buffer* in = input.load(std::memory_order_relaxed);
  const int32_t* x = access(in);
  if (!x) return;
  const int32_t n = in->length(), end = compiled, late = split, per_step = chunk;
  const int32_t* const words = program.get();
  const Output* const targets = outputs.get();
  int32_t* const ring = memory;
  const bool feeding = feeds;
  const uint32_t start = static_cast<uint32_t>(position);
  uint32_t p = start;
  const auto run = [&](auto wide) {
    KX_with_mode(mode.load(std::memory_order_relaxed), [&](auto m) {
      p = KX_dispatch([=](auto isa) {
        using M = decltype(m);
        constexpr bool W = decltype(wide)::value;
        constexpr int32_t K = kStep<decltype(isa)>;
        const Kernel kernel{words, targets, ring, x, n};
        uint32_t at = start;
        int32_t j = 0;
        if (per_step == K && feeding)
          for (; j + K <= n; j += K) at = kernel.step<K, true, W, M>(isa, at, j, late, end);
        else if (per_step == K)
          for (; j + K <= n; j += K) at = kernel.step<K, false, W, M>(isa, at, j, late, end);
        for (; j < n; ++j) at = kernel.step<1, true, W, M>(isa, at, j, end, end);
        return at;
      });
    });
  };
  if (sums_saturate(x, n)) run(std::true_type{});
  else run(std::false_type{});
  position = static_cast<int32_t>(p & kRingMask);
}

// --- parameters ---

namespace {

KX_Effect_Deline* deline(KX_Object* o) { return static_cast<KX_Effect_Deline*>(o); }

KX_Effect_Deline_Group_Delay* current_tap(KX_Object* o) {
  Group* g = deline(o)->current_group;
  return g ? g->current_tap : nullptr;
}

// `ga`, `gf`, `da`: a float unchanged, other kinds as a signed integer, times the scale.
int32_t scaled(const KX_value& v, long double scale) {
  const long double x = v.kind == KX_value::FLOAT ? v.value.f : KX_read_raw_int(v);
  return KX_truncate(x * scale);
}

// Takes `words` more of the program for a new group or tap, or says why it cannot.
bool reserve(KX_Effect_Deline* d, int32_t words, const char* what) {
  if (d->program_length + words > d->program_capacity) {
    std::printf("kxcmd: KX_Effect_Deline: tap program full (%d of %d words), %s refused\n",
                static_cast<int>(d->program_length), static_cast<int>(d->program_capacity), what);
    return false;
  }
  d->program_length += words;
  d->recompile();
  return true;
}

KX_value param_i(KX_Object* o, KX_value v) {
  if (v.has_value()) {
    deline(o)->input.store(KX_read_buffer(v), std::memory_order_relaxed);
    deline(o)->recompile();
  }
  return KX_value::address(deline(o)->input.load(std::memory_order_relaxed));
}

// `g` and `d`: a reference selects one of chain's elements, or none when it is not one of
// them; no value appends a new element, when the program has room for it.
template <class T>
T* select_or_create(KX_Effect_Deline* d, KX_Chain& chain, const KX_value& v, int32_t words, const char* what) {
  if (v.has_value()) return member<T>(chain, KX_read_object(v));
  T* t = new (std::nothrow) T;
  if (!t) {
    KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
    return nullptr;
  }
  if (!reserve(d, words, what)) {
    delete t;
    return nullptr;
  }
  chain.insert(&t->node);
  return t;
}

KX_value param_g(KX_Object* o, KX_value v) {
  KX_Effect_Deline* d = deline(o);
  d->current_group = select_or_create<Group>(d, d->groups, v, KX_Effect_Deline::kGroupWords, "group");
  return KX_value::address(d->current_group);
}

KX_value param_go(KX_Object* o, KX_value v) {
  Group* g = deline(o)->current_group;
  if (!g) return KX_value::address(nullptr);
  if (v.has_value()) {
    g->output.store(KX_read_buffer(v), std::memory_order_relaxed);
    deline(o)->recompile();
  }
  return KX_value::address(g->output.load(std::memory_order_relaxed));
}

template <std::atomic<int32_t> Group::*amplitude>
KX_value param_group_amplitude(KX_Object* o, KX_value v) {
  Group* g = deline(o)->current_group;
  if (!g) return KX_value::integer(0);
  if (v.has_value()) {
    (g->*amplitude).store(scaled(v, 8388607.0L), std::memory_order_relaxed);
    deline(o)->recompile();
  }
  return KX_value::integer((g->*amplitude).load(std::memory_order_relaxed));
}

KX_value param_gc(KX_Object* o, KX_value) {
  KX_Effect_Deline* d = deline(o);
  if (Group* g = d->current_group) {
    d->program_length -= KX_Effect_Deline::kTapWords * g->taps.count;
    g->clear_taps();
    d->recompile();
  }
  return KX_value::none();
}

KX_value param_d(KX_Object* o, KX_value v) {
  KX_Effect_Deline* d = deline(o);
  Group* g = d->current_group;
  if (!g) return KX_value::address(nullptr);
  g->current_tap = select_or_create<Tap>(d, g->taps, v, KX_Effect_Deline::kTapWords, "tap");
  return KX_value::address(g->current_tap);
}

KX_value param_dt(KX_Object* o, KX_value v) {
  Tap* t = current_tap(o);
  if (!t) return KX_value::real(0.0f);
  if (v.has_value()) {
    t->time.store(KX_read_float(v), std::memory_order_relaxed);
    t->time_in_samples.store(v.kind != KX_value::FLOAT, std::memory_order_relaxed);
    deline(o)->recompile();
  }
  return KX_value::real(t->time.load(std::memory_order_relaxed));
}

KX_value param_da(KX_Object* o, KX_value v) {
  Tap* t = current_tap(o);
  if (!t) return KX_value::integer(0);
  t->amplitude.store(v.has_value() ? scaled(v, 2147483647.0L) : 0, std::memory_order_relaxed);
  deline(o)->recompile();
  return KX_value::integer(t->amplitude.load(std::memory_order_relaxed));
}

}  // namespace

const KX_Class_Pair KX_Effect_Deline_class[] = {
    KX_factory_pair<KX_Effect_Deline>(),
    {"i", &param_i},
    {"g", &param_g},
    {"go", &param_go},
    {"ga", &param_group_amplitude<&Group::output_amplitude>},
    {"gf", &param_group_amplitude<&Group::feedback>},
    {"gc", &param_gc},
    {"d", &param_d},
    {"dt", &param_dt},
    {"da", &param_da},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Effect_class),
};
