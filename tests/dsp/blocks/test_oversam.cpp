#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "KX/Oversam.h"
#include "block_fixture.h"

namespace {

// Output sample i written out from the inputs: interval k (outputs 8k to 8k + 7) runs from
// x[k-2] to x[k-1]; its slopes are those of the pairs (x[k-3], x[k-1]) and (x[k-2], x[k]).
// Before the first input everything is 0. Exact 64-bit arithmetic, saturated to 32 bits at
// the end.
int32_t reference(const std::vector<int32_t>& x, int64_t i) {
  auto p = [&](int64_t k) -> int64_t { return k < 0 ? 0 : x[static_cast<size_t>(k)] / 8; };
  const int64_t k = i / 8, a = i % 8;
  const int64_t t0 = (p(k - 1) - p(k - 3)) / 2 / 8, t1 = (p(k) - p(k - 2)) / 2 / 8;
  const int64_t y = (8 - a) * (p(k - 2) + a * t0) + a * (p(k - 1) - (8 - a) * t1);
  return static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
}

struct Oversam : Block_fixture {
  static constexpr int32_t kSentinel = 0x5EAD5EAD;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  KX_Buffer* out = nullptr;
  KX_Effect_Oversam* block = nullptr;
  std::mt19937 rng{77};

  void SetUp() override {
    pipe = make<KX_Soundpipe>("KX_Soundpipe -bl 512");
    in = make<KX_Buffer>("KX_Buffer -l 512");
    out = make<KX_Buffer>("KX_Buffer -l 4096");
    block = make<KX_Effect_Oversam>("KX_Effect_Oversam -i %o -o %o", in, out);
  }
  std::vector<int32_t> noise(size_t count) {
    std::vector<int32_t> x(count);
    for (int32_t& s : x) s = static_cast<int32_t>(rng());
    return x;
  }
  // Fills the input with x, the output with the sentinel, and runs one block.
  std::vector<int32_t> run(const std::vector<int32_t>& x) {
    std::copy(x.begin(), x.end(), in->primary);
    std::fill_n(out->primary, out->n, kSentinel);
    pipe->process();
    return {out->primary, out->primary + out->n};
  }
};

TEST_F(Oversam, FourEqualInputsGiveAConstantInterval) {
  KX_command("%o -l 16", in);
  KX_command("%o -l 128", out);
  for (int32_t c : {0, 8, -8, 800000, -123456784, INT32_MIN, INT32_MAX - 7}) {
    SCOPED_TRACE(c);
    block->reset();
    std::vector<int32_t> x = noise(16);
    std::fill_n(x.begin() + 8, 4, c);
    const std::vector<int32_t> y = run(x);
    EXPECT_EQ(std::vector<int32_t>(y.begin() + 88, y.begin() + 96), std::vector<int32_t>(8, c));  // interval 11
  }
}

// The output's setting alone says how much to do: 4096 outputs from the first 512 inputs,
// whatever k says and whatever else the input holds.
TEST_F(Oversam, ReadsAnEighthOfTheOutputSetting) {
  KX_command("%o -l 1024", in);
  struct Case {
    const char* k;
    int32_t stored;
  };
  for (const Case c : {Case{"1", 1}, Case{"3.9", 3}, Case{"-2", -2}, Case{"0", 0}}) {
    SCOPED_TRACE(c.k);
    int32_t k = 99;
    ASSERT_EQ(KX_command(("%o -k " + std::string(c.k) + " -k").c_str(), block, &k), KX_OK);
    EXPECT_EQ(k, c.stored);
    block->reset();
    const std::vector<int32_t> first = noise(1024);
    std::vector<int32_t> y = run(first);
    std::vector<int32_t> x(first.begin(), first.begin() + 512);  // only these count
    for (int64_t i = 0; i < 4096; ++i) ASSERT_EQ(y[i], reference(x, i)) << i;
    const std::vector<int32_t> more = noise(1024);
    y = run(more);  // continues from the 512th input
    x.insert(x.end(), more.begin(), more.begin() + 512);
    for (int64_t i = 0; i < 4096; ++i) ASSERT_EQ(y[i], reference(x, 4096 + i)) << i;
  }
}

TEST_F(Oversam, MatchesReferenceInAnySplit) {
  std::vector<int32_t> x = noise(1200);
  for (size_t j = 0; j < x.size(); j += 5) x[j] = j % 10 ? INT32_MIN : INT32_MAX;  // steepest slopes saturate
  int64_t done = 0;
  for (int32_t piece : {1, 3, 512, 64, 7, 1, 100, 512}) {
    SCOPED_TRACE(piece);
    KX_command("%o -l %i", out, 8 * piece);
    const std::vector<int32_t> y = run(std::vector<int32_t>(x.begin() + done, x.begin() + done + piece));
    for (int64_t i = 0; i < 8 * piece; ++i) ASSERT_EQ(y[i], reference(x, 8 * done + i)) << i;
    done += piece;
  }
}

// An input that follows a block length shorter than its storage: only the block's samples
// are read, however long the output setting, and the outputs beyond them are left alone.
TEST_F(Oversam, ReadsOnlyTheInputsOfTheBlock) {
  KX_Buffer* following = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer", &following), KX_OK);  // 512 samples of storage
  KX_command("%o -i %o", block, following);
  pipe->block_length = 16;
  const std::vector<int32_t> x = noise(512);  // what earlier, longer blocks left there
  std::copy(x.begin(), x.end(), following->primary);
  std::copy(x.begin(), x.end(), following->alternate);
  std::fill_n(out->primary, out->n, kSentinel);
  pipe->process();
  const std::vector<int32_t> block_inputs(x.begin(), x.begin() + 16);
  for (int64_t i = 0; i < 128; ++i) ASSERT_EQ(out->primary[i], reference(block_inputs, i)) << i;
  EXPECT_TRUE(std::all_of(out->primary + 128, out->primary + out->n, [](int32_t s) { return s == kSentinel; }));
  KX_command("%o -delete", following);
}

TEST_F(Oversam, StaysInsideItsBuffers) {
  struct Case {
    int32_t input_length, output_length, written;
  };
  // The output setting asks for more than the input holds; a setting that is no multiple of 8
  // ends inside an interval; an input without storage, or with a negative setting, gives nothing.
  for (const Case c : {Case{100, 4096, 800}, Case{512, 12, 12}, Case{0, 64, 0}, Case{-5, 64, 0}}) {
    SCOPED_TRACE(c.input_length);
    KX_command("%o -l %i", in, c.input_length);
    KX_command("%o -l %i", out, c.output_length);
    block->reset();
    const std::vector<int32_t> x = noise(std::max(c.input_length, 0));
    const std::vector<int32_t> y = run(x);
    for (int32_t i = 0; i < c.written; ++i) ASSERT_EQ(y[i], reference(x, i)) << i;
    EXPECT_TRUE(std::all_of(y.begin() + c.written, y.end(), [](int32_t s) { return s == kSentinel; }));
  }

  // An output that follows the soundpipe has the setting -1: nothing to make.
  KX_Buffer* following = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer", &following), KX_OK);
  KX_command("%o -l 512", in);
  KX_command("%o -o %o", block, following);
  std::fill_n(following->primary, following->n, kSentinel);
  pipe->process();
  EXPECT_TRUE(std::all_of(following->primary, following->primary + following->n, [](int32_t s) { return s == kSentinel; }));
  KX_command("%o -o 0", block);  // null buffers: nothing happens
  pipe->process();
  KX_command("%o -o %o -i 0", block, out);
  run({});
  EXPECT_TRUE(std::all_of(out->primary, out->primary + out->n, [](int32_t s) { return s == kSentinel; }));
  KX_command("%o -delete", following);
}

}  // namespace
