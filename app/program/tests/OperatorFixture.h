#pragma once
// The operator's run: the real program (RunZeloPlayer, the library the
// executable links) on the main thread of a child of the test process, on a
// temporary home, the demo show made at test time and an X server of the
// test's own (offscreen when none can start, outside CI only), in a network
// namespace of the test's own. The operator is a thread of that child: it
// queues QtTest input onto the program's own event loop, reads the windows
// back with QWidget::grab(), the show output through the shared texture
// "Output" and the DMX the server sends to 127.0.0.1 (its pixel mapper's
// KiNET) on a socket of the namespace's loopback.
//
// One run per child: the program's singletons live for the process, as in
// the executable, and the child ends with _exit as the executable does. A
// failure in the child is printed to the test's output as it happens and
// makes the child's exit status 1, which fails the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/program/ZeloPlayerProgram.h"
#include "app/tests/MainRoadFixture.h"
#include "app/tests/XDisplaySupport.h"
#include "control/DisplayObject.h"
#include "core/HostTime.h"
#include "core/PropertyList.h"
#include "outputs/model/MixRectangle.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/tests/OnePixelMapFile.h"
#include "platform/SharedTextures.h"
#include "render/objects/RenderMixes.h"
#include "render/windows/OutputWindow.h"
#include "testkit/Environment.h"
#include "testkit/NetworkNamespace.h"
#include "testkit/TempDir.h"
#include "testkit/XServer.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "ui/values/ValueEditor.h"

namespace operatorrun {

namespace fs = std::filesystem;
using mainroad::Bytes;
using mainroad::Clock;
using namespace std::chrono_literals;

// What the program's main-thread calls, the start-up and a quit may take on
// a loaded machine under the sanitizers.
inline constexpr auto kMainCallLimit = 120s;
inline constexpr auto kStartLimit = 180s;
// A run's whole time: CTest stops a test after 300 s.
inline constexpr auto kRunLimit = 270s;

// The screen of the runs: the main window, the player window and the two
// output windows apart from each other.
inline constexpr const char* kScreen = "3900x2200x24";

// ---- The DMX the server sends ----

// The server's DMX on the wire is its pixel mapper's: the map these runs
// put into the show's media folder (pixel map 000) samples one RGB pixel at
// the centre of mix 2 (the show output) and sends it as KiNET DMXOUT
// universe 1 to 127.0.0.1 each rendered frame, once "pixmap_enable" is
// given in the launch preferences.
inline constexpr uint16_t kKinetPort = 6038;
inline constexpr size_t kDmxOutBytes = 533;
inline constexpr size_t kDmxOutFirstChannel = 21;  // after the header and the start code

inline void WritePixelMap(const fs::path& mediaFolder) {
  pixelmaptest::WriteOnePixelKinetMap(mediaFolder / "PixelMapping", "000.Operator.pmap", 5);
}

// One DMXOUT packet of the pixel mapper, with the program's rendered frames
// when it arrived and the rendered frame it was sampled from.
struct DmxSeen {
  std::array<int, 3> rgb{};
  int frame = 0;
  int sampledFrame = -1;
};

// Every DMXOUT packet reaching the KiNET port of 127.0.0.1 from its start,
// read on a thread of its own. The kernel stamps each packet as it arrives,
// which on loopback is inside the mapper's send, so the run it came from is
// known however late this thread reads it.
class DmxCapture {
 public:
  DmxCapture() : rx_(kKinetPort) {
    const int on = 1;
    stamped_ = rx_.bound() && setsockopt(rx_.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    if (rx_.bound()) thread_ = std::thread([this] { loop(); });
  }
  ~DmxCapture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return rx_.bound() && stamped_; }
  std::vector<DmxSeen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits for a packet arriving at or after `fromFrame` that passes `done`.
  std::optional<DmxSeen> until(int fromFrame, const std::function<bool(const std::array<int, 3>&)>& done,
                               std::chrono::milliseconds limit = 10000ms) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        for (const DmxSeen& s : seen_)
          if (s.frame >= fromFrame && done(s.rgb)) return s;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // Waits for the first packet sampled from rendered frame `frame` or later.
  std::optional<DmxSeen> firstSampledFrom(int frame, std::chrono::milliseconds limit = 10000ms) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        for (const DmxSeen& s : seen_)
          if (s.sampledFrame >= frame) return s;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  static uint64_t Ns(const timespec& t) { return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec); }

  // The rendered frame of the run whose send was under way at host time
  // `at`: the last run that started sending by then (-1 when the mapper's
  // record no longer reaches back that far).
  static int SampledFrameAt(uint64_t at) {
    int frame = -1;
    for (const zelo::PixelMapRunTimes& r : zelo::PixelMapTransmittedRuns())
      if (r.sending != 0 && r.sending <= at) frame = r.frame;
    return frame;
  }

