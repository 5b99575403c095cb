// libFuzzer target: command lines over the real class table, run through the interpreter,
// with the current soundpipe processing between commands.
//
// An input is a list of command lines. Each line is read token by token the way the
// interpreter reads it and then repaired into a command that a correct caller could issue:
// unknown class and parameter names are mapped onto the table's (most of the time), object
// references are objects this harness created through commands, and the buffer and block
// lengths stay within the storage the buffers were made with. Everything else the line
// says (literals of every kind, odd tokens, bad placeholders, misspellings) goes through
// unchanged, so the interpreter's own refusals are exercised as well.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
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

namespace {

// --- the class table, as the harness sees it ---

// What a parameter's value may be.
enum class Takes {
  ANY,           // any literal or placeholder: the handler reads a plain value
  BUFFER,        // an object reference to a buffer
  BLOCK,         // an object reference to a block
  OWN,           // an object the same object reported for this parameter (a sub-object)
  LENGTH,        // a buffer length: -1 to 64, within the samples the blocks get
  BLOCK_LENGTH,  // a soundpipe block length: 0 to 64, never above the buffers' storage
  DELETE,
  // Widget parameters that take a pointer to something of the application's own, which the
  // command language passes unchecked: a stand-in of the right type, or 0.
  WINDOW,
  VALUE,
  LINE,
  CALLBACK,
};

const std::pair<const char*, Takes> kWidgetPointers[] = {
    {"win", Takes::WINDOW}, {"var", Takes::VALUE}, {"ln", Takes::LINE}, {"com", Takes::CALLBACK}, {"dat", Takes::ANY}};

// The stand-ins, alive for the whole run as an application's would be.
KX_Win_Offscreen g_windows[2] = {{200, 130}, {200, 130}};
KX_value g_values[2];
KX_Wid_Pal_Line g_lines[3];
void stand_in_callback(void*) {}

struct Param {
  const char* name;
  KX_handler handler;
  Takes takes = Takes::ANY;
};

struct Class {
  const char* name;
  const KX_Class_Pair* descriptor;
  std::vector<const KX_Class_Pair*> chain;  // the descriptor and its bases
  std::vector<Param> params;                // in lookup order, first match only
  bool derives(const KX_Class_Pair* base) const {
    for (const KX_Class_Pair* d : chain)
      if (d == base) return true;
    return false;
  }
};

std::vector<Class> g_classes;

const Class* class_of(const KX_Class_Pair* descriptor) {
  for (const Class& c : g_classes)
    if (c.descriptor == descriptor) return &c;
  return nullptr;
}

void read_table() {
  for (const KX_Class* entry = __KX; entry->name; ++entry) {
    Class c{entry->name, entry->descriptor, {}, {}};
    for (const KX_Class_Pair* d = entry->descriptor; d;) {
      c.chain.push_back(d);
      const KX_Class_Pair* pair = d + 1;
      for (; pair->name; ++pair) {
        bool hidden = false;
        for (const Param& p : c.params) hidden = hidden || std::strcmp(p.name, pair->name) == 0;
        if (!hidden) c.params.push_back({pair->name, pair->handler});
      }
      d = pair->base;
    }
    g_classes.push_back(std::move(c));
  }
}

Takes foreign(const char* name) {
  for (const auto& [n, t] : kWidgetPointers)
    if (std::strcmp(n, name) == 0) return t;
  return Takes::ANY;
}

// Which parameters take object references: those whose query reports an address. Blocks
// are ordered by `before` and `be`; a parameter whose query on a new object reports an
// object already (a sub-object it creates or owns) takes only what it reported.
void classify_params() {
  KX_Soundpipe* pipe = nullptr;
  KX_command("KX_Soundpipe -bl %i", &pipe, 64);
  std::map<KX_handler, Takes> takes;
  for (const Class& c : g_classes) {
    if (!c.descriptor[0].factory) continue;
    KX_Object* object = nullptr;
    if (KX_command(c.name, &object) != KX_OK) continue;
    for (const Param& p : c.params) {
      if (std::strcmp(p.name, "delete") == 0 || takes.count(p.handler)) continue;
      KX_value reported = p.handler(object, KX_value_none);
      Takes t = Takes::ANY;
      if (reported.kind == KX_value::ADDRESS) {
        if (std::strcmp(p.name, "before") == 0 || std::strcmp(p.name, "be") == 0) t = Takes::BLOCK;
        else t = reported.value.p ? Takes::OWN : Takes::BUFFER;
      }
      takes[p.handler] = t;
    }
    KX_command("%o -delete", object);
    if (!KX_Soundpipe::current) KX_command("%o -b %", pipe);  // probing a soundpipe ended it
  }
  KX_command("%o -delete", pipe);

  for (Class& c : g_classes) {
    for (Param& p : c.params) {
      const Class* owner = nullptr;
      for (const KX_Class_Pair* d : c.chain)
        for (const KX_Class_Pair* pair = d + 1; pair->name && !owner; ++pair)
          if (pair->handler == p.handler && std::strcmp(pair->name, p.name) == 0) owner = class_of(d);
      const bool widget = owner && c.derives(KX_Wid_class);
      if (std::strcmp(p.name, "delete") == 0) p.takes = Takes::DELETE;
      else if (widget && foreign(p.name) != Takes::ANY) p.takes = foreign(p.name);
      else if (widget && std::strcmp(p.name, "dat") == 0) p.takes = Takes::ANY;
      else if (owner && owner->descriptor == KX_Buffer_class && std::strcmp(p.name, "l") == 0) p.takes = Takes::LENGTH;
      else if (owner && owner->descriptor == KX_Soundpipe_class && std::strcmp(p.name, "bl") == 0) p.takes = Takes::BLOCK_LENGTH;
      else if (takes.count(p.handler)) p.takes = takes[p.handler];
    }
  }
}

// --- the objects of one input ---

struct Pooled {
  KX_Object* object;
  const Class* cls;
  bool referenced = false;  // handed to another object, which may hold it
};

struct Pool {
  std::vector<Pooled> objects;
  std::map<std::pair<KX_Object*, KX_handler>, std::vector<void*>> reported;  // OWN sub-objects

