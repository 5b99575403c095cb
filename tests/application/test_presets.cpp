// Presets: factory presets, "last" and "next", the preset texts, and preset files read and
// written with every message, including disks that fail under them. Tests run as root here,
// where a folder without write permission stops nothing: write failures are made by a write
// hook and by paths that cannot be created (under a regular file, onto a folder).
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "KX/Dlg.h"
#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "app_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// What the preset file hooks let through before they fail (count of bytes), or -1: all.
long g_read_budget = -1;
long g_write_budget = -1;

size_t limited(size_t count, long& budget) {
  if (budget < 0) return count;
  const size_t n = std::min(count, static_cast<size_t>(budget));
  budget -= static_cast<long>(n);
  return n;
}
size_t failing_read(void* bytes, size_t count, std::FILE* f) {
  return KX_Application::readFile(bytes, limited(count, g_read_budget), f);
}
size_t failing_write(const void* bytes, size_t count, std::FILE* f) {
  return KX_Application::writeFile(bytes, limited(count, g_write_budget), f);
}

Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

int32_t bits(float f) {
  int32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// A preset file's bytes for the given 45 words, with the given header text.
Bytes preset_file(const char* header, const std::array<int32_t, 45>& words) {
  Bytes b(32, 0);
  std::memcpy(b.data(), header, std::strlen(header));
  for (int32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(w) >> (8 * k)));
  return b;
}

struct Presets_test : App_test {
  fs::path dir;

