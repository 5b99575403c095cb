#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "KX/Effect.h"

namespace {

std::vector<std::string>* g_log = nullptr;

// A block that adds a constant to its buffer and logs what the soundpipe calls.
struct Adder : KX_Effect {
  std::string label;
  KX_Buffer* out = nullptr;
  int32_t amount = 0;
  int32_t clock_changes = 0;
  void process() override {
    g_log->push_back(label + ".process");
    int32_t* o = access(out);
    for (int32_t j = 0, n = out->length(); j < n; ++j) o[j] += amount;
  }
  void prepare() override {
    g_log->push_back(label + ".prepare");
    prepared = true;
  }
  void reset() override { g_log->push_back(label + ".reset"); }
  void clock_changed() override { ++clock_changes; }
};

// Faults on purpose, in the way its `kind` says, when `armed`.
struct Faulty : KX_Effect {
  int kind = 0;
  bool armed = false;
  volatile int32_t divisor = 0;
  volatile uintptr_t address = 16;  // unmapped
  int32_t result = 0;
  __attribute__((no_sanitize("undefined"))) void process() override {
    if (!armed) return;
    armed = false;
    if (kind == 0) result = 1000 / divisor;
    else result = *reinterpret_cast<volatile int32_t*>(address);
  }
};

const KX_Class_Pair Adder_class[] = {
    KX_abstract_pair(),
    KX_base_pair(KX_Effect_class),
};

struct Soundpipe : ::testing::Test {
  std::vector<std::string> log;
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* buf = nullptr;

