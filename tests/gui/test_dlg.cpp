// File dialogs: a name typed without extension gets the presets' own, the chosen path is kept
// for the next dialog, and a cancelled or impossible dialog answers null. On Windows the
// common dialog's record is checked as the constructor fills it (no dialog is shown).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KX/Dlg.h"

namespace {

const char kFilter[] = "Preset file (*.zorv)\0*.zorv\0";

#ifdef _WIN32

TEST(Dialog, RecordIsFilledAtConstruction) {
  KX_Dlg_File d(nullptr, kFilter);
  const OPENFILENAMEA& r = d.record;
#ifndef _WIN64
  EXPECT_EQ(r.lStructSize, 88u);
#endif
  EXPECT_EQ(r.lStructSize, sizeof(OPENFILENAMEA));
  EXPECT_EQ(r.hwndOwner, nullptr);
  EXPECT_EQ(r.hInstance, GetModuleHandleA(nullptr));
  EXPECT_EQ(r.lpstrFilter, kFilter);
  EXPECT_EQ(r.lpstrCustomFilter, nullptr);
  EXPECT_EQ(r.nFilterIndex, 0u);
  EXPECT_EQ(r.lpstrFile, d.file);
  EXPECT_EQ(r.nMaxFile, 4096u);
  EXPECT_EQ(d.file[0], '\0');
  EXPECT_EQ(r.lpstrFileTitle, nullptr);
  EXPECT_STREQ(r.lpstrInitialDir, ".");
  EXPECT_STREQ(r.lpstrTitle, "File preset");
  EXPECT_EQ(r.Flags, 0u);
  EXPECT_STREQ(r.lpstrDefExt, "zorv");  // the filter's own extension
  EXPECT_EQ(r.lpfnHook, nullptr);
  EXPECT_EQ(r.lpTemplateName, nullptr);
}

#else

// What the chooser was asked, and what it answers next.
struct Asked {
  bool save;
  const char* filter;
  std::string start;
};
std::vector<Asked> g_asked;
const char* g_answer = nullptr;
const char* answer(bool save, const char* filter, const char* start) {
  g_asked.push_back({save, filter, start});
  return g_answer;
}

struct Dialog : ::testing::Test {
  KX_Dlg_File d{nullptr, kFilter};
  KX_Dlg_Chooser previous = nullptr;
  void SetUp() override {
    g_asked.clear();
    previous = std::exchange(KX_Dlg_File::chooser, &answer);
  }
  void TearDown() override { KX_Dlg_File::chooser = previous; }
};

TEST_F(Dialog, NameWithoutExtensionGetsThePresetExtension) {
  struct Row {
    const char* chosen;
    const char* result;
  } rows[] = {
      {"clean", "clean.zorv"},
      {"my.sets/clean", "my.sets/clean.zorv"},  // a dot in a folder is no extension
      {"C:\\x.y\\lead", "C:\\x.y\\lead.zorv"},
      {"lead.bin", "lead.bin"},
      {"lead.", "lead."},
  };
  for (const Row& row : rows) {
    g_answer = row.chosen;
    EXPECT_STREQ(d.save(), row.result) << row.chosen;
  }
}

TEST_F(Dialog, ChosenPathIsKeptForTheNextDialog) {
  g_answer = "sets/lead";
  const char* saved = d.save();
  EXPECT_EQ(saved, d.file);  // the object's own buffer
  g_answer = nullptr;        // cancelled: null, the path stays
  EXPECT_EQ(d.open(), nullptr);
  g_answer = "sets/clean.zorv";
  EXPECT_STREQ(d.open(), "sets/clean.zorv");
  ASSERT_EQ(g_asked.size(), 3u);
  EXPECT_TRUE(g_asked[0].save);
  EXPECT_EQ(g_asked[0].start, "");
  EXPECT_EQ(g_asked[0].filter, kFilter);
  EXPECT_FALSE(g_asked[1].save);
  EXPECT_EQ(g_asked[1].start, "sets/lead.zorv");
  EXPECT_EQ(g_asked[2].start, "sets/lead.zorv");

  std::string too_long(4091, 'a');  // no room for ".zorv": refused, the path stays
  g_answer = too_long.c_str();
  EXPECT_EQ(d.save(), nullptr);
  EXPECT_STREQ(d.file, "sets/clean.zorv");

  KX_Dlg_File::chooser = nullptr;  // no chooser: every dialog cancels
  EXPECT_EQ(d.open(), nullptr);
}

#endif

}  // namespace
