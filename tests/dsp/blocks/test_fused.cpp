// Blocks that do the work of the blocks after them in one pass (a bank of band-passes, runs of
// filters and detectors, the shaper with its post-stage): every buffer comes out as when each
// block does its own work, whatever the coefficients, the modes, the levels (saturation
// included), the block lengths and the switching, on every instruction set; and where the
// blocks do not form the pattern, each still does its own.
#include <algorithm>
#include <functional>
#include <string>

#include "KX/Bank.h"
#include "KX/Cpu.h"
#include "block_fixture.h"

namespace {

// The soundpipe's run with each block doing its own work: process() in order, the switching
// as the soundpipe does it.
void run_alone(KX_Soundpipe* pipe) {
  for (KX_Chain_Item* item = pipe->buffers.first(); !pipe->buffers.is_end(item); item = item->next)
    static_cast<KX_Buffer*>(item->data)->transition = 0;
  for (KX_Chain_Item* item = pipe->effects.first(); !pipe->effects.is_end(item); item = item->next) {
    auto* block = static_cast<KX_Effect*>(item->data);
    const bool requested = block->on_requested.load();
    if (block->on || requested) {
      if (!block->prepared) block->prepare();
      if (block->prepared) block->process();
    }
    if (block->on != requested) {
      if (!requested) block->reset();
      block->on = requested;
    }
  }
}

// One graph built twice: `fused` runs as its soundpipe runs it, `alone` with run_alone. Its
// first buffer is the input.
struct Twins : Block_fixture {
  struct Graph {
    KX_Soundpipe* pipe = nullptr;
    std::vector<KX_Buffer*> buffers;
    std::vector<KX_Effect*> blocks;
  };
  using Build = std::function<void(Twins&, Graph&)>;
  Graph fused, alone;

  void build(const Build& b) {
    for (Graph* g : {&fused, &alone}) {
      *g = {make<KX_Soundpipe>("KX_Soundpipe -bl 512"), {}, {}};
      b(*this, *g);
    }
  }
  KX_Buffer* add_buffer(Graph& g) { return g.buffers.emplace_back(make<KX_Buffer>("KX_Buffer")); }
  template <class... Args>
  KX_Effect* add_block(Graph& g, const char* command, Args... args) {
    return g.blocks.emplace_back(make(command, args...));
  }
  // A command for the same block of both graphs, with the graph's buffer `buffer` for a %o.
  void both(size_t block, const char* command, size_t buffer = 0) {
    for (Graph* g : {&fused, &alone}) KX_command(command, g->blocks[block], g->buffers[buffer]);
  }

