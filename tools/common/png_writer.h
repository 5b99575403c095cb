// Pictures as PNG files (8 bits per channel, with alpha), for the tools that show the editor
// and its artwork.
#pragma once

#include <cstdio>
#include <string>

#include "KX/Pic/Pic.h"

// Writes the picture to the open file, which stays open; the empty text when all of it
// reached the file, else what went wrong.
std::string write_png(const KX_Picture& picture, std::FILE* file);
