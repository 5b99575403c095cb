// File dialogs owned by a toolkit window: the common open and save dialogs on Windows, a
// chooser function elsewhere (the desktop's chooser on Linux, or one that the embedding
// program or a test sets). Each object keeps the last chosen path, which the next dialog
// starts from.
#pragma once

#include <cstdint>

#include "KX/Win.h"

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#endif

class KX_Dlg {
 public:
  KX_Win* window;  // owner of the dialogs; its owner may change it at any time

  explicit KX_Dlg(KX_Win* w) : window(w) {}
};

class KX_Dlg_File_Base : public KX_Dlg {
 public:
  static constexpr int32_t buffer_size = 4096;
  // Given to a name typed without extension: the presets' own, which the filter lists.
  static constexpr const char* default_extension = "zorv";

  const char* filter;  // pairs of NUL-terminated (description, pattern), then an empty one

  KX_Dlg_File_Base(KX_Win* w, const char* f) : KX_Dlg(w), filter(f) {}
  KX_Dlg_File_Base(const KX_Dlg_File_Base&) = delete;
  KX_Dlg_File_Base& operator=(const KX_Dlg_File_Base&) = delete;
  virtual ~KX_Dlg_File_Base() = default;

  // The chosen path in the object's own buffer (valid until its next dialog), or null when
  // the dialog was cancelled or could not be shown.
  virtual const char* open() = 0;
  virtual const char* save() = 0;
};

#ifdef _WIN32

class KX_Dlg_File_Win32 : public KX_Dlg_File_Base {
 public:
  OPENFILENAMEA record;  // 88 bytes on 32-bit Windows; sizeof gives 152 on 64-bit
  char file[buffer_size] = {};

  KX_Dlg_File_Win32(KX_Win* w, const char* f);
  const char* open() override;
  const char* save() override;

 private:
  const char* show(DWORD flags, BOOL(WINAPI* dialog)(LPOPENFILENAMEA));
};

class KX_Dlg_File : public KX_Dlg_File_Win32 {
 public:
  KX_Dlg_File(KX_Win* w, const char* f) : KX_Dlg_File_Win32(w, f) {}
};

#else

// Asks for a file name, starting from `start`; returns it (valid until the dialog copies
// it) or null when the user cancels.
using KX_Dlg_Chooser = const char* (*)(bool save, const char* filter, const char* start);

#ifdef __linux__

// The desktop's own file chooser: the desktop portal's (org.freedesktop.portal.FileChooser)
// where one runs on the session bus, else a program found on PATH: zenity, or kdialog first
// on a KDE desktop, run with its arguments as a vector (never through a shell). On an
// editor's interface thread the editor goes on painting while it runs, and closing the editor
// ends it. Without a portal or either program the user is told so and nothing is chosen.
class KX_Dlg_Desktop {
 public:
  static constexpr const char* title = "File preset";
  static constexpr const char* missing = "No file dialog: install xdg-desktop-portal, zenity or kdialog.";
  static constexpr const char* failed = "The file dialog could not be started.";

  // A KX_Dlg_Chooser; the answer stays valid until the next call on the same thread.
  static const char* choose(bool save, const char* filter, const char* start);
};

#endif

class KX_Dlg_File_Portable : public KX_Dlg_File_Base {
 public:
  // Set by the embedding program or a test; on Linux the desktop's chooser unless replaced.
  // None: every dialog cancels.
  static KX_Dlg_Chooser chooser;
  char file[buffer_size] = {};

  KX_Dlg_File_Portable(KX_Win* w, const char* f) : KX_Dlg_File_Base(w, f) {}
  const char* open() override { return show(false); }
  const char* save() override { return show(true); }

 private:
  const char* show(bool save);
};

class KX_Dlg_File : public KX_Dlg_File_Portable {
 public:
  KX_Dlg_File(KX_Win* w, const char* f) : KX_Dlg_File_Portable(w, f) {}
};

#endif
