// The ASIO runtime on the test ASIO driver under Wine: the driver is listed from
// SOFTWARE\ASIO, created through COM with its CLSID and streamed through with both buffer
// switch forms; every sample type comes out of the outputs and into the inputs as the
// conversion table says.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "KX/Rts/Asio.h"
#include "asio_driver.h"
#include "asio_samples.h"
#include "wine_files.h"

namespace {

using asio_samples::every_type;

// The recording holds 400 blocks while only the first 200 are logged and checked, so the input
// file outlasts the part that is compared.
constexpr int32_t types = 9, size = 256, logged_blocks = 200, file_blocks = 400;

struct Stream {
  std::atomic<int32_t> blocks{0};
  // Laid out as [block][channel][frame], 200 * 9 * 256 = 460800 values.
  std::vector<int32_t> heard = std::vector<int32_t>(static_cast<size_t>(logged_blocks) * types * size);
  int32_t scratch[size];
} g;

// The frame index is 64-bit and the cast keeps the low 32 bits: block 1, channel 2, i 3 gives 259
// * 2654435761 + 81006, which wraps to 304175745.
int32_t played_value(int64_t block, int32_t channel, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>((block * size + i) * 2654435761u + channel * 40503u));
}

// Multipliers differ from those of played_value, so output data turning up in an input would not
// pass for the recording.
int32_t recorded_value(int64_t block, int32_t channel, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>((block * size + i) * 2246822519u + channel * 3266489917u));
}

void audio_callback() {
  KX_Rts_Asio* runtime = KX_Rts_Asio::current_runtime.load();
  const int32_t n = g.blocks.load();
  KX_Rts::Chan host("host", KX_Rts::format_int32, size);
  int32_t k = 0;
  // Once the log is full the inputs are skipped, which keeps the index inside heard, while the
  // outputs go on with the running block number.
  for (KX_Chain_Item* c = runtime->inputs.first(); !runtime->inputs.is_end(c) && n < logged_blocks; c = c->next, ++k) {
    // Block 2, input 3 starts at (2 * 9 + 3) * 256 = 5376.
    host.samples = &g.heard[(static_cast<size_t>(n) * types + k) * size];
    KX_Rts::copyBuffer(&host, static_cast<KX_Rts::Chan*>(c->data));
  }
  host.samples = g.scratch;
  k = 0;
  for (KX_Chain_Item* c = runtime->outputs.first(); !runtime->outputs.is_end(c); c = c->next, ++k) {
    for (int32_t i = 0; i < size; ++i) g.scratch[i] = played_value(n, k, i);
    KX_Rts::copyBuffer(static_cast<KX_Rts::Chan*>(c->data), &host);
  }
  // Stored last, so a count of n + 1 means that block n is complete in heard and in the outputs.
  g.blocks = n + 1;
}

class WineAsio : public testing::TestWithParam<const char*> {};

