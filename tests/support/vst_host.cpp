/*
 * Loads a plugin module, creates an effect through its entry and drives it by dispatcher and
 * processReplacing calls, while the callback logs what the plugin asks. Vst_Module::path must be
 * set before a module is constructed, and the module must outlive its instances, whose functions
 * live in it. Guarded buffers, a reproducible input phrase and a bitwise hash then show stray
 * writes and differing renders.
 */
#include "vst_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

std::string Vst_Module::path;
std::vector<Host_Calls::Call> Host_Calls::calls;
intptr_t Host_Calls::version_answer = kx_vst::interface_version;

namespace {

std::mutex g_calls_lock;  // instances may be created on several threads at once

// A quiet NaN with a payload of our own: what the guard samples hold.
constexpr uint32_t kGuardBits = 0x7FC0DEADu;
float guard_sample() {
  float f;
  std::memcpy(&f, &kGuardBits, 4);
  return f;
}
// Compares bits, because a NaN is unequal even to itself.
bool is_guard(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits == kGuardBits;
}

}  // namespace

#ifdef _WIN32
Vst_Module::Vst_Module() : handle_(LoadLibraryA(path.c_str())) {}
Vst_Module::~Vst_Module() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}
Vst_Entry Vst_Module::entry(const char* name) const {
  // Through void (*)(): GetProcAddress's own type is a placeholder.
  return reinterpret_cast<Vst_Entry>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
}
#else
// RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
// RTLD_LOCAL keeps the module's symbols from resolving those of objects loaded later.
Vst_Module::Vst_Module() : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
Vst_Module::~Vst_Module() {
  if (handle_) dlclose(handle_);
}
Vst_Entry Vst_Module::entry(const char* name) const {
  return reinterpret_cast<Vst_Entry>(dlsym(handle_, name));
}
#endif

intptr_t KX_VST_CALL Host_Calls::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void*,
                                          float) {
  std::lock_guard<std::mutex> hold(g_calls_lock);
  calls.push_back({effect, opcode, index, value});
  return opcode == kx_vst::host_version ? version_answer : 0;
}

Vst_Instance::Vst_Instance(const Vst_Module& module, const char* entry, KX_Vst_Host host) {
  // effect stays null when the entry is missing or returns null. close accepts that; dispatch, set
  // and get need an effect.
  if (Vst_Entry main = module.entry(entry)) effect = main(host);
}

intptr_t Vst_Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Vst_Instance::close() {
  if (effect) dispatch(kx_vst::op_close);
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  effect = nullptr;
}

Vst_Instance::Text Vst_Instance::text(int32_t opcode, int32_t index, size_t size, intptr_t value) {
  constexpr size_t kGuard = 32;
  constexpr unsigned char kMark = 0xA5;
  // For a size of 8 this is 72 bytes: the plugin gets the address of byte 32, and bytes 0 to 31
  // and 40 to 71 must keep the mark.
  std::vector<unsigned char> store(size + 2 * kGuard, kMark);
  Text t;
  t.result = dispatch(opcode, index, value, store.data() + kGuard);
  for (size_t i = 0; i < kGuard; ++i) t.intact = t.intact && store[i] == kMark && store[kGuard + size + i] == kMark;
  t.bytes.assign(store.begin() + kGuard, store.begin() + kGuard + static_cast<std::ptrdiff_t>(size));
  // strnlen stops at size, so an answer without a terminator gives the whole buffer and never
  // reads the guard.
  if (t.intact) t.text.assign(reinterpret_cast<const char*>(t.bytes.data()), strnlen(reinterpret_cast<const char*>(t.bytes.data()), size));
  return t;
}

void Vst_Instance::start(float rate, int32_t block) {
  // The rate travels in the float argument, the block size in value; both are set before
  // processing is resumed.
  dispatch(kx_vst::op_set_sample_rate, 0, 0, nullptr, rate);
  dispatch(kx_vst::op_set_block_size, 0, block);
  dispatch(kx_vst::op_open);
  dispatch(kx_vst::op_mains_changed, 0, 1);
}

void Vst_Instance::render(const std::vector<float>& input, std::vector<float>& left, std::vector<float>& right,
                          int32_t cut) {
  const auto n = static_cast<int32_t>(input.size());
  left.assign(input.size(), 0.0f);
  right.assign(input.size(), 0.0f);
  for (int32_t at = 0; at < n; at += cut) {
    float* in[1] = {const_cast<float*>(input.data()) + at};
    float* out[2] = {left.data() + at, right.data() + at};
    // The last call is shorter when cut does not divide n: 1000 frames at 512 give 512 and 488.
    effect->processReplacing(effect, in, out, std::min(cut, n - at));
  }
}

