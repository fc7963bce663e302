#pragma once
// The operator at a test's own X server (testkit/XServer.h): a client that
// finds a program's windows by name, reads back what a window shows, and
// moves the pointer, clicks and types through the server's XTEST extension,
// so that the program receives them as real input. Connect from the thread
// that started the server (its socket lives in that thread's network
// namespace).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace testkit {

struct XWindow {
  uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  std::string name;
};

// A window's pixels as 0x00RRGGBB, row by row.
struct XImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// A rectangle of a window: right and bottom exclusive.
struct XBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  // The mapped top-level windows ("" for one without a name).
  std::vector<XWindow> windows();
  std::optional<XWindow> window(const std::string& name);
  // Puts the window above the others, at its place.
  void raise(const XWindow& w);
  // Moves the window's top left corner to (x, y) of the root window (a
  // capture needs the window wholly on the screen) and gives it a size; the
  // moved window as the server has it then.
  XWindow place(const XWindow& w, int x, int y, int width, int height);
  // A capture taken once the window has stood still: two captures a moment
  // apart alike (the last one after the time limit otherwise).
  std::optional<XImage> settledCapture(const XWindow& w, int limitMs = 10000);
  // The keyboard focus to the window (the pointer moves into it too).
  void focus(const XWindow& w);
  std::optional<XImage> capture(const XWindow& w);

  // Positions on the root window.
  void moveTo(int x, int y);
  void click(int x, int y, int button = 1);
  // ASCII text; "\n" is Return, "\t" Tab, "\b" BackSpace.
  void type(const std::string& text);
  // One key by its keysym, with Control (and Shift) held when asked.
  void key(uint32_t keysym, bool control = false, bool shift = false);
  // Waits until the server has carried out everything sent.
  void sync();

 private:
  void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0);
  // The keycode of a keysym and whether Shift gives it; 0 when none.
  std::pair<uint8_t, bool> keycode(uint32_t keysym);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint8_t xtest_ = 0;
  std::string why_;
  uint8_t minKeycode_ = 0;
  int keysymsPerKeycode_ = 0;
  std::vector<uint32_t> keysyms_;
};

}  // namespace testkit
