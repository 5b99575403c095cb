// The graph as built and as the parameters retune it, read back through commands.
#include <cmath>
#include <cstring>

#include "KX/Buffer.h"
#include "KX/Soundpipe.h"
#include "app_fixture.h"

namespace {

using A = KX_Application;

// The class a block was created as, by its name in the class table.
std::string class_of(const KX_Object* o) {
  // The table ends at the entry with a null name. Classes are matched by descriptor address, so a
  // block whose descriptor is not in the table gives "?" and fails the comparison with a readable
  // text.
  for (const KX_Class* c = __KX; c->name; ++c)
    if (c->descriptor == o->kx_class) return c->name;
  return "?";
}

// Reads the result's bytes as a float, with no conversion, so the setting must itself be a float.
// The cell is pointer-sized because a query may write a pointer; it starts null, so a command that
// writes nothing gives 0.
float query_float(void* o, const char* command) {
  float cell = 0;
  void* wide = nullptr;
  KX_command(command, o, &wide);
  std::memcpy(&cell, &wide, sizeof cell);
  return cell;
}

// The integer counterpart of query_float. A float setting read through it would come back as its
// bit pattern: 500.0f would give 1140457472.
int32_t query_int(void* o, const char* command) {
  void* wide = nullptr;
  KX_command(command, o, &wide);
  int32_t cell;
  std::memcpy(&cell, &wide, sizeof cell);
  return cell;
}

using Chain_test = App_test;

TEST_F(Chain_test, SoundpipeHoldsTheBlocksInOrderAndTheNamedBuffers) {
  KX_Soundpipe* pipe = app.soundpipe;
  ASSERT_NE(pipe, nullptr);
  // Asserted, not just expected: the walk below indexes app.blocks with b, and a longer chain
  // would run past the array.
  ASSERT_EQ(pipe->effects.count, A::kBlocks);
  int32_t b = 0;
  for (KX_Chain_Item* i = pipe->effects.first(); !pipe->effects.is_end(i); i = i->next, ++b)
    EXPECT_EQ(i->data, app.blocks[b]) << block_label(b);
  ASSERT_EQ(pipe->buffers.count, A::kBuffers);
  for (int32_t k = 0; k < A::kBuffers; ++k) {
    void* name = nullptr;
    KX_command("%o -t", app.buffers[k], &name);
    EXPECT_STREQ(static_cast<const char*>(name), A::bufferName(static_cast<A::Buffer>(k)));
  }
  EXPECT_EQ(app.buffers[A::buf_dist_over]->n, 4096);
  EXPECT_EQ(app.buffers[A::lim_buffer_hi]->limit, 0x7FFFFF00);

  // Block classes, stage by stage.
  const struct {
    // Both ends are inclusive. A row such as W1 to R7 also covers the blocks numbered between
    // them, so a block of another class added there means splitting the row.
    int32_t first, last;
    const char* cls;
  } kClasses[] = {
      {A::I1, A::I1, "KX_Effect_Hipass"}, {A::L8, A::L8, "KX_Effect_Deline"}, {A::L21, A::L21, "KX_Effect_Dist"},
      {A::L24, A::L26, "KX_Effect_Oper"}, {A::D7, A::D7, "KX_Effect_Oversam"}, {A::D13, A::D13, "KX_Effect_Copy"},
      {A::S4, A::S4, "KX_Effect_Copy"},   {A::R2, A::R2, "KX_Effect_Shift"},   {A::R3, A::R3, "KX_Effect_Deline"},
      {A::R6, A::R6, "KX_Effect_Bapass"}, {A::W1, A::R7, "KX_Effect_Deline"},  {A::M1, A::M2, "KX_Effect_Ampdet"},
  };
  for (const auto& row : kClasses)
    for (int32_t k = row.first; k <= row.last; ++k) EXPECT_EQ(class_of(app.blocks[k]), row.cls) << block_label(k);
  // S2 and S3 blocks alternate in the processing order, so a first-to-last row cannot describe
  // them and each band is checked by index.
  for (int32_t i = 0; i < A::kBands; ++i) {
    EXPECT_EQ(class_of(app.blocks[A::S2(i)]), "KX_Effect_Bapass");
    EXPECT_EQ(class_of(app.blocks[A::S3(i)]), "KX_Effect_Koef");
  }
}

TEST_F(Chain_test, SpeakerBandsFallByOneOver1414FromTheTop) {
  const float expected[A::kBands] = {8400.0f, 5940.59f, 4201.27f, 2971.19f, 2101.27f, 1486.05f, 1050.95f, 743.25f, 525.63f,
                                     371.74f, 262.90f, 185.92f, 131.49f, 92.99f, 65.76f, 46.51f, 32.89f};
  // Each band is the one above divided by 1.414: 8400, 5940.59, 4201.27 and so on. The tolerance
  // covers the rounding of the table to two decimals.
  for (int32_t i = 0; i < A::kBands; ++i)
    EXPECT_NEAR(query_float(app.blocks[A::S2(i)], "%o -f"), expected[i], 0.006) << i;
  // An exact comparison that pins the precision: the quotient is formed in long double and rounded
  // once to float.
  EXPECT_EQ(query_float(app.blocks[A::S2(1)], "%o -f"), static_cast<float>(8400.0L / 1.414L));
}

TEST_F(Chain_test, SampleRateReachesEveryBlockAndEightTimesTheOversampledOnes) {
  // D11 and D12 run at 8 * 48000 = 384000. The KX_Effect prefix addresses the base class's clock,
  // which blocks of every class share.
  for (int32_t b = 0; b < A::kBlocks; ++b)
    EXPECT_EQ(query_int(app.blocks[b], "KX_Effect %o -clock"), b == A::D11 || b == A::D12 ? 384000 : 48000)
        << block_label(b);
}

// Worked values of the parameters' commands.
TEST_F(Chain_test, ParametersGiveTheirWorkedSettings) {
  set(2, 6.0f);
  // Factors are kept as v / 127 * 2^31, one-pole corners as whole hertz.
  EXPECT_NEAR(query_int(app.blocks[A::L19], "%o -k") * 127.0 / 2147483648.0, 0.501, 0.001);
  // 6 dB is a factor of about 1.995, and L19 above holds its inverse, 0.501. Multiplying the
  // stored word by 127 / 2^31 recovers the factor.
  EXPECT_NEAR(query_int(app.blocks[A::L20], "%o -k") * 127.0 / 2147483648.0, 1.995, 0.001);
  set(16, -6.0f);
  set(19, -15.0f);
  // This factor depends on both parameters 16 and 19, so it is read only after both have been
  // applied.
  EXPECT_NEAR(query_int(app.blocks[A::D9], "%o -k") * 127.0 / 2147483648.0, 0.125 * 0.66834, 0.00001);  // about 0.0834
  set(11, 30.0f);
  set(13, 1.0f);
  // Parameter 13 moves these delay times and parameter 11 alone does not, as change_rows lists
  // them. With the two calls swapped, the delays would be read as they were before 30 was in
  // place.
  for (A::Block b : {A::L8, A::L13, A::L18}) EXPECT_NEAR(query_float(app.blocks[b], "%o -dt"), 0.0053, 0.0001);
  set(27, 500.0f);
  set(28, 0.5f);
  // The outer corners lie around the centre of 500: 500 * 0.5 = 250 here and 500 / 0.5 = 1000 for
  // Q6. Q4 takes the centre and the 0.5 directly, as floats.
  EXPECT_EQ(query_int(app.blocks[A::Q2], "%o -f"), 250);
  EXPECT_EQ(query_float(app.blocks[A::Q4], "%o -f"), 500.0f);
  EXPECT_EQ(query_float(app.blocks[A::Q4], "%o -q"), 0.5f);
  EXPECT_EQ(query_int(app.blocks[A::Q6], "%o -f"), 1000);
  set(40, 1.3f);
  KX_command("%o -g %o -d %o", app.blocks[A::W1], app.w1.left, app.w1.leftDirect);
  auto* tap = static_cast<KX_Effect_Deline_Group_Delay*>(app.w1.leftDirect);
  // Amplitudes are integers with 2147483647 as full scale. A width of 1.3 gives 1 - 1.3 = -0.3, so
  // the tap turns negative once the parameter passes 1.
  EXPECT_NEAR(tap->amplitude.load() / 2147483647.0, -0.3, 1e-6);
}

TEST_F(Chain_test, RoomSpreadsTheEarlyTapsAndFeedsTheTail) {
  set(32, 0.5f);
  set(33, 0.5f);
  set(34, 0.5f);
  set(35, -12.0f);
  auto time = [](void* tap) { return static_cast<KX_Effect_Deline_Group_Delay*>(tap)->time.load(); };
  EXPECT_NEAR(time(app.earlyTaps[0]), 0.055, 1e-6);
  EXPECT_NEAR(time(app.earlyTaps[10]), 0.13, 1e-6);
  EXPECT_NEAR(time(app.roomTailTap), 0.0604, 0.0001);
  // Signs: taps 0, 3, 6 and 9 inverted.
  for (int32_t i = 0; i < 11; ++i) {
    // The sign of the integer amplitude carries the inversion. The last tap, 10, is not a multiple
    // of 3 and stays uninverted.
    const int32_t a = static_cast<KX_Effect_Deline_Group_Delay*>(app.earlyTaps[i])->amplitude.load();
    EXPECT_EQ(a < 0, i % 3 == 0 && i < 10) << i;
  }
}

TEST_F(Chain_test, LimiterRoutingFollowsTheBandSwitches) {
  load(2);  // limiter on, both bands limited
  ASSERT_EQ(param(0).value.i, 1);
  EXPECT_EQ(query_int(app.blocks[A::L26], "KX_Effect %o -on"), 0);
  void* envelope = nullptr;
  // This query returns a buffer's address, so the whole pointer is compared and the 32-bit helpers
  // above do not fit.
  KX_command("%o -i2", app.blocks[A::L24], &envelope);
  EXPECT_EQ(envelope, app.buffers[A::lim_buffer_amp]);
  // With one band no longer limited, L26 starts to run and L24 takes its envelope from the low
  // band's own buffer.
  set_state(5, 0);
  EXPECT_EQ(query_int(app.blocks[A::L26], "KX_Effect %o -on"), 1);
  KX_command("%o -i2", app.blocks[A::L24], &envelope);
  EXPECT_EQ(envelope, app.buffers[A::lim_buffer_amp_lo]);
  // The main switch wins over the band switches: L26 goes off although the band setting that
  // turned it on is unchanged.
  set_state(0, 0);
  EXPECT_EQ(query_int(app.blocks[A::L26], "KX_Effect %o -on"), 0);
}

TEST_F(Chain_test, ReverbSwitchLeavesTheShifterToSingingRoom) {
  // Parameter 38 goes off first, then 31 is cycled off and on. Switching the reverb on must bring
  // R3 back without waking R2, which needs 38 as well.
  set_state(38, 0);
  set_state(31, 0);
  set_state(31, 1);
  EXPECT_EQ(query_int(app.blocks[A::R2], "KX_Effect %o -on"), 0);
  EXPECT_EQ(query_int(app.blocks[A::R3], "KX_Effect %o -on"), 1);
  set_state(38, 1);
  EXPECT_EQ(query_int(app.blocks[A::R2], "KX_Effect %o -on"), 1);
}

// Each parameter changes exactly the settings its row names: starting from factory preset 0,
// the parameter gets a new value, and every setting that differs afterwards must start with
// one of the row's prefixes, and each prefix must match a changed setting.
struct Change_row {
  int32_t param;
  // Must differ from what preset 0 holds, or nothing changes and every prefix of the row is
  // reported as not changed.
  float value;  // the new value (a switch's or an integer's as a whole number)
  // The dot or bracket after a number matters: "R3." covers all of R3's settings, groups and taps
  // included, while a bare "L1" would also match L10 to L19.
  std::vector<std::string> prefixes;
};

std::vector<std::string> range(const char* stage, int first, int last, const char* suffix) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(stage + std::to_string(i) + suffix);
  return out;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds labels in the form block_label gives them: bands("R4", ".on", 6) yields R4[0].on to
// R4[5].on.
std::vector<std::string> bands(const char* kind, const char* suffix, int count = A::kBands) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::string(kind) + "[" + std::to_string(i) + "]" + suffix);
  return out;
}

