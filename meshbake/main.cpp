// meshbake: compiles OBJ, SVG and KME model files into vertex-array files.
#include <string>
#include <vector>

#include "meshbake/Meshbake.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return meshbake::runMeshbake(args, stdout);
}
