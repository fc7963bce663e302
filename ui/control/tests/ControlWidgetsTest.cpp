// The OSC and keyboard-macro tabs and the menu bar walk, as real widgets
// on the offscreen platform.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>

#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "core/OscSender.h"
#include "platform/ServiceDiscovery.h"
#include "ui/toolkit/HudBox.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTableView.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/control/MenuBarTree.h"
#include "ui/control/OscKeyboardMacrosTab.h"
#include "ui/control/OscPrefsTab.h"

using namespace zelo;

namespace {

// A port that was free a moment ago.
struct FreeUdpPort {
  uint16_t port = 0;
  // Lets the system choose a port on the loopback address, reads it back and closes the socket.
  // The port is not reserved afterwards.
  FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the port stays 0, which asks the system to pick a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Both input and output: getsockname needs the buffer size here and stores the real length in
    // it.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
};

// Keeps the show's data in a plain dictionary and counts the change marks, so a test can inspect
// what the code stored. The managers are singletons that outlive a test, hence the reset before
// and after.
class ControlWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    UseServiceDiscoveryStandIn(true);
    OscPlaythreadMgr::instance().reset();
    OscPrefs::resetCache();
    // These hooks capture the fixture, so TearDown has to remove them before it is destroyed. A
    // missing key reads as an empty Value, as in a new show.
    OscPrefs::setShowDataHooks({[this](const std::string& key) {
                                  auto it = show.find(key);
                                  return it == show.end() ? Value() : it->second;
                                },
                                [this](const std::string& key, const Value& v) { show[key] = v; },
                                [this] { ++changedMarks; }});
    OscHooks hooks;
    hooks.isMainThread = [] { return true; };
    // Queued and not called directly: the work runs when events are next processed, which is why
    // sendOsc ends with processEvents.
    hooks.runOnMainThread = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
    OscPlaythreadMgr::instance().setHooks(hooks);
  }
  void TearDown() override {
    ZvHotkeyMgr::instance().setMenuProvider(nullptr);
    OscPlaythreadMgr::instance().reset();
    OscPrefs::setShowDataHooks({});
    for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
    QApplication::processEvents();
  }
  // Encodes a message with one integer and hands the bytes to the parser without a socket. Queued
  // work has run by the time it returns, so the caller can check results at once.
  static void sendOsc(const char* path, int value) {
    OscArgument a;
    a.type = kOscInt;
    a.intValue = value;
    const auto bytes = EncodeOscMessage(path, std::span<OscArgument>(&a, 1));
    OscPlaythreadMgr::instance().parseOscPacket(bytes, std::string("127.0.0.1"));
    QApplication::processEvents();
  }
  Dictionary show;
  int changedMarks = 0;
};

// Paths are matched against menu titles without the case, the spaces and the "&" mark:
// "fullscreen" finds "&Full Screen". The start of a title can be enough, as "undo" finds "Undo
// Typing".
TEST_F(ControlWidgets, MenuBarItemsAreTriggeredByOsc) {
  QMainWindow window;
  QMenu* edit = window.menuBar()->addMenu("&Edit");
  QMenu* view = window.menuBar()->addMenu("&View");
  QMenu* file = window.menuBar()->addMenu("&File");
  QAction* undo = edit->addAction("Undo Typing");
  QAction* locked = edit->addAction("Locked");
  locked->setEnabled(false);
  QAction* full = view->addAction("&Full Screen");
  full->setShortcut(QKeySequence("Ctrl+F"));
  QAction* open = file->addAction("Open Show\u2026");
  int undos = 0, fulls = 0, opens = 0, lockeds = 0;
  QObject::connect(undo, &QAction::triggered, [&] { ++undos; });
  QObject::connect(full, &QAction::triggered, [&] { ++fulls; });
  QObject::connect(open, &QAction::triggered, [&] { ++opens; });
  QObject::connect(locked, &QAction::triggered, [&] { ++lockeds; });
  InstallMenuBarForHotkeys(window.menuBar());

  sendOsc("/zp/menu/fullscreen", 1);
  sendOsc("/zp/menu/fullscreen", 0);  // the release of the same button
  sendOsc("/zp/menu/undo", 1);
  sendOsc("/zp/menu/openshow", 1);
  // One and not two, since the message with value 0 does not trigger the item again.
  EXPECT_EQ(fulls, 1);
  EXPECT_EQ(undos, 1);
  EXPECT_EQ(opens, 0);
  OscPlaythreadMgr::instance().reset();
  sendOsc("/zp/menu/locked", 1);
  EXPECT_EQ(lockeds, 0);
  OscPlaythreadMgr::instance().reset();  // the command's own answer goes first; the item's comes on its own
  // Called directly, past the parser, so that the status read below is the one the menu item
  // leaves.
  ZvHotkeyMgr::instance().midiTriggerMenuItem({"locked", true, {}, false});
  std::string status;
  OscPlaythreadMgr::currentPath(&status);
  EXPECT_EQ(status, "menu item 'Locked' not enabled.");
  // Refusing a disabled item must not leave a wait on the main thread behind.
  EXPECT_EQ(OscPlaythreadMgr::waitOnMainThreadCount(), 0);

  // The tree keeps the order of the menu bar, so View is at index 1. The "&" is gone from the
  // titles, and Ctrl+F is split into the key "F" and the command modifier.
  const auto tree = MenuTreeFromMenuBar(window.menuBar());
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[1].title, "View");
  EXPECT_EQ(tree[1].children[0].title, "Full Screen");
  EXPECT_EQ(tree[1].children[0].keyEquivalent, "F");
  EXPECT_EQ(tree[1].children[0].modifiers, unsigned(kMenuCommand));
}