void Vst_Instance::restore(const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); ++i) set(static_cast<int32_t>(i), values[i]);
}

Guarded_outputs::Guarded_outputs(int32_t frames) : frames_(frames) {
  for (int c = 0; c < 2; ++c) {
    // The frames between the guards start as NaN too, so all_finite also fails on a sample the
    // plugin never wrote.
    store_[c].assign(static_cast<size_t>(frames + 2 * kGuard), guard_sample());
    outputs[c] = store_[c].data() + kGuard;
  }
}

bool Guarded_outputs::guards_intact() const {
  for (const auto& s : store_)
    for (int32_t i = 0; i < kGuard; ++i)
      if (!is_guard(s[static_cast<size_t>(i)]) || !is_guard(s[static_cast<size_t>(kGuard + frames_ + i)])) return false;
  return true;
}

bool Guarded_outputs::all_finite() const {
  for (int c = 0; c < 2; ++c)
    for (int32_t i = 0; i < frames_; ++i)
      if (!std::isfinite(outputs[c][i])) return false;
  return true;
}

float phrase_sample(int64_t k) {
  if (k < 0) return 0.0f;
  constexpr int64_t kNote = 12000;  // a pluck every quarter second at 48 kHz
  const int64_t note = k / kNote, t = k % kNote;
  // Five pitches in turn, with periods of 97, 138, 179, 220 and 261 samples, about 495 down to 184
  // Hz at 48 kHz.
  const int64_t period = 97 + 41 * (note % 5);
  // A triangle and its octave from the phase, a decaying envelope and a little pick noise.
  const double phase = static_cast<double>(t % period) / static_cast<double>(period);
  // Rises from -1 at phase 0 to 1 at 0.5, then falls back.
  const double tri = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
  // A square wave; integer division makes its period 48 samples when the note's is 97.
  const double octave = t % (period / 2) < period / 4 ? 0.3 : -0.3;
  const double envelope = static_cast<double>(kNote - t) / static_cast<double>(kNote);
  const uint64_t hash = (static_cast<uint64_t>(k) * 2654435761u) & 0xFFFFFFFFu;
  // The hash's top 24 bits scale to the range from -0.25 up to 0.25, for the first 200 samples of
  // a note. They depend on k alone, so the noise repeats exactly.
  const double pick = t < 200 ? (static_cast<double>(hash >> 8) / 16777216.0 - 0.5) * 0.5 : 0.0;
  return static_cast<float>(0.4 * envelope * envelope * (tri + octave) + pick);
}

// thread_ is the last member declared, so stop_ and calls_ exist before the thread reads them. The
// instance must outlive the thread.
Vst_Audio_Thread::Vst_Audio_Thread(Vst_Instance& v)
    : thread_([this, &v] {
        const std::vector<float> in = guitar_phrase(256);
        std::vector<float> l(256), r(256);
        float* ins[1] = {const_cast<float*>(in.data())};
        float* outs[2] = {l.data(), r.data()};
        while (!stop_.load(std::memory_order_relaxed)) {
          v.effect->processReplacing(v.effect, ins, outs, 256);
          calls_.fetch_add(1, std::memory_order_relaxed);
        }
      }) {}

void Vst_Audio_Thread::stop() {
  stop_.store(true, std::memory_order_relaxed);
  // The joinable test lets the destructor call stop again after an explicit stop.
  if (thread_.joinable()) thread_.join();
}

std::vector<float> guitar_phrase(int32_t frames) {
  std::vector<float> x(static_cast<size_t>(std::max(frames, 0)));
  for (size_t k = 0; k < x.size(); ++k) x[k] = phrase_sample(static_cast<int64_t>(k));
  return x;
}

uint64_t output_hash(const std::vector<float>& left, const std::vector<float>& right) {
  uint64_t h = 14695981039346656037ull;  // the FNV-1a offset basis
  for (const auto* channel : {&left, &right})
    for (float v : *channel) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      // Bytes are taken low first by shifting, so the hash does not depend on the machine's byte
      // order; 0.0 and -0.0 hash differently.
      for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
  return h;
}