  void loop() {
    Bytes b(2048);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (!stop_) {
      pollfd p{rx_.fd(), POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      iovec io{b.data(), b.size()};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(rx_.fd(), &m, 0);
      if (n != ssize_t(kDmxOutBytes)) continue;
      // The arrival on the host clock: the kernel's wall-clock stamp moved
      // by the wall clock's distance from the host clock now.
      std::optional<uint64_t> arrived;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{}, wall{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        clock_gettime(CLOCK_REALTIME, &wall);
        const uint64_t host = ::HostTimeNs();
        const uint64_t age = Ns(wall) > Ns(stamp) ? Ns(wall) - Ns(stamp) : 0;
        arrived = host > age ? host - age : 0;
      }
      DmxSeen s{{b[kDmxOutFirstChannel], b[kDmxOutFirstChannel + 1], b[kDmxOutFirstChannel + 2]},
                zelo::DisplayFrameCount(), arrived ? SampledFrameAt(*arrived) : -1};
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
  }
  mainroad::Udp rx_;
  bool stamped_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<DmxSeen> seen_;
};

// ---- The show output ----

struct Rgb {
  int r = 0, g = 0, b = 0;
  int brightest() const { return std::max({r, g, b}); }
  bool near(const Rgb& o, int tolerance = 14) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
// Still 001.001 of the demo.
inline constexpr Rgb kRed{230, 20, 20};

// The frames of the show output's shared-texture server "Output" of this
// process, read as another program reads them; the connection is made again
// when the server was made again (the screens are rebuilt at a show's load).
class OutputReader {
 public:
  // The newest frame, waiting at most `limit` for one newer than the last.
  std::optional<zelo::SharedTextureFrame> frame(std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!client_) client_ = zelo::SharedTextureClient::connect("Output", getpid());
      if (client_) {
        if (auto f = client_->readFrame(); f && f->frameNumber != last_) {
          last_ = f->frameNumber;
          stale_ = Clock::now();
          return f;
        }
        if (Clock::now() - stale_ > 1s) client_.reset();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // The pixel at a fraction of the frame from its top-left corner. A frame
  // of the screen texture comes flipped: its rows top down, the order the
  // output shows; an unflipped frame's rows run bottom up, as GL keeps them.
  static Rgb at(const zelo::SharedTextureFrame& f, double fx, double fy) {
    const uint32_t y = std::min(uint32_t(f.height * fy), f.height - 1);
    const auto p = f.pixel(uint32_t(f.width * fx), f.flipped ? y : f.height - 1 - y);
    return {p[2], p[1], p[0]};
  }
  // Writes a frame as a PNG, as the output shows it (without its alpha,
  // which is 0 where nothing was drawn).
  static void savePng(const zelo::SharedTextureFrame& f, const fs::path& to) {
    QImage image(f.pixels.data(), int(f.width), int(f.height), int(f.width) * 4, QImage::Format_RGB32);
    image.copy().mirrored(false, !f.flipped).save(QString::fromStdString(to.string()), "PNG");
  }
  std::optional<Rgb> centre() {
    auto f = frame();
    if (!f) return std::nullopt;
    return at(*f, 0.5, 0.5);
  }
  // Reads frames until the centre passes `done`; the last centre read.
  std::optional<Rgb> centreUntil(const std::function<bool(const Rgb&)>& done, std::chrono::seconds limit = 30s) {
    std::optional<Rgb> last;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto c = centre()) {
        last = c;
        if (done(*c)) return last;
      }
    }
    return last;
  }

 private:
  std::unique_ptr<zelo::SharedTextureClient> client_;
  uint64_t last_ = 0;
  Clock::time_point stale_ = Clock::now();
};

// ---- The operator: a thread of the child, beside the program ----

class Operator {
 public:
  Operator(fs::path log, fs::path artifacts, bool onX) : log_(std::move(log)), artifacts_(std::move(artifacts)), onX_(onX) {}

  bool onX() const { return onX_; }
  const fs::path& artifacts() const { return artifacts_; }

  // The program's log so far.
  std::string log() const {
    std::fflush(stdout);
    return testkit::readFile(log_);
  }
  bool waitForLog(const std::string& text, std::chrono::seconds limit = 90s, size_t from = 0) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !ended()) {
      const std::string l = log();
      if (l.size() > from && l.find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    const std::string l = log();
    return l.size() > from && l.find(text, from) != std::string::npos;
  }
  size_t logSize() const { return log().size(); }

  // Runs `f` on the program's main thread, from its event loop, and returns
  // what it returns. A call that does not come back in time fails the test
  // and ends the child.
  template <typename F>
  auto onMain(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> done = task->get_future();
    const auto end = Clock::now() + kMainCallLimit;
    if (!ended()) QMetaObject::invokeMethod(qApp, [task] { (*task)(); }, Qt::QueuedConnection);
    while (!ended() && Clock::now() < end && done.wait_for(20ms) != std::future_status::ready) {
    }
    if (done.wait_for(0ms) != std::future_status::ready && ended()) {
      ADD_FAILURE() << "the program quit before a call of the operator's";
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    if (done.wait_for(0ms) != std::future_status::ready) {
      ADD_FAILURE() << "the program's main thread did not carry out a call within "
                    << kMainCallLimit.count() << " s; its threads: " << dumpThreads();
      std::fflush(nullptr);
      _exit(1);
    }
    return done.get();
  }

  // Where each thread of the process stands (through gdb, when the machine
  // has it), written beside the log; the file's path.
  fs::path dumpThreads() const {
    const fs::path to = artifacts_ / "threads.txt";
    if (mainroad::RunCommand({"sh", "-c", "command -v gdb >/dev/null"}) == 0)
      mainroad::RunCommand({"sh", "-c",
                            "timeout 120 gdb -p " + std::to_string(getpid()) +
                                " -batch -ex 'thread apply all bt 40' >'" + to.string() + "' 2>&1"});
    return to;
  }

  // Lets the event loop run: the time passes on this thread while the
  // program's timers, redraws and frames go on.
  void settle(std::chrono::milliseconds time = 300ms) const {
    std::this_thread::sleep_for(time);
  }

  // Whether the program's event loop has ended.
  bool ended() const { return ended_ && ended_->load(); }
  void setEndedFlag(const std::atomic<bool>* flag) { ended_ = flag; }

  // ---- Windows and widgets (main thread only) ----

  // The visible top-level window of that object name.
  static QWidget* window(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
  }
  template <typename T = QWidget>
  static T* child(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (T* found = w->objectName() == name ? qobject_cast<T*>(w) : w->findChild<T*>(name)) return found;
    return nullptr;
  }
  // The action of a menu of the window's menu bar, by the menu's and the
  // action's texts ("&" left out).
  static QAction* menuAction(QMenuBar* bar, const QString& menu, const QString& action) {
    if (!bar) return nullptr;
    for (QAction* m : bar->actions()) {
      if (!m->menu() || m->text().remove('&') != menu) continue;
      for (QAction* a : m->menu()->actions())
        if (a->text().remove('&') == action) return a;
    }
    return nullptr;
  }

  // ---- QtTest input (main thread): what the operator does ----

  // The window of the widget made the active one, as a click into it makes
  // it with a window manager.
  static void activate(QWidget* w) {
    if (!w || w->window()->isActiveWindow()) return;
    w->window()->activateWindow();
    for (int i = 0; i < 20 && !w->window()->isActiveWindow(); ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
  }
  static void click(QWidget* w, QPoint at = QPoint(-1, -1), Qt::KeyboardModifiers mods = {}) {
    if (!w) return;
    activate(w);
    QTest::mouseClick(w, Qt::LeftButton, mods, at == QPoint(-1, -1) ? w->rect().center() : at);
  }
  // Clicks into the field, selects its text, types and ends with Return.
  static void type(QWidget* field, const QString& text, bool commit = true) {
    if (!field) return;
    click(field);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    if (commit) QTest::keyClick(field, Qt::Key_Return);
  }
  // A press, moves in steps and a release: a drag from `from` to `to`.
  static void drag(QWidget* w, QPoint from, QPoint to, int steps = 8, Qt::KeyboardModifiers mods = {}) {
    activate(w);
    QTest::mousePress(w, Qt::LeftButton, mods, from);
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
    QTest::mouseRelease(w, Qt::LeftButton, mods, to);
  }
  // The knob of a slider dragged to a fraction of its track (0 the
  // minimum's end, 1 the maximum's), in steps.
  static void dragSlider(QSlider* s, double to, int steps = 8) {
    if (!s) return;
    const int knob = s->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, s);
    const bool across = s->orientation() == Qt::Horizontal;
    const int span = (across ? s->width() : s->height()) - knob;
    const auto at = [&](int position) {
      const int along = position + knob / 2;
      return across ? QPoint(along, s->height() / 2) : QPoint(s->width() / 2, along);
    };
    const int from = QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), s->sliderPosition(), span,
                                                     s->invertedAppearance());
    const int target = int(std::lround(std::clamp(to, 0.0, 1.0) * span));
    drag(s, at(from), at(s->invertedAppearance() ? span - target : target), steps);
  }

  // Clicks the tab of that label (its first characters).
  static bool clickTab(QTabWidget* tabs, const QString& label) {
    if (!tabs) return false;
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i).startsWith(label)) {
        click(tabs->tabBar(), tabs->tabBar()->tabRect(i).center());
        return tabs->currentIndex() == i;
      }
    return false;
  }

  // Opens a pop-up button's list and clicks the item at `index`; false when
  // the item was not there to click.
  bool choose(const std::function<QComboBox*()>& popUp, int index) {
    onMain([&] { click(popUp()); });
    // The list ignores a release within a double-click time of its showing.
    settle(std::chrono::milliseconds(QApplication::doubleClickInterval() + 200));
    return onMain([&] {
      QComboBox* c = popUp();
      QAbstractItemView* list = c ? c->view() : nullptr;
      if (!list || !list->isVisible() || index < 0 || index >= c->count()) return false;
      const QRect item = list->visualRect(c->model()->index(index, c->modelColumn()));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
      return c->currentIndex() == index;
    });
  }
  // The visible, enabled item of a menu whose text ("&" left out) begins
  // with `item`; null when there is none.
  static QAction* menuItem(QMenu* menu, const QString& item) {
    for (QAction* a : menu->actions())
      if (a->isVisible() && a->isEnabled() && a->text().remove('&').startsWith(item)) return a;
    return nullptr;
  }
  // Clicks a shown menu's item from the event loop: what the item opens (a
  // question, a panel) runs there and does not hold the caller.
  static void clickMenuItemLater(QMenu* menu, QAction* a) {
    const QPoint at = menu->actionGeometry(a).center();
    QPointer<QMenu> target(menu);
    QMetaObject::invokeMethod(
        qApp, [target, at] { if (target) QTest::mouseClick(target, Qt::LeftButton, {}, at); }, Qt::QueuedConnection);
  }

  // Opens a menu of the bar by clicking its title and clicks the item whose
  // text begins with `item`.
  bool chooseMenu(const std::function<QMenuBar*()>& bar, const QString& menu, const QString& item) {
    const bool opened = onMain([&] {
      QMenuBar* b = bar();
      for (QAction* m : b ? b->actions() : QList<QAction*>())
        if (m->menu() && m->isVisible() && m->text().remove('&') == menu) {
          click(b, b->actionGeometry(m).center());
          return true;
        }
      return false;
    });
    if (!opened) return false;
    // A loaded machine may take a while to show the menu.
    until(
        [&] {
          QMenuBar* b = bar();
          for (QAction* m : b ? b->actions() : QList<QAction*>())
            if (m->menu() && m->text().remove('&') == menu) return m->menu()->isVisible();
          return false;
        },
        10s, 50ms);
    return onMain([&] {
      QMenuBar* b = bar();
      for (QAction* m : b->actions()) {
        if (!m->menu() || m->text().remove('&') != menu) continue;
        QMenu* shown = m->menu();
        if (QAction* a = menuItem(shown, item)) {
          if (!shown->isVisible()) return false;
          clickMenuItemLater(shown, a);
          return true;
        }
        shown->hide();
      }
      return false;
    });
  }
  // Clicks the item starting with `item` in the pop-up menu the program
  // shows (a button's menu), once it shows; false when none came in time.
  bool choosePopup(const QString& item, std::chrono::seconds limit = 10s) {
    return until(
        [item] {
          auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          if (!shown || !shown->isVisible()) return false;
          QAction* a = menuItem(shown, item);
          if (a) clickMenuItemLater(shown, a);
          return a != nullptr;
        },
        limit);
  }
  // Clicks the button of that title in the question the program shows
  // (its modal window), once it shows; false when none came in time.
  bool answer(const QString& button, std::chrono::seconds limit = 30s) {
    return until(
        [button] {
          QWidget* modal = QApplication::activeModalWidget();
          if (!modal) return false;
          for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text().remove('&') == button) {
              QPointer<QAbstractButton> target(b);
              QMetaObject::invokeMethod(
                  qApp, [target] { if (target) QTest::mouseClick(target, Qt::LeftButton); }, Qt::QueuedConnection);
              return true;
            }
          return false;
        },
        limit);
  }
  // The texts of the question the program shows now; empty without one.
  QString question() {
    return onMain([] {
      QWidget* modal = QApplication::activeModalWidget();
      QString text;
      if (modal)
        for (QLabel* l : modal->findChildren<QLabel*>()) text += l->text() + "\n";
      return text;
    });
  }

  // "Quit" of the application menu, as the operator chooses it, and the
  // answer to the question an edited show asks.
  void quitFromMenu(const QString& answerIfAsked = "Quit") {
    if (!chooseMenu(menuBar, "Zelo", "Quit")) {
      ADD_FAILURE() << "no Quit item in the application menu";
      return;
    }
    const auto end = Clock::now() + kMainCallLimit;
    while (!ended() && Clock::now() < end) {
      const bool asked = onMainIfRunning([] { return QApplication::activeModalWidget() != nullptr; });
      if (asked) answer(answerIfAsked, 5s);
      std::this_thread::sleep_for(100ms);
    }
  }
  // As onMain, but false without a call once the loop has ended.
  bool onMainIfRunning(const std::function<bool()>& f) {
    if (ended()) return false;
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    QMetaObject::invokeMethod(qApp, [result, f] { result->set_value(f()); }, Qt::QueuedConnection);
    while (!ended())
      if (done.wait_for(50ms) == std::future_status::ready) return done.get();
    return false;
  }

  // The player window's menu bar, which shows the application's menus.
  static QMenuBar* menuBar() { return child<QMenuBar>("toPlayerMenuBar"); }

  // Saves a capture of the widget into the artifact folder; its path.
  fs::path savePng(QWidget* w, const std::string& name) const {
    const fs::path to = artifacts_ / (name + ".png");
    if (w) w->grab().toImage().save(QString::fromStdString(to.string()), "PNG");
    return to;
  }

  // Waits (on this thread) until `done`, a question for the main thread,
  // holds; false when it did not within the limit.
  bool until(const std::function<bool()>& done, std::chrono::seconds limit = 60s,
             std::chrono::milliseconds step = 100ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !ended()) {
      if (onMainIfRunning(done)) return true;
      std::this_thread::sleep_for(step);
    }
    return false;
  }

 private:
  fs::path log_;
  fs::path artifacts_;
  bool onX_ = false;
  const std::atomic<bool>* ended_ = nullptr;
};

