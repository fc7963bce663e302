/*
 * Opens a read-only text panel and works out where it belongs. ShowHelpText gathers the screens
 * and the main window's frame, HelpPanelFrame turns them and the text into a rectangle without
 * touching a widget, and the panel takes that rectangle before it is shown. The main window comes
 * from a provider that has to be set beforehand; without one the panel stays on the primary
 * screen.
 */
#include "app/HelpText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ControllerKeys.h"
#include "ui/toolkit/FontStandIns.h"

namespace zelo {

namespace {

std::function<QWidget*()>& MainWindowProvider() {
  static std::function<QWidget*()> provider;
  return provider;
}

// The index of the screen holding most of the rectangle; -1 for none.
int ScreenOf(const QRect& r, const std::vector<QRect>& screens) {
  // A rectangle with 200 of its 600 columns on screen 0 and 400 on screen 1, 400 rows high, scores
  // 80000 against 160000 and gives 1. On a tie the earlier screen wins, as only a larger area
  // replaces the best.
  int best = -1;
  long long bestArea = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const QRect common = screens[i].intersected(r);
    const long long area = common.isEmpty() ? 0 : (long long)common.width() * common.height();
    if (area > bestArea) {
      bestArea = area;
      best = int(i);
    }
  }
  return best;
}

// The help panel orders itself out on Escape, as a panel does: the key
// reaches it from its read-only text, which takes no Escape of its own.
class HelpPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    // Other keys, and Escape with a modifier, get the usual handling.
    QWidget::keyPressEvent(event);
  }
};

}  // namespace

void SetHelpTextMainWindowProvider(std::function<QWidget*()> provider) {
  MainWindowProvider() = std::move(provider);
}

QRect HelpPanelFrame(const std::string& text, std::optional<QRect> mainScreenVisible,
                     std::optional<QRect> mainWindowFrame, const std::vector<QRect>& screens) {
  const HelpPanelSize size =
      HelpPanelSizeFor(text, mainScreenVisible ? std::optional<double>(mainScreenVisible->width()) : std::nullopt);
  // size.x is an offset from the left edge of the visible area; the top edge is used as it is.
  // Without a screen the panel starts from 0, 0.
  const QPoint origin = mainScreenVisible ? mainScreenVisible->topLeft() + QPoint(int(size.x), 0) : QPoint();
  QRect frame(origin, QSize(int(size.width), int(size.height)));
  if (mainWindowFrame) {
    const int panelScreen = ScreenOf(frame, screens);
    const int windowScreen = ScreenOf(*mainWindowFrame, screens);
    // A main window that lies on no screen does not pull the panel along. Only the position
    // changes; the size still comes from the main screen.
    if (windowScreen >= 0 && panelScreen != windowScreen) frame.moveTopLeft(mainWindowFrame->topLeft());
  }
  return frame;
}

// Null texts count as empty. The returned pointer dangles once the user closes the panel, so a
// caller that keeps it needs a guarded pointer.
QWidget* ShowHelpText(const char* text, const char* title) {
  const QString body = QString::fromUtf8(text ? text : "");
  const QString heading = QString::fromUtf8(title ? title : "");
  std::optional<QRect> visible;
  std::vector<QRect> screens;
  // The panel is fitted to the area free of system bars, while the screens below are compared by
  // their full geometry.
  if (QScreen* main = QGuiApplication::primaryScreen()) visible = main->availableGeometry();
  for (QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
  std::optional<QRect> mainFrame;
  QWidget* mainWindow = MainWindowProvider() ? MainWindowProvider()() : nullptr;
  if (mainWindow) mainFrame = mainWindow->frameGeometry();

  // A titled, closable, resizable utility panel at the normal level.
  auto* panel = new HelpPanel(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  panel->setObjectName("CHelpText");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowTitle(heading);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QPlainTextEdit(panel);
  view->setObjectName("mTextView");
  view->setReadOnly(true);
  view->setFont(FixedPitchFont(12));
  view->setPlainText(body);
  layout->addWidget(view);
  const QRect frame = HelpPanelFrame(body.toStdString(), visible, mainFrame, screens);
  // In Qt, resize leaves out the window frame and move includes it, so the title bar adds to the
  // computed height.
  panel->resize(frame.size());
  panel->move(frame.topLeft());
  panel->show();
  panel->raise();
  panel->activateWindow();
  return panel;
}

}  // namespace zelo
