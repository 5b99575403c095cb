// The runtime core: mode names and the sample conversion between every format the runtimes
// use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "KX/Rts.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One row of the conversion table. The sample count isn't stored: convert derives it from the size
// of source and the stride of from, so source must hold whole samples.
struct Conversion {
  const char* what;
  uint32_t from;
  Bytes source;
  uint32_t to;
  Bytes expected;  // the destination starts filled with 0xAA
};

// The bytes come out in the machine's own order. The rows mix them with hand-written little-endian
// bytes, so the table presumes a little-endian machine.
Bytes float_bytes(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

Bytes double_bytes(double d) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Read from the low end, a format holds the bytes from one sample to the next, then the
// significant bits, then the unused bits above them in the container; 0x01 in the top byte marks
// the 64-bit float. So i18x32 = 0x000E1204 is 4 bytes, 0x12 = 18 bits and 0x0E = 14 spare bits,
// and 18 + 14 = 32. stereo16 has 16 bits but a step of 4, which skips the other channel's sample.
constexpr uint32_t f32 = KX_Rts::format_float, i32 = KX_Rts::format_int32, f64 = 0x01004008;
constexpr uint32_t i16 = 0x1002, i24 = 0x1803, i8 = 0x0801, i16x32 = 0x00101004, i18x32 = 0x000E1204,
                   i20x32 = 0x000C1404, i24x32 = 0x00081804, stereo16 = 0x1004, none = 0x00080001;

// Integers are aligned at their top bit, so a change of width is a shift. The 18 in 32 row holds
// 0x0001FFFF; shifted left by 14 it is 0x7FFFC000, stored as 00 C0 FF 7F. Going down, the low bits
// are dropped: 0x12345678 becomes 0x123456 in 24 bits. Floats are limited to -1..1 first, which is
// why -2.0 gives the same result as -1.0 would.
const Conversion conversions[] = {
    {"int32 full scale to float", i32, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}, f32,
     join({float_bytes(1.0f), float_bytes(-1.0f)})},
    {"float beyond full scale to 16 bit", f32, join({float_bytes(1.5f), float_bytes(-1.0f)}), i16,
     {0xFF, 0x7F, 0x00, 0x80}},
    {"24 bit 0x800000 is +128 x 256", i24, {0x80, 0x00, 0x00}, i32, {0x00, 0x80, 0x00, 0x00}},
    {"24 bit negative", i24, {0x00, 0x00, 0x80}, i32, {0x00, 0x00, 0x00, 0x80}},
    {"float to float is limited, NaN is 0", f32,
     join({float_bytes(2.0f), float_bytes(-3.0f), float_bytes(std::nanf("")), float_bytes(0.25f)}), f32,
     join({float_bytes(1.0f), float_bytes(-1.0f), float_bytes(0.0f), float_bytes(0.25f)})},
    {"NaN to integer is 0", f32, float_bytes(-std::nanf("")), i32, {0, 0, 0, 0}},
    {"16 bit to int32", i16, {0x00, 0x80, 0xFF, 0x7F}, i32, {0, 0, 0, 0x80, 0, 0, 0xFF, 0x7F}},
    {"int32 to 16 bit truncates", i32, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, i16, {0xFF, 0x7F, 0xFF, 0xFF}},
    {"int32 to 24 bit", i32, {0x78, 0x56, 0x34, 0x12}, i24, {0x56, 0x34, 0x12}},
    {"int32 to 24 in 32 sign-extends", i32, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0x80}, i24x32,
     {0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0xFF}},
    {"24 in 32 ignores the bits above", i24x32, {0x56, 0x34, 0x12, 0xAB}, i32, {0x00, 0x56, 0x34, 0x12}},
    {"16, 18 and 20 in 32 to int32", i16x32, {0xFF, 0x7F, 0x00, 0x00}, i32, {0x00, 0x00, 0xFF, 0x7F}},
    {"18 in 32", i18x32, {0xFF, 0xFF, 0x01, 0x00}, i32, {0x00, 0xC0, 0xFF, 0x7F}},
    {"20 in 32", i20x32, {0xFF, 0xFF, 0x07, 0x00}, i32, {0x00, 0xF0, 0xFF, 0x7F}},
    {"int32 to 18 in 32", i32, {0x00, 0xC0, 0xFF, 0x7F}, i18x32, {0xFF, 0xFF, 0x01, 0x00}},
    {"64-bit float to int32, -1 is -(2^31 - 1)", f64, join({double_bytes(0.5), double_bytes(-2.0)}), i32,
     {0xFF, 0xFF, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x80}},
    {"int32 to 64-bit float", i32, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}, f64,
     join({double_bytes(1.0), double_bytes(-1.0)})},
    {"64-bit float to float", f64, double_bytes(-0.25), f32, float_bytes(-0.25f)},
    {"8 bit to int32", i8, {0x80, 0x7F}, i32, {0, 0, 0, 0x80, 0, 0, 0, 0x7F}},
    {"16 bit to float", i16, {0x00, 0x40}, f32, float_bytes(0.5f)},
    {"float to 24 bit", f32, join({float_bytes(1.0f), float_bytes(-1.0f)}), i24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}},
    {"interleaved stereo source, every other sample", stereo16, {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xEE, 0xEE},
     i32, {0, 0, 0x01, 0, 0, 0, 0x02, 0}},
    {"interleaved stereo destination leaves the other channel", i32, {0, 0, 0x34, 0x12, 0, 0, 0x78, 0x56},
     stereo16, {0x34, 0x12, 0xAA, 0xAA, 0x78, 0x56, 0xAA, 0xAA}},
    {"a width of no bits reads 0", none, {0x7F, 0x80}, i32, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"a width of no bits keeps the sign", i32, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}, none, {0x00, 0xFF}},
};

