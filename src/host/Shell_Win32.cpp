// Tessel.exe: the Win32 shell around the host core. It registers the window classes, mirrors
// the core's menu model into the menu bar after every action, lays out the editor beside the
// gate panel, feeds menu commands and the close message to the core, and opens the online
// manual. Instances come from the plugin entry linked into this program.
#include <windows.h>
#include <shellapi.h>

#include "KX/Win/Win32.h"
#include "host/Host.h"
#include "host/Panel.h"
#include "plugin/KX_Main_Vst.h"

extern "C" AEffect* KX_VST_CALL VSTPluginMain(KX_Vst_Host host);

namespace {

constexpr int32_t kPanelWidth = KX_Host_Panel::kWidth;
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The gate panel's meter is painted by a timer of the main window, about 30 times a second.
constexpr UINT_PTR kMeterTimer = 1;
constexpr UINT kMeterPeriodMs = 33;

struct Shell {
  KX_Host host;
  HINSTANCE instance = nullptr;
  HWND main = nullptr, editor = nullptr, panel_window = nullptr;
  KX_Win_Win32* panel = nullptr;
  KX_Host_Panel panel_pictures;
  bool torn_down = false;
};
Shell* g_shell = nullptr;

// The model's popup as a new menu: commands, radio entries with their check marks, gray
// states and objects, separators, and popups within it.
HMENU mirror_popup(const KX_Host_Menu& model, bool bar) {
  HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  for (const KX_Host_Menu::Item& item : model.items) {
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_DATA | MIIM_SUBMENU;
    info.fType = item.text.empty() ? MFT_SEPARATOR : (item.radio ? MFT_RADIOCHECK : MFT_STRING);
    info.fState = (item.checked ? MFS_CHECKED : 0u) | (item.grayed ? MFS_DISABLED | MFS_GRAYED : 0u);
    info.wID = static_cast<UINT>(item.command);
    info.dwTypeData = const_cast<char*>(item.text.c_str());
    info.dwItemData = reinterpret_cast<ULONG_PTR>(item.data);
    info.hSubMenu = item.popup ? mirror_popup(*item.popup, false) : nullptr;
    InsertMenuItemA(menu, GetMenuItemCount(menu), TRUE, &info);
  }
  return menu;
}

void mirror_menus(Shell& s) {
  HMENU old = s.main ? GetMenu(s.main) : nullptr;
  HMENU bar = mirror_popup(s.host.bar, true);
  if (s.main) {
    SetMenu(s.main, bar);
    DrawMenuBar(s.main);
  }
  if (old) DestroyMenu(old);
}

void menu_help(Shell& s) {
  ShellExecuteA(s.main, "open", TESSEL_MANUAL, nullptr, nullptr, SW_SHOWNORMAL);
}

// The rest of the close once the core has stopped the runtime and closed the instances.
void tear_down(Shell& s) {
  if (s.torn_down) return;
  s.torn_down = true;
  KX_Host::class_exit();
  s.host.panel = nullptr;
  s.panel_pictures.free();
  delete s.panel;
  s.panel = nullptr;
  PostQuitMessage(0);
}

LRESULT CALLBACK main_procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Shell& s = *g_shell;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) != 0 || lparam != 0) break;
      if ((LOWORD(wparam) >> 12) == KX_Host::group_help) {
        menu_help(s);
      } else {
        s.host.command(LOWORD(wparam));
        mirror_menus(s);
      }
      if (s.host.closed()) tear_down(s);  // a close that waited for this action
      return 0;
    case WM_TIMER:
      if (wparam != kMeterTimer) break;
      s.host.paint_meters();
      return 0;
    case WM_CLOSE:
      KillTimer(h, kMeterTimer);
      ShowWindow(h, SW_HIDE);
      s.host.close();
      if (s.host.closed()) tear_down(s);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, message, wparam, lparam);
}

void register_classes(HINSTANCE instance) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.style = CS_SAVEBITS | CS_BYTEALIGNCLIENT;
  c.hInstance = instance;
  c.hCursor = LoadCursor(nullptr, IDC_ARROW);
  c.lpfnWndProc = &main_procedure;
  c.hIcon = LoadIconA(instance, "icon");
  c.hIconSm = LoadIconA(instance, "TesselSmallIcon");
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  c.lpszClassName = "ZORVWINDOW";
  RegisterClassExA(&c);
  c.lpfnWndProc = &DefWindowProcA;
  c.hIcon = c.hIconSm = nullptr;
  c.hbrBackground = CreateSolidBrush(RGB(32, 64, 96));
  c.lpszClassName = "ZORVEFFECT";
  RegisterClassExA(&c);
}

// The main window's client area becomes width x height below the menu bar, at (50, 50).
void size_client(HWND h, int32_t width, int32_t height) {
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, kMainStyle, TRUE);
  SetWindowPos(h, nullptr, 50, 50, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
  RECT client{};
  GetClientRect(h, &client);  // a wrapped menu bar takes more than one row
  const int32_t dx = width - client.right, dy = height - client.bottom;
  if (dx || dy) SetWindowPos(h, nullptr, 50, 50, r.right - r.left + dx, r.bottom - r.top + dy, SWP_NOZORDER);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Shell shell;  // the host lock and the menu model are created with it
  g_shell = &shell;
  shell.instance = instance;
  KX_Host& host = shell.host;
  KX_Host::class_init();
  register_classes(instance);
  host.entry = &VSTPluginMain;
  host.start();  // "No audio drivers found" and no audio when nothing is installed
  shell.main = CreateWindowExA(0, "ZORVWINDOW", "ZORV", kMainStyle, 50, 50, 600, 450, nullptr, nullptr, instance,
                               nullptr);
  shell.editor = CreateWindowExA(0, "ZORVEFFECT", "", WS_CHILD | WS_VISIBLE, 82, 0, 20, 20, shell.main, nullptr,
                                 instance, nullptr);
  host.editor_window = shell.editor;
  host.command(KX_Host::group_add << 12);
  mirror_menus(shell);
  const ERect rect = host.editor_rect();
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  char title[kx_vst::identity_size];
  host.product(title);
  SetWindowTextA(shell.main, title);
  size_client(shell.main, width + kPanelWidth, height);
  MoveWindow(shell.editor, kPanelWidth, 0, width, height, TRUE);
  ShowWindow(shell.main, SW_SHOW);
  shell.panel_window = CreateWindowExA(0, "ZORVEFFECT", "", WS_CHILD | WS_VISIBLE, 0, 0, kPanelWidth, height,
                                       shell.main, nullptr, instance, nullptr);
  shell.panel = new KX_Win_Win32(kPanelWidth, height);
  shell.panel_pictures.build(shell.panel, height);
  host.panel = shell.panel;
  if (host.selected >= 0 && host.instances[host.selected]->connected())
    stage_show(host.stages[host.instances[host.selected]->input], shell.panel);
  shell.panel->hwnd(shell.panel_window);
  SetTimer(shell.main, kMeterTimer, kMeterPeriodMs, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
