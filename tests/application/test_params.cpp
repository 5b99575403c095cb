// The parameter table, the texts a host shows, and the normalised mappings.
#include <algorithm>
#include <random>

#include "app_fixture.h"

namespace {

using Param = KX_Application::Param;
// A parameter's kind is either a value type from KX_value or the switch kind from Param. Holding
// all three as int32_t lets one column of the table be compared with p.kind.
constexpr int32_t INT = KX_value::INTEGER, FLT = KX_value::FLOAT, SW = Param::SWITCH;

struct Param_row {
  const char* name;
  int32_t kind;
  const char* unit;  // a switch: "off/on"
  // The low column is the value at normalised 0 and high the value at 1, so low may be the larger
  // number: "Sustain" runs from 0 down to -55. For a switch the two are not compared with the
  // parameter.
  float low, high, start;
};

// Index order.
const Param_row kTable[KX_Application::kAutomatable] = {
    {"Limiter state", SW, "Off/On", 0, 1, 1},
    {"Split frequency", FLT, "Hz", 200, 1500, 600},
    {"LF/HF balance", FLT, "dB", -10, 10, 0},
    {"Amplitude source", SW, "LF/HF", 0, 1, 0},
    {"Limit LF", SW, "No/Yes", 0, 1, 1},
    {"Limit HF", SW, "No/Yes", 0, 1, 1},
    {"Sustain", FLT, "dB", 0, -55, -6},
    {"Knee", FLT, " of full", 0.05f, 1, 0.8f},
    {"Output", FLT, "dB", -40, 0, -6},
    {"Attack", FLT, "Hz", 100, 2, 50},
    {"Release", FLT, "Hz", 100, 2, 50},
    {"Amplitude detector frequency", FLT, "Hz", 15, 100, 30},
    {"Amplitude detector order", FLT, "", 0, 1, 0},
    {"Compression predelay", FLT, "x a.d. freq.", 0, 2, 1},
    {"Add after distortion", FLT, "dB", -50, 0, -10},
    {"Overdrive state", SW, "Off/On", 0, 1, 1},
    {"Output level", FLT, "dB", -40, 0, -6},
    {"Prefilter frequency", FLT, "Hz", 200, 1500, 850},
    {"Prefilter bandwidth", FLT, "x freq.", 0.1f, 0.6f, 0.2f},
    {"Limit level", FLT, "dB", 0, -73, -15},
    {"Compensation", FLT, "", 0.001f, 0.06f, 0.01f},
    {"Assymetry", SW, "No/Yes", 0, 1, 0},
    {"Knee", FLT, "from whole", 0.01f, 0.99f, 0.5f},
    {"Equalizer state", SW, "Off/On", 0, 1, 1},
    {"LF level", FLT, "from middle", -1, 1, 0},
    {"MF level", FLT, "from middle", -1, 1, 0},
    {"HF level", FLT, "from middle", -1, 1, 0},
    {"Middle frequency", FLT, "Hz", 400, 1000, 500},
    {"Middel width", FLT, "x mid. freq.", 0.9f, 0.3f, 0.5f},
    {"Speaker state", SW, "Off/On", 0, 1, 1},
    {"Speaker type", INT, "", 0, 7, 0},
    {"Reverb state", SW, "Off/On", 0, 1, 1},
    {"First delays length", FLT, "of max", 0, 1, 0.5f},
    {"First delays begin", FLT, "of max", 0, 1, 0.5f},
    {"Tail level", FLT, "of max", 0, 1, 0.5f},
    {"Room amount", FLT, "dB", -40, 0, -12},
    {"Room tone", FLT, "Hz", 100, 3000, 600},
    {"Room bandwidth", FLT, "of room tone", 0.1f, 0.6f, 0.5f},
    {"Singing room", SW, "No/Yes", 0, 1, 0},
    {"Singing", FLT, "of max", 0, 200, 0.5f},
    {"Pan", FLT, "", -1.3f, 1.3f, 0},
    {"Stereo extend", FLT, "of max", 0, 0.6f, 0},
    {"Output", FLT, "dB", -50, 6, -1},
    {"Preset name", INT, "", 0, 14, 0},
    {"Preset changed", SW, "No/Yes", 0, 1, 0},
};

// The printer is passed as a pointer to member, so one helper serves name, label, unit, display
// and value texts. The result is copied into a string before the local buffer goes; the printer
// has to end its text with a NUL within the 64 bytes.
std::string text(const Param& p, void (Param::*print)(char*, size_t) const) {
  char buffer[64];
  (p.*print)(buffer, sizeof buffer);
  return buffer;
}

using Params_test = App_test;

// Names, units, starts and ranges are compared exactly, so a row's literal must round to the same
// float as the parameter's own number.
TEST_F(Params_test, TableGivesNameKindUnitRangeAndStart) {
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
    const Param_row& row = kTable[i];
    const Param& p = param(i);
    SCOPED_TRACE(i);
    EXPECT_STREQ(p.name, row.name);
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(text(p, &Param::printUnit), row.unit);
    EXPECT_EQ(p.start, row.start);
    // Float ranges are read through low() and high(), integer ranges from minimum and maximum.
    if (row.kind == FLT) {
      EXPECT_EQ(p.low(), row.low);
      EXPECT_EQ(p.high(), row.high);
    } else if (row.kind == INT) {
      EXPECT_EQ(p.minimum, row.low);
      EXPECT_EQ(p.maximum, row.high);
    }
  }
  // Parameters past the automatable ones have no row in the table; their names must be empty
  // strings, not null, since EXPECT_STREQ tells the two apart.
  for (int32_t i = KX_Application::kAutomatable; i < KX_Application::kParams; ++i) EXPECT_STREQ(param(i).name, "");
}

