// The controller window's own behaviour: its minimum size by tab, the tab
// change, the about box, mouse positions in the preview and the service
// publication lines.
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/AppController.h"
#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/StringPaths.h"

namespace zelo {

namespace {

// A value that tabIdentifier() of the window returns, not the position of a tab in the bar.
constexpr int kOutputsTabIdentifier = 3;
constexpr int kStartupCountdownOnLeavingOutputs = 2;

// The plain text of a rich-text file: groups, control words and their
// parameters dropped, escaped characters kept.
QString PlainTextOfRtf(const QString& rtf) {
  // The order of the replacements matters. \par and \pard become line breaks before the general
  // control word step, which would otherwise drop them, and {\*...} groups go while their braces
  // are still there to mark what belongs to them. For example, {\b Hi\par there} turns into {\b
  // Hi, a line break and there}, then loses \b and at last the braces.
  QString text = rtf;
  text.replace(QRegularExpression(R"(\\par[d]?\b ?)"), "\n");
  text.replace(QRegularExpression(R"(\{\\\*[^{}]*\})"), "");
  text.replace(QRegularExpression(R"(\\'[0-9a-fA-F]{2})"), "");
  text.replace(QRegularExpression(R"(\\[a-zA-Z]+-?[0-9]* ?)"), "");
  text.replace(QRegularExpression(R"(\\([\\{}]))"), "\\1");
  text.remove('{');
  text.remove('}');
  return text.trimmed();
}

}  // namespace

// Passes the current tab's label, the base size and the proposal to ControllerWindowWillResize(),
// which decides the result. With no current tab (index -1) the label is empty. tabWillSelect()
// also calls this with a proposal of 0 by 0 to obtain a minimum.
QSizeF AppController::windowWillResize(QSizeF proposed) const {
  // The window description's frame, not the larger one the window starts
  // at: that one is a comfortable size, not a least one.
  const QSize start(ControllerWindow::kBaseWidth, ControllerWindow::kBaseHeight);
  QTabWidget* tabs = window_->tabs();
  const std::string label = tabs->currentIndex() >= 0 ? tabs->tabText(tabs->currentIndex()).toStdString() : "";
  const SizeD raised = ControllerWindowWillResize(label, {double(start.width()), double(start.height())},
                                                  {proposed.width(), proposed.height()});
  return {raised.width, raised.height};
}

void AppController::tabWillSelect(int fromIndex, int toIndex) {
  const int from = window_->tabIdentifier(fromIndex);
  const int to = window_->tabIdentifier(toIndex);
  // The countdown is set when the outputs tab is left for another one: identifiers 3 to 1 send 2
  // to the hook, 3 to 3 or 1 to 3 send nothing.
  if (from == kOutputsTabIdentifier && to != kOutputsTabIdentifier && hooks_.setDisplayStartupCountdown)
    hooks_.setDisplayStartupCountdown(kStartupCountdownOnLeavingOutputs);
  selectedTab_ = toIndex;
  // Qt's minimum size is the limit a resize cannot go below.
  const QSizeF minimum = windowWillResize(QSizeF(0, 0));
  window_->setMinimumSize(QSize(int(minimum.width()), int(minimum.height())));
}

// showAboutBox() installs this filter on the about box, so losing activation there leads to
// windowDidResignKey(). The event is still passed on afterwards.
bool AppController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == aboutBox_ && event->type() == QEvent::WindowDeactivate) windowDidResignKey(aboutBox_);
  return QObject::eventFilter(watched, event);
}

// Null until showAboutBox() has built the box for the first time.
QWidget* AppController::legalText() const {
  return aboutBox_ ? aboutBox_->findChild<QTextEdit*>("toLegalText") : nullptr;
}

void AppController::showAboutBox() {
  // 1.
  window_->raise();
  // The box is built once and then only hidden and shown again. The later steps find the label and
  // the text by object name, so the names set here must match those lookups.
  if (!aboutBox_) {
    aboutBox_ = new ZeloSplashScreen(QRect(0, 0, 420, 300));
    aboutBox_->setObjectName("toAboutBoxWindow");
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* name = new QLabel(content);
    name->setObjectName("toAboutProgramName");
    name->setAlignment(Qt::AlignCenter);
    auto* legal = new QTextEdit(content);
    legal->setObjectName("toLegalText");
    layout->addWidget(name);
    layout->addWidget(legal);
    aboutBox_->setContentView(content);
    aboutBox_->installEventFilter(this);
  }
  // Read at each showing, so a palette changed since the last one is picked up.
  const QColor controlText = QApplication::palette().color(QPalette::WindowText);
  // 2.
  auto* name = aboutBox_->findChild<QLabel*>("toAboutProgramName");
  name->setText(QString::fromStdString(BundleName() + " " + ZeloSplashScreen::bundleShortVersionString()));
  name->setStyleSheet(QString("color: %1").arg(controlText.name()));
  // 3.
  auto* legal = aboutBox_->findChild<QTextEdit*>("toLegalText");
  QFile rtf(QString::fromStdString(ApplicationResourcesPath()) + "/LegalTextPlayer.rtf");
  if (rtf.open(QIODevice::ReadOnly)) {
    // The colour must be set before the append, since it applies to text inserted afterwards.
    legal->setTextColor(controlText);
    legal->append(PlainTextOfRtf(QString::fromUtf8(rtf.readAll())));
  }
  // 4.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    aboutBox_->move(screen->availableGeometry().center() - aboutBox_->rect().center());
  aboutBox_->show();
  aboutBox_->raise();
  // The box has to be active first for a later WindowDeactivate to arrive and hide it.
  aboutBox_->activateWindow();
  aboutBox_->removeVersionText();
  // Holds while the box is open; windowDidResignKey() makes the text editable again when it hides
  // the box.
  legal->setReadOnly(true);
  QPalette palette = legal->palette();
  palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
  legal->setPalette(palette);
  legal->update();
}

void AppController::windowDidResignKey(QWidget* window) {
  // The null test is needed on its own: before the box exists aboutBox_ is null too, and a null
  // window would compare equal to it.
  if (!window || window != aboutBox_) return;
  aboutBox_->hide();
  if (auto* legal = aboutBox_->findChild<QTextEdit*>("toLegalText")) legal->setReadOnly(false);
}

// Maps from window coordinates to those of the preview view, which must be a descendant of the
// window for mapFrom() to work. A point outside the view gives (-1, -1), which callers have to
// check for before using the position.
QPointF AppController::mousePositionInScene(QPointF mouseInWindow) const {
  QWidget* view = window_->previewView();
  const QPointF p = view->mapFrom(window_, mouseInWindow.toPoint());
  if (!QRectF(view->rect()).contains(p)) return {-1, -1};
  return p;
}

QPointF AppController::mousePositionInScene() const {
  return mousePositionInScene(window_->mapFromGlobal(QCursor::pos()));
}

void AppController::netServiceDidPublish(bool published) {
  LogLine(published ? "Bonjour service publication successful" : "## Warning - Bonjour service publication failed!");
}

}  // namespace zelo
