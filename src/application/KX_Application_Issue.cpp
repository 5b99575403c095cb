// How each parameter makes the graph and the editor follow its value: every change is a
// command to a block (a setting, an on/off switch, a new input) or to a widget.
#include <algorithm>
#include <array>

#include "KX/Effect.h"
#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "application/Coefficients.h"
#include "application/KX_Application.h"

namespace {

using App = KX_Application;

// Float parameters whose commands take the value alone: up to three blocks, one command.
struct Simple_Row {
  App::Param_Id param;
  const char* command;
  // Applied only to the value sent to the blocks; the knob gets the parameter's own value.
  float (*map)(float v);
  // Only the first count entries are meant. The rest are zero-filled, and zero would still index a
  // block, so count must match the list.
  App::Block blocks[3];
  int32_t count;
};

float same(float v) { return v; }
// A wider band is a smaller -q: a bandwidth of 0.3 is sent as 0.7.
float one_minus(float v) { return 1.0f - v; }
float negated(float v) { return -v; }
float decibels(float v) { return KX_dB(v); }

constexpr Simple_Row kSimple[] = {
    {App::p_split_frequency, "KX_Effect_Lopass %o -f %f", same, {App::L5}, 1},
    {App::p_limiter_knee, "KX_Effect_Dist %o -s %f", same, {App::L21}, 1},
    {App::p_attack, "KX_Effect_Ampdet %o -f1 %f", same, {App::L22}, 1},
    {App::p_release, "KX_Effect_Ampdet %o -f2 %f", same, {App::L22}, 1},
    {App::p_detector_order, "KX_Effect_Koef %o -k %f", same, {App::L3, App::L11, App::L16}, 3},
    {App::p_add_after_distortion, "KX_Effect_Koef %o -k %f", decibels, {App::D18}, 1},
    {App::p_prefilter_frequency, "KX_Effect_Bapass %o -f %f", same, {App::D3}, 1},
    {App::p_prefilter_bandwidth, "KX_Effect_Bapass %o -q %f", one_minus, {App::D3}, 1},
    {App::p_compensation, "KX_Effect_Dist %o -k %f", same, {App::D8}, 1},
    {App::p_overdrive_knee, "KX_Effect_Dist %o -s %f", same, {App::D8}, 1},
    {App::p_lf_level, "KX_Effect_Koef %o -k %f", same, {App::Q3}, 1},
    {App::p_mf_level, "KX_Effect_Koef %o -k %f", same, {App::Q5}, 1},
    {App::p_hf_level, "KX_Effect_Koef %o -k %f", same, {App::Q7}, 1},
    {App::p_room_tone, "KX_Effect_Bapass %o -f %f", same, {App::R6}, 1},
    {App::p_room_bandwidth, "KX_Effect_Bapass %o -q %f", one_minus, {App::R6}, 1},
    {App::p_singing, "KX_Effect_Shift %o -s %f", negated, {App::R2}, 1},
    {App::p_output, "KX_Effect_Koef %o -k %f", decibels, {App::O1}, 1},
};

// Switches whose one further command takes the value.
struct Switch_Row {
  App::Param_Id param;
  const char* command;
  App::Block block;
};
constexpr Switch_Row kSwitches[] = {
    {App::p_asymmetry, "KX_Effect_Dist %o -l %i", App::D8},
    {App::p_singing_room, "KX_Effect_Shift %o -on %i", App::R2},
};

// The blocks each stage switch turns on and off, as ranges in processing order.
struct Span {
  // Both ends are included, and switchStage steps through every enumerator between them, so a
  // block inserted into the enum inside a span is switched with its stage.
  App::Block first, last;
};
struct Stage_Row {
  App::Param_Id param;
  Span spans[2];
  int32_t count;
};
// The row number doubles as the Stage: switchStage casts it and passes it to enableStage, so the
// rows must stay in the order of that enum.
constexpr Stage_Row kStageRows[App::kStages] = {
    {App::p_limiter_state, {{App::L1, App::L27}, {App::D18, App::D18}}, 2},
    {App::p_overdrive_state, {{App::D2, App::D17}, {App::D19, App::D19}}, 2},
    {App::p_equalizer_state, {{App::Q2, App::Q7}}, 1},
    {App::p_speaker_state, {{App::S2_0, App::S4}}, 1},
    {App::p_reverb_state, {{App::R2, App::R6}, {App::R7, App::R7}}, 2},
};

// Where each parameter's row is in one of the tables above (-1: none), so that a change goes
// to its row at once.
template <class Row, size_t N>
constexpr std::array<int8_t, App::kAutomatable> rows_by_param(const Row (&rows)[N]) {
  // Indexed by parameter id. As the tables are constexpr, a row whose id is kAutomatable or more
  // also fails the build, by indexing out of bounds.
  std::array<int8_t, App::kAutomatable> at{};
  at.fill(-1);
  for (size_t r = 0; r < N; ++r) {
    if (at[rows[r].param] >= 0) throw "a parameter has two rows";  // fails the build
    at[rows[r].param] = static_cast<int8_t>(r);
  }
  return at;
}
constexpr auto kSimpleAt = rows_by_param(kSimple);
constexpr auto kSwitchAt = rows_by_param(kSwitches);
constexpr auto kStageAt = rows_by_param(kStageRows);

// Fixed positions of the eleven early reflections within their span.
constexpr float kEarly[11] = {0.0f, 0.12f, 0.24f, 0.28f, 0.40f, 0.48f, 0.52f, 0.64f, 0.72f, 0.84f, 1.0f};

constexpr double wide(float v) { return static_cast<double>(v); }

}  // namespace