// The rows depend on preset 0's values. Row 0, for example, expects L26.on to change, which needs
// a preset with the limiter on and a band switch off. Editing that preset can therefore break rows
// here.
const std::vector<Change_row>& change_rows() {
  static const std::vector<Change_row> rows = {
      {0, 0, join(range("L", 1, 27, ".on"), {"D18.on"})},
      {1, 1000, {"L5.f"}},
      {2, -3, {"L19.k", "L20.k"}},
      {3, 0, {"L21.i", "L24.i1", "L24.i2", "L25.i1", "L25.o"}},
      {4, 1, {"L24.i1", "D18.i"}},
      {5, 1, {"L24.i1", "L24.i2", "L25.i1", "L25.o", "D18.i"}},
      {6, -20, {"L21.d", "L23.k"}},
      {7, 0.5f, {"L21.s"}},
      {8, -10, {"L23.k"}},
      {9, 20, {"L22.f1"}},
      {10, 20, {"L22.f2"}},
      {11, 60, {"L1.f1", "L1.f2", "L9.f1", "L9.f2", "L14.f1", "L14.f2", "L2.f", "L10.f", "L15.f"}},
      {12, 0.5f, {"L3.k", "L11.k", "L16.k"}},
      {13, 1, {"L8.g0.d0.dt", "L13.g0.d0.dt", "L18.g0.d0.dt"}},
      {14, -20, {"D18.k"}},
      {15, 1, join(range("D", 2, 17, ".on"), {"D19.on"})},
      {16, -12, {"D9.k"}},
      {17, 500, {"D3.f"}},
      {18, 0.4f, {"D3.q"}},
      {19, -20, {"D8.d", "D9.k"}},
      {20, 0.03f, {"D8.k"}},
      {21, 1, {"D8.l"}},
      {22, 0.8f, {"D8.s"}},
      {23, 0, range("Q", 2, 7, ".on")},
      {24, 0.5f, {"Q3.k"}},
      {25, 0.5f, {"Q5.k"}},
      {26, 0.5f, {"Q7.k"}},
      {27, 800, {"Q2.f", "Q4.f", "Q6.f"}},
      {28, 0.7f, {"Q2.f", "Q4.q", "Q6.f"}},
      {29, 0, join(join(bands("S2", ".on"), bands("S3", ".on")), {"S4.on"})},
      {30, 3, bands("S3", ".k")},
      {31, 0, join(join({"R2.on", "R3.on", "R6.on", "R7.on"}, bands("R4", ".on", 6)), bands("R5", ".on", 6))},
      {32, 0.8f, {"R3.", "R4[", "R5["}},
      {33, 0.8f, {"R3.", "R4[", "R5["}},
      {34, 0.8f, {"R3."}},
      {35, -20, {"R3."}},
      {36, 500, {"R6.f"}},
      {37, 0.3f, {"R6.q"}},
      {38, 0, {"R2.on"}},
      {39, 50, {"R2.s"}},
      {40, 0.5f, {"W1."}},
      {41, 0.1f, {"W1.", "W2.g0.gf", "W3.g0.gf"}},
      {42, -6, {"O1.k"}},
  };
  return rows;
}

