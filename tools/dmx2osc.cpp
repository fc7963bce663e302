// The DMX-to-OSC converter on its own: dmx2osc -file <config> [-iface <address>].
#include "control/Dmx2Osc.h"
#include "core/LogPrintf.h"

int main(int argc, char** argv) {
  // Each log line reaches a file or a pipe as it is written.
  LineBufferStandardOutput();
  return zelo::Dmx2OscCommandLine(argc, argv);
}
