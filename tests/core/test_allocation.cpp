// The interpreter allocates nothing for a command that retunes or queries an object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

}  // namespace
