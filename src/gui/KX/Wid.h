// Widgets: scriptable objects placed on a window by commands. The base holds position, size,
// window and the visible/enabled state; the picture, button and knob widgets draw a picture
// or a frame of a film strip and report a user's change through a bound value or a callback.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "KX_command.h"
#include "KX_core.h"
#include "KX/Pic/Pic.h"
#include "KX/Vid.h"
#include "KX/Win.h"

using KX_Wid_Callback = void (*)(void* context);

// A resource name kept in the widget's own storage: a literal word of a command lives only
// while its handler runs. Longer names are cut (the lookup itself uses the whole name).
struct KX_Wid_Name {
  char text[32] = {};
  const char* keep(const char* name);
};

class KX_Wid : public KX_Object {
 public:
  std::atomic<KX_Win*> window{nullptr};  // set on the GUI thread, read by every repaint
  KX_Chain_Item window_link{this};
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::atomic<bool> visible{true};
  std::atomic<bool> enabled{true};
  std::unique_ptr<KX_Cell_Link[]> cell_links;
  int32_t cell_count = 0;

  ~KX_Wid() override;  // detaches first

  virtual void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect);
  virtual void update();
  virtual void refresh();
  virtual void press(int32_t x, int32_t y);
  virtual void drag(int32_t x, int32_t y);
  virtual bool hit(int32_t x, int32_t y);
  virtual void release();
  virtual void paint(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect);
  // Whether the window tracks the pointer over this widget (the controls: buttons, knobs).
  virtual bool hoverable() const { return false; }
  // Beyond the plain mouse: a drag with Shift held (the base drags as usual), the second press
  // of a double click (the base: nothing beyond the press) and wheel notches, positive away
  // from the user (the base takes none).
  virtual void fine_drag(int32_t x, int32_t y);
  virtual void double_click();
  virtual bool wheel(int32_t notches, bool fine);

  // Detaches from the current window (if any), then links into `to`'s list and cells; each
  // window's chains change under that window's lock. When the cell links cannot be had it
  // reports and stays detached.
  void attach(KX_Win* to);
  // The window a repaint goes to, read once for that repaint.
  KX_Win* current_window() const { return window.load(std::memory_order_relaxed); }
  KX_Rect rect() const { return {left, top, end(left, width), end(top, height)}; }

 protected:
  KX_Wid() = default;

 private:
  // Far edge of a span; saturates, so that no geometry a command sets can overflow.
  static int32_t end(int32_t start, int32_t size) {
    const int64_t e = int64_t{start} + size;
    return static_cast<int32_t>(e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : e);
  }
};

class KX_Wid_Pic : public KX_Wid {
 public:
  KX_Pic<KX_Pix_A32> picture;
  const char* resource = nullptr;
  KX_Wid_Name resource_name;  // where resource points once -res was given

  void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) override;
};

class KX_Wid_Butt : public KX_Wid {
 public:
  KX_Vid strip;
  std::atomic<bool> state{false};
  std::atomic<int32_t> displayed{0};
  KX_Wid_Callback callback = nullptr;
  void* context = nullptr;
  KX_Kept_Text kept_context;  // where context points when `dat` was given a literal word
  const char* resource = nullptr;
  KX_Wid_Name resource_name;  // where resource points once -res was given
  KX_value* var = nullptr;

  // With notify: a changed state is stored, repainted and called back. Returns the state.
  bool setState(bool s, bool notify);

  void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) override;
  void refresh() override;
  void press(int32_t x, int32_t y) override;
  bool hit(int32_t x, int32_t y) override;
  bool hoverable() const override { return true; }
};

// A knob's position is also kept in tenths of a frame: a fine drag (Shift) moves a tenth of a
// frame per pixel, and writes values between the frames' own.
class KX_Wid_Knob : public KX_Wid {
 public:
  static constexpr int32_t tenths = 10;

  KX_Vid strip;
  int32_t start_x = 0, start_y = 0, start_frame = 0;  // drag anchor
  std::atomic<float> minimum{0.0f};
  std::atomic<float> maximum{100.0f};
  std::atomic<int32_t> frame{0};
  std::atomic<float> shown{0.0f};  // the last value set, which may lie between two frames
  std::atomic<float> home{NAN};    // what a double click returns to (-def); none while NaN
  KX_Wid_Callback callback = nullptr;
  void* context = nullptr;
  KX_Kept_Text kept_context;  // where context points when `dat` was given a literal word
  const char* resource = nullptr;
  KX_Wid_Name resource_name;  // where resource points once -res was given
  KX_value* var = nullptr;

  void setValue(float v);
  float value() const;

  void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) override;
  void refresh() override;
  void press(int32_t x, int32_t y) override;
  void drag(int32_t x, int32_t y) override;
  bool hit(int32_t x, int32_t y) override;
  bool hoverable() const override { return true; }
  void fine_drag(int32_t x, int32_t y) override;
  // Back to home, as if the user had turned the knob there; a drag goes on from it.
  void double_click() override;
  // One frame a notch, a tenth of one when fine.
  bool wheel(int32_t notches, bool fine) override;

 private:
  // The drag's anchor in tenths, and how many tenths a pixel moves (0 until the first move
  // after a press, which sets the anchor for its speed).
  int32_t start_tenths_ = 0, step_ = 0;
  int32_t press_tenths_ = 0;  // where the shown value lay at the press
  int32_t position_ = 0;      // where the last move left the knob, in tenths
  int32_t last_x_ = 0, last_y_ = 0;

  int32_t last_tenths() const { return tenths * (strip.frame_count - 1); }
  // The shown value's position in tenths, within the frame on show.
  int32_t shown_tenths() const;
  // The value at a position in tenths, a float that shows the frame of that position again.
  float value_at(int64_t position) const;
  void move(int32_t x, int32_t y, int32_t step);
  // Shows the position, through the bound value when there is one.
  void turn_to(int64_t position);
};

// Class descriptors of the command table.
extern const KX_Class_Pair KX_Wid_class[];
extern const KX_Class_Pair KX_Wid_Pic_class[];
extern const KX_Class_Pair KX_Wid_Butt_class[];
extern const KX_Class_Pair KX_Wid_Knob_class[];
