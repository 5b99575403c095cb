// libFuzzer target: command lines over the real class table, run through the interpreter,
// with the current soundpipe processing between commands.
//
// An input is a list of command lines. Each line is read token by token the way the
// interpreter reads it and then repaired into a command that a correct caller could issue:
// unknown class and parameter names are mapped onto the table's (most of the time), object
// references are objects this harness created through commands (of the class a parameter
// wants, of another class, or none), and pointers to things of the application's own are
// stand-ins of the right type or none. Everything else the line says (literals of every kind,
// odd tokens, bad placeholders, misspellings) goes through unchanged, so the interpreter's own
// refusals are exercised as well, and the variable arguments carry the extremes: null and
// foreign texts, INT_MIN, INT_MAX, lengths that cannot be allocated, NaN, infinities,
// denormals.
//
// What it sees besides the sanitizers' reports:
// - every text that an object keeps is read back after each command, with AddressSanitizer's
//   stack-use-after-return detection on, so a kept temporary is a report;
// - a created object carries the text of the command that created it;
// - a decimal float literal reads as the C library reads it.
//
// Speed: the soundpipe and the four buffers every input starts from are made once and put
// back as they were before each input; a line's words are read once, and its texts live in
// storage made once. The harness itself carries no coverage, and the fuzzing build makes the
// framework's fixed internal sizes (delay rings, the largest transform, tap programs) small.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX/Soundpipe.h"
#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "KX/Win/Offscreen.h"
#include "KX_cfuncs.h"
#include "KX_command.h"
#include "KX_token.h"

// Read by the sanitizer runtime before anything runs. AddressSanitizer refuses allocations
// above 32 MB (libFuzzer's own tables take 20): a plain `new` of such a size is a report, a
// non-throwing one gets null, so storage a command cannot have is a path the fuzzer takes, not
// an out-of-memory end (the fuzzing build's framework refuses above 256 KiB itself). A stale
// stack text is a report. A small quarantine keeps memory warm, and allocation and free
// stacks keep their nearest ten frames: inputs are short, and a use after free within one is
// still seen and placed.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=32:detect_stack_use_after_return=1:"
         "quarantine_size_mb=16:malloc_context_size=10";
}

