// The tessel commands; each returns the exit code and throws Failure for bad input.
#pragma once

#include "args.h"

int render_command(const Args& args);    // render.cpp
int presets_command(const Args& args);   // listing.cpp
int params_command(const Args& args);    // listing.cpp
int snapshot_command(const Args& args);  // snapshot.cpp
int phrase_command(const Args& args);    // phrase.cpp
int live_command(const Args& args);      // live.cpp

// The sample rates the tool accepts, for files read and phrases written. Below 22050 Hz the
// graph's upper filters (the speaker's 8400 Hz band) come too close to half the rate and the
// output runs away to full scale.
inline constexpr int32_t kLowestRate = 22050, kHighestRate = 192000;
