#pragma once
// The application core's two steps on the profile library: resetting the
// default profiles (the bundled fixture library matched afresh) and
// committing a pending match as the show's matched library. Main thread.
#include <functional>

#include "core/Value.h"

namespace zelo {

struct PatchHooks;

// Reads "FixtureLibrary.plist" of the resources, stores it in the show
// (when given) under "FixtureLibrary" and matches it into the library's
// temporary profiles. A library that cannot be read or matched is logged and
// leaves the temporary profiles empty; false then.
bool ResetDefaultProfiles(Value* show);
// When a match is pending: it becomes the show's matched library (also in
// the show, when given, under "FixtureLibraryWithVProfiles") and the
// pending result is dropped.
void CommitProfilesIfNeeded(Value* show);
// A loaded show's libraries: its "FixtureLibrary" and, unless a match is
// pending, its "FixtureLibraryWithVProfiles" (missing ones clear the
// library's).
void LoadShowProfiles(const Value& show);
// The profile library's part of the patch hooks, over the show `show` gives
// (null: none).
void AddProfileLibraryHooks(PatchHooks& hooks, std::function<Value*()> show);

}  // namespace zelo
