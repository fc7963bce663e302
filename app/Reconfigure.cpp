// Server reconfiguration: a new DMX profile, layer and output counts,
// location, primary server or name for a patched server, with the operator's
// consent for lossy changes; the children re-placed in DMX address space;
// fixtures deleted or rebuilt with the current profiles, keeping the show's
// fixture table in step. Main thread; the play gate is closed while cells
// are deleted or rebuilt.
#include <algorithm>
#include <mutex>

#include "app/Alerts.h"
#include "app/DefaultProfiles.h"
#include "app/FixtureCells.h"
#include "app/PlaythreadLock.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "profiles/ZVProfiles.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace {

// finishReconfig builds servers from this collection, and reloadFixture does not rebuild fixtures
// that refer to it.
constexpr const char* kLayeredCollection = ".Zelo with Layers";
// Types from 16 up follow the v4 rules, with a universe offset for each child; lower ones are
// packed address by address.
constexpr uint8_t kFirstV4Type = 16;
constexpr uint8_t kDualIndependentType = 7;
constexpr uint8_t kSixLayerType = 9;
constexpr uint8_t kSecondShutterType = 6;
constexpr int kUniverseChannels = 512;
constexpr int kFixIdRenamable1 = 43;
constexpr int kFixIdRenamable2 = 36;
const char* const kConvertText =
    "Helmic will attempt to convert show data.\nData for unmatched parameters and/or extra layers will be "
    "discarded.";

using Node = std::shared_ptr<FixtureNode>;

// Gives null both for a null node and for a node that is not a FixtureCell, so callers test the
// result before using it.
FixtureCell* AsCell(const Node& n) {
  return dynamic_cast<FixtureCell*>(n.get());
}

// An empty string counts as absent, so "no primary server" has a single form in the comparisons
// that follow.
std::optional<std::string> OptionalString(const Value& v) {
  if (v.isString() && !v.stringValue().empty()) return v.stringValue();
  return std::nullopt;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

int OkCancel(const std::string& message, const std::string& text) {
  return RunAppAlert(message, text, {"OK to proceed", "Cancel"});
}

// The show's own profiles win over the updated defaults. With neither, an empty dictionary is
// returned, so lookups find nothing and callers need no separate check.
Value Profiles() {
  ZVProfiles& library = ZVProfiles::instance();
  if (library.showVProfiles()) return *library.showVProfiles();
  return library.tempUpdatedProfiles().value_or(Value(Dictionary{}));
}

}  // namespace

// Moves a cell to a location; the cell writes it into its table entry.
static void PlaceNode(ZvOController& c, const Node& node, const Value& location,
                      const std::optional<std::string>& primary, bool defer) {
  // A cell also receives the known locations, the primary server and the defer flag. Any other
  // node just has the location written into its table entry, and nothing happens if it has no
  // entry.
  if (FixtureCell* cell = AsCell(node)) {
    cell->changeFixtureLocation(location, c.locations(), primary, defer);
    return;
  }
  if (Value* entry = c.fixtureTable().find(node->fixtureName())) entry->set("Location", location);
}

// Tries the cell's own count, then the profile its table entry refers to, then the flat patch
// profiles. The result can be zero or less when none of them knows the count, so both callers
// guard against that.
static int64_t NodeChannels(ZvOController& c, const Node& node) {
  if (FixtureCell* cell = AsCell(node); cell && cell->numChannels() > 0) return cell->numChannels();
  const Value& entry = c.fixtureTable()[node->fixtureName()];
  const std::string ref = entry["FixtureLibraryWithVProfilesRef"].stringValue();
  if (const int64_t n = LocationNumber(Profiles()[ref]["Channels"]); n > 0) return n;
  // The server's own parts carry their channel counts in the patch profiles.
  return LocationNumber(FlatPatchProfiles()[ref]["Channels"]);
}

