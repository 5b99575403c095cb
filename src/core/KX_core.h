// Object model of the framework: object header, typed values, intrusive chains,
// the application template and the error codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// Framework entry points and data that the Windows modules export.
#if defined(_WIN32) && defined(TESSEL_EXPORTS)
#define KX_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define KX_EXPORT
#else
#define KX_EXPORT __attribute__((visibility("default")))
#endif

struct KX_Class_Pair;

// Header of every scriptable object. An object reference in the command language is the
// address of this header. The virtual destructor lets `delete` release any object through
// its header, and puts the header at the object's own address on every ABI.
class KX_Object {
 public:
  const KX_Class_Pair* kx_class = nullptr;  // set by the interpreter after the factory returns
  const char* kx_command = "";              // the creating command, as the caller passed it

  KX_Object() = default;
  KX_Object(const KX_Object&) = delete;
  KX_Object& operator=(const KX_Object&) = delete;
  virtual ~KX_Object() = default;
};

// Typed value passed to and returned by every parameter handler.
class KX_value {
 public:
  // <windows.h> defines VOID as a macro; keep this name ours whichever header comes first.
#pragma push_macro("VOID")
#undef VOID
  enum Kind : int32_t { VOID = 0, NONE = 1, INTEGER = 2, FLOAT = 3, TEXT = 4, ADDRESS = 5 };
#pragma pop_macro("VOID")

  union Word {
    int32_t i;
    float f;
    const char* s;
    void* p;
  } value;
  int32_t kind;
  int32_t size = -1;

  KX_value() : kind(NONE) { value.p = nullptr; }
  KX_value(const KX_value&) = default;
  KX_value& operator=(const KX_value&) = default;
  virtual ~KX_value() = default;

  virtual void apply(void* context);

  static KX_value none();
  static KX_value nothing();  // kind void
  static KX_value integer(int32_t v);
  static KX_value real(float v);
  static KX_value text(const char* v);
  static KX_value address(const void* v);

  // The low 32 bits of the word, whatever the kind: how "raw" parameters read their value.
  uint32_t raw32() const;
  bool has_value() const { return kind >= INTEGER && kind <= ADDRESS; }

  // The word of a value that one thread writes while others read it (a parameter set by a
  // host's thread and shown by the interface's): relaxed atomic accesses in place, so that
  // the object keeps the layout every handler relies on.
  int32_t load_int() const { return shared(value.i).load(std::memory_order_relaxed); }
  float load_float() const { return shared(value.f).load(std::memory_order_relaxed); }
  void store_int(int32_t v) { shared(value.i).store(v, std::memory_order_relaxed); }
  void store_float(float v) { shared(value.f).store(v, std::memory_order_relaxed); }

 private:
  template <class T>
  static std::atomic_ref<T> shared(const T& word) {
    static_assert(std::atomic_ref<T>::is_always_lock_free && std::atomic_ref<T>::required_alignment <= alignof(Word));
    return std::atomic_ref<T>(const_cast<T&>(word));
  }
};

// The shared value of kind none that the interpreter passes to every query.
extern const KX_value KX_value_none;

class KX_Chain;

// Node of an intrusive doubly linked list, embedded in the object it links.
class KX_EXPORT KX_Chain_Item {
 public:
  KX_Chain_Item* prev = nullptr;
  KX_Chain_Item* next = nullptr;
  void* data;
  KX_Chain* list = nullptr;

  explicit KX_Chain_Item(void* data = nullptr);
};

class KX_Chain {
 public:
  KX_Chain_Item head;
  KX_Chain_Item tail;
  int32_t count = 0;

  KX_Chain();
  KX_Chain(const KX_Chain&) = delete;
  KX_Chain& operator=(const KX_Chain&) = delete;

  // Links item in front of `before` (or at the end); an item already in a chain stays put.
  void insert(KX_Chain_Item* item, KX_Chain_Item* before = nullptr);
  // Unlinks item if it is in this chain; otherwise nothing happens.
  void remove(KX_Chain_Item* item);

