// The common open and save dialogs, with the record filled once and reused by every call.
#include "KX/Dlg.h"

#include "KX/Win/Win32.h"

#ifndef _WIN64
static_assert(sizeof(OPENFILENAMEA) == 88, "the full record, not the 76-byte early form");
#endif

KX_Dlg_File_Win32::KX_Dlg_File_Win32(KX_Win* w, const char* f) : KX_Dlg_File_Base(w, f), record{} {
  record.lStructSize = sizeof record;
  record.hInstance = GetModuleHandleA(nullptr);
  record.lpstrFilter = filter;
  record.lpstrFile = file;
  record.nMaxFile = buffer_size;
  record.lpstrInitialDir = ".";
  record.lpstrTitle = "File preset";
  record.lpstrDefExt = default_extension;
}

const char* KX_Dlg_File_Win32::show(DWORD flags, BOOL(WINAPI* dialog)(LPOPENFILENAMEA)) {
  auto* owner = dynamic_cast<KX_Win_Win32*>(window);
  record.hwndOwner = owner ? owner->handle : nullptr;
  record.Flags = flags;
  const BOOL chosen = dialog(&record);
  // The dialog took the button release: the press that opened it is over.
  if (window) window->forget_mouse();
  return chosen ? file : nullptr;
}

const char* KX_Dlg_File_Win32::open() { return show(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, &GetOpenFileNameA); }

const char* KX_Dlg_File_Win32::save() { return show(OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, &GetSaveFileNameA); }
