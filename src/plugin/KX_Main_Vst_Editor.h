// The amplifier's editor inside a window the host supplies: the host's window is bound to a
// KX_Win_Win32, which paints the application's widgets into it while the editor is open.
#pragma once

#include <memory>

#include "KX/Win/Win32.h"
#include "plugin/AudioEffectX.h"

class KX_Main_Vst;

class KX_Main_Vst_Editor : public AEffEditor {
 public:
  // One rectangle record for every editor of the process.
  static ERect rect;

  std::unique_ptr<KX_Win_Win32> window;  // unbound while the editor is closed
  KX_Main_Vst* owner;

  explicit KX_Main_Vst_Editor(KX_Main_Vst* owner);
  ~KX_Main_Vst_Editor() override;  // gives a still bound host window its own handling back

  bool getRect(ERect** r) override;
  // Meters are painted this often on the window's thread (about 30 times a second).
  static constexpr UINT kMeterPeriodMs = 33;

  // GUI thread: places and sizes the host's window, binds it, attaches the widgets, paints,
  // and starts the meters' timer.
  bool open(void* parent) override;
  // GUI thread: detaches the widgets and unbinds the host's window.
  void close() override;
  // GUI thread, when the host makes idle calls: the meters again. Widgets repaint as their
  // values change.
  void idle() override;
};
