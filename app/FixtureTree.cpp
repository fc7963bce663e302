// The fixture tree: the cells of the patched servers linked to their parts,
// the servers numbered, the flat play-order list the play tick walks, the
// repair of parts whose server is gone, the backup links and the lookups.
#include <algorithm>
#include <mutex>

#include "app/Alerts.h"
#include "app/PlaythreadLock.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace {

constexpr int kVLogError = 2;
constexpr int kVLogQuiet = 6;
constexpr int kCompanionServerType = 7;
using Cell = std::shared_ptr<FixtureNode>;

// Servers by number, the show controller last, unnumbered ones after the
// numbered.
bool ServerBefore(const Cell& a, const Cell& b) {
  // Indexes 3, 0, 1 and the show controller sort to 1, 3, 0, show controller. Two unnumbered
  // servers, or two show controllers, compare as equal, which the sort needs for a consistent
  // order; the stable sort then leaves them as they stood.
  const bool aShow = a->zvFixId() == FixtureNode::kShowControllerFixId;
  const bool bShow = b->zvFixId() == FixtureNode::kShowControllerFixId;
  if (bShow) return !aShow;
  if (aShow) return false;
  if (b->fixIndex() <= 0) return a->fixIndex() > 0;
  if (a->fixIndex() <= 0) return false;
  return a->fixIndex() < b->fixIndex();
}

}  // namespace

void ZvOController::releaseFixtures() {
  // The cells move into a local list that is destroyed after the lock is released, so a waiting
  // thread is held up by a swap and not by the cells' destructors.
  std::vector<Cell> old;
  {
    std::lock_guard lock(PlaythreadLock());
    old.swap(fixtures_);
    rootFixtures_.clear();
  }
}

// Rebuilds all links from the parent names, working on local lists and publishing them in one step
// near the end. Old child links are dropped first, so that none survives from an earlier run.
void ZvOController::updateFixtureConnections() {
  std::vector<Cell> cells = fixtures_;
  std::vector<Cell> roots;
  for (const Cell& c : cells) c->removeAllChildren();
  std::vector<Cell> orphans;
  for (const Cell& c : cells) {
    const std::string parent = c->parentName();
    if (parent.empty()) {
      roots.push_back(c);
      continue;
    }
    Cell server;
    for (const Cell& s : cells)
      if (s->fixtureName() == parent) {
        server = s;
        break;
      }
    // The first cell with the wanted name is the parent. A part that names itself counts as an
    // orphan too, since linking it would make a cell its own child.
    if (server && server != c) {
      server->addChildFixture(c, server);
    } else {
      VLogFormat(kVLogQuiet, "Parent %@ not found\n", parent);
      orphans.push_back(c);
    }
  }

  if (!orphans.empty()) {
    // Keep the broken show before repairing it. The repair stays in memory
    // and in the working copy, the show marked edited: the show file is
    // written only when the operator saves it.
    Value broken = showData_;
    // This has to come before the loop below, which takes entries out of the fixture table. A
    // failed autosave does not stop the repair; it only changes the message that is logged.
    const std::optional<std::string> kept =
        autosaveShow("corrupt", true, broken.isDictionary() ? &broken : nullptr);
    std::string removed;
    for (const Cell& o : orphans) {
      const std::string name = o->fixtureName();
      if (fixtureTable().contains(name)) {
        fixtureTable().remove(name);
        o->cleanup();
      }
      // Orphans A and B give the text 'A', 'B'.
      removed += (removed.empty() ? "'" : ", '") + name + "'";
      std::erase(cells, o);
      std::erase(roots, o);
    }
    const std::string file = lastSavePath();
    const std::string fileNote =
        file.empty() ? std::string("the show has no file yet")
                     : StringWithFormat("the show file %@ is left as it was until the show is saved", file);
    if (kept)
      VLogFormat(kVLogError,
                 "Show repaired: removed the parts whose server is gone (%@); the show as it was is kept in "
                 "%@; %@",
                 removed, *kept, fileNote);
    else
      VLogFormat(kVLogError,
                 "Could not write the autosave of the show before its repair; the show file is left "
                 "as it was. Removed the parts whose server is gone (%@)",
                 removed);
    defaults_.set("isDocumentEdited", true);
    document_.updateChangeCount(ZvDocument::Change::Done);
    saveShowData(std::nullopt);
  }

  std::vector<Cell> list;
  for (const Cell& c : cells)
    if (!c->isChild()) {
      c->introduceChildrenToParent(c);
      list.push_back(c);
    }
  std::stable_sort(list.begin(), list.end(), ServerBefore);

  // A companion server follows its primary at the same address.
  const std::vector<Cell> copy = list;
  // The loops walk a copy because list is reordered on the way. With universes 1, 2 and 3 at one
  // address, the pass for 1 puts 2 and then 3 right behind it, giving 1, 3, 2; the pass for 2
  // moves 3 behind 2, giving 1, 2, 3. Servers with equal universes do not move each other.
  for (const Cell& e : copy) {
    if (e->patchedZeloProfileType() != kCompanionServerType) continue;
    for (const Cell& l : copy) {
      if (l == e || l->patchedZeloProfileType() != kCompanionServerType || l->ipAddr() != e->ipAddr() ||
          l->universe() <= e->universe())
        continue;
      std::erase(list, l);
      // Looked up only after the erase, which shifts the elements and would spoil an earlier
      // iterator. It is always found, because e itself is never taken out for good.
      const auto at = std::find(list.begin(), list.end(), e);
      list.insert(at + 1, l);
    }
  }
  // Numbers run from 1 without gaps, so servers that had none get one here. The sorts below depend
  // on it: roots holds the same cells and takes its order from the new numbers.
  for (size_t i = 0; i < list.size(); ++i) list[i]->setFixIndex(static_cast<int>(i) + 1);
  std::stable_sort(roots.begin(), roots.end(), ServerBefore);
  std::stable_sort(list.begin(), list.end(), ServerBefore);

  std::vector<Cell> ordered;
  for (const Cell& server : list) {
    ordered.push_back(server);
    const size_t n = server->numChildren();
    // Each server is followed by its children from last to first: three children are visited as 2,
    // 1, 0. Testing before the decrement keeps the unsigned counter from wrapping when there are
    // none.
    for (size_t k = n; k-- > 0;) {
      Cell child = server->child(k);
      if (child) {
        ordered.push_back(child);
        continue;
      }
      // A missing child is shown to the operator counted from one, so k = 2 is layer # 3.
      // Continuing leaves that layer out of the play order; restoring returns before the new lists
      // are published.
      if (RunAppAlert(
              "ERROR Loading show file",
              StringWithFormat("ERROR loading Fixture %@ layer # %d.\nWas there an error deleting a layer?\n",
                               server->fixtureName(), static_cast<int>(k) + 1),
              {"Restore an autosaved showfile", "Continue anyway"}) == kAlertFirstButton) {
        gWantsToQuit |= kWantsQuit;
        if (patch_.openShowAction) patch_.openShowAction();
        cleanupAndLoadShowData();
        return;
      }
    }
  }
  {
    // Both lists change under one hold of the lock, so the tick cannot see one new and one old.
    // The former list ends up in ordered and is released when the method returns, outside the
    // lock.
    std::lock_guard lock(PlaythreadLock());
    fixtures_.swap(ordered);
    rootFixtures_ = roots;
  }
  // Needs the published lists, as it walks rootFixtures_ and looks names up in fixtures_. The hook
  // comes last and outside the lock, which the one set by AddFixtureCellHooks takes itself.
  updateBackupConnections();
  if (patch_.rootsChanged) patch_.rootsChanged(rootFixtures_);
}

