#pragma once
// State of one compiler run: the settings from the command line, the input
// bytes, the line reader, the error count and the console output. Everything
// here lives for one run only.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meshbake {

constexpr const char* kVersion = "v1.3";
constexpr int kDefaultDetail = 8;
constexpr size_t kMaxLineChars = 65534;  // longer lines are cut

enum class FileType { None, Obj, Svg, Kme };

struct Settings {
  std::string inputPath;
  std::string outputPath = "meshbake.out";
  std::string thumbnailPath;
  std::optional<std::string> cLabel;
  FileType fileType = FileType::None;
  bool quiet = false;
  bool verbose = false;
  bool centre = false;
  bool normalise = false;
  bool flatten = false;
  bool smooth = false;
  float scale = 0.0f;  // 0: none
  int detail = kDefaultDetail;
  std::optional<std::array<float, 3>> origin;
  bool swapYZ = false;
  bool autoNormals = true;
  std::optional<std::string> modificationTime;
};

// Thrown when the vertex array or the list area cannot grow: the run ends at
// once and writes nothing.
struct FatalMemoryError {};

class Run {
 public:
  explicit Run(std::FILE* out) : out_(out) {}

  Settings settings;
  int errors = 0;

  // Console output: print always, info unless quiet.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void flush() { std::fflush(out_); }
  std::FILE* out() const { return out_; }

  // Input the readers see (the whole file, or a container's data).
  void setInput(std::span<const uint8_t> input) {
    input_ = input;
    readPos_ = 0;
  }
  std::span<const uint8_t> input() const { return input_; }

  // Next line of the input, cut at kMaxLineChars; false once exhausted.
  bool readLine(std::string_view& line);
  int lineNumber() const { return lineNumber_; }
  // The line last returned by readLine.
  std::string_view currentLine() const { return currentLine_; }

  void reportInputError(const char* message);
  // A model that gave no geometry at all ("faces", "shapes").
  void reportNoGeometry(const char* what);
  void reportModeChange(const char* message, uint32_t newMode, uint32_t currentMode, int kind);

 private:
  std::FILE* out_;
  std::span<const uint8_t> input_;
  size_t readPos_ = 0;
  int lineNumber_ = 0;
  std::string_view currentLine_;
};

}  // namespace meshbake
