/*
 * Fills in the callbacks through which the patch creates fixture cells and the cue model reaches
 * the controller, the play side and the application's alerts. An entry comes in through makeCell,
 * which ties a cell to the controller's own table; the linked tree leaves through rootsChanged, to
 * the play side first and then to the status table and the channel set. The callbacks hold the
 * controller by reference and the play side and location list by plain pointer, so these must
 * outlive the hooks.
 */
#include "app/FixtureCells.h"

#include <map>
#include <mutex>

#include "app/Alerts.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/StatusLine.h"
#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "show/FixtureCell.h"
#include "show/ScenesPlaythread.h"
#include "show/StatusArray.h"

namespace zelo {

// Read on the first call and kept until the process ends. A missing file, or one that holds no
// dictionary, is logged once and leaves an empty dictionary for good: later calls do not try
// again.
Value FlatPatchProfiles() {
  static const Value flat = [] {
    const std::string path = GetResourcePath() + "/ZvPatchProfilesFlat.plist";
    std::optional<Value> v = readPropertyListFile(path);
    if (!v || !v->isDictionary()) {
      LogPrintf("ERROR: patch profiles %s missing or unreadable\n", path.c_str());
      return Value(Dictionary{});
    }
    return *v;
  }();
  return flat;
}

void AddFixtureCellHooks(ZvOController& controller, PatchHooks& hooks, PlaySide* playSide) {
  hooks.flatProfiles = FlatPatchProfiles;
  // The list is picked once, when the hooks are added, so makeCell goes on using this pointer even
  // if the controller is given another list later.
  DmxLocationList* locations = playSide ? &playSide->locations() : controller.locations();
  hooks.makeCell = [&controller, locations](const Value& entry, const Value& profile,
                                            const std::string& primary) -> std::shared_ptr<FixtureNode> {
    // The cell keeps writing into its entry, so it gets the table's own.
    Value* own = controller.fixtureTable().find(entry["Name"].stringValue());
    if (!own || !own->isDictionary()) {
      LogPrintf("ERROR: no fixture-table entry for '%s'\n", entry["Name"].stringValue().c_str());
      return nullptr;
    }
    // A constructor that throws costs only this fixture: the error is logged and the caller gets
    // null, just as for an entry the table does not have. An empty primary name is passed as no
    // value at all.
    try {
      return std::make_shared<FixtureCell>(own, profile, locations, &PlaythreadLock(),
                                           primary.empty() ? std::nullopt : std::optional<std::string>(primary));
    } catch (const std::exception& e) {
      LogPrintf("ERROR: fixture '%s' could not be built: %s\n", entry["Name"].stringValue().c_str(), e.what());
      return nullptr;
    }
  };
  hooks.updateCueDataWithNewProfile = [](FixtureNode& node, const Value& profile) {
    if (auto* cell = dynamic_cast<FixtureCell*>(&node)) cell->updateCueDataWithNewProfile(profile);
  };
  hooks.rootsChanged = [&controller, playSide](const std::vector<std::shared_ptr<FixtureNode>>& roots) {
    std::vector<FixtureCell*> cells;
    // A root of another type goes in as null, so cells keeps the length and order of roots.
    for (const auto& r : roots) cells.push_back(dynamic_cast<FixtureCell*>(r.get()));
    std::vector<std::shared_ptr<PlayFixture>> playRoots, all;
    if (playSide) {
      for (const auto& r : roots)
        if (auto p = std::dynamic_pointer_cast<PlayFixture>(r)) playRoots.push_back(p);
      // The full list is read back from the controller, so its new fixture list has to be in place
      // before this hook runs; updateFixtureConnections swaps it in first.
      for (const auto& f : controller.fixtures())
        if (auto p = std::dynamic_pointer_cast<PlayFixture>(f)) all.push_back(p);
    }
    // The controllers' status records move while the table is rebuilt: no
    // tick may write them meanwhile.
    std::lock_guard lock(PlaythreadLock());
    // All three steps run under one hold of the lock, so nobody who takes it can meet the new
    // fixtures with the old status table or channel set.
    if (playSide) playSide->setFixtures(std::move(playRoots), std::move(all));
    // Each rebuild is logged: the status table's own complaints about a
    // fixture it has no place for come once per rebuild.
    LogPrintf("Fixture status table rebuilt for %d root fixtures\n", static_cast<int>(cells.size()));
    DStatusArray::initWithRootFixtures(cells);
    ChannelSetBuildFromFixtures(cells);
  };

  // The cells' own edits (layer swaps, OSC parameter messages) open the play
  // side's edit transaction; their questions are application alerts.
  EditCueModelHooks([&controller, playSide](CueModelHooks& h) {
    // Without a play side these three hooks keep whatever they held before.
    if (playSide) {
      h.prepareForApplyEdits = [playSide] { playSide->prepareForApplyEdits(); };
      h.applyEdits = [playSide](const std::optional<std::string>& name) { playSide->applyEdits(name); };
      h.isPlayThread = [playSide] { return playSide->isPlayThread(); };
    }
    h.runAlert = [](const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
      // The cue model counts buttons from zero: the first one, reported as kAlertFirstButton,
      // comes back as 0.
      return RunAppAlert(title, text, buttons) - kAlertFirstButton;
    };
    h.recordChangeDoneAndDiscardUndoBuffer = [&controller] { controller.recordNSChangeDoneAndDiscardUndoBuffer(); };
  });
}

void RegisterCueModelHooks(ZvOController& controller) {
  EditCueModelHooks([&controller](CueModelHooks& hooks) {
    hooks.fixtureCellWithName = [&controller](const std::string& name) {
      return std::dynamic_pointer_cast<FixtureCell>(controller.fixtureWithName(name));
    };
    // Unlike the hook above, this hands out a plain pointer that does not keep the cell alive; it
    // is good only while the controller's list or another owner holds the cell.
    hooks.fixtureWithName = [&controller](const std::string& name) {
      return dynamic_cast<FixtureCell*>(controller.fixtureWithName(name).get());
    };
    hooks.isInSceneMode = [&controller] { return controller.isInSceneMode(); };
    hooks.submasterSceneID = [](int row) -> uint64_t {
      // A row without a submaster answers 0.
      const DSubmaster* sub = DScenesPlaythread::sub(row);
      return sub ? sub->sceneUniqueID() : 0;
    };
    hooks.masteredParamScale = GetMasteredParamScale;
    hooks.resourceImage = [](const std::string& name) -> std::shared_ptr<const RgbaImage> {
      // Every cell shows the same few resource images: each is read once.
      static std::mutex mutex;
      static std::map<std::string, std::shared_ptr<const RgbaImage>> loaded;
      // Held during the read as well, so two threads asking for the same image cannot both load
      // it.
      std::lock_guard lock(mutex);
      // The entry is made before the image is read. If the read fails, its null pointer stays in
      // the map, so the error is logged once per name and later calls get null without touching
      // the file.
      auto [it, added] = loaded.try_emplace(name);
      if (added) {
        std::optional<RgbaImage> image = CreateImageFromResource(name, true);
        if (image)
          it->second = std::make_shared<const RgbaImage>(std::move(*image));
        else
          LogPrintf("ERROR: resource image %s missing or unreadable\n", name.c_str());
      }
      return it->second;
    };
    hooks.showStatusText = [](const std::string& text, const std::string& colour) {
      QColor c(QString::fromStdString(colour));
      ShowStatusText(c.isValid() ? StatusText::colored(QString::fromStdString(text), c)
                                 : StatusText::plain(QString::fromStdString(text)));
    };
  });
}

}  // namespace zelo
