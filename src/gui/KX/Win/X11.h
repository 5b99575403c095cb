// The X11 window: a child of another program's window (a plugin host's), shown from the
// composed cells by PutImage, through shared memory where the server offers it. Each open
// window has an interface thread of its own with a display connection of its own: every X
// request of that connection is made on that thread, which handles the window's events,
// paints what was asked to be repainted and keeps running whatever the host does with its
// own connection. X errors (a host that destroyed its window first) arrive there as events
// of this connection and end nothing; nothing of the process-wide Xlib state is touched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "KX/Win.h"
#include "KX/Win/Click.h"

class KX_Win_X11 : public KX_Win {
 public:
  // Repaints asked for by other threads are painted this often.
  static constexpr int32_t frame_ms = 33;

  // A lock of the owner's, when its other threads change what the widgets show (a program's
  // menu actions): the interface thread holds it while input reaches the widgets and while it
  // composes, and not while it waits. Set while the window is closed; none by default.
  std::mutex* owner_lock = nullptr;

  KX_Win_X11(int32_t width, int32_t height);
  ~KX_Win_X11() override;  // closes

  // Not on the interface thread: starts the interface thread, which connects to the display
  // that DISPLAY names and creates and maps a child of `parent` at 0, 0 of the window's size.
  // Returns once the child exists; false when the display, a usable visual or the parent
  // could not be had (nothing runs then). An open window is closed first.
  bool open(uint32_t parent);
  // Not on the interface thread: ends a modal dialog running on the interface thread, then the
  // thread, which destroys the child (unless the host destroyed it with its own window) and
  // closes its connection. Returns at once when the window is not open.
  void close();

  // Not on the interface thread, while the window is closed: the interface thread runs
  // tick(context) about every period_ms while the window is open (null: nothing).
  void every(int32_t period_ms, KX_Win_Tick tick, void* context);

  uint32_t child() const { return child_.load(std::memory_order_acquire); }  // 0 while closed
  bool shared_memory() const { return shared_memory_.load(std::memory_order_relaxed); }

  // The open window whose interface thread calls, or null on any other thread.
  static KX_Win_X11* of_this_thread();

  // Interface thread, while a modal dialog runs: the window repaints as usual and drops its
  // input, until fd can be read (true) or the window is being closed or lost its display
  // (false).
  bool wait_modal(int fd);

  // Any thread, without a lock or a system call: the rectangle joins what the interface
  // thread paints next (after its current events, or on its next frame).
  void redraw(const KX_Rect& rect) override;
  bool lock_cells() override {
    lock_.lock();
    return true;
  }
  void unlock_cells() override { lock_.unlock(); }

 protected:
  void present(const KX_Rect& piece, int32_t source_x, int32_t source_y) override;

 private:
  struct Connection;  // the interface thread's own: display, child, image

  void run(uint32_t parent);
  // Serves the connection until the window closes or loses its display (false) or, when fd
  // is not -1, until fd can be read (true). Input events reach the widgets only with input.
  bool serve(int fd, bool input);
  void handle(const void* event, bool input);
  void paint_pending();

  std::timed_mutex lock_;  // held while cells are composed or widgets link into them
  KX_Win_Tick tick_ = nullptr;
  void* tick_context_ = nullptr;
  int32_t tick_period_ms_ = frame_ms;
  std::atomic<uint64_t> pending_;  // the rectangle to repaint, four 16-bit edges
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> child_{0};
  std::atomic<bool> shared_memory_{false};
  int wake_ = -1;  // eventfd: close() wakes the interface thread with it

  std::thread thread_;
  std::mutex start_lock_;
  std::condition_variable started_;
  enum class Start { idle, waiting, running, failed } start_ = Start::idle;

  Connection* x_ = nullptr;  // the interface thread's, while it runs
  KX_Click_Pair clicks_;     // X tells presses only
};
