// KX_Pic, the picture class that windows and widgets instantiate: a DIB section with a
// memory device context on Windows, plain heap pixels elsewhere.
#pragma once

#include "KX/Pic/Base.h"

#ifdef _WIN32
#include "KX/Pic/Win32.h"
template <class TPix>
class KX_Pic : public KX_Pic_Win32<TPix> {};
#else
template <class TPix>
class KX_Pic : public KX_Pic_Base<TPix> {};
#endif

using KX_Picture = KX_Pic_Base<KX_Pix_A32>;  // what drawing operations take as their target
