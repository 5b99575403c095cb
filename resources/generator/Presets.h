// The fifteen factory presets in the 212-byte preset format.
#pragma once

#include "Encode.h"

std::vector<Resource> factory_presets();