namespace {

// --- the class table, as the harness sees it ---

// What a parameter's value may be.
enum class Takes {
  ANY,           // any literal or placeholder: the handler reads a plain value
  BUFFER,        // an object reference to a buffer
  BLOCK,         // an object reference to a block
  OWN,           // an object the same object reported for this parameter (a sub-object)
  LENGTH,        // a buffer length: small, or one that cannot be allocated
  BLOCK_LENGTH,  // a soundpipe block length: small, or extreme
  DELETE,
  // Widget parameters that take a pointer to something of the application's own, which the
  // command language passes unchecked: a stand-in of the right type, or none.
  WINDOW,
  VALUE,
  LINE,
  CALLBACK,
};

const std::pair<const char*, Takes> kWidgetPointers[] = {
    {"win", Takes::WINDOW}, {"var", Takes::VALUE}, {"ln", Takes::LINE}, {"com", Takes::CALLBACK}};

// The stand-ins, alive for the whole run as an application's would be. Small windows of
// several cells each.
KX_Win_Offscreen g_windows[2] = {{150, 70}, {70, 150}};
KX_value g_values[2];
KX_Wid_Pal_Line g_lines[3];
void stand_in_callback(void*) {}

struct Param {
  const char* name;
  KX_handler handler;
  Takes takes = Takes::ANY;
  bool keeps_text = false;  // reports the text it was given: read back after every command
};

struct Class {
  const char* name;
  const KX_Class_Pair* descriptor;
  std::vector<const KX_Class_Pair*> chain;  // the descriptor and its bases
  std::vector<Param> params;                // in lookup order, first match only
  std::vector<size_t> keepers;              // the indices of the parameters that keep texts
  bool block = false, buffer = false, soundpipe = false;
  bool derives(const KX_Class_Pair* base) const {
    return std::find(chain.begin(), chain.end(), base) != chain.end();
  }
};

// Names compared without the C library's strcmp, which the sanitizer's hooks would hand to
// the fuzzer's comparison tracing at every lookup of the harness.
bool same(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (!*a) return true;
  return false;
}

std::vector<Class> g_classes;
std::vector<const Class*> g_concrete;  // the classes with a factory

const Class* class_of(const KX_Class_Pair* descriptor) {
  for (const Class& c : g_classes)
    if (c.descriptor == descriptor) return &c;
  return nullptr;
}

void read_table() {
  for (const KX_Class* entry = __KX; entry->name; ++entry) {
    Class c{entry->name, entry->descriptor, {}, {}, {}};
    for (const KX_Class_Pair* d = entry->descriptor; d;) {
      c.chain.push_back(d);
      const KX_Class_Pair* pair = d + 1;
      for (; pair->name; ++pair) {
        bool hidden = false;
        for (const Param& p : c.params) hidden = hidden || same(p.name, pair->name);
        if (!hidden) c.params.push_back({pair->name, pair->handler});
      }
      d = pair->base;
    }
    g_classes.push_back(std::move(c));
  }
  for (const Class& c : g_classes)
    if (c.descriptor[0].factory) g_concrete.push_back(&c);
}

Takes foreign(const char* name) {
  for (const auto& [n, t] : kWidgetPointers)
    if (same(n, name)) return t;
  return Takes::ANY;
}

// Whether the handler, given a text of the caller's own, reports that text (or a copy).
bool keeps_text(KX_Object* object, const Param& p) {
  static const char kProbe[] = "kept probe";
  p.handler(object, KX_value::text(kProbe));
  const KX_value r = p.handler(object, KX_value_none);
  if (r.kind == KX_value::ADDRESS) return r.value.p == kProbe;
  return r.kind == KX_value::TEXT && r.value.s && same(r.value.s, kProbe);
}

// Which parameters take object references: those whose query reports an address. Blocks
// are ordered by `before` and `be`; a parameter whose query on a new object reports an
// object already (a sub-object it creates or owns) takes only what it reported. Which keep
// the texts they are given is found by giving them one.
void classify_params() {
  KX_Soundpipe* pipe = nullptr;
  KX_command("KX_Soundpipe -bl %i", &pipe, 64);
  struct Found {
    Takes takes;
    bool keeps;
  };
  std::vector<std::pair<KX_handler, Found>> found;
  auto known = [&](KX_handler h) {
    return std::find_if(found.begin(), found.end(), [h](const auto& f) { return f.first == h; });
  };
  for (const Class* c : g_concrete) {
    KX_Object* object = nullptr;
    if (KX_command(c->name, &object) != KX_OK) continue;
    for (const Param& p : c->params) {
      if (same(p.name, "delete") || known(p.handler) != found.end()) continue;
      const KX_value reported = p.handler(object, KX_value_none);
      // A widget's context (`dat`) is any pointer of the caller's, a text as well.
      const bool context = c->derives(KX_Wid_class) && same(p.name, "dat");
      Takes t = Takes::ANY;
      if (reported.kind == KX_value::ADDRESS && !context) {
        if (same(p.name, "before") || same(p.name, "be")) t = Takes::BLOCK;
        else t = reported.value.p ? Takes::OWN : Takes::BUFFER;
      }
      const bool probe = context || (reported.kind == KX_value::TEXT && foreign(p.name) == Takes::ANY);
      found.push_back({p.handler, {t, probe && keeps_text(object, p)}});
    }
    KX_command("%o -delete", object);
    KX_Soundpipe::current = pipe;  // probing a soundpipe may have ended it
  }
  KX_command("%o -delete", pipe);

  for (Class& c : g_classes) {
    for (Param& p : c.params) {
      const Class* owner = nullptr;
      for (const KX_Class_Pair* d : c.chain)
        for (const KX_Class_Pair* pair = d + 1; pair->name && !owner; ++pair)
          if (pair->handler == p.handler && same(pair->name, p.name)) owner = class_of(d);
      const bool widget = owner && c.derives(KX_Wid_class);
      const auto f = known(p.handler);
      if (f != found.end()) p.keeps_text = f->second.keeps;
      if (same(p.name, "delete")) p.takes = Takes::DELETE;
      else if (widget && foreign(p.name) != Takes::ANY) p.takes = foreign(p.name);
      else if (owner && owner->descriptor == KX_Buffer_class && same(p.name, "l")) p.takes = Takes::LENGTH;
      else if (owner && owner->descriptor == KX_Soundpipe_class && same(p.name, "bl")) p.takes = Takes::BLOCK_LENGTH;
      else if (f != found.end()) p.takes = f->second.takes;
    }
    for (size_t i = 0; i < c.params.size() && i < 64; ++i)
      if (c.params[i].keeps_text) c.keepers.push_back(i);
    c.block = c.derives(KX_Effect_class);
    c.buffer = c.derives(KX_Buffer_class);
    c.soundpipe = c.derives(KX_Soundpipe_class);
  }
}

// --- the objects of one input ---

struct Pooled {
  KX_Object* object;
  const Class* cls;
  bool referenced = false;   // handed to another object, which may hold it
  bool shared = false;       // one of the objects every input starts from: never deleted
  uint64_t holds_text = ~uint64_t{0};  // per parameter index: may be read back as a text
};

struct Reported {  // a sub-object an object reported for a parameter
  KX_Object* owner;
  KX_handler handler;
  void* object;
};

struct Pool {
  std::vector<Pooled> objects;
  std::vector<Reported> reported;