TEST_F(ControlWidgets, OscTabEditsTheShowsSettings) {
  // A free input port instead of 9000; the output port is missing, so the
  // settings are completed and stored.
  FreeUdpPort free;
  show[kOscPrefsKey] = Value::dictionary({{"kOscInputPortKey", int(free.port)}});
  QTabWidget tabs;
  auto* owned = new OscPrefsTab;  // the tab view owns it
  owned->setupTab(&tabs);
  OscPrefsTab& tab = *owned;
  // The missing port is filled in with 8000 and stored with a single change mark.
  EXPECT_EQ(show[kOscPrefsKey]["kOscOutputPortKey"].intValue(), 8000);
  EXPECT_EQ(changedMarks, 1);
  // Asked relative to the tab because the window is never shown, and a plain isVisible() would be
  // false in either state.
  EXPECT_FALSE(tab.settingsBox()->isVisibleTo(&tab));
  EXPECT_FALSE(tab.isBrowsing());
  // The themed controls, behind the accessors' Qt types.
  EXPECT_TRUE(dynamic_cast<zelo::HudCheckBox*>(tab.enabledBox()));
  EXPECT_TRUE(dynamic_cast<zelo::HudBox*>(tab.settingsBox()));
  EXPECT_TRUE(dynamic_cast<zelo::HudTextField*>(tab.inputPortField()));
  EXPECT_TRUE(dynamic_cast<zelo::HudTextField*>(tab.outputPortField()));
  EXPECT_FALSE(tab.findChildren<zelo::HudButton*>().isEmpty());
  EXPECT_TRUE(dynamic_cast<zelo::HudTableWidget*>(tab.serviceTable()));
  tab.grab();  // every themed control draws

  tab.enabledBox()->click();
  EXPECT_TRUE(show[kOscPrefsKey]["kOscEnabledKey"].boolValue());
  EXPECT_TRUE(tab.settingsBox()->isVisibleTo(&tab));
  EXPECT_TRUE(tab.isBrowsing());

  // 70000 is above 65535. Cut to 16 bits it would become 4464, so both the stored value and the
  // text have to return to 8000.
  tab.outputPortField()->setText("70000");  // refused, not wrapped
  // Setting the text from code does not emit this signal, so the test sends it as the end of an
  // edit.
  emit tab.outputPortField()->editingFinished();
  EXPECT_EQ(show[kOscPrefsKey]["kOscOutputPortKey"].intValue(), 8000);
  EXPECT_EQ(tab.outputPortField()->text(), "8000");
  tab.outputPortField()->setText(QString::number(free.port));  // the input port: no feedback
  emit tab.outputPortField()->editingFinished();
  // An output port equal to the input port would send the answers back to the server itself; it is
  // stored as 0.
  EXPECT_EQ(show[kOscPrefsKey]["kOscOutputPortKey"].intValue(), 0);

  tab.periodicUpdate();
  EXPECT_TRUE(tab.statusLabel()->text().startsWith(
      QString("Input Message Count: %1   Output Count: ").arg(OscPlaythreadMgr::currentPathIncrement())));
  sendOsc("/zp/foo", 1);
  tab.periodicUpdate();
  EXPECT_TRUE(
      tab.statusLabel()->text().contains("Message: /zp/foo\nStatus: '/zp/?' unrecognized command 'foo'"));

  tab.showHelp();
  QWidget* help = nullptr;
  // The help is a window of its own and not a child of the tab, so it is looked up by title.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "OSC Syntax Examples" && w->isVisible()) help = w;
  }
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->findChild<QPlainTextEdit*>()->toPlainText().contains("/zp/menu/fullscreen"));
  // QFontInfo reports the font in use after matching and not the one asked for, so this fails when
  // the family is not available.
  EXPECT_EQ(QFontInfo(help->findChild<QPlainTextEdit*>()->font()).family().toStdString(),
            "DejaVu Sans Mono");

  tab.enabledBox()->click();
  EXPECT_FALSE(tab.isBrowsing());
  EXPECT_FALSE(tab.settingsBox()->isVisibleTo(&tab));
}