  Pooled* find(KX_Object* o) {
    for (Pooled& p : objects)
      if (p.object == o) return &p;
    return nullptr;
  }
  void add(KX_Object* o) {
    if (!o || find(o)) return;
    objects.push_back({o, class_of(o->kx_class)});
  }
  void forget(KX_Object* o) {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i].object == o) objects.erase(objects.begin() + static_cast<long>(i));
    for (auto it = reported.begin(); it != reported.end();)
      it = it->first.first == o ? reported.erase(it) : std::next(it);
  }
  // Objects that an owner deleted along with itself (a class that owns what it was given).
  void sweep() {
    for (size_t i = objects.size(); i-- > 0;)
      if (__asan_address_is_poisoned(objects[i].object)) forget(objects[i].object);
  }
  std::vector<Pooled*> of(const KX_Class_Pair* base) {
    std::vector<Pooled*> found;
    for (Pooled& p : objects)
      if (p.cls && p.cls->derives(base)) found.push_back(&p);
    return found;
  }
};

// Blocks first (they hold buffers), soundpipes last (the system deletes its soundpipe after
// all its blocks and buffers).
int teardown_rank(const Pooled& p) {
  if (p.cls && p.cls->derives(KX_Effect_class)) return 0;
  if (p.cls && p.cls->derives(KX_Soundpipe_class)) return 2;
  return 1;
}

void teardown(Pool& pool) {
  for (int rank = 0; rank < 3; ++rank) {
    for (;;) {  // the latest object of this rank first
      auto last = std::find_if(pool.objects.rbegin(), pool.objects.rend(),
                               [rank](const Pooled& p) { return teardown_rank(p) == rank; });
      if (last == pool.objects.rend()) break;
      KX_Object* object = last->object;
      pool.forget(object);
      KX_command("%o -delete", object);
      pool.sweep();
    }
  }
  if (KX_Soundpipe::current) {
    std::fprintf(stderr, "a soundpipe nobody created is current after teardown\n");
    std::abort();
  }
}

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
};

uint64_t hash(const std::string& s) {
  uint64_t h = 14695981039346656037u;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211u;
  return h;
}

constexpr int32_t kInts[] = {0, 1, -1, 2, 5, 7, 64, 100, 255, 256, 512, 1000, 1500, 32767, 32768,
                             44100, 48000, 65535, 65536, 8388607, 16777216, 0x3FFFFFFF, INT32_MAX,
                             INT32_MIN, -50, -32768};
const double kReals[] = {0.0, -0.0, 0.5, 0.707, 1.0, -1.0, 1.5e-3, 20.0, 1500.0, 44100.9, 1e30, -1e30,
                         3.5e38, 1e-45, 2147483648.0, -2147483649.0,
                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};
// Keywords the classes know, and some they do not.
const char* const kTexts[] = {"set", "add", "sub", "stn", "adn", "sbn", "mul", "div", "forward", "backward",
                              "none", "sin", "current", "x", "SET", "", "%i", "add sub"};