float KX_Application::value(Param_Id param) const {
  return params[param].load_float();
}

int32_t KX_Application::state(Param_Id param) const {
  return params[param].load_int();
}

void KX_Application::issueKnob(Param& p) {
  // The widget is null while no editor exists, as destroyEditor clears it; the graph must still
  // follow the parameter then.
  if (p.widget) KX_command("KX_Wid_Knob %o -val %f", p.widget, wide(p.load_float()));
}

void KX_Application::issueSwitchButton(Param& p) {
  KX_Wid_Butt* button = paramButtons[idOf(p)];
  if (button) KX_command("KX_Wid_Butt %o -val %i", button, p.load_int());
}

void KX_Application::issueSimple(Param& p) {
  issueKnob(p);
  // Without a row the change ends at the knob, with no command to a block.
  const int32_t at = kSimpleAt[idOf(p)];
  if (at < 0) return;
  const Simple_Row& row = kSimple[at];
  const double v = wide(row.map(p.load_float()));
  // Each listed block gets the same value, as L3, L11 and L16 do for the detector order.
  for (int32_t b = 0; b < row.count; ++b) KX_command(row.command, blocks[row.blocks[b]], v);
}

void KX_Application::issueSimpleSwitch(Param& p) {
  issueSwitchButton(p);
  const int32_t at = kSwitchAt[idOf(p)];
  if (at < 0) return;
  const Switch_Row& row = kSwitches[at];
  KX_command(row.command, blocks[row.block], p.load_int());
}

void KX_Application::issueBalance(Param& p) {
  issueKnob(p);
  // The two gains are reciprocal, so their product stays 1: a factor of 2 gives L19 0.5 and L20 2,
  // and 0 dB leaves both at 1.
  const float b = KX_dB(p.load_float());
  KX_command("KX_Effect_Koef %o -k %f", blocks[L19], 1.0 / wide(b));
  KX_command("KX_Effect_Koef %o -k %f", blocks[L20], wide(b));
}

void KX_Application::issueSustain(Param& p) {
  // Sustain drives L21 harder, and issueMakeUp takes the same number of decibels off again behind
  // it.
  KX_command("KX_Effect_Dist %o -d %f", blocks[L21], wide(KX_dB(p.load_float())));
  issueMakeUp();
  issueKnob(p);
}

void KX_Application::issueLimiterOutput(Param& p) {
  issueKnob(p);
  issueMakeUp();
}

