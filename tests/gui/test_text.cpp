// Text widgets: where the line lands for each alignment, that drawn pixels become opaque and
// nothing else, which face or font the size and weight parameters choose, and when the widget
// renders (attached only; a new text pointer or an update, never a change behind the pointer).
#include <algorithm>

#include "KX/Wid/Text.h"
#include "gui_fixture.h"

namespace {

// Bounds of the pixels of pic with a non-zero alpha (or, with colour, any non-zero byte).
struct Extent {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
  int32_t count = 0;
};
Extent extent_of(const KX_Picture& pic, bool colour = false) {
  Extent e;
  for (int32_t y = 0; y < pic.height; ++y)
    for (int32_t x = 0; x < pic.width; ++x) {
      const KX_Pix_A32 p = pic.row(y)[x];
      if (!(colour ? (p.blue | p.green | p.red) : p.alpha)) continue;
      e = {std::min(e.left, x), std::min(e.top, y), std::max(e.right, x), std::max(e.bottom, y), e.count + 1};
    }
  return e;
}

struct Text_widget : Gui_fixture {
  KX_Win win{256, 64};
  KX_Wid_Text* w = make<KX_Wid_Text>("KX_Wid_Text -w 160 -h 24 -l 0 -t 0");

  void TearDown() override { w->attach(nullptr); }  // before the window goes

