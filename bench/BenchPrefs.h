#pragma once
// Preferences of a throw-away home, so a benchmark never reads or writes the
// user's own settings: HOME and the XDG folders point into a fresh folder
// made from `dirTemplate` (ending in "XXXXXX"), and a new preference store is
// the process's provider with `layers` layers and 8-bit colour.
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/PrefStore.h"
#include "core/Prefs.h"

inline std::unique_ptr<zelo::PrefStore> ThrowAwayBenchPrefs(std::string dirTemplate, int layers) {
  if (mkdtemp(dirTemplate.data())) {
    setenv("HOME", dirTemplate.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dirTemplate + "/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dirTemplate + "/.state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dirTemplate + "/.data").c_str(), 1);
  }
  auto prefs = std::make_unique<zelo::PrefStore>();
  SetPrefsProvider(prefs.get());
  SetIntPref("layercount", layers);
  SetIntPref("useDeepColor", 0);
  return prefs;
}
