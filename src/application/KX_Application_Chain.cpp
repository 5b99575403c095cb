// The amplifier's signal graph, in the order the soundpipe runs it: input filter, split-band
// limiter with look-ahead, overdrive (eight-fold oversampled), equalizer, speaker bank, output
// level, room, stereo stage and meters. Each row is one creation command, with the buffers it
// names and the cells that keep the groups and taps the parameters move later.
#include <cstdio>
#include <initializer_list>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX/Soundpipe.h"
#include "application/Coefficients.h"
#include "application/KX_Application.h"

namespace {

using App = KX_Application;

// Buffers that are not plain followers of the block length.
const char* buffer_command(App::Buffer b) {
  switch (b) {
    case App::lim_buffer_hi:
      return "KX_Buffer -t %o -limit 0x7FFFFF00";
    case App::buf_dist_over:
    case App::buf_dist_over1:
      return "KX_Buffer -t %o -l 4096";
    default:
      return "KX_Buffer -t %o";
  }
}

const char* const kBufferNames[App::kBuffers] = {
    "buf_i", "lim_buffer", "lim_buffer_amp", "lim_buffer_abs", "lim_buffer_lo", "lim_buffer_hi",
    "lim_buffer_amp_lo", "lim_buffer_abs_lo", "lim_buffer_amp_hi", "lim_buffer_abs_hi",
    "lim_buffer_ampk_lo", "lim_buffer_ampk_hi", "lim_buffer_ca", "lim_buffer_div", "lim_buffer_amp_o",
    "dis_buffer", "dis_buffer1", "dis_buffer_amp", "buf_dist_over", "buf_dist_over1", "dis_buffer_preeq",
    "dis_buffer_amp_o", "eqo_buffer", "eqo_buffer1", "spk_buffer", "spk_b1", "spk_b2", "buf_rev",
    "rev_buffer_first", "rev_buffer_tail", "rev_buffer_pair", "buf_l", "buf_r", "buf_l_amp", "buf_r_amp",
};

}  // namespace

const char* KX_Application::bufferName(Buffer b) {
  return kBufferNames[b];
}

// One argument of a row: a buffer (its %o), or a cell a value-less -g or -d writes back into.
struct KX_Application::Arg {
  Buffer buffer;
  void** cell;
  Arg(Buffer b) : buffer(b), cell(nullptr) {}  // NOLINT: rows read as the command reads
  Arg(void** c) : buffer(kBuffers), cell(c) {}  // NOLINT
  void* get(const KX_Application& app) const { return cell ? static_cast<void*>(cell) : app.buffers[buffer]; }
};

void KX_Application::createBuffers(std::initializer_list<Buffer> list) {
  for (Buffer b : list) KX_command(buffer_command(b), &buffers[b], kBufferNames[b]);
}

