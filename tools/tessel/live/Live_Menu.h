// The live program's menus, drawn with the toolkit from the host's menu model (texts, command
// numbers, check marks, gray states), so that the Windows menu bar and this one show one
// model: the bar across the top of the window and the popup menus that open from it, each a
// pane whose entries are widgets on an off-screen window. The toolkit routes the pointer among
// them, lights the one under it and fades the grayed ones. No X here: the shell presents what
// a pane composed and feeds it the pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KX/Win/Offscreen.h"
#include "KX/Wid.h"
#include "host/Menu.h"

class Live_Menu_Pane;

// One entry of a pane, drawn in full at build time: its plain and its lit look (the pointer
// on it, or its popup open).
class Live_Menu_Entry : public KX_Wid_Pic {
 public:
  enum class Kind { bar, popup, title, row, separator, status };  // bar, popup: a pane's background

  Live_Menu_Entry(Live_Menu_Pane& pane, Kind kind, int32_t index, const KX_Rect& r);

  const Kind kind;
  const int32_t index;  // in the model's items; -1 for a background and the status
  KX_Pic<KX_Pix_A32> lit;
  bool open = false;

  void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) override;
  void press(int32_t x, int32_t y) override;
  bool hoverable() const override { return kind == Kind::title || kind == Kind::row; }

 private:
  Live_Menu_Pane& pane_;
};

// The off-screen window of a pane, which remembers what it composed since it was last asked.
class Live_Menu_Screen : public KX_Win_Offscreen {
 public:
  using KX_Win_Offscreen::KX_Win_Offscreen;
  void redraw(const KX_Rect& rect) override;
  // What was composed since the last call; empty when nothing.
  KX_Rect take_changed();

 private:
  KX_Rect changed_{0, 0, 0, 0};
};

class Live_Menu_Pane {
 public:
  enum class Style { bar, popup };
  static constexpr int32_t kBarHeight = 20;

  // A bar `width` wide, or a popup as wide as its widest entry; drawn at once.
  Live_Menu_Pane(const KX_Host_Menu& model, Style style, int32_t width = 0);
  ~Live_Menu_Pane();
  Live_Menu_Pane(const Live_Menu_Pane&) = delete;
  Live_Menu_Pane& operator=(const Live_Menu_Pane&) = delete;

  const KX_Host_Menu& model;
  const Style style;

  Live_Menu_Screen& screen() { return *screen_; }
  int32_t width() const { return screen_->width; }
  int32_t height() const { return screen_->height; }
  // The rectangle of the entry of model.items[k].
  KX_Rect rect_of(int32_t k) const;
  // The model's index of the entry under the pointer, or -1.
  int32_t hovered() const;

  // The pointer in pane coordinates, inside the pane; `leave` when it left. `press` returns
  // the index of the enabled entry it pressed, or -1.
  void move(int32_t x, int32_t y);
  int32_t press(int32_t x, int32_t y);
  void release(int32_t x, int32_t y);
  void leave();

  // Shows entry k lit as the one whose popup is open (-1: none).
  void set_open(int32_t k);
  // The bar's text at its right end.
  void set_status(const std::string& text);

 private:
  friend class Live_Menu_Entry;
  Live_Menu_Entry* entry_of(int32_t k) const;
  void add(Live_Menu_Entry::Kind kind, int32_t index, const KX_Rect& r, const std::string& text, bool grayed);

  std::unique_ptr<Live_Menu_Screen> screen_;
  std::vector<std::unique_ptr<Live_Menu_Entry>> entries_;  // the background first
  Live_Menu_Entry* status_ = nullptr;
  int32_t pressed_ = -1;
};

// An entry's text as a menu shows it: "&" marks the next letter as the entry's key and is not
// drawn ("&&" is one "&").
std::string live_menu_text(const std::string& text);
