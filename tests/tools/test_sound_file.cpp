// The containers tessel writes: a float WAV whose samples pass what the RIFF size fields count
// becomes RF64, an AIFF that would pass its own is refused before any file exists, and what is
// written reads back whole. Decided from the frame count, so no test writes 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "args.h"
#include "sound_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kFieldFrames = Sound_Container::kSizeFields / 8;  // stereo frames of float samples
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRf64 = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;

struct Sound_files : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = (fs::temp_directory_path() / ("tessel_sound_" + std::to_string(std::random_device()()))).string();
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  bool empty() const { return fs::is_empty(dir); }

  // Writes `frames` stereo frames of a ramp with the container, reads the second channel back
  // and gives the format the file has.
  int round_trip(const std::string& name, const Sound_Container& c, int32_t frames) {
    std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
    for (int32_t k = 0; k < frames; ++k) left[k] = 1.5f * static_cast<float>(k) / frames, right[k] = -left[k];
    const float* const channels[2] = {left.data(), right.data()};
    Sound_Writer out(dir + "/" + name, 48000, 2, c);
    out.write(channels, frames);
    out.commit();
    Sound_Reader in(dir + "/" + name, 2);
    SF_INFO info{};
    sf_close(sf_open((dir + "/" + name).c_str(), SFM_READ, &info));
    std::vector<float> back(static_cast<size_t>(frames) + 1);
    back.resize(static_cast<size_t>(in.read(back.data(), frames + 1)));
    EXPECT_EQ(back, right) << name;
    return info.format;
  }
};

TEST_F(Sound_files, TheContainerFollowsTheSizeOfTheSamples) {
  struct Row {
    const char* path;
    int64_t frames;
    int format;
    bool downgrade;
  } rows[] = {
      {"a.wav", 48000, kFloatWav, false},
      {"a", kFieldFrames, kFloatWav, false},
      {"a.WAV", kFieldFrames + 1, kRf64, false},
      {"a.wav", int64_t{11300} * 48000, kRf64, false},  // three hours and more at 48 kHz
      {"a.wav", -1, kRf64, true},                       // not known: RF64 until it is small at the end
      {"a.aiff", kFieldFrames, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, false},
      {"a.flac", int64_t{1} << 40, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"a.ogg", -1, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.frames));
    const Sound_Container c = sound_container(r.path, r.frames, 2);
    EXPECT_EQ(c.format, r.format);
    EXPECT_EQ(c.downgrade, r.downgrade);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = c.format;
    EXPECT_TRUE(sf_format_check(&info));
  }
}

TEST_F(Sound_files, AnAiffBeyondItsSizeFieldsIsRefusedBeforeAnyFileExists) {
  for (int64_t frames : {kFieldFrames + 1, int64_t{-1}}) {
    SCOPED_TRACE(frames);
    const std::string path = dir + "/big.aiff";
    try {
      Sound_Writer out(path, 48000, 2, frames);
      FAIL() << "accepted";
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find("an AIFF file holds at most 4 GiB"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(".wav"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(empty()) << "a file was left";
  }
}

// libsndfile writes the chosen containers so that they read back whole: RF64 as RF64, the
// one of unknown length that stayed small as a WAV (of the extensible kind).
TEST_F(Sound_files, WhatIsWrittenReadsBackWhole) {
  EXPECT_EQ(round_trip("big.wav", sound_container("big.wav", kFieldFrames + 1, 2), 3000), kRf64);
  EXPECT_EQ(round_trip("stream.wav", sound_container("stream.wav", -1, 2), 3000), SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
  EXPECT_EQ(round_trip("small.wav", sound_container("small.wav", 3000, 2), 3000), kFloatWav);
}

// Samples beyond what the container counts fail the write: no file is reported, none stays.
TEST_F(Sound_files, SamplesBeyondTheContainersCountFailTheWrite) {
  const std::string path = dir + "/short.wav";
  Sound_Container c = sound_container(path, 100, 2);
  c.limit = 100 * 8;
  {
    Sound_Writer out(path, 48000, 2, c);
    std::vector<float> samples(60, 0.25f);
    const float* const channels[2] = {samples.data(), samples.data()};
    out.write(channels, 60);
    EXPECT_THROW(out.write(channels, 41), Failure);
  }
  EXPECT_TRUE(empty()) << "a file was left";
}

}  // namespace
