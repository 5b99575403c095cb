// The tessel commands; each returns the exit code and throws Failure for bad input.
#pragma once

#include "args.h"

int render_command(const Args& args);    // render.cpp
int presets_command(const Args& args);   // listing.cpp
int params_command(const Args& args);    // listing.cpp
int snapshot_command(const Args& args);  // snapshot.cpp
int phrase_command(const Args& args);    // phrase.cpp

// The sample rates the tool accepts, for files read and phrases written.
inline constexpr int32_t kLowestRate = 8000, kHighestRate = 192000;
