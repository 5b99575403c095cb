#include "KX/Fused.h"

namespace {

using namespace KX_Step;
using Set = KX_Mode_Set;
using Sub = KX_Mode_Sub;
template <class Step>
using C = Chained<Step>;

// Each of the amplifier's stages switches as a whole, so its runs are listed within it. A
// chained step reads what the step before it writes, as the graph has it. Only runs whose
// recursions gain from overlapping are listed: in a run of plain gains, copies and limits
// each such step costs more as a sample's step than in its own loop, eight samples a word.
constexpr bool (*kRuns[])(KX_Effect*) = {
    // input filter: the high-pass less a band-pass
    &KX_run<Hipass, Bapass<Sub>>,
    // limiter: the whole band's detector and the band split, then each band's detector
    &KX_run<Ampdet<Set, true>, Bapass<Set>, C<Gain<Sub>>, C<Floor>, Lopass<Set>, Copy<Set>, Copy<Sub>>,
    &KX_run<Ampdet<Set, true>, Bapass<Set>>,
    // limiter output and overdrive: the detectors and the tone prefilter
    &KX_run<Ampdet<Set, false>, Copy<Set>, Ampdet<Set, false>, Bapass<Set>, C<Lopass<Set>>, Bapass<Sub>, C<Hipass>>,
    &KX_run<Ampdet<Set, false>, Bapass<Set>, C<Lopass<Set>>, Bapass<Sub>, C<Hipass>>,
    // the output meters
    &KX_run<Ampdet<Set, false>, Ampdet<Set, false>>,
};

}  // namespace

bool KX_run_fused(KX_Effect* lead) {
  for (const auto run : kRuns)
    if (run(lead)) return true;
  return false;
}
