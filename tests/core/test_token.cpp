/*
 * Checks how the tokenizer splits a command text into typed values and how names are compared. A
 * table gives a text, the expected kind and value and the index where the token ends, and one loop
 * runs all its rows from position 0. Further tests start in the middle of a text and compare names
 * that end at a blank. Tokens are neither copied nor terminated, so the end position tells how
 * long a text is.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KX_token.h"

namespace {

struct Row {
  const char* text;
  int32_t kind;
  double value;  // integer, float or address value (a float with its sign); for text the offset of the pointer
  int32_t end;
};

// Decimal literals beyond the double range, either way.
const std::string kTiny330 = "0." + std::string(330, '0') + "1";
// About 1e-321, which a double still holds as a subnormal but a float rounds to zero; the 330-zero
// literal is below the double range as well.
const std::string kTiny320 = "0." + std::string(320, '0') + "1";
// The exponent raises the value only to about -5e-399, so it becomes zero but must keep its minus
// sign.
const std::string kNegativeTiny = "-." + std::string(400, '0') + "5e+2";
// The final point makes this a float that overflows to infinity; without it the digits would be a
// saturating integer.
const std::string kHuge = std::string(400, '9') + ".";
// The exponent does not fit a 32-bit counter, so it has to be limited and not wrap around.
const std::string kHugeByExponent = "0.0001e99999999999999999999";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// An integer without a sign uses the full 32 bits, so 4294967295 is stored as -1, while a signed
// one stops at the int32_t limits. Near misses such as "1e" or "-0x10" become text. A tab does not
// end a token, but a space does.
const Row kRows[] = {
    {"1500", KX_value::INTEGER, 1500, 4},
    {"-50", KX_value::INTEGER, -50, 3},
    {"+5", KX_value::INTEGER, 5, 2},
    {"007", KX_value::INTEGER, 7, 3},
    {"0", KX_value::INTEGER, 0, 1},
    {"4294967295", KX_value::INTEGER, -1, 10},       // unsigned 32-bit
    {"99999999999", KX_value::INTEGER, -1, 11},      // saturates to 4294967295
    {"-99999999999", KX_value::INTEGER, INT32_MIN, 12},
    {"+2147483648", KX_value::INTEGER, INT32_MAX, 11},
    {".707", KX_value::FLOAT, 0.707f, 4},
    {"0.", KX_value::FLOAT, 0.0, 2},
    {"1e5", KX_value::FLOAT, 100000.0, 3},
    {"1.5e-3", KX_value::FLOAT, 1.5e-3f, 6},
    {"-.5", KX_value::FLOAT, -0.5, 3},
    {".", KX_value::FLOAT, 0.0, 1},
    {"-.", KX_value::FLOAT, 0.0, 2},  // no digits read: +0, whose raw word is 0
    {"+.", KX_value::FLOAT, 0.0, 2},
    {"-0.", KX_value::FLOAT, -0.0, 3},
    {"1e-50", KX_value::FLOAT, 0.0, 5},
    {"-1e-50", KX_value::FLOAT, -0.0, 6},
    {kTiny330.c_str(), KX_value::FLOAT, 0.0, static_cast<int32_t>(kTiny330.size())},
    {kTiny320.c_str(), KX_value::FLOAT, 0.0, static_cast<int32_t>(kTiny320.size())},
    {kNegativeTiny.c_str(), KX_value::FLOAT, -0.0, static_cast<int32_t>(kNegativeTiny.size())},
    {"1e-99999", KX_value::FLOAT, 0.0, 8},
    {"1e400", KX_value::FLOAT, kInfinity, 5},
    {"-1e400", KX_value::FLOAT, -kInfinity, 6},
    {kHuge.c_str(), KX_value::FLOAT, kInfinity, static_cast<int32_t>(kHuge.size())},
    {kHugeByExponent.c_str(), KX_value::FLOAT, kInfinity, static_cast<int32_t>(kHugeByExponent.size())},
    {"0e5", KX_value::FLOAT, 0.0, 3},
    {"2e6 rest", KX_value::FLOAT, 2e6, 3},
    {"0x10", KX_value::ADDRESS, 16, 4},
    {"0xE5", KX_value::ADDRESS, 229, 4},
    {"0x7FFFFF00", KX_value::ADDRESS, 2147483392.0, 10},
    {"0XFF000000", KX_value::ADDRESS, 4278190080.0, 10},
    {"1.2.3", KX_value::TEXT, 0, 5},
    {"1e", KX_value::TEXT, 0, 2},
    {"0x", KX_value::TEXT, 0, 2},
    {"0xg", KX_value::TEXT, 0, 3},
    {"-0x10", KX_value::TEXT, 0, 5},
    {"-", KX_value::TEXT, 0, 1},
    {"sub -f 5", KX_value::TEXT, 0, 3},
    {"a\tb", KX_value::TEXT, 0, 3},
    {"\xC3\xA9t\xC3\xA9", KX_value::TEXT, 0, 5},
    {"12\x80", KX_value::TEXT, 0, 3},
    {"", KX_value::TEXT, 0, 0},
    {" x", KX_value::TEXT, 0, 0},
};

TEST(Tokenizer, KindValueAndEnd) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    int32_t position = 0;
    KX_value v = KX_next_token(row.text, &position);
    EXPECT_EQ(v.kind, row.kind);
    EXPECT_EQ(v.size, -1);
    EXPECT_EQ(position, row.end);
    switch (row.kind) {
      case KX_value::INTEGER: EXPECT_EQ(v.value.i, static_cast<int32_t>(row.value)); break;
      case KX_value::FLOAT:
        EXPECT_EQ(v.value.f, static_cast<float>(row.value));
        // Plus and minus zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(v.value.f), std::signbit(row.value));
        break;
      case KX_value::ADDRESS: EXPECT_EQ(reinterpret_cast<uintptr_t>(v.value.p), static_cast<uintptr_t>(row.value)); break;
      // Compares pointers: the token is the place in the given text, even when more text follows
      // it.
      default: EXPECT_EQ(v.value.s, row.text); break;
    }
  }
}

TEST(Tokenizer, StartsAtTheGivenPosition) {
  const char* text = "-f 1500 -q .707";
  int32_t position = 3;
  KX_value v = KX_next_token(text, &position);
  EXPECT_EQ(v.kind, KX_value::INTEGER);
  EXPECT_EQ(v.value.i, 1500);
  EXPECT_EQ(position, 7);
  // The caller moves past the blank and the name itself: "1500" covers 3 to 6 and leaves 7, and
  // ".707" starts at 11. Starting on a blank would give an empty text and leave the position
  // unchanged.
  position = 11;
  v = KX_next_token(text, &position);
  EXPECT_FLOAT_EQ(v.value.f, 0.707f);
  EXPECT_EQ(position, 15);
  v = KX_next_token("77 88");  // no position: from index 0
  EXPECT_EQ(v.value.i, 77);
}

// The second argument may be the rest of a command, so a blank ends it just as the terminator
// does. A prefix in either direction is no match, and case counts.
TEST(Tokenizer, NamesEndAtABlank) {
  EXPECT_TRUE(KX_token_equal("l", "l -x 5"));
  EXPECT_TRUE(KX_token_equal("l", "l"));
  EXPECT_FALSE(KX_token_equal("l", "limit"));
  EXPECT_FALSE(KX_token_equal("limit", "l"));
  EXPECT_FALSE(KX_token_equal("Mode", "mode"));
  EXPECT_TRUE(KX_token_equal("", " rest"));
}

}  // namespace