  Pooled* find(KX_Object* o) {
    for (Pooled& p : objects)
      if (p.object == o) return &p;
    return nullptr;
  }
  Pooled* add(KX_Object* o) {
    if (!o) return nullptr;
    if (Pooled* p = find(o)) return p;
    objects.push_back({o, class_of(o->kx_class)});
    return &objects.back();
  }
  void forget(KX_Object* o) {
    std::erase_if(objects, [o](const Pooled& p) { return p.object == o; });
    std::erase_if(reported, [o](const Reported& r) { return r.owner == o; });
  }
  // Objects that an owner deleted along with itself (a class that owns what it was given).
  void sweep() {
    for (size_t i = objects.size(); i-- > 0;)
      if (__asan_address_is_poisoned(objects[i].object)) forget(objects[i].object);
  }
  template <class Accept>
  Pooled* pick_if(uint64_t r, Accept accept) {
    size_t count = 0;
    for (Pooled& p : objects) count += accept(p);
    if (count == 0) return nullptr;
    size_t k = r % count;
    for (Pooled& p : objects)
      if (accept(p) && k-- == 0) return &p;
    return nullptr;
  }
  Pooled* pick(uint64_t r, const KX_Class_Pair* base) {
    return pick_if(r, [base](const Pooled& p) { return p.cls && p.cls->derives(base); });
  }
  Pooled* pick_block(uint64_t r) {
    return pick_if(r, [](const Pooled& p) { return p.cls && p.cls->block; });
  }
  Pooled* pick_buffer(uint64_t r) {
    return pick_if(r, [](const Pooled& p) { return p.cls && p.cls->buffer; });
  }
  Pooled* pick_any(uint64_t r) {
    return pick_if(r, [](const Pooled&) { return true; });
  }
};

// Blocks first (they hold buffers), soundpipes last (the system deletes its soundpipe after
// all its blocks and buffers).
int teardown_rank(const Pooled& p) {
  if (p.cls && p.cls->block) return 0;
  if (p.cls && p.cls->soundpipe) return 2;
  return 1;
}

// Each object goes by its class's `delete` handler, the one `%o -delete` runs (commands of the
// inputs say that often enough; here it need not be parsed once more per object).
void teardown(Pool& pool) {
  for (int rank = 0; rank < 3; ++rank) {
    for (;;) {  // the latest object of this rank first
      auto last = std::find_if(pool.objects.rbegin(), pool.objects.rend(),
                               [rank](const Pooled& p) { return !p.shared && teardown_rank(p) == rank; });
      if (last == pool.objects.rend()) break;
      KX_Object* object = last->object;
      const Class* cls = last->cls;
      pool.forget(object);
      const auto del = std::find_if(cls->params.begin(), cls->params.end(),
                                    [](const Param& p) { return p.takes == Takes::DELETE; });
      del->handler(object, KX_value_none);
      pool.sweep();
    }
  }
}

// Reads back every text an object keeps, as a user of the text would.
void read_kept_texts(const Pool& pool) {
  for (const Pooled& p : pool.objects) {
    if (!p.cls) continue;
    for (const size_t i : p.cls->keepers) {
      const Param& param = p.cls->params[i];
      if (!(p.holds_text >> i & 1)) continue;
      const KX_value r = param.handler(p.object, KX_value_none);
      if ((r.kind == KX_value::TEXT || r.kind == KX_value::ADDRESS) && r.value.s) {
        volatile size_t length = std::strlen(r.value.s);
        (void)length;
      }
    }
  }
}

// --- the objects every input starts from ---

struct Shared {
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* buffers[4] = {};
  std::vector<int32_t> samples[4];  // both halves, as each input finds them

  // The buffers hold kStorage samples; blocks run kBlock of them unless a command says more.
  static constexpr int32_t kStorage = 64;
  static constexpr int32_t kBlock = 16;
  static constexpr int32_t setting(int b) { return b == 3 ? kStorage : -1; }

  void make() {
    KX_command("KX_Soundpipe -bl %i", &pipe, kStorage);
    for (int b = 0; b < 4; ++b) {
      KX_command("KX_Buffer", &buffers[b]);
      // Samples with the extremes in them, so that blocks have something to chew on.
      uint32_t seed = static_cast<uint32_t>(b);
      samples[b].resize(2 * static_cast<size_t>(kStorage));
      for (int32_t j = 0; j < 2 * kStorage; ++j) {
        seed = seed * 1664525u + 1013904223u;
        samples[b][j] = j % 16 == 0 ? INT32_MIN : j % 16 == 1 ? INT32_MAX : static_cast<int32_t>(seed);
      }
    }
  }

