/*
 * Builds and edits a tree of menu entries, in which later calls find an entry by its command
 * number to check, change or remove it.
 */
#include "host/Menu.h"

#include <algorithm>

KX_Host_Menu* KX_Host_Menu::add_popup(const std::string& text) {
  Item item;
  item.text = text;
  item.popup = std::make_unique<KX_Host_Menu>();
  items.push_back(std::move(item));
  // The popup has its own allocation, so this pointer survives when items grows; a pointer from
  // find does not.
  return items.back().popup.get();
}

void KX_Host_Menu::add_separator() { items.emplace_back(); }

void KX_Host_Menu::add_command(const std::string& text, int32_t command, bool grayed) {
  Item item;
  item.text = text;
  item.command = command;
  item.grayed = grayed;
  items.push_back(std::move(item));
}

void KX_Host_Menu::insert_radio(size_t position, const std::string& text, int32_t command, void* data) {
  Item item;
  item.text = text;
  item.command = command;
  item.radio = true;
  item.data = data;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(position, items.size())), std::move(item));
}

// Separators and popups all carry command 0, so 0 finds nothing.
KX_Host_Menu::Item* KX_Host_Menu::find(int32_t command) {
  for (Item& i : items)
    if (i.command == command && command != 0) return &i;
  return nullptr;
}

KX_Host_Menu::Item* KX_Host_Menu::popup_item(const std::string& text) {
  for (Item& i : items)
    if (i.popup && i.text == text) return &i;
  return nullptr;
}

void KX_Host_Menu::check(int32_t command, bool on) {
  if (Item* i = find(command)) i->checked = on;
}

void KX_Host_Menu::remove_group(int32_t group) {
  // Only radio entries go; for group 6 that includes 0x6003, as 0x6003 >> 12 is 6.
  std::erase_if(items, [group](const Item& i) { return i.radio && (i.command >> 12) == group; });
}
