// Without the Windows registry and COM no driver is installed unless a program adds a
// simulated one to this list.
#include "sim/KX_Asio_Sim.h"

KX_Asio_Host* KX_Asio_Host::platform() {
  static KX_Asio_Sim_Host host;
  return &host;
}
