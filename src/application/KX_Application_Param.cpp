// The 57 parameters: their table (names, kinds, unit texts, start values, ranges), their
// texts, the host's normalised view, and the one change entry every writer goes through.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/KX_Application.h"

namespace {

using App = KX_Application;
using Param = KX_Application::Param;

constexpr int32_t kInt = KX_value::INTEGER, kFloat = KX_value::FLOAT, kSwitch = Param::SWITCH;

// Copies text into one of a switch's 10-byte fields.
void set_field(char* field, const char* text) {
  // Nine characters at most and the NUL: a longer text is cut, so the off text cannot run into the
  // on text that starts ten bytes later in Param::texts.
  std::snprintf(field, 10, "%s", text);
}

}  // namespace

// One automatable parameter. For a switch the unit is its two state texts, off first. The
// range is a float's values at normalised 0 and 1, which its knob is made to span, or an
// integer's bounds.
struct KX_Application::Param_Row {
  Param_Id id;
  const char* name;
  int32_t kind;
  const char* unit;
  const char* onText;  // switches only
  float start;
  // low may be the larger end: Sustain runs from 0 at normalised 0 to -55 at normalised 1, so a
  // range test must sort the two first.
  float low, high;     // floats and integers
  Param::Action issuer;
};

// describeParams files each row by its id, so the order of rows is free, but their number is not:
// a missing row would still compile, be zero-filled and overwrite params[0]. Preset files hold
// plain values, so narrowing a range makes presetFits refuse files with a value outside it.
const KX_Application::Param_Row KX_Application::paramTable[kAutomatable] = {
    {p_limiter_state, "Limiter state", kSwitch, "Off", "On", 1, 0, 1, &App::issueLimiterState},
    {p_split_frequency, "Split frequency", kFloat, "Hz", nullptr, 600, 200, 1500, &App::issueSimple},
    {p_lf_hf_balance, "LF/HF balance", kFloat, "dB", nullptr, 0, -10, 10, &App::issueBalance},
    {p_amplitude_source, "Amplitude source", kSwitch, "LF", "HF", 0, 0, 1, &App::issueAmplitudeSource},
    {p_limit_lf, "Limit LF", kSwitch, "No", "Yes", 1, 0, 1, &App::issueLimitBand},
    {p_limit_hf, "Limit HF", kSwitch, "No", "Yes", 1, 0, 1, &App::issueLimitBand},
    {p_sustain, "Sustain", kFloat, "dB", nullptr, -6, 0, -55, &App::issueSustain},
    {p_limiter_knee, "Knee", kFloat, " of full", nullptr, 0.8f, 0.05f, 1, &App::issueSimple},
    {p_limiter_output, "Output", kFloat, "dB", nullptr, -6, -40, 0, &App::issueLimiterOutput},
    {p_attack, "Attack", kFloat, "Hz", nullptr, 50, 100, 2, &App::issueSimple},
    {p_release, "Release", kFloat, "Hz", nullptr, 50, 100, 2, &App::issueSimple},
    {p_detector_frequency, "Amplitude detector frequency", kFloat, "Hz", nullptr, 30, 15, 100, &App::issueDetectorFrequency},
    {p_detector_order, "Amplitude detector order", kFloat, "", nullptr, 0, 0, 1, &App::issueSimple},
    {p_compression_predelay, "Compression predelay", kFloat, "x a.d. freq.", nullptr, 1, 0, 2, &App::issuePredelay},
    {p_add_after_distortion, "Add after distortion", kFloat, "dB", nullptr, -10, -50, 0, &App::issueSimple},
    {p_overdrive_state, "Overdrive state", kSwitch, "Off", "On", 1, 0, 1, &App::issueStageSwitch},
    {p_output_level, "Output level", kFloat, "dB", nullptr, -6, -40, 0, &App::issueDriveLevel},
    {p_prefilter_frequency, "Prefilter frequency", kFloat, "Hz", nullptr, 850, 200, 1500, &App::issueSimple},
    {p_prefilter_bandwidth, "Prefilter bandwidth", kFloat, "x freq.", nullptr, 0.2f, 0.1f, 0.6f, &App::issueSimple},
    {p_limit_level, "Limit level", kFloat, "dB", nullptr, -15, 0, -73, &App::issueDriveLevel},
    {p_compensation, "Compensation", kFloat, "", nullptr, 0.01f, 0.001f, 0.06f, &App::issueSimple},
    {p_asymmetry, "Assymetry", kSwitch, "No", "Yes", 0, 0, 1, &App::issueSimpleSwitch},
    {p_overdrive_knee, "Knee", kFloat, "from whole", nullptr, 0.5f, 0.01f, 0.99f, &App::issueSimple},
    {p_equalizer_state, "Equalizer state", kSwitch, "Off", "On", 1, 0, 1, &App::issueStageSwitch},
    {p_lf_level, "LF level", kFloat, "from middle", nullptr, 0, -1, 1, &App::issueSimple},
    {p_mf_level, "MF level", kFloat, "from middle", nullptr, 0, -1, 1, &App::issueSimple},
    {p_hf_level, "HF level", kFloat, "from middle", nullptr, 0, -1, 1, &App::issueSimple},
    {p_middle_frequency, "Middle frequency", kFloat, "Hz", nullptr, 500, 400, 1000, &App::issueMiddle},
    {p_middle_width, "Middel width", kFloat, "x mid. freq.", nullptr, 0.5f, 0.9f, 0.3f, &App::issueMiddle},
    {p_speaker_state, "Speaker state", kSwitch, "Off", "On", 1, 0, 1, &App::issueStageSwitch},
    {p_speaker_type, "Speaker type", kInt, "", nullptr, 0, 0, kSpeakerTypes - 1, &App::issueSpeakerType},
    {p_reverb_state, "Reverb state", kSwitch, "Off", "On", 1, 0, 1, &App::issueReverbState},
    {p_first_delays_length, "First delays length", kFloat, "of max", nullptr, 0.5f, 0, 1, &App::issueRoom},
    {p_first_delays_begin, "First delays begin", kFloat, "of max", nullptr, 0.5f, 0, 1, &App::issueRoom},
    {p_tail_level, "Tail level", kFloat, "of max", nullptr, 0.5f, 0, 1, &App::issueRoom},
    {p_room_amount, "Room amount", kFloat, "dB", nullptr, -12, -40, 0, &App::issueRoom},
    {p_room_tone, "Room tone", kFloat, "Hz", nullptr, 600, 100, 3000, &App::issueSimple},
    {p_room_bandwidth, "Room bandwidth", kFloat, "of room tone", nullptr, 0.5f, 0.1f, 0.6f, &App::issueSimple},
    {p_singing_room, "Singing room", kSwitch, "No", "Yes", 0, 0, 1, &App::issueSimpleSwitch},
    {p_singing, "Singing", kFloat, "of max", nullptr, 0.5f, 0, 200, &App::issueSimple},
    {p_pan, "Pan", kFloat, "", nullptr, 0, -1.3f, 1.3f, &App::issueStereo},
    {p_stereo_extend, "Stereo extend", kFloat, "of max", nullptr, 0, 0, 0.6f, &App::issueStereo},
    {p_output, "Output", kFloat, "dB", nullptr, -1, -50, 6, &App::issueSimple},
    {p_preset_name, "Preset name", kInt, "", nullptr, 0, 0, kPresets - 1, nullptr},
    {p_preset_changed, "Preset changed", kSwitch, "No", "Yes", 0, 0, 1, nullptr},
};