void KX_Application::issueMakeUp() {
  // Reads both parameters whichever one changed, so the new value must be stored before the issue
  // call. Output 0 with sustain 20 gives -32.5 dB; raising both by the same amount changes nothing
  // here.
  const long double gain = static_cast<long double>(value(p_limiter_output)) - value(p_sustain) - 12.5L;
  KX_command("KX_Effect_Koef %o -k %f", blocks[L23], wide(KX_dB(gain)));
}

void KX_Application::issueDriveLevel(Param& p) {
  issueKnob(p);
  // Serves both drive parameters: only the limit level reaches D8, but either one changes the gain
  // of D9 below.
  if (idOf(p) == p_limit_level) KX_command("KX_Effect_Dist %o -d %f", blocks[D8], wide(KX_dB(p.load_float())));
  // Output 0 with a limit level of 10 gives -22.5 dB, which the next step scales by a further
  // eighth.
  const long double level = static_cast<long double>(value(p_output_level)) - value(p_limit_level) - 12.5L;
  KX_command("KX_Effect_Koef %o -k %f", blocks[D9], wide(0.125f * KX_dB(level)));
}

void KX_Application::issueDetectorFrequency(Param& p) {
  issueKnob(p);
  const double f = wide(p.load_float());
  for (Block b : {L1, L9, L14}) KX_command("KX_Effect_Ampdet %o -f1 %f -f2 %f", blocks[b], f, f);
  for (Block b : {L2, L10, L15}) KX_command("KX_Effect_Bapass %o -f %f", blocks[b], f);
  // The lookahead delay is derived from this frequency, so it has to be recomputed with it.
  updateLookahead();
}

void KX_Application::issuePredelay(Param& p) {
  issueKnob(p);
  updateLookahead();
}

// One time constant of the detector, 1 / (2 pi f), times the predelay.
void KX_Application::updateLookahead() {
  constexpr long double kInvTwoPi = 0.159154943091895335768883763372514362L;
  // At 100 Hz with a predelay of 1 this is about 0.00159; doubling the frequency halves it. The
  // frequency is a divisor and must not be 0.
  const float t = static_cast<float>(kInvTwoPi / value(p_detector_frequency) * value(p_compression_predelay));
  for (Block b : {L8, L13, L18}) KX_command("KX_Effect_Deline %o -dt %f", blocks[b], wide(t));
}

void KX_Application::issueMiddle(Param& p) {
  issueKnob(p);
  // Either parameter moves all three filters. With m 1000 and w 0.5 the low-pass goes to 500 and
  // the high-pass to 2000; w of 1 puts both at m. As w divides, it must not be 0.
  const float m = value(p_middle_frequency), w = value(p_middle_width);
  KX_command("KX_Effect_Lopass %o -f %f", blocks[Q2], wide(m * w));
  KX_command("KX_Effect_Bapass %o -f %f -q %f", blocks[Q4], wide(m), wide(w));
  KX_command("KX_Effect_Hipass %o -f %f", blocks[Q6], wide(m / w));
}

void KX_Application::issueAmplitudeSource(Param& p) {
  KX_command("KX_Effect_Dist %o -i %o", blocks[L21], buffers[p.load_int() ? lim_buffer_ampk_hi : lim_buffer_ampk_lo]);
  issueSwitchButton(p);
  // The source also picks the buffers when neither band is limited, so the routing must follow it.
  limiterRouting();
}

void KX_Application::issueLimitBand(Param& p) {
  issueSwitchButton(p);
  limiterRouting();
}

