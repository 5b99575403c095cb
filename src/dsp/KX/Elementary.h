// The plumbing blocks of the signal graph: clear, copy with strides, combine two buffers
// or a buffer and a constant, clamp from below. None keeps state between samples.
#pragma once

#include <algorithm>
#include <atomic>

#include "KX/Effect.h"
#include "KX/Fixed.h"
#include "KX/Param.h"

// Operators of Oper and Koef; mul and div take one operand as a factor with 24 fraction bits.
enum KX_Operator : int32_t { KX_OPER_ADD, KX_OPER_SUB, KX_OPER_MUL, KX_OPER_DIV };

// The mul operator: a * b / 2^24, exact, rounded down and saturated to 32 bits (as a sample
// at a time; Koef and Oper vectorise the same arithmetic).
inline int32_t KX_mul24(int32_t a, int32_t b) { return KX_sat((int64_t{a} * b) >> 24); }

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