// Checks come first and changes after: an unknown fixture, a patch conflict or a refused question
// returns null before the patch is touched. After that the server is placed, then its children,
// backups, optional second server and name are handled in that order. A returned fixture does not
// mean that a new name was accepted, since a refused name leaves the other changes in place.
std::shared_ptr<FixtureNode> ZvOController::reconfigureFixture(const Value& request) {
  // A working copy, because the six-layer limit further down rewrites the requested counts.
  Value r = request;
  const std::string name = r["FixtureName"].stringValue();
  Node f = name.empty() ? nullptr : fixtureWithName(name);
  if (!f || !r["Location"].isDictionary()) {
    LogPrintf("## reconfiguration of '%s' without a fixture or a location ignored\n", name.c_str());
    return nullptr;
  }
  // Collected before the server is moved or given another primary, so the list reflects the patch
  // as it was.
  const std::optional<std::vector<Node>> backups = findBackupServers(f.get());
  // Just the low byte holds the type here: 0x110 is read as 16.
  const uint8_t t = static_cast<uint8_t>(r["ZeloProfileType"].intValue() & 0xFF);
  const std::optional<std::string> p = OptionalString(r["primaryServerName"]);

  // 3. Conflicts with the rest of the patch.
  Value check = r;
  check.set("Name", f->fixtureName());
  int64_t channels = NodeChannels(*this, f);
  // An unknown channel count is checked as a full universe of 512 channels.
  if (channels <= 0) channels = kUniverseChannels;
  const ZvPatchConflicts conflicts =
      wouldCauseConflict(check, f->fixtureName(), f->fixtureName(), static_cast<int32_t>(channels));
  reportConflicts("ERROR adding/editing fixture", conflicts);
  if (conflicts.flags) return nullptr;

  // 4. The operator's consent for lossy changes.
  bool profileChanged = false;
  bool pair = false;
  FixtureCell* cell = AsCell(f);
  // Questions are asked only for a server that has children and a request that names a type; a
  // type of 0 skips them all, and profileChanged stays false.
  if (f->zvFixId() == kFixIdServer && f->numChildren() > 0 && t != 0) {
    const int64_t stored = fixtureTable()[name]["ZeloProfileType"].intValue();
    // A stored type of 0 is compared as 8 but always counts as a change, so asking for 8 on such a
    // server still sets profileChanged.
    const int64_t s = stored == 0 ? 8 : stored;
    profileChanged = stored == 0 || s != t;
    if (t == kDualIndependentType) {
      const int answer = RunAppAlert(
          "'Dual Independent' mode",
          "Note: Helmic treats 'Dual Independent' as 2 'servers',\neach with up to 6 layers per output.\nEven "
          "though both are on the same server,\nthey behave like 2 independent servers from Helmic's point of "
          "view.\nIf not already created, the second server will have 'R' (for Right screen) appended to its "
          "name.\n",
          {"Configure as pair of servers (RECOMMENDED)",
           StringWithFormat("Configure only %@", f->fixtureNamePrefix()), "Cancel"});
      // The first button means a pair and the second this server alone. Every other answer leaves
      // before anything has changed.
      if (answer != kAlertFirstButton && answer != kAlertFirstButton + 1) return nullptr;
      pair = answer == kAlertFirstButton;
    }
    // Without the hook the types count as compatible, which skips the conversion questions but not
    // the layer and shutter ones.
    const int compatible = life_.profileIsCompatible ? life_.profileIsCompatible(static_cast<int>(s), t) : 1;
    if (profileChanged && compatible == 0) {
      // Going from 16 to 9 is refused outright, with no choice offered. Going from 8 to 16 is
      // allowed after the longer warning below.
      if (s >= kFirstV4Type && t < kFirstV4Type) {
        AlertRequest sorry;
        sorry.message = "Sorry!";
        sorry.informative = "Cannot revert a v4 profile to a v3 profile";
        sorry.buttons = {"OK"};
        sorry.style = AlertStyle::Critical;
        CurrentAlertPresenter().runAlert(sorry);
        return nullptr;
      }
      const bool upgrade = s < kFirstV4Type && t >= kFirstV4Type;
      const int answer =
          upgrade ? OkCancel("Warning!",
                             StringWithFormat("Version 4 parameter values are dramatically different from version "
                                              "3.\nConverted show data will be incorrect for many parameters, "
                                              "including but not limited to:\n  - Layer Colors, Effects, & Draw "
                                              "Mode.\n  - COLOR WILL MAKE ALL LAYERS PURE WHITE\n  - Most Master "
                                              "show data will be discarded.\n\n%@",
                                              kConvertText))
                  : OkCancel("Switching to different DMX Profile", kConvertText);
      if (answer != kAlertFirstButton) return nullptr;
    }
    if ((t == kDualIndependentType || t == kSixLayerType) && f->numChildren() >= 8) {
      if (OkCancel("Will lose layers",
                   "This profile has a limit of 6 layers per output.  Any existing cue/scene data for layers 7 "
                   "through 12 will be deleted.") != kAlertFirstButton)
        return nullptr;
      // Changing the request itself makes finishReconfig delete the layers above 6. The backups
      // take these keys from the same request, so they shrink along with the server. The seven
      // children are the six layers and one more.
      r.set("NewLayerCount", 6);
      r.set("NewChildCount", 7);
    }
    if (profileChanged && s == kSecondShutterType &&
        OkCancel("Will lose 2nd shutter & keystone",
                 "Any existing cue/scene data for Master's 2nd shutter & keystone will be lost.") != kAlertFirstButton)
      return nullptr;
  }

  // 5-8. The server, its children and its backups.
  if (f->isParent()) {
    // A missing primary in the request counts as none: with "A" in force and nothing requested,
    // the values differ and the change is deferred. With none on either side, the flag is left as
    // it was.
    const std::string current = f->primaryServerName();
    if ((p || !current.empty()) && p.value_or("") != current) deferReconfig_ = true;
  }
  PlaceNode(*this, f, r["Location"], p, deferReconfig_);
  finishReconfig(r, f, profileChanged, t);
  if (backups)
    for (const Node& b : *backups) {
      // A backup keeps its own location from the table and is tied to this server as its primary;
      // the counts and the type are all it takes from the request.
      Value br = Value::dictionary({{"FixtureName", b->fixtureName()},
                                    {"Location", fixtureTable()[b->fixtureName()]["Location"]},
                                    {"primaryServerName", f->fixtureName()}});
      for (const char* k : {"NewLayerCount", "NewOutputCount", "NewChildCount", "ZeloProfileType"})
        if (const Value* x = r.find(k)) br.set(k, *x);
      finishReconfig(br, b, profileChanged, t);
    }

  // 9. The second server of a "Dual Independent" pair.
  if (t == kDualIndependentType && pair && Profiles().contains(kLayeredCollection)) {
    Value loc(Dictionary{});
    for (const char* k : {"Protocol", "DisableArtnet", "DmxAddressOneBased", "IP_addr", "enablePassthroughArtnet",
                          "passthroughArtnetUniv", "enablePassthroughSACN"}) {
      const Value* x = r["Location"].find(k);
      if (!x) break;
      loc.set(k, *x);
    }
    loc.set("Universe", 0);
    Value second = r;
    second.set("Location", loc);
    // A server called "Main" gets "MainR" as its second half.
    second.set("FixtureName", name + "R");
    // The copied request may name a primary server; removing it keeps the new server from being
    // made a backup of that one.
    second.remove("primaryServerName");
    // With no fixture passed, finishReconfig skips the comparison and the deletions and goes
    // straight to adding the collection under the new name.
    finishReconfig(second, nullptr, profileChanged, t);
  }

  // 10. A new name.
  if (const Value* wanted = r.find("NewFixtureName"); wanted && wanted->isString()) {
    const int id = f->zvFixId();
    // Layers and other children take their names from the server, so a rename is accepted for
    // these three kinds of fixture alone.
    if (id != kFixIdServer && id != kFixIdRenamable1 && id != kFixIdRenamable2) {
      RunAppAlert("Server Only", "Can only change name for server, not for individual layers", {"OK"});
    } else {
      const std::string newName = Trim(wanted->stringValue());
      bool refused = false;
      // The search is case-sensitive and matches anywhere in the name: "Outputs" is refused,
      // "output" is not.
      if (newName.find("Layer") != std::string::npos || newName.find("Master") != std::string::npos ||
          newName.find("Output") != std::string::npos) {
        RunAppAlert("Ignoring Name Change",
                    "Ignoring Name Change.  Please do not use server names with the word 'Layer' 'Master', or "
                    "'Output' in them!",
                    {"OK"});
        refused = true;
      }
      for (const Node& other : rootFixtures_) {
        // Once a name is refused the remaining fixtures are passed over, so the operator sees one
        // alert at most. The fixture itself is skipped, or its own prefix would count as a
        // conflict.
        if (refused || other == f) continue;
        const std::string prefix = Trim(other->fixtureNamePrefix());
        if (prefix == newName) {
          RunAppAlert("Ignoring Name Change",
                      StringWithFormat("Cannot change name to %@.\nIt conflicts with %@", newName, prefix), {"OK"});
          refused = true;
        }
      }
      // A name that is empty after trimming is dropped without an alert.
      if (!refused && !newName.empty()) {
        deferReconfig_ = true;
        if (cell) cell->changeFixtureNamePrefix(newName, fixtureTable());
      }
    }
  }
  return f;
}

