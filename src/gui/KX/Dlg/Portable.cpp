// The file dialog without common dialogs: the chooser answers, and the name is completed and
// kept as the common dialog would.
#include <cstring>

#include "KX/Dlg.h"

#ifdef __linux__
KX_Dlg_Chooser KX_Dlg_File_Portable::chooser = &KX_Dlg_Desktop::choose;
#else
KX_Dlg_Chooser KX_Dlg_File_Portable::chooser = nullptr;
#endif

const char* KX_Dlg_File_Portable::show(bool save) {
  const char* chosen = chooser ? chooser(save, filter, file) : nullptr;
  if (!chosen) return nullptr;
  // A name whose last part has no dot gets the default extension.
  const char* base = chosen;
  for (const char* c = chosen; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  const bool bare = *base && !std::strchr(base, '.');
  const size_t length = std::strlen(chosen);
  const size_t needed = length + (bare ? 1 + std::strlen(default_extension) : 0);
  if (needed >= sizeof file) return nullptr;  // as the common dialog refuses a name too long
  std::memmove(file, chosen, length);
  file[length] = '\0';
  if (bare) {
    std::strcat(file, ".");
    std::strcat(file, default_extension);
  }
  return file;
}
