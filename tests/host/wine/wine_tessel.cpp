// Tessel.exe end to end under Wine on a virtual display, with the fake sound card of run.sh:
// it starts, its window is found by class, the client area holds the editor and the panel,
// the menus hold their texts and command numbers, a posted "&Add" adds an instance, the
// window is grabbed as a bitmap, and a posted close ends the process with exit code 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "wine_files.h"

namespace {

std::string g_program;  // Tessel.exe, from the command line

std::string item_text(HMENU menu, UINT position, UINT* id) {
  char text[128] = {};
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_ID;
  info.dwTypeData = text;
  info.cch = sizeof text;
  GetMenuItemInfoA(menu, position, TRUE, &info);
  *id = info.wID;
  return text;
}

// The window's client area as a 24-bit bottom-up BMP.
bool grab(HWND h, const std::string& path) {
  RECT r{};
  GetClientRect(h, &r);
  HDC window = GetDC(h), memory = CreateCompatibleDC(window);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, r.bottom, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(window, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, r.right, r.bottom, window, 0, 0, SRCCOPY);
  const size_t row = (static_cast<size_t>(r.right) * 3 + 3) & ~size_t{3};
  const size_t size = row * r.bottom;
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                      static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
  std::vector<unsigned char> file(reinterpret_cast<unsigned char*>(&fh), reinterpret_cast<unsigned char*>(&fh) + sizeof fh);
  file.insert(file.end(), reinterpret_cast<unsigned char*>(&bi.bmiHeader),
              reinterpret_cast<unsigned char*>(&bi.bmiHeader) + sizeof bi.bmiHeader);
  file.insert(file.end(), static_cast<unsigned char*>(bits), static_cast<unsigned char*>(bits) + size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(h, window);
  return write_file(path, file);
}

TEST(TesselExe, StartsShowsItsMenusAddsAnInstanceAndClosesWithZero) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string command = "\"" + g_program + "\"";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND main = nullptr;
  for (int i = 0; i < 600 && !main; ++i, Sleep(100)) {
    main = FindWindowA("ZORVWINDOW", nullptr);
    if (main && !IsWindowVisible(main)) main = nullptr;
  }
  ASSERT_NE(main, nullptr) << "no visible ZORVWINDOW";
  Sleep(1000);
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 945);
  EXPECT_EQ(client.bottom, 280);
  char title[64] = {};
  GetWindowTextA(main, title, sizeof title);
  std::printf("title \"%s\"\n", title);

  HMENU bar = GetMenu(main);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 3);
  UINT id = 0;
  EXPECT_EQ(item_text(bar, 0, &id), "&Audio");
  EXPECT_EQ(item_text(bar, 1, &id), "&Channel");
  EXPECT_EQ(item_text(bar, 2, &id), "&Help (online)");
  EXPECT_EQ(id, 0x7000u);
  HMENU audio = GetSubMenu(bar, 0), channel = GetSubMenu(bar, 1);
  EXPECT_EQ(item_text(audio, 0, &id), "Windows");
  EXPECT_EQ(id, 0x1000u);
  const int before = GetMenuItemCount(channel);
  EXPECT_EQ(item_text(channel, 0, &id).substr(0, 3), "1. ");
  EXPECT_EQ(id, 0x5000u);
  EXPECT_EQ(item_text(channel, before - 2, &id), "&Add");
  EXPECT_EQ(id, 0x3000u);
  EXPECT_EQ(item_text(channel, before - 1, &id), "&Delete");
  EXPECT_EQ(id, 0x4000u);
  EXPECT_TRUE(GetMenuState(channel, 0x4000, MF_BYCOMMAND) & MF_GRAYED);

  const std::string work = environment_path("TESSEL_TEST_WORK");
  EXPECT_TRUE(grab(main, work + "\\tessel.bmp"));

  PostMessageA(main, WM_COMMAND, 0x3000, 0);
  Sleep(2000);
  channel = GetSubMenu(GetMenu(main), 1);
  EXPECT_EQ(GetMenuItemCount(channel), before + 1);
  EXPECT_EQ(item_text(channel, 1, &id).substr(0, 3), "2. ");
  EXPECT_FALSE(GetMenuState(channel, 0x4000, MF_BYCOMMAND) & MF_GRAYED);

  PostMessageA(main, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_program = windows_path(argv[1]);
  const int result = RUN_ALL_TESTS();
  Sleep(100);
  return result;
}
