#include "KX_command.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "KX_token.h"

const char* KX_specialobject = nullptr;

const KX_Class_Pair KX_Object_class[] = {
    KX_abstract_pair(),
    {"delete", &KX_Object_delete},
    KX_base_pair(nullptr),
};

KX_value KX_Object_delete(KX_Object* object, KX_value) {
  delete object;
  return KX_value::none();
}

// --- value readers ---

int32_t KX_read_raw_int(const KX_value& v) { return static_cast<int32_t>(v.raw32()); }

float KX_read_raw_float(const KX_value& v) {
  uint32_t raw = v.raw32();
  float f;
  std::memcpy(&f, &raw, sizeof f);
  return f;
}

int32_t KX_read_truncated(const KX_value& v) {
  return v.kind == KX_value::FLOAT ? KX_truncate(v.value.f) : KX_read_raw_int(v);
}

float KX_read_float(const KX_value& v) {
  return v.kind == KX_value::FLOAT ? v.value.f : static_cast<float>(KX_read_raw_int(v));
}

void* KX_read_object(const KX_value& v) {
  if (v.kind == KX_value::TEXT) return nullptr;
  if (v.kind == KX_value::ADDRESS) return v.value.p;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(v.raw32()));
}

KX_Object* KX_read_object_of(const KX_value& v, const KX_Class_Pair* cls) {
  auto* object = static_cast<KX_Object*>(KX_read_object(v));
  return object && KX_is_a(object, cls) ? object : nullptr;
}

bool KX_is_a(const KX_Object* object, const KX_Class_Pair* cls) {
  for (const KX_Class_Pair* d = object->kx_class; d;) {
    if (d == cls) return true;
    while (d->name) ++d;  // skip to the base link (the factory pair has the empty name)
    d = d->base;
  }
  return false;
}

int KX_read_keyword(const KX_value& v, const char* const* names, int count) {
  if (v.kind != KX_value::TEXT || !v.value.s) return -1;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(v.value.s, names[i]) == 0) return i;
  return -1;
}

