// The amplifier's editor inside a window the host supplies. On Windows the host's window is
// bound to a KX_Win_Win32, which paints the application's widgets into it while the editor is
// open; on Linux a KX_Win_X11 shows them in a child of the host's X window, with an interface
// thread of its own that handles the child's events, so that no idle call is needed.
#pragma once

#include <memory>

#ifdef _WIN32
#include "KX/Win/Win32.h"
#else
#include "KX/Win/X11.h"
#endif
#include "plugin/AudioEffectX.h"

class KX_Main_Vst;

class KX_Main_Vst_Editor : public AEffEditor {
 public:
#ifdef _WIN32
  using Window = KX_Win_Win32;
#else
  using Window = KX_Win_X11;
#endif
  // One rectangle record for every editor of the process.
  static ERect rect;

  std::unique_ptr<Window> window;  // unbound while the editor is closed
  KX_Main_Vst* owner;

  explicit KX_Main_Vst_Editor(KX_Main_Vst* owner);
  ~KX_Main_Vst_Editor() override;  // gives a still bound host window its own handling back

  bool getRect(ERect** r) override;
  // GUI thread. Windows: places and sizes the host's window, binds it, attaches the widgets,
  // paints and starts the meters' timer. Linux (parent: the X window's id): attaches the
  // widgets and shows them in a child of it, whose interface thread paints the meters; false
  // when the display or the window cannot be had.
  bool open(void* parent) override;
  // GUI thread. Windows: detaches the widgets and unbinds the host's window. Linux: ends the
  // interface thread and the child, then detaches the widgets.
  void close() override;
  // GUI thread, when the host makes idle calls: the meters again. Widgets repaint as their
  // values change.
  void idle() override;
};