  // One run of n samples of x in both, then every buffer compared.
  void run(const Samples& x, int32_t n) {
    for (Graph* g : {&fused, &alone}) {
      g->pipe->block_length = n;
      std::copy_n(x.begin(), n, g->buffers[0]->primary);
    }
    fused.pipe->process();
    run_alone(alone.pipe);
    for (size_t b = 0; b < fused.buffers.size(); ++b)
      ASSERT_EQ(samples(fused.buffers[b]), samples(alone.buffers[b])) << "buffer " << b << ", run of " << n;
  }
  bool done_ahead(size_t block) const { return fused.blocks[block]->done_in_run == fused.pipe->runs; }
};

// Full-scale noise with stretches at either end of the range, which drive the band-passes'
// sums beyond 32 bits.
Samples hostile(int n, unsigned seed) {
  Samples x = Block_fixture::noise(n, INT32_MAX, seed);
  for (int j = 0; j < n; ++j)
    if (j % 97 < 12) x[j] = (j / 97) % 2 ? INT32_MIN : INT32_MAX;
  return x;
}

const char* const kModeNames[] = {"set", "add", "sub", "stn", "adn", "sbn"};

// A speaker-like bank: `bands` band-passes on buffer 0 into buffer 1, each weighted into
// buffer 2 with the mode and the weight the seed gives.
Twins::Build bank(int bands, unsigned seed, bool random_modes) {
  return [=](Twins& t, Twins::Graph& g) {
    KX_Buffer* in = t.add_buffer(g);
    KX_Buffer* out = t.add_buffer(g);
    KX_Buffer* sum = t.add_buffer(g);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> octave(0, 10), width(0.3, 0.95), weight(-4, 4);
    for (int i = 0; i < bands; ++i) {
      // The last band, whose output stays in the buffer, rings at the hostile signal's period.
      const bool last = i == bands - 1;
      t.add_block(g, "KX_Effect_Bapass -i %o -o %o -clock 48000 -f %f -q %f", in, out,
                  last ? 247.0 : 20 * std::exp2(octave(gen)), last ? 0.9 : width(gen));
      const char* mode = random_modes ? kModeNames[gen() % 6] : i ? "add" : "set";
      t.add_block(g, "KX_Effect_Koef -i %o -o %o -oper mul -k %f -mode %s", out, sum, weight(gen), mode);
    }
  };
}

using Fused = Twins;

TEST_F(Fused, BankGivesEveryBufferAsTheBlocksAlone) {
  const struct {
    int bands;
    bool random_modes;
  } cases[] = {{17, false}, {2, true}, {8, true}, {9, true}, {24, true}, {30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bands << " bands");
    build(bank(c.bands, 60 + c.bands, c.random_modes));
    std::fill_n(fused.buffers[2]->primary, 512, 12345), std::fill_n(alone.buffers[2]->primary, 512, 12345);
    int32_t peaks = 0;  // samples of the last band at an end of the range: its sums saturated
    for (int r = 0; r < 12; ++r) {
      const int32_t n = std::vector<int32_t>{512, 1, 7, 64, 300, 512}[r % 6];
      run(hostile(512, 70 + r), n);
      for (int32_t j = 0; j < n; ++j) peaks += std::abs(int64_t{fused.buffers[1]->primary[j]}) >= INT32_MAX;
    }
    EXPECT_GT(peaks, 0);
    EXPECT_EQ(done_ahead(2), KX_cpu_isa != KX_Isa_Level::baseline);  // the second band went with the first
    if (c.bands > KX_Bank::kMaxBands) {
      EXPECT_FALSE(done_ahead(2 * KX_Bank::kMaxBands));  // the next bank leads itself
    }
  }
}

// Where a member switches, does not fit or meets its own output, the blocks work alone from
// there on (or all of them), with the same result.
TEST_F(Fused, BankBreaksWhereTheBlocksDoNotFit) {
  const struct {
    const char* name;
    size_t block;        // the block the commands go to
    const char* change;  // before the second run (%o: the graph's input buffer)
    const char* back;    // before the fourth
  } cases[] = {
      {"band switched off", 6, "%o -on 0", "%o -on 1"},  // back with its history reset
      {"weight switched off", 7, "%o -on 0", "%o -on 1"},
      {"weight adds", 5, "%o -oper add", "%o -oper mul"},
      {"band subtracts", 4, "%o -mode sub", "%o -mode set"},
      {"weight into the input", 9, "%o -o %o", "%o -mode add"},
      {"lead switched off", 0, "%o -on 0", "%o -on 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(bank(12, 81, true));
    for (int r = 0; r < 8; ++r) {
      if (r == 1) both(c.block, c.change);
      if (r == 3) both(c.block, c.back);
      run(hostile(512, 90 + r), r % 2 ? 100 : 512);
    }
  }
}

// The runs the soundpipe does in one pass, each wired as the amplifier wires it (or with its
// buffers shared more), the input in buffer 0 and full scale.
struct Run_case {
  const char* name;
  int32_t clock;
  std::vector<const char*> blocks;  // %o: buffer numbers from `wiring`, in order
  std::vector<std::vector<int>> wiring;
};

const Run_case kRuns[] = {
    {"input filter", 48000,
     {"KX_Effect_Hipass -i %o -o %o -f 50", "KX_Effect_Bapass -i %o -o %o -f 50 -q .707 -mode sub"},
     {{0, 1}, {0, 1}}},
    {"limiter detector", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -a %o -f1 3000 -f2 30", "KX_Effect_Bapass -i %o -o %o -f 20 -q .707",
      "KX_Effect_Koef -i %o -o %o -oper mul -mode sub -k 1.5", "KX_Effect_Gtzero -i %o -o %o -l 1000",
      "KX_Effect_Lopass -i %o -o %o -f 800", "KX_Effect_Copy -i %o -o %o", "KX_Effect_Copy -i %o -o %o -mode sub"},
     {{0, 1, 2}, {2, 2}, {2, 1}, {1, 1}, {0, 3}, {0, 4}, {3, 4}}},
    {"limiter detector, magnitudes in place", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -a %o -f1 300 -f2 300", "KX_Effect_Bapass -i %o -o %o -f 20 -q .707",
      "KX_Effect_Koef -i %o -o %o -oper mul -mode sub -k -100", "KX_Effect_Gtzero -i %o -o %o -l -5",
      "KX_Effect_Lopass -i %o -o %o -f 20000", "KX_Effect_Copy -i %o -o %o", "KX_Effect_Copy -i %o -o %o -mode sub"},
     {{0, 1, 0}, {0, 0}, {0, 1}, {1, 1}, {0, 3}, {0, 3}, {3, 3}}},
    {"overdrive prefilter", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", "KX_Effect_Bapass -i %o -o %o -f 700 -q .3",
      "KX_Effect_Lopass -f 1500 -i %o -o %o", "KX_Effect_Bapass -f 1500 -q 0.707 -mode sub -i %o -o %o",
      "KX_Effect_Hipass -f 450 -i %o -o %o"},
     {{0, 1}, {0, 2}, {2, 0}, {2, 0}, {0, 0}}},
    {"limiter band detector", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -a %o -f1 3000 -f2 30", "KX_Effect_Bapass -i %o -o %o -f 20 -q .707"},
     {{0, 1, 2}, {2, 2}}},
    {"limiter output, overdrive prefilter", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", "KX_Effect_Copy -i %o -o %o",
      "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", "KX_Effect_Bapass -i %o -o %o -f 700 -q .3",
      "KX_Effect_Lopass -f 1500 -i %o -o %o", "KX_Effect_Bapass -f 1500 -q 0.707 -mode sub -i %o -o %o",
      "KX_Effect_Hipass -f 450 -i %o -o %o"},
     {{0, 4}, {0, 3}, {3, 1}, {3, 2}, {2, 3}, {2, 3}, {3, 3}}},
    {"meters", 48000,
     {"KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30", "KX_Effect_Ampdet -i %o -o %o -f1 30 -f2 30"}, {{0, 1}, {0, 2}}},
    {"shaper and post-stage", 384000,
     {"KX_Effect_Dist -i %o -o %o -k .01 -s .5 -d .25 -l 1", "KX_Effect_Koef -i %o -o %o -oper mul -k 1.3",
      "KX_Effect_Koef -i %o -o %o -oper mul -k 8.", "KX_Effect_Lopass -f 5000 -i %o -o %o",
      "KX_Effect_Bapass -f 5000 -q 0.707 -mode sub -i %o -o %o"},
     {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}}},
    {"shaper, symmetric and still", 384000,
     {"KX_Effect_Dist -i %o -o %o -k 0 -s .9 -d 1.5", "KX_Effect_Koef -i %o -o %o -oper mul -k 100",
      "KX_Effect_Koef -i %o -o %o -oper mul -k -8.", "KX_Effect_Lopass -f 50000 -i %o -o %o",
      "KX_Effect_Bapass -f 5000 -q 0.707 -mode sub -i %o -o %o"},
     {{0, 2}, {2, 2}, {2, 2}, {2, 1}, {2, 1}}},
};

