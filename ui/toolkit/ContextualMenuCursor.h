#pragma once
// The cursor over views that offer a context menu: the arrow with a small
// menu (resources/ContextualMenuCursor.png, hot spot (1, 1)); the arrow when
// the picture is missing. Made once.
#include <QCursor>

namespace zelo {

const QCursor& ContextualMenuCursor();

}  // namespace zelo
