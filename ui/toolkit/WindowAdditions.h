#pragma once
// What every window of the interface answers, themed or not: its content
// view and title strip, the overlay child windows (find, forward Esc,
// close), the screen with the menu bar and the move of windows that lie on
// no screen back onto a visible one.
#include <QList>
#include <QPoint>

class QKeyEvent;
class QScreen;
class QWidget;

namespace zelo {

// The window's content: a themed window's content view, the view set with
// SetContentView, else its first child widget that is not a window.
QWidget* ContentViewOf(QWidget* window);
void SetContentView(QWidget* window, QWidget* content);
// Top-level widgets parented to the window.
QList<QWidget*> ChildWindows(QWidget* window);

// The height of the title strip (themed windows); for other windows the
// height of the platform's frame above the content.
int HeightOfTitleBar(QWidget* window);
// Themed windows: the title strip's height.
void SetTitleBarThickness(QWidget* window, int thickness);
// Places the view in the title strip at x, as high as the strip; it stays
// at the right edge when it lies right of the middle. Themed windows only.
void AddViewToTitleBar(QWidget* window, QWidget* view, int x);
// Themed windows answer their panel flag; others whether they are tool windows.
bool WindowIsPanel(QWidget* window);

// True when a child window's content is an overlay view.
bool HasOverlayView(QWidget* window);
// Closes every overlay child window, also overlays of child windows that are
// no overlays themselves. True when one was closed.
bool CancelOverlayView(QWidget* window);
void DismissOverlay(QWidget* window);
// Offers the key to the buttons of each overlay (their Esc shortcut); true
// when one took it.
bool ForwardEscKeyToOverlayView(QWidget* window, QKeyEvent* event);

// The screen with the menu bar: the primary screen.
QScreen* MenuBarScreen();
// True when the window's frame meets some screen.
bool WindowIsOnAScreen(const QWidget* window);
// Moves the window (every top-level window without one) that is visible and
// has an area onto the menu-bar screen's available area, cascading from its
// top-left: with onlyIfNeeded, only windows on no screen. A given window
// already on a screen, or no usable screen, moves nothing. Logs "moving
// window %@ to visible screen %@" for each. Returns the next cascade point.
QPoint MoveWindowsToVisibleScreen(QWidget* window, bool onlyIfNeeded);

}  // namespace zelo