void KX_Application::limiterRouting() {
  const bool lf = state(p_limit_lf) != 0, hf = state(p_limit_hf) != 0, source_hf = state(p_amplitude_source) != 0;
  // Only the cases with neither band limited replace the default target.
  Buffer envelope, target = lim_buffer_ca, signal, mix;
  // With both bands on, the full-band envelope and signal are used; with one on, that band's own.
  // With neither, the source's ampk buffer becomes the target and the other band's envelope and
  // signal are used.
  if (lf && hf) {
    envelope = lim_buffer_amp, signal = lim_buffer, mix = lim_buffer;
  } else if (lf) {
    envelope = lim_buffer_amp_lo, signal = lim_buffer_lo, mix = lim_buffer_lo;
  } else if (hf) {
    envelope = lim_buffer_amp_hi, signal = lim_buffer_hi, mix = lim_buffer_hi;
  } else if (!source_hf) {
    target = lim_buffer_ampk_lo, envelope = lim_buffer_amp_hi, signal = lim_buffer_hi, mix = lim_buffer;
  } else {
    target = lim_buffer_ampk_hi, envelope = lim_buffer_amp_lo, signal = lim_buffer_lo, mix = lim_buffer;
  }
  KX_command("KX_Effect_Oper %o -i1 %o -i2 %o", blocks[L24], buffers[target], buffers[envelope]);
  // The product is written back over the signal buffer; the second input is left as it was set.
  KX_command("KX_Effect_Oper %o -i1 %o -o %o -oper mul", blocks[L25], buffers[signal], buffers[signal]);
  KX_command("KX_Effect_Koef %o -i %o", blocks[D18], buffers[mix]);
  // The state check keeps a band or source button from turning L26 on while the limiter is off.
  KX_command("KX_Effect_Oper %o -on %i", blocks[L26], (lf && hf) || !state(p_limiter_state) ? 0 : 1);
}

void KX_Application::switchStage(Param& p) {
  issueSwitchButton(p);
  const int32_t s = kStageAt[idOf(p)];
  if (s < 0) return;
  const Stage_Row& row = kStageRows[s];
  const int32_t on = p.load_int();
  enableStage(static_cast<Stage>(s), on);
  for (int32_t r = 0; r < row.count; ++r)
    for (int32_t b = row.spans[r].first; b <= row.spans[r].last; ++b)
      KX_command("KX_Effect %o -on %i", blocks[b], on);
}

void KX_Application::enableStage(Stage s, int32_t on) {
  // With no editor the count is 0 and nothing is sent.
  for (int32_t w = 0; w < stageWidgetCount[s]; ++w) KX_command("KX_Wid %o -enabled %i", stageWidgets[s][w], on);
}

void KX_Application::issueStageSwitch(Param& p) {
  switchStage(p);
}

void KX_Application::issueLimiterState(Param& p) {
  switchStage(p);
  // switchStage has just turned on the whole span, L26 included; the routing then sets L26 as the
  // band switches require. This order matters.
  if (p.load_int()) limiterRouting();
}

void KX_Application::issueReverbState(Param& p) {
  switchStage(p);
  // R2 belongs to the span just turned on, so the singing switch must be applied again afterwards,
  // or R2 would run with that switch off.
  if (p.load_int()) KX_command("KX_Effect_Shift %o -on %i", blocks[R2], state(p_singing_room));
}

void KX_Application::issueSpeakerType(Param& p) {
  // A value from a file or a host outside the table shows and plays its nearest type.
  const int32_t type = std::clamp(p.load_int(), 0, kSpeakerTypes - 1);
  for (int32_t i = 0; i < kSpeakerTypes; ++i)
    if (speakerButtons[i]) KX_command("KX_Wid_Butt %o -val %i", speakerButtons[i], i == type ? 1 : 0);
  for (int32_t i = 0; i < kBands; ++i) {
    // Table entries are decibels plus 100: 100 is 0 dB and 90 is -10 dB.
    const int32_t g = speakerTable[type][i];
    KX_command("KX_Effect_Koef %o -k %f", blocks[S3(i)], wide(KX_dB(g - 100)));
    if (speakerDisplay) {
      // The bands' lines start at 8, after two for each of the four meters. The line is chosen
      // before its level is set.
      speakerDisplay->m_ln(&meterLines[8 + i]);
      // The display spans entries 60 to 120 as 0 to 1, so 100 shows at about 0.67. Painting waits
      // for the single refresh after the loop.
      speakerDisplay->level(static_cast<float>(g - 60) / 60.0f, KX_Wid_Pal::Paint::later);
    }
  }
  if (speakerDisplay) speakerDisplay->refresh();
}

