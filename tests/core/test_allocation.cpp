// The interpreter allocates nothing for a command that retunes or queries an object, and
// storage that a command cannot have is a reported failure, never an exception.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX/Fourier.h"
#include "KX/Wid/Text.h"
#include "KX/Win/Offscreen.h"
#include "KX_cfuncs.h"
#include "KX_command.h"
#include "report_capture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSEL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSEL_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

// Off until a Counting exists, so start-up and the test framework's own allocations stay out of
// the total. Both variables are atomic because an allocation may come from any thread of the
// process.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Runs inside the allocator, so it must not allocate itself: that would lead straight back here.
void count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts every allocation made between its construction and count().
struct Counting {
  // The total is zeroed before the switch goes on, so nothing counted is lost. Scopes cannot be
  // nested, as an inner one would clear the outer total and switch counting off at its end.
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
// Runs during static initialisation, so the hooks are in place before a test starts. The call
// returns 0 when it cannot install them, which CountingSeesAnAllocation checks first.
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t) { count(); }, [](const volatile void*) {});
}  // namespace
#else
// Without a sanitizer, every operator new of this executable goes through here.
namespace {
const int g_hooks = 1;
// malloc(0) may return null, while operator new has to return a pointer even for size 0, so 0 is
// asked for as 1. The count comes before the attempt, so a failed allocation counts too.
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
// Each replaced operator new takes its memory from malloc, so each delete must give it back with
// free; replacing one side alone would mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

struct Tuned : KX_Object {
  float f = 0;
};

// One handler serves both directions: with a value it stores, without one it only reads, and
// either way it returns the field as it now stands.
KX_value tuned_f(KX_Object* o, KX_value v) {
  if (v.has_value()) static_cast<Tuned*>(o)->f = KX_read_float(v);
  return KX_value::real(static_cast<Tuned*>(o)->f);
}

const KX_Class_Pair Tuned_class[] = {
    KX_abstract_pair(),
    {"f", &tuned_f},
    KX_base_pair(KX_Object_class),
};

// KX_Effect has no factory, so a command cannot create one; this type lets a test make one on the
// stack.
struct Block : KX_Effect {};
struct Thrower : KX_Object {};

// Guards the zeros expected below: were the counter not connected to the allocator, those tests
// would pass without measuring anything.
TEST(Allocation, CountingSeesAnAllocation) {
  ASSERT_NE(g_hooks, 0);
  Counting counting;
  // Called as a function, since a compiler may leave out the allocation of a new-expression whose
  // result is unused, but not this call.
  void* p = ::operator new(24);
  ::operator delete(p);
  EXPECT_EQ(counting.allocations(), 1);
}

// Each case is issued twice, first uncounted and then counted. In between the fields are set to
// values that took_effect rejects, so a counted command that did nothing would show.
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
  // Fractions given to whole-number parameters are cut off, not rounded: -limit 2.9 stores 2 and
  // -clock 44100.9 stores 44100. The write-back case expects 64 because the buffer was created
  // without a length and took the block length of the soundpipe.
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
      // This scope ends the counting before the checks, which may allocate for their messages.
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
  // The pointers fill the %o of the command from left to right, and those without a %o are not
  // looked at. A bare % queries without a write-back and takes no argument.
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
  // A fixed pattern from -100 to 100, scaled by 2^22: j = 1 gives 7919 % 201 = 80, then -20, so
  // -83886080. The largest size, 100 * 2^22 = 419430400, fits an int32_t.
  for (int32_t j = 0; j < 64; ++j) in->primary[j] = (j * 7919 % 201 - 100) << 22;
  pipe->process();  // first runs: nothing is left to set up