// A still of one colour, made at test time for the operator to add.
inline fs::path WriteStill(const fs::path& to, const Rgb& colour) {
  fs::create_directories(to.parent_path());
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(QColor(colour.r, colour.g, colour.b));
  EXPECT_TRUE(image.save(QString::fromStdString(to.string()), "PNG"));
  return to;
}

// ---- The windows the runs share ----

// Types a path into the file panel the program shows (its modal window)
// and accepts it with Return; false when no panel came in time.
inline bool TypeIntoFilePanel(Operator& op, const fs::path& file) {
  return op.until([&file] {
    auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* name = panel ? panel->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!name || !name->isVisible()) return false;
    Operator::activate(name);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, QString::fromStdString(file.string()));
    // The path is whole: the completer's list would take the Return.
    if (name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
    QPointer<QLineEdit> target(name);
    QMetaObject::invokeMethod(
        qApp, [target] { if (target) QTest::keyClick(target, Qt::Key_Return); }, Qt::QueuedConnection);
    return true;
  }, std::chrono::seconds(20));
}

// The controller window (the one with the Patch, Outputs, Mixes, Image
// Remap and Preferences tabs), brought forward from the player window's
// Window menu and (`enlarge`) made large enough to show a tab's rows. Its
// title may change between the reading and the menu in the first seconds
// (the full-screen change refused at start-up titles it "Zelo"): then the
// menu is opened again.
inline bool ShowControllerWindow(Operator& op, bool enlarge = true) {
  bool chosen = false;
  for (int attempt = 0; attempt < 5 && !chosen; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(1s);
    const QString title = op.onMain([] {
      QWidget* w = Operator::child("toWindow");
      return w ? w->windowTitle() : QString();
    });
    chosen = !title.isEmpty() && op.chooseMenu(Operator::menuBar, "Window", title);
  }
  if (!chosen) return false;
  return op.until([enlarge] {
    QWidget* w = Operator::child("toWindow");
    if (!w || !w->isVisible()) return false;
    if (enlarge) w->resize(1400, 1100);
    return true;
  });
}

