#pragma once
// The model cache: one compiled vertex-array file per model number in
// "<support>/model_cache", made by the meshbake compiler from OBJ, SVG and
// KME files whose cache file is missing or out of date.
//
// Each scan writes "_build_commands.txt" whole, as the record of the
// commands, and hands the same commands to one background runner thread,
// which starts meshbake with an argument vector (no shell) and then moves
// its output to the cache name, one command after the other in file order.
// A rescan replaces the commands the runner has not started yet; it never
// starts a second runner.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaRec.h"

namespace zelo {

struct zeloMediaFileRef;

inline constexpr double kNoScaleFactor = 0.98544;
inline constexpr double kPixelsScaleFactor = 0.004106;

struct ModelCommand {
  std::string source;     // the model file
  std::string thumbnail;  // "<cache>/GGG_FFF_NNN.jpg"
  std::string output;     // the cache file
  std::vector<std::string> options;
  std::string optionText;  // the options as the command file shows them
};

std::string ModelCacheFolder();
// "<support>/model_cache/%03d_%03d_%03d_LE.vtxa" (group, folder, file).
std::string ModelCachePath(MediaNumber number);
std::string ModelThumbnailPath(MediaNumber number);

// The compiler options of one model (type, scale, smooth, flip, position,
// modification time M as seconds since 2001-01-01 UTC).
void BuildModelOptions(const std::string& fileName, uint32_t code, const Value* modelInfo, bool modelsFixed,
                       int64_t modSeconds, ModelCommand& command);

// Scan step: makes the cache folder (0777 under the umask) and opens the
// command file anew; false (after the permission alert) when it cannot.
bool OpenModelCommandFile();
// One model file of the walk: decides between the valid cache file and a
// build command. False when the model is skipped.
bool HandleModelFile(MediaRec& rec, const std::string& path, uint32_t code, MediaNumber number);
// Scan step: writes the trailer, closes the file and hands the commands to
// the runner when there are any.
void CloseAndStartModelCommands();
int ModelCommandCount();

// The runner: commands waiting or running; tests wait for it to go idle.
bool WaitForModelCacheRunner(std::chrono::milliseconds timeout);
// At quit: drops the commands not yet started.
void StopModelCacheRunner();
// The compiler to run: "meshbake" in the resources, else beside the program.
std::string MeshbakePath();

}  // namespace zelo
