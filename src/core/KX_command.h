// Interpreter of the command language and the class table it resolves names against.
#pragma once

#include <cstdarg>
#include <memory>

#include "KX_cfuncs.h"
#include "KX_core.h"

using KX_factory = KX_Object* (*)();
using KX_handler = KX_value (*)(KX_Object* object, KX_value value);

// One pair of a class descriptor: the factory (empty name), a parameter and its handler,
// or the link to the base class's descriptor (null name).
struct KX_Class_Pair {
  const char* name;
  union {
    KX_factory factory;
    KX_handler handler;
    const KX_Class_Pair* base;
  };

  constexpr KX_Class_Pair(const char* n, KX_handler h) : name(n), handler(h) {}
  constexpr explicit KX_Class_Pair(KX_factory f) : name(""), factory(f) {}
  constexpr explicit KX_Class_Pair(const KX_Class_Pair* b) : name(nullptr), base(b) {}
};

struct KX_Class {
  const char* name;
  const KX_Class_Pair* descriptor;
};

// The class table, in its fixed order, ended by a null name.
extern KX_EXPORT const KX_Class __KX[];

// The word after the class name in the command being executed (plain text not starting
// with '-'), or null; it points into the command line and is not terminated.
extern KX_EXPORT const char* KX_specialobject;

// Interprets one command line, consuming the variable arguments as its placeholders,
// creations and write-backs need them. The text is only read: value tokens are handed to
// handlers as terminated copies, so literals may be passed directly. Besides the
// interpreter's own codes it returns the code of a handler or factory that failed (below);
// no exception leaves it.
KX_error KX_command(const char* text, ...);
KX_error KX_interpret(const char* text, va_list args);

// True when a handler's text value is the interpreter's temporary copy of a literal word,
// which ends with the handler: a handler that keeps the text must copy it. The command's
// last word is passed in place and stays valid as long as the caller's command text.
bool KX_is_transient(const char* text);

// A handler or factory that cannot do what it was asked (storage that cannot be had) shows
// the failure where it happens and then calls this: its command ends after it with code, and
// a factory's object is discarded. Outside a command it changes nothing.
void KX_command_failed(KX_error code);
#define KX_fail(code) (KX_report(code), KX_command_failed(code))

// A text that a handler keeps after its command: the caller's own text is kept as given, the
// interpreter's temporary copy of a literal word (KX_is_transient) is copied first.
class KX_Kept_Text {
 public:
  // The text to keep for t. Null for a temporary that cannot be copied: then the failure is
  // reported, the command fails and the previous copy stays.
  const char* keep(const char* t);

 private:
  std::unique_ptr<char[]> copy_;
};

// --- helpers for writing class descriptors and handlers ---

template <class T>
KX_Object* KX_factory_of() {
  T* object = new (std::nothrow) T;
  if (!object) KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
  return object;
}

template <class T>
constexpr KX_Class_Pair KX_factory_pair() {
  return KX_Class_Pair(static_cast<KX_factory>(&KX_factory_of<T>));
}
constexpr KX_Class_Pair KX_abstract_pair() { return KX_Class_Pair(static_cast<KX_factory>(nullptr)); }
constexpr KX_Class_Pair KX_base_pair(const KX_Class_Pair* base) { return KX_Class_Pair(base); }

// The root of the class table: its only parameter is `delete`.
extern const KX_Class_Pair KX_Object_class[];

// True when the object's class is cls or derives from it along the table's base chain.
bool KX_is_a(const KX_Object* object, const KX_Class_Pair* cls);

// The handler of `delete` for every class: destruction releases what the object owns.
KX_value KX_Object_delete(KX_Object* object, KX_value value);

// How handlers read a value (each parameter says which rule applies).
int32_t KX_read_raw_int(const KX_value& v);           // the raw 32-bit word as a signed integer
float KX_read_raw_float(const KX_value& v);           // the raw 32-bit word taken as a float
int32_t KX_read_truncated(const KX_value& v);         // a float truncated toward zero, else the raw integer
// A flag: a float is true when nonzero by value, any other kind when its raw word is nonzero.
inline bool KX_read_flag(const KX_value& v) { return v.kind == KX_value::FLOAT ? v.value.f != 0.0f : v.raw32() != 0; }
float KX_read_float(const KX_value& v);               // a float unchanged, else the raw integer converted
// An object reference (or 0): the raw word of a number or an address. A text is no object:
// it reads as 0.
void* KX_read_object(const KX_value& v);
// An object reference of class cls or a class derived from it in the table, or null:
// handlers that use a referenced object this way never mistake another class for it.
KX_Object* KX_read_object_of(const KX_value& v, const KX_Class_Pair* cls);
// The index of the text value among names, or -1 (also for other kinds).
int KX_read_keyword(const KX_value& v, const char* const* names, int count);

// Truncation toward zero of a coefficient or a setting.
// KX_truncate saturates to the int32 range; KX_truncate_bits keeps the low 32 bits of the
// integer part (the coefficients that are "stored as a 32-bit pattern"). NaN gives 0.
int32_t KX_truncate(long double v);
uint32_t KX_truncate_bits(long double v);
