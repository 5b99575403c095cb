/*
 * Supplies error output, one-step file replacement and resource lookup, with a Windows and a POSIX
 * body behind the same signatures. Reports and messages both go by g_sink, which is never null
 * because KX_set_error_sink puts show_box in place of a null. A file is created under a free name,
 * committed and only then moved over its target. A failed resource lookup reports through the same
 * sink before it returns null.
 */
#include "KX_cfuncs.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void show_box(const char* text, const char* caption) {
#ifdef _WIN32
  MessageBoxA(nullptr, text, caption, MB_OK);
#else
  std::fprintf(stderr, "%s:\n%s\n", caption, text);  // one call: stdio keeps it whole
#endif
}

std::atomic<KX_error_sink> g_sink{&show_box};

void show_message(const char* text) {
#ifdef _WIN32
  MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONERROR);
#else
  show_box(text, "Error");
#endif
}

}  // namespace

#ifdef _WIN32
// The module this code is linked into (the plugin DLL, not the host that loaded it).
extern "C" IMAGE_DOS_HEADER __ImageBase;
void* hInstance = &__ImageBase;
#else
void* hInstance = nullptr;
#endif

void KX_initall() {}

void KX_error_func(const char* file, int line, const char* proc, const char* date,
                             const char* time, const char* message) {
  char text[2048];  // longer texts are cut at the end of the buffer
  std::snprintf(text, sizeof text, "Error: %s\nFile: %s\nLine: %d\nProc: %s\nDate: %s\nTime: %s",
                message, file, line, proc, date, time);
  g_sink.load(std::memory_order_relaxed)(text, "ERROR");
}

void KX_error_message(const char* text) {
  const KX_error_sink sink = g_sink.load(std::memory_order_relaxed);
  // show_box in place means that no other sink is installed, so the message can take the box with
  // the error icon.
  if (sink == &show_box)
    show_message(text);
  else
    sink(text, "Error");
}

#ifdef _WIN32

std::FILE* KX_file_create_new(const char* path) {
  // _O_EXCL makes an existing name fail with EEXIST, on which create_beside tries its next name.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
  return f;
}

bool KX_file_commit(std::FILE* file) {
  const bool flushed = std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
  // fclose stands first in the condition so that the file is closed after a failed flush too.
  return std::fclose(file) == 0 && flushed;
}

bool KX_file_replace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

std::FILE* KX_file_create_new(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

bool KX_file_commit(std::FILE* file) {
  // fflush has to come first: fsync reaches only what stdio has already handed to the system.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  return std::fclose(file) == 0 && flushed;
}

// rename replaces an existing target in one step, but only within one file system.
bool KX_file_replace(const char* from, const char* to) { return std::rename(from, to) == 0; }

#endif

KX_error_sink KX_set_error_sink(KX_error_sink sink) {
  // Returns the sink that was in place, so a caller can put it back later.
  return g_sink.exchange(sink ? sink : &show_box);
}

#ifdef _WIN32

const void* KX_resource(const char* name) {
  HMODULE module = static_cast<HMODULE>(hInstance);
  HRSRC found = FindResourceA(module, name, "DATA");
  if (!found) {
    KX_report(name);
    return nullptr;
  }
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) {
    KX_report(KX_ERROR_RESOURCE_CANNOT_LOAD);
    return nullptr;
  }
  const void* bytes = LockResource(loaded);
  if (!bytes) {
    KX_report(KX_ERROR_RESOURCE_CANNOT_LOCK);
    return nullptr;
  }
  return bytes;
}

#else

namespace {

bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    // x equals y here, so a NUL means that both names end together.
    if (!x) return true;
  }
}

}  // namespace

const void* KX_resource(const char* name) {
  const KX_Resource_Entry* entry = KX_resource_table;
  while (entry->name && !same_name(entry->name, name)) ++entry;
  if (!entry->name) {
    KX_report(name);
    return nullptr;
  }
  // The table is part of the module's image: there is nothing to load or lock.
  return entry->data;
}

#endif
