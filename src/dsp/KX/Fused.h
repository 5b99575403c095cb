// Runs of blocks done in one pass over the samples. Each of these blocks reads sample j of its
// inputs and writes sample j of its outputs, in order of j: such blocks, one after the other
// over the block, leave the same samples as one loop that takes each block's step for sample
// j in turn, whatever buffers they share. Their recursions wait each on its own last result;
// one block at a time the processor sits idle most of the time, in one loop their chains
// overlap. A run is a sequence of steps listed in Fused.cpp (the runs the amplifier's graph
// has); each step takes its block's own arithmetic, in the form that is exact for every input.
#pragma once

#include <tuple>
#include <utility>

#include "KX/Ampdet.h"
#include "KX/Filter.h"

namespace KX_Step {

constexpr auto relaxed = std::memory_order_relaxed;

// The count a one-input block processes, its buffers settled, or -1.
inline int32_t count_of(KX_Buffer* in, KX_Buffer* out) {
  return KX_settled(in) && KX_settled(out) ? std::min(in->length(), out->length()) : -1;
}

template <class M>
bool in_mode(const KX_Effect& b) {
  return b.mode.load(relaxed) == M::mode;
}

// A step of a block with an input and an output. A step's (j, x) writes sample j from the input
// sample x and gives what it wrote.
template <class Block_>
struct Io {
  using Block = Block_;
  const int32_t* in;
  int32_t* out;
  explicit Io(const Block& b) : in(b.input.load(relaxed)->primary), out(b.output.load(relaxed)->primary) {}
  static int32_t count(const Block& b) { return count_of(b.input.load(relaxed), b.output.load(relaxed)); }
  static KX_Buffer* input_of(const Block& b) { return b.input.load(relaxed); }
  static KX_Buffer* output_of(const Block& b) { return b.output.load(relaxed); }
  int32_t input(int32_t j) const { return in[j]; }
};

// The one-poles, which differ in what they write: the high-pass x - lp whatever the mode, the
// low-pass lp by its mode.
template <class Block_, const KX_Class_Pair* Kind, class Write>
struct Onepole : Io<Block_> {
  using Block = Block_;
  static constexpr const KX_Class_Pair* kind = Kind;
  KX_Onepole_Step step;
  int32_t lp;
  explicit Onepole(const Block& b) : Io<Block>(b), step(b.k.load(relaxed)), lp(b.memory) {}
  static bool fits(const Block& b) { return Write::fits(b); }
  int32_t operator()(int32_t j, int32_t x) {
    lp = step(x, lp);
    return this->out[j] = Write::put(this->out[j], x, lp);
  }
  void finish(Block& b) const { b.memory = lp; }
};
struct High {
  static bool fits(const KX_Effect&) { return true; }
  static int32_t put(int32_t, int32_t x, int32_t lp) { return KX_ssub(x, lp); }
};
template <class M>
struct Low {
  static bool fits(const KX_Effect& b) { return in_mode<M>(b); }
  static int32_t put(int32_t o, int32_t, int32_t lp) { return M::put(o, lp); }
};
using Hipass = Onepole<KX_Effect_Hipass, KX_Effect_Hipass_class, High>;
template <class M>
using Lopass = Onepole<KX_Effect_Lopass, KX_Effect_Lopass_class, Low<M>>;

// A run takes the band-pass's plain steps: it fits only where the filter does not ring down
// and its quiet count cannot reach that within the count. The step notes its last loud input
// sample, from which the count goes on.
template <class M>
struct Bapass : Io<KX_Effect_Bapass> {
  static constexpr const KX_Class_Pair* kind = KX_Effect_Bapass_class;
  KX_Bapass_Coefficients c;
  KX_Bapass_History h;
  uint64_t limit;
  int32_t n, last = -1;
  explicit Bapass(const Block& b)
      : Io(b), c(b.coefficients()), h(b.history()), limit(KX_bapass_quiet_limit(c.h3)), n(count(b)) {}
  static bool fits(const Block& b) { return in_mode<M>(b); }
  static int32_t count(const Block& b) {
    const int32_t n = Io::count(b);
    return b.fraction1 == 0 && b.fraction2 == 0 && int64_t{b.quiet} + n < KX_Effect_Bapass::kRingDown ? n : -1;
  }
  int32_t operator()(int32_t j, int32_t x) {
    last = KX_bapass_is_loud(x, h.x2, limit) ? j : last;
    return out[j] = M::put(out[j], KX_bapass_step(x, c, h));
  }
  void finish(Block& b) {
    h.quiet = last < 0 ? h.quiet + n : n - 1 - last;
    b.keep(h);
  }
};

// With Rectified, the block writes |x| to its `a` buffer too, over the whole count.
template <class M, bool Rectified>
struct Ampdet : Io<KX_Effect_Ampdet> {
  static constexpr const KX_Class_Pair* kind = KX_Effect_Ampdet_class;
  int32_t* rectified;
  KX_Envelope_Step step;
  int32_t e;
  explicit Ampdet(const Block& b)
      : Io(b), rectified(Rectified ? b.rectified.load(relaxed)->primary : nullptr),
        step{b.k1.load(relaxed), b.k2.load(relaxed)}, e(b.envelope) {}
  static bool fits(const Block& b) {
    KX_Buffer* a = b.rectified.load(relaxed);
    return in_mode<M>(b) && (Rectified ? KX_settled(a) && a->length() >= count(b) : !a);
  }
  // The magnitude goes first, as in the block; where it replaces the input, the envelope's
  // step reads the same magnitude from x.
  int32_t operator()(int32_t j, int32_t x) {
    if constexpr (Rectified) rectified[j] = static_cast<int32_t>(KX_magnitude(x));
    e = step(x, e);
    return out[j] = M::put(out[j], e);
  }
  void finish(Block& b) const { b.envelope = e; }
};

// Koef's mul.
template <class M>
struct Gain : Io<KX_Effect_Koef> {
  static constexpr const KX_Class_Pair* kind = KX_Effect_Koef_class;
  int32_t k;
  explicit Gain(const Block& b) : Io(b), k(b.k.load(relaxed)) {}
  static bool fits(const Block& b) { return in_mode<M>(b) && b.oper.load(relaxed) == KX_OPER_MUL; }
  int32_t operator()(int32_t j, int32_t x) { return out[j] = M::put(out[j], KX_mul24(x, k)); }
  void finish(Block&) const {}
};

struct Floor : Io<KX_Effect_Gtzero> {
  static constexpr const KX_Class_Pair* kind = KX_Effect_Gtzero_class;
  int32_t level;
  explicit Floor(const Block& b) : Io(b), level(b.level.load(relaxed)) {}
  static bool fits(const Block&) { return true; }  // it writes whatever the mode
  int32_t operator()(int32_t j, int32_t x) { return out[j] = std::max(x, level); }
  void finish(Block&) const {}
};

// Copy with unit steps.
template <class M>
struct Copy : Io<KX_Effect_Copy> {
  static constexpr const KX_Class_Pair* kind = KX_Effect_Copy_class;
  explicit Copy(const Block& b) : Io(b) {}
  static bool fits(const Block& b) {
    return in_mode<M>(b) && b.input_step.load(relaxed) == 1 && b.output_step.load(relaxed) == 1;
  }
  int32_t operator()(int32_t j, int32_t x) { return out[j] = M::put(out[j], x); }
  void finish(Block&) const {}
};

// A step that reads the buffer the step before it wrote: the sample it wrote comes in a
// register instead of through memory.
template <class Step>
struct Chained : Step {
  using Step::Step;
  static constexpr bool chained = true;
};
template <class Step>
constexpr bool is_chained = requires { Step::chained; };

// A step's turn at sample j, v being what the step before it wrote.
template <class Step>
[[gnu::always_inline]] inline int32_t take(Step& s, int32_t j, int32_t v) {
  if constexpr (is_chained<Step>) return s(j, v);
  else return s(j, s.input(j));
}

// Every step for each sample in turn. The steps come by value and go back by value: as the
// loop's own variables their state can live in registers (a store through an output could
// otherwise be taken to change it).
template <class... S>
std::tuple<S...> over(int32_t n, S... s) {
  for (int32_t j = 0; j < n; ++j) {
    int32_t v = 0;
    ((v = take(s, j, v)), ...);
  }
  return {s...};
}

}  // namespace KX_Step