  // Everything the commands of an input may have changed, as it was, so that the next input
  // finds what this one found and the storage it left is the storage it found (a named buffer
  // may hold a copy of its name: it is made again).
  void restore(Pool& pool) {
    KX_Soundpipe::current = pipe;
    pipe->block_length = kStorage;  // what following buffers are made with
    pipe->insert_point = nullptr;
    for (KX_Buffer*& buffer : buffers) {
      if (!buffer->name) continue;
      KX_command("%o -delete", buffer);
      KX_command("KX_Buffer", &buffer);
    }
    pool.objects.clear();
    pool.reported.clear();
    pool.add(pipe)->shared = true;
    for (int b = 0; b < 4; ++b) {
      KX_Buffer* buffer = buffers[b];
      // A buffer may have been made to follow a soundpipe of the input, deleted since.
      const KX_Soundpipe* follows = setting(b) == -1 ? pipe : nullptr;
      if (buffer->length_setting != setting(b) || buffer->n != kStorage || buffer->soundpipe != follows)
        buffer->set_length(setting(b));
      buffer->limit = 0x3FFFFFFF;
      buffer->position = 0;
      buffer->transition = 0;
      std::copy(samples[b].begin(), samples[b].end(), buffer->primary);
      pool.add(buffer)->shared = true;
    }
    pipe->block_length = kBlock;
  }
};

Shared g_shared;
Pool g_pool;

// --- values ---

struct Random {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
  bool one_in(size_t n) { return below(n) == 0; }
};

uint64_t hash(const char* s) {
  uint64_t h = 14695981039346656037u;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
  return h;
}

constexpr int32_t kInts[] = {0, 1, -1, 2, 5, 7, 64, 100, 255, 256, 512, 1000, 1500, 32767, 32768,
                             44100, 48000, 65535, 65536, 8388607, 16777216, 0x3FFFFFFF, 0x40000000,
                             INT32_MAX, INT32_MIN, INT32_MIN + 1, -50, -32768};
const double kReals[] = {0.0, -0.0, 0.5, 0.707, 1.0, -1.0, 1.5e-3, 20.0, 1500.0, 44100.9, 1e30, -1e30,
                         3.5e38, 1e-45, 1e-40, -1e-40, 1e-310, 2147483648.0, -2147483649.0,
                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()};
// Lengths beyond the small ones: none that can be had, or the ones that say there is none.
constexpr int32_t kExtremeLengths[] = {INT32_MAX, INT32_MIN, 0x40000000, 0x10000000, 0x01000000, -2, -1000};
constexpr int32_t kExtremeBlockLengths[] = {INT32_MAX, INT32_MIN, -1, 65, 4096, 0x01000000};
// Keywords the classes know, some they do not, and none at all.
const char* const kTexts[] = {"set", "add", "sub", "stn", "adn", "sbn", "mul", "div", "forward", "backward",
                              "none", "sin", "current", "b", "g", "r", "x", "SET", "", "%i", "add sub",
                              nullptr, nullptr, nullptr};

int32_t any_int(Random& r) {
  return r.one_in(4) ? static_cast<int32_t>(r.next()) : kInts[r.below(std::size(kInts))];
}
double any_real(Random& r) {
  return r.one_in(4) ? static_cast<double>(static_cast<int64_t>(r.next())) * 1e-9 : kReals[r.below(std::size(kReals))];
}
const char* any_text(Random& r) { return kTexts[r.below(std::size(kTexts))]; }

// A decimal float literal must read as strtod reads it (rounded to a float): the tokenizer
// is locale-free, the harness runs in the "C" locale. kind and raw are what the tokenizer read.
void check_float_literal(const char* token, int32_t kind, uint32_t raw) {
  if (kind != KX_value::FLOAT) return;
  const float expected = static_cast<float>(std::strtod(token, nullptr));
  float read;
  std::memcpy(&read, &raw, sizeof read);
  if (std::memcmp(&expected, &read, sizeof expected) != 0) {
    std::fprintf(stderr, "float literal '%s' read as %a, the C library reads %a\n", token, read, expected);
    std::abort();
  }
}

// --- one command ---

// FUZZ_TRACE=1 in the environment prints every command as issued, with its arguments (for
// reproducing a finding).
const bool g_trace = std::getenv("FUZZ_TRACE") != nullptr;

// The texts of an input's commands: objects may point into them (a last literal word, the
// command text) until the input ends.
struct Texts {
  std::vector<char> storage = std::vector<char>(size_t{1} << 20);
  size_t used = 0;
};
Texts g_texts;

struct Arg {
  enum Type { INT, REAL, POINTER } type;
  int32_t i = 0;
  double f = 0;
  const void* p = nullptr;
};

constexpr int kMaxArgs = 5;    // placeholders handed over in one command (beyond: literals)
constexpr int kMaxItems = 32;  // parameter items in one command
constexpr int kMaxTokens = 2 * kMaxItems + 8;
constexpr int kCells = kMaxItems;  // write-back cells after the arguments: one per query at most
void* g_cells[kCells];
void* const kUnwritten = &g_cells;

template <size_t... I>
KX_error issue_with_cells(const char* text, std::index_sequence<I...>, auto... args) {
  return KX_command(text, args..., static_cast<void*>(&g_cells[I])...);
}

// Calls KX_command with the arguments in order, each as its own type, then the cells.
template <class... T>
KX_error issue(const char* text, const Arg* a, size_t n, T... acc) {
  if constexpr (sizeof...(T) < kMaxArgs) {
    if (n > 0) {
      switch (a->type) {
        case Arg::INT: return issue(text, a + 1, n - 1, acc..., a->i);
        case Arg::REAL: return issue(text, a + 1, n - 1, acc..., a->f);
        case Arg::POINTER: return issue(text, a + 1, n - 1, acc..., a->p);
      }
    }
  }
  return issue_with_cells(text, std::make_index_sequence<kCells>{}, acc...);
}

enum class Form { NONE, LITERAL, NAME, VOID, PLACEHOLDER, BAD };

// A word of the line, read once: how the interpreter reads it in a value position, and the
// kind and raw word of the literal it is. (No default members: a command's array of them is
// filled only as far as its line goes.)
struct Token {
  const char* text;
  Form form;
  int32_t kind;
  uint32_t raw;
};
constexpr Token kNoToken{"", Form::NONE, KX_value::NONE, 0};

Token token_of(const char* text) {
  Token t{text, Form::LITERAL, KX_value::NONE, 0};
  if (text[0] == '%') {
    const bool placeholder = text[1] && !text[2] && std::strchr("ifso", text[1]);
    t.form = !text[1] ? Form::VOID : placeholder ? Form::PLACEHOLDER : Form::BAD;  // "%ix": refused as "%!"
    return t;
  }
  // Only a word that starts with a digit or a point, or with a sign and one of them, can be a
  // number; every other word is text (the tokenizer's automaton says so from the first bytes).
  auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  const bool signed_number = (text[0] == '+' || text[0] == '-') && numeric(text[1]);
  t.kind = KX_value::TEXT;
  if (numeric(text[0]) || signed_number) {
    const KX_value v = KX_next_token(text);
    t.kind = v.kind;
    t.raw = v.raw32();
  }
  if (t.kind == KX_value::TEXT && text[0] == '-') t.form = Form::NAME;
  return t;
}

class Command {
 public:
  Command(Pool& pool, Random& random) : pool_(pool), r_(random) {}

