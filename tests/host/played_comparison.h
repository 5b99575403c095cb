// What a sound card played of the standalone program's amplified input, against renders of the
// same input through the plugin module. The program's instance began somewhere in the input,
// on a block of the runtime, and its first block (the start-up fade's first step) is the
// first sound played, or comes a few silent blocks before it: the input frame it began on is
// the one whose render gives the first block with sound. From there the whole render must
// come out of the card, bit for bit, through the fade and after it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vst_host.h"

// What an instance hears of `frames` samples of a card's input in `format` (the runtime's
// channel format word): converted into its input stage's 32-bit integers, then into floats.
std::vector<float> heard_by_instance(const void* samples, uint32_t format, int32_t frames);
// The plugin's float output as an output channel of `format` (32-bit integers or floats)
// carries it, each sample exactly as a double.
std::vector<double> carried_as(const std::vector<float>& out, uint32_t format);

// Samples of the card's two first outputs as the card holds them (integers or floats, each
// exactly a double).
struct Played {
  std::vector<double> left, right;
};

struct Played_Input {
  // What the instance hears, from the card's first frame, after the program's conversions.
  std::vector<float> samples;
  int32_t rate = 48000;
  int32_t block = 480;
  double full_scale = 2147483648.0;  // of the card's samples, for the level printed
  // An output channel of the plugin as the card keeps it.
  std::function<std::vector<double>(int32_t channel, const std::vector<float>& out)> encode;
  // Around each render, when the program's instance has its editor open while it plays.
  std::function<void(Vst_Instance& instance, bool open)> editor;
};

// How far the search for the instance's first block goes: the card frame of played[0] (a
// block's first frame), the frames a capture may miss at its start, the blocks of latency and
// the silent blocks that may come before the first one with sound.
struct Played_Search {
  int32_t first_frame = 0;
  int32_t max_missed = 0;
  int32_t max_latency = 12;
  int32_t max_silent = 0;
};

// `exact` gets the frames after the fade that equal the render, `dropout` whether they end at
// a silent block: a real-time stream on a busy machine can miss its time, and the program's
// callback plays silence when it skips a block. `latency` is the card's round trip in blocks.
struct Comparison {
  int32_t exact = 0;
  bool dropout = false;
  int32_t from = -1;  // the input frame the instance began on
  int32_t latency = -1;
};

// The plugin module's render of the input from frame `from`, `limit` frames at most, in the
// runtime's blocks, as the card keeps it.
Played reference(const Vst_Module& plugin, const Played_Input& input, int32_t from, int32_t limit);

// Prints one line on what it found, under `what`; fails the test (ASSERT) when no input frame
// gives the first block with sound.
void compare_amplified_input(const Vst_Module& plugin, const Played_Input& input, const Played& played,
                             const Played_Search& search, const char* what, Comparison* result);

// Enough of the input came out as the render: a second, or a quarter of a second (a note
// and its decay) before a dropout, after which no comparison can be made.
inline bool enough(const Comparison& c, int32_t rate) { return c.exact >= rate || (c.dropout && c.exact >= rate / 4); }
