/*
 * Builds image-remap trees from the inside out: controls go into a rectangle screen, screens into
 * a configuration, and configurations into a tree beside the universe list. Most numbers are
 * stored as text, while the scale and gains of the tree are real numbers. Separate helpers run
 * Python scripts and capture standard output, whose text can then be searched for repeated
 * fragments. The functions are inline so that several test sources can include them.
 */
#pragma once
// Builders of image-remap data for the tests, Python's plistlib as the
// independent reader and writer of files, and the log as a test sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PropertyList.h"
#include "core/Value.h"
#include "core/tests/Interop.h"
#include "testkit/TempDir.h"

namespace remaptest {

using zelo::Value;

// std::to_string writes a double with six decimals, so a scale of 0.5 is stored as "0.500000" and
// anything finer is rounded away.
inline Value Control(int parameter, double scale, double offset, int format = 2, int address = 0,
                     int universe = 0) {
  return Value::dictionary({{"name", "c"},
                            {"parameter", std::to_string(parameter)},
                            {"scale", std::to_string(scale)},
                            {"offset", std::to_string(offset)},
                            {"format", std::to_string(format)},
                            {"address", std::to_string(address)},
                            {"universe", std::to_string(universe)},
                            {"layerstride", "0"},
                            {"min_max", "{0, 0}"}});
}

inline Value RectScreen(const std::string& active, const std::string& tex = "{{0, 0}, {0, 0}}",
                        std::vector<Value> controls = {}, bool ortho = true) {
  return Value::dictionary({{"name", "screen"},
                            {"ortho", ortho ? "1" : "0"},
                            {"activeRect", active},
                            {"texRect", tex},
                            {"controls", Value(zelo::Array(controls.begin(), controls.end()))}});
}

// Unlike RectScreen this sets no activeRect, texRect or controls; the shape comes from the vertex
// strings, which are stored unchecked so that malformed ones can be passed too.
inline Value VertexScreen(std::vector<std::string> vertices, int tmode, bool ortho = true) {
  zelo::Array v;
  for (auto& s : vertices) v.emplace_back(s);
  return Value::dictionary(
      {{"name", "fan"}, {"ortho", ortho ? "1" : "0"}, {"tmode", std::to_string(tmode)}, {"vertices", Value(v)}});
}

inline Value Configuration(std::vector<Value> screens, const std::string& texSize = "{200, 100}",
                           const std::string& displaySize = "{800, 600}") {
  return Value::dictionary({{"name", "conf"},
                            {"texSize", texSize},
                            {"displaySize", displaySize},
                            {"screens", Value(zelo::Array(screens.begin(), screens.end()))}});
}

inline Value Tree(std::vector<Value> configurations, std::vector<std::string> universes = {"0"}) {
  zelo::Array u;
  for (auto& s : universes) u.emplace_back(s);
  return Value::dictionary({{"scale3D", 1.0},
                            {"texGain", 1.0},
                            {"posnGain", 1.0},
                            {"universes", Value(u)},
                            {"configurations", Value(zelo::Array(configurations.begin(), configurations.end()))}});
}

// Runs a Python script with the arguments; its status and output.
inline interop::Run Python(const testkit::TempDir& dir, const std::string& script,
                           std::vector<std::string> args = {}) {
  // After -c the script sees args from sys.argv[1] on.
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return interop::run(argv, dir);
}

// What the code under test logs to standard output while it lives.
class LogCapture {
 public:
  // GoogleTest allows one capture of standard output at a time, so two of these must not overlap.
  LogCapture() { testing::internal::CaptureStdout(); }
  ~LogCapture() {
    // Without a take() the capture must still be ended here, or standard output would stay
    // redirected for later tests; the text is dropped.
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  // Ends the capture as well as returning its text, so call it once; later output is no longer
  // caught.
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

inline int Count(const std::string& text, const std::string& fragment) {
  int n = 0;
  // Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

}  // namespace remaptest
