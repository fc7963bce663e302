#pragma once
// The application's menus on a platform without a global menu bar: the
// "Window" menu that lists the application's windows and brings the chosen
// one forward, and a second menu bar that shows the same menus as the
// controller window's, for the window the operator works in.
#include <QList>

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

// Keeps `mirror` showing the menus of `source`: the same menu items (so their
// states, texts and shortcuts are one), in the same order, as menus are
// added to or removed from `source` later.
void MirrorMenuBar(QMenuBar* source, QMenuBar* mirror);

}  // namespace zelo