// Brings a server's children in line with the requested counts: the existing ones are placed
// again, surplus ones deleted, the collection added, and all of them placed once more from the
// blueprints it returns. A null fixture means the server is still to be created.
void ZvOController::finishReconfig(const Value& r, const std::shared_ptr<FixtureNode>& f, bool changed,
                                   uint8_t t) {
  if (f) finishUpdateProfileLocation(r, f, nullptr);
  const int64_t layers = r["NewLayerCount"].intValue();
  const int64_t outputs = r["NewOutputCount"].intValue();
  const int64_t children = r["NewChildCount"].intValue();
  const Value profiles = Profiles();
  const Value* collection = profiles.find(kLayeredCollection);
  FixtureCell* cell = AsCell(f);
  // Only a server's parts follow the counts.
  if (f && f->zvFixId() != kFixIdServer && !f->isParent()) return;
  if (f) {
    const int64_t haveLayers = cell ? cell->numLayerChildren() : 0;
    // The output count is not compared directly, but a different number of outputs shows up in the
    // total of children. A request for 6 layers and 7 children on a server that has exactly those,
    // with the profile unchanged, ends here.
    if (layers == haveLayers && !changed && children == static_cast<int64_t>(f->numChildren())) return;
    if (cell) {
      // Names are gathered before anything is deleted, so removals cannot disturb the numbers
      // being walked. Going from 12 layers to 6 collects layers 12 down to 7.
      std::vector<std::string> doomed;
      for (int64_t n = cell->numLayerChildren(); n > layers && n > 0; --n)
        if (FixtureCell* l = cell->layerCellForNum(static_cast<int>(n))) doomed.push_back(l->fixtureName());
      for (int64_t n = cell->numOutputMasterChildren(); n > outputs && n > 0; --n)
        if (FixtureCell* m = cell->outputMasterForNum(static_cast<int>(n))) doomed.push_back(m->fixtureName());
      // Deferring keeps each deletion from saving the show and asking for a relaunch on its own.
      for (const std::string& d : doomed) deleteFixture(d, true);
    }
  }
  if (!collection) return;
  Value blueprints;
  if (addFixtureCollection(r["FixtureName"].stringValue(), kLayeredCollection, *collection, r["Location"],
                           std::to_string(layers), static_cast<int>(outputs), profiles, t,
                           OptionalString(r["primaryServerName"]), &blueprints))
    deferReconfig_ = true;
  // A server that did not exist on entry may have been created by the call above, so it is looked
  // up by name now.
  Node server = f ? f : fixtureWithName(r["FixtureName"].stringValue());
  if (server) finishUpdateProfileLocation(r, server, blueprints.isArray() ? &blueprints : nullptr);
}

