#pragma once
// The scene list's delete keys, which its questions name: Delete deletes the
// selected scenes (asking first, at once with Shift held, nothing with
// Ctrl, from the preview only with Alt); Backspace is the wrong key and
// never deletes.
#include <QString>
#include <Qt>

namespace zelo {

inline constexpr Qt::Key kSceneDeleteKey = Qt::Key_Delete;
inline constexpr Qt::Key kSceneWrongDeleteKey = Qt::Key_Backspace;
inline constexpr Qt::KeyboardModifier kSceneDeleteAtOnceModifier = Qt::ShiftModifier;
inline constexpr Qt::KeyboardModifier kSceneDeleteNothingModifier = Qt::ControlModifier;
inline constexpr Qt::KeyboardModifier kSceneDeletePreviewOnlyModifier = Qt::AltModifier;

// The texts of the delete questions, naming these keys and the undo and
// redo keys as this platform binds them.
QString SceneWrongDeleteKeyText();
QString SceneDeleteHintsText();
QString SceneDeleteButtonTitle();

}  // namespace zelo