  void SetUp() override {
    g_log = &log;
    ASSERT_EQ(KX_command("KX_Soundpipe -bl 4", &pipe), KX_OK);
    ASSERT_EQ(KX_command("KX_Buffer", &buf), KX_OK);
  }
  void TearDown() override {
    while (pipe->effects.count) delete static_cast<KX_Effect*>(pipe->effects.first()->data);
    KX_command("%o -delete", buf);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }
  Adder* adder(const char* label, int32_t amount) {
    auto* a = new Adder;
    a->kx_class = Adder_class;
    a->label = label;
    a->out = buf;
    a->amount = amount;
    return a;
  }
  std::vector<int32_t> samples() const { return {buf->primary, buf->primary + 4}; }
  void fill(int32_t v) { std::fill_n(buf->primary, 4, v); }
};

TEST_F(Soundpipe, RunsBlocksInOrderAndPreparesOnce) {
  Adder* a = adder("a", 1);
  adder("b", 2);
  pipe->process();
  pipe->process();
  EXPECT_EQ(log, (std::vector<std::string>{"a.prepare", "a.process", "b.prepare", "b.process", "a.process", "b.process"}));
  EXPECT_EQ(samples(), (std::vector<int32_t>{6, 6, 6, 6}));
  log.clear();
  pipe->reset_all();
  EXPECT_EQ(log, (std::vector<std::string>{"a.reset", "b.reset"}));
  EXPECT_EQ(samples(), (std::vector<int32_t>{0, 0, 0, 0}));
  (void)a;
}

TEST_F(Soundpipe, InsertPointAndBefore) {
  Adder* a = adder("a", 0);
  Adder* b = adder("b", 0);
  KX_command("%o -be %o", pipe, a);
  Adder* c = adder("c", 0);  // goes in front of a
  void* next = nullptr;
  KX_command("KX_Effect %o -before", c, &next);
  EXPECT_EQ(next, a);
  KX_command("KX_Effect %o -before %o -before", b, c, &next);  // b moves to the front
  EXPECT_EQ(next, c);
  pipe->process();
  EXPECT_EQ(log, (std::vector<std::string>{"b.prepare", "b.process", "c.prepare", "c.process", "a.prepare", "a.process"}));
  KX_command("KX_Effect %o -before", a, &next);
  EXPECT_EQ(next, nullptr);  // the last block
  KX_command("KX_Effect %o -before 0 -before %o", a, a);  // refused: no move
  EXPECT_EQ(pipe->effects.count, 3);
  KX_command("%o -delete", a);  // the insert point is deleted: new blocks append
  EXPECT_EQ(pipe->insert_point, nullptr);
  EXPECT_EQ(pipe->effects.count, 2);
}

TEST_F(Soundpipe, ParametersThroughTheBaseChain) {
  Adder* a = adder("a", 0);
  void* mode = nullptr;
  int32_t clock = 0, on = -1;
  EXPECT_EQ(KX_command("%o -mode sbn -clock 44100.9 -on", a, &on), KX_OK);
  EXPECT_EQ(a->mode, KX_Effect::SBN);
  EXPECT_EQ(a->clock, 44100);
  EXPECT_EQ(a->clock_changes, 1);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(KX_command("KX_Effect %o -mode bogus -mode -clock %i -clock", a, &mode, 48000, &clock), KX_OK);
  EXPECT_STREQ(static_cast<const char*>(mode), "sbn");
  EXPECT_EQ(clock, 48000);
  EXPECT_EQ(KX_command("%o -on 0x100 -on", a, &on), KX_OK);  // any non-zero pattern
  EXPECT_EQ(on, 1);
}

TEST_F(Soundpipe, FadeInAndFadeOutAcrossOneBlock) {
  Adder* a = adder("a", 100);
  pipe->process();  // steady
  fill(0);
  KX_command("%o -on 0", a);
  pipe->process();  // fading out: its output falls from full weight to 0
  EXPECT_EQ(samples(), (std::vector<int32_t>{0, 0, 0, 0}));  // not folded: nobody touched the buffer
  Adder* reader = adder("r", 0);  // a steady block folds pending fades
  fill(0);
  pipe->process();  // a is off now: skipped
  EXPECT_EQ(samples(), (std::vector<int32_t>{0, 0, 0, 0}));

  KX_command("%o -on 1", a);
  fill(0);
  pipe->process();  // fades in, folded by the reader: 100 * j / 4
  EXPECT_EQ(samples(), (std::vector<int32_t>{0, 25, 50, 75}));
  KX_command("%o -on 0", a);
  fill(0);
  pipe->process();  // fades out: 100 * (4 - j) / 4
  EXPECT_EQ(samples(), (std::vector<int32_t>{100, 75, 50, 25}));
  (void)reader;
}

TEST_F(Soundpipe, CrossfadeArithmetic) {
  // n = 4, a pending fade-in over primary 100 and alternate 200.
  Adder* reader = adder("r", 0);
  pipe->process();
  fill(100);
  std::fill_n(buf->alternate, 4, 200);
  buf->transition = +1;
  reader->access(buf);
  EXPECT_EQ(samples(), (std::vector<int32_t>{100, 125, 150, 175}));
  // Large samples do not overflow: the products are 64-bit; division truncates toward zero.
  fill(INT32_MAX);
  std::fill_n(buf->alternate, 4, -7);
  buf->transition = -1;
  reader->access(buf);
  EXPECT_EQ(samples(), (std::vector<int32_t>{-7, 536870906, 1073741820, 1610612733}));
}

TEST_F(Soundpipe, OnOffLife) {
  Adder* a = adder("a", 1);
  KX_command("%o -on 0", a);  // created and switched off before its first run
  pipe->process();
  pipe->process();
  EXPECT_EQ(log, (std::vector<std::string>{"a.prepare", "a.process", "a.reset"}));
  log.clear();
  KX_command("%o -on 1 -on 0", a);  // back to the current state before a run: nothing happens
  pipe->process();
  EXPECT_TRUE(log.empty());
  KX_command("%o -on 1", a);
  pipe->process();
  pipe->process();
  EXPECT_EQ(log, (std::vector<std::string>{"a.process", "a.process"}));
  log.clear();
  KX_command("%o -on 0 -on 1", a);
  pipe->process();
  EXPECT_EQ(log, (std::vector<std::string>{"a.process"}));  // no transition, no reset
}

// An integer division by zero traps on x86 only (ARM's yields 0): there both kinds of fault.
#if defined(__x86_64__) || defined(__i386__)
constexpr int kFaultKinds[] = {0, 1};
#else
constexpr int kFaultKinds[] = {1};
#endif

TEST_F(Soundpipe, FaultEndsTheRunAndTheNextRunWorks) {
  for (int kind : kFaultKinds) {
    SCOPED_TRACE(kind);
    while (pipe->effects.count) delete static_cast<KX_Effect*>(pipe->effects.first()->data);
    adder("before", 1);
    auto* faulty = new Faulty;
    faulty->kind = kind;
    faulty->armed = true;
    adder("after", 10);
    fill(0);
    log.clear();
    EXPECT_EQ(pipe->process(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"before.prepare", "before.process"}));
    EXPECT_EQ(samples(), (std::vector<int32_t>{1, 1, 1, 1}));
    log.clear();
    EXPECT_EQ(pipe->process(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"before.process", "after.prepare", "after.process"}));
    EXPECT_EQ(samples(), (std::vector<int32_t>{12, 12, 12, 12}));
  }
  EXPECT_EQ(pipe->faults, static_cast<int>(std::size(kFaultKinds)));
}

}  // namespace
