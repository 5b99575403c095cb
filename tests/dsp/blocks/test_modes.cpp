// Behaviour the plumbing, filter and detector blocks share: output modes, click-free
// switching, independence of the block split, and missing buffers.
#include "KX/Ampdet.h"
#include "block_fixture.h"

namespace {

using Modes = Block_fixture;

struct Wiring {
  KX_Buffer* in;
  KX_Buffer* in2;
  KX_Buffer* out;
};

struct BlockRow {
  const char* name;
  bool honours_mode;  // false: writes y directly
  KX_Effect* (*make)(Block_fixture& t, const Wiring& w, const char* mode);
};

const BlockRow kBlocks[] = {
    {"Lopass", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Lopass -i %o -o %o -clock 44100 -f 1500 -mode %s", w.in, w.out, m); }},
    {"Bapass", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Bapass -i %o -o %o -clock 44100 -f 1500 -q .707 -mode %s", w.in, w.out, m); }},
    {"Ampdet", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 3000 -f2 300 -mode %s", w.in, w.out, m); }},
    {"Oper", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Oper -i1 %o -i2 %o -o %o -oper mul -mode %s", w.in, w.in2, w.out, m); }},
    {"Koef", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Koef -i %o -o %o -oper mul -k 3.5 -mode %s", w.in, w.out, m); }},
    {"Copy", true, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Copy -i %o -o %o -mode %s", w.in, w.out, m); }},
    {"Hipass", false, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Hipass -i %o -o %o -clock 44100 -f 50 -mode %s", w.in, w.out, m); }},
    {"Gtzero", false, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Gtzero -i %o -o %o -l 1000 -mode %s", w.in, w.out, m); }},
    {"Zero", false, [](Block_fixture& t, const Wiring& w, const char* m) {
       return t.make("KX_Effect_Zero -o %o -mode %s", w.out, m); }},
};

// New output sample from the old one o and the result y, in exact integers.
const struct {
  const char* name;
  int64_t (*combine)(int64_t o, int64_t y);
} kModes[] = {
    {"set", [](int64_t, int64_t y) { return y; }},          {"add", [](int64_t o, int64_t y) { return o + y; }},
    {"sub", [](int64_t o, int64_t y) { return o - y; }},     {"stn", [](int64_t, int64_t y) { return -y; }},
    {"adn", [](int64_t o, int64_t y) { return -(o + y); }}, {"sbn", [](int64_t o, int64_t y) { return y - o; }},
};

TEST_F(Modes, EachModeCombinesTheResultWithTheOldOutput) {
  const int n = 96;
  const Samples x = noise(n, 1 << 28, 40), x2 = noise(n, 1 << 26, 41);
  const Samples old = noise(n, INT32_MAX, 42);  // full scale: the combinations wrap
  for (const BlockRow& row : kBlocks) {
    const auto run = [&](const char* mode, const Samples& before) {
      const Wiring w{buffer(x), buffer(x2), buffer(before)};
      row.make(*this, w, mode)->process();
      return samples(w.out);
    };
    const Samples y = run("set", old);
    ASSERT_NE(y, old) << row.name;
    for (const auto& mode : kModes) {
      const Samples got = run(mode.name, old);
      for (int j = 0; j < n; ++j) {
        const int32_t expected = row.honours_mode ? wrap32(mode.combine(old[j], y[j])) : y[j];
        ASSERT_EQ(got[j], expected) << row.name << " " << mode.name << " at " << j;
      }
    }
  }
}

TEST_F(Modes, MissingBuffersLeaveEveryOtherBufferAlone) {
  // Each block is given only some of its buffers; the one it has keeps its samples.
  const struct {
    const char* command;
    int uses;  // how many times the command takes the buffer
  } cases[] = {
      {"KX_Effect_Zero", 0},
      {"KX_Effect_Copy -o %o", 1},
      {"KX_Effect_Copy -i %o -mode add", 1},
      {"KX_Effect_Oper -i1 %o -o %o", 2},
      {"KX_Effect_Oper -i2 %o -o %o", 2},
      {"KX_Effect_Koef -o %o -k 1.", 1},
      {"KX_Effect_Gtzero -o %o -l 1000", 1},
      {"KX_Effect_Hipass -o %o -clock 44100 -f 50", 1},
      {"KX_Effect_Lopass -o %o -clock 44100 -f 50", 1},
      {"KX_Effect_Bapass -o %o -clock 44100 -f 50 -q .5", 1},
      {"KX_Effect_Ampdet -o %o -clock 44100 -f1 50 -f2 50", 1},
      {"KX_Effect_Ampdet -i %o -a %o -clock 44100 -f1 50 -f2 50", 2},
  };
  const Samples s = noise(32, INT32_MAX, 43);
  for (const auto& c : cases) {
    KX_Buffer* b = buffer(s);
    KX_Effect* block = c.uses == 0 ? make(c.command) : c.uses == 1 ? make(c.command, b) : make(c.command, b, b);
    block->process();
    EXPECT_EQ(samples(b), s) << c.command;
  }
}

TEST_F(Modes, ShorterBuffersCutTheCount) {
  // Inputs of 16 samples and an output of 4: nothing is written past the output, whose
  // alternate half just behind it keeps its samples; the same for Ampdet's rectified output.
  // Oper's second input of 4 is not read past its storage either (the memory checker sees that).
  for (const BlockRow& row : kBlocks) {
    const Wiring w{buffer(noise(16, 1 << 28, 45)), buffer(noise(16, 1 << 26, 46)), buffer(4)};
    std::fill_n(w.out->primary, 8, -7);
    row.make(*this, w, "add")->process();
    EXPECT_EQ(Samples(w.out->alternate, w.out->alternate + 4), Samples(4, -7)) << row.name;
  }
  KX_Buffer* a = buffer(4);
  std::fill_n(a->primary, 8, -7);
  make("KX_Effect_Ampdet -i %o -o %o -a %o", buffer(noise(16, 1 << 28, 48)), buffer(16), a)->process();
  EXPECT_EQ(Samples(a->alternate, a->alternate + 4), Samples(4, -7));

  KX_Buffer* out = buffer(16);
  KX_Buffer* short_input = buffer(Samples{1, 2, 3, 4});
  make("KX_Effect_Oper -i1 %o -i2 %o -o %o", buffer(noise(16, 1 << 28, 47)), short_input, out)->process();
  EXPECT_EQ(Samples(out->primary + 4, out->primary + 16), Samples(12, 0));
}

// Blocks inside a soundpipe whose block length each test sets per run.
struct Pipe : Block_fixture {
  KX_Soundpipe* pipe = make<KX_Soundpipe>("KX_Soundpipe -bl 512");
  KX_Buffer* in = make<KX_Buffer>("KX_Buffer");  // follow the soundpipe's block length
  KX_Buffer* out = make<KX_Buffer>("KX_Buffer");

  // Runs x through the soundpipe in blocks of the given lengths, in turn.
  Samples run(const Samples& x, const std::vector<int>& lengths) {
    Samples y;
    for (size_t at = 0, i = 0; at < x.size(); at += pipe->block_length, ++i) {
      pipe->block_length = std::min<int>(lengths[i % lengths.size()], static_cast<int>(x.size() - at));
      std::copy_n(x.begin() + at, pipe->block_length, in->primary);
      pipe->process();
      y.insert(y.end(), out->primary, out->primary + pipe->block_length);
    }
    return y;
  }
};

TEST_F(Pipe, StatefulBlocksDoNotDependOnTheBlockSplit) {
  const Samples x = noise(1536, INT32_MAX, 44);
  for (const char* command : {"KX_Effect_Hipass -i %o -o %o -clock 44100 -f 50",
                              "KX_Effect_Lopass -i %o -o %o -clock 44100 -f 1500",
                              "KX_Effect_Bapass -i %o -o %o -clock 44100 -f 1500 -q .707",
                              "KX_Effect_Ampdet -i %o -o %o -clock 44100 -f1 3000 -f2 30"}) {
    Samples whole;
    for (const std::vector<int>& lengths : std::vector<std::vector<int>>{{512}, {1}, {7}, {3, 512, 1, 200}}) {
      KX_Effect* block = make(command, in, out);
      pipe->block_length = 512;
      out->clear();
      const Samples y = run(x, lengths);
      if (whole.empty()) whole = y;
      else EXPECT_EQ(y, whole) << command << " split " << lengths[0];
      KX_command("%o -delete", block);
      objects.pop_back();
    }
  }
}

TEST_F(Pipe, SwitchingAFilterCrossfadesOverOneBlock) {
  // in -> out unfiltered, then the low-pass over it, then a steady reader that folds the
  // fade: res shows x, fading linearly to the filtered y when the filter comes on, and back.
  const int n = 64;
  KX_Buffer* res = make<KX_Buffer>("KX_Buffer");
  make("KX_Effect_Copy -i %o -o %o", in, out);
  KX_Effect* lopass = make("KX_Effect_Lopass -i %o -o %o -clock 44100 -f 1500", in, out);
  make("KX_Effect_Copy -i %o -o %o", out, res);
  // A twin outside the soundpipe, on buffers of its own, shows what the filter gives.
  KX_Soundpipe::current = nullptr;
  KX_Buffer* twin_in = buffer(n);
  KX_Buffer* twin_out = buffer(n);
  KX_Effect* twin = make("KX_Effect_Lopass -i %o -o %o -clock 44100 -f 1500", twin_in, twin_out);
  pipe->block_length = n;

  enum Weight { UNFILTERED, FADE_IN, FILTERED, FADE_OUT };
  const struct {
    const char* command;  // issued before the run
    Weight weight;
  } runs[] = {{"%o -on 1", FILTERED}, {"%o -on 0", FADE_OUT}, {"%o -on 0", UNFILTERED},
              {"%o -on 1", FADE_IN},  {"%o -on 1", FILTERED}};
  for (unsigned r = 0; r < std::size(runs); ++r) {
    KX_command(runs[r].command, lopass);
    const Samples x = noise(n, 1 << 30, 50 + r);
    std::copy(x.begin(), x.end(), in->primary);
    fill(twin_in, x);
    if (runs[r].weight == FADE_IN) twin->reset();  // the block was reset when it went off
    twin->process();
    pipe->process();
    for (int j = 0; j < n; ++j) {
      const int64_t y = twin_out->primary[j];
      const int64_t xj = x[j];
      int64_t expected = xj;
      if (runs[r].weight == FILTERED) expected = y;
      if (runs[r].weight == FADE_IN) expected = (y * j + xj * (n - j)) / n;
      if (runs[r].weight == FADE_OUT) expected = (xj * j + y * (n - j)) / n;
      ASSERT_EQ(res->primary[j], expected) << "run " << r << " at " << j;
    }
  }
}

}  // namespace