int32_t any_int(Random& r) {
  return r.below(4) == 0 ? static_cast<int32_t>(r.next()) : kInts[r.below(std::size(kInts))];
}
double any_real(Random& r) {
  return r.below(4) == 0 ? static_cast<double>(static_cast<int64_t>(r.next())) * 1e-9
                         : kReals[r.below(std::size(kReals))];
}

// --- one command ---

// FUZZ_TRACE=1 in the environment prints every command as issued (for reproducing a finding).
const bool g_trace = std::getenv("FUZZ_TRACE") != nullptr;

struct Arg {
  enum Type { INT, REAL, POINTER } type;
  int32_t i = 0;
  double f = 0;
  const void* p = nullptr;
};

constexpr int kMaxArgs = 5;    // placeholders handed over in one command (beyond: literals)
constexpr int kMaxItems = 32;  // parameter items in one command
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

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> tokens(1);
  for (char c : line) {
    if (c == ' ') tokens.emplace_back();
    else tokens.back() += c;
  }
  return tokens;
}

enum class Form { NONE, LITERAL, NAME, VOID, PLACEHOLDER, BAD };

// How the interpreter reads a token in a value position.
Form form_of(const std::string& token) {
  if (token[0] == '%') {
    if (token.size() == 1) return Form::VOID;
    if (token.size() == 2 && std::strchr("ifso", token[1])) return Form::PLACEHOLDER;
    return Form::BAD;  // "%ix" and the like: refused as written "%!"
  }
  KX_value v = KX_next_token(token.c_str());
  return v.kind == KX_value::TEXT && token[0] == '-' ? Form::NAME : Form::LITERAL;
}

// A literal a handler may be given where a placeholder was (no placeholder may follow a
// query: its write-back cell comes first).
std::string literal(char placeholder, Random& r) {
  char text[64];
  switch (placeholder) {
    case 'i': std::snprintf(text, sizeof text, "%d", any_int(r)); return text;
    case 'f': std::snprintf(text, sizeof text, "%.9g", any_real(r)); return text;
    default: return "%";  // texts and objects have no literal form here: a query without write-back
  }
}

class Command {
 public:
  Command(Pool& pool, Random& random) : pool_(pool), r_(random) {}

  // Builds the command from one line; false when nothing can be issued.
  bool build(const std::string& line) {
    tokens_ = split(line);
    size_t at = 0;
    if (!head(at)) return false;
    for (int items = 0; at < tokens_.size() && !stopped_ && items < kMaxItems; ++items) item(at);
    return true;
  }

  void run() {
    if (g_trace) std::fprintf(stderr, "%s\n", text_.c_str());
    created_ = kUnwritten;
    for (void*& cell : g_cells) cell = kUnwritten;
    KX_error e = issue(text_.c_str(), args_.data(), args_.size());
    if (creating_ && created_ != kUnwritten && !(deleting_ && e == KX_OK)) {
      pool_.add(static_cast<KX_Object*>(created_));
      object_ = static_cast<KX_Object*>(created_);
    }
    if (deleting_ && e == KX_OK && !creating_) pool_.forget(object_);
    if (object_ && !deleting_ && own_query_ && queries_ == 1 && g_cells[0] != kUnwritten && e == KX_OK)
      pool_.reported[{object_, own_query_}].push_back(g_cells[0]);
  }

 private:
  Pool& pool_;
  Random& r_;
  std::vector<std::string> tokens_;
  std::string text_;
  std::vector<Arg> args_;
  const Class* cls_ = nullptr;
  KX_Object* object_ = nullptr;  // the head's existing object
  Pooled* pooled_ = nullptr;
  bool creating_ = false, deleting_ = false, stopped_ = false;
  bool special_ = false;    // a special word: the factory may hand out an existing object ("current")
  bool valueless_ = false;  // the last item emitted (or the head) has no value token
  int queries_ = 0;
  KX_handler own_query_ = nullptr;
  void* created_ = nullptr;

  void emit(const std::string& token, bool valueless = false) {
    if (!text_.empty()) text_ += ' ';
    text_ += token;
    valueless_ = valueless;
  }
  bool can_pass() const { return queries_ == 0 && args_.size() < kMaxArgs; }

  void pass_object(Pooled* p) {
    emit("%o");
    args_.push_back({Arg::POINTER, 0, 0, p->object});
  }

  Pooled* pick(const std::vector<Pooled*>& candidates) {
    return candidates.empty() ? nullptr : candidates[r_.below(candidates.size())];
  }

