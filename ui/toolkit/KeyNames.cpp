#include "ui/toolkit/KeyNames.h"

#include <QStringList>

namespace zelo {

QString KeyText(const QKeySequence& binding) {
  QStringList chords = binding.toString(QKeySequence::NativeText).split(", ");
  for (QString& chord : chords) {
    QStringList keys = chord.split('+');
    // A binding of the plus key itself ends in an empty part: it stays.
    for (QString& key : keys) {
      if (key == "Del") key = "Delete";
      else if (key == "Ins") key = "Insert";
      else if (key == "Esc") key = "Escape";
    }
    chord = keys.join('+');
  }
  return chords.join(", ");
}

QString ModifierText(Qt::KeyboardModifiers modifiers) {
  // A binding of the modifiers with any key, less the key.
  const QString text = KeyText(QKeySequence(QKeyCombination(modifiers, Qt::Key_A)));
  return text.left(std::max<qsizetype>(0, text.size() - 2));
}

}  // namespace zelo
