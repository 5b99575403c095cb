// The live program's window on X11, laid out as the Windows program lays out its main window:
// the menu bar across the top, below it the gate panel and, beside it, the selected instance's
// editor. The window is a top-level window of this program's own display connection, which
// only the thread that made the shell uses: it also holds the bar, the popup menus (windows of
// their own that the shell lays over the screen, with the pointer grabbed while one is open)
// and two holder windows. The panel and the editor are KX_Win_X11 children of those, each with
// its own connection and interface thread. The shell's loop serves the window, runs the menu
// commands on the host, and ends on a signal, on the window's close, or when the watcher says
// the audio is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Live_Menu.h"
#include "KX/Win/X11.h"
#include "host/Host.h"
#include "host/Panel.h"

typedef struct xcb_connection_t xcb_connection_t;
struct xcb_screen_t;

class Live_Shell {
 public:
  // What the loop asks every tenth of a second: the bar's status text and, when not empty,
  // why the program cannot go on.
  struct Watch {
    std::string status;
    std::string lost;
  };
  using Watcher = std::function<Watch()>;
  // How the loop ended: 0, asked to stop (a signal, the window closed); 1 and why.
  struct Outcome {
    int code = 0;
    std::string why;
  };

  // Connects to the display that DISPLAY names and makes the window, unmapped, with the
  // editor's holder as the host's editor window; `connected` says whether it came so far.
  explicit Live_Shell(KX_Host& host);
  ~Live_Shell();  // closes
  Live_Shell(const Live_Shell&) = delete;
  Live_Shell& operator=(const Live_Shell&) = delete;

  bool connected() const { return window_ != 0; }
  // Once the first instance exists: sizes the window after its editor and names it after its
  // product, builds the gate panel and the bar, and shows the window. False when the panel's
  // window could not be opened.
  bool show();
  // Serves the window until it ends; `stop_fd` (a signalfd) readable asks to stop.
  Outcome run(int stop_fd, const Watcher& watcher);
  // Stops the audio and closes the instances (KX_Host::close), tears down the runtime classes,
  // the panel and the windows.
  void close();

  uint32_t window() const { return window_; }

 private:
  struct Popup {
    std::unique_ptr<Live_Menu_Pane> pane;
    uint32_t window = 0;
    int32_t x = 0, y = 0;  // on the screen
    int32_t from = -1;     // the entry of the bar or of the popup before it that opened it
    int32_t hovered = -1;
  };
  struct Format;

  uint32_t make_window(uint32_t parent, int32_t x, int32_t y, int32_t w, int32_t h, bool popup);
  void name_window(const char* title);
  void fix_size(int32_t w, int32_t h);
  void put(uint32_t window, Live_Menu_Screen& screen, const KX_Rect& r);
  void present();
  void flush_round_trip();

  // The loop's events; false when the window asks to close.
  bool handle(const void* event);
  void bar_event(const void* event, uint8_t type);
  void popup_event(size_t level, const void* event, uint8_t type);
  Live_Menu_Pane& pane_before(size_t level);
  void open_popup(size_t level, int32_t from);
  void close_popups(size_t level);
  void choose(int32_t command);
  void open_manual();

  KX_Host& host_;
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<Format> format_;
  uint32_t window_ = 0, panel_holder_ = 0, editor_holder_ = 0, gc_ = 0;
  uint32_t protocols_ = 0, delete_window_ = 0;
  int32_t width_ = 0;
  std::unique_ptr<Live_Menu_Pane> bar_;
  std::vector<Popup> popups_;
  bool grabbed_ = false;

  // The panel's widgets change on this thread (commands) while its interface thread routes the
  // pointer among them and paints them: the two take turns by this lock.
  std::mutex panel_lock_;
  std::unique_ptr<KX_Win_X11> panel_;
  KX_Host_Panel panel_pictures_;
  bool closed_ = false;
};