  // The head: a class name (projected onto the table most of the time), optionally
  // followed by an object of that class or a special word; or an object reference alone.
  bool head(size_t& at) {
    const std::string& first = tokens_[at++];
    if (first.empty() || first[0] != '%') {
      const Class* c = nullptr;
      for (const Class& k : g_classes)
        if (first == k.name) c = &k;
      if (!c && r_.below(8) == 0) {  // a command that is not found
        emit(first.empty() ? "KX_" : first);
        stopped_ = true;
        return true;
      }
      if (!c) {
        std::vector<const Class*> concrete;
        for (const Class& k : g_classes)
          if (k.descriptor[0].factory) concrete.push_back(&k);
        c = concrete[hash(first) % concrete.size()];
      }
      cls_ = c;
      emit(c->name, true);
      Form f = at < tokens_.size() ? form_of(tokens_[at]) : Form::NONE;
      if (f == Form::LITERAL && KX_next_token(tokens_[at].c_str()).kind == KX_value::TEXT) {
        emit(tokens_[at++]);  // a special word
        special_ = true;
        return create();
      }
      if (f == Form::PLACEHOLDER && tokens_[at][1] == 's') {
        ++at;
        emit("%s");
        args_.push_back({Arg::POINTER, 0, 0, kTexts[r_.below(std::size(kTexts))]});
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
        if (Pooled* p = pick(pool_.of(c->descriptor))) return existing(p);
      }
      if (f == Form::VOID) ++at;  // created without write-back would be lost: written back instead
      return create();
    }
    Form f = form_of(first);
    if (f == Form::VOID || f == Form::BAD) {  // refused: no object
      emit(f == Form::VOID ? "%" : "%!");
      stopped_ = true;
      return true;
    }
    if (f == Form::PLACEHOLDER && first[1] == 's') {
      emit("%s");
      args_.push_back({Arg::POINTER, 0, 0, "x"});
      stopped_ = true;
      return true;
    }
    std::vector<Pooled*> all;
    for (Pooled& p : pool_.objects) all.push_back(&p);
    Pooled* p = pick(all);
    if (!p) return false;
    cls_ = p->cls;
    return existing(p);
  }

  bool existing(Pooled* p) {
    pass_object(p);
    object_ = p->object;
    pooled_ = p;
    return true;
  }

  bool create() {
    if (cls_->descriptor[0].factory) {
      creating_ = true;
      args_.push_back({Arg::POINTER, 0, 0, &created_});
    } else {
      stopped_ = true;  // refused: a class without factory needs an object
    }
    return true;
  }

  const Param* resolve(const std::string& word) const {
    for (const Param& p : cls_->params)
      if (word == p.name) return &p;
    return nullptr;
  }

  // One parameter item: the name (projected onto the class's parameters most of the time)
  // and its value, repaired to what the parameter may be given.
  void item(size_t& at) {
    const std::string name = tokens_[at++];
    // A token that does not start with '-', or that reads as a number ("-5"), is no name.
    if (name.empty() || name[0] != '-' || KX_next_token(name.c_str()).kind != KX_value::TEXT) {
      // Refused: a parameter name is expected. After an item without a value (or a head
      // that creates) the token would be read as that value, or as an object reference.
      if (!valueless_) emit(name.empty() ? "x" : name);
      stopped_ = true;
      return;
    }
    const Param* param = resolve(name.substr(1));
    if (!param && (r_.below(8) == 0 || cls_->params.empty())) {  // a parameter that is not found
      emit(name);
      stopped_ = true;
      return;
    }
    if (!param) param = &cls_->params[hash(name) % cls_->params.size()];

    std::string value;
    Form f = Form::NONE;
    if (at < tokens_.size() && form_of(tokens_[at]) != Form::NAME) {
      value = tokens_[at++];
      f = form_of(value);
    }
    if (param->takes == Takes::DELETE) {
      if (!deletable()) return;  // dropped: someone may still hold the object
      emit(std::string("-") + param->name, true);
      if (f == Form::LITERAL) emit(value);
      deleting_ = true;
      stopped_ = true;  // nothing may follow: the object is gone
      return;
    }
    emit(std::string("-") + param->name, true);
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
    switch (param->takes) {
      case Takes::ANY: return plain(f, value);
      case Takes::LENGTH: return length(f, value, -1);
      case Takes::BLOCK_LENGTH: return length(f, value, 0);
      case Takes::WINDOW: return stand_in(g_windows);
      case Takes::VALUE: return stand_in(g_values);
      case Takes::LINE: return stand_in(g_lines);
      case Takes::CALLBACK: return stand_in(&stand_in_callback);
      default: return object(*param);
    }
  }

