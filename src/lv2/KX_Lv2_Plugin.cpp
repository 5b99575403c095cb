#include "lv2/KX_Lv2_Plugin.h"

#include <bit>
#include <cstdint>

#include "KX/Soundpipe.h"

std::mutex& KX_Lv2_Plugin::buildLock() {
  static std::mutex lock;
  return lock;
}

KX_Lv2_Plugin::KX_Lv2_Plugin(double rate) {
  // A rate whose oversampled clock (eight times it) would not fit 32 bits is no rate.
  if (!(rate >= 1.0 && rate <= INT32_MAX / 8)) return;
  std::lock_guard<std::mutex> hold(buildLock());
  if (app.build() != KX_OK) return;
  app.sampleRate = static_cast<int32_t>(rate);
  app.setSampleRate();
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) seen_[i] = KX_Lv2_Ports::portValue(app.params[i]);
  built_ = true;
}

KX_Lv2_Plugin::~KX_Lv2_Plugin() {
  std::lock_guard<std::mutex> hold(buildLock());
  app.destroy();
}

void KX_Lv2_Plugin::connect(uint32_t port, void* data) {
  if (port < KX_Lv2_Ports::count) ports_[port] = static_cast<float*>(data);
}

void KX_Lv2_Plugin::activate() {
  if (app.soundpipe) app.soundpipe->reset_all();
}

// A port whose value differs in any bit from the one last seen is a change; it is applied
// through the parameter's own operation, which makes the graph follow. The ports own the
// preset's change mark as they own every value: it is not set by the changes themselves.
void KX_Lv2_Plugin::applyChanges() {
  app.loading.store(true, std::memory_order_relaxed);
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
    const float* port = ports_[KX_Lv2_Ports::firstParam + i];
    if (!port || std::bit_cast<uint32_t>(*port) == std::bit_cast<uint32_t>(seen_[i])) continue;
    seen_[i] = *port;
    KX_Application::Param& p = app.params[i];
    if (KX_Lv2_Ports::setFromPort(p, seen_[i])) p.apply(&app);
  }
  app.loading.store(false, std::memory_order_relaxed);
}

void KX_Lv2_Plugin::run(uint32_t frames) {
  applyChanges();
  // The application cuts the call into chunks of its own block length; a missing input is
  // silence, a missing output is not written.
  const auto n = static_cast<int32_t>(std::min<uint32_t>(frames, INT32_MAX));
  app.process(ports_[KX_Lv2_Ports::input], ports_[KX_Lv2_Ports::left], ports_[KX_Lv2_Ports::right], n);
  for (uint32_t m = 0; m < KX_Lv2_Ports::meterBars; ++m)
    if (float* out = ports_[KX_Lv2_Ports::firstMeter + m]) *out = KX_Lv2_Ports::meterLevel(app, m);
}
