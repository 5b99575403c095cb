// The framework's plain functions: the error box, the start-up hook and the resource loader.
#pragma once

#include <cstddef>
#include <cstdio>

#include "KX_core.h"

// Module whose resources KX_resource reads (the executable or the plugin module).
extern KX_EXPORT void* hInstance;

KX_EXPORT void KX_initall();

// Shows "Error/File/Line/Proc/Date/Time" in a modal box captioned "ERROR" and returns when
// it is closed. Each call formats into a buffer of its own, so reports never mix.
KX_EXPORT void KX_error_func(const char* file, int line, const char* proc, const char* date,
                             const char* time, const char* message);

// Reports a failure at the place where it is detected, with the build stamp of that unit.
#define KX_report(message) KX_error_func(__FILE__, __LINE__, __func__, __DATE__, __TIME__, message)

// Where the box text goes: the Win32 message box or standard error by default; tests
// install a sink of their own so that no report ever waits for a user.
using KX_error_sink = void (*)(const char* text, const char* caption);
KX_error_sink KX_set_error_sink(KX_error_sink sink);

// Shows a message to the user in a modal box captioned "Error", with the error icon and no
// owner window; an installed sink receives it (with that caption) instead.
KX_EXPORT void KX_error_message(const char* text);

// Files replaced in one step: a new file is written beside the old one, committed to the disk
// and moved over it. Names are the platform's narrow file names, as the file dialog gives them.
// A new file opened for writing raw bytes, or null when the name exists or cannot be created.
std::FILE* KX_file_create_new(const char* path);
// Flushes the file to the disk and closes it (always); false when either step fails.
bool KX_file_commit(std::FILE* file);
// Moves `from` to `to`, replacing a file there in the same step; false on failure.
bool KX_file_replace(const char* from, const char* to);

// Bytes of the resource of type "DATA" named `name`, or null after a report.
const void* KX_resource(const char* name);

// The portable resource table, generated at build time: names are matched without regard
// to case; the list ends with a null name.
struct KX_Resource_Entry {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const KX_Resource_Entry KX_resource_table[];
