#include <algorithm>

#include "KX/Ampdet.h"
#include "block_fixture.h"

namespace {

using Elementary = Block_fixture;

struct OperCase {
  const char* oper;
  int32_t a, b, expected;
};

// Worked out by hand: saturating add, wrapping sub, the product shifted by 24 (rounding
// toward minus infinity, saturating) and the quotient rule with its raised magnitudes.
const OperCase kOperCases[] = {
    {"add", 0x7FFFFFF0, 0x100, INT32_MAX},
    {"add", -0x7FFFFFF0, -0x100, INT32_MIN},
    {"add", INT32_MIN, INT32_MIN, INT32_MIN},
    {"add", -5, 3, -2},
    {"sub", INT32_MIN, 1, INT32_MAX},
    {"sub", INT32_MAX, -1, INT32_MIN},
    {"mul", 0x01000000, -123456789, -123456789},
    {"mul", 0x01000000, INT32_MIN, INT32_MIN},
    {"mul", INT32_MAX, INT32_MAX, INT32_MAX},
    {"mul", INT32_MAX, -INT32_MAX, INT32_MIN},
    {"mul", INT32_MIN, INT32_MIN, INT32_MAX},
    {"mul", 1, 1, 0},
    {"mul", -1, 1, -1},
    {"mul", 0x00800000, 3, 1},
    {"div", 0, 0, 16777216},
    {"div", 0, 5, -2796202},
    {"div", 100, 0, -1694498816},
    {"div", 1000, 0, INT32_MIN},
    {"div", 1000, -1000, -16777216},
    {"div", 0x02000000, 0x01000000, 33554431},   // (2^25 + 1) 2^24 / (2^24 + 1)
    {"div", -0x02000000, 0x01000000, -33554431},
    {"div", INT32_MIN, INT32_MIN, 16777216},
    {"div", INT32_MAX, 0x01000000, 2147483520},  // 2^31 >> 7 is just below 2^24 + 1: 2^55 / (2^24 + 1)
    {"div", INT32_MAX, 0x00FFFFFF, INT32_MAX},   // 2^31 >> 7 reaches 2^24: saturates
};

TEST_F(Elementary, OperComputesEachOperatorBitExactly) {
  for (const OperCase& c : kOperCases) {
    KX_Buffer* a = buffer(Samples{c.a});
    KX_Buffer* b = buffer(Samples{c.b});
    KX_Buffer* out = buffer(1);
    make("KX_Effect_Oper -i1 %o -i2 %o -o %o -oper %s", a, b, out, c.oper)->process();
    EXPECT_EQ(out->primary[0], c.expected) << c.oper << " " << c.a << " " << c.b;
  }
}

// Whole blocks of products, each against floor(a * b / 2^24) in exact arithmetic: operands
// of every size, so that products fit, saturate either way and sit on the limits, over
// lengths that end both on and off a multiple of the vector width.
TEST_F(Elementary, MulOverWholeBlocksMatchesExactProducts) {
  const auto expected = [](int64_t a, int64_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>((a * b) >> 24, INT32_MIN, INT32_MAX));
  };
  const auto operands = [](int n, unsigned seed) {
    const int32_t ranges[] = {1 << 8, 1 << 20, 1 << 24, 1 << 27, 1 << 30, INT32_MAX};
    Samples v = noise(n, INT32_MAX, seed);
    for (int j = 0; j < n; ++j) v[j] = static_cast<int32_t>(v[j] % (int64_t{ranges[(j + seed) % 6]} + 1));
    v[0] = INT32_MIN, v[1] = INT32_MAX, v[2] = -1;
    return v;
  };
  for (const int n : {64, 61, 7}) {
    const Samples a = operands(n, 3), b = operands(n, 4);
    KX_Buffer* out = buffer(n);
    make("KX_Effect_Oper -i1 %o -i2 %o -o %o -oper mul", buffer(a), buffer(b), out)->process();
    for (int j = 0; j < n; ++j) ASSERT_EQ(out->primary[j], expected(a[j], b[j])) << "Oper, n " << n << " at " << j;
    for (const float k : {1.0f, -3.5f, 126.0f, -0.001f}) {
      KX_Buffer* scaled = buffer(n);
      auto* koef = make<KX_Effect_Koef>("KX_Effect_Koef -i %o -o %o -oper mul -k %f", buffer(a), scaled, k);
      koef->process();
      const int32_t factor = koef->k.load();
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(scaled->primary[j], expected(a[j], factor)) << "Koef " << k << ", n " << n << " at " << j;
    }
    // Factors at the edge of those that cannot saturate: -2^24 times INT32_MIN must.
    for (const int32_t factor : {(1 << 24) - 1, -(1 << 24) + 1, -(1 << 24), 1 << 24}) {
      KX_Buffer* scaled = buffer(n);
      auto* koef = make<KX_Effect_Koef>("KX_Effect_Koef -i %o -o %o -oper mul", buffer(a), scaled);
      koef->k.store(factor);
      koef->process();
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(scaled->primary[j], expected(a[j], factor)) << "factor " << factor << ", n " << n << " at " << j;
    }
  }
}

TEST_F(Elementary, OperatorNamesAreKeywords) {
  auto* oper = make<KX_Effect_Oper>("KX_Effect_Oper -oper div");
  const char* name = nullptr;
  EXPECT_EQ(KX_command("%o -oper bogus -oper", oper, &name), KX_OK);
  EXPECT_STREQ(name, "div");
  EXPECT_EQ(oper->oper.load(), KX_OPER_DIV);
}

