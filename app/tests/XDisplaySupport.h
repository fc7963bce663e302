#pragma once
// The program on an X server of a test's own: its output windows placed
// apart, the window of the show output found by the line its presenter
// logs, and that window dumped with xwd (x11-apps) and read back; the
// operator (testkit/XInput.h) at the main window's preference tab.
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/MainRoadFixture.h"
#include "testkit/XInput.h"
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
// the frames of the two output windows (and, where given, the player
// window's) in the user defaults, as the program saves them
// ("{{x, y}, {width, height}}", top-left origin).
inline bool PlaceOutputWindows(const fs::path& home, const char* mix001, const char* mix002,
                               const char* playerWindow = nullptr) {
  const fs::path defaults = home / "config/ZeloPlayer/ZeloPlayer.plist";
  fs::create_directories(defaults.parent_path());
  zelo::Value d = zelo::Value::dictionary({{"zelo_metal_window_001", zelo::Value(mix001)},
                                           {"zelo_metal_window_002", zelo::Value(mix002)}});
  if (playerWindow) d.set("zelo_player_window_position", zelo::Value(playerWindow));
  return zelo::writePropertyListFile(d, defaults, zelo::PlistFormat::Xml);
}
// The preview of mix 001 below the show output of mix 002 and the player
// window beside it, so that none covers another on the screen a dump reads.
inline bool PlaceOutputWindowsApart(const fs::path& home) {
  return PlaceOutputWindows(home, "{{0, 1100}, {3860, 1080}}", "{{0, 0}, {1920, 1080}}", "{{1940, 30}, {1180, 750}}");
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

// The rows of the list view where two captures of the main window differ in
// a stretch at least a list row wide, at or below `top`: the row the list
// selected or shows anew between them (a blinking text cursor elsewhere
// stays below that stretch).
inline std::optional<testkit::XBox> SelectedRowBand(const testkit::XImage& before, const testkit::XImage& after,
                                                    int top = 0) {
  constexpr int kRowStretch = 300;
  std::optional<testkit::XBox> band;
  for (int y = top; y < after.height && y < before.height; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < after.width && x < before.width; ++x)
      if (before.at(x, y) != after.at(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0 || last - first < kRowStretch) continue;
    if (!band) band = testkit::XBox{first, y, last + 1, y + 1};
    if (y > band->bottom + 1) break;  // only the first band
    band->left = std::min(band->left, first);
    band->right = std::max(band->right, last + 1);
    band->bottom = y + 1;
  }
  return band;
}

// The top-level window titled `name` once it is on the X display; none
// when it did not come within `limit`.
inline std::optional<testkit::XWindow> WaitForXWindow(testkit::XClient& x, const std::string& name,
                                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::optional<testkit::XWindow> window;
  for (const auto end = Clock::now() + limit; !window && Clock::now() < end;) {
    window = x.window(name);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return window;
}

// The screen of the preference tab's tests: the main window as tall as the
// whole list, the two output windows small beside it.
inline constexpr const char* kPrefsXScreen = "2600x4400x24";
inline constexpr int kPrefsXWidth = 1000, kPrefsXHeight = 4300;
inline bool PlaceOutputWindowsBeside(const fs::path& home) {
  return PlaceOutputWindows(home, "{{1200, 0}, {480, 270}}", "{{1200, 400}, {480, 270}}", "{{1700, 0}, {1180, 750}}");
}

// Once the program is up (its OSC endpoint open, the splash closed, the
// start-up layout's output windows made): the main window's preference tab
// shown ("/zp/menu/serverpreferences"), and
// the main window (titled by the demo show, "Demo   \u2015   v<version>", or "Zelo")
// moved onto the screen, made tall enough to show every row of the list
// and raised above the output windows, with the keyboard; none when any of
// it did not come within its deadline.
inline std::optional<testkit::XWindow> ShowPreferenceTab(const Program& p, const Udp& tx, testkit::XClient& x) {
  // The player window comes forward with the keyboard when its preview is
  // attached: the main window is raised after that.
  if (!p.waitForLog("_osc._udp port 9000", kXStartLimit) || !p.waitForLog("closing splashScreen", kXStartLimit) ||
      !p.waitForLog("player window: preview attached", kXStartLimit))
    return std::nullopt;
  // The player window's start-up layout then asks for full screen, which
  // one display refuses after setting the output windows up anew: new
  // windows above the main window. That comes first (if it comes).
  if (p.waitForLog("can't enter fullscreen mode", std::chrono::seconds(20)))
    std::this_thread::sleep_for(std::chrono::seconds(1));
  const bool listShown = MenuUntilLogged(p, tx, "/zp/menu/serverpreferences", "[Preferences] list of 'Zelo on ");
  std::optional<testkit::XWindow> main;
  const auto end = Clock::now() + std::chrono::seconds(60);
  // Its title is the show's until a full-screen change (the refused one at
  // start-up among them) titles it "Zelo" (with its content group, if any).
  auto find = [&x]() -> std::optional<testkit::XWindow> {
    for (const testkit::XWindow& w : x.windows())
      if (w.name.rfind("Demo   \u2015   v", 0) == 0 || w.name == "Zelo" || w.name.rfind("Zelo [", 0) == 0) return w;
    return std::nullopt;
  };
  while (listShown && !(main = find()) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!main) return main;
  main = x.place(*main, 50, 50, kPrefsXWidth, kPrefsXHeight);
  x.raise(*main);
  x.focus(*main);
  return main;
}

// With the preference tab shown: "Find..." of the Prefs menu (carried out
// on the main thread a moment after the OSC message) gives the search field
// the keyboard with its text selected, the text is typed and Return selects
// the first row that matches; the band of the main window that row now
// covers, none when no row changed. On a slow machine "Find..." may come
// after the typing: then it is all done again.
inline std::optional<testkit::XBox> FindPreferenceRow(testkit::XClient& x, const testkit::XWindow& main,
                                                       const Udp& tx, const std::string& text) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    tx.send(kOscPort, OscMessage("/zp/menu/find"));
    std::this_thread::sleep_for(std::chrono::seconds(2 * attempt));
    x.focus(main);  // an output window may have taken the keyboard meanwhile
    x.type(text);
    const auto unselected = x.settledCapture(main);
    if (!unselected) return std::nullopt;
    x.type("\n");
    std::optional<testkit::XBox> row;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!row && Clock::now() < end)
      if (const auto now = x.settledCapture(main)) row = SelectedRowBand(*unselected, *now);
    if (row) return row;
  }
  return std::nullopt;
}

}  // namespace mainroad
