// The whole frame (bench/WholeFrame.h, the frame of bench_frame_path) on a
// render thread of its own while the main thread runs the Qt event loop, as
// in the running program, with the operator's windows shown and with them
// hidden: the clip player window with its scene list (five scenes, every
// row in view) embedded, and the main window on its "Patch" tab. The windows repaint as
// they do during playback: every frame's play tick advances the player, and
// the frame's status step hands the player an advancing playhead of every
// layer, which the window's own 30 ms timer turns into the decks' progress
// texts; the patch tab's 500 ms tick reads DMX input that changes every
// frame. BM_WindowsShownAgainstHidden lets the two sides take turns in short
// blocks; goal: shown at most 1.1 times hidden ("wall_ratio").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppController.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/PrefStore.h"
#include "app/StatusRecords.h"
#include "app/ZeloPlayerController.h"
#include "bench/BenchPrefs.h"
#include "bench/WholeFrame.h"
#include "control/LayerProgress.h"
#include "control/LayerStatus.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/VTaskManager.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvPatchCommon.h"
#include "show/tests/QuietPlayFixture.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "ui/player/ZvPatchUI.h"
#include "ui/toolkit/HudTheme.h"

namespace {

using zelo::Value;

// ---- The render thread ----

// Runs jobs one at a time on a thread of its own; the caller's thread runs
// its Qt event loop until the job is done, as the program's main thread
// runs the windows while the render thread draws.
class RenderThread {
 public:
  RenderThread() : thread_([this] { loop(); }) {}
  void run(std::function<void()> job) {
    QEventLoop waiting;
    {
      std::lock_guard l(mutex_);
      job_ = [&waiting, job = std::move(job)] {
        job();
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
      };
    }
    wake_.notify_one();
    waiting.exec();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(mutex_);
        wake_.wait(l, [this] { return job_ != nullptr; });
        job = std::move(job_);
        job_ = nullptr;
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;
  std::thread thread_;
};

// Counts the widgets' paint events on the main thread.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int64_t paints = 0;
};

// ---- The windows ----

Value SceneData(int id, const std::string& cue, const std::string& name) {
  return Value::dictionary(
      {{"uniqueID", std::to_string(id)}, {"sortIndex", std::to_string(id)}, {"cueNum", cue}, {"name", name}});
}

// The clip player over the real play side, scene list and playback, with
// its window, and the main window's Patch tab: made on the main thread.
struct Windows {
  zelo::DScenesPlaythread& engine = zelo::DScenesPlaythread::instance();
  zelo::DScenesViewController& table = zelo::DScenesViewController::instance();
  zelo::ZeloTimeCodeInput generator;
  zelo::PlaySide side;
  std::shared_ptr<QuietPlayFixture> server = std::make_shared<QuietPlayFixture>(),
                                    preview = std::make_shared<QuietPlayFixture>(),
                                    program = std::make_shared<QuietPlayFixture>();
  zelo::ZeloPlayerController player;
  std::unique_ptr<zelo::PlayerWindowController> controller;
  std::unique_ptr<zelo::ZeloPlayerWindow> window;
  std::unique_ptr<zelo::ControllerWindow> mainWindow;
  QWidget* patchPage = nullptr;
  std::atomic<uint8_t> inputStep{0};

  explicit Windows(zelo::PrefStore& prefs) {
    VTaskManager::instance();
    zelo::control::InstallLayerStatusServices();
    side.setUp(&generator);
    zelo::InstallSceneListController(side, &generator);
    server->layers = {preview, program};
    side.setFixtures({server}, {server, preview, program});
    Value scenes = Value::dictionary();
    const char* names[] = {"Intro", "Opening", "Chase", "Ballad", "Finale"};
    for (int i = 0; i < 5; ++i)
      scenes.set(std::to_string(501 + i), SceneData(501 + i, std::to_string(i + 1), names[i]));
    table.setScenes(scenes, &zelo::PlaythreadLock());
    side.runPlayThread(true);
    zelo::ZeloPlayerController::setInstance(&player);
    zelo::InstallPlayerTakeHooks(side, player);

    zelo::PlayerWindowServices services;
    services.runLater = [](double seconds, std::function<void()> job) {
      QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, std::move(job));
    };
    services.runOnMain = [](std::function<void()> job) {
      QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    };
    services.isMainThread = [] { return QThread::currentThread() == qApp->thread(); };
    controller = std::make_unique<zelo::PlayerWindowController>(player, std::move(services));
    window = std::make_unique<zelo::ZeloPlayerWindow>(*controller);
    controller->attachToPlayer([this](bool isPreview) -> void* { return window->fixtureHolder(isPreview); });
    window->embedSceneList(new zelo::DScenesPanel(table));
    window->resize(zelo::ZeloPlayerWindow::kMinWidth, zelo::ZeloPlayerWindow::kMinHeight);
    // The window's refresh timer, as the attachment of its preview starts it.
    controller->setUpdateTimerCountdown(-1);
    auto* timer = new QTimer(window.get());
    timer->setInterval(30);
    QObject::connect(timer, &QTimer::timeout, window.get(), [this] { controller->periodicUpdate(); });
    timer->start();
    // Scene 1 on preview, scene 2 taken to program.
    recall("2");
    controller->takeButtonPress(true);
    for (int i = 0; i < 3; ++i) zelo::RunPlayerControllerTick(0, nullptr, nullptr);
    recall("1");

