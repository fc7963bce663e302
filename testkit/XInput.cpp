/*
 * Acts as a plain xcb client that drives and observes other programs' windows. The constructor
 * connects, looks up the XTEST opcode and copies the keyboard table; the window queries, captures
 * and input calls then share that connection. Mouse and keyboard calls come down to fake(), which
 * only queues a request, and end in sync(), so their events have been carried out by the server on
 * return. That says nothing of whether the program under test has handled them yet, which is why
 * settledCapture() compares successive pictures.
 */
#include "testkit/XInput.h"

#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace testkit {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Replies from xcb are malloc'ed and belong to the caller, so they are released with free, not
// delete. A null reply stays null and is tested by the caller.
template <class T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// XTEST's FakeInput request (minor opcode 2).
struct FakeInputRequest {
  uint8_t majorOpcode = 0;
  uint8_t minorOpcode = 2;
  uint16_t length = 0;  // filled in by xcb
  uint8_t type = 0;     // 2 key press, 3 key release, 4 button press, 5 button release, 6 motion
  uint8_t detail = 0;
  uint16_t pad0 = 0;
  uint32_t time = 0;
  uint32_t root = 0;
  uint8_t pad1[8] = {};
  int16_t rootX = 0, rootY = 0;
  uint8_t pad2[7] = {};
  uint8_t deviceId = 0;
};
// The struct goes over the wire byte for byte, so the compiler may not add padding: the request is
// nine 4-byte units.
static_assert(sizeof(FakeInputRequest) == 36);

constexpr uint32_t kShiftL = 0xffe1, kControlL = 0xffe3;
constexpr uint32_t kReturn = 0xff0d, kTab = 0xff09, kBackSpace = 0xff08;

}  // namespace

// Any failure leaves a reason in why_ and returns early, which is what makes ready() false.
// xcb_connect gives a connection object even when connecting fails, so the destructor disconnects
// in that case too.
XClient::XClient(const std::string& display) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) {
    why_ = "cannot connect to the X server " + display;
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(c_);
  root_ = xcb_setup_roots_iterator(setup).data->root;
  auto ext = Own(xcb_query_extension_reply(c_, xcb_query_extension(c_, 5, "XTEST"), nullptr));
  if (!ext || !ext->present) {
    why_ = "the X server has no XTEST extension";
    return;
  }
  xtest_ = ext->major_opcode;
  minKeycode_ = setup->min_keycode;
  // Both ends of the range count: keycodes 8 to 255 make 248.
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto map = Own(xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, minKeycode_, count), nullptr));
  if (!map) {
    why_ = "no keyboard mapping";
    return;
  }
  keysymsPerKeycode_ = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

XClient::~XClient() {
  if (c_) xcb_disconnect(c_);
}

// Every query is a separate round trip, so a window may vanish between two of them. A missing
// attributes or geometry reply then skips the window, while a missing name leaves it listed with
// an empty one.
std::vector<XWindow> XClient::windows() {
  std::vector<XWindow> out;
  if (!ready()) return out;
  auto tree = Own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t w = children[i];
    auto attributes = Own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // The length is in 4-byte units, so up to 4096 bytes of the name are read.
    auto name = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    auto geometry = Own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    if (!geometry) continue;
    XWindow found;
    found.id = w;
    if (name && xcb_get_property_value_length(name.get()) > 0)
      found.name.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                        static_cast<size_t>(xcb_get_property_value_length(name.get())));
    // Geometry is relative to the parent and its border; translating the window's own (0, 0) gives
    // the place of its contents on the root window. The geometry serves as a fallback.
    auto place = Own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
    found.x = place ? place->dst_x : geometry->x;
    found.y = place ? place->dst_y : geometry->y;
    found.width = geometry->width;
    found.height = geometry->height;
    out.push_back(std::move(found));
  }
  return out;
}

// The server lists children from bottom to top, so among windows of the same name the lowest one
// is returned.
std::optional<XWindow> XClient::window(const std::string& name) {
  for (XWindow& w : windows())
    if (w.name == name) return w;
  return std::nullopt;
}

void XClient::raise(const XWindow& w) {
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, w.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  sync();
}

XWindow XClient::place(const XWindow& w, int x, int y, int width, int height) {
  // The values must stand in the order of the mask bits: x, y, width, height.
  const uint32_t frame[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height)};
  xcb_configure_window(c_, w.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       frame);
  sync();
  for (const XWindow& now : windows())
    if (now.id == w.id) return now;
  // The window is no longer among the mapped ones, so the caller gets its own description back
  // unchanged.
  return w;
}

std::optional<XImage> XClient::settledCapture(const XWindow& w, int limitMs) {
  std::optional<XImage> last = capture(w);
  // Only the pauses count towards the limit, not the time captures take: 10000 ms allows 34
  // pauses.
  for (int waited = 0; waited < limitMs; waited += 300) {
    usleep(300 * 1000);
    std::optional<XImage> now = capture(w);
    // Two failed captures in a row do not count as a settled window.
    if (now && last && now->pixels == last->pixels) return now;
    last = std::move(now);
  }
  return last;
}