void KX_Application::create(Block label, const char* command, std::initializer_list<Arg> args,
                            std::initializer_list<Buffer> before) {
  createBuffers(before);
  void* a[12] = {};
  int32_t count = 0;
  for (const Arg& arg : args) a[count++] = arg.get(*this);
  KX_command(command, &blocks[label], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
}

void KX_Application::buildGraph() {
  void* s = nullptr;  // the cells of handles nothing keeps
  void** scratch = &s;
  KX_command("KX_Soundpipe -bl %i -b", &soundpipe, blockLength, &s);

  // 1. Input filter: a 50 Hz high-pass, less a 50 Hz band-pass.
  create(I1, "KX_Effect_Hipass -i %o -o %o -f 50", {buf_i, lim_buffer}, {buf_i, lim_buffer});
  create(I2, "KX_Effect_Bapass -i %o -o %o -f 50 -q .707 -mode sub", {buf_i, lim_buffer});

  // 2. Limiter: envelopes of the full band and of the two bands, each less a band-pass of
  // its rectified signal; look-ahead delays; the target envelope and the gain.
  create(L1, "KX_Effect_Ampdet -i %o -o %o -a %o", {lim_buffer, lim_buffer_amp, lim_buffer_abs},
         {lim_buffer_amp, lim_buffer_abs});
  create(L2, "KX_Effect_Bapass -i %o -o %o -q .707", {lim_buffer_abs, lim_buffer_abs});
  create(L3, "KX_Effect_Koef -i %o -o %o -oper mul -mode sub", {lim_buffer_abs, lim_buffer_amp});
  create(L4, "KX_Effect_Gtzero -i %o -o %o", {lim_buffer_amp, lim_buffer_amp});
  create(L5, "KX_Effect_Lopass -i %o -o %o", {lim_buffer, lim_buffer_lo}, {lim_buffer_lo});
  create(L6, "KX_Effect_Copy -i %o -o %o", {lim_buffer, lim_buffer_hi}, {lim_buffer_hi});
  create(L7, "KX_Effect_Copy -i %o -o %o -mode sub", {lim_buffer_lo, lim_buffer_hi});
  create(L8, "KX_Effect_Deline -i %o -g -go %o -gf 0 -ga 1 -d -da 1 -mode set", {lim_buffer, scratch, lim_buffer, scratch});
  create(L9, "KX_Effect_Ampdet -i %o -o %o -a %o", {lim_buffer_lo, lim_buffer_amp_lo, lim_buffer_abs_lo},
         {lim_buffer_amp_lo, lim_buffer_abs_lo});
  create(L10, "KX_Effect_Bapass -i %o -o %o -q .707", {lim_buffer_abs_lo, lim_buffer_abs_lo});
  create(L11, "KX_Effect_Koef -i %o -o %o -oper mul -mode sub", {lim_buffer_abs_lo, lim_buffer_amp_lo});
  create(L12, "KX_Effect_Gtzero -i %o -o %o", {lim_buffer_amp_lo, lim_buffer_amp_lo});
  create(L13, "KX_Effect_Deline -i %o -g -go %o -gf 0 -ga 1 -d -da 1", {lim_buffer_lo, scratch, lim_buffer_lo, scratch});
  create(L14, "KX_Effect_Ampdet -i %o -o %o -a %o", {lim_buffer_hi, lim_buffer_amp_hi, lim_buffer_abs_hi},
         {lim_buffer_amp_hi, lim_buffer_abs_hi});
  create(L15, "KX_Effect_Bapass -i %o -o %o -q .707", {lim_buffer_abs_hi, lim_buffer_abs_hi});
  create(L16, "KX_Effect_Koef -i %o -o %o -oper mul -mode sub", {lim_buffer_abs_hi, lim_buffer_amp_hi});
  create(L17, "KX_Effect_Gtzero -i %o -o %o", {lim_buffer_amp_hi, lim_buffer_amp_hi});
  create(L18, "KX_Effect_Deline -i %o -g -go %o -gf 0 -ga 1 -d -da 1", {lim_buffer_hi, scratch, lim_buffer_hi, scratch});
  create(L19, "KX_Effect_Koef -i %o -o %o -oper mul", {lim_buffer_amp_lo, lim_buffer_ampk_lo},
         {lim_buffer_ampk_lo, lim_buffer_ampk_hi});
  create(L20, "KX_Effect_Koef -i %o -o %o -oper mul", {lim_buffer_amp_hi, lim_buffer_ampk_hi});
  create(L21, "KX_Effect_Dist -k 0 -s 1 -o %o", {lim_buffer_ca}, {lim_buffer_ca});
  create(L22, "KX_Effect_Ampdet -i %o -o %o", {lim_buffer_ca, lim_buffer_ca});
  create(L23, "KX_Effect_Koef -i %o -o %o -oper mul", {lim_buffer_ca, lim_buffer_ca});
  create(L24, "KX_Effect_Oper -o %o -oper div", {lim_buffer_div}, {lim_buffer_div});
  create(L25, "KX_Effect_Oper -i2 %o -oper mul", {lim_buffer_div});
  create(L26, "KX_Effect_Oper -i1 %o -i2 %o -o %o -oper add", {lim_buffer_lo, lim_buffer_hi, lim_buffer});
  create(L27, "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", {lim_buffer, lim_buffer_amp_o}, {lim_buffer_amp_o});

  // 3. Overdrive: tone prefilter, eight-fold oversampled shaper, fixed post-filter.
  create(D1, "KX_Effect_Copy -i %o -o %o", {lim_buffer, dis_buffer}, {dis_buffer, dis_buffer1});
  create(D2, "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", {dis_buffer, dis_buffer_amp}, {dis_buffer_amp});
  create(D3, "KX_Effect_Bapass -i %o -o %o", {dis_buffer, dis_buffer1});
  create(D4, "KX_Effect_Lopass -f 1500 -i %o -o %o", {dis_buffer1, dis_buffer});
  create(D5, "KX_Effect_Bapass -f 1500 -q 0.707 -mode sub -i %o -o %o", {dis_buffer1, dis_buffer});
  create(D6, "KX_Effect_Hipass -f 450 -i %o -o %o", {dis_buffer, dis_buffer});
  create(D7, "KX_Effect_Oversam -i %o -o %o -k 8", {dis_buffer, buf_dist_over}, {buf_dist_over, buf_dist_over1});
  create(D8, "KX_Effect_Dist -i %o -o %o", {buf_dist_over, buf_dist_over});
  create(D9, "KX_Effect_Koef -i %o -o %o -oper mul", {buf_dist_over, buf_dist_over});
  create(D10, "KX_Effect_Koef -i %o -o %o -oper mul -k 8.", {buf_dist_over, buf_dist_over});
  create(D11, "KX_Effect_Lopass -f 5000 -i %o -o %o", {buf_dist_over, buf_dist_over1});
  create(D12, "KX_Effect_Bapass -f 5000 -q 0.707 -mode sub -i %o -o %o", {buf_dist_over, buf_dist_over1});
  create(D13, "KX_Effect_Copy -i %o -o %o -is 8", {buf_dist_over1, dis_buffer});
  create(D14, "KX_Effect_Bapass -i %o -o %o -f 115. -q 0.65", {dis_buffer, dis_buffer_preeq}, {dis_buffer_preeq});
  create(D15, "KX_Effect_Bapass -i %o -o %o -f 4895. -q 0.87", {dis_buffer, dis_buffer});
  create(D16, "KX_Effect_Koef -i %o -o %o -oper mul -k 4.", {dis_buffer, dis_buffer});
  create(D17, "KX_Effect_Koef -i %o -o %o -mode add -oper mul -k 8.", {dis_buffer_preeq, dis_buffer});
  create(D18, "KX_Effect_Koef -o %o -mode sub -oper mul", {dis_buffer});
  create(D19, "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", {dis_buffer, dis_buffer_amp_o}, {dis_buffer_amp_o});
  create(D20, "KX_Effect_Koef -i %o -o %o -k .125 -oper mul", {dis_buffer, dis_buffer});

  // 4. Equalizer: each band filter reads the signal as the band before it left it.
  create(Q1, "KX_Effect_Copy -i %o -o %o", {dis_buffer, eqo_buffer}, {eqo_buffer, eqo_buffer1});
  create(Q2, "KX_Effect_Lopass -i %o -o %o", {eqo_buffer, eqo_buffer1});
  create(Q3, "KX_Effect_Koef -i %o -o %o -mode add -oper mul", {eqo_buffer1, eqo_buffer});
  create(Q4, "KX_Effect_Bapass -i %o -o %o -q 0.5", {eqo_buffer, eqo_buffer1});
  create(Q5, "KX_Effect_Koef -i %o -o %o -mode add -oper mul", {eqo_buffer1, eqo_buffer});
  create(Q6, "KX_Effect_Hipass -i %o -o %o", {eqo_buffer, eqo_buffer1});
  create(Q7, "KX_Effect_Koef -i %o -o %o -mode add -oper mul", {eqo_buffer1, eqo_buffer});

  // 5. Speaker: 17 band-passes half an octave apart, each weighted by the speaker type.
  create(S1, "KX_Effect_Copy -i %o -o %o", {eqo_buffer, spk_buffer}, {spk_buffer, spk_b1, spk_b2});
  // Each band's frequency is the one before it over 1.414, in extended precision, kept in single.
  float band = 8400.0f;
  for (int32_t i = 0; i < kBands; ++i) {
    KX_command("KX_Effect_Bapass -i %o -o %o -q 0.84 -f %f", &blocks[S2(i)], buffers[spk_buffer], buffers[spk_b1],
               static_cast<double>(band));
    KX_command("KX_Effect_Koef -i %o -o %o -mode %s -oper mul -k %f", &blocks[S3(i)], buffers[spk_b1], buffers[spk_b2],
               i ? "add" : "set", static_cast<double>(KX_dB(speakerTable[0][i] - 100)));
    band = static_cast<float>(static_cast<long double>(band) * (1.0L / 1.414L));
  }
  create(S4, "KX_Effect_Copy -i %o -o %o", {spk_b2, spk_buffer});

  // 6, 7. Output level, then the room: a send (pitch-shifted when singing), early taps and
  // the feed into six tail stages, through the room tone filter.
  create(O1, "KX_Effect_Koef -i %o -o %o -k 1. -oper mul", {spk_buffer, spk_buffer}, {buf_rev});
  create(R1, "KX_Effect_Copy -i %o -o %o", {spk_buffer, buf_rev});
  create(R2, "KX_Effect_Shift -i %o -o %o", {spk_buffer, buf_rev});
  create(R3, "KX_Effect_Deline -i %o -g -go %o -d -da 1 -dt .0 -g -go %o",
         {buf_rev, &roomTailGroup, rev_buffer_tail, &roomTailTap, &roomEarlyGroup, rev_buffer_first},
         {rev_buffer_first, rev_buffer_tail});
  for (void*& tap : earlyTaps) KX_command("KX_Effect_Deline %o -d", blocks[R3], &tap);
  createBuffers({rev_buffer_pair});
  for (int32_t j = 0; j < 6; ++j) {
    create(static_cast<Block>(R4(j)), "KX_Effect_Deline -i %o -g % -go %o -d % -dt .0 -da 1 -d % -da 0",
           {rev_buffer_tail, rev_buffer_pair});
    create(static_cast<Block>(R5(j)), "KX_Effect_Deline -i %o -mode add -g % -go %o -gf 1 -ga 1 -d %",
           {rev_buffer_pair, rev_buffer_first});
  }
  create(R6, "KX_Effect_Bapass -i %o -o %o", {rev_buffer_first, rev_buffer_first});

  // 8, 9. Stereo: a direct and an 8 ms tap per side, an 8 ms feedback stage per side, the
  // room spread into both sides; the output meters.
  create(W1,
         "KX_Effect_Deline -mode set -i %o -g -go %o -gf 0 -ga 1 -d -dt .0 -d -dt .008 -da 0 -g -go %o -gf 0 -ga 1 -d -dt .0 "
         "-d -dt .008 -da 0",
         {spk_buffer, &w1.left, buf_l, &w1.leftDirect, &w1.leftDelayed, &w1.right, buf_r, &w1.rightDirect, &w1.rightDelayed},
         {buf_l, buf_r});
  create(W2, "KX_Effect_Deline -mode set -i %o -g -d -dt .008 -da 1 -g -go %o -d -dt .0 -da 1",
         {buf_l, &w2.feedback, &w2.feedbackTap, &w2.output, buf_l, &w2.outputTap});
  create(W3, "KX_Effect_Deline -mode set -i %o -g -d -dt .008 -da 1 -g -go %o -d -dt .0 -da 1",
         {buf_r, &w3.feedback, &w3.feedbackTap, &w3.output, buf_r, &w3.outputTap});
  create(R7,
         "KX_Effect_Deline -i %o -g % -go %o -d % -dt .0 -da 1 -d % -dt .02 -da 1 -d % -dt .04 -da -1 -g % -go %o -d % -dt .0 "
         "-da 1 -d % -dt .02 -da -1 -d % -dt .04 -da -1 -mode add",
         {rev_buffer_first, buf_l, buf_r});
  create(M1, "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", {buf_l, buf_l_amp}, {buf_l_amp, buf_r_amp});
  create(M2, "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", {buf_r, buf_r_amp});

  KX_command("%o -e", soundpipe, &s);
}

void KX_Application::destroyGraph() {
  for (KX_Effect*& block : blocks)
    if (block) KX_command("%o -delete", block), block = nullptr;
  for (KX_Buffer*& buffer : buffers)
    if (buffer) KX_command("%o -delete", buffer), buffer = nullptr;
  if (soundpipe) KX_command("%o -delete", soundpipe), soundpipe = nullptr;
}
