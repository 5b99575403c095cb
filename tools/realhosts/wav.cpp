/*
 * Turns WAV bytes into channels of floats and back. Reading loads the whole file and walks its
 * chunks, keeping the format fields until the first data chunk, which it decodes sample by sample
 * and then stops. Writing builds the complete 32-bit float file in memory before opening the
 * target, interleaving the channels frame by frame.
 */
#include "wav.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The top byte is widened first, since shifting 0x80 or more by 24 would not fit an int.
uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

// One sample of `bits` at p: float for format 3, signed PCM otherwise, scaled to [-1, 1).
float sample(const unsigned char* p, uint16_t format, uint16_t bits) {
  if (format == 3) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  const int32_t v = bits == 16 ? static_cast<int16_t>(u16(p))
                    : bits == 24 ? static_cast<int32_t>(u32(p) << 8) >> 8
                                 : static_cast<int32_t>(u32(p));
  // For 16 bits the divisor is 32768, so -32768 gives -1 and 16384 gives 0.5.
  return static_cast<float>(v / static_cast<double>(1u << (bits - 1)));
}

}  // namespace

bool wav_read(const std::string& path, Wav& wav, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
    error = "not a WAV file";
    return false;
  }
  uint16_t format = 0, count = 0, bits = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t size = u32(&d[at + 4]);
    const size_t body = at + 8;
    // A chunk that claims more bytes than remain ends the walk, and the read fails.
    if (body + size > d.size()) break;
    if (!std::memcmp(&d[at], "fmt ", 4) && size >= 16) {
      format = u16(&d[body]);
      count = u16(&d[body + 2]);
      wav.rate = static_cast<int32_t>(u32(&d[body + 4]));
      bits = u16(&d[body + 14]);
      if (format == 0xFFFE && size >= 26) format = u16(&d[body + 24]);  // extensible: the sub-format
    } else if (!std::memcmp(&d[at], "data", 4)) {
      // The count is still 0 when data comes before the format chunk, so that order is refused
      // too.
      const bool known = count > 0 && ((format == 3 && bits == 32) || (format == 1 && (bits == 16 || bits == 24 || bits == 32)));
      if (!known) {
        error = "unsupported sample format";
        return false;
      }
      // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
      const size_t step = bits / 8u, n = size / (step * count);
      wav.channels.assign(count, std::vector<float>(n));
      for (size_t k = 0; k < n; ++k)
        for (uint16_t c = 0; c < count; ++c) wav.channels[c][k] = sample(&d[body + (k * count + c) * step], format, bits);
      return true;
    }
    // Chunks start on even offsets, so an odd size skips one padding byte.
    at = body + size + (size & 1);
  }
  error = "no sample data";
  return false;
}

bool wav_write(const std::string& path, const Wav& wav) {
  const auto count = static_cast<uint16_t>(wav.channels.size());
  const auto bytes = static_cast<uint32_t>(wav.frames() * count * 4);
  std::string out = "RIFF";
  // The 36 covers WAVE (4), the format chunk (24) and the data header (8).
  put32(out, 36 + bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);
  put16(out, count);
  put32(out, static_cast<uint32_t>(wav.rate));
  put32(out, static_cast<uint32_t>(wav.rate) * count * 4);
  put16(out, static_cast<uint16_t>(count * 4));
  put16(out, 32);
  out += "data";
  put32(out, bytes);
  // Channel 0 sets the length, so every other channel must be at least as long.
  for (size_t k = 0; k < wav.frames(); ++k)
    for (const auto& channel : wav.channels) out.append(reinterpret_cast<const char*>(&channel[k]), 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing comes first so that it happens even after a short write; it can also report a failed
  // flush.
  return std::fclose(f) == 0 && written;
}
