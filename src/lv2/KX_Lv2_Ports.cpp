/*
 * Describes the plugin's ports and converts values between them and the application's parameters.
 * The table holds the audio ports, then one control input for each automatable parameter in id
 * order, then the meter outputs, numbered with the same constants by which the plugin finds its
 * connected buffers. portValue and setFromPort are the two directions of conversion: the plugin
 * seeds its last-seen values with the first, and the result of the second decides whether a
 * parameter's apply runs. meterLevel supplies what the plugin writes to the meter ports after each
 * block.
 */
#include "lv2/KX_Lv2_Ports.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "KX/Buffer.h"

namespace {

using App = KX_Application;
using Param = KX_Application::Param;

struct Symbol_Row {
  App::Param_Id id;
  const char* symbol;
};

// Symbols name the parameters as the application does; two names occur twice ("Knee",
// "Output"), so the symbol, unlike the name, also says the stage.
constexpr Symbol_Row kSymbols[] = {
    {App::p_limiter_state, "limiter_state"},
    {App::p_split_frequency, "split_frequency"},
    {App::p_lf_hf_balance, "lf_hf_balance"},
    {App::p_amplitude_source, "amplitude_source"},
    {App::p_limit_lf, "limit_lf"},
    {App::p_limit_hf, "limit_hf"},
    {App::p_sustain, "sustain"},
    {App::p_limiter_knee, "limiter_knee"},
    {App::p_limiter_output, "limiter_output"},
    {App::p_attack, "attack"},
    {App::p_release, "release"},
    {App::p_detector_frequency, "detector_frequency"},
    {App::p_detector_order, "detector_order"},
    {App::p_compression_predelay, "compression_predelay"},
    {App::p_add_after_distortion, "add_after_distortion"},
    {App::p_overdrive_state, "overdrive_state"},
    {App::p_output_level, "output_level"},
    {App::p_prefilter_frequency, "prefilter_frequency"},
    {App::p_prefilter_bandwidth, "prefilter_bandwidth"},
    {App::p_limit_level, "limit_level"},
    {App::p_compensation, "compensation"},
    {App::p_asymmetry, "asymmetry"},
    {App::p_overdrive_knee, "overdrive_knee"},
    {App::p_equalizer_state, "equalizer_state"},
    {App::p_lf_level, "lf_level"},
    {App::p_mf_level, "mf_level"},
    {App::p_hf_level, "hf_level"},
    {App::p_middle_frequency, "middle_frequency"},
    {App::p_middle_width, "middle_width"},
    {App::p_speaker_state, "speaker_state"},
    {App::p_speaker_type, "speaker_type"},
    {App::p_reverb_state, "reverb_state"},
    {App::p_first_delays_length, "first_delays_length"},
    {App::p_first_delays_begin, "first_delays_begin"},
    {App::p_tail_level, "tail_level"},
    {App::p_room_amount, "room_amount"},
    {App::p_room_tone, "room_tone"},
    {App::p_room_bandwidth, "room_bandwidth"},
    {App::p_singing_room, "singing_room"},
    {App::p_singing, "singing"},
    {App::p_pan, "pan"},
    {App::p_stereo_extend, "stereo_extend"},
    {App::p_output, "output"},
    {App::p_preset_name, "preset_name"},
    {App::p_preset_changed, "preset_changed"},
};
// Rows are found by id, so their order is free. This checks only their number: an id entered twice
// in place of another would still compile, and symbol would return an empty string for the one
// left out.
static_assert(std::size(kSymbols) == App::kAutomatable);

// The meter bars in the application's meter order, each the first sample of a detector
// buffer; the output meter reads its detectors eight times up, as the editor's meter does.
struct Meter_Row {
  const char* symbol;
  const char* name;
};

constexpr Meter_Row kMeters[] = {
    {"meter_limiter_gain_lf", "Limiter gain meter LF"},
    {"meter_limiter_gain_hf", "Limiter gain meter HF"},
    {"meter_limiter_in", "Limiter input meter"},
    {"meter_limiter_out", "Limiter output meter"},
    {"meter_overdrive_in", "Overdrive input meter"},
    {"meter_overdrive_out", "Overdrive output meter"},
    {"meter_output_left", "Output meter left"},
    {"meter_output_right", "Output meter right"},
};
// Here the order does matter: row m names the bar that meterLevel reads for the same m.
static_assert(std::size(kMeters) == KX_Lv2_Ports::meterBars);

using Port = KX_Lv2_Ports::Port;
using Type = KX_Lv2_Ports::Type;

Port port_of(Type type, uint32_t index, const char* symbol, const char* name) {
  Port p;
  p.type = type;
  p.index = index;
  p.symbol = symbol;
  p.name = name;
  return p;
}

// The texts of a switch's states, and of an integer's numbers: the speaker types as the
// editor numbers its buttons, the presets by their names.
std::vector<KX_Lv2_Ports::Scale_Point> points_of(const Param& p, App::Param_Id id) {
  std::vector<KX_Lv2_Ports::Scale_Point> points;
  if (p.kind == Param::SWITCH) {
    for (int32_t state : {0, 1}) points.push_back({static_cast<float>(state), p.stateText(state)});
  } else if (id == App::p_preset_name) {
    // Chosen by id ahead of the integer case, so the preset shows names instead of numbers; each
    // value from minimum to maximum must be a valid index into factoryPresets.
    for (int32_t i = p.minimum; i <= p.maximum; ++i)
      points.push_back({static_cast<float>(i), App::factoryPresets[i].display});
  } else if (p.kind == KX_value::INTEGER) {
    // The text is one above the port's value: value 0 reads "1".
    for (int32_t i = p.minimum; i <= p.maximum; ++i) points.push_back({static_cast<float>(i), std::to_string(i + 1)});
  }
  return points;
}

// The port's index is firstParam + id, the slot from which applyChanges reads the value for
// params[id], so the two must keep the same offset.
Port control(const App& app, App::Param_Id id) {
  const Param& p = app.params[id];
  Port port = port_of(Type::control_in, KX_Lv2_Ports::firstParam + id, KX_Lv2_Ports::symbol(id), p.name);
  port.param = id;
  // The start value is whatever the parameter holds at this moment, so it depends on the state of
  // the application handed to table.
  port.start = KX_Lv2_Ports::portValue(p);
  if (p.kind == Param::SWITCH) {
    port.minimum = 0, port.maximum = 1;
    port.toggled = true;
  } else if (p.kind == KX_value::INTEGER) {
    port.minimum = static_cast<float>(p.minimum), port.maximum = static_cast<float>(p.maximum);
    port.integer = port.enumeration = true;
    port.unit = p.label;
  } else {
    // A parameter's low end may be the larger number, while a port's minimum must not exceed its
    // maximum: low 10 and high 2 become 2 to 10.
    port.minimum = std::min(p.low(), p.high()), port.maximum = std::max(p.low(), p.high());
    port.unit = p.label;
  }
  port.points = points_of(p, id);
  return port;
}

}  // namespace