  bool deletable() const {
    if (creating_) return !special_;
    return pooled_ && !pooled_->referenced && teardown_rank(*pooled_) != 2;
  }

  void plain(Form f, const std::string& value) {
    if (f == Form::LITERAL) return emit(value);
    char placeholder = value[1];
    if (!can_pass()) return emit(literal(placeholder, r_));
    emit(value);
    switch (placeholder) {
      case 'i': args_.push_back({Arg::INT, any_int(r_), 0, nullptr}); break;
      case 'f': args_.push_back({Arg::REAL, 0, any_real(r_), nullptr}); break;
      case 's': args_.push_back({Arg::POINTER, 0, 0, kTexts[r_.below(std::size(kTexts))]}); break;
      default: {
        std::vector<Pooled*> all;
        for (Pooled& p : pool_.objects) all.push_back(&p);
        Pooled* p = pick(all);
        args_.push_back({Arg::POINTER, 0, 0, p ? static_cast<void*>(p->object) : nullptr});
      }
    }
  }

  void length(Form f, const std::string& value, int32_t lowest) {
    if (f == Form::LITERAL) {
      KX_value v = KX_next_token(value.c_str());
      if (v.kind == KX_value::INTEGER && v.value.i >= lowest && v.value.i <= 64) return emit(value);
    }
    const int32_t n = lowest + static_cast<int32_t>(r_.below(static_cast<size_t>(65 - lowest)));
    if (!can_pass()) return emit(std::to_string(n));
    emit("%i");
    args_.push_back({Arg::INT, n, 0, nullptr});
  }

  // One of the stand-ins, or 0 (detach, unbind) one time in four.
  template <class T, size_t N>
  void stand_in(T (&pool)[N]) {
    pass_pointer(r_.below(4) == 0 ? nullptr : static_cast<void*>(&pool[r_.below(N)]));
  }
  void stand_in(void (*callback)(void*)) {
    pass_pointer(r_.below(4) == 0 ? nullptr : reinterpret_cast<void*>(callback));
  }
  void pass_pointer(void* p) {
    if (!can_pass()) return emit("0");
    emit("%o");
    args_.push_back({Arg::POINTER, 0, 0, p});
  }

  void object(const Param& param) {
    if (!can_pass()) return emit("%");
    if (param.takes == Takes::OWN) {
      auto found = pool_.reported.find({object_, param.handler});
      if (!object_ || found == pool_.reported.end()) return emit("%");
      emit("%o");
      args_.push_back({Arg::POINTER, 0, 0, found->second[r_.below(found->second.size())]});
      return;
    }
    Pooled* p = pick(pool_.of(param.takes == Takes::BLOCK ? KX_Effect_class : KX_Buffer_class));
    if (!p) return emit("%");
    p->referenced = true;
    pass_object(p);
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

// Samples with the extremes in them, so that blocks have something to chew on.
void fill(KX_Buffer* buffer, uint32_t seed) {
  for (int32_t j = 0; j < buffer->n; ++j) {
    seed = seed * 1664525u + 1013904223u;
    buffer->primary[j] = j % 16 == 0 ? INT32_MIN : j % 16 == 1 ? INT32_MAX : static_cast<int32_t>(seed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the interpreter's "kxcmd:" lines
  // Reports (a missing resource, a bad header) would each print a box to the console.
  KX_set_error_sink([](const char*, const char*) {});
  read_table();
  classify_params();
  surface_faults();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kMaxLines = 64;
  Pool pool;
  KX_Soundpipe* pipe = nullptr;
  KX_command("KX_Soundpipe -bl %i", &pipe, 64);
  pool.add(pipe);
  for (int b = 0; b < 4; ++b) {
    KX_Buffer* buffer = nullptr;
    KX_command(b == 3 ? "KX_Buffer -l 64" : "KX_Buffer", &buffer);
    fill(buffer, static_cast<uint32_t>(b));
    pool.add(buffer);
  }

  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int lines = 0; start < input.size() && lines < kMaxLines; ++lines) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, std::min(line.find('\0'), size_t{4096}));  // the text ends at a zero byte
    if (line.empty()) continue;

    Random random{hash(line)};
    Command command(pool, random);
    if (command.build(line)) command.run();
    pool.sweep();
    for (size_t runs = random.below(4); runs > 0 && KX_Soundpipe::current; --runs)
      KX_Soundpipe::current->process();
  }
  teardown(pool);
  return 0;
}