// A parameter with a row here runs its command in apply() in place of an issuer, without the lock
// and the changed mark that apply() gives the others.
struct KX_Application::Command_Row {
  Param_Id id;
  Param::Action command;
};

const KX_Application::Command_Row KX_Application::commandTable[] = {
    {p_preset_name, &App::presetNameChanged},
    {p_preset_changed, &App::presetChangedChanged},
    {p_speaker_1, &App::speakerButtonPressed},
    {p_speaker_2, &App::speakerButtonPressed},
    {p_speaker_3, &App::speakerButtonPressed},
    {p_speaker_4, &App::speakerButtonPressed},
    {p_speaker_5, &App::speakerButtonPressed},
    {p_speaker_6, &App::speakerButtonPressed},
    {p_speaker_7, &App::speakerButtonPressed},
    {p_speaker_8, &App::speakerButtonPressed},
    {p_save, &App::saveButtonPressed},
    {p_load, &App::loadButtonPressed},
    {p_last, &App::lastButtonPressed},
    {p_next, &App::nextButtonPressed},
};

// describeParams leaves NONE on the buttons, which only commandTable lists: they accept no preset
// word, ignore setNormalized and read as 0.
KX_Application::Param::Param() {
  kind = NONE;
  size = -1;
}

// Passes on the value already stored, so a writer stores first and then applies. The cast is
// unchecked: context has to be the KX_Application itself.
void KX_Application::Param::apply(void* context) {
  App& app = *static_cast<App*>(context);
  // Commands take changes_ themselves where they need it. Save and load open a modal dialog, and a
  // lock held here would block the other writers until the user closed it.
  if (command) {
    (app.*command)(*this);
    return;
  }
  // Held until the mark below is done. The mark's command locks changes_ again on this same
  // thread, so the mutex has to be a recursive one.
  const std::scoped_lock one_at_a_time(app.changes_);
  issue(app);
  // The flag is set while start values or a factory preset go in, which do not count as edits.
  if (!app.loading.load(std::memory_order_relaxed)) {
    Param& changed = app.params[p_preset_changed];
    // Stored before apply(), since presetChangedChanged reads it to choose its text. This
    // parameter has a command, so the nested apply() returns early and does not mark itself again.
    changed.store_int(1);
    changed.apply(&app);
  }
}