// Early reflections, the feed into the tail and the six tail stages, every step in single
// precision: several tap times times the clock are whole numbers, so the rounding of each
// step decides the delay.
void KX_Application::issueRoom(Param& p) {
  issueKnob(p);
  // All four room parameters enter the delays or gains below, so a change of any one reissues
  // everything.
  const float A = value(p_room_amount), L = value(p_first_delays_length), B = value(p_first_delays_begin),
              T = value(p_tail_level);
  const float c = KX_dB(A);
  // e is the span of the early reflections and f their start: with L and B at 0 the taps run from
  // 0.01 to 0.06.
  const float e = 0.05f + 0.05f * L;
  const float f = 0.01f + 0.09f * B;
  float h = 0.0f;
  for (int32_t i = 0; i < 11; ++i) {
    const float time = e * kEarly[i] + f;
    // T flattens the decay: at 1 all taps weigh the same, at 0 they fall in steps of a tenth to
    // nearly nothing at the last.
    h = (T + (1.0f - T) * (1.0f - 0.1f * static_cast<float>(i))) * c * 0.5f;
    // L also balances odd against even taps: at 1 they are equal, at 0 the odd ones are silent.
    h = h * (i % 2 ? L : 2.0f - L);
    // Taps 0, 3, 6 and 9 are inverted. The sign goes into amplitude only, because h is used again
    // after the loop.
    const float amplitude = (i % 3 == 0 && i < 10) ? -h : h;
    KX_command("KX_Effect_Deline %o -g %o -d %o -dt %f -da %f", blocks[R3], roomEarlyGroup, earlyTaps[i], wide(time),
               wide(amplitude));
  }
  const float feed = e * 0.5f / 7.0f + f;
  // h still holds the last tap's gain, so the tail is fed at that level and fades out as T nears
  // 0.
  KX_command("KX_Effect_Deline %o -g %o -d %o -dt %f -da %f", blocks[R3], roomTailGroup, roomTailTap, wide(feed), wide(h));
  for (int32_t j = 0; j < 6; ++j) {
    const float g = (kEarly[j + 1] + 0.48f) * e / 7.0f;
    // Longer delays get a smaller coefficient: with L and B at 0, k is about 0.967 for the first
    // stage and 0.945 for the last. R4 takes it negated, R5 as it is.
    const float k = KX_expf(-g / (2.0f * (feed + e)));
    KX_command("KX_Effect_Deline %o -dt %f -da %f", blocks[R4(j)], wide(g), wide(-k));
    KX_command("KX_Effect_Deline %o -dt %f -da %f", blocks[R5(j)], wide(g), wide(k));
  }
}

void KX_Application::issueStereo(Param& p) {
  issueKnob(p);
  const float pan = value(p_pan), x = value(p_stereo_extend);
  // Pan only ever lowers one side: 0.5 gives a 0.5 and b 1, -0.5 the reverse, and 0 leaves both at
  // 1.
  const float a = pan >= 0.0f ? 1.0f - pan : 1.0f;
  const float b = pan < 0.0f ? 1.0f + pan : 1.0f;
  // The delayed taps enter with opposite signs left and right, scaled by x; at x 0 they and both
  // feedbacks below vanish, leaving the direct taps.
  KX_command("KX_Effect_Deline %o -g %o -d %o -da %f -d %o -da %f -g %o -d %o -da %f -d %o -da %f", blocks[W1], w1.left,
             w1.leftDirect, wide(a), w1.leftDelayed, wide(a * x), w1.right, w1.rightDirect, wide(b), w1.rightDelayed,
             wide(-b * x));
  KX_command("KX_Effect_Deline %o -g %o -gf %f", blocks[W2], w2.feedback, wide(-0.5f * x));
  KX_command("KX_Effect_Deline %o -g %o -gf %f", blocks[W3], w3.feedback, wide(0.5f * x));
}