  void SetUp() override {
    App_test::SetUp();
    reports.clear();
    g_read_budget = g_write_budget = -1;
    std::random_device seed;
    dir = fs::temp_directory_path() / ("tessel_presets_" + std::to_string(seed()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code e;
    fs::remove_all(dir, e);
  }

  std::array<int32_t, 45> words() {
    std::array<int32_t, 45> w{};
    for (int32_t i = 0; i < 45; ++i) w[i] = param(i).value.i;
    return w;
  }
  std::string shown_name() { return app.presetText->text.load(); }
  std::string shown_change() { return app.changeText->text.load(); }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Nothing of the sound, the texts or the fade moved.
  struct State {
    std::array<int32_t, 45> words;
    std::map<std::string, std::string> graph;
    std::string name, change;
    int32_t fade;
  };
  State state() { return {words(), settings(app), shown_name(), shown_change(), app.fadeCounter.load()}; }
  // Reading path fails with message and changes nothing, not even the fade.
  void expect_read_fails(const fs::path& path, const char* message) {
    app.fadeCounter = KX_Application::kFadeChunks + 1;
    const State before = state();
    const char* got = app.readPresetFrom(path.string().c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, message);
    expect_same(before, state());
  }
  void expect_same(const State& a, const State& b) {
    EXPECT_EQ(a.words, b.words);
    EXPECT_TRUE(a.graph == b.graph) << changed(a.graph, b.graph).size() << " settings changed";
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.change, b.change);
    EXPECT_EQ(a.fade, b.fade);
  }
};

TEST_F(Presets_test, SavedFileLoadsBackTheSameSoundNameAndMark) {
  load(5);
  const auto saved = words();
  const auto graph = settings(app);
  const std::string path = (dir / "five.zorv").string();
  ASSERT_EQ(app.writePresetTo(path.c_str()), nullptr);
  const Bytes b = file_bytes(path);
  ASSERT_EQ(b.size(), 212u);
  EXPECT_EQ(std::memcmp(b.data(), "zorv-audio Tessel amp simulator", 32), 0) << "the header and its NUL";
  EXPECT_EQ(files(), std::vector<std::string>{"five.zorv"});

  load(0);
  app.fadeCounter = KX_Application::kFadeChunks + 1;
  ASSERT_EQ(app.readPresetFrom(path.c_str()), nullptr);
  EXPECT_EQ(words(), saved);
  EXPECT_TRUE(settings(app) == graph) << "the graph follows the file as it followed the preset";
  EXPECT_EQ(app.presetIndex, 5);
  EXPECT_EQ(shown_name(), "Limiter distortion");
  EXPECT_EQ(shown_change(), "original");
  EXPECT_EQ(app.fadeCounter.load(), 0) << "a file load restarts the fade";
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(Presets_test, AChangeIsSavedAsChangedAndLoadsAsChanged) {
  load(2);
  set(1, 700.0f);
  ASSERT_EQ(shown_change(), "changed");
  const std::string path = (dir / "edited.zorv").string();
  ASSERT_EQ(app.writePresetTo(path.c_str()), nullptr);
  EXPECT_EQ(file_bytes(path)[32 + 4 * 44], 1);
  load(0);
  ASSERT_EQ(shown_change(), "original");
  ASSERT_EQ(app.readPresetFrom(path.c_str()), nullptr);
  EXPECT_EQ(param(1).value.f, 700.0f);
  EXPECT_EQ(param(44).value.i, 1);
  EXPECT_EQ(shown_change(), "changed");
  EXPECT_EQ(shown_name(), "First ligth distorded");
}

// A file that fails a check changes nothing at all; the first failed check names it.
TEST_F(Presets_test, BadFilesChangeNothingAndNameTheirFault) {
  load(4);
  auto good = words();
  good[1] = 1234;  // what a half-applied file would leave
  Bytes wrong_size = preset_file("zorv-audio Tessel amp simulator", good);
  struct Case {
    const char* file;
    Bytes bytes;
    const char* message;
  };
  Bytes long_file = wrong_size;
  long_file.push_back(0);
  Bytes short_file(wrong_size.begin(), wrong_size.end() - 1);
  short_file[0] = 'Z';  // also a wrong header: the size is looked at first
  const Case cases[] = {
      {"short.zorv", short_file, "Bad content in preset file."},
      {"long.zorv", long_file, "Bad content in preset file."},
      {"empty.zorv", {}, "Bad content in preset file."},
      {"resource.zorv", preset_file("ZORV-AUDIO Tessel amp simulator", good), "Wrong header in preset file."},
      {"missing.zorv", {}, "Cannot open this file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    if (std::strcmp(c.file, "missing.zorv") != 0) write_bytes(path, c.bytes);
    expect_read_fails(path, c.message);
  }
}

// A read that fails part way leaves the sound as it was: nothing is applied before the whole
// file has been read and checked.
TEST_F(Presets_test, FailingReadsApplyNothing) {
  load(6);
  auto other = words();
  other[1] = bits(1234.0f);
  other[43] = 2;
  const fs::path path = dir / "other.zorv";
  write_bytes(path, preset_file("zorv-audio Tessel amp simulator", other));
  app.presetRead = &failing_read;
  const struct {
    long budget;
    const char* message;
  } cases[] = {{20, "Cannot read header in preset file."}, {32 + 100, "Cannot read params from preset file."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    g_read_budget = c.budget;
    expect_read_fails(path, c.message);
  }
  g_read_budget = -1;
  ASSERT_EQ(app.readPresetFrom(path.string().c_str()), nullptr);
  EXPECT_EQ(words(), other);
}

// Saving replaces a file only with a complete new one: every failure keeps the old file as it
// was and leaves nothing beside it.
TEST_F(Presets_test, FailedSavesKeepTheOldFile) {
  load(3);
  const fs::path path = dir / "mine.zorv";
  ASSERT_EQ(app.writePresetTo(path.string().c_str()), nullptr);
  const Bytes old = file_bytes(path);
  load(9);
  app.presetWrite = &failing_write;
  const struct {
    long budget;
    const char* message;
  } cases[] = {{0, "Cannot write header to preset file."},
               {10, "Cannot write header to preset file."},
               {32 + 100, "Cannot write params to preset file."},
               {211, "Cannot write params to preset file."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    g_write_budget = c.budget;  // the disk fills up after this many bytes
    const char* message = app.writePresetTo(path.string().c_str());
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(file_bytes(path), old);
    EXPECT_EQ(files(), std::vector<std::string>{"mine.zorv"});
  }
  g_write_budget = -1;
  ASSERT_EQ(app.writePresetTo(path.string().c_str()), nullptr);
  const Bytes now = file_bytes(path);
  EXPECT_NE(now, old);
  EXPECT_EQ(now, preset_file("zorv-audio Tessel amp simulator", words()));
  EXPECT_EQ(files(), std::vector<std::string>{"mine.zorv"});
}

TEST_F(Presets_test, PathsThatCannotBeWrittenSayThatTheFileCannotBeOpened) {
  write_bytes(dir / "plain.txt", {1, 2, 3});
  fs::create_directory(dir / "folder.zorv");
  for (const fs::path& path : {dir / "plain.txt" / "x.zorv", dir / "folder.zorv"}) {
    SCOPED_TRACE(path.string());
    const char* message = app.writePresetTo(path.string().c_str());
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "Cannot open preset file.");
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder.zorv"));
  EXPECT_EQ(file_bytes(dir / "plain.txt"), (Bytes{1, 2, 3}));
  EXPECT_EQ(files(), (std::vector<std::string>{"folder.zorv", "plain.txt"})) << "no file left beside them";
}

// "Preset name" from a host is kept inside the table of 15 (a file outside it is refused).
TEST_F(Presets_test, PresetNameOutsideTheTableIsLimitedToIt) {
  const struct {
    int32_t sent, kept;
    const char* shown;
  } cases[] = {{20, 14, "Soft assymetric"}, {-5, 0, "Clean"}, {7, 7, "Hard assymetric"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    set_state(43, c.sent);
    EXPECT_EQ(param(43).value.i, c.kept);
    EXPECT_EQ(app.presetIndex, c.kept);
    EXPECT_EQ(shown_name(), c.shown);
    EXPECT_EQ(app.lastButton->enabled.load(), c.kept > 0);
    EXPECT_EQ(app.nextButton->enabled.load(), c.kept < 14);
  }
  app.presetIndex = 40;  // stepped past the end by anyone: the last preset loads
  app.loadFactoryPreset();
  EXPECT_EQ(param(43).value.i, 14);
  EXPECT_EQ(param(1).value.f, 824.0f);
}

// A file is applied only when every value is one its parameter can hold: a damaged word of
// any kind refuses the whole file, with the message of a file of the wrong size.
TEST_F(Presets_test, AValueOutsideItsParameterRefusesTheFile) {
  load(7);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int32_t param, word;
  } cases[] = {
      {41, bits(1e9f)},  {41, bits(inf)},  {42, bits(-inf)},    {1, bits(nan)},   {1, 1234},  // a denormal
      {1, bits(199.99998f)}, {39, bits(200.00002f)}, {28, bits(0.29999998f)}, {0, 2},   {21, -1},
      {44, 2},           {30, 8},          {30, -1},            {43, 15},         {43, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter " << c.param << " word " << c.word);
    auto damaged = words();
    damaged[c.param] = c.word;
    const fs::path path = dir / "damaged.zorv";
    write_bytes(path, preset_file("zorv-audio Tessel amp simulator", damaged));
    expect_read_fails(path, "Bad content in preset file.");
  }
  // The ends of every range are values, and so are all the factory presets.
  for (bool high : {false, true}) {
    auto ends = words();
    for (int32_t i = 0; i < 45; ++i) {
      const KX_Application::Param& p = param(i);
      if (p.kind == KX_value::FLOAT) ends[i] = bits(high ? p.high() : p.low());
      else if (p.kind == KX_value::INTEGER) ends[i] = high ? p.maximum : p.minimum;
      else ends[i] = high;
    }
    const fs::path path = dir / "ends.zorv";
    write_bytes(path, preset_file("zorv-audio Tessel amp simulator", ends));
    ASSERT_EQ(app.readPresetFrom(path.string().c_str()), nullptr) << (high ? "high" : "low");
    EXPECT_EQ(words(), ends);
  }
  for (int32_t preset = 0; preset < KX_Application::kPresets; ++preset) {
    load(preset);
    const auto saved = words();
    const std::string path = (dir / "factory.zorv").string();
    ASSERT_EQ(app.writePresetTo(path.c_str()), nullptr);
    load(preset == 0 ? 1 : 0);
    ASSERT_EQ(app.readPresetFrom(path.c_str()), nullptr) << "preset " << preset;
    EXPECT_EQ(words(), saved) << "preset " << preset;
  }
}

TEST_F(Presets_test, MissingPresetResourceReadsNothingAndLeavesTheFade) {
  load(1);
  app.fadeCounter = KX_Application::kFadeChunks + 1;
  app.loading = true;  // as if a load had begun
  const State before = state();
  EXPECT_FALSE(app.loadPresetResource("p_not_there"));
  expect_same(before, state());
  EXPECT_FALSE(app.loading.load());
  ASSERT_EQ(reports.reports().size(), 1u) << "the resource loader reports the name once";
  EXPECT_NE(reports.reports()[0].text.find("p_not_there"), std::string::npos);
  set(2, 1.0f);  // so a later edit marks the preset
  EXPECT_EQ(shown_change(), "changed");
}

TEST_F(Presets_test, FactoryLoadRestartsTheFadeAndShowsThePreset) {
  set(1, 777.0f);
  app.fadeCounter = KX_Application::kFadeChunks + 1;
  load(13);
  EXPECT_EQ(app.fadeCounter.load(), 0);
  EXPECT_EQ(param(1).value.f, 1006.0f);
  EXPECT_EQ(param(30).value.i, 7);
  EXPECT_EQ(shown_name(), "Wide frequency hard");
  EXPECT_EQ(shown_change(), "original");
}

// "last" and "next" step through the table and stop at its ends; each button flashes and
// ends dark, and is disabled at its end.
TEST_F(Presets_test, LastAndNextStepAndStopAtTheEnds) {
  auto press = [&](int32_t p) { param(p).apply(&app); };
  load(0);
  EXPECT_FALSE(app.lastButton->enabled.load());
  const auto graph0 = settings(app);
  press(55);
  EXPECT_EQ(app.presetIndex, 0);
  EXPECT_TRUE(settings(app) == graph0) << "nothing loads before the first";
  press(56);
  EXPECT_EQ(app.presetIndex, 1);
  EXPECT_EQ(param(43).value.i, 1);
  EXPECT_EQ(param(1).value.f, 1487.0f);
  EXPECT_EQ(shown_name(), "Clean HF limited");
  EXPECT_TRUE(app.lastButton->enabled.load());
  EXPECT_FALSE(app.nextButton->state.load());
  press(55);
  EXPECT_EQ(app.presetIndex, 0);
  EXPECT_EQ(shown_name(), "Clean");
  load(14);
  EXPECT_FALSE(app.nextButton->enabled.load());
  app.fadeCounter = KX_Application::kFadeChunks + 1;
  press(56);
  EXPECT_EQ(app.presetIndex, 14);
  EXPECT_EQ(app.fadeCounter.load(), KX_Application::kFadeChunks + 1) << "nothing loads after the last";
}

TEST_F(Presets_test, FactoryLoadWaitsFiftyMillisecondsUnlessToldNot) {
  app.presetWait = true;
  const auto start = std::chrono::steady_clock::now();
  load(2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The build's own load of preset 0 does not pause: no audio runs during a build, and a host
// that builds instances on several threads would wait for each in turn. A load afterwards
// pauses, unless told not to.
int g_pauses = 0;
TEST(Preset_pause, TheBuildsLoadDoesNotPauseLaterLoadsDo) {
  Report_capture reports;
  KX_Application app;
  app.presetPause = [] { ++g_pauses; };
  app.build();
  EXPECT_EQ(g_pauses, 0);
  app.presetIndex = 3;
  app.loadFactoryPreset();
  EXPECT_EQ(g_pauses, 1);
  app.presetWait = false;
  app.loadFactoryPreset();
  EXPECT_EQ(g_pauses, 1);
  app.destroy();
  EXPECT_TRUE(reports.texts().empty());
}

#ifndef _WIN32

// The dialogs of the portable build: a chooser answers for the user.
const char* g_choice = nullptr;
std::vector<bool> g_asked;  // save (true) or open, per dialog
const char* choose(bool save, const char*, const char*) {
  g_asked.push_back(save);
  return g_choice;
}

struct Preset_dialog_test : Presets_test {
  KX_Dlg_Chooser previous_chooser = nullptr;
  void SetUp() override {
    Presets_test::SetUp();
    previous_chooser = std::exchange(KX_Dlg_File_Portable::chooser, &choose);
    g_asked.clear();
  }
  void TearDown() override {
    KX_Dlg_File_Portable::chooser = previous_chooser;
    Presets_test::TearDown();
  }
};

TEST_F(Preset_dialog_test, CancelledOrEmptyChoicesChangeNothing) {
  load(8);
  for (const char* choice : {static_cast<const char*>(nullptr), ""}) {
    g_choice = choice;
    const State before = state();
    param(54).apply(&app);  // "load"
    param(53).apply(&app);  // "save"
    expect_same(before, state());
    EXPECT_FALSE(app.loadButton->state.load());
    EXPECT_FALSE(app.saveButton->state.load());
  }
  EXPECT_EQ(g_asked, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(Preset_dialog_test, SaveAndLoadThroughTheDialogsAndShowFailuresInTheErrorBox) {
  load(11);
  const auto saved = words();
  const std::string bare = (dir / "through").string();
  g_choice = bare.c_str();
  param(53).apply(&app);
  EXPECT_EQ(files(), std::vector<std::string>{"through.zorv"}) << "a bare name gets the presets' extension";
  load(0);
  const std::string chosen = (dir / "through.zorv").string();
  g_choice = chosen.c_str();
  param(54).apply(&app);
  EXPECT_EQ(words(), saved);
  EXPECT_TRUE(reports.reports().empty());

  const std::string missing = (dir / "gone.zorv").string();
  g_choice = missing.c_str();
  param(54).apply(&app);
  ASSERT_EQ(reports.reports().size(), 1u);
  EXPECT_EQ(reports.reports()[0].text, "Cannot open this file.");
  EXPECT_EQ(reports.reports()[0].caption, "Error");
  EXPECT_FALSE(app.loadButton->state.load());
}

#endif

}  // namespace
