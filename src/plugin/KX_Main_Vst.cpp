#include "plugin/KX_Main_Vst.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "KX/Soundpipe.h"
#include "plugin/KX_Main_Vst_Editor.h"

#ifndef TESSEL_VENDOR
#error "TESSEL_VENDOR: the vendor text is a build setting"
#endif

const char* const KX_Main_Vst::vendor = TESSEL_VENDOR;

namespace {

using Param = KX_Application::Param;

// Hosts pass 8 bytes for parameter texts, 24 for program names, 32 for the effect name and
// 64 for the vendor and product strings.
constexpr size_t kParamText = kx_vst::param_text_size;
constexpr size_t kProgramText = kx_vst::program_name_size;
constexpr size_t kEffectNameText = 32;
constexpr size_t kIdentityText = kx_vst::identity_size;
static_assert(sizeof(TESSEL_VENDOR) <= kIdentityText, "the vendor text must fit the host's buffer");
static_assert(sizeof(KX_Main_Vst::kProgramName) <= kProgramText);

// The application's graph and editor are built through process-wide state (the soundpipe that
// new blocks join, the interpreter's special word): a host that creates or deletes instances
// on several threads at once must not interleave two builds.
std::mutex g_build_lock;

// Clears the host's `size` bytes and writes at most size - 1 characters of a text formatted
// beforehand into a scratch buffer: longer texts are cut, and every text ends with a NUL.
void put_cut(char* out, size_t size, const char* text) {
  std::memset(out, 0, size);
  std::memcpy(out, text, std::min(std::strlen(text), size - 1));
}

// Identity strings go whole (with their NUL) and no byte further: they fit the host's
// buffer, which may be no longer than that.
void put_whole(char* out, size_t size, const char* text) {
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// A host value that is not a number changes nothing, whatever the kind (a NaN would turn a
// switch off and choose preset 0); a float parameter also ignores infinities. Integers map in
// double precision from x limited to [0, 1], so that no host value leaves [minimum, maximum].
// Switches and other kinds follow the parameter's own mapping.
bool map_from_host(Param& p, float x) {
  if (std::isnan(x) || (p.kind == KX_value::FLOAT && !std::isfinite(x))) return false;
  const bool integer = p.kind == KX_value::INTEGER;
  p.setNormalized(integer ? std::clamp(static_cast<double>(x), 0.0, 1.0) : x);
  return true;
}

// Hosts that keep settings by name see at most seven characters of it, and where the cut
// names of several parameters meet, such a host gives all of them the value of the last one.
// Each of the others has a short name of its own; the last keeps its cut name, under which
// those hosts have kept its value. Every other parameter's short name is its name cut. (The
// comments give the cut a group shares and the parameter that keeps it.)
struct Host_Name {
  KX_Application::Param_Id param;
  const char* name;
};
constexpr Host_Name kHostNames[] = {
    {KX_Application::p_amplitude_source, "Amp src"},     // "Amplitu": 12
    {KX_Application::p_detector_frequency, "Det frq"},
    {KX_Application::p_limit_lf, "LimitLF"},             // "Limit l" in any letter case: 19
    {KX_Application::p_limiter_knee, "LimKnee"},         // "Knee": 22
    {KX_Application::p_limiter_output, "LimOut"},        // "Output" (and "Output "): 42
    {KX_Application::p_output_level, "OD out"},
    {KX_Application::p_prefilter_frequency, "Pre frq"},  // "Prefilt": 18
    {KX_Application::p_speaker_state, "Spk on"},         // "Speaker": 30
    {KX_Application::p_first_delays_length, "1st len"},  // "First d": 33
    {KX_Application::p_singing_room, "Sng rm"},          // "Singing": 39
    {KX_Application::p_preset_name, "Prs nam"},          // "Preset ": 44
};

const char* host_name(const Param& p, int32_t index) {
  for (const Host_Name& h : kHostNames)
    if (h.param == index) return h.name;
  return p.name;
}

}  // namespace

KX_Main_Vst::KX_Main_Vst(KX_Vst_Host h) : AudioEffectX(h, kPrograms, kParams) {
  {
    std::lock_guard<std::mutex> hold(g_build_lock);
    built_ = application.build();
  }
  if (!built()) return;
  callHost(kx_vst::host_size_window, application.editorWidth, application.editorHeight);
  setNumInputs(kInputs);
  setNumOutputs(kOutputs);
  setUniqueID(kUniqueID);
  canProcessReplacing();
  setEditor(new KX_Main_Vst_Editor(this));
}

KX_Main_Vst::~KX_Main_Vst() {
  // An editor still open stops taking events and painting before its widgets go: on Linux
  // its interface thread runs beside the host's.
  if (editor) editor->close();
  std::lock_guard<std::mutex> hold(g_build_lock);
  application.destroy();
}

void KX_Main_Vst::open() { application.restart(); }

// A host that stops and starts its audio (a transport restart, a device change) expects no
// sound from before: whatever the graph rang with, or held from a burst, is cleared.
void KX_Main_Vst::resume() { application.restart(); }

void KX_Main_Vst::setSampleRate(float rate) {
  // A rate that is not a positive number of samples per second leaves the current one, as
  // does one whose oversampled clock (eight times the rate) would not fit 32 bits.
  const double r = rate;
  if (!(r >= 1.0 && r <= INT32_MAX / 8)) return;
  application.sampleRate = static_cast<int32_t>(rate);
  application.setSampleRate();
}

void KX_Main_Vst::processReplacing(float** inputs, float** outputs, int32_t frames) {
  // The application takes a missing input as silence and writes no missing output.
  application.process(inputs ? inputs[0] : nullptr, outputs ? outputs[0] : nullptr, outputs ? outputs[1] : nullptr,
                      frames);
}

Param* KX_Main_Vst::automatable(int32_t index) {
  return index >= 0 && index < kParams ? &application.params[index] : nullptr;
}

void KX_Main_Vst::setParameter(int32_t index, float value) {
  Param* p = automatable(index);
  if (p && map_from_host(*p, value)) p->apply(&application);
}

float KX_Main_Vst::getParameter(int32_t index) {
  const Param* p = automatable(index);
  return p ? static_cast<float>(p->normalized()) : 0.0f;
}

void KX_Main_Vst::getProgramName(char* name) { put_cut(name, kProgramText, kProgramName); }

bool KX_Main_Vst::getProgramNameIndexed(int32_t, int32_t, char* text) {
  put_cut(text, kProgramText, kProgramName);
  return true;
}

void KX_Main_Vst::getParameterName(int32_t index, char* text) {
  const Param* p = automatable(index);
  put_cut(text, kParamText, p ? host_name(*p, index) : "");
}

bool KX_Main_Vst::getParameterProperties(int32_t index, VstParameterProperties* properties) {
  const Param* p = automatable(index);
  if (!p) return false;
  VstParameterProperties& out = *properties;
  out = {};
  put_cut(out.label, sizeof out.label, p->name);
  getParameterName(index, out.shortLabel);
  static_assert(sizeof out.shortLabel == kParamText);
  if (p->kind == Param::SWITCH || p->kind == KX_value::INTEGER) {
    const bool on_off = p->kind == Param::SWITCH;
    out.flags = kx_vst::parameter_uses_integer_min_max | kx_vst::parameter_uses_int_step |
                (on_off ? kx_vst::parameter_is_switch : 0);
    out.minInteger = on_off ? 0 : p->minimum;
    out.maxInteger = on_off ? 1 : p->maximum;
    out.stepInteger = out.largeStepInteger = 1;
  }
  return true;
}

void KX_Main_Vst::getParameterDisplay(int32_t index, char* text) {
  const Param* p = automatable(index);
  char display[128] = "";
  if (p) p->printDisplay(display, sizeof display);
  put_cut(text, kParamText, display);
}

void KX_Main_Vst::getParameterLabel(int32_t index, char* text) {
  const Param* p = automatable(index);
  char unit[128] = "";
  if (p) p->printUnit(unit, sizeof unit);
  put_cut(text, kParamText, unit);
}

bool KX_Main_Vst::getEffectName(char* text) {
  put_whole(text, kEffectNameText, KX_Application::effectName);
  return true;
}

bool KX_Main_Vst::getVendorString(char* text) {
  put_whole(text, kIdentityText, vendor);
  return true;
}

bool KX_Main_Vst::getProductString(char* text) {
  put_whole(text, kIdentityText, KX_Application::productTitle);
  return true;
}
