// Fixture for the block tests: creates soundpipes, buffers and blocks by command, outside any
// soundpipe unless a test makes one, and deletes them after, newest first, restoring the
// soundpipe that was current before.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "KX/Effect.h"

using Samples = std::vector<int32_t>;

struct Block_fixture : ::testing::Test {
  KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
  std::vector<KX_Object*> objects;  // deleted newest first

  ~Block_fixture() override {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) KX_command("%o -delete", *it);
    KX_Soundpipe::current = saved;
  }

  // Creates an object by a command whose creation is written back first.
  template <class T = KX_Effect, class... Args>
  T* make(const char* command, Args... args) {
    KX_Object* object = nullptr;
    EXPECT_EQ(KX_command(command, &object, args...), KX_OK) << command;
    objects.push_back(object);
    return static_cast<T*>(object);
  }

  // A fixed-length buffer holding s (or n zeros).
  KX_Buffer* buffer(const Samples& s) {
    auto* b = make<KX_Buffer>("KX_Buffer -l %i", static_cast<int>(s.size()));
    std::copy(s.begin(), s.end(), b->primary);
    return b;
  }
  KX_Buffer* buffer(int n) { return buffer(Samples(n, 0)); }

  static Samples samples(const KX_Buffer* b) { return {b->primary, b->primary + b->n}; }
  static void fill(KX_Buffer* b, const Samples& s) { std::copy(s.begin(), s.end(), b->primary); }

  // Seeded noise within [-range, range].
  static Samples noise(int n, int32_t range, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(-range, range);
    Samples s(n);
    for (int32_t& v : s) v = dist(gen);
    return s;
  }
};

// Plain arithmetic for the reference models: the 32-bit word of an exact integer, and
// division rounding toward minus infinity.
inline int32_t wrap32(int64_t v) {
  const int64_t low = ((v % 4294967296LL) + 4294967296LL) % 4294967296LL;
  return static_cast<int32_t>(low >= 2147483648LL ? low - 4294967296LL : low);
}
inline int64_t floor_div(int64_t a, int64_t d) {
  const int64_t q = a / d;
  return (a % d != 0 && (a < 0) != (d < 0)) ? q - 1 : q;
}
