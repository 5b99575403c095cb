// The output modes of a processing block: how its result meets what its output buffer holds
// (set, add, subtract, set negated, add negated, subtract from the result).
#pragma once

#include <cstdint>

struct KX_Mode {
  enum Value : int32_t { SET, ADD, SUB, STN, ADN, SBN, MODES };
};