// Gives each child the server's location with its own universe offset and address put in. These
// come from the blueprint at the same index when blueprints are passed, and otherwise from the
// child's table entry.
void ZvOController::finishUpdateProfileLocation(const Value& e, const std::shared_ptr<FixtureNode>& f,
                                                const Value* b) {
  if (!f || f->numChildren() == 0) return;
  const FixtureCell* cell = AsCell(f);
  // A cell marked as deprecated v3 takes the old route even when the requested type is 16 or
  // higher.
  if ((e["ZeloProfileType"].intValue() & 0xFF) < kFirstV4Type || (cell && cell->isDeprecatedZEloV3())) {
    oldZEloV3_finishUpdateProfileLocation(e, f);
    return;
  }
  const std::optional<std::string> primary = OptionalString(e["primaryServerName"]);
  const Array* blueprints = b ? b->asArray() : nullptr;
  for (size_t i = 0; i < f->numChildren(); ++i) {
    const Node child = f->child(i);
    if (!child) continue;
    Value loc = e["Location"];
    const Value* offset = nullptr;
    const Value* address = nullptr;
    if (blueprints) {
      // A child beyond the end of the blueprints keeps both pointers null and so ends in the error
      // branch below.
      if (i < blueprints->size()) {
        offset = (*blueprints)[i].find("UniverseOffsetV4");
        address = (*blueprints)[i].find("DmxAddressOneBased");
      }
    } else {
      const Value& own = fixtureTable()[child->fixtureName()]["Location"];
      // Static because offset keeps a pointer to it after this block ends. A missing offset means
      // 0, but a missing address has no default and is an error.
      static const Value kZero(0);
      offset = own.find("UniverseOffsetV4");
      if (!offset) offset = &kZero;
      address = own.find("DmxAddressOneBased");
    }
    if (!offset || !address || (!offset->isNumber() && !offset->isString()) ||
        (!address->isNumber() && !address->isString())) {
      const std::string text = StringWithFormat(
          "An unrecoverable error occurred while patching Zelo '%@', child %d '%@'.  Child Location '%@' or '%@' "
          "missing.",
          f->fixtureName(), static_cast<int>(i), child->fixtureName(), "UniverseOffsetV4", "DmxAddressOneBased");
      LogAtLevelAllowingFlood(kLogError, "%@", text);
      // The show is saved before the alert, whose options include reset and quit. Children earlier
      // in the loop have already been placed by then.
      autosaveShow("corrupt", false, nullptr);
      RunCriticalShowAlert(text, "ERROR", "", kCriticalOptionReset | kCriticalOptionQuit);
      return;
    }
    const int64_t off = LocationNumber(*offset);
    const int64_t addr = LocationNumber(*address);
    loc.set("UniverseOffsetV4", off);
    loc.set("DmxAddressOneBased", addr);
    PlaceNode(*this, child, loc, primary, deferReconfig_);
    // Used just for the log: each child keeps the server's base universe in its location, with the
    // offset beside it. Base 4 and offset 2 are logged as 6.
    const int64_t univ = LocationNumber(e["Location"]["Universe"]);
    LogAtLevel(kLogInfo, "[Patch] child '%@'\tuniv base+offset %d+%d = %d, addr %d", child->fixtureName(), univ,
               off, univ + off, addr);
  }
}

