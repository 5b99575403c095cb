#include "KX/Deline.h"

#include <algorithm>
#include <cstdio>

#include "KX/Fixed.h"

using Group = KX_Effect_Deline_Group;
using Tap = KX_Effect_Deline_Group_Delay;

namespace {

constexpr uint32_t kRingMask = KX_Effect_Deline::kMemory - 1;
// Samples the kernel takes per step when the network allows it (see plan_step).
constexpr int32_t kStep = 16;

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

// A tap's share of its group's sum: the sample times the amplitude from bit 31 up.
inline uint32_t tap_term(int32_t sample, int32_t amplitude) {
  return static_cast<uint32_t>((int64_t{sample} * amplitude) >> 31);
}

// A group's output or feedback value: its sum times the amplitude from bit 23 up, in 32 bits.
inline int32_t group_term(uint32_t sum, int32_t amplitude) {
  return static_cast<int32_t>(static_cast<uint32_t>((int64_t{static_cast<int32_t>(sum)} * amplitude) >> 23));
}

// Runs the compiled program over one step of K samples: the input sample j + k is written at
// ring position p - k. Groups before `split` read the line before the step writes it and add
// their feedback; groups from `split` on read it afterwards and have no feedback. With K = 1
// and split at the end this is the network sample by sample.
struct Kernel {
  const int32_t* program;
  const KX_Effect_Deline::Output* outputs;
  int32_t* memory;
  const int32_t* input;
  int32_t n;

  template <int K, bool Feed, class M>
  uint32_t step(uint32_t p, int32_t j, int32_t split, int32_t end) const {
    // The input is taken before any group writes: an output may be the input buffer itself.
    uint32_t a[K];
    for (int k = 0; k < K; ++k) a[k] = static_cast<uint32_t>(input[j + k]);
    run_groups<K, Feed, M>(0, split, p, j, a);
    store<K>(p, a);
    run_groups<K, false, M>(split, end, p, j, a);
    return p - K;
  }

  // The step's samples go to positions p, p - 1, ... p - K + 1; only a step that crosses
  // position 0 needs the ring mask on every store.
  template <int K, class T>
  void store(uint32_t p, const T* a) const {
    if (const uint32_t at = p & kRingMask; at >= K - 1) {
      int32_t* w = memory + at;
      for (int k = 0; k < K; ++k) w[-k] = static_cast<int32_t>(a[k]);
    } else {
      for (int k = 0; k < K; ++k) memory[(p - k) & kRingMask] = static_cast<int32_t>(a[k]);
    }
  }

  template <int K, bool Feed, class M>
  void run_groups(int32_t at, int32_t stop, uint32_t p, int32_t j, uint32_t* a) const {
    while (at < stop) {
      uint32_t s[K] = {};
      for (int32_t w; (w = program[at]) != KX_Effect_Deline::kEndOfTaps; at += KX_Effect_Deline::kTapWords) {
        const int32_t m = program[at + 1];
        // The sample written w + 1 samples before sample j; later samples read further down.
        const int32_t from = static_cast<int32_t>((p + static_cast<uint32_t>(w) + 1) & kRingMask);
        if (from >= K - 1) {
          const int32_t* r = memory + from;
          for (int k = 0; k < K; ++k) s[k] += tap_term(r[-k], m);
        } else {
          for (int k = 0; k < K; ++k) s[k] += tap_term(memory[static_cast<uint32_t>(from - k) & kRingMask], m);
        }
      }
      const int32_t gain = program[at + 1], out = program[at + 2], feedback = program[at + 3];
      at += KX_Effect_Deline::kGroupWords;
      if (out) write<K, M>(outputs[out - 1], j, s, gain);
      if constexpr (Feed)
        if (feedback != 0)
          for (int k = 0; k < K; ++k) a[k] += static_cast<uint32_t>(group_term(s[k], feedback));
    }
  }

