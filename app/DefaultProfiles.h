#pragma once
// The application core's two steps on the profile library: resetting the
// default profiles (the bundled fixture library matched afresh) and
// committing a pending match as the show's matched library. Main thread.
#include "core/Value.h"

namespace zelo {

// Reads "FixtureLibrary.plist" of the resources, stores it in the show
// (when given) under "FixtureLibrary" and matches it into the library's
// temporary profiles. A library that cannot be read or matched is logged and
// leaves the temporary profiles empty; false then.
bool ResetDefaultProfiles(Value* show);
// When a match is pending: it becomes the show's matched library (also in
// the show, when given, under "FixtureLibraryWithVProfiles") and the
// pending result is dropped.
void CommitProfilesIfNeeded(Value* show);

}  // namespace zelo
