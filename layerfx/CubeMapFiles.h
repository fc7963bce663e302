#pragma once
// Colour look-up tables: numbered ".cube" text files in "plugins/cubemaps" of
// the support folder, loaded into one table keyed by number (0..255). Effect
// slots pick a table by number and hand its samples to the colour-cube filter.
// The media scan reloads the folder at its end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelo {

// One loaded cube: N × N × N samples of four floats (red, green, blue, alpha
// = 1), red changing fastest as in the file. Immutable once loaded; slots keep
// a reference, so a reload never frees a cube in use.
class ZeloCubeMapFile {
 public:
  static constexpr int kMinDimension = 2;
  static constexpr int kMaxDimension = 128;

  // Reads the file; false (logged) when it has no valid "LUT_3D_SIZE" or
  // cannot be read.
  bool loadWithFileAtPath(const std::string& path);

  const std::vector<float>& data() const { return data_; }
  int dim() const { return dim_; }
  const std::string& name() const { return name_; }

 private:
  std::vector<float> data_;
  int dim_ = 0;
  std::string name_;
};

// The table number of a cube file name (its leading integer, 0 when it has
// none); -1 when it is negative or above 255.
int CubeMapNumberOfName(const std::string& fileName);

// Builds a new table from the folder and puts it in place of the old one in
// one step, so a look-up during the reload still finds the old tables.
void RescanCubeMapFiles();
// The cube of a table number, or none.
std::shared_ptr<const ZeloCubeMapFile> CubeMapFileForNumber(int number);

}  // namespace zelo