// Packs the children one after another from the server's address. With 40 channels each and a
// start at 481, the first would end at 520, so it moves to address 1 of the next universe and the
// second starts at 41.
void ZvOController::oldZEloV3_finishUpdateProfileLocation(const Value& e, const std::shared_ptr<FixtureNode>& f) {
  const Value& base = e["Location"];
  int64_t a = LocationNumber(base["DmxAddressOneBased"]);
  int64_t u = LocationNumber(base["Universe"]);
  int64_t v = LocationNumber(base["passthroughArtnetUniv"]);
  const bool passthrough = base["enablePassthroughArtnet"].boolValue() || base["enablePassthroughSACN"].boolValue();
  const std::optional<std::string> primary = OptionalString(e["primaryServerName"]);
  for (size_t i = 0; i < f->numChildren(); ++i) {
    const Node child = f->child(i);
    if (!child) continue;
    // A negative count would move the next child backwards, so it becomes 0; such a child shares
    // its start address with the one after it.
    const int64_t count = std::max<int64_t>(NodeChannels(*this, child), 0);
    // The next universe when this child's last channel would pass 512.
    if (a > 1 && a + count - 1 > kUniverseChannels) {
      // A child already at address 1 does not come here, so one with more than 512 channels stays
      // put instead of leaving an empty universe behind.
      a = 1;
      ++u;
      // The passthrough universe advances in step with the main one, so both keep the same
      // distance, but it stays fixed when neither passthrough is enabled.
      if (passthrough) ++v;
    }
    Value loc = base;
    loc.set("DmxAddressOneBased", a);
    loc.set("Universe", u);
    loc.set("passthroughArtnetUniv", v);
    PlaceNode(*this, child, loc, primary, deferReconfig_);
    a += count;
  }
}