void ZvOController::updateBackupConnections() {
  // Cleared in a pass of its own: a backup may stand before its primary, and clearing the primary
  // later in a single pass would wipe the name just added.
  for (const Cell& r : rootFixtures_) r->clearBackupServerNames();
  for (const Cell& s : rootFixtures_) {
    const std::string primary = s->primaryServerName();
    if (primary.empty()) continue;
    // A primary name that matches no fixture is passed over, and the server is then nobody's
    // backup.
    if (Cell p = fixtureWithName(primary)) p->addBackupServerName(s->fixtureName());
  }
}

// The result is either no value or a list with at least one server, in the order of the roots and
// not of the stored names.
std::optional<std::vector<Cell>> ZvOController::findBackupServers(const FixtureNode* primary) const {
  if (!primary) return std::nullopt;
  std::vector<Cell> out;
  const auto& names = primary->backupServerNames();
  for (const Cell& r : rootFixtures_)
    if (r.get() != primary && std::find(names.begin(), names.end(), r->fixtureName()) != names.end())
      out.push_back(r);
  if (out.empty()) return std::nullopt;
  return out;
}

Cell ZvOController::fixtureWithName(const std::string& name) const {
  for (const Cell& c : fixtures_)
    if (c->fixtureName() == name) return c;
  return nullptr;
}

// Only roots are searched, so a part is never returned. Address 0 means none and matches nothing;
// where companion servers share an address, the first in root order answers.
Cell ZvOController::fixtureWithIpAddress(uint32_t address) const {
  if (address == 0) return nullptr;
  for (const Cell& c : rootFixtures_)
    if (c->ipAddr() == address) return c;
  return nullptr;
}

Cell ZvOController::fixtureWithZvFixId(int32_t id) const {
  for (const Cell& c : fixtures_)
    if (c->zvFixId() == id) return c;
  return nullptr;
}

Cell ZvOController::fixtureWithIndexOneBased(int32_t index) const {
  for (const Cell& c : fixtures_)
    if (c->fixIndex() == index) return c;
  return nullptr;
}

void ZvOController::zeloServersChanged(bool isSafeToDraw) {
  // A change reported while drawing is not safe is dropped here, not kept for later.
  if (!isSafeToDraw) return;
  for (const Cell& c : fixtures_) c->incrementStatus();
}

}  // namespace zelo