TEST_F(Chain_test, EachParameterChangesExactlyItsSettings) {
  for (const Change_row& row : change_rows()) {
    SCOPED_TRACE("parameter " + std::to_string(row.param) + " " + param(row.param).name);
    // Reloading for each row keeps one row's change out of the next row's baseline.
    load(0);
    const auto before = settings(app);
    // The value has to be written through the member that fits the parameter's kind, since set
    // stores a float and set_state an integer.
    if (param(row.param).kind == KX_value::FLOAT)
      set(row.param, row.value);
    else
      set_state(row.param, static_cast<int32_t>(row.value));
    const std::vector<std::string> keys = changed(before, settings(app));
    for (const std::string& key : keys) {
      bool named = false;
      // rfind with position 0 can match only at the start of the key, which makes it a prefix
      // test.
      for (const std::string& p : row.prefixes) named = named || key.rfind(p, 0) == 0;
      EXPECT_TRUE(named) << "also changed: " << key;
    }
    // The reverse direction: without it, a parameter that had stopped reaching one of its blocks
    // would still pass.
    for (const std::string& p : row.prefixes) {
      bool seen = false;
      for (const std::string& key : keys) seen = seen || key.rfind(p, 0) == 0;
      EXPECT_TRUE(seen) << "not changed: " << p;
    }
    EXPECT_EQ(param(44).value.i, 1) << "a change outside a preset load marks the preset changed";
  }
}

}  // namespace
