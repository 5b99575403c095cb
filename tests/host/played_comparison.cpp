/*
 * Finds the input frame at which a plugin instance started, judging by what the card played, and
 * measures for how long the played output equals an offline render of the same input. The search
 * renders a few blocks for each candidate start and compares them exactly; the first match is then
 * rendered as far as the input goes and followed frame by frame. Each render creates its own
 * instance, so no state carries over from one candidate to the next.
 */
#include "played_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KX/Rts.h"

// Converts in two steps, through 32-bit integers and then to float, so the result carries the
// rounding of both conversions; copyBuffer takes the destination first.
std::vector<float> heard_by_instance(const void* samples, uint32_t format, int32_t frames) {
  std::vector<int32_t> stage(static_cast<size_t>(frames));
  std::vector<float> heard(stage.size());
  KX_Rts::Chan card("", format, frames), own("", KX_Rts::format_int32, frames), in("", KX_Rts::format_float, frames);
  card.samples = const_cast<void*>(samples);
  own.samples = stage.data();
  in.samples = heard.data();
  KX_Rts::copyBuffer(&own, &card);
  KX_Rts::copyBuffer(&in, &own);
  return heard;
}

// The result stays in the units of `format`, so integer samples are not scaled to 1.0. A double
// holds every float and every int32 exactly, which lets callers compare with ==.
std::vector<double> carried_as(const std::vector<float>& out, uint32_t format) {
  const auto n = static_cast<int32_t>(out.size());
  KX_Rts::Chan mix("", KX_Rts::format_float, n), channel("", format, n);
  mix.samples = const_cast<float*>(out.data());
  std::vector<double> carried(out.size());
  // A nonzero top byte of the format selects float storage here, and zero selects 32-bit integers.
  if (format >> 24) {
    std::vector<float> floats(out.size());
    channel.samples = floats.data();
    KX_Rts::copyBuffer(&channel, &mix);
    std::copy(floats.begin(), floats.end(), carried.begin());
  } else {
    std::vector<int32_t> ints(out.size());
    channel.samples = ints.data();
    KX_Rts::copyBuffer(&channel, &mix);
    std::copy(ints.begin(), ints.end(), carried.begin());
  }
  return carried;
}

// Renders at most `limit` frames from input frame `from`, fewer when the input ends first. The
// result is empty when nothing is left or the instance has no effect.
Played reference(const Vst_Module& plugin, const Played_Input& input, int32_t from, int32_t limit) {
  const int32_t n = std::min(limit, static_cast<int32_t>(input.samples.size()) - from);
  if (n <= 0) return {};
  const std::vector<float> x(input.samples.begin() + from, input.samples.begin() + from + n);
  std::vector<float> l, r;
  Vst_Instance v(plugin);
  if (!v.effect) return {};
  v.dispatch(kx_vst::op_set_sample_rate, 0, 0, nullptr, static_cast<float>(input.rate));
  if (input.editor) input.editor(v, true);
  v.render(x, l, r, input.block);
  if (input.editor) input.editor(v, false);
  return {input.encode(0, l), input.encode(1, r)};
}

namespace {

// Whether the render from `from` gives the played frames [begin, begin + count).
bool renders(const Vst_Module& plugin, const Played_Input& input, const Played& played, int32_t from, int32_t begin,
             int32_t count) {
  // A short or failed render counts as no match. Only the left output is compared, and the caller
  // must keep begin + count within the played frames.
  const Played r = reference(plugin, input, from, count);
  return static_cast<int32_t>(r.left.size()) == count &&
         std::equal(r.left.begin(), r.left.end(), played.left.begin() + begin);
}

}  // namespace