// Deletes depth first, children before their parent, with deleteNesting_ counting the levels.
// Saving and the relaunch prompt are left to an outermost call that was not deferred.
void ZvOController::deleteFixture(const std::string& nameIn, bool deferReboot) {
  // A copy, because the argument may refer to a string that disappears with the fixture, and the
  // name is still needed for the table afterwards.
  const std::string name = nameIn;
  deferReconfig_ = true;
  Node f = fixtureWithName(name);
  if (!f) return;
  ++deleteNesting_;
  const bool was = setGate(false);
  // Names are collected first, since deleting a child can change the list this loop walks.
  std::vector<std::string> children;
  for (size_t i = 0; i < f->numChildren(); ++i)
    if (Node c = f->child(i)) children.push_back(c->fixtureName());
  for (const std::string& c : children) deleteFixture(c, true);
  {
    // Taken after the recursion, so each level holds the lock for its own cleanup and removal
    // alone. Both happen under one lock, so a thread that takes it does not find a cleaned-up
    // fixture still listed.
    std::lock_guard lock(PlaythreadLock());
    if (auto* play = dynamic_cast<PlayFixture*>(f.get()))
      play->cleanupForRemoval();
    else
      f->cleanup();
    std::erase(fixtures_, f);
    std::erase(rootFixtures_, f);
  }
  fixtureTable().remove(name);
  --deleteNesting_;
  // Nested calls stop here, and so do deferred ones, such as those from finishReconfig, which
  // deletes several fixtures in a row.
  if (deleteNesting_ != 0 || deferReboot) return;
  document_.updateChangeCount(ZvDocument::Change::Done);
  savePreferencesAndState();
  saveShowData(std::nullopt);
  // The copy is made before the message is put together, because its path is shown to the operator
  // when there is one.
  const std::optional<std::string> copy = autosaveShow("", false, nullptr);
  const std::string done = "Fixture(s) were deleted successfully.";
  updateFixtureConnections();
  relaunchButtonText(copy ? StringWithFormat("%@\nA copy of the show file was auto-saved:\n%@", done, *copy) : done,
                     "Finish deleting fixture(s) (Relaunch)");
  setGate(was);
}

