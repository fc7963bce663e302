// The DMX-to-OSC converter on its own: dmx2osc -file <config> [-iface <address>].
#include "control/Dmx2Osc.h"

int main(int argc, char** argv) {
  return zelo::Dmx2OscCommandLine(argc, argv);
}