  // What a composition would draw: the widget's draw into a cleared picture of its size.
  Pixels drawn() {
    KX_Pic<KX_Pix_A32> target;
    target.resize(w->width, w->height);
    std::memset(target.pixels, 0, 4 * w->width * w->height);
    w->draw(target, 0, 0, w->rect());
    return {target.pixels, target.pixels + w->width * w->height};
  }
};

TEST_F(Text_widget, AlignmentPlacesTheLineAndOnlyDrawnPixelsAreOpaque) {
  const char* const commands[] = {"%o -text %s", "%o -horz -1 -text %s", "%o -horz 5 -text %s"};
  w->attach(&win);
  Extent e[3];  // centred (no -horz), left, right
  for (int i = 0; i < 3; ++i) {
    KX_command(commands[i], w, "Tessel");
    w->update();
    e[i] = extent_of(w->picture);
    ASSERT_GT(e[i].count, 10) << commands[i];
    EXPECT_EQ(extent_of(w->picture, true).count, e[i].count) << "opaque exactly where drawn";
    for (int32_t p = 0; p < w->width * w->height; ++p)
      ASSERT_TRUE(w->picture.pixels[p].alpha == 0 || w->picture.pixels[p].alpha == 255);
    const int32_t middle = (e[i].top + e[i].bottom) / 2;  // centred vertically
    EXPECT_NEAR(middle, w->height / 2, 3) << commands[i];
  }
  EXPECT_NEAR(e[0].left + e[0].right, w->width, 4);  // centred
  EXPECT_LE(e[1].left, 2);                            // left
  EXPECT_GE(e[2].right, w->width - 3);                // right
  // One line, the same in each place (at an edge a glyph's overhang may be cut).
  const int32_t span = e[0].right - e[0].left;
  EXPECT_NEAR(e[1].right - e[1].left, span, 1);
  EXPECT_NEAR(e[2].right - e[2].left, span, 1);
  EXPECT_LT(span, w->width / 2);

  KX_command("%o -color 0", w);  // black text stays transparent
  w->refresh();
  EXPECT_EQ(extent_of(w->picture).count, 0);
}

TEST_F(Text_widget, RendersOnlyWhileAttachedAndWhenThePointerChanges) {
  static char words[] = "IIII";
  static const char other[] = "WW";
  KX_command("%o -text %s", w, words);
  w->refresh();  // detached: nothing rendered
  EXPECT_EQ(w->picture.pixels, nullptr);
  EXPECT_EQ(w->rendered.load(), nullptr);

  w->attach(&win);
  const Pixels first = drawn();  // the first draw renders
  EXPECT_EQ(w->rendered.load(), words);
  EXPECT_GT(extent_of(w->picture).count, 0);

  std::memcpy(words, "WW\0", 4);  // behind the same pointer: not seen by draw ...
  EXPECT_TRUE(drawn() == first);
  w->update();  // ... only by an update
  EXPECT_FALSE(drawn() == first);

  KX_command("%o -text %s", w, other);  // another pointer: the next draw renders it
  EXPECT_EQ(w->rendered.load(), words);
  drawn();
  EXPECT_EQ(w->rendered.load(), other);
}

TEST_F(Text_widget, LiteralTextsAreCopiedAndEachCopyRendersAnew) {
  w->attach(&win);
  char line[] = "%o -text hello -horz 0";
  ASSERT_EQ(KX_command(line, w), KX_OK);
  std::memset(line, 'x', sizeof line - 1);  // the command's text is gone
  EXPECT_STREQ(w->text.load(), "hello");
  drawn();
  EXPECT_EQ(w->rendered.load(), w->text.load());
  // Two more copies without a draw between: the second may reuse the store of the rendered
  // one, and must still count as new.
  ASSERT_EQ(KX_command("%o -text there -horz 0", w), KX_OK);
  ASSERT_EQ(KX_command("%o -text again -horz 0", w), KX_OK);
  EXPECT_STREQ(w->text.load(), "again");
  EXPECT_NE(w->rendered.load(), w->text.load());
  drawn();
  EXPECT_EQ(w->rendered.load(), w->text.load());
  const char* last = nullptr;
  ASSERT_EQ(KX_command("%o -text last", w), KX_OK);  // the last word stays in place
  ASSERT_EQ(KX_command("%o -text", w, &last), KX_OK);
  EXPECT_STREQ(last, "last");
}

#ifdef _WIN32

// GDI draws the text: every opaque pixel lies in the box DrawText measures for it.
TEST_F(Text_widget, GdiTextStaysInsideItsMeasuredBox) {
  w->attach(&win);
  for (int32_t horz : {-1, 0, 5}) {
    KX_command("%o -horz %i -text %s", w, horz, "Tessel");
    w->update();
    ASSERT_NE(w->picture.dc, nullptr);
    RECT box{0, 0, 0, 0};
    DrawTextA(w->picture.dc, "Tessel", -1, &box, DT_SINGLELINE | DT_CALCRECT);
    const int32_t x0 = horz < 0 ? 0 : horz > 0 ? w->width - box.right : (w->width - box.right) / 2;
    const int32_t y0 = (w->height - box.bottom) / 2;
    const Extent e = extent_of(w->picture);
    ASSERT_GT(e.count, 10) << horz;
    EXPECT_GE(e.left, x0 - 1) << horz;
    EXPECT_LE(e.right, x0 + box.right) << horz;
    EXPECT_GE(e.top, y0 - 1) << horz;
    EXPECT_LE(e.bottom, y0 + box.bottom) << horz;
  }
}

TEST_F(Text_widget, FontIsMadeOnlyWithANameAndASize) {
  KX_command("%o -size 12", w);
  EXPECT_EQ(w->font_handle.load(), nullptr);  // the system font stays
  KX_command("%o -font Arial", w);
  HFONT regular = w->font_handle.load();
  ASSERT_NE(regular, nullptr);
  LOGFONTA f{};
  GetObjectA(regular, sizeof f, &f);
  EXPECT_EQ(f.lfHeight, -12);
  EXPECT_EQ(f.lfWeight, FW_NORMAL);
  EXPECT_STREQ(f.lfFaceName, "Arial");
  KX_command("%o -bold 1", w);
  ASSERT_NE(w->font_handle.load(), regular);
  GetObjectA(w->font_handle.load(), sizeof f, &f);
  EXPECT_EQ(f.lfWeight, FW_BOLD);
}

#else

// A face of two glyphs for the renderer: '?' (every character but 'h') a full 3 x 5 block,
// 'h' the same block at half coverage; 4 pixels of advance each.
struct Test_face {
  uint8_t coverage[30];
  KX_Glyph glyphs[95];
  KX_Font_Face face;
  Test_face() : face{5, false, 4, 1, glyphs, coverage} {
    std::fill(coverage, coverage + 15, 255);
    std::fill(coverage + 15, coverage + 30, 128);
    for (KX_Glyph& g : glyphs) g = {4, 0, 4, 3, 5, 0};
    glyphs['h' - 32].offset = 15;
  }
};

TEST(Text_render, LineIsAlignedCentredAndClippedToThePicture) {
  struct Row {
    const char* text;
    int32_t width, height, align;
    Extent want;  // of the coloured pixels
  } rows[] = {
      {"II", 40, 10, -1, {0, 2, 6, 6}},  // baseline (10 - 5) / 2 + 4 = 6, rows 2..6
      {"II", 40, 10, 0, {16, 2, 22, 6}},
      {"II", 40, 10, 5, {32, 2, 38, 6}},
      {"IIIIIIIIIIII", 40, 10, 0, {0, 2, 38, 6}},  // 48 wide from -4: clipped on both sides
      {"II", 40, 3, -1, {0, 0, 6, 2}},             // taller than the picture: rows -1..3
  };
  Test_face t;
  for (const Row& row : rows) {
    KX_Pic_Base<KX_Pix_A32> pic;
    pic.resize(row.width, row.height);
    KX_text_render(pic, t.face, row.text, 0xFFFFFF, row.align);
    const Extent e = extent_of(pic, true);
    EXPECT_EQ((std::vector<int32_t>{e.left, e.top, e.right, e.bottom}),
              (std::vector<int32_t>{row.want.left, row.want.top, row.want.right, row.want.bottom}))
        << row.text << " align " << row.align;
  }
}

TEST(Text_render, ColourIsBlendedByCoverageOverBlack) {
  Test_face t;
  KX_Pic_Base<KX_Pix_A32> pic;
  pic.resize(8, 5);
  KX_text_render(pic, t.face, "Ih", 0x4080FF, -1);  // COLORREF: red 0xFF, green 0x80, blue 0x40
  const KX_Pix_A32 full = pic.row(0)[0], half = pic.row(0)[4];
  EXPECT_EQ((std::vector<int>{full.blue, full.green, full.red, full.alpha}), (std::vector<int>{0x40, 0x80, 0xFF, 0}));
  // 128 / 255 of each byte, truncated: 32, 64, 128.
  EXPECT_EQ((std::vector<int>{half.blue, half.green, half.red, half.alpha}), (std::vector<int>{32, 64, 128, 0}));
  EXPECT_EQ(pic.row(0)[3].red, 0);  // the gap between the glyphs
}

TEST(Text_render, NearestFaceOfTheAskedWeight) {
  const KX_Font_Face faces[] = {
      {9, false, 0, 0, nullptr, nullptr},  {9, true, 0, 0, nullptr, nullptr},
      {13, false, 0, 0, nullptr, nullptr}, {13, true, 0, 0, nullptr, nullptr},
      {20, false, 0, 0, nullptr, nullptr},
  };
  struct Row {
    int32_t size;
    bool bold;
    int want;
  } rows[] = {
      {0, false, 2},   // the system font's 13 pixels
      {12, true, 3},   {10, false, 0}, {11, false, 0},  // a tie goes to the smaller face
      {20, true, 3},   // no bold face at 20: the nearest bold one
      {-20, false, 4}, {100, false, 4},
  };
  for (const Row& row : rows)
    EXPECT_EQ(KX_font_nearest(faces, 5, row.size, row.bold), &faces[row.want]) << row.size << " " << row.bold;
  EXPECT_EQ(KX_font_nearest(faces, 0, 13, false), nullptr);
}

TEST_F(Text_widget, FaceIsChosenOnlyWithANameAndASize) {
  const KX_Font_Face* system = KX_font_nearest(KX_font_faces, KX_font_face_count, 0, false);
  struct Row {
    const char* command;
    int32_t size;  // of the face expected after it; 0 for the system font's stand-in
    bool bold;
  } rows[] = {
      {"%o -size 12", 0, false},  // no name: the system font stays
      {"%o -bold 1", 0, false},
      {"%o -font Arial", 12, true},
      {"%o -bold 0", 12, false},
      {"%o -size 20", 20, false},
      {"%o -size 0", 20, false},  // no size: the face stays
  };
  for (const Row& row : rows) {
    ASSERT_EQ(KX_command(row.command, w), KX_OK);
    const KX_Font_Face* want =
        row.size ? KX_font_nearest(KX_font_faces, KX_font_face_count, row.size, row.bold) : system;
    EXPECT_EQ(w->face.load(), want) << row.command;
  }
}

#endif

}  // namespace
