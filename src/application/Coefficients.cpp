#include "application/Coefficients.h"

#include <cmath>

namespace {

constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
constexpr long double kLn10 = 2.302585092994045684017991454684364208L;

}  // namespace

long double KX_exp(long double x) {
  if (x != x) return x;
  if (x > 11356.0L) return HUGE_VALL;
  if (x < -11400.0L) return 0.0L;
  // x = k ln 2 + r with |r| <= ln 2 / 2, split once more by 2^-4 so the series is short:
  // e^r = (e^(r/16))^16, four squarings (each doubles the relative error).
  const long double k = std::floor(x / kLn2 + 0.5L);
  const long double r = (x - k * kLn2) / 16.0L;
  long double term = 1.0L, sum = 1.0L;
  for (int n = 1; n <= 14; ++n) {
    term *= r / n;
    sum += term;
  }
  for (int i = 0; i < 4; ++i) sum *= sum;
  return std::ldexp(sum, static_cast<int>(k));
}

float KX_dB(long double v) {
  return static_cast<float>(KX_exp(kLn10 * v * 0.05L));
}
