// The plumbing blocks of the signal graph: clear, copy with strides, combine two buffers
// or a buffer and a constant, clamp from below. None keeps state between samples.
//
// Also what the block classes share: the parameter handler (every block parameter that the
// audio thread may read is an atomic word, set and reported by one template) and the
// buffer access of a one-input block.
#pragma once

#include <algorithm>
#include <atomic>

#include "KX/Fixed.h"

// --- parameter handlers shared by the block classes ---

inline KX_Buffer* KX_read_buffer(const KX_value& v) {
  return static_cast<KX_Buffer*>(static_cast<KX_Object*>(KX_read_object(v)));
}

inline KX_value KX_report(int32_t v) { return KX_value::integer(v); }
inline KX_value KX_report(float v) { return KX_value::real(v); }
inline KX_value KX_report(KX_Buffer* v) { return KX_value::address(static_cast<KX_Object*>(v)); }

// Stores Read(v) into the atomic field of a T when a value is given, then runs Then (the
// coefficient recomputation, if any) and reports the field. Relaxed order: the audio thread
// only needs each word whole.
template <class T, auto Field, auto Read, void (T::*Then)() = nullptr>
KX_value KX_param_word(KX_Object* o, KX_value v) {
  T* self = static_cast<T*>(o);
  if (v.has_value()) {
    (self->*Field).store(Read(v), std::memory_order_relaxed);
    if constexpr (Then != nullptr) (self->*Then)();
  }
  return KX_report((self->*Field).load(std::memory_order_relaxed));
}

template <class T, std::atomic<KX_Buffer*> T::*Field>
constexpr KX_handler KX_param_buffer = &KX_param_word<T, Field, &KX_read_buffer>;

// The samples of a one-input block for this run. The count is the input's length, never
// more than the output holds, so that no setting makes a kernel leave either buffer; a block
// missing a buffer gets null samples and does nothing. (The order of the two accesses cannot
// be seen: each folds only its own buffer's fade.)
struct KX_Io {
  int32_t* out;
  const int32_t* in;
  int32_t n;
};
inline KX_Io KX_access_io(KX_Effect* block, KX_Buffer* in, KX_Buffer* out) {
  int32_t* o = block->access(out);
  const int32_t* i = block->access(in);
  if (!o || !i) return {nullptr, nullptr, 0};
  return {o, i, std::min(in->length(), out->length())};
}

// --- the blocks ---

// Operators of Oper and Koef; mul and div take one operand as a factor with 24 fraction bits.
enum KX_Operator : int32_t { KX_OPER_ADD, KX_OPER_SUB, KX_OPER_MUL, KX_OPER_DIV };

class KX_Effect_Zero : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> output{nullptr};
  void process() override;
};

class KX_Effect_Copy : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<int32_t> input_step{1};
  std::atomic<int32_t> output_step{1};
  void process() override;
};

class KX_Effect_Oper : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input1{nullptr};
  std::atomic<KX_Buffer*> input2{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<int32_t> oper{KX_OPER_ADD};
  void process() override;
};

class KX_Effect_Koef : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<int32_t> oper{KX_OPER_ADD};
  std::atomic<int32_t> k{0};
  void process() override;
};

class KX_Effect_Gtzero : public KX_Effect {
 public:
  std::atomic<KX_Buffer*> input{nullptr};
  std::atomic<KX_Buffer*> output{nullptr};
  std::atomic<int32_t> level{0};
  void process() override;
};

extern const KX_Class_Pair KX_Effect_Zero_class[];
extern const KX_Class_Pair KX_Effect_Copy_class[];
extern const KX_Class_Pair KX_Effect_Oper_class[];
extern const KX_Class_Pair KX_Effect_Koef_class[];
extern const KX_Class_Pair KX_Effect_Gtzero_class[];
