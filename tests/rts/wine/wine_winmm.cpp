// The wave runtime on Wine's own wave devices, with Wine's ALSA driver on the clocked fake
// sound card (run.sh): a known signal given to the outputs in the audio callback is found
// bit-exact in what the card played, and the card's recording arrives in the callback.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "KX/Rts/Win32.h"
#include "stream_signal.h"
#include "wine_files.h"

namespace {

using namespace stream_signal;

// The input log is bounded: blocks after the first 300 are still exchanged but not kept.
constexpr int32_t logged_blocks = 300;

// Shared by the test thread and the audio callback. The test thread sizes and resets everything
// before it starts a mode; while the stream runs, only the atomic block count is polled.
struct Stream {
  int32_t length = 0, channels = 0, bits = 0;
  std::atomic<int32_t> blocks{0};
  std::vector<int32_t> heard;    // the inputs of the first blocks, as int32: [block][channel][frame]
  std::vector<int32_t> scratch;  // one channel of one block
} g;

// Takes the list's first entry unchecked, so it is for use between classInit and classExit.
KX_Rts_Win32* runtime() { return static_cast<KX_Rts_Win32*>(KX_Rts_Win32::runtimes.first()->data); }

// The count is stored last, so a thread that sees n + 1 also sees the logged inputs of block n.
// Past the log's end the exchange gets a null log pointer.
void audio_callback() {
  const int32_t n = g.blocks.load();
  int32_t* heard = n < logged_blocks ? &g.heard[static_cast<size_t>(n) * 2 * g.length] : nullptr;
  exchange(*runtime(), n, g.length, heard, g.scratch.data());
  g.blocks = n + 1;
}

// The tests share one runtime; each of them streams in a mode of its own and frees it again.
class WineWave : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KX_Rts_Win32::classInit(audio_callback), KX_OK);
    ASSERT_EQ(runtime()->init(), KX_OK);
    std::printf("modes Wine's wave devices opened:");
    for (KX_Chain_Item* c = runtime()->modes.first(); !runtime()->modes.is_end(c); c = c->next)
      std::printf(" \"%s\"", static_cast<KX_Rts::Mode*>(c->data)->name);
    std::printf("\n");
  }

  static void TearDownTestSuite() {
    runtime()->exit();
    KX_Rts_Win32::classExit();
  }

  // The match is exact, including the leading space of names such as " 48.0 kHz, 16 bit, stereo".
  static KX_Rts::Mode* mode_named(const char* name) {
    for (KX_Chain_Item* c = runtime()->modes.first(); !runtime()->modes.is_end(c); c = c->next)
      if (!std::strcmp(static_cast<KX_Rts::Mode*>(c->data)->name, name)) return static_cast<KX_Rts::Mode*>(c->data);
    return nullptr;
  }

  // Streams about `seconds` of audio in mode `name` and checks both directions.
  static void stream(const char* name, double seconds) {
    KX_Rts::Mode* m = mode_named(name);
    ASSERT_NE(m, nullptr) << name << " was not listed";
    g.length = m->length;
    g.channels = m->channels;
    g.bits = m->bits;
    g.blocks = 0;
    g.heard.assign(static_cast<size_t>(logged_blocks) * 2 * m->length, 0);
    g.scratch.assign(static_cast<size_t>(m->length), 0);
    const std::string played = environment_path("TESSEL_FAKECARD_PLAYBACK");
    const std::string recording = environment_path("TESSEL_FAKECARD_CAPTURE");
    ASSERT_FALSE(played.empty() || recording.empty()) << "run under run.sh";
    // Four seconds outlast the one-second streams, so the card does not reach the silence after
    // the recording's end. The recording has two channels whatever the mode plays.
    const int64_t recorded_frames = int64_t{m->rate} * 4;
    std::vector<unsigned char> card;
    for (int64_t f = 0; f < recorded_frames; ++f)
      for (int32_t c = 0; c < 2; ++c) append_sample(card, recorded_value(f, c), m->bits, m->bits / 8);
    ASSERT_TRUE(write_file(recording, card));
    // The card appends to its playback file, so frames left by an earlier mode would come before
    // this one's.
    DeleteFileA(played.c_str());

    ASSERT_EQ(runtime()->mode(m), KX_OK) << name;
    // Rounded down: one second at 48000 Hz in blocks of 512 frames would be 93 blocks.
    const int32_t wanted = static_cast<int32_t>(seconds * m->rate / m->length);
    const DWORD start = GetTickCount();
    while (g.blocks < wanted && GetTickCount() - start < 20000) Sleep(10);
    const DWORD elapsed = GetTickCount() - start;
    // Freed before the block count is judged, so that a timeout does not leave the mode open for
    // the next test. The checks below read the log without a lock and rely on the stream having
    // ended.
    ASSERT_EQ(runtime()->free(), KX_OK) << name;
    ASSERT_GE(g.blocks.load(), wanted) << name;

    // Played: every frame that is not silence, in order, is the signal from its first frame.
    const std::vector<unsigned char> out = read_file(played);
    const size_t frame_bytes = static_cast<size_t>(m->channels * m->bits / 8);
    std::vector<unsigned char> expected, silence(frame_bytes, 0);
    int64_t frame = 0, silent = 0;
    for (size_t at = 0; at + frame_bytes <= out.size(); at += frame_bytes) {
      // A silent frame does not advance the expected signal, so gaps are tolerated while a lost,
      // repeated or altered frame fails.
      if (!std::memcmp(&out[at], silence.data(), frame_bytes)) {
        ++silent;
        continue;
      }
      expected.clear();
      for (int32_t c = 0; c < m->channels; ++c) append_sample(expected, played_value(frame, c), m->bits, m->bits / 8);
      ASSERT_EQ(std::memcmp(&out[at], expected.data(), frame_bytes), 0) << name << ": played frame " << frame;
      ++frame;
    }
    // Up to 20 of the wanted blocks may be missing from the card's file when the stream ends.
    EXPECT_GE(frame, int64_t{m->length} * (wanted - 20)) << name;

    // Recorded: the blocks heard are the card's frames from (about) its first one.
    const int32_t heard_blocks = std::min(g.blocks.load(), logged_blocks);
    // Maps a running frame to the log's layout: with 512-frame blocks, frame 1000 of channel 1 is
    // at (1 * 2 + 1) * 512 + 488 = 2024.
    auto heard = [&](int64_t f, int32_t c) {
      return g.heard[(static_cast<size_t>(f / m->length) * 2 + c) * m->length + f % m->length];
    };
    int64_t offset = -1;
    // Both channels must match at one offset. The shifts clear the bits the mode cannot carry: at
    // 16 bits 0x12345678 becomes 0x12340000, at 32 bits nothing changes.
    for (int64_t o = 0; o < 4096 && offset < 0; ++o)
      if (heard(0, 0) == (recorded_value(o, 0) >> (32 - m->bits) << (32 - m->bits)) &&
          heard(0, 1) == (recorded_value(o, 1) >> (32 - m->bits) << (32 - m->bits)))
        offset = o;
    ASSERT_GE(offset, 0) << name << ": the first frame heard is not among the card's first frames";
    const int64_t heard_frames = int64_t{heard_blocks} * m->length;
    for (int64_t f = 0; f < heard_frames; ++f)
      for (int32_t c = 0; c < 2; ++c)
        ASSERT_EQ(heard(f, c), recorded_value(f + offset, c) >> (32 - m->bits) << (32 - m->bits))
            << name << ": heard frame " << f << " channel " << c;
    std::printf("%s: %d blocks in %lu ms; played %lld frames bit-exact (%lld silent frames between); "
                "heard %lld frames bit-exact from the card's frame %lld\n",
                name, g.blocks.load(), elapsed, static_cast<long long>(frame), static_cast<long long>(silent),
                static_cast<long long>(heard_frames), static_cast<long long>(offset));
  }
};

TEST_F(WineWave, SixteenBitStereoAt48k) { stream(" 48.0 kHz, 16 bit, stereo", 1.0); }
TEST_F(WineWave, TwentyFourBitStereoAt44k) { stream(" 44.1 kHz, 24 bit, stereo", 1.0); }
TEST_F(WineWave, ThirtyTwoBitQuadroAt96k) { stream(" 96.0 kHz, 32 bit, quadro", 1.0); }

}  // namespace
