#pragma once
// The application's menus on a platform without a global menu bar: the
// "Window" menu that lists the application's windows and brings the chosen
// one forward, and a second menu bar that shows the same menus as the
// controller window's, for the window the operator works in.
#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;

namespace zelo {

// Appends the "Window" menu to the bar: "Minimize" (the active window), then
// one item per window of the application, the active one checked. A window
// registered here is always listed (it may be ordered out: choosing it shows
// it again); other themed windows are listed while they are visible.
QMenu* InstallWindowMenu(QMenuBar* bar);
void AddWindowMenuWindow(QWidget* window);
// The windows the menu lists now, in its order.
QList<QWidget*> WindowMenuWindows();
// Shows, raises and activates the window.
void BringWindowForward(QWidget* window);

// What the output side adds to the menu, asked each time it is filled: its
// windows, listed after the application's own (title, key equivalent, how
// to bring it forward), and key equivalents of the application's windows by
// title (the main window's).
struct WindowMenuEntry {
  QString title;
  QKeySequence shortcut;
  std::function<void()> bringForward;
};
struct WindowMenuExtras {
  std::vector<WindowMenuEntry> entries;
  std::vector<std::pair<QString, QKeySequence>> keysByTitle;
};
void SetWindowMenuExtras(std::function<WindowMenuExtras()> source);
// Whether `menu` is a Window menu installed here.
bool IsWindowMenu(const QMenu* menu);
// Fills every installed Window menu again (windows came, went or were
// renamed): key equivalents work only while their items exist.
void RefreshWindowMenus();

// Keeps `mirror` showing the menus of `source`: the same menu items (so their
// states, texts and shortcuts are one), in the same order, as menus are
// added to or removed from `source` later.
void MirrorMenuBar(QMenuBar* source, QMenuBar* mirror);

}  // namespace zelo
