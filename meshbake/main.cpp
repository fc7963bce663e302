// meshbake: compiles OBJ, SVG and KME model files into vertex-array files.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: meshbake <input> [options]\n");
    return 2;
  }
  std::fprintf(stderr, "meshbake: model compilation is not built yet\n");
  return 1;
}