  // Builds the command from one line (modified in place); false when nothing can be issued.
  bool build(char* line) {
    for (char* t = line; count_ < kMaxTokens;) {
      char* next = std::strchr(t, ' ');
      if (next) *next = 0;
      tokens_[count_++] = token_of(t);
      if (!next) break;
      t = next + 1;
    }
    text_ = g_texts.storage.data() + g_texts.used;
    size_t at = 0;
    if (!head(at)) return false;
    for (int items = 0; at < count_ && !stopped_ && items < kMaxItems; ++items) item(at);
    return !overflow_;
  }

  void run() {
    g_texts.used += length_ + 1;  // kept for the rest of the input
    if (g_trace) trace();
    created_ = kUnwritten;
    for (void*& cell : g_cells) cell = kUnwritten;
    const KX_error e = issue(text_, args_, args_count_);
    if (creating_ && created_ != kUnwritten && !(deleting_ && e == KX_OK)) {
      auto* made = static_cast<KX_Object*>(created_);
      const bool fresh = !pool_.find(made);
      if (fresh && made->kx_command != text_) {
        std::fprintf(stderr, "'%s' made an object whose command text is '%s'\n", text_, made->kx_command);
        std::abort();
      }
      pooled_ = pool_.add(made);
      object_ = made;
    }
    if (deleting_ && e == KX_OK && !creating_) {
      pool_.forget(object_);
      return;
    }
    if (!pooled_ || !pooled_->cls) return;
    // Only a command that did all it said leaves a text known to be one; otherwise, what
    // was given stays unknown and is not read.
    const std::vector<Param>& params = pooled_->cls->params;
    for (size_t g = 0; g < given_count_; ++g) {
      for (size_t i = 0; i < params.size() && i < 64; ++i) {
        if (params[i].handler != given_[g].handler) continue;
        const uint64_t bit = uint64_t{1} << i;
        pooled_->holds_text = given_[g].text && e == KX_OK ? pooled_->holds_text | bit : pooled_->holds_text & ~bit;
      }
    }
    if (own_query_ && queries_ == 1 && g_cells[0] != kUnwritten && e == KX_OK)
      pool_.reported.push_back({object_, own_query_, g_cells[0]});
  }