// Finds the blocks after `lead` that take the steps Steps, each steadily on and settled with
// the count n (and each chained step on the buffer the block before it writes; `last` is the
// lead's output), hands their steps to body(steps...) and then gives each block its state
// back and marks it done. False, having done nothing, when the blocks after `lead` are no such
// run.
template <class... Steps, class Body>
bool KX_run_steps(KX_Effect* lead, KX_Buffer* last, int32_t n, Body body) {
  KX_Effect* blocks[sizeof...(Steps)];
  const KX_Effect* at = lead;
  bool found = n >= 0;
  const auto take = [&]<class Step>(Step*, KX_Effect*& b) {
    b = found ? lead->take_along(at, Step::kind) : nullptr;
    const auto* block = static_cast<typename Step::Block*>(b);
    found = b && Step::fits(*block) && Step::count(*block) == n &&
            (!KX_Step::is_chained<Step> || Step::input_of(*block) == last);
    if (found) last = Step::output_of(*block);
    at = b;
  };
  return [&]<size_t... I>(std::index_sequence<I...>) {
    (take(static_cast<Steps*>(nullptr), blocks[I]), ...);
    if (!found) return false;
    std::tuple<Steps...> steps{Steps(*static_cast<typename Steps::Block*>(blocks[I]))...};
    std::apply(body, steps);
    (std::get<I>(steps).finish(*static_cast<typename Steps::Block*>(blocks[I])), ...);
    (lead->done_ahead(blocks[I]), ...);
    return true;
  }(std::index_sequence_for<Steps...>{});
}

// The run of Lead's block `lead` and the Steps after it; false when the blocks are no such run.
template <class Lead, class... Steps>
bool KX_run(KX_Effect* lead) {
  if (lead->kx_class != Lead::kind || lead->transition() != 0) return false;
  auto& block = *static_cast<typename Lead::Block*>(lead);
  if (!Lead::fits(block)) return false;
  const int32_t n = Lead::count(block);
  if (n < 0) return false;
  Lead first(block);
  const bool done = KX_run_steps<Steps...>(lead, Lead::output_of(block), n, [&](auto&... s) {
    std::tie(first, s...) = KX_Step::over(n, first, s...);
  });
  if (done) first.finish(block);
  return done;
}

// The runs of the amplifier's graph that `lead` begins, tried in turn: true when one ran.
bool KX_run_fused(KX_Effect* lead);
