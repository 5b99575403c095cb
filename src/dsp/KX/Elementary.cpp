#include "KX/Elementary.h"

#include <cstring>
#include <type_traits>

#include "KX/Cpu.h"

namespace {

constexpr std::memory_order relaxed = std::memory_order_relaxed;

// --- the operators, as types so that each (operator, mode) pair gets its own loop ---

// Without branches, so that the loop vectorises.
struct Sat_add {
  static int32_t op(int32_t a, int32_t b) {
    return static_cast<int32_t>(KX_sadd_bits(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
  }
};
struct Wrap_add {
  static int32_t op(int32_t a, int32_t b) { return KX_wadd(a, b); }
};
struct Wrap_sub {
  static int32_t op(int32_t a, int32_t b) { return KX_wsub(a, b); }
};
// P = a * b exact, shifted right by 24, saturated to 32 bits. Baseline x86 has no signed
// 32x32->64 vector multiply, but it has the unsigned one: the upper half of the unsigned
// product, less b where a is negative and a where b is negative, is that of the signed one.
// Kept to 32-bit lanes this way, the loops vectorise. A factor within +-2^24 (exclusive), a
// gain below one, cannot carry P >> 24 out of 32 bits: then Saturates is false and the test
// is left out.
template <bool Saturates>
struct Mul24 {
  static int32_t op(int32_t a, int32_t b) {
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    const uint64_t product = uint64_t{ua} * ub;
    const uint32_t lo = static_cast<uint32_t>(product);
    const uint32_t a_negative = static_cast<uint32_t>(a >> 31), b_negative = static_cast<uint32_t>(b >> 31);
    const uint32_t hi = static_cast<uint32_t>(product >> 32) - (ub & a_negative) - (ua & b_negative);
    const int32_t y = static_cast<int32_t>((hi << 8) | (lo >> 24));
    if constexpr (!Saturates) return y;
    const bool fits = ((hi + (1u << 23)) >> 24) == 0;  // bits 55 to 63 of P all alike
    const int32_t saturated = (static_cast<int32_t>(hi) >> 31) ^ INT32_MAX;
    return fits ? y : saturated;
  }
  // The same on eight lanes, from signed products (AVX2 has the signed multiply).
  template <class Isa, class B>
  static KX_v8i op(Isa isa, const KX_v8i& a, const B& b) {
    const KX_Products product = KX_products(isa, a, b);
    const KX_v8u y = product.bits<24>();
    if constexpr (!Saturates) return reinterpret_cast<KX_v8i>(y);
    const KX_v8u hi = product.bits<32>();
    const KX_v8i fits = ((hi + (1u << 23)) >> 24) == 0;  // all ones or zero
    const KX_v8i saturated = (reinterpret_cast<KX_v8i>(hi) >> 31) ^ INT32_MAX;
    return (reinterpret_cast<KX_v8i>(y) & fits) | (saturated & ~fits);
  }
};
// a * 2^24 / b on magnitudes each raised by one, so that a zero divisor cannot fault; zero
// counts as negative. Quotients that would reach 2^31 saturate.
struct Div24 {
  static uint32_t magnitude(int32_t v, bool& negative) {
    if (v > 0) return static_cast<uint32_t>(v) + 1u;
    negative = !negative;
    return 0u - static_cast<uint32_t>(v) + 1u;
  }
  static int32_t op(int32_t a, int32_t b) {
    bool negative = false;
    const uint32_t A = magnitude(a, negative);
    const uint32_t B = magnitude(b, negative);
    if ((A >> 7) >= B) return negative ? INT32_MIN : INT32_MAX;
    const auto q = static_cast<int32_t>(KX_divide_narrow(uint64_t{A} << 24, B));  // below 2^31 here
    return negative ? -q : q;
  }
};

const char* const kOperNames[] = {"add", "sub", "mul", "div"};

// Calls body(Op{}) with the operator's type; Oper saturates its add, Koef wraps. small_factor
// says the second operand is a constant within +-2^24.
template <class Add, class Body>
void with_operator(int32_t oper, bool small_factor, Body&& body) {
  switch (oper) {
    case KX_OPER_SUB: body(Wrap_sub{}); break;
    case KX_OPER_MUL: small_factor ? body(Mul24<false>{}) : body(Mul24<true>{}); break;
    case KX_OPER_DIV: body(Div24{}); break;
    default: body(Add{}); break;
  }
}

// The second operand: Oper's samples or Koef's constant, one at a time or eight.
struct Second_samples {
  const int32_t* x;
  int32_t operator()(int32_t j) const { return x[j]; }
  KX_v8i lanes(int32_t j) const {
    KX_v8i v;
    std::memcpy(&v, x + j, sizeof v);
    return v;
  }
  static bool small() { return false; }
};
struct Second_constant {
  int32_t k;
  int32_t operator()(int32_t) const { return k; }
  int32_t lanes(int32_t) const { return k; }
  bool small() const { return k > -(1 << 24) && k < (1 << 24); }
};

// out[j] = mode(out[j], a[j] op b(j)) for j below n: the one kernel of Oper and Koef. An
// operator with an eight-lane form takes it where the body is compiled for AVX2.
template <class Add, class Second>
void combine(int32_t mode, int32_t oper, int32_t* out, const int32_t* a, Second b, int32_t n) {
  KX_with_mode(mode, [&](auto M) {
    with_operator<Add>(oper, b.small(), [&](auto O) {
      KX_dispatch([=](auto isa) {
        int32_t j = 0;
        if constexpr (isa.avx2 && requires { O.op(isa, KX_v8i{}, b.lanes(0)); })
          for (; j + 8 <= n; j += 8) {
            KX_v8i x, o;
            std::memcpy(&x, a + j, sizeof x);
            std::memcpy(&o, out + j, sizeof o);
            const KX_v8i y = O.op(isa, x, b.lanes(j));
            for (int i = 0; i < 8; ++i) o[i] = M.put(o[i], y[i]);
            std::memcpy(out + j, &o, sizeof o);
          }
        for (; j < n; ++j) out[j] = M.put(out[j], O.op(a[j], b(j)));
      });
    });
  });
}

template <class T>
KX_value param_oper(KX_Object* o, KX_value v) {
  std::atomic<int32_t>& oper = static_cast<T*>(o)->oper;
  const int index = KX_read_keyword(v, kOperNames, KX_OPER_DIV + 1);
  if (index >= 0) oper.store(index, relaxed);  // an unknown name leaves it unchanged
  return KX_value::text(kOperNames[oper.load(relaxed)]);
}

// Koef's k: the raw word as a float v, scaled to v / 127 * 2^31; values of 127 and more
// keep the low 32 bits of the integer, as the stored pattern always has.
int32_t read_koef(const KX_value& v) {
  return static_cast<int32_t>(KX_truncate_bits(KX_read_raw_float(v) / 127.0L * 2147483648.0L));
}

}  // namespace

void KX_Effect_Zero::process() {
  KX_Buffer* o = output.load(relaxed);
  int32_t* out = access(o);
  if (!out) return;
  std::fill_n(out, o->length(), 0);  // a count below 1 fills nothing
}

void KX_Effect_Copy::process() {
  KX_Buffer* ib = input.load(relaxed);
  KX_Buffer* ob = output.load(relaxed);
  const int32_t* in = access(ib);
  int32_t* out = access(ob);
  const int32_t m = mode.load(relaxed);
  if (!in || !out || (in == out && m == SET)) return;
  // Steps below 1 would divide by zero or walk out of the buffers backwards: such a
  // copy does nothing. Otherwise the count follows the input and is clamped so that the
  // last output index stays inside the output.
  const int32_t is = input_step.load(relaxed);
  const int32_t os = output_step.load(relaxed);
  if (is <= 0 || os <= 0) return;
  const int32_t out_length = ob->length();
  const int32_t n = std::min(ib->length() / is, out_length > 0 ? (out_length - 1) / os + 1 : 0);
  // In order of j: input and output may be the same samples. Unit steps, the common case,
  // get a loop of their own that the compiler can vectorise.
  const auto copy = [=](auto M, auto in_step, auto out_step) {
    for (int32_t j = 0; j < n; ++j) out[j * out_step] = M.put(out[j * out_step], in[j * in_step]);
  };
  KX_with_mode(m, [&](auto M) {
    if (is == 1 && os == 1) KX_dispatch([=](auto) { copy(M, std::integral_constant<int32_t, 1>{}, std::integral_constant<int32_t, 1>{}); });
    else copy(M, is, os);
  });
}

void KX_Effect_Oper::process() {
  KX_Buffer* ob = output.load(relaxed);
  KX_Buffer* b2 = input2.load(relaxed);
  KX_Buffer* b1 = input1.load(relaxed);
  int32_t* out = access(ob);
  const int32_t* x2 = access(b2);
  const int32_t* x1 = access(b1);
  if (!out || !x1 || !x2) return;
  const int32_t n = std::min({b1->length(), b2->length(), ob->length()});  // never past a shorter buffer
  combine<Sat_add>(mode.load(relaxed), oper.load(relaxed), out, x1, Second_samples{x2}, n);
}

void KX_Effect_Koef::process() {
  const KX_Io io = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  if (!io.out) return;
  const int32_t factor = k.load(relaxed);
  combine<Wrap_add>(mode.load(relaxed), oper.load(relaxed), io.out, io.in, Second_constant{factor}, io.n);
}

void KX_Effect_Gtzero::process() {
  const auto [out, in, n] = KX_access_io(this, input.load(relaxed), output.load(relaxed));
  const int32_t l = level.load(relaxed);
  KX_dispatch([=](auto) {
    for (int32_t j = 0; j < n; ++j) out[j] = std::max(in[j], l);  // whatever the mode
  });
}

const KX_Class_Pair KX_Effect_Zero_class[] = {
    KX_factory_pair<KX_Effect_Zero>(),
    {"o", KX_param_buffer<KX_Effect_Zero, &KX_Effect_Zero::output>},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Copy_class[] = {
    KX_factory_pair<KX_Effect_Copy>(),
    {"i", KX_param_buffer<KX_Effect_Copy, &KX_Effect_Copy::input>},
    {"o", KX_param_buffer<KX_Effect_Copy, &KX_Effect_Copy::output>},
    {"is", &KX_param_word<KX_Effect_Copy, &KX_Effect_Copy::input_step, &KX_read_raw_int>},
    {"os", &KX_param_word<KX_Effect_Copy, &KX_Effect_Copy::output_step, &KX_read_raw_int>},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Oper_class[] = {
    KX_factory_pair<KX_Effect_Oper>(),
    {"i1", KX_param_buffer<KX_Effect_Oper, &KX_Effect_Oper::input1>},
    {"i2", KX_param_buffer<KX_Effect_Oper, &KX_Effect_Oper::input2>},
    {"o", KX_param_buffer<KX_Effect_Oper, &KX_Effect_Oper::output>},
    {"oper", &param_oper<KX_Effect_Oper>},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Koef_class[] = {
    KX_factory_pair<KX_Effect_Koef>(),
    {"i", KX_param_buffer<KX_Effect_Koef, &KX_Effect_Koef::input>},
    {"o", KX_param_buffer<KX_Effect_Koef, &KX_Effect_Koef::output>},
    {"oper", &param_oper<KX_Effect_Koef>},
    {"k", &KX_param_word<KX_Effect_Koef, &KX_Effect_Koef::k, &read_koef>},
    KX_base_pair(KX_Effect_class),
};

const KX_Class_Pair KX_Effect_Gtzero_class[] = {
    KX_factory_pair<KX_Effect_Gtzero>(),
    {"i", KX_param_buffer<KX_Effect_Gtzero, &KX_Effect_Gtzero::input>},
    {"o", KX_param_buffer<KX_Effect_Gtzero, &KX_Effect_Gtzero::output>},
    {"l", &KX_param_word<KX_Effect_Gtzero, &KX_Effect_Gtzero::level, &KX_read_truncated>},
    KX_base_pair(KX_Effect_class),
};