 private:
  Pool& pool_;
  Random& r_;
  Token tokens_[kMaxTokens];
  size_t count_ = 0;
  char* text_ = nullptr;
  size_t length_ = 0;
  bool overflow_ = false;
  Arg args_[kMaxArgs + 1];
  size_t args_count_ = 0;
  const Class* cls_ = nullptr;
  KX_Object* object_ = nullptr;  // the head's object
  Pooled* pooled_ = nullptr;
  bool creating_ = false, deleting_ = false, stopped_ = false;
  bool special_ = false;    // a special word: the factory may hand out an existing object ("current")
  bool valueless_ = false;  // the last item emitted (or the head) has no value token
  int queries_ = 0;
  KX_handler own_query_ = nullptr;
  void* created_ = nullptr;
  struct Given {
    KX_handler handler;
    bool text;
  };
  Given given_[kMaxItems];  // the parameters given a value, in order, and whether it was a text
  size_t given_count_ = 0;

  void trace() const {
    std::fprintf(stderr, "%s", text_);
    for (size_t i = 0; i < args_count_; ++i) {
      const Arg& a = args_[i];
      if (a.type == Arg::INT) std::fprintf(stderr, " | %d", static_cast<int>(a.i));
      else if (a.type == Arg::REAL) std::fprintf(stderr, " | %a", a.f);
      else if (a.p == &created_) std::fprintf(stderr, " | (cell)");
      else std::fprintf(stderr, " | %p", a.p);
    }
    std::fprintf(stderr, "\n");
  }

  void emit(const char* token, bool valueless = false) {
    const size_t n = std::strlen(token);
    if (g_texts.used + length_ + n + 2 > g_texts.storage.size()) {
      overflow_ = stopped_ = true;
      return;
    }
    if (length_) text_[length_++] = ' ';
    std::memcpy(text_ + length_, token, n);
    length_ += n;
    text_[length_] = 0;
    valueless_ = valueless;
  }
  void emit_number(const char* format, auto value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    const KX_value v = KX_next_token(text);
    check_float_literal(text, v.kind, v.raw32());
    emit(text);
  }
  void emit_name(const char* name) {
    char text[64] = "-";
    std::strncat(text, name, sizeof text - 2);
    emit(text, true);
  }
  bool can_pass() const { return queries_ == 0 && args_count_ < kMaxArgs; }
  void pass(const Arg& a) { args_[args_count_++] = a; }
  void pass_pointer(const void* p) {
    emit("%o");
    pass({Arg::POINTER, 0, 0, p});
  }

  // The head: a class name (projected onto the table most of the time), optionally
  // followed by an object of that class or a special word; or an object reference alone.
  bool head(size_t& at) {
    const Token& token = tokens_[at++];
    const char* first = token.text;
    if (first[0] != '%') {
      const Class* c = nullptr;
      for (const Class& k : g_classes)
        if (same(first, k.name)) {
          c = &k;
          break;
        }
      if (!c && r_.one_in(8)) {  // a command that is not found
        emit(first[0] ? first : "KX_");
        stopped_ = true;
        return true;
      }
      if (!c) c = g_concrete[hash(first) % g_concrete.size()];
      cls_ = c;
      emit(c->name, true);
      const Form f = at < count_ ? tokens_[at].form : Form::NONE;
      if (f == Form::LITERAL && tokens_[at].kind == KX_value::TEXT) {
        emit(tokens_[at++].text);  // a special word
        special_ = true;
        return create();
      }
      if (f == Form::PLACEHOLDER && tokens_[at].text[1] == 's') {
        ++at;
        emit("%s");
        pass({Arg::POINTER, 0, 0, any_text(r_)});
        special_ = true;
        return create();
      }
      if (f == Form::BAD) {
        emit("%!");
        stopped_ = true;
        return true;
      }
      if (f == Form::LITERAL || f == Form::PLACEHOLDER) {  // an object reference
        ++at;
        // Mostly one of the class, sometimes of any class (refused) or none (refused).
        const size_t choice = r_.below(8);
        Pooled* p = choice == 0 ? pool_.pick_any(r_.next()) : pool_.pick(r_.next(), c->descriptor);
        if (choice == 1 || (!p && r_.one_in(2))) {
          pass_pointer(nullptr);
          stopped_ = true;
          return true;
        }
        if (p) return existing(p);
      }
      if (f == Form::VOID) ++at;  // created without write-back would be lost: written back instead
      return create();
    }
    const Form f = token.form;
    if (f == Form::VOID || f == Form::BAD) {  // refused: no object
      emit(f == Form::VOID ? "%" : "%!");
      stopped_ = true;
      return true;
    }
    if (f == Form::PLACEHOLDER && (first[1] == 's' || r_.one_in(16))) {  // a text or none: refused
      emit(first[1] == 's' ? "%s" : "%o");
      pass({Arg::POINTER, 0, 0, first[1] == 's' ? any_text(r_) : nullptr});
      stopped_ = true;
      return true;
    }
    Pooled* p = pool_.pick_any(r_.next());
    if (!p) return false;
    cls_ = p->cls;
    return existing(p);
  }

