// WAV files as the real-host checks read and write them: 32-bit float or 16/24/32-bit PCM in,
// 32-bit float out, samples as channels of floats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Wav {
  int32_t rate = 0;
  std::vector<std::vector<float>> channels;

  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// False (with the reason in error) when the file is missing or not a WAV this reads.
bool wav_read(const std::string& path, Wav& wav, std::string& error);
bool wav_write(const std::string& path, const Wav& wav);