Twins::Build run_of(const Run_case& c) {
  return [&c](Twins& t, Twins::Graph& g) {
    for (int b = 0; b < 5; ++b) t.add_buffer(g);
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      std::vector<KX_Buffer*> b;
      for (int w : c.wiring[i]) b.push_back(g.buffers[w]);
      b.resize(3);
      KX_command("KX_Effect %o -clock %i", t.add_block(g, c.blocks[i], b[0], b[1], b[2]), c.clock);
    }
  };
}

TEST_F(Fused, RunsGiveEveryBufferAsTheBlocksAlone) {
  for (const Run_case& c : kRuns) {
    SCOPED_TRACE(c.name);
    build(run_of(c));
    for (int r = 0; r < 12; ++r) {
      run(hostile(512, 100 + r), std::vector<int32_t>{512, 1, 7, 64, 300, 511}[r % 6]);
      // From the second run on, when every block is prepared, the first does them all.
      for (size_t b = 1; b < c.blocks.size() && r > 0; ++b) ASSERT_TRUE(done_ahead(b)) << "block " << b;
    }
  }
}

// A run breaks where a member switches, takes another mode or reads another buffer; the
// blocks then work alone, with the same result.
TEST_F(Fused, RunsBreakWhereTheBlocksDoNotFit) {
  const struct {
    size_t run, block;
    const char* change;  // before the second run (%o: buffer 3)
    const char* back;    // before the fourth
  } cases[] = {
      {0, 1, "%o -on 0", "%o -on 1"},      {0, 0, "%o -on 0", "%o -on 1"},
      {1, 2, "%o -oper add", "%o -oper mul"}, {1, 6, "%o -mode add", "%o -mode sub"},
      {1, 3, "%o -i %o", "%o -mode set"},   {3, 2, "%o -i %o", "%o -on 0"},
      {5, 1, "%o -o %o", "%o -mode add"},   {5, 4, "%o -i %o", "%o -on 0"},
      {7, 3, "%o -mode add", "%o -mode set"}, {7, 2, "%o -i %o", "%o -on 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << kRuns[c.run].name << ", block " << c.block << ": " << c.change);
    build(run_of(kRuns[c.run]));
    for (int r = 0; r < 8; ++r) {
      if (r == 1) both(c.block, c.change, 3);
      if (r == 3) both(c.block, c.back, 3);
      run(hostile(512, 120 + r), r % 2 ? 100 : 512);
    }
  }
}

// A band-pass that hears next to nothing for long enough rings down with fraction bits, and a
// loud sample ends that: the bank and the runs keep each band's count and its ring-down as the
// block does, across every cut of the blocks.
TEST_F(Fused, BandPassesRingDownAsAlone) {
  // The runs whose band-passes hear the quiet input (after a gain of 10 or more they would not).
  const std::vector<std::string> quiet = {"input filter", "limiter band detector", "overdrive prefilter",
                                          "shaper and post-stage"};
  std::vector<std::pair<std::string, Twins::Build>> graphs = {{"bank", bank(17, 61, false)}};
  for (const Run_case& c : kRuns)
    if (std::find(quiet.begin(), quiet.end(), c.name) != quiet.end()) graphs.emplace_back(c.name, run_of(c));
  for (const auto& [name, graph] : graphs) {
    SCOPED_TRACE(name);
    build(graph);
    bool rang = false;  // some band-pass of the graph rang down
    for (int r = 0; r < 110; ++r) {
      // Loud, then 100 quiet blocks (about 38000 samples), then loud again.
      const bool loud = r < 3 || r >= 103;
      run(loud ? hostile(512, 200 + r) : noise(512, 2, 200 + r), std::vector<int32_t>{512, 509, 3, 512}[r % 4]);
      for (KX_Effect* b : alone.blocks)
        if (b->kx_class == KX_Effect_Bapass_class) rang = rang || static_cast<KX_Effect_Bapass*>(b)->fraction1 != 0;
    }
    EXPECT_TRUE(rang);
  }
}

}  // namespace