  bool existing(Pooled* p) {
    pass_pointer(p->object);
    object_ = p->object;
    pooled_ = p;
    return true;
  }

  bool create() {
    if (cls_->descriptor[0].factory) {
      creating_ = true;
      pass({Arg::POINTER, 0, 0, &created_});
    } else {
      stopped_ = true;  // refused: a class without factory needs an object
    }
    return true;
  }

  const Param* resolve(const char* word) const {
    for (const Param& p : cls_->params)
      if (same(word, p.name)) return &p;
    return nullptr;
  }

  // One parameter item: the name (projected onto the class's parameters most of the time)
  // and its value, repaired to what the parameter may be given.
  void item(size_t& at) {
    const Token& name_token = tokens_[at++];
    const char* name = name_token.text;
    // A token that does not start with '-', or that reads as a number ("-5"), is no name.
    if (name_token.form != Form::NAME) {
      // Refused: a parameter name is expected. After an item without a value (or a head
      // that creates) the token would be read as that value, or as an object reference.
      if (!valueless_) emit(name[0] ? name : "x");
      stopped_ = true;
      return;
    }
    const Param* param = resolve(name + 1);
    if (!param && (r_.one_in(8) || cls_->params.empty())) {  // a parameter that is not found
      emit(name);
      stopped_ = true;
      return;
    }
    if (!param) param = &cls_->params[hash(name) % cls_->params.size()];

    Token value = kNoToken;
    if (at < count_ && tokens_[at].form != Form::NAME) value = tokens_[at++];
    const Form f = value.form;
    if (param->takes == Takes::DELETE) {
      if (!deletable()) return;  // dropped: someone may still hold the object
      emit_name(param->name);
      if (f == Form::LITERAL) emit(value.text);
      deleting_ = true;
      stopped_ = true;  // nothing may follow: the object is gone
      return;
    }
    emit_name(param->name);
    if (f == Form::BAD) {
      emit("%!");
      stopped_ = true;
      return;
    }
    if (f == Form::NONE) {
      ++queries_;
      if (param->takes == Takes::OWN) own_query_ = param->handler;
      return;
    }
    if (f == Form::VOID) {
      emit("%");
      return;
    }
    bool text = false;
    switch (param->takes) {
      case Takes::ANY: text = plain(value); break;
      case Takes::LENGTH: length(value, -1, kExtremeLengths); break;
      case Takes::BLOCK_LENGTH: length(value, 0, kExtremeBlockLengths); break;
      case Takes::WINDOW: text = stand_in(g_windows); break;
      case Takes::VALUE: text = stand_in(g_values); break;
      case Takes::LINE: text = stand_in(g_lines); break;
      case Takes::CALLBACK: text = stand_in(&stand_in_callback); break;
      default: text = object(*param); break;
    }
    given_[given_count_++] = {param->handler, text};
  }

  // Soundpipes go last, after the blocks and buffers that may follow them, as in the system.
  bool deletable() const {
    if (creating_) return !special_;
    return pooled_ && !pooled_->referenced && !pooled_->shared && teardown_rank(*pooled_) != 2;
  }

  // A value for a plain parameter; true when it is a text.
  bool plain(const Token& value) {
    if (value.form == Form::LITERAL) {
      check_float_literal(value.text, value.kind, value.raw);
      emit(value.text);
      return value.kind == KX_value::TEXT;
    }
    const char placeholder = value.text[1];
    if (!can_pass()) {  // no placeholder may follow a query: its write-back cell comes first
      if (placeholder == 'i') emit_number("%d", any_int(r_));
      else if (placeholder == 'f') emit_number("%.9g", any_real(r_));
      else emit("%");  // texts and objects have no literal form here: a query without write-back
      return false;
    }
    emit(value.text);
    switch (placeholder) {
      case 'i': pass({Arg::INT, any_int(r_), 0, nullptr}); return false;
      case 'f': pass({Arg::REAL, 0, any_real(r_), nullptr}); return false;
      case 's': pass({Arg::POINTER, 0, 0, any_text(r_)}); return true;
      default: {
        Pooled* p = r_.one_in(4) ? nullptr : pool_.pick_any(r_.next());
        pass({Arg::POINTER, 0, 0, p ? static_cast<void*>(p->object) : nullptr});
        return false;
      }
    }
  }

