#pragma once
// The program on an X server of a test's own: its output windows placed
// apart, the window of the show output found by the line its presenter
// logs, and that window dumped with xwd (x11-apps) and read back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/MainRoadFixture.h"
#include "testkit/XServer.h"

namespace mainroad {

// Start-up on X under a loaded machine (and the sanitizers) is slow.
inline constexpr auto kXStartLimit = std::chrono::seconds(180);

// The screen both output windows fit on side by side and one above the other.
inline constexpr const char* kXScreen = "3900x2200x24";

// Why a dump cannot be made here, or "" when xwd is installed.
inline std::string XwdMissing() {
  return RunCommand({"sh", "-c", "command -v xwd >/dev/null"}) == 0 ? "" : "xwd (package x11-apps) is not installed";
}

// The program's environment on that server: Qt and EGL through X.
inline std::vector<std::string> XProgramEnvironment(const testkit::XServer& x) {
  return {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "EGL_PLATFORM=x11"};
}

// An XWD dump of one window: 32-bit pixels, as Xvfb's 24-bit screen gives.
struct WindowDump {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

inline std::optional<WindowDump> ReadXwd(const std::string& bytes, std::string* why) {
  auto word = [&](size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + i * 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  if (bytes.size() < 100) {
    *why = "no XWD header";
    return std::nullopt;
  }
  const uint32_t headerSize = word(0), version = word(1), format = word(2);
  const uint32_t width = word(4), height = word(5), byteOrder = word(7), bitsPerPixel = word(11);
  const uint32_t bytesPerLine = word(12), colours = word(19);
  if (version != 7 || format != 2 || bitsPerPixel != 32) {
    *why = "XWD of version " + std::to_string(version) + ", format " + std::to_string(format) + ", " +
           std::to_string(bitsPerPixel) + " bits a pixel";
    return std::nullopt;
  }
  const size_t data = size_t(headerSize) + size_t(colours) * 12;
  if (width == 0 || height == 0 || bytesPerLine < width * 4 ||
      data + size_t(bytesPerLine) * height > bytes.size()) {
    *why = "XWD image does not fit its file";
    return std::nullopt;
  }
  WindowDump d;
  d.width = width;
  d.height = height;
  d.pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p =
          reinterpret_cast<const uint8_t*>(bytes.data()) + data + size_t(y) * bytesPerLine + x * 4;
      d.pixels[size_t(y) * width + x] = byteOrder == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                                       : (uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
  return d;
}

// Without a window manager the windows open where their saved frames say:
// the preview of mix 001 below the show output of mix 002 and the player
// window beside it, so that none covers another on the screen a dump reads.
inline bool PlaceOutputWindowsApart(const fs::path& home) {
  const fs::path defaults = home / "config/ZeloPlayer/ZeloPlayer.plist";
  fs::create_directories(defaults.parent_path());
  return zelo::writePropertyListFile(
      zelo::Value::dictionary({{"zelo_metal_window_001", zelo::Value("{{0, 1100}, {3860, 1080}}")},
                               {"zelo_metal_window_002", zelo::Value("{{0, 0}, {1920, 1080}}")},
                               {"zelo_player_window_position", zelo::Value("{{1940, 30}, {1180, 750}}")}}),
      defaults, zelo::PlistFormat::Xml);
}

// The X window of mix 002: the last one its presenter named (the screens
// are rebuilt at start-up, each time with new windows); "" before any.
inline std::string ShowOutputWindowId(const std::string& log) {
  const std::regex line(
      "output window of mix 002 '[^']*' presents through a shared GL context \\(X window (0x[0-9a-f]+)\\)");
  std::string xid;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    xid = (*it)[1].str();
  return xid;
}

// The window dumped into file and read; none, with the reason, on failure.
inline std::optional<WindowDump> DumpWindow(const std::string& display, const std::string& xid, const fs::path& file,
                                            std::string* why) {
  if (RunCommand({"xwd", "-display", display, "-id", xid, "-silent", "-out", file.string()}) != 0) {
    *why = "xwd failed";
    return std::nullopt;
  }
  return ReadXwd(testkit::readFile(file), why);
}

}  // namespace mainroad
