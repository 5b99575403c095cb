// The known signal of the streaming tests, as left-aligned 32-bit samples: what the runtime's
// outputs play (never 0, so no frame of it is silence) and what the sound card records; the
// audio callback's work for one block; and a float signal whose samples tell their frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KX/Rts.h"

namespace stream_signal {

inline int32_t played_value(int64_t frame, int32_t channel) {
  const uint32_t top = static_cast<uint32_t>((frame * 7919 + channel * 104729) % 65535) + 1;
  const uint32_t low = static_cast<uint32_t>(frame * 2654435761u + channel * 40503u) & 0xFFFF;
  return static_cast<int32_t>(top << 16 | low);
}

inline int32_t recorded_value(int64_t frame, int32_t channel) {
  return static_cast<int32_t>(static_cast<uint32_t>((frame * 2 + channel + 1) * 2246822519u));
}

// A sample in a container of `bytes`: its top `bits`, low byte first.
inline void append_sample(std::vector<unsigned char>& to, int32_t value, int32_t bits, int32_t bytes) {
  const int32_t v = value >> (32 - bits);
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  to.insert(to.end(), b, b + bytes);
}

// Block `n` of `length` frames: each input into `heard` as int32 (channel after channel,
// unless null), the signal into each output. `scratch` holds one channel of one block.
inline void exchange(const KX_Rts& runtime, int64_t n, int32_t length, int32_t* heard, int32_t* scratch) {
  KX_Rts::Chan host("host", KX_Rts::format_int32, length);
  int32_t k = 0;
  for (KX_Chain_Item* c = runtime.inputs.first(); heard && !runtime.inputs.is_end(c); c = c->next, ++k) {
    host.samples = heard + static_cast<size_t>(k) * length;
    KX_Rts::copyBuffer(&host, static_cast<KX_Rts::Chan*>(c->data));
  }
  host.samples = scratch;
  k = 0;
  for (KX_Chain_Item* c = runtime.outputs.first(); !runtime.outputs.is_end(c); c = c->next, ++k) {
    for (int32_t i = 0; i < length; ++i) scratch[i] = played_value(n * length + i, k);
    KX_Rts::copyBuffer(static_cast<KX_Rts::Chan*>(c->data), &host);
  }
}

// Exact floats in (0, 1), distinct for the first 2^22 frames of each channel.
inline float float_value(int64_t frame, int32_t channel) {
  return static_cast<float>((frame * 2 + channel + 1) % (1 << 23)) / static_cast<float>(1 << 23);
}
inline int64_t frame_of(float sample, int32_t channel) {
  return (static_cast<int64_t>(sample * (1 << 23)) - channel - 1) / 2;
}

}  // namespace stream_signal