int32_t KX_truncate(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0L) return INT32_MAX;
  if (v <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t KX_truncate_bits(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0L) return UINT32_MAX;
  if (v <= -9223372036854775808.0L) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// --- the interpreter ---

namespace {

// Longest literal value token handed to a handler; longer ones are refused.
constexpr int kMaxToken = 1024;

// The copy of a literal token that the running handler got, if it got one.
thread_local const char* g_transient = nullptr;

// The failure that the running handler or factory reported, if any.
thread_local KX_error g_failure = nullptr;

// Runs one handler or factory call and returns the failure it reported, or that of an
// exception it let out, which goes no further.
template <class Call>
KX_error guarded(Call call) {
  const KX_error outer = std::exchange(g_failure, nullptr);
  try {
    call();
  } catch (const std::bad_alloc&) {
    KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
  } catch (...) {
    KX_fail(KX_ERROR_UNKNOWN);
  }
  return std::exchange(g_failure, outer);
}

struct Interpreter {
  const char* text = nullptr;
  va_list args;
  int32_t pos = 0;     // where the next token starts
  bool ended = false;  // the text has ended

  const KX_Class* named = nullptr;    // the class named in the head, if any
  const KX_Class_Pair* cls = nullptr; // descriptor parameters are looked up in
  KX_Object* object = nullptr;

  // The value read for the current step and where the token that serves as the next
  // parameter name starts, when the value was not a value.
  KX_value value;
  bool name_pending = false;  // the token at value_start is the next parameter's name
  int32_t value_start = 0;
  int32_t value_end = 0;

  KX_error fail(KX_error code, const char* what, const char* at) {
    std::printf("kxcmd: %s\n", text);
    std::printf("kxcmd: %s '%s'\n", what, at);
    return code;
  }

  void skip_separator() {
    if (text[pos] == 0) ended = true;
    else ++pos;
  }

  void read_value() {
    value_start = pos;
    name_pending = false;
    if (ended) {
      value = KX_value::none();
      value_end = pos;
      return;
    }
    if (text[pos] == '%') {
      switch (text[pos + 1]) {
        case 'i': value = KX_value::integer(va_arg(args, int)); break;
        case 'f': value = KX_value::real(static_cast<float>(va_arg(args, double))); break;
        case 's': value = KX_value::text(va_arg(args, const char*)); break;
        case 'o': value = KX_value::address(va_arg(args, void*)); break;
        case 0:
          value = KX_value::nothing();
          value_end = ++pos;
          ended = true;
          return;
        case ' ':
          value = KX_value::nothing();
          pos += 2;
          value_start = pos;
          name_pending = true;
          KX_next_token(text, &pos);
          value_end = pos;
          skip_separator();
          return;
        default:
          value = KX_value::text(text + pos);  // refused by the caller
          value.kind = -1;
          return;
      }
      pos += 2;
      value_end = pos;
      skip_separator();
      return;
    }
    value = KX_next_token(text, &pos);
    value_end = pos;
    if (value.kind == KX_value::TEXT && text[value_start] == '-') {
      value.kind = KX_value::NONE;
      name_pending = true;
    }
    skip_separator();
  }

  // Writes a query's result through the next argument: numbers into a 32-bit cell,
  // addresses and texts into a pointer-sized cell.
  void write_back(const KX_value& result) {
    if (result.kind == KX_value::INTEGER || result.kind == KX_value::FLOAT) {
      int32_t* cell = va_arg(args, int32_t*);
      if (cell) *cell = static_cast<int32_t>(result.raw32());
    } else {
      void** cell = va_arg(args, void**);
      if (cell) *cell = result.value.p;
    }
  }

  KX_handler find_param(const char* name) const {
    for (const KX_Class_Pair* d = cls; d; ) {
      const KX_Class_Pair* pair = d + 1;
      for (; pair->name; ++pair)
        if (KX_token_equal(pair->name, name)) return pair->handler;
      d = pair->base;
    }
    return nullptr;
  }

  KX_error head() {
    KX_value first = KX_next_token(text, &pos);
    if (text[0] == '%') {
      pos = 0;
    } else {
      for (const KX_Class* c = __KX; c->name; ++c)
        if (KX_token_equal(c->name, text)) { named = c; break; }
      if (!named) {
        std::printf("kxcmd: command '%s' not found\n", text);
        return KX_ERROR_COMMAND_NOT_FOUND;
      }
      cls = named->descriptor;
      skip_separator();
    }
    (void)first;

    read_value();
    if (value.kind < 0) return fail(KX_ERROR_COMMAND_NOT_FOUND, "unknown placeholder", text + value_start);
    if (value.kind == KX_value::INTEGER || value.kind == KX_value::FLOAT || value.kind == KX_value::ADDRESS) {
      object = static_cast<KX_Object*>(KX_read_object(value));
      if (!object) return fail(KX_ERROR_COMMAND_NOT_FOUND, "null object reference", text + value_start);
      if (!named) {
        cls = object->kx_class;
        if (!cls) return fail(KX_ERROR_COMMAND_NOT_FOUND, "object of no class", text + value_start);
      } else if (object->kx_class && !KX_is_a(object, cls)) {
        // A class's handlers never run on an object of an unrelated class.
        return fail(KX_ERROR_COMMAND_NOT_FOUND, "object is not of class", named->name);
      }
      return KX_OK;
    }
    if (!named) return fail(KX_ERROR_COMMAND_NOT_FOUND, "object reference expected", text + value_start);
    if (!cls[0].factory) return fail(KX_ERROR_COMMAND_NOT_FOUND, "class without factory needs an object", named->name);
    KX_specialobject = value.kind == KX_value::TEXT ? value.value.s : nullptr;
    const KX_factory factory = cls[0].factory;
    if (KX_error failed = guarded([&] { object = factory(); })) {
      delete object;  // what a failed construction left
      return failed;
    }
    if (!object) return fail(KX_ERROR_COMMAND_NOT_FOUND, "no object for", named->name);
    // A factory may hand out an existing object (the current soundpipe): what a command
    // stamped on it stays. Constructors may have set the class already, never the text.
    if (!object->kx_class) object->kx_class = cls;
    if (!*object->kx_command) object->kx_command = text;
    if (value.kind != KX_value::VOID) {
      void** cell = va_arg(args, void**);
      if (cell) *cell = object;
    }
    return KX_OK;
  }

  KX_error parameter(int32_t name_at) {
    if (text[name_at] != '-') return fail(KX_ERROR_COMMAND_NOT_PARAM, "parameter name expected at", text + name_at);
    KX_handler handler = find_param(text + name_at + 1);
    if (!handler) {
      std::printf("kxcmd: %s\n", text);
      std::printf("kxcmd: param '%s' not found\n", text + name_at);
      return KX_ERROR_COMMAND_NOT_PARAM;
    }
    read_value();
    if (value.kind < 0) return fail(KX_ERROR_COMMAND_NOT_PARAM, "unknown placeholder", text + value_start);
    if (value.has_value()) {
      char token[kMaxToken];
      if (value.kind == KX_value::TEXT && value.value.s == text + value_start && text[value_end]) {
        // A literal text token inside the line is handed over terminated, as a copy of its
        // own that lives while the handler runs; the last word is terminated in place.
        int32_t length = value_end - value_start;
        if (length >= kMaxToken) return fail(KX_ERROR_COMMAND_NOT_PARAM, "value too long at", text + value_start);
        std::memcpy(token, text + value_start, static_cast<size_t>(length));
        token[length] = 0;
        value.value.s = token;
      }
      const char* outer = g_transient;
      g_transient = value.value.s == token ? token : nullptr;
      const KX_error failed = guarded([&] { handler(object, value); });
      g_transient = outer;
      return failed ? failed : KX_OK;
    }
    KX_value result;
    if (KX_error failed = guarded([&] { result = handler(object, KX_value_none); })) return failed;
    if (result.has_value() && value.kind != KX_value::VOID) write_back(result);
    return KX_OK;
  }

  KX_error run() {
    KX_error e = head();
    while (e == KX_OK) {
      int32_t name_at;
      if (name_pending) {
        name_at = value_start;
      } else if (ended) {
        return KX_OK;
      } else {
        name_at = pos;
        KX_next_token(text, &pos);
        skip_separator();
      }
      e = parameter(name_at);
    }
    return e;
  }
};

}  // namespace

bool KX_is_transient(const char* text) { return text && text == g_transient; }

void KX_command_failed(KX_error code) { g_failure = code; }

const char* KX_Kept_Text::keep(const char* t) {
  if (!KX_is_transient(t)) return t;
  const size_t size = std::strlen(t) + 1;
  std::unique_ptr<char[]> copy = KX_allocate<char>(size);
  if (!copy) {
    KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
    return nullptr;
  }
  std::memcpy(copy.get(), t, size);
  copy_ = std::move(copy);
  return copy_.get();
}

KX_error KX_interpret(const char* text, va_list args) {
  Interpreter interpreter;
  interpreter.text = text;
  va_copy(interpreter.args, args);
  KX_error e = interpreter.run();
  va_end(interpreter.args);
  return e;
}

KX_error KX_command(const char* text, ...) {
  va_list args;
  va_start(args, text);
  KX_error e = KX_interpret(text, args);
  va_end(args);
  return e;
}