  KX_Chain_Item* first() const { return head.next; }
  bool is_end(const KX_Chain_Item* item) const { return item == &tail; }
};

// Error codes are addresses of their messages, compared by identity.
using KX_error = const char*;

#define KX_ERROR_CODES(X)                                                        \
  X(KX_OK, "Operation OK")                                                       \
  X(KX_ERROR_UNKNOWN, "Unknown error")                                           \
  X(KX_ERROR_FILE_CANNOT_OPEN, "Cannot open file")                               \
  X(KX_ERROR_FILE_CANNOT_READ, "Cannot read file")                               \
  X(KX_ERROR_FILE_CANNOT_CLOSE, "Cannot close file")                             \
  X(KX_ERROR_MEMORY_CANNOT_ALLOCATE, "Cannot allocate memory")                   \
  X(KX_ERROR_MEMORY_CANNOT_REALLOC, "Cannot re-allocate memory")                 \
  X(KX_ERROR_MEMORY_CANNOT_FREE, "Cannot free memory")                           \
  X(KX_ERROR_PARAM_REQUIRED, "Argument required")                                \
  X(KX_ERROR_RESOURCE_CANNOT_LOAD, "Cannot load resource")                       \
  X(KX_ERROR_RESOURCE_CANNOT_FIND, "Cannot find resource")                       \
  X(KX_ERROR_RESOURCE_CANNOT_LOCK, "Cannot lock resource")                       \
  X(KX_ERROR_AUDIO, "Audio operating error")                                     \
  X(KX_ERROR_AUDIO_CANNOT_OPEN, "Cannot open audio device")                      \
  X(KX_ERROR_AUDIO_CANNOT_INPUT_STOP, "Cannot stop input audio device")          \
  X(KX_ERROR_AUDIO_CANNOT_INPUT_CLOSE, "Cannot close input audio device")        \
  X(KX_ERROR_AUDIO_CANNOT_OUTPUT_RESET, "Cannot reset output audio device")      \
  X(KX_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE, "Cannot close output audio device")      \
  X(KX_ERROR_COMMAND_NOT_FOUND, "Command not found")                             \
  X(KX_ERROR_COMMAND_NOT_PARAM, "Param not found")                               \
  X(KX_ERROR_COMMAND_NOT_SPACE, "Not enough space for command result")

#define KX_DECLARE_ERROR(name, message) extern KX_EXPORT const KX_error name;
KX_ERROR_CODES(KX_DECLARE_ERROR)
#undef KX_DECLARE_ERROR

// Abstract application: builds the graph and the widgets, and hands the editor window around.
class KX_EXPORT KX_Apptpl {
 public:
  int32_t editorWidth = 0;
  int32_t editorHeight = 0;

  KX_Apptpl();
  virtual KX_error build() = 0;
  virtual KX_error attachEditor(void* window) = 0;
  virtual KX_error detachEditor() = 0;
  virtual KX_error destroy() = 0;
  virtual ~KX_Apptpl() = default;
};

// The fuzzing build runs the same code on smaller fixed internal sizes (delay rings, the
// largest transform, tap programs), so that its objects are cheap to make by the thousand.
#ifdef TESSEL_FUZZING
inline constexpr bool KX_fuzzing_build = true;
#else
inline constexpr bool KX_fuzzing_build = false;
#endif
constexpr int32_t KX_internal_size(int32_t size, int32_t when_fuzzing) { return KX_fuzzing_build ? when_fuzzing : size; }

// Storage that a command asks for, sized by its arguments: count value-initialised elements,
// or null instead of an exception when the request is beyond the allocation limit or the
// system refuses it. The caller reports the failure and leaves its state as it was.
size_t KX_allocation_limit();
template <class T>
std::unique_ptr<T[]> KX_allocate(uint64_t count) {
  if (count > KX_allocation_limit() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(count)]());
}
// Sets the most bytes one such request may take (1 GiB at start, 256 KiB in the fuzzing build,
// where a large request is to fail at once) and returns the previous limit; tests lower it to
// reach the failure paths of small allocations.
size_t KX_set_allocation_limit(size_t bytes);

