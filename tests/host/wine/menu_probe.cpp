// A window-procedure hook that the end-to-end test sets on Tessel.exe's GUI thread: Wine
// keeps menus inside their process, so the hook, loaded into Tessel.exe with it, reads the
// main window's menus there. On the registered message "TesselMenuProbe" it writes them to
// the file named by TESSEL_MENU_PROBE, one entry a line:
//   <positions from the bar, dot-separated>|<text>|<command>|<flags>
// with flags p (popup), s (separator), r (radio), c (checked), g (grayed).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void write_menu(FILE* f, HMENU menu, const std::string& path) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    const std::string at = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
    std::string flags;
    if (info.hSubMenu) flags += 'p';
    if (info.fType & MFT_SEPARATOR) flags += 's';
    if (info.fType & MFT_RADIOCHECK) flags += 'r';
    if (info.fState & MFS_CHECKED) flags += 'c';
    if (info.fState & MFS_GRAYED) flags += 'g';
    std::fprintf(f, "%s|%s|0x%04X|%s\n", at.c_str(), text, info.wID, flags.c_str());
    if (info.hSubMenu) write_menu(f, info.hSubMenu, at);
  }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK menu_probe(int code, WPARAM wparam, LPARAM lparam) {
  static const UINT probe = RegisterWindowMessageA("TesselMenuProbe");
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("TESSEL_MENU_PROBE", path, sizeof path);
  if (code == HC_ACTION && message->message == probe && n > 0 && n < sizeof path) {
    if (FILE* f = std::fopen(path, "wb")) {
      if (HMENU bar = GetMenu(message->hwnd)) write_menu(f, bar, "");
      std::fclose(f);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