void XClient::focus(const XWindow& w) {
  // The centre comes from the position in `w`, so a description taken before a move sends the
  // pointer to the old place.
  moveTo(w.x + w.width / 2, w.y + w.height / 2);
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w.id, XCB_CURRENT_TIME);
  sync();
}

std::optional<XImage> XClient::capture(const XWindow& w) {
  if (!ready() || w.width <= 0 || w.height <= 0) return std::nullopt;
  auto image = Own(xcb_get_image_reply(
      c_,
      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, 0, 0, static_cast<uint16_t>(w.width),
                    static_cast<uint16_t>(w.height), ~0u),
      nullptr));
  if (!image) return std::nullopt;
  const int length = xcb_get_image_data_length(image.get());
  if (length < w.width * w.height * 4) return std::nullopt;  // 24-bit depth in 32-bit pixels only
  const uint8_t* data = xcb_get_image_data(image.get());
  XImage out;
  out.width = w.width;
  out.height = w.height;
  out.pixels.resize(static_cast<size_t>(w.width) * static_cast<size_t>(w.height));
  // The row length is derived from the data received, so padding at the end of a row is stepped
  // over.
  const size_t rowBytes = static_cast<size_t>(length) / static_cast<size_t>(w.height);
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) {
      const uint8_t* p = data + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
      // Bytes arrive as blue, green, red, unused: 10 20 30 00 (hex) becomes 0x00302010.
      out.pixels[static_cast<size_t>(y) * static_cast<size_t>(w.width) + x] =
          uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return out;
}

void XClient::fake(uint8_t type, uint8_t detail, int x, int y) {
  if (!ready()) return;
  FakeInputRequest request;
  request.type = type;
  request.detail = detail;
  request.root = root_;
  request.rootX = static_cast<int16_t>(x);
  request.rootY = static_cast<int16_t>(y);
  // xcb_send_request may use the two entries before the pointer it is given, so the request starts
  // at parts[2] and the first two are left free for it.
  iovec parts[4];
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  // Without an extension record xcb writes the given major opcode; the
  // minor one is in the request itself.
  xcb_protocol_request_t protocol{2, nullptr, xtest_, 1};
  xcb_send_request(c_, 0, parts + 2, &protocol);
}

// The table is flat, with a fixed number of keysyms for each keycode. With 7 for each and a lowest
// keycode of 8, index 211 is row 30, column 1: keycode 38 with Shift. Columns above 1 need other
// modifiers than Shift and are passed over.
std::pair<uint8_t, bool> XClient::keycode(uint32_t keysym) {
  for (size_t i = 0; keysymsPerKeycode_ > 0 && i < keysyms_.size(); ++i) {
    if (keysyms_[i] != keysym) continue;
    const int column = static_cast<int>(i % static_cast<size_t>(keysymsPerKeycode_));
    if (column > 1) continue;
    return {static_cast<uint8_t>(minKeycode_ + i / static_cast<size_t>(keysymsPerKeycode_)), column == 1};
  }
  return {0, false};
}

void XClient::moveTo(int x, int y) {
  fake(6, 0, x, y);
  sync();
}

void XClient::click(int x, int y, int button) {
  moveTo(x, y);
  fake(4, static_cast<uint8_t>(button));
  fake(5, static_cast<uint8_t>(button));
  sync();
}

// A keysym the keyboard lacks sends nothing at all. Shift is held when asked for or when the
// keysym sits in the shifted column, so 'A' works without the caller asking. Modifiers go down
// before the key and come up after it, in reverse order; one left down would alter later input.
void XClient::key(uint32_t keysym, bool control, bool shift) {
  const auto [code, shifted] = keycode(keysym);
  if (code == 0) return;
  const uint8_t shiftCode = keycode(kShiftL).first, ctrl = keycode(kControlL).first;
  const bool withShift = shift || shifted;
  if (control) fake(2, ctrl);
  if (withShift) fake(2, shiftCode);
  fake(2, code);
  fake(3, code);
  if (withShift) fake(3, shiftCode);
  if (control) fake(3, ctrl);
  sync();
}

void XClient::type(const std::string& text) {
  for (const char ch : text) {
    // Printable ASCII characters have keysyms equal to their codes ('a' is 0x61); the control
    // characters need the named ones. The cast keeps a negative char from widening into a huge
    // value.
    const uint32_t sym = ch == '\n' ? kReturn : ch == '\t' ? kTab : ch == '\b' ? kBackSpace : static_cast<uint8_t>(ch);
    key(sym);
  }
}

void XClient::sync() {
  if (!ready()) return;
  // A round trip: every request before it has been carried out.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

}  // namespace testkit