// A failed ASSERT returns from here at once, leaving *result as the caller passed it.
void compare_amplified_input(const Vst_Module& plugin, const Played_Input& input, const Played& played,
                             const Played_Search& search, const char* what, Comparison* result) {
  const int32_t block = input.block;
  const auto& pl = played.left;
  const ptrdiff_t sound = std::find_if(pl.begin(), pl.end(), [](double v) { return v != 0; }) - pl.begin();
  ASSERT_LT(sound, static_cast<ptrdiff_t>(pl.size())) << what << ": the card played silence";
  // Rounds down to a block boundary: with blocks of 64 and first sound at frame 1000, start is
  // 960.
  const int32_t start = static_cast<int32_t>(sound - sound % block);
  ASSERT_LE(start + block, static_cast<int32_t>(pl.size()));
  const auto frames = static_cast<int32_t>(input.samples.size());
  // The instance's first block, some silent ones before the first with sound; the card's
  // latency in whole blocks and the frames a capture may miss at its start.
  int32_t from = -1, begin = -1, latency = -1;
  // Fewest silent blocks are tried first, and the first match ends all three loops. Each candidate
  // includes the block with sound, so silence alone cannot match.
  for (int32_t silent = 0; silent <= search.max_silent && from < 0; ++silent)
    for (int32_t missed = 0; missed <= search.max_missed && from < 0; ++missed)
      for (int32_t late = 0; late <= search.max_latency && from < 0; ++late) {
        const int32_t b = start - silent * block;
        // With first_frame 5000, start 960, blocks of 64, silent 1, late 2 and missed 0, b is 896
        // and x is 5000 + 896 - 128 = 5768.
        const int32_t x = search.first_frame + b - late * block + missed;
        if (b < 0 || x < 0 || x + (silent + 1) * block > frames) continue;
        if (renders(plugin, input, played, x, b, (silent + 1) * block)) from = x, begin = b, latency = late;
      }
  ASSERT_GE(from, 0) << what << ": no input frame gives the first block with sound (frame " << start << ")";
  const Played r = reference(plugin, input, from, frames);
  const int32_t n = std::min(static_cast<int32_t>(r.left.size()), static_cast<int32_t>(pl.size()) - begin);
  // The fade: its first step, silent blocks, then the step in; the block where each output
  // comes back, counted from the instance's first.
  auto back = [&](const std::vector<double>& s, int32_t offset) {
    // Skips the first block, which holds the fade's first step. If no sound returns, the result is
    // n / block.
    int32_t i = block;
    while (i < n && s[offset + i] == 0) ++i;
    return i / block;
  };
  const int32_t played_back = back(pl, begin), rendered_back = back(r.left, 0);
  // Starts after the block in which the later of the two comes back: for blocks 3 and 2 of 64
  // frames, at frame 256.
  const int32_t after = (std::max(played_back, rendered_back) + 1) * block;
  // Frame by frame from there up to the first that differs.
  int32_t exact = after;
  auto same = [&](int32_t i) { return pl[begin + i] == r.left[i] && played.right[begin + i] == r.right[i]; };
  while (exact < n && same(exact)) ++exact;
  double energy = 0;
  for (int32_t i = after; i < exact; ++i) energy += r.left[i] * r.left[i];
  // A dropout: silence of 32 frames or more in what was played about there, where the render
  // has sound; or the fade coming back later than in the render (a dropout during the fade).
  auto silence_near = [&](const std::vector<double>& x, int32_t offset) {
    int32_t run = 0;
    // Looks up to one block either side of the parting, since the silence may begin before or
    // after the first differing frame.
    for (int32_t i = std::max(0, exact - block); i < std::min(n, exact + block); ++i)
      if ((run = x[offset + i] == 0 ? run + 1 : 0) >= 32) return true;
    return false;
  };
  const bool silent =
      played_back != rendered_back || (exact < n && silence_near(pl, begin) && !silence_near(r.left, 0));
  std::printf("%s: the instance began on input frame %d, played from frame %d (%d blocks later); the fade came "
              "back in block %d played, %d rendered; after it %d frames of both outputs equal the render bit for "
              "bit (RMS %.1f dBFS)%s%s\n",
              what, from, search.first_frame + begin, latency, played_back, rendered_back, exact - after,
              10 * std::log10(energy / std::max(exact - after, 1) / (input.full_scale * input.full_scale)),
              exact < n ? ", then they part" : ", to the end of the input",
              exact < n ? (silent ? " at a silent block (a dropout)" : " inside a block") : "");
  *result = {exact - after, silent, from, latency};
}
