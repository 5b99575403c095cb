// Every block class, every parameter, random and hostile values: whatever the commands set,
// the blocks must run clean under AddressSanitizer and UBSan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KX/Effect.h"

namespace {

bool derives_from_effect(const KX_Class& c) {
  KX_Object probe;
  probe.kx_class = c.descriptor;
  return c.descriptor != KX_Effect_class && KX_is_a(&probe, KX_Effect_class);
}

struct Parameter {
  const char* name;
  bool reference;  // reports an object: takes object references only
};

// The class's parameters and those of its bases; a query on a sample block tells which take
// object references. References are not validated beyond their class, so these get only
// objects that exist (of any class) or 0.
std::vector<Parameter> parameters_of(const KX_Class& c) {
  KX_Object* sample = nullptr;
  KX_command((std::string(c.name) + " -clock 48000").c_str(), &sample);
  std::vector<Parameter> found;
  for (const KX_Class_Pair* d = c.descriptor; d;) {
    const KX_Class_Pair* pair = d + 1;
    for (; pair->name; ++pair)
      if (std::string(pair->name) != "delete")
        found.push_back({pair->name, pair->handler(sample, KX_value_none).kind == KX_value::ADDRESS});
    d = pair->base;
  }
  KX_command("%o -delete", sample);
  return found;
}

const int32_t kIntegers[] = {0, 1, -1, 2, 3, 7, 8, 11, 12, 31, 64, 100, 511, 512, 4095, 4096, 16383, 16384,
                             -16384, 65534, 65535, 65536, 1 << 24, INT32_MAX, INT32_MIN, INT32_MIN + 1};
const double kFloats[] = {0.0, 0.5, 1.0, -1.0, 0.707, 1.5, 8.0, 127.0, -127.0, 200.0, 44100.9, 1e-3, 1e-40,
                          1e30, -1e30, 65535.5, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
const char* const kWords[] = {"set", "add", "sub", "stn", "adn", "sbn", "mul", "div", "forward", "backward",
                              "sin", "none", "bogus", "0x", "1e", "0x7FFFFFFF", "-0", "4294967295"};

struct Robustness : ::testing::Test {
  std::mt19937 rng{20261218};
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  std::vector<KX_Object*> buffers;  // of several sizes, and other objects passed where buffers go
  std::vector<KX_Object*> blocks;
  long configurations = 0;
  long runs = 0;

  void SetUp() override {
    ASSERT_EQ(KX_command("KX_Soundpipe -bl 64", &pipe), KX_OK);
    for (int32_t length : {-1, -1, -1, 0, 1, 7, 64, 512, 1024, 4096}) {
      KX_Object* b = nullptr;
      ASSERT_EQ(KX_command("KX_Buffer -l %i", &b, length), KX_OK);
      buffers.push_back(b);
    }
  }
  void TearDown() override {
    for (KX_Object* b : buffers) KX_command("%o -delete", b);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }

  template <class T>
  T pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  }
  template <class T, size_t N>
  T pick(const T (&from)[N]) {
    return from[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
  }
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  // One parameter item with a random value of a random kind.
  void set_randomly(KX_Object* block, const Parameter& parameter, std::vector<void*>& created) {
    const char* name = parameter.name;
    std::string p = std::string("%o -") + name;
    void* cell[2] = {nullptr, nullptr};  // room for any write-back
    int choice = roll(8);
    if (parameter.reference && choice < 4) choice = choice < 2 ? 4 : 7;
    if (parameter.reference && choice == 4 && roll(8) == 0) {
      KX_command((p + " 0").c_str(), block);
      return;
    }
    switch (choice) {
      case 0: KX_command((p + " %i").c_str(), block, pick(kIntegers)); break;
      case 1: KX_command((p + " %i").c_str(), block, static_cast<int>(rng())); break;
      case 2: KX_command((p + " %f").c_str(), block, pick(kFloats)); break;
      case 3: KX_command((p + " " + pick(kWords)).c_str(), block); break;
      case 4: {
        std::vector<KX_Object*> objects = buffers;
        objects.insert(objects.end(), blocks.begin(), blocks.end());
        objects.push_back(pipe);
        KX_command((p + " %o").c_str(), block, pick(objects));
        break;
      }
      case 5:  // a group or a tap handed out earlier by this block, given back to g or d
        if (!created.empty() && (std::string(name) == "g" || std::string(name) == "d"))
          KX_command((p + " %o").c_str(), block, pick(created));
        break;
      case 6: KX_command((p + " %").c_str(), block); break;
      default:
        KX_command(p.c_str(), block, &cell);
        if ((std::string(name) == "g" || std::string(name) == "d") && cell[0]) created.push_back(cell[0]);
        break;
    }
  }

  void run_a_few_blocks() {
    for (int i = roll(3); i > 0; --i) {
      pipe->block_length = 1 + roll(64);
      pipe->process();
      ++runs;
    }
  }
};

TEST_F(Robustness, RandomParametersOnEveryBlockClass) {
  std::vector<const KX_Class*> classes;
  for (const KX_Class* c = __KX; c->name; ++c)
    if (c->descriptor[0].factory && derives_from_effect(*c)) classes.push_back(c);
  ASSERT_FALSE(classes.empty());

  ::testing::internal::CaptureStdout();  // refused commands say so on standard output
  for (const KX_Class* c : classes) {
    SCOPED_TRACE(c->name);
    std::vector<Parameter> names = parameters_of(*c);
    for (int configuration = 0; configuration < 100; ++configuration) {
      // Two blocks of the class side by side, so that references between them occur.
      for (int i = 0; i < 2; ++i) {
        KX_Object* block = nullptr;
        ASSERT_EQ(KX_command((std::string(c->name) + " -clock %i").c_str(), &block,
                             pick({44100, 48000, 96000, 0})), KX_OK);
        blocks.push_back(block);
      }
      for (KX_Object* block : blocks) {
        std::vector<void*> created;
        for (int item = 0; item < 24; ++item) {
          set_randomly(block, pick(names), created);
          if (roll(4) == 0) run_a_few_blocks();
        }
        ++configurations;
      }
      run_a_few_blocks();
      pipe->reset_all();
      run_a_few_blocks();
      for (KX_Object* block : blocks) EXPECT_EQ(KX_command("%o -delete", block), KX_OK);
      blocks.clear();
    }
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(pipe->faults, 0);  // a contained fault would otherwise hide a wild access
  std::printf("robustness: %zu classes, %ld configurations, %ld soundpipe runs\n", classes.size(), configurations, runs);
  RecordProperty("configurations", static_cast<int>(configurations));
}

}  // namespace
