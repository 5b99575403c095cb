// Tokenizer of the command language: one token at a time, classified by a table-driven
// automaton into integer, hexadecimal word, float or text.
#pragma once

#include "KX_core.h"

// Reads the token starting at *position (or at 0 when position is null) and stores the index
// of the ending separator or terminating zero back into *position. The separator set is read
// on the first call only; the interpreter always passes a single blank.
KX_value KX_next_token(const char* text, int32_t* position = nullptr, const char* separators = " ");

// True when the names a and b, each ending at its first blank or at the end of its text,
// are equal byte for byte.
bool KX_token_equal(const char* a, const char* b);
