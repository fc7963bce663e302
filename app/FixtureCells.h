#pragma once
// The patch builds real fixture cells: each cell works on its entry in the
// show's fixture table and its location in the play side's list, under the
// process's play-thread lock. The finished tree goes to the play side, and
// the cue model's upward calls are answered by the controller.
#include "app/ZvOController.h"

namespace zelo {

class PlaySide;

// The flat patch profiles of the server blueprints (bundled resource).
Value FlatPatchProfiles();
// flatProfiles, makeCell and updateCueDataWithNewProfile build and change FixtureCells on
// the controller's fixture table; rootsChanged hands the tree to the play
// side (when given) and rebuilds the channel status table and the patched
// channel set, under playthreadLock. Other hooks are left as they are. The
// cells' own edits get the play side's edit transaction, application alerts
// and the controller's discard of the undo history.
void AddFixtureCellHooks(ZvOController& controller, PatchHooks& hooks, PlaySide* playSide);
// fixtureWithName, fixtureCellWithName and isInSceneMode from the controller;
// showStatusText to the status line; the submasters' scenes from the
// scene-list playback, the mastered scale, the channel status table and the
// resource images.
void RegisterCueModelHooks(ZvOController& controller);

}  // namespace zelo
