// Every picture and film strip of the catalogue, drawn in one palette and one type face.
#pragma once

#include "Encode.h"
#include "Type.h"

std::vector<Resource> draw_artwork(const Type_Face& face);
