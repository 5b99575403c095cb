// The 57 parameters: their table (names, kinds, unit texts, start values), their texts, the
// host's normalised view, and the one change entry every writer goes through.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KX/Wid.h"
#include "application/KX_Application.h"

namespace {

using App = KX_Application;
using Param = KX_Application::Param;

constexpr int32_t INT = KX_value::INTEGER, FLT = KX_value::FLOAT, SW = Param::SWITCH;

// One automatable parameter. For a switch the unit is its two state texts, off first.
struct Row {
  const char* name;
  int32_t kind;
  const char* unit;
  const char* on_text;  // switches only
  float start;
  Param::Action issuer;
};

// The knob of each float parameter gives its range; the integer bounds are set below.
const Row kRows[App::kAutomatable] = {
    {"Limiter state", SW, "Off", "On", 1, &App::issueLimiterState},
    {"Split frequency", FLT, "Hz", nullptr, 600, &App::issueSimple},
    {"LF/HF balance", FLT, "dB", nullptr, 0, &App::issueBalance},
    {"Amplitude source", SW, "LF", "HF", 0, &App::issueAmplitudeSource},
    {"Limit LF", SW, "No", "Yes", 1, &App::issueLimitBand},
    {"Limit HF", SW, "No", "Yes", 1, &App::issueLimitBand},
    {"Sustain", FLT, "dB", nullptr, -6, &App::issueSustain},
    {"Knee", FLT, " of full", nullptr, 0.8f, &App::issueSimple},
    {"Output", FLT, "dB", nullptr, -6, &App::issueLimiterOutput},
    {"Attack", FLT, "Hz", nullptr, 50, &App::issueSimple},
    {"Release", FLT, "Hz", nullptr, 50, &App::issueSimple},
    {"Amplitude detector frequency", FLT, "Hz", nullptr, 30, &App::issueDetectorFrequency},
    {"Amplitude detector order", FLT, "", nullptr, 0, &App::issueSimple},
    {"Compression predelay", FLT, "x a.d. freq.", nullptr, 1, &App::issuePredelay},
    {"Add after distortion", FLT, "dB", nullptr, -10, &App::issueSimple},
    {"Overdrive state", SW, "Off", "On", 1, &App::issueStageSwitch},
    {"Output level", FLT, "dB", nullptr, -6, &App::issueDriveLevel},
    {"Prefilter frequency", FLT, "Hz", nullptr, 850, &App::issueSimple},
    {"Prefilter bandwidth", FLT, "x freq.", nullptr, 0.2f, &App::issueSimple},
    {"Limit level", FLT, "dB", nullptr, -15, &App::issueDriveLevel},
    {"Compensation", FLT, "", nullptr, 0.01f, &App::issueSimple},
    {"Assymetry", SW, "No", "Yes", 0, &App::issueSimpleSwitch},
    {"Knee", FLT, "from whole", nullptr, 0.5f, &App::issueSimple},
    {"Equalizer state", SW, "Off", "On", 1, &App::issueStageSwitch},
    {"LF level", FLT, "from middle", nullptr, 0, &App::issueSimple},
    {"MF level", FLT, "from middle", nullptr, 0, &App::issueSimple},
    {"HF level", FLT, "from middle", nullptr, 0, &App::issueSimple},
    {"Middle frequency", FLT, "Hz", nullptr, 500, &App::issueMiddle},
    {"Middel width", FLT, "x mid. freq.", nullptr, 0.5f, &App::issueMiddle},
    {"Speaker state", SW, "Off", "On", 1, &App::issueStageSwitch},
    {"Speaker type", INT, "", nullptr, 0, &App::issueSpeakerType},
    {"Reverb state", SW, "Off", "On", 1, &App::issueReverbState},
    {"First delays length", FLT, "of max", nullptr, 0.5f, &App::issueRoom},
    {"First delays begin", FLT, "of max", nullptr, 0.5f, &App::issueRoom},
    {"Tail level", FLT, "of max", nullptr, 0.5f, &App::issueRoom},
    {"Room amount", FLT, "dB", nullptr, -12, &App::issueRoom},
    {"Room tone", FLT, "Hz", nullptr, 600, &App::issueSimple},
    {"Room bandwidth", FLT, "of room tone", nullptr, 0.5f, &App::issueSimple},
    {"Singing room", SW, "No", "Yes", 0, &App::issueSimpleSwitch},
    {"Singing", FLT, "of max", nullptr, 0.5f, &App::issueSimple},
    {"Pan", FLT, "", nullptr, 0, &App::issueStereo},
    {"Stereo extend", FLT, "of max", nullptr, 0, &App::issueStereo},
    {"Output", FLT, "dB", nullptr, -1, &App::issueSimple},
    {"Preset name", INT, "", nullptr, 0, nullptr},
    {"Preset changed", SW, "No", "Yes", 0, nullptr},
};

// Copies text into one of a switch's 10-byte fields.
void set_field(char* field, const char* text) {
  std::snprintf(field, 10, "%s", text);
}

}  // namespace

