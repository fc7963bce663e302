/*
 * Finds or builds a read-only text window and brings it to the front. Each call replaces the text,
 * so a re-used window shows the newest content.
 */
#include "ui/control/HelpTextWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/toolkit/FontStandIns.h"

namespace zelo {

QWidget* ShowHelpTextWindow(const QString& title, const QString& text) {
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The object name keeps other top-level windows with the same title from matching.
    if (w->objectName() == "HelpTextWindow" && w->windowTitle() == title) window = w;
  }
  if (!window) {
    window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("HelpTextWindow");
    // Closing destroys the window, so callers must not keep the returned pointer beyond that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    auto* view = new QPlainTextEdit(window);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(FixedPitchFont());
    layout->addWidget(view);
    window->resize(720, 520);
  }
  window->findChild<QPlainTextEdit*>()->setPlainText(text);
  window->show();
  window->raise();
  return window;
}

}  // namespace zelo