// The display text ends with the unit, and an empty unit still leaves the space before it ("7 ").
// A switch displays its own pair of words, while its value text stays Off or On: parameter 3 at 1
// gives "HF" and "On".
TEST_F(Params_test, TextsAtAFewValues) {
  struct Row {
    int32_t param;
    float value;
    const char* display;
    const char* value_text;
  } kRows[] = {
      {17, 850, "850.000000 Hz", "850.000000"}, {8, -6, "-6.000000 dB", "-6.000000"},
      {12, 0.5f, "0.500000 ", "0.500000"},      {30, 7, "7 ", "7"},
      {0, 1, "On", "On"},                       {0, 0, "Off", "Off"},
      {3, 0, "LF", "Off"},                      {3, 1, "HF", "On"},
      {44, 1, "Yes", "On"},
  };
  for (const Row& row : kRows) {
    Param& p = param(row.param);
    // The kind decides which member is written: f and i view the same word, so a float stored for
    // an integer parameter would be read as a huge number.
    if (p.kind == FLT)
      p.value.f = row.value;
    else
      p.value.i = static_cast<int32_t>(row.value);
    EXPECT_EQ(text(p, &Param::printDisplay), row.display) << row.param;
    EXPECT_EQ(text(p, &Param::printValue), row.value_text) << row.param;
  }
  EXPECT_EQ(text(param(11), &Param::printName), "Amplitude detector frequency");
  EXPECT_EQ(text(param(11), &Param::printLabel), "Hz");
}

