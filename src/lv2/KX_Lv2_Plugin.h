// The amplifier as an LV2 plugin instance: the application, the host's port buffers, and the
// port values last seen, so that each run applies only what the host changed.
#pragma once

#include <cstdint>
#include <mutex>

#include "application/KX_Application.h"
#include "lv2/KX_Lv2_Ports.h"

class KX_Lv2_Plugin {
 public:
  // Builds the application (serialised with every other build and tear-down of the module)
  // and gives it the rate; built() tells whether both succeeded.
  explicit KX_Lv2_Plugin(double rate);
  ~KX_Lv2_Plugin();
  KX_Lv2_Plugin(const KX_Lv2_Plugin&) = delete;
  KX_Lv2_Plugin& operator=(const KX_Lv2_Plugin&) = delete;

  bool built() const { return built_; }

  // Any thread but the audio thread's run, as the host chooses; null disconnects.
  void connect(uint32_t port, void* data);
  // Every buffer cleared and every block reset, as a VST host's open does.
  void activate();
  // Audio thread, any number of frames: the host's changes of the control ports applied in
  // index order, the block processed, the meter bars written. Allocates, locks and draws
  // nothing.
  void run(uint32_t frames);

  KX_Application app;

  // The builds and tear-downs of every application of the module, which go through the
  // framework's process-wide state.
  static std::mutex& buildLock();

 private:
  void applyChanges();

  bool built_ = false;
  float* ports_[KX_Lv2_Ports::count] = {};
  float seen_[KX_Application::kAutomatable] = {};
};
