/*
 * Builds the cursor on the first call, which needs a running QGuiApplication because it makes a
 * QPixmap.
 */
#include "ui/toolkit/ContextualMenuCursor.h"

#include <QPixmap>

#include "ui/toolkit/ImageTransforms.h"

namespace zelo {

const QCursor& ContextualMenuCursor() {
  static const QCursor cursor = [] {
    const QImage image = ImageNamed("ContextualMenuCursor");
    return image.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(QPixmap::fromImage(image), 1, 1);
  }();
  return cursor;
}

}  // namespace zelo
