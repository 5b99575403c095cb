// Without the Windows wave interface the wave runtime streams through a simulated device that
// keeps real time, plays into nothing and records a counting byte pattern.
#include "sim/KX_Wave_Sim.h"

KX_Wave* KX_Wave::platform() {
  static KX_Wave_Sim device;
  return &device;
}