TEST_P(WineAsio, ListsLoadsAndStreamsEverySampleType) {
  const char* form = GetParam();
  const char* work = std::getenv("TESSEL_TEST_WORK");
  ASSERT_NE(work, nullptr) << "run under run.sh";
  const std::string input = windows_path(std::string(work) + "/asio_in_" + form + ".raw");
  const std::string output = windows_path(std::string(work) + "/asio_out_" + form + ".raw");
  SetEnvironmentVariableA("TESSEL_TEST_ASIO_INPUT", input.c_str());
  SetEnvironmentVariableA("TESSEL_TEST_ASIO_OUTPUT", output.c_str());
  SetEnvironmentVariableA("TESSEL_TEST_ASIO_SWITCH", form);
  std::vector<unsigned char> recorded;
  // Channels are not interleaved: each block holds 256 samples of the first type, then 256 of the
  // next. The check below walks the bytes in this same order.
  for (int64_t b = 0; b < file_blocks; ++b)
    for (int32_t k = 0; k < types; ++k)
      for (int32_t i = 0; i < size; ++i) {
        const auto s = asio_samples::encoded(every_type[k], recorded_value(b, k, i));
        recorded.insert(recorded.end(), s.begin(), s.end());
      }
  ASSERT_TRUE(write_file(input, recorded));
  DeleteFileA(output.c_str());
  // g outlives a single test, so the second switch form must restart at block 0 to match its fresh
  // files.
  g.blocks = 0;

  ASSERT_EQ(KX_Rts_Asio::classInit(audio_callback), KX_OK);
  ASSERT_EQ(KX_Rts_Asio::runtimes.count, 1);
  auto* runtime = static_cast<KX_Rts_Asio*>(KX_Rts_Asio::runtimes.first()->data);
  EXPECT_STREQ(runtime->name, TESSEL_TEST_ASIO_NAME);
  ASSERT_EQ(runtime->init(), KX_OK);
  std::vector<std::string> modes;
  for (KX_Chain_Item* c = runtime->modes.first(); !runtime->modes.is_end(c); c = c->next)
    modes.emplace_back(static_cast<KX_Rts::Mode*>(c->data)->name);
  EXPECT_EQ(modes, (std::vector<std::string>{" 48.0 kHz, 32 bit, 10 ch", " 96.0 kHz, 32 bit, 10 ch", " 44.1 kHz, 32 bit, 10 ch"}));
  // Checked before mode() because the callback trusts it: a tenth input in block 199 would start
  // at index 460800, just past the end of heard.
  ASSERT_EQ(runtime->inputs.count, types);  // the big-endian channel 10 is left out
  EXPECT_EQ(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->data)->name, std::string("In 1"));
  ASSERT_EQ(runtime->mode(static_cast<KX_Rts::Mode*>(runtime->modes.first()->data)), KX_OK);
  ASSERT_EQ(runtime->outputs.count, types);
  // The 20 second limit turns a stalled stream into a failed block count below instead of a hang.
  // The unsigned subtraction stays right when the tick count wraps.
  const DWORD start = GetTickCount();
  while (g.blocks < logged_blocks && GetTickCount() - start < 20000) Sleep(10);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(runtime->free(), KX_OK);
  EXPECT_EQ(runtime->exit(), KX_OK);
  KX_Rts_Asio::classExit();
  // Read after the teardown, so blocks delivered while stopping are checked too.
  const int32_t blocks = g.blocks.load();
  ASSERT_GE(blocks, logged_blocks);

  const std::vector<unsigned char> played = read_file(output);
  size_t block_bytes = 0;
  for (int32_t type : every_type) block_bytes += static_cast<size_t>(size) * asio_samples::bytes(type);
  // Guards the indexing of played below; extra bytes at the end are accepted.
  ASSERT_GE(played.size(), block_bytes * blocks);
  size_t at = 0, in_at = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    for (int32_t k = 0; k < types; ++k) {
      const int32_t type = every_type[k], n = asio_samples::bytes(type);
      for (int32_t i = 0; i < size; ++i, at += n, in_at += n) {
        ASSERT_EQ(std::vector<unsigned char>(&played[at], &played[at] + n), asio_samples::encoded(type, played_value(b, k, i)))
            << "output type " << type << ", block " << b << ", sample " << i;
        if (b < logged_blocks) {
          // Expects the decoded file bytes, not recorded_value, since a narrower type cannot keep
          // all 32 bits.
          ASSERT_EQ(g.heard[(static_cast<size_t>(b) * types + k) * size + i], asio_samples::decoded(type, &recorded[in_at]))
              << "input type " << type << ", block " << b << ", sample " << i;
        }
      }
    }
  }
  std::printf("%s switch: %d buffers of %d frames in %lu ms; outputs of all %d bit-exact, inputs of the first %d\n",
              form, blocks, size, elapsed, blocks, logged_blocks);
}

// The form also goes into the file names, so the two runs use separate files.
INSTANTIATE_TEST_SUITE_P(Switch, WineAsio, testing::Values("time", "plain"));

}  // namespace
