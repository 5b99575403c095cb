// Audio files through libsndfile: one channel read from any file it reads; files written
// as an Output_File, so that they appear only when complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

class Sound_Reader {
 public:
  // channel counts from 1; failures name the file.
  Sound_Reader(const std::string& path, int32_t channel);
  ~Sound_Reader();
  Sound_Reader(const Sound_Reader&) = delete;
  Sound_Reader& operator=(const Sound_Reader&) = delete;

  int32_t rate() const { return info_.samplerate; }
  int64_t frames() const { return info_.frames; }  // may be unknown (SF_COUNT_MAX) for a stream
  // Reads up to `count` frames of the channel; 0 at the end.
  int32_t read(float* out, int32_t count);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  int32_t channel_;
  std::vector<float> frame_buffer_;
};

// How a file of `frames` frames (-1: not known) is written. The format follows the extension:
// .wav (also without extension) and .aiff as 32-bit float, which keeps levels above full
// scale; .flac as 24-bit PCM (clipped); .ogg as Vorbis. WAV and AIFF count their data in
// 32-bit fields: a WAV that would pass them is RF64 (one of unknown length RF64 that becomes a
// WAV again when it stays small), an AIFF that would or might is refused before anything is
// written.
struct Sound_Container {
  static constexpr int64_t kSizeFields = 0xFFFFFFFFll - 4096;  // bytes of samples, the header's room kept
  static constexpr int64_t kUnlimited = INT64_MAX;

  int format;                  // libsndfile's format word
  bool downgrade = false;      // RF64 while written, a WAV at the end if it stays small
  int64_t limit = kUnlimited;  // bytes of samples the container can count
};
Sound_Container sound_container(const std::string& path, int64_t frames, int32_t channels);

class Sound_Writer {
 public:
  Sound_Writer(const std::string& path, int32_t rate, int32_t channels, int64_t frames);
  Sound_Writer(const std::string& path, int32_t rate, int32_t channels, const Sound_Container& container);
  ~Sound_Writer();  // without commit(): nothing is written
  Sound_Writer(const Sound_Writer&) = delete;
  Sound_Writer& operator=(const Sound_Writer&) = delete;

  // Frames from one buffer per channel; a failure rather than samples the container cannot
  // count.
  void write(const float* const* channels, int32_t count);
  // Closes the file and gives it its name.
  void commit();
  // Whether the format stores samples beyond full scale.
  bool keeps_overs() const { return (container_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }

 private:
  Sound_Container container_;  // decided first: a refusal leaves no file
  int64_t written_ = 0;        // bytes of samples
  Output_File output_;
  SNDFILE* file_ = nullptr;
  int32_t channels_;
  std::vector<float> interleaved_;
};