    // The Patch tab over the resources' flat profiles; its DMX input is a
    // reader whose bytes change with every frame.
    prefs.setSchemaEntry("DMX_Profile", zelo::AppController::BuiltInSchema()["DMX_Profile"]);
    zelo::ZvPatchCommon::setFlatProfilesLoader([] {
      return zelo::readPropertyListFile(zelo::ApplicationResourcesPath() + "/ZvPatchProfilesFlat.plist")
          .value_or(Value());
    });
    zelo::ZvPatchUI::setUserDefaults(&prefs.userDefaults());
    SetIntPref("DMX_Profile", 23);
    SetIntPref("DMX_MasterCount", 1);
    zelo::ZvPatchUI::initPatchPrefs();
    zelo::ZvPatchUI& patch = zelo::ZvPatchUI::instance();
    patch.inputSnapshot().setReader([this](int slot, uint8_t* out) {
      std::memset(out, inputStep.load() + slot, zelo::kPatchUniverseChannels);
      return true;
    });
    mainWindow = std::make_unique<zelo::ControllerWindow>();
    patchPage = new QWidget;
    mainWindow->addTab(patchPage, "Patch", 5);
    patch.show(mainWindow->tabs(), patchPage);
    mainWindow->resize(1100, 1200);
  }

  void recall(const std::string& cue) {
    engine.recallSceneByNumber(cue, 2);
    table.selectSceneWithKey(std::to_string(engine.previewSceneUniqueID()), false);
  }

  void show(bool shown) {
    for (QWidget* w : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(mainWindow.get())})
      w->setVisible(shown);
    if (shown) mainWindow->tabs()->setCurrentWidget(patchPage);
    zelo::ZvPatchUI::updateVisible(mainWindow->tabs());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  // The frame's status step, as the program's network-status step hands
  // the player its layers: a 10 s, 25 fps clip on every layer, `frame`
  // frames in.
  void layerStatus(int frame) {
    zelo::LayerDetail d[3] = {};
    const uint16_t media[3] = {engine.previewSceneMedia(), uint16_t(engine.programSceneMedia()),
                               uint16_t(engine.programSceneMedia())};
    uint8_t bytes[3][zelo::kLayerDetailBytes] = {};
    const uint8_t* details[3];
    for (int i = 0; i < 3; ++i) {
      d[i].texlib = static_cast<uint8_t>(media[i] >> 8);
      d[i].texnum = static_cast<uint8_t>(media[i]);
      d[i].level = 255;
      zelo::control::PutStatusBE32(d[i].length, 10 * 256);
      zelo::control::PutStatusBE32(d[i].posn, static_cast<uint32_t>((frame % 250) * 256 / 25));
      zelo::control::PutStatusBE32(d[i].in_pt, 0);
      zelo::control::PutStatusBE32(d[i].out_pt, 10 * 256);
      zelo::control::PutStatusBE16(d[i].file_fps, 25 * 256);
      std::memcpy(bytes[i], &d[i], sizeof d[i]);
      details[i] = bytes[i];
    }
    player.updateLayerStatus(details, nullptr);
    inputStep.fetch_add(1);
  }
};

// ---- The set-up, made once for the process ----

struct Bench {
  std::unique_ptr<zelo::PrefStore> prefs;
  Windows* windows = nullptr;
  RenderThread* render = nullptr;
  bench::WholeFrame* frame = nullptr;
  int frames = 0;
};