  // A buffer or block length: from lowest to 64 mostly, now and then an extreme one.
  template <size_t N>
  void length(const Token& value, int32_t lowest, const int32_t (&extremes)[N]) {
    const bool extreme = r_.one_in(8);
    if (value.form == Form::LITERAL && value.kind != KX_value::TEXT) {
      const int32_t raw = static_cast<int32_t>(value.raw);
      const bool small = raw >= lowest && raw <= Shared::kStorage;
      if (small || std::find(std::begin(extremes), std::end(extremes), raw) != std::end(extremes) ||
          raw >= 0x01000000 || raw <= -2) {
        check_float_literal(value.text, value.kind, value.raw);
        return emit(value.text);
      }
    }
    const int32_t n = extreme ? extremes[r_.below(N)]
                              : lowest + static_cast<int32_t>(r_.below(static_cast<size_t>(Shared::kStorage + 1 - lowest)));
    if (!can_pass()) return emit_number("%d", n);
    if (r_.one_in(16)) return emit_number("0x%X", static_cast<unsigned>(n));  // a raw word
    emit("%i");
    pass({Arg::INT, n, 0, nullptr});
  }

  // A text instead of a reference: none, one of the caller's, or a literal word. True.
  bool text_for_reference() {
    if (!can_pass() || r_.one_in(2)) {
      emit("word");
      return true;
    }
    emit("%s");
    pass({Arg::POINTER, 0, 0, any_text(r_)});
    return true;
  }

  // One of the stand-ins, or none (detach, unbind) one time in four, or a text now and then.
  template <class T, size_t N>
  bool stand_in(T (&pool)[N]) {
    if (r_.one_in(8)) return text_for_reference();
    give_pointer(r_.one_in(4) ? nullptr : static_cast<const void*>(&pool[r_.below(N)]));
    return false;
  }
  bool stand_in(void (*callback)(void*)) {
    if (r_.one_in(8)) return text_for_reference();
    give_pointer(r_.one_in(4) ? nullptr : reinterpret_cast<const void*>(callback));
    return false;
  }
  void give_pointer(const void* p) {
    if (!can_pass()) return emit(p ? "%" : "0");
    pass_pointer(p);
  }

  // An object reference: mostly one of the class the parameter wants (a sub-object the
  // object reported, for those that take them), sometimes one of another class, none, or a text.
  bool object(const Param& param) {
    const size_t choice = r_.below(16);
    if (choice == 0) return text_for_reference();
    if (!can_pass()) {
      emit(choice == 1 ? "0" : "%");
      return false;
    }
    if (choice == 1) {
      pass_pointer(nullptr);
      return false;
    }
    Pooled* p = nullptr;
    if (choice == 2) {
      p = pool_.pick_any(r_.next());
    } else if (param.takes == Takes::OWN) {
      const void* sub = nullptr;
      size_t seen = 0;
      for (const Reported& r : pool_.reported)
        if (r.owner == object_ && r.handler == param.handler && r_.below(++seen) == 0) sub = r.object;
      if (!object_ || !sub) {
        emit("%");
        return false;
      }
      pass_pointer(sub);
      return false;
    } else {
      p = param.takes == Takes::BLOCK ? pool_.pick_block(r_.next()) : pool_.pick_buffer(r_.next());
    }
    if (!p) {
      emit("%");
      return false;
    }
    p->referenced = true;
    pass_pointer(p->object);
    return false;
  }
};

// Fault containment would turn a block's invalid access into a quiet end of the run; here
// every fault must surface, so the sanitizer's handlers are put back after it installs.
void surface_faults() {
  struct sigaction saved[3];
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &saved[i]);
  KX_Soundpipe* pipe = nullptr;
  KX_command("KX_Soundpipe", &pipe);
  pipe->process();
  KX_command("%o -delete", pipe);
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the interpreter's "kxcmd:" lines
  // Reports (a missing resource, storage that cannot be had) would each print a box.
  KX_set_error_sink([](const char*, const char*) {});
  read_table();
  classify_params();
  surface_faults();
  g_shared.make();
  g_shared.restore(g_pool);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kMaxLines = 64;
  static std::vector<char> input;
  input.assign(data, data + size);
  input.push_back('\n');
  g_texts.used = 0;

  char* line = input.data();
  char* const end = input.data() + input.size();
  for (int lines = 0; line < end && lines < kMaxLines; ++lines) {
    char* next = std::find(line, end, '\n');
    *next = 0;  // the text also ends at a zero byte inside the line
    if (std::strlen(line) > 4096) line[4096] = 0;
    if (*line) {
      Random random{hash(line)};
      Command command(g_pool, random);
      if (command.build(line)) command.run();
      g_pool.sweep();
      read_kept_texts(g_pool);
      for (size_t runs = random.below(2); runs > 0 && KX_Soundpipe::current; --runs) KX_Soundpipe::current->process();
    }
    line = next + 1;
  }
  teardown(g_pool);
  g_shared.restore(g_pool);
  return 0;
}
