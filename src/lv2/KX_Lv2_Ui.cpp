/*
 * Keeps the editor's own application and the host's port values in step through known_, the value
 * last exchanged for each parameter. portEvent() brings a host value in and records it, so that
 * idle() finds no difference and does not echo it. idle() sends what differs from known_, which is
 * how the user's edits get out. A failed build leaves window_ null, and open() then returns false.
 */
#include "lv2/KX_Lv2_Ui.h"

#include <bit>

#include "KX/Wid/Pal.h"
#include "lv2/KX_Lv2_Plugin.h"
#include "plugin/KX_Editor_X11.h"

namespace {

// Compares bits because a NaN is unequal to itself under == and would be sent again at every
// idle().
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

KX_Lv2_Ui::KX_Lv2_Ui(Write write, void* controller)
    : write_(write), controller_(controller) {
  std::lock_guard<std::mutex> hold(KX_Lv2_Plugin::buildLock());
  if (app.build() != KX_OK) return;
  app.presetWait = false;  // a preset stepped to in the editor is sent on; the host's audio goes on
  // Starting values count as known, so the first idle() sends only later changes.
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) known_[i] = KX_Lv2_Ports::portValue(app.params[i]);
  window_ = std::make_unique<KX_Win_X11>(app.editorWidth, app.editorHeight);
}

KX_Lv2_Ui::~KX_Lv2_Ui() {
  // The editor works on app, so it closes before app is destroyed.
  if (window_) KX_Editor_X11::close(app, *window_);
  std::lock_guard<std::mutex> hold(KX_Lv2_Plugin::buildLock());
  app.destroy();
}

bool KX_Lv2_Ui::open(uint32_t parent) {
  return window_ && KX_Editor_X11::open(app, *window_, parent);
}

void KX_Lv2_Ui::portEvent(uint32_t port, float value) {
  if (port >= KX_Lv2_Ports::firstMeter && port < KX_Lv2_Ports::count)
    return showMeter(port - KX_Lv2_Ports::firstMeter, value);
  if (port < KX_Lv2_Ports::firstParam || port >= KX_Lv2_Ports::firstMeter) return;
  const uint32_t i = port - KX_Lv2_Ports::firstParam;
  KX_Application::Param& p = app.params[i];
  // The parameter may already hold this value, for instance 0.7 for a switch that is on. Recording
  // it still matters, as it cancels a pending send of the same value.
  if (!KX_Lv2_Ports::setFromPort(p, value)) {
    known_[i] = KX_Lv2_Ports::portValue(p);
    return;
  }
  app.loading.store(true, std::memory_order_relaxed);
  p.apply(&app);
  app.loading.store(false, std::memory_order_relaxed);
  // Reads the stored value back, since it can differ from the one received: 0.7 turns a switch on
  // and is recorded as 1.
  known_[i] = KX_Lv2_Ports::portValue(p);
}

void KX_Lv2_Ui::showMeter(uint32_t bar, float level) {
  // Two bars share a meter: bar 5 is a line of meter 2.
  KX_Wid_Pal* meter = app.meters[bar / 2];
  if (!meter) return;
  meter->m_ln(&app.meterLines[bar]);
  meter->level(level, KX_Wid_Pal::Paint::now);
}

// Collects first and writes afterwards, so known_ is complete should a write lead the host
// straight back into portEvent().
int KX_Lv2_Ui::idle() {
  float changed[KX_Application::kAutomatable];
  bool any[KX_Application::kAutomatable] = {};
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
    const float v = KX_Lv2_Ports::portValue(app.params[i]);
    if (same_bits(v, known_[i])) continue;
    known_[i] = changed[i] = v;
    any[i] = true;
  }
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i)
    if (any[i]) write_(controller_, KX_Lv2_Ports::firstParam + static_cast<uint32_t>(i), changed[i]);
  return 0;
}