// A switch turns on only above 0.5. An integer range is cut into equal slots whose upper edge
// belongs to the lower value: with 0 to 7 each slot is 1/8 wide, so 0.125 gives 0 and 0.126 gives
// 1. A float is linear and not clamped: 200 + 1.5 * 1300 = 2150.
TEST_F(Params_test, NormalisedValuesMapByKind) {
  struct Row {
    int32_t param;
    double x;
    float value;
  } kRows[] = {
      {0, 0.5, 0},     {0, 0.50001, 1}, {30, 1.0, 7},     {30, 0.125, 0}, {30, 0.126, 1}, {43, 1.0, 14},
      {43, 0.0, 0},    {6, 0.0, 0},     {6, 1.0, -55},    {9, 0.0, 100},  {9, 1.0, 2},    {1, 0.123f, 359.9f},
      {1, 1.5, 2150},  // beyond 1: extrapolated
  };
  for (const Row& row : kRows) {
    Param& p = param(row.param);
    p.setNormalized(row.x);
    if (p.kind == FLT)
      EXPECT_NEAR(p.value.f, row.value, 1e-3) << row.param << " at " << row.x;
    else
      EXPECT_EQ(p.value.i, row.value) << row.param << " at " << row.x;
  }
  param(30).value.i = 7;
  // An integer reads back as the middle of its slot, (7 + 0.5) / 8 = 0.9375, which keeps it clear
  // of the edges when it is written back.
  EXPECT_EQ(param(30).normalized(), 0.9375);
  for (int32_t v = 0; v <= 14; ++v) {  // the integer mapping goes round exactly
    param(43).value.i = v;
    const double x = param(43).normalized();
    param(43).setNormalized(x);
    EXPECT_EQ(param(43).value.i, v);
  }
}

// A host writes back the float it read (getParameter, setParameter): for every parameter at
// the values of every factory preset, and at values anywhere in its range, the value keeps its
// bits and not one block setting moves.
TEST_F(Params_test, WritingBackTheHostsFloatKeepsEveryValueAndSetting) {
  // The cast narrows the normalised double to the float a host holds, which is where precision
  // could be lost. Comparing value.i checks the stored word for every kind, so a float must return
  // bit for bit, not merely nearly equal.
  auto write_back = [](Param& p) {
    const int32_t word = p.value.i;
    p.setNormalized(static_cast<float>(p.normalized()));
    return p.value.i == word;
  };
  for (int32_t preset = 0; preset < KX_Application::kPresets; ++preset) {
    SCOPED_TRACE(preset);
    load(preset);
    const auto before = settings(app);
    for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
      EXPECT_TRUE(write_back(param(i))) << "parameter " << i;
      // Applying the value carries it on to the blocks, so the comparison after the loop covers
      // the settings as well as the stored words.
      param(i).apply(&app);
    }
    const auto after = settings(app);
    // The streamed message is evaluated only on failure; the check for an empty list keeps [0]
    // from indexing nothing.
    EXPECT_TRUE(after == before) << changed(before, after).size() << " settings moved, the first "
                                 << (changed(before, after).empty() ? "" : changed(before, after)[0]);
  }
  // The fixed seed repeats the same draws on every run with the same standard library.
  std::mt19937 random(45);
  for (int32_t i = 0; i < KX_Application::kAutomatable; ++i) {
    Param& p = param(i);
    if (p.kind != FLT) continue;
    // The distribution needs its lower bound first, and some ranges run downwards, such as
    // "Attack" from 100 to 2.
    std::uniform_real_distribution<float> range(std::min(p.low(), p.high()), std::max(p.low(), p.high()));
    for (int n = 0; n < 200; ++n) {
      p.value.f = range(random);
      ASSERT_TRUE(write_back(p)) << "parameter " << i << " at " << p.value.f;
    }
  }
}

TEST_F(Params_test, ChangesOutsideALoadMarkThePresetChanged) {
  ASSERT_EQ(param(44).value.i, 0);
  // The four cover each kind: two floats, a switch and an integer. Loading preset 0 before each
  // one clears the mark left by the one before, so every parameter has to set it itself.
  for (int32_t i : {1, 15, 30, 42}) {
    load(0);
    ASSERT_EQ(param(44).value.i, 0);
    param(i).setNormalized(0.3);
    param(i).apply(&app);
    EXPECT_EQ(param(44).value.i, 1) << i;
  }
  load(0);  // a load sets it from the preset
  EXPECT_EQ(param(44).value.i, 0);
  set_state(43, 3);  // the preset's name alone marks nothing
  EXPECT_EQ(param(44).value.i, 0);
  // The index still follows the name, and it is the one loadFactoryPreset() loads from.
  EXPECT_EQ(app.presetIndex, 3);
}

}  // namespace