TEST_F(ControlWidgets, MacroTabValidatesUndoesAndBuildsTheMenu) {
  OscKeyboardMacrosTab tab;
  QMenu menu;
  tab.setMacroMenu(&menu);
  EXPECT_EQ(tab.findChildren<zelo::HudButton*>().size(), 1) << "Reset to Defaults";
  EXPECT_TRUE(dynamic_cast<zelo::HudTableWidget*>(tab.table()));
  ASSERT_EQ(tab.list().size(), 10u);
  ASSERT_EQ(menu.actions().size(), 10);
  EXPECT_EQ(menu.actions()[0]->text(), "/zh/palette/101");
  EXPECT_EQ(menu.actions()[0]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_1));

  // Changing the item counts as an edit of the cell. The refused text leaves the list at
  // "Option-1".
  tab.table()->item(0, 2)->setText("Cmd-KK");
  EXPECT_EQ(tab.list()[0].keyboard, "Option-1");
  // The alert is a child of the tab and does not block, or the test would not get past the edit
  // above.
  QMessageBox* alert = tab.findChild<QMessageBox*>();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text().toStdString(), kInvalidShortcutText);
  EXPECT_EQ(alert->windowTitle(), "Invalid Keyboard Shortcut");
  alert->close();

  tab.table()->item(0, 2)->setText("Cmd-Shift-K");
  EXPECT_EQ(tab.list()[0].keyboard, "Cmd-Shift-K");
  // "Cmd" in the text becomes Qt's CTRL and "Option" becomes ALT.
  EXPECT_EQ(menu.actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  EXPECT_EQ(tab.undoStack()->undoText(), "Keyboard Macro List Change");
  ASSERT_TRUE(show.count(kOscMacrosShowDataKey));
  // Read back through the parser of the stored form, which shows that the edit reached the show
  // and not just the table.
  EXPECT_EQ(OscKeyboardMacros::fromShowData(show[kOscMacrosShowDataKey])[0].keyboard, "Cmd-Shift-K");

  tab.undoStack()->undo();
  // Undo has to restore the list and the visible cell together.
  EXPECT_EQ(tab.list()[0].keyboard, "Option-1");
  EXPECT_EQ(tab.table()->item(0, 2)->text(), "Option-1");
  tab.undoStack()->redo();
  EXPECT_EQ(tab.list()[0].keyboard, "Cmd-Shift-K");

  tab.table()->item(1, 0)->setText("");  // no path: no menu item
  EXPECT_EQ(menu.actions().size(), 9);
  tab.resetToDefaults();
  EXPECT_EQ(tab.list(), OscKeyboardMacros::defaultList());
}

}  // namespace

namespace {

// The macro menu of a main window's menu bar: items only for macros with a
// path and a valid shortcut, each sending its path (and number) into the
// server's own parser; a refill replaces the items.
TEST_F(ControlWidgets, MacroMenuInTheMenuBarSendsItsPaths) {
  std::vector<std::string> commands;
  // Starts from a copy of the fixture's hooks and replaces one, so the main-thread hooks stay in
  // place.
  OscHooks hooks = OscPlaythreadMgr::instance().hooks();
  hooks.synchronizedCmd = [&](const std::string& command) { commands.push_back(command); };
  OscPlaythreadMgr::instance().setHooks(hooks);
  QMainWindow window;
  QMenu* macros = window.menuBar()->addMenu("Keyboard Macros");
  FillKeyboardMacroMenu(macros, {{"/zp/take", "", "Cmd-Shift-K"},
                                 {"", "", "Option-2"},        // no path
                                 {"/zp/kill", "", "Cmd-KK"},  // invalid shortcut
                                 {"/zp/next", "1", ""}});     // no shortcut: still an item
  // Four macros give two items: the one without a path and the one with the invalid shortcut are
  // left out, while an empty shortcut is accepted.
  ASSERT_EQ(macros->actions().size(), 2);
  EXPECT_EQ(macros->actions()[0]->text(), "/zp/take");
  EXPECT_EQ(macros->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
  EXPECT_TRUE(macros->actions()[1]->shortcut().isEmpty());
  macros->actions()[0]->trigger();
  macros->actions()[1]->trigger();
  QApplication::processEvents();
  // The commands arrive without the "/zp/" prefix and in the order of the triggers.
  EXPECT_EQ(commands, (std::vector<std::string>{"take", "next"}));
  EXPECT_EQ(OscPlaythreadMgr::macroDepth(), 0);

  FillKeyboardMacroMenu(macros, OscKeyboardMacros::defaultList());
  // Ten and not twelve, since the two earlier items are gone.
  ASSERT_EQ(macros->actions().size(), 10);
  EXPECT_EQ(macros->actions()[9]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_0));
}

}  // namespace
