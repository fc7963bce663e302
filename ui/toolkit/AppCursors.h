#pragma once
// The application's own mouse cursors, each made once from a picture of the
// resources folder with a fixed hot spot and then shared for the life of the
// process. The numeric drag field uses the scrub and east-west cursors, the
// editable text field the north-south arrows, the scene list the drop
// cursor, the timecode input the play-and-lock cursor and the outputs map
// the crosshairs.
//
// A missing picture gives the arrow cursor and one log line naming it at the
// first request; later requests return the same cursor silently. Creation is
// guarded, so two threads asking at once make one cursor. Needs the Qt
// application.
#include <QCursor>
#include <array>

namespace zelo {

struct CursorSpec {
  const char* operation;
  const char* resource;
  int hotX, hotY;
  float opacity;  // 1 for pictures used as they are
};
// The eleven cursors, in the order below.
const std::array<CursorSpec, 11>& ApplicationCursorSpecs();

const QCursor& ScrubCursor();
const QCursor& CanDropCursor();
const QCursor& CopyCursor();
const QCursor& ZoomInCursor();
const QCursor& ZoomOutCursor();
const QCursor& NoDropCursor();
const QCursor& EastWestResizeCursor();
const QCursor& LockPlayCursor();
const QCursor& ZvCrosshairCursor();
const QCursor& ZvCrosshairAddCursor();
const QCursor& NorthSouthArrowsCursor();

// Whether the cursor came from its picture (false: the arrow stand-in).
bool CursorHasPicture(const QCursor& cursor);

// Makes every cursor (start-up), so a missing picture is reported at once.
void LoadApplicationCursors();

}  // namespace zelo
