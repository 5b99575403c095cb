// Parameter handlers shared by the block classes. Every block parameter that the audio
// thread reads is an atomic word; one template stores it (relaxed: the next block only needs
// each word whole), runs the recomputation that depends on it, and reports it.
#pragma once

#include <atomic>

#include "KX/Buffer.h"

inline KX_value KX_value_of(int32_t v) { return KX_value::integer(v); }
inline KX_value KX_value_of(float v) { return KX_value::real(v); }
inline KX_value KX_value_of(double v) { return KX_value::real(static_cast<float>(v)); }
inline KX_value KX_value_of(KX_Buffer* v) { return KX_value::address(v); }

// Stores Read(v) into T's atomic Field when a value is given, then runs Then, and reports
// the field.
template <class T, auto Field, auto Read, void (T::*Then)() = nullptr>
KX_value KX_param_word(KX_Object* o, KX_value v) {
  T* self = static_cast<T*>(o);
  auto& field = self->*Field;
  if (v.has_value()) {
    field.store(Read(v), std::memory_order_relaxed);
    if constexpr (Then != nullptr) (self->*Then)();
  }
  return KX_value_of(field.load(std::memory_order_relaxed));
}

// A buffer parameter (`i`, `o`, ...): references that are not buffers store null.
template <class T, std::atomic<KX_Buffer*> T::*Field>
constexpr KX_handler KX_param_buffer = &KX_param_word<T, Field, &KX_read_buffer>;
