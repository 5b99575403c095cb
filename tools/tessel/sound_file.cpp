/*
 * Reads one channel of an audio file, and writes float buffers to a new one, through libsndfile.
 * For writing, the path's extension and the expected length first settle a container and its byte
 * limit; samples are then interleaved and counted against that limit on their way into a temporary
 * file. Sound_Writer::commit() must come last: it closes the libsndfile handle, then lets the
 * Output_File take its final name. Problems are thrown as Failure with the path in the message.
 */
#include "sound_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "args.h"

namespace {

struct Format_Row {
  const char* extension;
  int format;
};
constexpr Format_Row kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},   {"aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

// A dot marks an extension when it lies in the last path component: takes.v2/out has none and
// becomes WAV, while out.FLAC matches flac after lowering.
int format_of(const std::string& path) {
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kFormats[0].format;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Format_Row& row : kFormats)
    if (extension == row.extension) return row.format;
  throw Failure("cannot tell the format of " + path + " from its extension (write .wav, .flac, .aiff or .ogg)");
}

std::string gibibytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

}  // namespace

// Stereo at 48 kHz takes 384000 bytes a second: 10000 s come to 3.84e9 bytes and stay WAV, 12000 s
// to 4.608e9 and become RF64. A negative length gives bytes of -1, which does not fit.
Sound_Container sound_container(const std::string& path, int64_t frames, int32_t channels) {
  const int format = format_of(path);
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) return {format};
  const int64_t bytes = frames < 0 ? -1 : frames * channels * static_cast<int64_t>(sizeof(float));
  const bool fits = bytes >= 0 && bytes <= Sound_Container::kSizeFields;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    if (fits) return {format, false, Sound_Container::kSizeFields};
    // A length known to be too big needs no downgrade; an unknown one may still prove small.
    return {SF_FORMAT_RF64 | SF_FORMAT_FLOAT, frames < 0};
  }
  if (!fits)
    throw Failure("cannot write " + path + ": an AIFF file holds at most 4 GiB of samples, and " +
                  (bytes < 0 ? "the input's length is not known" : "these take " + gibibytes(bytes)) +
                  " (write .wav, which becomes RF64 beyond 4 GiB, or .flac)");
  return {format, false, Sound_Container::kSizeFields};
}

Sound_Reader::Sound_Reader(const std::string& path, int32_t channel) : path_(path), channel_(channel) {
  // The system's own words for a file that is missing or closed to us; libsndfile's for the rest.
  if (access(path.c_str(), R_OK) != 0) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (!file_) throw Failure("cannot read " + path + ": " + sf_strerror(nullptr));
  if (channel > info_.channels) {
    // A destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    sf_close(file_);
    throw Failure(path + " has " + std::to_string(info_.channels) + " channel" + (info_.channels == 1 ? "" : "s") +
                  ", no channel " + std::to_string(channel));
  }
}

Sound_Reader::~Sound_Reader() { sf_close(file_); }

int32_t Sound_Reader::read(float* out, int32_t count) {
  const size_t width = static_cast<size_t>(info_.channels), channel = static_cast<size_t>(channel_ - 1);
  frame_buffer_.resize(static_cast<size_t>(count) * width);
  const sf_count_t got = sf_readf_float(file_, frame_buffer_.data(), count);
  // A short read is normal at the end of the file; sf_error() tells it from a failure.
  if (got < count && sf_error(file_) != SF_ERR_NO_ERROR)
    throw Failure("cannot read " + path_ + ": " + sf_strerror(file_));
  // With two channels and channel_ 2, out[k] comes from index 2 * k + 1.
  for (sf_count_t k = 0; k < got; ++k) out[k] = frame_buffer_[static_cast<size_t>(k) * width + channel];
  return static_cast<int32_t>(got);
}

Sound_Writer::Sound_Writer(const std::string& path, int32_t rate, int32_t channels, int64_t frames)
    : Sound_Writer(path, rate, channels, sound_container(path, frames, channels)) {}

Sound_Writer::Sound_Writer(const std::string& path, int32_t rate, int32_t channels, const Sound_Container& container)
    : container_(container), output_(path), channels_(channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = container_.format;
  // SF_FALSE leaves the descriptor open when libsndfile closes: output_ still has to set its mode
  // and close it.
  file_ = sf_open_fd(output_.descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (!file_) throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
  if (container_.downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  if (!keeps_overs()) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk: it carries the time of writing, and the same render should give the same file.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Runs before output_ is destroyed, so sf_close() can still write through the descriptor. After
// commit() file_ is null.
Sound_Writer::~Sound_Writer() {
  if (file_) sf_close(file_);
}

void Sound_Writer::write(const float* const* channels, int32_t count) {
  const int64_t bytes = int64_t{count} * channels_ * static_cast<int64_t>(sizeof(float));
  // Subtracting from the limit cannot overflow, as written_ stays between 0 and the limit.
  if (bytes > container_.limit - written_)
    throw Failure("cannot write " + output_.path() + ": its samples would pass the " + gibibytes(container_.limit) +
                  " its format can count");
  written_ += bytes;
  interleaved_.resize(static_cast<size_t>(count) * static_cast<size_t>(channels_));
  for (int32_t k = 0; k < count; ++k)
    for (int32_t c = 0; c < channels_; ++c) interleaved_[static_cast<size_t>(k * channels_ + c)] = channels[c][k];
  if (sf_writef_float(file_, interleaved_.data(), count) != count)
    throw Failure("cannot write " + output_.path() + ": " + sf_strerror(file_));
}

void Sound_Writer::commit() {
  // file_ is cleared before the result is judged, so a throw here does not lead the destructor to
  // close it twice. Closing finishes the header, which has to happen before the rename.
  if (sf_close(std::exchange(file_, nullptr)) != 0) throw Failure("cannot write " + output_.path() + ": closing failed");
  output_.commit();
}