inline QTabWidget* Tabs() { return Operator::child<QTabWidget>("toTabSelects"); }

inline zelo::ZeloPlayerWindow* PlayerWindow() { return Operator::child<zelo::ZeloPlayerWindow>("toZeloPlayerWindow"); }
inline zelo::DScenesPanel* ScenesPanel() { return Operator::child<zelo::DScenesPanel>("toScenesPanel"); }
inline zelo::DScenesView* SceneTable() {
  zelo::DScenesPanel* panel = ScenesPanel();
  return panel ? panel->table() : nullptr;
}

// The scene table's row of a cue number; -1 when none.
inline int SceneRow(const QString& cue) {
  zelo::DScenesView* table = SceneTable();
  if (!table) return -1;
  QAbstractItemModel* m = table->model();
  for (int row = 0; row < m->rowCount(); ++row)
    for (int col = 0; col < m->columnCount(); ++col)
      if (m->headerData(col, Qt::Horizontal).toString() == "Cue" && m->index(row, col).data().toString() == cue)
        return row;
  return -1;
}
// A point of the scene's row in the table's viewport, in its "Name" cell.
inline QPoint SceneRowPoint(const QString& cue) {
  zelo::DScenesView* table = SceneTable();
  const int row = SceneRow(cue);
  if (!table || row < 0) return {-1, -1};
  QAbstractItemModel* m = table->model();
  int name = 0;
  for (int col = 0; col < m->columnCount(); ++col)
    if (m->headerData(col, Qt::Horizontal).toString() == "Name") name = col;
  table->scrollTo(m->index(row, name));
  return table->visualRect(m->index(row, name)).center();
}
// Clicks a scene's row: the scene goes into the preview deck.
inline bool ClickScene(Operator& op, const QString& cue) {
  return op.onMain([cue] {
    const QPoint at = SceneRowPoint(cue);
    if (at.x() < 0) return false;
    Operator::click(SceneTable()->viewport(), at);
    return true;
  });
}

