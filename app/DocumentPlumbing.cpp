#include "app/DocumentPlumbing.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

#include "app/EventCatcher.h"
#include "app/StatusLine.h"
#include "core/UndoManager.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

// The line edit that holds a spin box's text, or the editor itself.
QWidget* TextPart(QWidget* editor) {
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) return spin->findChild<QLineEdit*>();
  return editor;
}

// Whether the editor has typing of its own to undo (or redo).
bool HasOwnUndo(QWidget* editor, bool redo) {
  QWidget* text = TextPart(editor);
  if (auto* line = qobject_cast<QLineEdit*>(text)) return redo ? line->isRedoAvailable() : line->isUndoAvailable();
  const QTextDocument* document = nullptr;
  if (auto* rich = qobject_cast<QTextEdit*>(text)) document = rich->document();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(text)) document = plain->document();
  return document && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

// A text field takes the undo and redo keys for itself, whether it has
// typing to undo or not: with none, the key goes on to the Edit menu's
// item and the show's undo, as it does from any other control.
class UndoKeysToTheShow : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool undo = key->matches(QKeySequence::Undo), redo = key->matches(QKeySequence::Redo);
    if (!undo && !redo) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* editor = EditingTextEditor(widget);
    if (!editor || HasOwnUndo(editor, redo)) return false;
    event->ignore();
    return true;
  }
};

}  // namespace

QWidget* EditingTextEditor(QWidget* focus) {
  if (!focus || !IsTextEditor(focus)) return nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(focus); line && line->isReadOnly()) return nullptr;
  return focus;
}

void PerformEditUndo(bool redo, QWidget* focus, UndoManager* show) {
  // The typing in a text field being edited is undone first; a field with
  // none to undo leaves the undo to the show.
  if (QWidget* editor = EditingTextEditor(focus); editor && HasOwnUndo(editor, redo)) {
    QWidget* text = TextPart(editor);
    if (auto* line = qobject_cast<QLineEdit*>(text)) redo ? line->redo() : line->undo();
    else if (auto* rich = qobject_cast<QTextEdit*>(text)) redo ? rich->redo() : rich->undo();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(text)) redo ? plain->redo() : plain->undo();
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
  static QPointer<UndoKeysToTheShow> keys;
  if (!keys && qApp) {
    keys = new UndoKeysToTheShow(qApp);
    qApp->installEventFilter(keys);
  }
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