// Everything lives until the process ends: the render thread waits for
// jobs, and the windows go with the process.
Bench* TheBench() {
  static Bench* b = [] {
    auto* bench = new Bench;
    // The windows' pictures and the patch profiles: the resources copied
    // beside the program.
    setenv("ZELO_RESOURCES_DIR", zelo::ApplicationResourcesPath().c_str(), 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
    auto& themes = zelo::HudThemeManager::keyedManager();
    themes.setTheme(zelo::ZeloHudPanelTheme::instance(), "flatTheme");
    themes.setTheme(zelo::ZeloHudTheme::instance(), "gradientTheme");
    bench->prefs = ThrowAwayBenchPrefs("/tmp/windows_frame_XXXXXX", bench::kWholeFrameLayers);
    SetIntPref("DMX_MasterCount", 1);
    bench->windows = new Windows(*bench->prefs);
    bench->render = new RenderThread;
    bench->render->run([bench] {
      bench->frame = new bench::WholeFrame;
      // The program's play tick: the player advances under the play-thread
      // lock, then the frame takes its layer records.
      bench->frame->afterTick = [](uint64_t now) { zelo::RunPlayerControllerTick(now, nullptr, nullptr); };
    });
    return bench;
  }();
  return b;
}

// One frame on the render thread: the frame, then its status step.
void OneFrame(Bench* b) {
  b->render->run([b] {
    b->frame->oneFrame();
    b->windows->layerStatus(++b->frames);
  });
}

// `count` frames with the windows shown or hidden, after one that is not
// counted (the first paint of a window just shown is no playback repaint);
// the seconds they took, and the paints during them.
std::pair<double, int64_t> TimedFrames(Bench* b, bool shown, int count) {
  b->windows->show(shown);
  OneFrame(b);
  PaintCounter painted;
  qApp->installEventFilter(&painted);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) OneFrame(b);
  b->render->run([b] { b->frame->finish(); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  qApp->removeEventFilter(&painted);
  return {took.count(), painted.paints};
}

bool Ready(benchmark::State& state, Bench* b) {
  if (!b->frame->error.empty()) {
    state.SkipWithError(b->frame->error.c_str());
    return false;
  }
  b->windows->show(true);
  if (!(b->windows->window->isVisible() && b->windows->mainWindow->isVisible() &&
        zelo::ZvPatchUI::instance().isVisible())) {
    state.SkipWithError("the windows did not show");
    return false;
  }
  // The scene list shows its rows, every one of the five whole.
  const auto* panel = b->windows->window->findChild<zelo::DScenesPanel*>();
  const zelo::DScenesView* table = panel ? panel->table() : nullptr;
  if (!table || table->model()->rowCount() != 5 ||
      !table->viewport()->rect().contains(table->visualRect(table->model()->index(4, 1)))) {
    state.SkipWithError("the scene list does not show its rows");
    return false;
  }
  return true;
}

// Short blocks of frames with the windows shown and hidden take turns
// inside one benchmark, the side that goes first changing every pair, so a
// loaded machine moves both alike: "wall_ratio" is the median over the
// pairs of shown over hidden; "shown_ms" and "hidden_ms" are the frames'
// mean times and "paints" the widgets painted per shown frame (none while
// hidden).
void BM_WindowsShownAgainstHidden(benchmark::State& state) {
  Bench* b = TheBench();
  if (!Ready(state, b)) return;
  constexpr int kBlock = 6;
  std::vector<double> ratios;
  double shown = 0, hidden = 0;
  int64_t paints = 0, hiddenPaints = 0;
  zelo::ZeloPlayerWindow& window = *b->windows->window;
  const QString previewAtStart = window.timeField(true, false)->text(),
                programAtStart = window.timeField(false, false)->text();
  for (auto _ : state) {
    std::pair<double, int64_t> s, h;
    if (ratios.size() % 2 == 0) {
      s = TimedFrames(b, true, kBlock);
      h = TimedFrames(b, false, kBlock);
    } else {
      h = TimedFrames(b, false, kBlock);
      s = TimedFrames(b, true, kBlock);
    }
    ratios.push_back(h.first > 0 ? s.first / h.first : 0);
    shown += s.first, hidden += h.first, paints += s.second, hiddenPaints += h.second;
  }
  // The decks' progress texts moved on meanwhile, as during playback.
  if (window.timeField(true, false)->text() == previewAtStart ||
      window.timeField(false, false)->text() == programAtStart) {
    state.SkipWithError("the decks' progress texts did not advance");
    return;
  }
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  const double frames = double(state.iterations()) * kBlock;
  state.counters["wall_ratio"] = n == 0 ? 0 : n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  state.counters["shown_ms"] = shown * 1e3 / frames;
  state.counters["hidden_ms"] = hidden * 1e3 / frames;
  state.counters["paints"] = double(paints) / frames;
  state.counters["hidden_paints"] = double(hiddenPaints) / frames;
}
BENCHMARK(BM_WindowsShownAgainstHidden)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two sides as benchmarks of their own, for their frame rates.
void RunFrames(benchmark::State& state, bool shown) {
  Bench* b = TheBench();
  if (!Ready(state, b)) return;
  b->windows->show(shown);
  for (int warm = 0; warm < 2; ++warm) OneFrame(b);
  for (auto _ : state) OneFrame(b);
  b->render->run([b] { b->frame->finish(); });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WholeFrameWindowsShown(benchmark::State& state) {
  RunFrames(state, true);
}
BENCHMARK(BM_WholeFrameWindowsShown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeFrameWindowsHidden(benchmark::State& state) {
  RunFrames(state, false);
}
BENCHMARK(BM_WholeFrameWindowsHidden)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