// Clicks a scene's row and takes it with the player's take button.
inline bool TakeScene(Operator& op, const QString& cue) {
  if (!ClickScene(op, cue)) return false;
  op.settle(std::chrono::milliseconds(500));
  op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
  return true;
}

// Prints a child's failures to the test's own output as they happen (the
// child's standard output is the program's log).
class ChildFailurePrinter : public ::testing::EmptyTestEventListener {
 public:
  explicit ChildFailurePrinter(int fd) : fd_(fd) {}
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    const std::string text = std::string(r.file_name() ? r.file_name() : "?") + ":" +
                             std::to_string(r.line_number()) + ": Failure\n" + r.message() + "\n";
    [[maybe_unused]] ssize_t n = write(fd_, text.data(), text.size());
  }

 private:
  int fd_;
};

// ---- The scene list and the decks' panels ----

// The cue numbers of the scene list, in its order.
inline std::vector<std::string> SceneCues() {
  std::vector<std::string> cues;
  zelo::DScenesView* table = SceneTable();
  if (!table) return cues;
  QAbstractItemModel* m = table->model();
  for (int col = 0; col < m->columnCount(); ++col)
    if (m->headerData(col, Qt::Horizontal).toString() == "Cue")
      for (int row = 0; row < m->rowCount(); ++row) cues.push_back(m->index(row, col).data().toString().toStdString());
  return cues;
}

// The value editor of a deck's panel with that title ("Opacity", ...).
inline zelo::values::ValueEditor* DeckEditor(bool isPreview, const std::string& title) {
  zelo::ZeloPlayerWindow* w = PlayerWindow();
  if (!w) return nullptr;
  for (auto* e : w->fixtureHolder(isPreview)->findChildren<zelo::values::ValueEditor*>())
    if (e->rawTitle() == title) return e;
  return nullptr;
}

// A deck's time since its in frame (right: until its out frame).
inline QString DeckText(bool isPreview, bool right) {
  zelo::ZeloPlayerWindow* w = PlayerWindow();
  return w ? w->timeField(isPreview, right)->text() : QString();
}

// ---- The fixture ----

class OperatorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<testkit::NetworkNamespace>();
    if (!ns_->ready()) TESTKIT_SKIP_OR_FAIL(ns_->why());
    const std::string source = mainroad::EnvOr("ZELO_SOURCE_DIR", ".");
    ASSERT_EQ(mainroad::RunCommand({"python3", source + "/tools/make_demo_show.py", (work_ / "Demo").string()}), 0);
    const fs::path built = mainroad::EnvOr("ZELO_BIN_DIR", "bin") + "/resources";
    fs::create_directories(resources());
    for (const auto& e : fs::directory_iterator(built)) {
      const std::string name = e.path().filename().string();
      if (name != "Plugins" && name != "Demo")
        fs::create_directory_symlink(fs::absolute(e.path()), resources() / name);
    }
    fs::create_directory_symlink(work_ / "Demo/Media", resources() / "Plugins");
    // The screenshots and the widget lists stay in the build tree.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    artifacts_ = fs::weakly_canonical(fs::path(mainroad::EnvOr("ZELO_BIN_DIR", "bin")) / ".." / "operator-run" /
                                      (std::string(info->test_suite_name()) + "." + info->name()));
    fs::remove_all(artifacts_);
    fs::create_directories(artifacts_);
    std::printf("operator run artifacts: %s\n", artifacts_.c_str());
    x_ = std::make_unique<testkit::XServer>(screen_);
    if (!x_->ready()) {
      if (testkit::RunningUnderCi()) {
        GTEST_FAIL() << "no X server: " << x_->why() << " (needed under CI: " << testkit::kCiVariable << ")";
      }
      std::printf("no X server (%s): the run is offscreen\n", x_->why().c_str());
      x_.reset();
    }
    // Without a window manager the windows open where their saved frames
    // say: the output windows and the player window apart (on the large
    // screen of the runs), or the output windows aside and the player
    // window where the program puts it on a first start, or (one display,
    // no frames saved) every window where the program puts it.
    if (x_ && placement_ == Placement::Apart) {
      ASSERT_TRUE(mainroad::PlaceOutputWindowsApart(home()));
    } else if (x_ && placement_ == Placement::OutputsAside) {
      ASSERT_TRUE(mainroad::PlaceOutputWindows(home(), "{{0, 1100}, {3860, 1080}}", "{{1920, 0}, {1920, 1080}}"));
    }
  }

  // The run's X screen and where the windows' frames are saved on it
  // before the start; a fixture sets them in its constructor.
  enum class Placement { Apart, OutputsAside, None };
  std::string screen_ = kScreen;
  Placement placement_ = Placement::Apart;
  // An operator at a display of that size ("WxHxD"), the player window
  // at its first start's frame.
  void atDisplay(const char* screen) {
    screen_ = screen;
    placement_ = Placement::OutputsAside;
  }

  fs::path home() const { return work_.path(); }
  fs::path resources() const { return work_ / "resources"; }
  fs::path show() const { return work_ / "Demo/Demo.zeloplayer"; }
  fs::path workingCopy() const { return home() / "data/Zelo/Autosaves/autosaveTemp.zeloplayer"; }
  fs::path userDefaults() const { return home() / "config/ZeloPlayer/ZeloPlayer.plist"; }
  const fs::path& artifacts() const { return artifacts_; }
  // Whether the runs have an X server of their own (else they are offscreen).
  bool onX() const { return x_ != nullptr; }

  // Where a run takes place when not in the fixture's home on its X server:
  // a second server beside the first runs on a home of its own, and may run
  // offscreen. The child is in the network namespace of the calling thread.
  struct Place {
    fs::path home;           // empty: the fixture's home
    bool offscreen = false;  // without the fixture's X server
  };

  // Runs the program in a child with `args` after the program's name (the
  // log on standard output, "-x") and the operator's steps on a thread of
  // its own; the steps end with the program quit from its menu (when they
  // have not quit it), then `afterQuit` runs on the operator's thread with
  // the log complete. True when the child ran and passed.
  bool run(std::vector<std::string> args, const std::function<void(Operator&)>& steps,
           const std::function<void(Operator&)>& afterQuit = {}, std::vector<std::string> env = {}) {
    return runAt(Place{}, std::move(args), steps, afterQuit, std::move(env));
  }
  // The same at a place of its own. Two runs may go on at once, from two
  // threads, at two places: start the second once the first's child has
  // logged (a child forked while another thread allocates may inherit the
  // allocator's lock held, and wait on it for ever).
  bool runAt(const Place& place, std::vector<std::string> args, const std::function<void(Operator&)>& steps,
             const std::function<void(Operator&)>& afterQuit = {}, std::vector<std::string> env = {}) {
    const fs::path log = artifacts_ / ("log" + std::to_string(++runs_) + ".txt");
    const fs::path runHome = place.home.empty() ? home() : place.home;
    const bool onX = x_ && !place.offscreen;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return false;
    }
    if (pid == 0) runChild(log, runHome, onX, std::move(args), steps, afterQuit, std::move(env));
    int status = 0;
    const auto end = Clock::now() + kRunLimit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end within " << kRunLimit.count() << " s; its log: " << log;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    const std::string text = testkit::readFile(log);
    {
      std::lock_guard lock(lastLogLock_);
      lastLog_ = text;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the run failed (status " << status << "); its log: " << log;
      return false;
    }
    // No error line, but those the test provokes.
    std::string errors;
    std::istringstream lines(mainroad::ErrorLines(text));
    for (std::string line; std::getline(lines, line);) {
      bool allowed = false;
      for (const std::string& a : allowedErrors_) allowed = allowed || line.find(a) != std::string::npos;
      if (!allowed) errors += line + "\n";
    }
    EXPECT_EQ(errors, "") << "its log: " << log;
    return errors.empty();
  }
  // Error lines the test provokes on purpose (a part of each line's text).
  void allowErrorLines(std::vector<std::string> parts) { allowedErrors_ = std::move(parts); }
  std::string lastLog() const {
    std::lock_guard lock(lastLogLock_);
    return lastLog_;
  }

 private:
  [[noreturn]] void runChild(const fs::path& log, const fs::path& home, bool onX, std::vector<std::string> args,
                             const std::function<void(Operator&)>& steps,
                             const std::function<void(Operator&)>& afterQuit, std::vector<std::string> env) {
    // Failures reach the test's output; the program's log goes to its file.
    const int report = dup(STDOUT_FILENO);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildFailurePrinter(report));
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(out);
    std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", home.string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", home.string()},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"ZELO_SERVICE_DISCOVERY", "off"},
        {"ZELO_RESOURCES_DIR", resources().string()},
        {"ZELO_DMX_INTERFACES", "127.0.0.1"},
    };
    if (onX) {
      vars.push_back({"DISPLAY", x_->display()});
      vars.push_back({"QT_QPA_PLATFORM", "xcb"});
      vars.push_back({"EGL_PLATFORM", "x11"});
    } else {
      unsetenv("DISPLAY");
      vars.push_back({"QT_QPA_PLATFORM", "offscreen"});
      vars.push_back({"EGL_PLATFORM", "surfaceless"});
    }
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      vars.push_back({e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1)});
    }
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);

    std::atomic<bool> ended{false};
    Operator op(log, artifacts_, onX);
    op.setEndedFlag(&ended);
    std::atomic<bool> operatorDone{false};
    std::thread operatorThread([&] {
      // The program's application object first.
      const auto start = Clock::now();
      while (!qApp && Clock::now() < start + kStartLimit) std::this_thread::sleep_for(20ms);
      // The loop's end is known when it comes, before the objects go.
      if (qApp) QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&ended] { ended = true; });
      if (op.waitForLog("Render thread drawing frames", kStartLimit)) {
        steps(op);
      } else {
        ADD_FAILURE() << "the program drew no frame";
      }
      if (!ended) op.quitFromMenu();
      const auto end = Clock::now() + kMainCallLimit;
      while (!ended && Clock::now() < end) std::this_thread::sleep_for(20ms);
      if (!ended) {
        ADD_FAILURE() << "the program did not quit from its menu";
      } else if (afterQuit) {
        afterQuit(op);
      }
      operatorDone = true;
    });
    args.insert(args.begin(), {"ZeloPlayer", "-x"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = RunZeloPlayer(static_cast<int>(args.size()), argv.data());
    ended = true;
    if (rc != 0) ADD_FAILURE() << "the program's exit status is " << rc;
    const auto end = Clock::now() + kMainCallLimit;
    while (!operatorDone && Clock::now() < end) std::this_thread::sleep_for(20ms);
    if (!operatorDone) ADD_FAILURE() << "the operator's steps did not end";
    std::fflush(nullptr);
    // As the executable ends: without static destructors (threads run on).
    _exit(::testing::Test::HasFailure() || !operatorDone ? 1 : 0);
  }

  std::unique_ptr<testkit::NetworkNamespace> ns_;
  std::unique_ptr<testkit::XServer> x_;
  testkit::TempDir work_;
  fs::path artifacts_;
  std::atomic<int> runs_{0};
  mutable std::mutex lastLogLock_;
  std::string lastLog_;
  std::vector<std::string> allowedErrors_;
};

