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

class Sound_Writer {
 public:
  // The format follows the extension: .wav (also without extension) and .aiff as 32-bit
  // float, which keeps levels above full scale; .flac as 24-bit PCM (clipped); .ogg as Vorbis.
  Sound_Writer(const std::string& path, int32_t rate, int32_t channels);
  ~Sound_Writer();  // without commit(): nothing is written
  Sound_Writer(const Sound_Writer&) = delete;
  Sound_Writer& operator=(const Sound_Writer&) = delete;

  // Frames from one buffer per channel.
  void write(const float* const* channels, int32_t count);
  // Closes the file and gives it its name.
  void commit();
  // Whether the format stores samples beyond full scale.
  bool keeps_overs() const { return (format_ & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }

 private:
  int format_;  // libsndfile's format word, from the extension (checked first)
  Output_File output_;
  SNDFILE* file_ = nullptr;
  int32_t channels_;
  std::vector<float> interleaved_;
};
