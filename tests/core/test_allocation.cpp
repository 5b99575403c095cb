// The interpreter allocates nothing for a command that retunes or queries an object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX_command.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSEL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSEL_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts every allocation made between its construction and count().
struct Counting {
  Counting() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
  long allocations() const { return g_allocations.load(); }
};

}  // namespace

#ifdef TESSEL_SANITIZER_ALLOCATOR
// The sanitizer owns malloc and operator new; its hooks see every allocation of both.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t) { count(); }, [](const volatile void*) {});
}  // namespace
#else
// Without a sanitizer, every operator new of this executable goes through here.
namespace {
const int g_hooks = 1;
void* counted(size_t size) {
  count();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { count(); return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { count(); return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

struct Tuned : KX_Object {
  float f = 0;
};

KX_value tuned_f(KX_Object* o, KX_value v) {
  if (v.has_value()) static_cast<Tuned*>(o)->f = KX_read_float(v);
  return KX_value::real(static_cast<Tuned*>(o)->f);
}

const KX_Class_Pair Tuned_class[] = {
    KX_abstract_pair(),
    {"f", &tuned_f},
    KX_base_pair(KX_Object_class),
};

struct Block : KX_Effect {};

TEST(Allocation, CountingSeesAnAllocation) {
  ASSERT_NE(g_hooks, 0);
  Counting counting;
  void* p = ::operator new(24);
  ::operator delete(p);
  EXPECT_EQ(counting.allocations(), 1);
}

TEST(Allocation, RetuningAndQueryingAllocateNothing) {
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* buffer = nullptr;
  ASSERT_EQ(KX_command("KX_Soundpipe -bl 64", &pipe), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer", &buffer), KX_OK);
  Tuned tuned;
  tuned.kx_class = Tuned_class;
  Block block;
  block.kx_class = KX_Effect_class;
  int32_t cell = 0;

  struct Case {
    const char* what;
    KX_error (*issue)(Tuned&, KX_Buffer*, Block&, int32_t&);
    bool (*took_effect)(const Tuned&, const KX_Buffer*, const Block&, int32_t);
  };
  const Case cases[] = {
      {"%o -f %f", [](Tuned& t, KX_Buffer*, Block&, int32_t&) { return KX_command("%o -f %f", &t, 440.0); },
       [](const Tuned& t, const KX_Buffer*, const Block&, int32_t) { return t.f == 440.0f; }},
      {"KX_Buffer %o -limit %f",
       [](Tuned&, KX_Buffer* b, Block&, int32_t&) { return KX_command("KX_Buffer %o -limit %f", b, 2.9); },
       [](const Tuned&, const KX_Buffer* b, const Block&, int32_t) { return b->limit == 2; }},
      {"%o -l (write-back)", [](Tuned&, KX_Buffer* b, Block&, int32_t& c) { return KX_command("%o -l", b, &c); },
       [](const Tuned&, const KX_Buffer*, const Block&, int32_t c) { return c == 64; }},
      {"%o -mode add -clock 44100.9 -on 0 (literals)",
       [](Tuned&, KX_Buffer*, Block& k, int32_t&) { return KX_command("%o -mode add -clock 44100.9 -on 0", &k); },
       [](const Tuned&, const KX_Buffer*, const Block& k, int32_t) {
         return k.mode == KX_Effect::ADD && k.clock == 44100 && !k.on_requested;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.issue(tuned, buffer, block, cell), KX_OK);  // once before counting: first-use set-up
    tuned.f = 0;
    buffer->limit = 0;
    cell = 0;
    block.mode = KX_Effect::SET;
    block.clock = 0;
    block.on_requested = true;
    long allocations = 0;
    KX_error e;
    {
      Counting counting;
      e = c.issue(tuned, buffer, block, cell);
      allocations = counting.allocations();
    }
    EXPECT_EQ(e, KX_OK);
    EXPECT_TRUE(c.took_effect(tuned, buffer, block, cell));
    EXPECT_EQ(allocations, 0);
  }
  KX_command("%o -delete", buffer);
  KX_command("%o -delete", pipe);
}

// Every block class, configured as it is used, runs its blocks (prepare and process) and
// reconfigures itself between blocks without allocating: one block per class in one
// soundpipe, several runs counted.
TEST(Allocation, BlocksRunWithoutAllocating) {
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer *in = nullptr, *out = nullptr, *side = nullptr, *wide = nullptr;
  ASSERT_EQ(KX_command("KX_Soundpipe -bl 64", &pipe), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer", &in), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer", &out), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer", &side), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer -l 512", &wide), KX_OK);
  struct Row {
    const char* command;
    KX_Buffer* a;
    KX_Buffer* b;
    KX_Buffer* c;
  };
  const Row rows[] = {
      {"KX_Effect_Zero -o %o", side, nullptr, nullptr},
      {"KX_Effect_Hipass -i %o -o %o -f 50", in, out, nullptr},
      {"KX_Effect_Lopass -i %o -o %o -f 1500 -mode add", in, out, nullptr},
      {"KX_Effect_Freqmul -i %o -o %o -k 2", in, side, nullptr},
      {"KX_Effect_Nefreqmul -i %o -o %o -k 3", in, side, nullptr},
      {"KX_Effect_Gtzero -i %o -o %o", out, side, nullptr},
      {"KX_Effect_Bapass -i %o -o %o -f 1500 -q .707 -mode sub", in, out, nullptr},
      {"KX_Effect_Ampdet -i %o -o %o -a %o -f1 30 -f2 30", in, side, out},
      {"KX_Effect_Copy -i %o -o %o -mode add", in, out, nullptr},
      {"KX_Effect_Oper -i1 %o -i2 %o -o %o -oper div", in, out, side},
      {"KX_Effect_Koef -i %o -o %o -oper mul -k 2.", out, out, nullptr},
      {"KX_Effect_Oversam -i %o -o %o", in, wide, nullptr},
      {"KX_Effect_Dist -i %o -o %o -d 1. -s .5 -k 1. -l 1", wide, wide, nullptr},
      {"KX_Effect_Deline -i %o -g % -go %o -gf .5 -d % -dt 10 -da 1 -d % -dt .001 -da .5", in, out, nullptr},
      {"KX_Effect_Shift -i %o -o %o -s 100", in, side, nullptr},
      {"KX_Effect_Nshift -i %o -o %o -s -100", in, side, nullptr},
      {"KX_Fourier_Transform -i %o -s 5 -win sin", in, nullptr, nullptr},
      {"KX_Fourier_Noisegate -i %o -s %o -a 1 -o1 % -o2 %", wide, in, nullptr},
  };
  std::vector<KX_Object*> blocks;
  for (const Row& row : rows) {
    KX_Object* block = nullptr;
    ASSERT_EQ(KX_command(row.command, &block, row.a, row.b, row.c), KX_OK) << row.command;
    ASSERT_EQ(KX_command("KX_Effect %o -clock 48000", block), KX_OK);
    blocks.push_back(block);
  }
  for (int32_t j = 0; j < 64; ++j) in->primary[j] = (j * 7919 % 201 - 100) << 22;
  pipe->process();  // first runs: nothing is left to set up

  long allocations = 0;
  {
    Counting counting;
    for (int run = 0; run < 8; ++run) {
      pipe->block_length = run % 2 ? 64 : 37;
      KX_command("%o -on %i", blocks[run % blocks.size()], run % 3 != 0);  // switching fades
      pipe->process();
    }
    allocations = counting.allocations();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(pipe->faults, 0);
  for (KX_Object* block : blocks) KX_command("%o -delete", block);
  for (KX_Buffer* b : {in, out, side, wide}) KX_command("%o -delete", b);
  KX_command("%o -delete", pipe);
}

}  // namespace