// The operator at one 1920 x 1080 display, as on a laptop: no frames saved,
// so the windows open where the program puts them, the output windows
// among the operator's.
class OneDisplayRun : public OperatorRun {
 public:
  OneDisplayRun() {
    screen_ = "1920x1080x24";
    placement_ = Placement::None;
  }
};

// The screen's pixels of a widget's rectangle against the widget's own
// drawing: the share of its pixels that differ (a window over it, or the
// widget not on the screen, differ).
inline double ShareCoveredOnScreen(QWidget* w) {
  if (!w || !w->isVisible() || w->width() < 2 || w->height() < 2) return 1;
  const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  const QImage screen =
      QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(
          QImage::Format_RGB32);
  if (screen.size() != own.size()) return 1;
  long differ = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) {
      const QRgb a = own.pixel(x, y), b = screen.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24) ++differ;
    }
  return double(differ) / (double(own.width()) * own.height());
}

// The screen's pixels of a window's frame, saved as an artifact (a window's
// own grab would miss the overlay windows over it).
inline void SaveScreenOf(Operator& op, QWidget* w, const std::string& name) {
  if (!w) return;
  const QRect g = w->frameGeometry();
  QGuiApplication::primaryScreen()
      ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
      .save(QString::fromStdString((op.artifacts() / (name + ".png")).string()), "PNG");
}

// ---- The output windows ----

// Where the controller window leaves the show output's window (at the
// screen's top left, 1920 x 1080) uncovered.
inline const QPoint kBesideShowOutput{1960, 1100};
// Where an output window added during a run is put out of its way.
inline const QPoint kAsideOfShowOutput{2000, 1150};