void KX_Application::Param::issue(KX_Application& app) {
  if (issuer) (app.*issuer)(*this);
}

void KX_Application::Param::printName(char* buffer, size_t size) const {
  std::snprintf(buffer, size, "%s", name);
}

// A switch prints On or Off here whatever its own texts are: Amplitude source at 1 gives "On",
// while printDisplay gives "HF".
void KX_Application::Param::printValue(char* buffer, size_t size) const {
  if (kind == FLOAT)
    std::snprintf(buffer, size, "%f", static_cast<double>(load_float()));
  else if (kind == SWITCH)
    std::snprintf(buffer, size, "%s", load_int() ? "On" : "Off");
  else
    std::snprintf(buffer, size, "%d", load_int());
}

// A switch's label is the start of its texts, so this prints the off text alone; printUnit gives
// both.
void KX_Application::Param::printLabel(char* buffer, size_t size) const {
  std::snprintf(buffer, size, "%s", label);
}

void KX_Application::Param::printDisplay(char* buffer, size_t size) const {
  if (kind == FLOAT)
    std::snprintf(buffer, size, "%f %s", static_cast<double>(load_float()), label);
  else if (kind == INTEGER)
    std::snprintf(buffer, size, "%d %s", load_int(), label);
  else if (kind == SWITCH)
    std::snprintf(buffer, size, "%s", stateText(load_int()));
  else if (size)
    buffer[0] = 0;
}

void KX_Application::Param::printUnit(char* buffer, size_t size) const {
  if (kind == SWITCH)
    std::snprintf(buffer, size, "%s/%s", stateText(0), stateText(1));
  else if (kind == INTEGER || kind == FLOAT)
    std::snprintf(buffer, size, "%s", label);
  else if (size)
    buffer[0] = 0;
}

