// The fifteen factory presets in the 212-byte preset format, from the preset table file
// (resources/presets.csv), one resource per preset of the application's table.
#pragma once

#include <string>

#include "Encode.h"

std::vector<Resource> factory_presets(const std::string& path);
