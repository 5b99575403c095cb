// Source of the built-in font: every character 32..126 of the type face at the text
// widget's pixel sizes, regular and bold, as coverage bitmaps.
#pragma once

#include <string>

#include "Type.h"

std::string font_source(const Type_Face& face);