const char* KX_Lv2_Ports::symbol(KX_Application::Param_Id id) {
  for (const Symbol_Row& row : kSymbols)
    if (row.id == id) return row.symbol;
  return "";
}

std::vector<KX_Lv2_Ports::Port> KX_Lv2_Ports::table(const KX_Application& app) {
  std::vector<Port> ports;
  ports.push_back(port_of(Type::audio_in, input, "in", "Input"));
  ports.push_back(port_of(Type::audio_out, left, "out_left", "Left output"));
  ports.push_back(port_of(Type::audio_out, right, "out_right", "Right output"));
  for (int32_t i = 0; i < App::kAutomatable; ++i) ports.push_back(control(app, static_cast<App::Param_Id>(i)));
  for (uint32_t m = 0; m < meterBars; ++m) {
    Port port = port_of(Type::control_out, firstMeter + m, kMeters[m].symbol, kMeters[m].name);
    port.maximum = 1;
    ports.push_back(port);
  }
  return ports;
}

float KX_Lv2_Ports::portValue(const Param& p) {
  if (p.kind == KX_value::FLOAT) return p.load_float();
  if (p.kind == Param::SWITCH) return p.load_int() ? 1.0f : 0.0f;
  return static_cast<float>(p.load_int());
}

// Returns whether the stored word changed, not whether the port did: a value beyond the range that
// is limited to the one already held gives false, and the caller then skips apply.
bool KX_Lv2_Ports::setFromPort(Param& p, float v) {
  const int32_t before = p.load_int();  // the word's bits, whatever its kind
  if (p.kind == KX_value::FLOAT) {
    // std::clamp would let a NaN through, as its comparisons with NaN are false, so the parameter
    // keeps its old value.
    if (std::isnan(v)) return false;
    p.store_float(std::clamp(v, std::min(p.low(), p.high()), std::max(p.low(), p.high())));
    return before != p.load_int();
  }
  if (p.kind == KX_value::INTEGER) {
    // The normalised value in the middle of the number's share, limited as the host's are.
    const double x = (static_cast<double>(v) - p.minimum + 0.5) / (p.maximum - p.minimum + 1.0);
    // With minimum 0 and maximum 3, port value 2 gives 2.5 / 4 = 0.625, halfway through the third
    // quarter. Value 5 gives 1.375 and is limited to 1, value -1 gives -0.125 and is limited to 0,
    // and NaN counts as 0.
    p.setNormalized(std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0));
  } else {
    // A switch's port already runs from 0 to 1, so its value is passed on without scaling.
    p.setNormalized(v);
  }
  return before != p.load_int();
}

// Bars lie in pairs, two to a meter: m = 5 reads bar 1 of meter 2, the overdrive output. m must be
// below meterBars, as nothing checks it here.
float KX_Lv2_Ports::meterLevel(const KX_Application& app, uint32_t m) {
  return app.meterLevels[m / 2].bars[m % 2].load(std::memory_order_relaxed);
}
