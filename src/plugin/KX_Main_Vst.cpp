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

// Integers map in double precision from x limited to [0, 1] (NaN as 0), so that no host
// value leaves [minimum, maximum]; a float parameter ignores a value that is not finite.
// Switches and other kinds follow the parameter's own mapping.
bool map_from_host(Param& p, float x) {
  if (p.kind == KX_value::FLOAT && !std::isfinite(x)) return false;
  const bool integer = p.kind == KX_value::INTEGER;
  p.setNormalized(integer ? (std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), 0.0, 1.0)) : x);
  return true;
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

void KX_Main_Vst::open() {
  if (application.soundpipe) application.soundpipe->reset_all();
}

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
  std::lock_guard<std::mutex> hold(changes);
  Param* p = automatable(index);
  if (p && map_from_host(*p, value)) p->apply(&application);
}

float KX_Main_Vst::getParameter(int32_t index) {
  std::lock_guard<std::mutex> hold(changes);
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
  char name[128] = "";
  if (p) p->printName(name, sizeof name);
  put_cut(text, kParamText, name);
}

void KX_Main_Vst::getParameterDisplay(int32_t index, char* text) {
  const Param* p = automatable(index);
  char display[128] = "";
  std::unique_lock<std::mutex> hold(changes);
  if (p) p->printDisplay(display, sizeof display);
  hold.unlock();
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
