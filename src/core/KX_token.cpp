#include "KX_token.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

enum Class : uint8_t { OTHER, SIGN, ZERO, DIGIT, POINT, EXPONENT, HEX_MARK, HEX_LETTER, END, CLASSES };
enum State : uint8_t { S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, STATES };

constexpr State kTransition[STATES][CLASSES] = {
    //        other sign zero digit point exp  hexmk hexlt end
    /* S0  */ {S11, S1,  S2,  S5,   S7,   S11, S11,  S11,  S11},
    /* S1  */ {S11, S11, S6,  S6,   S7,   S11, S11,  S11,  S11},
    /* S2  */ {S11, S11, S5,  S5,   S7,   S8,  S3,   S11,  S5},
    /* S3  */ {S11, S11, S4,  S4,   S11,  S4,  S11,  S4,   S11},
    /* S4  */ {S11, S11, S4,  S4,   S11,  S4,  S11,  S4,   S4},
    /* S5  */ {S11, S11, S5,  S5,   S7,   S8,  S11,  S11,  S5},
    /* S6  */ {S11, S11, S6,  S6,   S7,   S8,  S11,  S11,  S6},
    /* S7  */ {S11, S11, S7,  S7,   S11,  S8,  S11,  S11,  S7},
    /* S8  */ {S11, S9,  S10, S10,  S11,  S11, S11,  S11,  S11},
    /* S9  */ {S11, S11, S10, S10,  S11,  S11, S11,  S11,  S11},
    /* S10 */ {S11, S11, S10, S10,  S11,  S11, S11,  S11,  S7},
    /* S11 */ {S11, S11, S11, S11,  S11,  S11, S11,  S11,  S11},
};

struct ClassTable {
  uint8_t of[256];

  explicit ClassTable(const char* separators) {
    for (uint8_t& c : of) c = OTHER;
    of[static_cast<uint8_t>('+')] = of[static_cast<uint8_t>('-')] = SIGN;
    of[static_cast<uint8_t>('0')] = ZERO;
    for (char c = '1'; c <= '9'; ++c) of[static_cast<uint8_t>(c)] = DIGIT;
    of[static_cast<uint8_t>('.')] = POINT;
    of[static_cast<uint8_t>('E')] = of[static_cast<uint8_t>('e')] = EXPONENT;
    of[static_cast<uint8_t>('X')] = of[static_cast<uint8_t>('x')] = HEX_MARK;
    for (char c : {'A', 'B', 'C', 'D', 'F', 'a', 'b', 'c', 'd', 'f'}) of[static_cast<uint8_t>(c)] = HEX_LETTER;
    of[0] = END;
    for (const char* s = separators; s && *s; ++s) of[static_cast<uint8_t>(*s)] = END;
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decimal literals beyond 32 bits saturate, as the C library's strtoul and strtol do
// on the 32-bit target: unsigned to 4294967295, signed to the int32 limits.
uint32_t read_unsigned(const char* s, const char* end) {
  uint64_t v = 0;
  for (; s < end; ++s) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*s - '0'), UINT32_MAX);
  return static_cast<uint32_t>(v);
}

int32_t read_signed(const char* s, const char* end) {
  bool negative = *s == '-';
  uint64_t magnitude = read_unsigned(s + 1, end);
  if (negative) return magnitude >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

uint32_t read_hex(const char* s, const char* end) {
  uint64_t v = 0;
  for (; s < end; ++s) v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(hex_digit(*s)), UINT32_MAX);
  return static_cast<uint32_t>(v);
}

// The power of ten of the first non-zero digit of a decimal float token (digits, a point,
// an exponent), which is negative exactly when the number is below 1. Only asked for a number
// beyond the double range, which has a non-zero digit.
int64_t leading_power(const char* s, const char* end) {
  const char* digits_end = s;
  while (digits_end < end && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
  int64_t power = (digits_end - s) - 1;  // of the digit at s
  int64_t lead = 0;
  const char* p = s;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') continue;
    if (*p != '0') {
      lead = power;
      break;
    }
    --power;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  if (p == end) return lead;
  ++p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  int64_t exponent = 0;
  for (; p < end; ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t{1} << 40);
  return lead + (negative ? -exponent : exponent);
}

// Locale-independent, so that a host's locale never changes how "0.707" reads.
float read_float(const char* s, const char* end) {
  const bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  double v = 0.0;
  const auto [stop, error] = std::from_chars(s, end, v);
  (void)stop;
  // A lone point reads no digits: +0 whatever the sign, so no raw word turns non-zero.
  if (error == std::errc::invalid_argument) return 0.0f;
  // Beyond the double range: too large reads as infinity, too small as zero, like strtod.
  if (error == std::errc::result_out_of_range)
    v = leading_power(s, end) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  return static_cast<float>(negative ? -v : v);
}

}  // namespace

KX_value KX_next_token(const char* text, int32_t* position, const char* separators) {
  static const ClassTable classes(separators);

  const int32_t start = position ? *position : 0;
  int32_t at = start;
  State state = S0;
  for (;; ++at) {
    uint8_t c = classes.of[static_cast<uint8_t>(text[at])];
    state = kTransition[state][c];
    if (c == END) break;
  }
  if (position) *position = at;

  const char* first = text + start;
  const char* end = text + at;
  switch (state) {
    case S5: return KX_value::integer(static_cast<int32_t>(read_unsigned(first, end)));
    case S6: return KX_value::integer(read_signed(first, end));
    case S4: {
      KX_value v = KX_value::address(nullptr);
      v.value.p = reinterpret_cast<void*>(static_cast<uintptr_t>(read_hex(first + 2, end)));
      return v;
    }
    case S7: return KX_value::real(read_float(first, end));
    default: return KX_value::text(first);
  }
}

bool KX_token_equal(const char* a, const char* b) {
  auto end = [](char c) { return c == 0 || c == ' '; };
  for (; *a == *b; ++a, ++b)
    if (end(*a)) return true;
  return end(*a) && end(*b);  // a blank ends a name as the text's end does
}