int32_t stride(uint32_t format) { return static_cast<int32_t>(format & 0xFF); }

// Converts `source` and returns the destination's bytes, which start as 0xAA.
Bytes convert(uint32_t from, Bytes source, uint32_t to, KX_error* result = nullptr) {
  // Eight bytes of stereo16 with a stride of 4 are 2 samples, so an i32 destination gets 8 bytes.
  // The 0xAA filling shows which bytes the copy left alone.
  const int32_t count = static_cast<int32_t>(source.size()) / stride(from);
  Bytes destination(static_cast<size_t>(count) * stride(to), 0xAA);
  KX_Rts::Chan s("s", from, count), d("d", to, count);
  // The channels only borrow these pointers: both vectors must outlive the copy, and neither may
  // be resized before it.
  s.samples = source.data();
  d.samples = destination.data();
  const KX_error e = KX_Rts::copyBuffer(&d, &s);
  if (result) *result = e;
  return destination;
}

TEST(RtsCopy, ConversionTable) {
  for (const Conversion& c : conversions) {
    // Null is what a copy that converts nothing returns, so starting from null means the row
    // passes only if convert stores KX_OK.
    KX_error result = nullptr;
    const Bytes out = convert(c.from, c.source, c.to, &result);
    EXPECT_EQ(result, KX_OK) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// Integer to integer keeps every bit the narrower width holds, whatever the containers.
TEST(RtsCopy, IntegerWidthsKeepTheNarrowerBits) {
  struct Width {
    uint32_t format;
    int bits;
  };
  const Width widths[] = {{i8, 8}, {i16, 16}, {i24, 24}, {i32, 32}, {i16x32, 16}, {i18x32, 18}, {i20x32, 20}, {i24x32, 24}};
  // The fixed seed repeats the same samples on every run of a build, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (const Width& from : widths) {
    for (const Width& to : widths) {
      const int32_t n = 64;
      const int s_bytes = stride(from.format), d_bytes = stride(to.format);
      std::vector<int64_t> values(n);
      Bytes source(static_cast<size_t>(n) * s_bytes);
      for (int32_t i = 0; i < n; ++i) {
        // Worked out in 64 bits because the 32-bit row needs 1 << 31, which doesn't fit a signed
        // 32-bit integer. For 8 bits the range is -128 to 127.
        const int64_t lo = -(int64_t{1} << (from.bits - 1)), hi = (int64_t{1} << (from.bits - 1)) - 1;
        // The first two samples are the extremes, which random values would seldom hit at the
        // larger widths.
        values[i] = i == 0 ? lo : i == 1 ? hi : std::uniform_int_distribution<int64_t>(lo, hi)(random);
        const uint32_t word = static_cast<uint32_t>(values[i]);
        // Copies the low bytes of the two's complement word: -1 in 24 bits is FF FF FF. In a wider
        // container the bits above the width are copies of the sign.
        std::memcpy(&source[static_cast<size_t>(i) * s_bytes], &word, s_bytes);
      }
      const Bytes out = convert(from.format, source, to.format);
      for (int32_t i = 0; i < n; ++i) {
        // Cleared first because a 1, 2 or 3 byte sample fills only the low end of the word.
        uint32_t word = 0;
        std::memcpy(&word, &out[static_cast<size_t>(i) * d_bytes], d_bytes);
        // The destination's value, sign-extended from its own width.
        const int64_t got = static_cast<int64_t>(static_cast<uint64_t>(word) << (64 - to.bits)) >> (64 - to.bits);
        // Widening multiplies, since shifting a negative value left is undefined before C++20: 8
        // to 16 bits turns -128 into -32768. Narrowing shifts right and so rounds down: 16 to 8
        // bits turns -1 into -1, not 0.
        const int64_t want =
            to.bits >= from.bits ? values[i] * (int64_t{1} << (to.bits - from.bits)) : values[i] >> (from.bits - to.bits);
        ASSERT_EQ(got, want) << from.bits << " -> " << to.bits << " bits, sample " << i;
      }
    }
  }
}

// One odd block converts nothing and is counted; the next block converts again.
TEST(RtsCopy, CountMismatchSkipsOnlyThatBlock) {
  std::vector<int32_t> a(512, 0x12345678), b(512, 0);
  KX_Rts::Chan s("s", i32, 256), d("d", i32, 512);
  s.samples = a.data();
  d.samples = b.data();
  // The counter is shared by all copies in the process, so only its increase is checked.
  const uint32_t before = KX_Rts::count_mismatches.load();
  EXPECT_EQ(KX_Rts::copyBuffer(&d, &s), nullptr);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(KX_Rts::count_mismatches.load(), before + 1);
  // With equal counts the same two channels convert again. b[256] staying 0 shows that the copy
  // stops at count, not at the end of the buffer.
  d.count = 256;
  EXPECT_EQ(KX_Rts::copyBuffer(&d, &s), KX_OK);
  EXPECT_EQ(b[255], 0x12345678);
  EXPECT_EQ(b[256], 0);
}

TEST(RtsCopy, ContainerOfMoreThanFourBytesConvertsNothing) {
  // Starts as KX_OK so that the null checked below must come from the copy.
  KX_error result = KX_OK;
  const Bytes out = convert(0x2805, Bytes(5, 1), i32, &result);  // 40 bits in 5 bytes
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(out, Bytes(4, 0xAA));
}

TEST(RtsMode, Names) {
  struct Case {
    int32_t rate, bits, channels;
    const char* name;
  };
  // The rate is padded to five characters, so 48.0 gets a leading space and 192.0 none. A rate of
  // 0 or a channel count of 0 drops its part of the name, and counts without a word of their own
  // are written as a number with "ch".
  const Case cases[] = {
      {48000, 16, 2, " 48.0 kHz, 16 bit, stereo"}, {192000, 32, 8, "192.0 kHz, 32 bit, 8 ch"},
      {44100, 32, 0, " 44.1 kHz, 32 bit"},         {44100, 24, 1, " 44.1 kHz, 24 bit, mono"},
      {96000, 16, 3, " 96.0 kHz, 16 bit, trio"},   {48000, 32, 4, " 48.0 kHz, 32 bit, quadro"},
      {48000, 32, 16, " 48.0 kHz, 32 bit, 16 ch"}, {0, 16, 2, "16 bit, stereo"},
  };
  for (const Case& c : cases) {
    KX_Rts::Mode m(c.rate, c.bits, 480, c.channels);
    EXPECT_STREQ(m.name, c.name);
    EXPECT_EQ(m.length, 480);
    EXPECT_EQ(m.data, &m);
  }
}

}  // namespace
