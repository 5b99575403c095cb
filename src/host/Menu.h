// The standalone program's menus as a model: popup menus of entries with texts, command
// numbers, check marks and gray states. The Win32 shell mirrors it into HMENUs; tests read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KX_Host_Menu {
 public:
  struct Item {
    std::string text;                 // empty: a separator
    int32_t command = 0;              // 0: a separator or a popup
    std::unique_ptr<KX_Host_Menu> popup;
    bool radio = false;
    bool checked = false;
    bool grayed = false;
    void* data = nullptr;             // the entry's object (a runtime, a mode, a channel)
  };

  std::vector<Item> items;

  // A new popup entry at the end; returns the popup.
  KX_Host_Menu* add_popup(const std::string& text);
  void add_separator();
  void add_command(const std::string& text, int32_t command, bool grayed = false);
  // A radio entry at position (clamped to the end).
  void insert_radio(size_t position, const std::string& text, int32_t command, void* data);
  Item* find(int32_t command);
  Item* popup_item(const std::string& text);
  // Sets the check mark of the entry with that command, if there is one.
  void check(int32_t command, bool on);
  // Removes the radio entries whose commands are in the group (the top four bits).
  void remove_group(int32_t group);
};