KX_Application::Param::Param() {
  kind = NONE;
  size = -1;
}

void KX_Application::Param::apply(void* context) {
  App& app = *static_cast<App*>(context);
  if (command) {
    (app.*command)(*this);
    return;
  }
  issue(app);
  if (!app.loading.load(std::memory_order_relaxed)) {
    Param& changed = app.params[44];
    changed.value.i = 1;
    changed.apply(&app);
  }
}

void KX_Application::Param::issue(KX_Application& app) {
  if (issuer) (app.*issuer)(*this);
}

void KX_Application::Param::printName(char* buffer, size_t size) const {
  std::snprintf(buffer, size, "%s", name);
}

void KX_Application::Param::printValue(char* buffer, size_t size) const {
  if (kind == FLOAT)
    std::snprintf(buffer, size, "%f", static_cast<double>(value.f));
  else if (kind == SWITCH)
    std::snprintf(buffer, size, "%s", value.i ? "On" : "Off");
  else
    std::snprintf(buffer, size, "%d", value.i);
}

void KX_Application::Param::printLabel(char* buffer, size_t size) const {
  std::snprintf(buffer, size, "%s", label);
}

void KX_Application::Param::printDisplay(char* buffer, size_t size) const {
  if (kind == FLOAT)
    std::snprintf(buffer, size, "%f %s", static_cast<double>(value.f), label);
  else if (kind == INTEGER)
    std::snprintf(buffer, size, "%d %s", value.i, label);
  else if (kind == SWITCH)
    std::snprintf(buffer, size, "%s", stateText(value.i));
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

float KX_Application::Param::low() const {
  return widget ? widget->minimum.load(std::memory_order_relaxed) : 0.0f;
}

float KX_Application::Param::high() const {
  return widget ? widget->maximum.load(std::memory_order_relaxed) : 0.0f;
}

void KX_Application::Param::setNormalized(double x) {
  if (kind == FLOAT) {
    const long double lo = low(), hi = high();
    value.f = static_cast<float>(lo + static_cast<long double>(x) * (hi - lo));
  } else if (kind == INTEGER) {
    value.i = KX_truncate(static_cast<long double>(x) * (maximum - minimum + 0.999999999L) + minimum);
  } else if (kind == SWITCH) {
    value.i = x > 0.5 ? 1 : 0;
  }
}

double KX_Application::Param::normalized() const {
  if (kind == FLOAT) {
    const double lo = low(), hi = high();
    return (value.f - lo) / (hi - lo);
  }
  if (kind == INTEGER) return (value.i - minimum + 0.5) / (maximum - minimum + 1.0);
  if (kind == SWITCH) return value.i ? 1.0 : 0.0;
  return 0.0;
}

void KX_Application::setUpParams() {
  for (int32_t i = 0; i < kAutomatable; ++i) {
    const Row& row = kRows[i];
    Param& p = params[i];
    p.name = row.name;
    p.kind = row.kind;
    p.issuer = row.issuer;
    p.start = row.start;
    if (row.kind == Param::SWITCH) {
      set_field(p.texts, row.unit);
      set_field(p.texts + 10, row.on_text);
      p.label = p.texts;
      p.value.i = static_cast<int32_t>(row.start);
    } else if (row.kind == KX_value::INTEGER) {
      p.label = row.unit;
      p.value.i = static_cast<int32_t>(row.start);
    } else {
      p.label = row.unit;
      p.value.f = row.start;
    }
  }
  params[30].minimum = 0;
  params[30].maximum = kSpeakerTypes - 1;
  params[43].minimum = 0;
  params[43].maximum = kPresets - 1;

  params[43].command = &App::presetNameChanged;
  params[44].command = &App::presetChangedChanged;
  for (int32_t i = 45; i <= 52; ++i) params[i].command = &App::speakerButtonPressed;
  params[53].command = &App::saveButtonPressed;
  params[54].command = &App::loadButtonPressed;
  params[55].command = &App::lastButtonPressed;
  params[56].command = &App::nextButtonPressed;

  loading.store(true, std::memory_order_relaxed);
  for (int32_t i = 0; i < kAutomatable; ++i) params[i].apply(this);
  loading.store(false, std::memory_order_relaxed);
  loadFactoryPreset();
}
