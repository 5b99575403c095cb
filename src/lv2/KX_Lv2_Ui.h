// The LV2 plugin's interface: the amplifier's own editor in a child of the host's X window.
// It runs an application of its own, which only its editor uses: the host's port events set
// its parameters and meters, and what the user changes in the editor goes back to the host
// as port writes, on the host's interface thread (in idle) as LV2 wants them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "KX/Win/X11.h"
#include "application/KX_Application.h"
#include "lv2/KX_Lv2_Ports.h"

class KX_Lv2_Ui {
 public:
  // How the interface sends a parameter's new port value to the host.
  using Write = void (*)(void* controller, uint32_t port, float value);

  KX_Lv2_Ui(Write write, void* controller);
  ~KX_Lv2_Ui();  // closes the editor first
  KX_Lv2_Ui(const KX_Lv2_Ui&) = delete;
  KX_Lv2_Ui& operator=(const KX_Lv2_Ui&) = delete;

  // Host's interface thread. Shows the editor in a child of `parent`; false when the
  // application could not be built or the display or the window cannot be had.
  bool open(uint32_t parent);
  uint32_t child() const { return window_ ? window_->child() : 0; }

  // Host's interface thread: a parameter's port value, as the host holds it (shown without
  // marking the preset changed and without being sent back), or a meter bar's level.
  void portEvent(uint32_t port, float value);
  // Host's interface thread, regularly: sends the parameters the user changed since the last
  // call. 0: the interface goes on.
  int idle();

  KX_Application app;

 private:
  void showMeter(uint32_t bar, float level);

  Write write_;
  void* controller_;
  float known_[KX_Application::kAutomatable] = {};  // the value the host has for each port
  std::unique_ptr<KX_Win_X11> window_;  // made once the application is built
};