// Changes the stored value only; the caller still has to apply() it.
void KX_Application::Param::setNormalized(double x) {
  if (kind == FLOAT) {
    // A host that saved the float it read and gives it back wants the value it read: a float
    // cannot tell apart the values between two of its steps, and the mapping would move the
    // value to one of them (-12.8 dB would come back as -12.799999).
    if (x == static_cast<float>(normalized())) return;
    const long double lo = low(), hi = high();
    // Linear between the ends, which serves a downward range as well: Attack, 100 to 2, gives 51
    // at 0.5. The result is narrowed to float only here, at the end.
    store_float(static_cast<float>(lo + static_cast<long double>(x) * (hi - lo)));
  } else if (kind == INTEGER) {
    // Cuts 0 to 1 into equal slots, one for each integer. The fraction just under 1 keeps x = 1 in
    // range: for 0 to 14 it gives 14.999999999, truncated to 14, where a full 1 would give 15.
    store_int(KX_truncate(static_cast<long double>(x) * (maximum - minimum + 0.999999999L) + minimum));
  } else if (kind == SWITCH) {
    store_int(x > 0.5 ? 1 : 0);
  }
}

bool KX_Application::Param::accepts(uint32_t word) const {
  const auto i = static_cast<int32_t>(word);
  if (kind == SWITCH) return i == 0 || i == 1;
  if (kind == INTEGER) return i >= minimum && i <= maximum;
  if (kind != FLOAT) return false;
  float f;
  std::memcpy(&f, &word, sizeof f);
  // Sorted ends are needed for downward ranges: Limit level goes from 0 to -73, so -15 fits only
  // with -73 taken as the lower end. A NaN fails both comparisons.
  return f >= std::min(low_, high_) && f <= std::max(low_, high_);  // neither NaN nor infinity
}

double KX_Application::Param::normalized() const {
  if (kind == FLOAT) {
    const double lo = low(), hi = high();
    return (load_float() - lo) / (hi - lo);
  }
  // The middle of the integer's slot, so that a small rounding by the host cannot tip it into a
  // neighbour: 7 in 0 to 14 gives 7.5 / 15 = 0.5, which setNormalized truncates from just under
  // 7.5 back to 7.
  if (kind == INTEGER) return (load_int() - minimum + 0.5) / (maximum - minimum + 1.0);
  if (kind == SWITCH) return load_int() ? 1.0 : 0.0;
  return 0.0;
}

// Has to run before startParams, which relies on the kinds, issuers and commands set here. Start
// values go straight into the parameters, and nothing is applied yet.
void KX_Application::describeParams() {
  for (const Param_Row& row : paramTable) {
    Param& p = params[row.id];
    p.name = row.name;
    p.kind = row.kind;
    p.issuer = row.issuer;
    p.start = row.start;
    if (row.kind == Param::SWITCH) {
      set_field(p.texts, row.unit);
      set_field(p.texts + 10, row.onText);
      p.label = p.texts;
      p.value.i = static_cast<int32_t>(row.start);
    } else if (row.kind == KX_value::INTEGER) {
      p.label = row.unit;
      p.value.i = static_cast<int32_t>(row.start);
      p.minimum = static_cast<int32_t>(row.low);
      p.maximum = static_cast<int32_t>(row.high);
    } else {
      p.label = row.unit;
      p.value.f = row.start;
      p.low_ = row.low;
      p.high_ = row.high;
    }
  }
  for (const Command_Row& row : commandTable) params[row.id].command = row.command;
}

// Graph and editor follow every start value, then factory preset 0 replaces them.
void KX_Application::startParams() {
  loading.store(true, std::memory_order_relaxed);
  // Applying p_preset_name at its start value 0 also sets presetIndex to 0, through
  // presetNameChanged, and that index picks the preset loaded below.
  for (int32_t i = 0; i < kAutomatable; ++i) params[i].apply(this);
  loading.store(false, std::memory_order_relaxed);
  loadFactoryPresetAtOnce();
}
