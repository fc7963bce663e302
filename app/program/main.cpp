// ZeloPlayer's entry: the program runs, then the process ends.
//
// The process ends without running static destructors: the player threads,
// their file thread, the worker pool and the GPU driver's threads are
// detached and still running at this point, and destroying the statics they
// use (the player engine's services, the log's state, the media tables)
// under them made the process crash at quit. Everything that must reach a
// file was written by the terminate path and the program's shutdown.
// A relaunch replaces the process image at the very end, with the arguments
// and environment the process was started with.
#include <unistd.h>

#include <cstdio>

#include "app/ProcessLifecycle.h"
#include "app/program/ZeloPlayerProgram.h"

int main(int argc, char** argv) {
  zelo::RecordProcessImage(argc, argv, environ);
  const int rc = RunZeloPlayer(argc, argv);
  std::fflush(nullptr);
  zelo::RelaunchInPlace();
  _exit(rc);
}
