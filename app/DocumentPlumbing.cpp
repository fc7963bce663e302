#include "app/DocumentPlumbing.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/EventCatcher.h"
#include "app/StatusLine.h"
#include "core/UndoManager.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

QWidget* EditingTextEditor(QWidget* focus) {
  if (!focus || !IsTextEditor(focus)) return nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(focus); line && line->isReadOnly()) return nullptr;
  return focus;
}

void PerformEditUndo(bool redo, QWidget* focus, UndoManager* show) {
  if (QWidget* editor = EditingTextEditor(focus)) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) redo ? line->redo() : line->undo();
    else if (auto* text = qobject_cast<QTextEdit*>(editor)) redo ? text->redo() : text->undo();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) redo ? plain->redo() : plain->undo();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) {
      // A spin box's line edit is its own undo.
      if (auto* inner = spin->findChild<QLineEdit*>()) redo ? inner->redo() : inner->undo();
    }
    return;
  }
  if (!show) return;
  redo ? show->redo() : show->undo();
}

void ObserveUndoForStatusLine(const std::shared_ptr<UndoManager>& show) {
  if (!show) return;
  static std::weak_ptr<UndoManager> observed;
  if (observed.lock() == show) return;
  observed = show;
  show->addObserver([](UndoManager& m, UndoManager::Event e) {
    if (e != UndoManager::Event::WillUndo && e != UndoManager::Event::WillRedo) return;
    StatusLine* line = GetStatusLine();
    if (line && line->showProgress()) return;
    const bool undo = e == UndoManager::Event::WillUndo;
    ShowStatusText((undo ? "Undo " : "Redo ") + (undo ? m.undoActionName() : m.redoActionName()));
  });
}

void InstallEditMenu(QMenuBar* bar, std::function<std::shared_ptr<UndoManager>()> show) {
  QMenu* edit = bar->addMenu("Edit");
  for (bool redo : {false, true}) {
    QAction* a = edit->addAction(redo ? "Redo" : "Undo");
    a->setShortcut(redo ? QKeySequence::Redo : QKeySequence::Undo);
    QObject::connect(a, &QAction::triggered, [redo, show] {
      const std::shared_ptr<UndoManager> manager = show ? show() : nullptr;
      ObserveUndoForStatusLine(manager);
      PerformEditUndo(redo, QApplication::focusWidget(), manager.get());
    });
  }
}

void ForwardActivationToHudWindows() {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* hud = qobject_cast<ZeloHudWindow*>(w)) active ? hud->appActivating() : hud->appDeactivating();
  });
}

}  // namespace zelo
