// The maths that turns parameter values into block settings. The C libraries of the targets
// round exp() differently, and a setting one bit apart changes every sample after it, so the
// exponential is our own: basic operations in extended precision only, then one rounding to
// single precision. Every target then sends the blocks the same bits.
#pragma once

// e^x in extended precision, to about one unit in the last place for |x| < 11000.
long double KX_exp(long double x);

// 10^(v / 20), computed as exp(ln 10 * v * 0.05), rounded to single precision.
float KX_dB(long double v);

// exp(x) rounded to single precision.
inline float KX_expf(long double x) { return static_cast<float>(KX_exp(x)); }