// An output window as it is on the screen (XGetImage through Qt's xcb
// screen), saved into the artifact folder; a null image without it. The
// window must not be covered (the runs have no compositor).
inline QImage GrabOutputWindow(Operator& op, int mixIndex, const std::string& name) {
  const QImage image = op.onMain([mixIndex] {
    zelo::ZeloOutputWindowMetal* w = zelo::ZeloOutputWindowForIndex(mixIndex);
    if (!w || !w->Window() || !w->Window()->isExposed()) return QImage();
    return QGuiApplication::primaryScreen()->grabWindow(w->Window()->winId()).toImage();
  });
  if (!image.isNull()) image.save(QString::fromStdString((op.artifacts() / (name + ".png")).string()), "PNG");
  return image;
}
inline Rgb WindowPixel(const QImage& image, double fx, double fy) {
  const QColor c = image.pixelColor(int(image.width() * fx), int(image.height() * fy));
  return {c.red(), c.green(), c.blue()};
}
// Grabs the window again until its picture passes `done`; the last grab.
inline QImage OutputWindowUntil(Operator& op, int mixIndex, const std::string& name,
                                const std::function<bool(const QImage&)>& done,
                                std::chrono::seconds limit = std::chrono::seconds(30)) {
  QImage last;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    last = GrabOutputWindow(op, mixIndex, name);
    if (!last.isNull() && done(last)) return last;
    op.settle(std::chrono::milliseconds(200));
  }
  return last;
}

// ---- The outputs editor ----

inline zelo::ZvMixBaseUI* OutputsEditor(bool outputs) { return zelo::ZvMixBaseUI::existingEditor(outputs); }

// The mixes of the model the editors edit and of the render side, by index.
inline std::map<int, zelo::MixRect> ModelMixes() {
  std::map<int, zelo::MixRect> out;
  for (const auto& m : zelo::MixRectangles::shared().sortedMixRectangles())
    if (m) out[m->mixIndex()] = m->rect();
  return out;
}
inline std::map<int, zelo::MixRect> RenderedMixes() {
  std::map<int, zelo::MixRect> out;
  for (const auto& m : zelo::RenderAllMixes())
    if (m) out[m->mixIndex()] = m->rect();
  return out;
}

// Clicks segment `segment` of the editor's + / - / overlay / gear buttons.
inline void ClickEditSegment(bool outputs, int segment) {
  zelo::HudSegmentedControl* c = OutputsEditor(outputs)->toEditOutputsButtons();
  const zelo::Rect2D frame{0, 0, double(c->width()), double(c->height())};
  for (int x = 0; x < c->width(); ++x)
    if (c->cell().segmentAt(x + 0.5, frame) == segment) {
      Operator::click(c, QPoint(x + 3, c->height() / 2));
      return;
    }
}

// The editor's map item of a mix; none when the editor lists no such mix.
inline zelo::ZvOutputsMapViewItem* MapItemOf(bool outputs, int mixIndex) {
  zelo::ZvMixBaseUI* e = OutputsEditor(outputs);
  if (!e) return nullptr;
  for (const auto& item : e->mapViewItems())
    if (item->mixItemView() && item->mixItemView()->mixIndex() == mixIndex) return item.get();
  return nullptr;
}
// A point of the editor's map (of that map type) where the mix's item is
// the topmost one drawn, as the map's own hit test finds it, in the map's
// visible part and off its mini-map; none before the map has drawn it.
inline std::optional<QPoint> MapPointOf(bool outputs, int mixIndex, int mapType) {
  zelo::ZvMixBaseUI* e = OutputsEditor(outputs);
  zelo::ZvOutputsMapViewItem* item = MapItemOf(outputs, mixIndex);
  auto* map = e ? dynamic_cast<zelo::ZvOutputsMapView*>(mapType == zelo::kSelectedOutputMapType
                                                            ? e->toSelectedOutputMapView()
                                                            : e->toMapView())
                : nullptr;
  if (!item || !map || !item->didDraw(mapType)) return std::nullopt;
  const zelo::Rect2D b = mapType == zelo::kSelectedOutputMapType ? item->drawable_mix_worldrect(mapType)
                                                                 : item->drawableBounds(mapType);
  const zelo::Rect2D visible = map->documentVisibleRect();
  const zelo::Rect2D mini = map->geometry().miniMapRect;
  const auto in = [](const zelo::Rect2D& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
  };
  // From the middle outwards: the first point where the item is on top.
  constexpr int kSteps = 9;
  for (int ring = 0; ring <= kSteps / 2; ++ring)
    for (int i = -ring; i <= ring; ++i)
      for (int j = -ring; j <= ring; ++j) {
        if (std::max(std::abs(i), std::abs(j)) != ring) continue;
        const double x = b.x + b.width * (0.5 + double(i) / (kSteps + 1));
        const double y = b.y + b.height * (0.5 + double(j) / (kSteps + 1));
        if (!in(visible, x, y) || in(mini, x, y)) continue;
        zelo::ZvOutputsMapViewItem* top = nullptr;
        for (auto it = e->mapViewItems().rbegin(); it != e->mapViewItems().rend() && !top; ++it) {
          bool inside = false;
          if ((*it)->didDraw(mapType)) (*it)->pixelForMousePt({x, y}, &inside, mapType);
          if (inside) top = it->get();
        }
        if (top == item) return QPoint(int(x), int(y));
      }
  return std::nullopt;
}

inline std::string MixesText(const std::map<int, zelo::MixRect>& mixes) {
  std::ostringstream out;
  for (const auto& [i, r] : mixes) out << i << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height << "\n";
  return out.str();
}

}  // namespace operatorrun