  long allocations = 0;
  {
    Counting counting;
    for (int run = 0; run < 8; ++run) {
      // Even runs are 37 long and odd ones 64, so the length changes at each run without passing
      // the 64 the soundpipe was made with. Runs 0 to 7 reach the first eight blocks once each,
      // and 0, 3 and 6 switch theirs off.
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

namespace {

KX_value throw_bad_alloc(KX_Object*, KX_value) { throw std::bad_alloc(); }
// An int is no std::exception, so a handler for that type alone would miss it; the command has to
// end with KX_ERROR_UNKNOWN.
KX_value throw_other(KX_Object*, KX_value) { throw 7; }
const KX_Class_Pair Thrower_class[] = {
    KX_abstract_pair(),
    {"alloc", &throw_bad_alloc},
    {"other", &throw_other},
    KX_base_pair(KX_Object_class),
};

// Storage a command cannot have leaves everything as it was, shows one report and fails the
// command with "Cannot allocate memory". Sizes from the arguments meet the allocation limit
// at once; the rows that reach the fixed small allocations lower it for their command.
TEST(Allocation, StorageThatCannotBeHadIsReportedOnce) {
  // With no soundpipe current, the one created below becomes current, and the counts taken from it
  // belong to this test alone.
  KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
  Report_capture reports;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer *buffer = nullptr, *spectrum = nullptr;
  KX_Fourier_Transform* transform = nullptr;
  KX_Fourier_Noisegate* gate = nullptr;
  KX_Wid* picture = nullptr;
  KX_Wid_Text* text = nullptr;
  KX_Win_Offscreen window(200, 130);
  ASSERT_EQ(KX_command("KX_Soundpipe -bl 64", &pipe), KX_OK);
  ASSERT_EQ(KX_command("KX_Buffer -l 8 -t %s", &buffer, "name"), KX_OK);
  // Sixteen cells are filled and later compared although the length is 8, and no value is zero, so
  // cleared storage would show.
  for (int j = 0; j < 16; ++j) buffer->primary[j] = j + 1;
  ASSERT_EQ(KX_command("KX_Buffer -l 128", &spectrum), KX_OK);
  ASSERT_EQ(KX_command("KX_Fourier_Transform -s 5", &transform), KX_OK);
  ASSERT_EQ(KX_command("KX_Fourier_Noisegate -i %o", &gate, spectrum), KX_OK);
  ASSERT_EQ(KX_command("KX_Wid_Pic -w 200 -h 130", &picture), KX_OK);
  // 100000 by 100000 is 10^10 pixels, beyond the 4294967295 that 32 bits can count. Creation still
  // succeeds; the failure comes when a row below sends -vis 1.
  ASSERT_EQ(KX_command("KX_Wid_Text -w 100000 -h 100000 -win %o", &text, &window), KX_OK);
  Thrower thrower_object;
  thrower_object.kx_class = Thrower_class;

  // The address is compared as well: new storage with the same contents would still be a change.
  const int32_t* storage = buffer->primary;
  auto buffer_as_it_was = [&] {
    bool same = buffer->n == 8 && buffer->length_setting == 8 && buffer->primary == storage &&
                std::string(static_cast<const char*>(buffer->name)) == "name";
    for (int j = 0; j < 16; ++j) same = same && buffer->primary[j] == j + 1;
    return same;
  };
  KX_Object* created = nullptr;
  int32_t buffers = 0, effects = 0;  // in the soundpipe before the row's command
  auto nothing_created = [&] {
    return created == nullptr && pipe->buffers.count == buffers && pipe->effects.count == effects;
  };
  struct Row {
    const char* what;
    size_t limit;  // bytes, for this command only; 0 leaves the limit
    std::function<KX_error()> issue;
    std::function<bool()> as_it_was;
    KX_error code = KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  };
  // Where a command goes on with -l 4, a failure that did not stop it would leave length 4 and be
  // caught by buffer_as_it_was. The name row's limit of 4 bytes is below the 6 that "other" needs
  // with its terminator. In the widget row, the one widget in the window is the text widget, which
  // got the window at its creation.
  const Row rows[] = {
      {"a length of 0x7FFFFFFF", 0, [&] { return KX_command("%o -l 0x7FFFFFFF -l 4", buffer); }, buffer_as_it_was},
      {"a length of 2^30", 0, [&] { return KX_command("%o -l %i", buffer, 1 << 30); }, buffer_as_it_was},
      {"a name copy", 4, [&] { return KX_command("%o -t other -l 4", buffer); }, buffer_as_it_was},
      {"a buffer following a block length of 0x7FFFFFFF", 0,
       [&] {
         // A new buffer takes its length from the soundpipe, so the block length is huge for this
         // one command and put back before anything else uses it.
         pipe->block_length = 0x7FFFFFFF;
         const KX_error e = KX_command("KX_Buffer", &created);
         pipe->block_length = 64;
         return e;
       },
       nothing_created},
      {"a transform size", 16384, [&] { return KX_command("%o -s 11", transform); },
       [&] { return transform->s == 5 && transform->points() == 64 && transform->ready(); }},
      {"a delay network", 65536, [&] { return KX_command("KX_Effect_Deline", &created); }, nothing_created},
      {"a noise gate", 65536, [&] { return KX_command("KX_Fourier_Noisegate", &created); }, nothing_created},
      {"a noise gate's output", 512, [&] { return KX_command("%o -o1", gate, &created); },
       [&] { return created == nullptr && gate->first == nullptr && gate->ready(); }},
      {"a widget's cells", 64, [&] { return KX_command("%o -win %o", picture, &window); },
       [&] { return picture->window == nullptr && window.widgets.count == 1; }},
      {"a text widget's picture", 0, [&] { return KX_command("%o -vis 1", text); },
       [&] { return text->picture.pixels == nullptr && text->picture.width == 0; }},
      {"a handler's bad_alloc", 0, [&] { return KX_command("%o -alloc 1", &thrower_object); }, [] { return true; }},
      {"a handler's other exception", 0, [&] { return KX_command("%o -other", &thrower_object); }, [] { return true; },
       KX_ERROR_UNKNOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reports.clear();
    created = nullptr;
    buffers = pipe->buffers.count;
    effects = pipe->effects.count;
    // The call returns the limit it replaces. That one goes back right after the command, so the
    // checks and their strings run under it.
    const size_t limit = row.limit ? KX_set_allocation_limit(row.limit) : 0;
    const KX_error e = row.issue();
    if (row.limit) KX_set_allocation_limit(limit);
    EXPECT_EQ(e, row.code);
    ASSERT_EQ(reports.texts().size(), 1u);
    EXPECT_EQ(reports.texts()[0].rfind(std::string("Error: ") + row.code + "\n", 0), 0u) << reports.texts()[0];
    EXPECT_TRUE(row.as_it_was());
  }
  reports.clear();
  EXPECT_EQ(KX_command("%o -l 16", buffer), KX_OK);  // a length that can be had still works
  EXPECT_EQ(buffer->n, 16);
  EXPECT_TRUE(reports.texts().empty());

  // Objects go before what they refer to: the gate before its spectrum, and the soundpipe last.
  for (KX_Object* o : std::initializer_list<KX_Object*>{text, picture, gate, transform, spectrum, buffer, pipe})
    KX_command("%o -delete", o);
  KX_Soundpipe::current = saved;
}

}  // namespace
