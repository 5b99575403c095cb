/*
 * Wraps one application object for the command line, turning option text into preset loads and
 * parameter values, and parameter values back into text. Text that does not fit throws Failure
 * before the parameter it names is changed. The calls build on each other: the error sink first,
 * then construction, set_up and start_settled.
 */
#include "amplifier.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "KX_cfuncs.h"

namespace {

// Goes up with each report and is never reset, so it counts for the whole process, not for one
// amplifier.
int g_reports = 0;

void report_to_stderr(const char* text, const char* caption) {
  ++g_reports;
  std::fprintf(stderr, "tessel: %s: %s\n", caption, text);
}

// The sizes are compared first because std::equal with three iterators would read past the end of
// a shorter second text. The unsigned char parameters keep std::tolower defined for bytes above
// 127.
bool same_text(const std::string& a, const char* b) {
  const std::string other = b;
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The size test also keeps the subtraction from wrapping; a bare ".zorv" does not count as a file.
bool is_preset_file(const std::string& s) { return s.size() > 5 && same_text(s.substr(s.size() - 5), ".zorv"); }

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

int32_t switch_state(const KX_Application::Param& p, const std::string& text) {
  for (int32_t state : {0, 1})
    if (same_text(text, p.stateText(state)) || text == std::to_string(state)) return state;
  throw Failure(std::string("the value of \"") + p.name + "\" must be " + p.stateText(0) + " or " + p.stateText(1) +
                " (or 0 or 1), not \"" + text + "\"");
}

}  // namespace

void install_error_sink() { KX_set_error_sink(&report_to_stderr); }
int reported_errors() { return g_reports; }

Amplifier::Amplifier(int32_t rate) : app_(std::make_unique<KX_Application>()) {
  app_->presetWait = false;  // nobody listens while the tool loads a preset
  app_->build();
  // setSampleRate takes no argument, so the rate has to be in place before the call.
  app_->sampleRate = rate;
  app_->setSampleRate();
  if (reported_errors()) throw Failure("the amplifier could not be built");
}

// Runs while app_ still holds the object; the unique_ptr frees it after this body.
Amplifier::~Amplifier() { app_->destroy(); }

void Amplifier::set_up(const Args& args) {
  const std::string preset = args.value("preset", "");
  if (!preset.empty()) load_preset(*app_, preset);
  // Of two assignments to one parameter the later stands.
  for (const std::string& assignment : args.values("set")) set(assignment);
}

void load_preset(KX_Application& app, const std::string& which) {
  if (is_preset_file(which)) {
    if (const char* message = app.readPresetFrom(which.c_str())) throw Failure(which + ": " + message);
    return;
  }
  int32_t index = -1;
  // A number outside the range throws here, so the test for -1 below catches names alone.
  if (all_digits(which)) {
    index = parse_integer(which, "--preset", 0, KX_Application::kPresets - 1);
  } else {
    for (int32_t i = 0; i < KX_Application::kPresets; ++i)
      if (same_text(which, KX_Application::factoryPresets[i].display)) index = i;
  }
  if (index < 0) throw Failure("unknown preset \"" + which + "\" (tessel presets lists them; a file must end in .zorv)");
  app.presetIndex = index;
  app.loadFactoryPreset();
}

void Amplifier::set(const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw Failure("--set wants PARAMETER=VALUE, not \"" + assignment + "\"");
  KX_Application::Param& p = app_->params[find_param(*app_, assignment.substr(0, equals))];
  const std::string text = assignment.substr(equals + 1), what = std::string("the value of \"") + p.name + "\"";
  if (p.kind == KX_Application::Param::SWITCH) {
    p.value.i = switch_state(p, text);
  } else if (p.kind == KX_value::INTEGER) {
    p.value.i = parse_integer(text, what.c_str(), p.minimum, p.maximum);
  } else {
    // A range may run downwards: with low 0 and high -55 the bounds become -55 and 0, where the
    // unsorted pair would refuse every value.
    p.value.f = parse_float(text, what.c_str(), std::min(p.low(), p.high()), std::max(p.low(), p.high()));
  }
  p.apply(app_.get());
}

// Has to follow set_up, since a block switched after this silent call would crossfade within the
// real output.
void Amplifier::start_settled() {
  app_->fadeCounter.store(KX_Application::kFadeChunks + 1, std::memory_order_relaxed);
  std::vector<float> silence(static_cast<size_t>(app_->blockLength)), left(silence.size()), right(silence.size());
  app_->process(silence.data(), left.data(), right.data(), app_->blockLength);
}

int32_t find_param(const KX_Application& app, const std::string& name) {
  if (all_digits(name)) return parse_integer(name, "a parameter number", 0, KX_Application::kAutomatable - 1);
  // Collecting every match, not just the first, lets an ambiguous name be refused: found at 3 and
  // 7, it suggests --set 7=VALUE.
  std::vector<int32_t> found;
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i)
    if (same_text(name, app.params[i].name)) found.push_back(i);
  if (found.empty()) throw Failure("unknown parameter \"" + name + "\" (tessel params lists them)");
  if (found.size() > 1)
    throw Failure("\"" + name + "\" names parameters " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                  ": give the number instead, as in --set " + std::to_string(found[1]) + "=VALUE");
  return found[0];
}

std::string value_text(const KX_Application::Param& p) {
  if (p.kind == KX_Application::Param::SWITCH) return p.stateText(p.value.i ? 1 : 0);
  if (p.kind == KX_value::INTEGER) return std::to_string(p.value.i);
  return number_text(p.value.f);
}

std::string kind_text(const KX_Application::Param& p) {
  if (p.kind == KX_Application::Param::SWITCH) return "switch";
  return p.kind == KX_value::INTEGER ? "integer" : "float";
}

// Keeps the parameter's own direction, so a downward range reads "0 to -55" although set sorts the
// ends.
std::string range_text(const KX_Application::Param& p) {
  if (p.kind == KX_Application::Param::SWITCH) return std::string(p.stateText(0)) + "/" + p.stateText(1);
  if (p.kind == KX_value::INTEGER) return std::to_string(p.minimum) + " to " + std::to_string(p.maximum);
  return number_text(p.low()) + " to " + number_text(p.high());
}
