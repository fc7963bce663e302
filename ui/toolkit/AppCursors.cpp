/*
 * Keeps one slot per application cursor and fills it from a fixed table of picture names, hot
 * spots and opacities. The named functions pass their index to Get, which builds the cursor at the
 * first request and from then on hands out a reference to the same object. LoadApplicationCursors
 * runs through the same path for every slot, so calling it first only moves the work forward.
 */
#include "ui/toolkit/AppCursors.h"

#include <QPixmap>
#include <memory>
#include <mutex>

#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/ResourcePictures.h"

namespace zelo {

namespace {

// Each value indexes both the slots and the rows of ApplicationCursorSpecs, so the two orders must
// match: kCanDrop is 1 and takes the second row. A new cursor needs a value, a row and larger
// array sizes.
enum CursorIndex {
  kScrub,
  kCanDrop,
  kCopy,
  kZoomIn,
  kZoomOut,
  kNoDrop,
  kEastWest,
  kLockPlay,
  kCrosshair,
  kCrosshairAdd,
  kNorthSouth,
};

struct Slot {
  std::once_flag once;
  std::unique_ptr<QCursor> cursor;
  bool fromPicture = false;
};

std::array<Slot, 11>& Slots() {
  static std::array<Slot, 11> all;
  return all;
}

const QCursor& Get(CursorIndex i) {
  Slot& s = Slots()[i];
  std::call_once(s.once, [&] {
    const CursorSpec& spec = ApplicationCursorSpecs()[i];
    // The faded pictures are read without interpolation and redrawn at
    // their opacity; the others are used as they are.
    QImage picture = LoadResourcePicture(spec.resource, spec.opacity >= 1);
    if (picture.isNull()) {
      s.cursor = std::make_unique<QCursor>(Qt::ArrowCursor);
      return;
    }
    if (spec.opacity < 1) picture = ImageWithCGImage(picture, spec.opacity);
    s.cursor = std::make_unique<QCursor>(QPixmap::fromImage(picture), spec.hotX, spec.hotY);
    s.fromPicture = true;
  });
  return *s.cursor;
}

}  // namespace

const std::array<CursorSpec, 11>& ApplicationCursorSpecs() {
  static const std::array<CursorSpec, 11> specs = {{
      {"scrubCursor", "Scrub Cursor.png", 10, 8, 0.6f},
      {"canDropCursor", "Cursor_DropOK.png", 7, 0, 1},
      {"copyCursor", "copyCursor.png", 4, 1, 1},
      {"zoomInCursor", "zoomInCursor.png", 4, 1, 1},
      {"zoomOutCursor", "zoomOutCursor.png", 4, 1, 1},
      {"noDropCursor", "noDropCursor.png", 4, 1, 1},
      {"eastWestResizeCursor", "eastWestResizeCursor.png", 4, 1, 0.2f},
      {"lockPlayCursor", "Play_And_Lock13.png", 4, 1, 1},
      {"zvCrosshairCursor", "ZLR_crosshair.png", 12, 12, 1},
      {"zvCrosshairAddCursor", "ZLR_crosshair_add.png", 12, 12, 1},
      {"northSouthArrowsCursor", "northSouthArrowsCursor.png", 7, 7, 1},
  }};
  return specs;
}

const QCursor& ScrubCursor() { return Get(kScrub); }
const QCursor& CanDropCursor() { return Get(kCanDrop); }
const QCursor& CopyCursor() { return Get(kCopy); }
const QCursor& ZoomInCursor() { return Get(kZoomIn); }
const QCursor& ZoomOutCursor() { return Get(kZoomOut); }
const QCursor& NoDropCursor() { return Get(kNoDrop); }
const QCursor& EastWestResizeCursor() { return Get(kEastWest); }
const QCursor& LockPlayCursor() { return Get(kLockPlay); }
const QCursor& ZvCrosshairCursor() { return Get(kCrosshair); }
const QCursor& ZvCrosshairAddCursor() { return Get(kCrosshairAdd); }
const QCursor& NorthSouthArrowsCursor() { return Get(kNorthSouth); }

bool CursorHasPicture(const QCursor& cursor) {
  // Compares addresses, so only a reference returned by the functions above is found; a copy of a
  // cursor gives false.
  for (Slot& s : Slots())
    if (s.cursor.get() == &cursor) return s.fromPicture;
  return false;
}

void LoadApplicationCursors() {
  for (int i = 0; i < int(Slots().size()); ++i) Get(CursorIndex(i));
}

}  // namespace zelo