TEST_F(Elementary, KoefScalesItsFactorBy128Over127) {
  // k = v / 127 * 2^31 truncated; the low 32 bits stay when v reaches 127.
  const struct {
    const char* command;
    int32_t k;
  } cases[] = {
      {"KX_Effect_Koef -k 1.", 16909320},   {"KX_Effect_Koef -k 8.", 135274560},
      {"KX_Effect_Koef -k .125", 2113665},  {"KX_Effect_Koef -k -1.", -16909320},
      {"KX_Effect_Koef -k 127.", INT32_MIN}, {"KX_Effect_Koef -k 300.", 777828722},
      {"KX_Effect_Koef -k 8", 0},  // an integer literal is read as a float's bits: a tiny value
  };
  for (const auto& c : cases) {
    auto* koef = make<KX_Effect_Koef>(c.command);
    int32_t k = 1;
    EXPECT_EQ(KX_command("%o -k", koef, &k), KX_OK);
    EXPECT_EQ(k, c.k) << c.command;
  }
}

TEST_F(Elementary, KoefCombinesEachSampleWithItsConstant) {
  const Samples in = {1000000, 0x7FFFFFF0, -16909320};
  const struct {
    const char* oper;
    Samples expected;
  } cases[] = {
      {"add", {1000000 + 16909320, -2130574344, 0}},  // wraps
      {"sub", {1000000 - 16909320, 0x7FFFFFF0 - 16909320, -33818640}},
      {"mul", {1007874, INT32_MAX, -17042465}},     // floor(x * 16909320 / 2^24)
      {"div", {992188, 2130706299, -16777216}},     // floor((|x| + 1) 2^24 / 16909321)
  };
  for (const auto& c : cases) {
    KX_Buffer* out = buffer(3);
    make("KX_Effect_Koef -i %o -o %o -oper %s -k 1.", buffer(in), out, c.oper)->process();
    EXPECT_EQ(samples(out), c.expected) << c.oper;
  }
  // Without oper and k it adds 0: a copy.
  KX_Buffer* out = buffer(3);
  make("KX_Effect_Koef -i %o -o %o", buffer(in), out)->process();
  EXPECT_EQ(samples(out), in);
}

TEST_F(Elementary, CopyOfABufferOntoItself) {
  KX_Buffer* b = buffer(Samples{1, -2, 3, 4});
  make("KX_Effect_Copy -i %o -o %o -is 2", b, b)->process();  // in mode set: nothing, even with a step
  EXPECT_EQ(samples(b), (Samples{1, -2, 3, 4}));
  make("KX_Effect_Copy -i %o -o %o -mode add", b, b)->process();
  EXPECT_EQ(samples(b), (Samples{2, -4, 6, 8}));
}

TEST_F(Elementary, CopyStepsStayInsideBothBuffers) {
  // Steps below 1 copy nothing; the count is the input's length over its step, cut where
  // the output would end. The whole storage (both halves) is checked, so a write past the
  // primary half shows even where the memory checker would not see it.
  const struct {
    int in_length, out_length;
    int is, os;
    Samples expected;  // primary then alternate half of the output, -1 untouched
  } cases[] = {
      {16, 2, 8, 1, {0, 8, -1, -1}},
      {4, 8, 1, 2, {0, -1, 1, -1, 2, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {8, 3, 3, 1, {0, 3, -1, -1, -1, -1}},
      {8, 6, 1, 4, {0, -1, -1, -1, 1, -1, -1, -1, -1, -1, -1, -1}},
      {8, 4, 1, 1, {0, 1, 2, 3, -1, -1, -1, -1}},
      {3, 2, 0, 1, {-1, -1, -1, -1}},
      {3, 2, -1, 1, {-1, -1, -1, -1}},
      {3, 2, 1, 0, {-1, -1, -1, -1}},
      {3, 2, 1, -2, {-1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    Samples ramp(c.in_length);
    for (int j = 0; j < c.in_length; ++j) ramp[j] = j;
    KX_Buffer* out = buffer(c.out_length);
    std::fill_n(out->primary, 2 * c.out_length, -1);
    make("KX_Effect_Copy -i %o -o %o -is %i -os %i", buffer(ramp), out, c.is, c.os)->process();
    EXPECT_EQ(Samples(out->primary, out->primary + 2 * c.out_length), c.expected) << c.is << " " << c.os;
  }
}

TEST_F(Elementary, GtzeroClampsFromBelowAtItsLevel) {
  const Samples in = {-5, 999, 1000, 1001, INT32_MIN, INT32_MAX};
  KX_Buffer* out = buffer(6);
  make("KX_Effect_Gtzero -i %o -o %o -l 1000.7", buffer(in), out)->process();
  EXPECT_EQ(samples(out), (Samples{1000, 1000, 1000, 1001, 1000, INT32_MAX}));
  make("KX_Effect_Gtzero -i %o -o %o", buffer(in), out)->process();  // level 0: half-wave rectifier
  EXPECT_EQ(samples(out), (Samples{0, 999, 1000, 1001, 0, INT32_MAX}));
}

TEST_F(Elementary, ZeroClearsItsOutput) {
  KX_Buffer* out = buffer(Samples{1, 2, 3});
  make("KX_Effect_Zero -o %o", out)->process();
  EXPECT_EQ(samples(out), (Samples{0, 0, 0}));
}

}  // namespace