// Rebuilds one fixture from the current profiles: a fresh table entry is filled with selected
// values of the old one, the old cell is taken out, and a new one is added and moved to the same
// position. If the profile is missing, this stops before changing anything.
void ZvOController::reloadFixture(const std::string& name) {
  LogPrintf("reloadFixture %s\n", name.c_str());
  // A copy, since the table entry is replaced further down.
  const Value old = fixtureTable()[name];
  if (!old.isDictionary()) {
    LogPrintf("## reloadFixture: no table entry for %s\n", name.c_str());
    return;
  }
  const std::string profile = old["FixtureLibraryWithVProfilesRef"].stringValue();
  ZVProfiles& library = ZVProfiles::instance();
  // A fixture of the layered collection is left as it is if it exists and is merely added when
  // absent.
  if (profile == kLayeredCollection) {
    if (!fixtureWithName(name)) addFixtureWithName(name, library.tempUpdatedProfiles().value_or(Value()));
    return;
  }
  if (!library.tempUpdatedProfiles()) ResetDefaultProfiles(nullptr);
  const Value temp = library.tempUpdatedProfiles().value_or(Value(Dictionary{}));
  if (!temp[profile].isDictionary()) {
    RunCriticalShowAlert(
        "Could not load/update show due to invalid profile reference. Are you attempting to open a show file made "
        "with a newer, incompatible version of Zelo Player?\n",
        "", "", 0);
    // Without its profile the fixture cannot be rebuilt: the old entry and
    // cell stay as they were.
    LogPrintf("ERROR: fixture '%s' keeps its old profile: '%s' is not in the profiles\n", name.c_str(),
              profile.c_str());
    return;
  }
  // The new entry starts with nothing but the profile reference. The location and the keys listed
  // below are carried over; anything else in the old entry is dropped.
  Value entry = Value::dictionary({{"FixtureLibraryWithVProfilesRef", profile}});
  if (old["Location"].isDictionary()) {
    Value loc = old["Location"];
    if (const Value* address = loc.find("Address")) {
      // The value under "Address" moves to "DmxAddressOneBased" and replaces one already there;
      // the rest of the location is kept.
      loc.set("DmxAddressOneBased", *address);
      loc.remove("Address");
    }
    entry.set("Location", loc);
  }
  for (const char* k : {"CueLists", "Index", "Parent", "Sibling", "fixtureNamePrefix", "ScenesMain", "Presets",
                        "passthroughArtnet", "LastKnownServerName", "primaryServerName"})
    if (const Value* x = old.find(k)) entry.set(k, *x);
  entry.set("Name", name);
  Node previous = fixtureWithName(name);
  size_t index = 0;
  if (previous) {
    std::lock_guard lock(PlaythreadLock());
    // The position is noted before the erasure. A cell that is not in the list gives the list's
    // old size, which the later insertion limits to the end.
    index = static_cast<size_t>(std::find(fixtures_.begin(), fixtures_.end(), previous) - fixtures_.begin());
    if (auto* play = dynamic_cast<PlayFixture*>(previous.get())) play->cleanupForRemoval();
    std::erase(fixtures_, previous);
    std::erase(rootFixtures_, previous);
  }
  // The add call receives just the name and the profiles, so the rebuilt entry has to be in the
  // table first.
  fixtureTable().set(name, entry);
  Node added = addFixtureWithName(name, temp);
  if (previous && added) {
    std::lock_guard lock(PlaythreadLock());
    // The new cell is taken from wherever the add put it and inserted at the old index, so a
    // fixture that was fourth in the list is fourth again.
    std::erase(fixtures_, added);
    fixtures_.insert(fixtures_.begin() + static_cast<std::ptrdiff_t>(std::min(index, fixtures_.size())), added);
  }
}

// Reloads a server's children and then the server itself, with the play gate closed throughout.
// The steps after the reload also run when no such fixture was found.
void ZvOController::reloadFixtureProfile(const Value& request) {
  const std::string name = request["FixtureName"].stringValue();
  const bool was = setGate(false);
  if (Node server = fixtureWithName(name)) {
    // Reloading replaces the child nodes, so their names are collected before the first one is
    // touched.
    std::vector<std::string> children;
    for (size_t i = 0; i < server->numChildren(); ++i)
      if (Node c = server->child(i)) children.push_back(c->fixtureName());
    for (const std::string& c : children) reloadFixture(c);
    reloadFixture(name);
  } else {
    LogPrintf("## reloadFixtureProfile: no fixture '%s'\n", name.c_str());
  }
  updateFixtureConnections();
  // Selects the current sequence again now that cells have been replaced, while the gate is still
  // closed.
  setCurrentSequenceAndScenes(currentShowSeqName_);
  // Puts back the gate's earlier state instead of opening it, so a caller that had closed it finds
  // it closed.
  setGate(was);
  CommitProfilesIfNeeded(&showData_);
}

}  // namespace zelo