  // The n input samples of a block map to the last n samples of the output; an output
  // shorter than the block only receives the samples that fall inside it.
  template <int K, class M>
  void write(const KX_Effect_Deline::Output& o, int32_t j, const uint32_t* s, int32_t gain) const {
    // Loops of fixed length, so that the sums can stay in registers.
    const int32_t at = j + o.length - n;
    int32_t* out = o.begin;
    if (at >= 0) {
      for (int k = 0; k < K; ++k) out[at + k] = M::put(out[at + k], group_term(s[k], gain));
    } else {
      for (int k = 0; k < K; ++k)
        if (at + k >= 0) out[at + k] = M::put(out[at + k], group_term(s[k], gain));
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

KX_Effect_Deline::KX_Effect_Deline()
    : memory(new int32_t[kMemory]()),
      program(new int32_t[kCapacity]()),
      outputs(new Output[kCapacity / kGroupWords]) {}

KX_Effect_Deline::~KX_Effect_Deline() { release_all<Group>(groups); }

void KX_Effect_Deline::clock_changed() { prepared = false; }

void KX_Effect_Deline::reset() { std::fill_n(memory.get(), kMemory, 0); }

// --- compiling and running ---

namespace {

int32_t delay_word(const Tap& tap, int32_t rate) {
  const bool in_samples = tap.time_in_samples.load(std::memory_order_relaxed);
  const long double t = tap.time.load(std::memory_order_relaxed);
  return std::clamp(KX_truncate(in_samples ? t : t * rate), 0, KX_Effect_Deline::kMaxDelay);
}

// Decides how many samples the kernel may take per step. A step reads the groups before the
// split, writes the line, then reads the groups from the split on. The early groups must not
// read a sample the step writes (every delay + 1 >= kStep); the late ones must not feed back
// and must not read a sample the step has just overwritten (every delay + 1 <= ring - kStep).
// The split is the first group that cannot be early; otherwise the kernel goes one by one.
struct Step_Plan {
  int32_t split = -1;
  int32_t samples = kStep;
  bool feeds = false;  // some group feeds back into the line

  void add_group(int32_t start, int32_t shortest, int32_t longest, int32_t feedback) {
    feeds = feeds || feedback != 0;
    if (split < 0) {
      if (shortest + 1 >= kStep) return;
      split = start;
    }
    if (feedback != 0 || longest + 1 > KX_Effect_Deline::kMemory - kStep) samples = 1;
  }
};

}  // namespace

void KX_Effect_Deline::prepare() {
  if (!input.load(std::memory_order_relaxed)) return;
  const int32_t rate = clock.load(std::memory_order_relaxed);
  Step_Plan plan;
  int32_t at = 0, slot = 0;
  for (const KX_Chain_Item* gi = groups.first(); !groups.is_end(gi); gi = gi->next, ++slot) {
    Group* g = element<Group>(gi);
    // The parameters refuse what would not fit, so this only guards against foreign edits.
    if (at + kGroupWords + kTapWords * g->taps.count > kCapacity) break;
    const int32_t start = at;
    int32_t shortest = kMemory, longest = -1;
    for (const KX_Chain_Item* ti = g->taps.first(); !g->taps.is_end(ti); ti = ti->next) {
      Tap* t = element<Tap>(ti);
      const int32_t w = delay_word(*t, rate);
      shortest = std::min(shortest, w);
      longest = std::max(longest, w);
      t->time_word = &program[at];
      program[at++] = w;
      t->amplitude_word = &program[at];
      program[at++] = t->amplitude.load(std::memory_order_relaxed);
    }
    KX_Buffer* out = g->output.load(std::memory_order_relaxed);
    int32_t* samples = access(out);
    const int32_t length = samples ? out->length() : 0;
    outputs[slot] = {samples, length};
    const int32_t feedback = g->feedback.load(std::memory_order_relaxed);
    program[at++] = kEndOfTaps;
    program[at++] = g->output_amplitude.load(std::memory_order_relaxed);
    program[at++] = length > 0 ? slot + 1 : 0;
    program[at++] = feedback;
    plan.add_group(start, shortest, longest, feedback);
  }
  compiled = at;
  split = plan.split < 0 ? at : plan.split;
  chunk = plan.samples;
  feeds = plan.feeds;
  prepared = true;
}

void KX_Effect_Deline::process() {
  prepared = false;
  KX_Buffer* in = input.load(std::memory_order_relaxed);
  const int32_t* x = access(in);
  if (!x) return;
  const Kernel kernel{program.get(), outputs.get(), memory.get(), x, in->length()};
  const int32_t n = kernel.n, end = compiled, late = split, per_step = chunk;
  const bool feeding = feeds;
  uint32_t p = static_cast<uint32_t>(position);
  KX_with_mode(mode.load(std::memory_order_relaxed), [&](auto m) {
    using M = decltype(m);
    int32_t j = 0;
    if (per_step == kStep && feeding)
      for (; j + kStep <= n; j += kStep) p = kernel.step<kStep, true, M>(p, j, late, end);
    else if (per_step == kStep)
      for (; j + kStep <= n; j += kStep) p = kernel.step<kStep, false, M>(p, j, late, end);
    for (; j < n; ++j) p = kernel.step<1, true, M>(p, j, end, end);
  });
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
  d->prepared = false;
  return true;
}

KX_value param_i(KX_Object* o, KX_value v) {
  if (v.has_value()) {
    deline(o)->input.store(KX_read_buffer(v), std::memory_order_relaxed);
    deline(o)->prepared = false;
  }
  return KX_value::address(deline(o)->input.load(std::memory_order_relaxed));
}

// `g` and `d`: a reference selects one of chain's elements, or none when it is not one of
// them; no value appends a new element, when the program has room for it.
template <class T>
T* select_or_create(KX_Effect_Deline* d, KX_Chain& chain, const KX_value& v, int32_t words, const char* what) {
  if (v.has_value()) return member<T>(chain, KX_read_object(v));
  if (!reserve(d, words, what)) return nullptr;
  T* t = new T;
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
    deline(o)->prepared = false;
  }
  return KX_value::address(g->output.load(std::memory_order_relaxed));
}

template <std::atomic<int32_t> Group::*amplitude>
KX_value param_group_amplitude(KX_Object* o, KX_value v) {
  Group* g = deline(o)->current_group;
  if (!g) return KX_value::integer(0);
  if (v.has_value()) (g->*amplitude).store(scaled(v, 8388607.0L), std::memory_order_relaxed);
  return KX_value::integer((g->*amplitude).load(std::memory_order_relaxed));
}

KX_value param_gc(KX_Object* o, KX_value) {
  KX_Effect_Deline* d = deline(o);
  if (Group* g = d->current_group) {
    d->program_length -= KX_Effect_Deline::kTapWords * g->taps.count;
    g->clear_taps();
    d->prepared = false;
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
  }
  return KX_value::real(t->time.load(std::memory_order_relaxed));
}

KX_value param_da(KX_Object* o, KX_value v) {
  Tap* t = current_tap(o);
  if (!t) return KX_value::integer(0);
  t->amplitude.store(v.has_value() ? scaled(v, 2147483647.0L) : 0, std::memory_order_relaxed);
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
