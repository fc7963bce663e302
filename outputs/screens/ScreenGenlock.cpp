// The sync groups and genlock of the capture-card screens: group members,
// the grouping handed to the outputs, the runtime update of changed
// settings and the genlock answers of the overlays. Main thread, except the
// frame counter, which endOutput advances.
#include <algorithm>
#include <atomic>

#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "outputs/screens/ZeloScreen.h"

namespace zelo {

namespace {

// Compares the sync group and lock that each capture-card screen runs with against those its mix
// asks for, and brings the outputs into line. Membership is graded: a configured member has the
// group number, an active one also has an output, and a schedulable one also has a known live lock
// that is on. applyGenlockRuntimeConfiguration either requests a full reconfiguration, when a
// working group forms, breaks or gains or loses this screen, or changes the running output in
// place. The remembered lock must be updated before the schedulable members are counted, because
// the count reads it.
constexpr int32_t kFirstSyncGroup = 1, kLastSyncGroup = 4;
constexpr int32_t kLastGroupMix = 255;
// One byte is set aside for a terminator, so a list has at most 255 characters.
constexpr size_t kMemberListBytes = 256;

// One counter for all capture-card screens, so a reset on behalf of one screen restarts it for the
// others too.
std::atomic<uint64_t> gDeckLinkFrameCounter{0};
std::atomic<uint32_t> gGenlockDisplayMode{0};

bool ValidGroup(int32_t g) {
  return g >= kFirstSyncGroup && g <= kLastSyncGroup;
}

// An empty reason is treated like a null one.
const char* Or(const char* reason, const char* fallback) {
  return reason && *reason ? reason : fallback;
}

}  // namespace

// Hands out the atomic itself, so the output side can advance it in place.
std::atomic<uint64_t>& DeckLinkFrameCounter() {
  return gDeckLinkFrameCounter;
}

void SetGenlockDisplayMode(uint32_t mode) {
  gGenlockDisplayMode.store(mode);
}

uint32_t ZeloScreen::genlockDisplayMode() {
  return gGenlockDisplayMode.load();
}

uint64_t ZeloScreen::deckLinkOutputFrameCounter() {
  return gDeckLinkFrameCounter.load();
}

void ZeloScreen::resetBMDScreenScheduleStateForRuntimeChange() {
  gDeckLinkFrameCounter.store(0);
}

// ---- Membership ----

bool ZeloScreen::isConfiguredBMDSyncGroupMemberForGroup(int32_t g) const {
  // Group 0 fails the range test, so ungrouped screens do not count as members of a common group.
  return ValidGroup(g) && isDeckLink_ && bmdSyncGroup_ == g;
}

bool ZeloScreen::isActiveBMDSyncGroupMemberForGroup(int32_t g) const {
  return isConfiguredBMDSyncGroupMemberForGroup(g) && decklinkOutput() != nullptr;
}

bool ZeloScreen::isSchedulableBMDSyncGroupMemberForGroup(int32_t g) const {
  // A lock state that has not been established yet counts as not schedulable.
  return isActiveBMDSyncGroupMemberForGroup(g) && liveStateValid_ && liveState_;
}

// The count comes from the mix settings and the mask from the live screens, so they can differ:
// with mixes 2 and 5 locked in a group and only 2 live, the count is 2 but the mask holds only the
// bits of mix 2. An invalid group gives 0 for both, and requiredCount may be null.
uint32_t ZeloScreen::bmdSyncConfiguredLockedMixRectMaskForGroup(int32_t g, uint32_t* requiredCount) {
  uint32_t count = 0, mask = 0;
  if (ValidGroup(g)) {
    const std::vector<ZeloScreenPtr> screens = zeloScreens();
    for (int32_t n = 1; n <= kLastGroupMix; ++n) {
      const std::shared_ptr<MixRectangle> mix = MixRectangles::shared().mixRectangleAtIndex(n);
      if (!mix) continue;
      const MixSettings m = mix->settings();
      if (m.screen_type != kScreenTypeCaptureCard || m.bmd_sync_group != g || !m.bmd_genlock_lock_to_master) continue;
      ++count;
      for (const ZeloScreenPtr& s : screens)
        if (s->mixIndex() == n) {
          mask |= s->useMask();
          break;
        }
    }
  }
  if (requiredCount) *requiredCount = count;
  return mask;
}

void ZeloScreen::resetScheduledPlaybackForBMDSyncGroup(int32_t g, const char* reason) {
  if (!ValidGroup(g)) return;
  const char* why = Or(reason, "sync group runtime transition");
  // The group's shared startup state is reset once, before the individual outputs.
  ResetSyncGroupStartup(static_cast<uint32_t>(g), why);
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->isActiveBMDSyncGroupMemberForGroup(g)) continue;
    ResetVideoOutputScheduledPlayback(s->decklinkOutput(), why);
    resetBMDScreenScheduleStateForRuntimeChange();
  }
}

// Counts first and informs second, since each output is told the group's size. With three active
// members of which two are schedulable, those two are told 2 and the third is told it has no
// group. A lone schedulable member is also told it has none.
void ZeloScreen::updateRuntimeSchedulableBMDSyncGroupInfoForGroup(int32_t g, const char*) {
  if (!ValidGroup(g)) return;
  const std::vector<ZeloScreenPtr> screens = zeloScreens();
  uint32_t schedulable = 0;
  for (const ZeloScreenPtr& s : screens)
    if (s->isSchedulableBMDSyncGroupMemberForGroup(g)) ++schedulable;
  for (const ZeloScreenPtr& s : screens) {
    if (!s->isActiveBMDSyncGroupMemberForGroup(g)) continue;
    const ZeloVideoOutputPtr out = s->decklinkOutput();
    if (schedulable > 1 && s->isSchedulableBMDSyncGroupMemberForGroup(g))
      setVideoOutputSyncGroupInfo(out, true, static_cast<uint32_t>(g), schedulable);
    else
      setVideoOutputSyncGroupInfo(out, false, 0, 0);
  }
}

std::string ZeloScreen::bmdSyncGroupMemberList(const std::vector<int32_t>& mixes) {
  std::string list;
  for (int32_t n : mixes) {
    const std::string piece = (list.empty() ? "" : ",") + std::to_string(n);
    // Stops before a number that would not fit whole, so the list is not cut in the middle of one.
    if (list.size() + piece.size() > kMemberListBytes - 1) break;
    list += piece;
  }
  return list;
}

void ZeloScreen::logBMDSyncGroupMembershipWithReason(const char* reason) {
  const char* why = Or(reason, "membership");
  const std::vector<ZeloScreenPtr> screens = zeloScreens();
  for (int32_t g = kFirstSyncGroup; g <= kLastSyncGroup; ++g) {
    std::vector<int32_t> members;
    uint32_t mask = 0;
    for (const ZeloScreenPtr& s : screens)
      if (s->isConfiguredBMDSyncGroupMemberForGroup(g)) {
        members.push_back(s->mixIndex());
        mask |= s->useMask();
      }
    // Empty groups are left out, and nothing is printed unless genlock info is switched on.
    if (members.empty() || !BmdGenlockShowInfo()) continue;
    LogPrintf("[BMDRECFG] SyncGroup %s groupID=%d requiredCount=%d requiredMask=0x%08x members=%s\n\n", why, g,
              static_cast<int>(members.size()), mask, bmdSyncGroupMemberList(members).c_str());
  }
}

// ---- Runtime changes ----

void ZeloScreen::updateGenlockRuntimeState() {
  if (BmdGenlockShowInfo()) LogPrintf("[BMDRECFG] runtime state reevaluation\n");
  for (const ZeloScreenPtr& s : zeloScreens())
    if (s->mixRect() && s->mixRect()->settings().screen_type == kScreenTypeCaptureCard)
      s->applyGenlockRuntimeConfiguration();
}

// Reads what is wanted, compares it with what is running, and then picks one of two ways: ask for
// the outputs to be made again, or update this output alone. Without a mix or an output there is
// nothing to change.
void ZeloScreen::applyGenlockRuntimeConfiguration() {
  const bool info = BmdGenlockShowInfo();
  if (info) LogPrintf("[BMDRECFG] applyGenlockRuntimeConfiguration for mix %d\n\n", mix_ ? mixIndex_ : -1);
  const ZeloVideoOutputPtr out = decklinkOutput();
  if (!mix_ || !out) return;
  const MixSettings own = mix_->settings();
  if (own.screen_type != kScreenTypeCaptureCard) return;
  // 1. Wanted and present.
  const bool M = own.bmd_genlock_master, L = own.bmd_genlock_lock_to_master;
  // A group number outside 1 to 4 is treated as ungrouped.
  const int32_t G = ValidGroup(own.bmd_sync_group) ? own.bmd_sync_group : 0;
  const bool H = BmdGenlockReferenceLocked();
  // Copies of the old state, because the members are overwritten further down while the later
  // steps still compare against it.
  const bool V = liveState_, Vv = liveStateValid_;
  const int32_t Gc = bmdSyncGroup_;
  // 2. The grouping now.
  bool currentHasMaster = false;
  int currentLocked = 0;
  for (const ZeloScreenPtr& s : zeloScreens()) {
    if (!s->isDeckLink_ || !s->decklinkOutput()) continue;
    if (s->bmdGenlockIsMaster_) currentHasMaster = true;
    if (Gc > 0 && s->bmdSyncGroup_ == Gc) {
      const bool locked = s.get() == this ? V : s->liveStateValid_ && s->liveState_;
      if (locked) ++currentLocked;
    }
  }
  // 3. The grouping wanted.
  bool desiredHasMaster = false;
  int desiredLocked = 0;
  for (const std::shared_ptr<MixRectangle>& mix : MixRectangles::shared().screenMixes()) {
    const MixSettings m = mix->settings();
    if (m.screen_type != kScreenTypeCaptureCard) continue;
    // This screen's mix is recognised by pointer or by index and uses the values read at the
    // start, so one run works with one set of settings.
    const bool ours = mix == mix_ || m.mixIndex == mixIndex_;
    const bool master = ours ? M : m.bmd_genlock_master, lock = ours ? L : m.bmd_genlock_lock_to_master;
    const int32_t group = ours ? G : m.bmd_sync_group;
    if (master) desiredHasMaster = true;
    if (G >= 1 && group == G && lock) ++desiredLocked;
  }
  // 4.
  const bool currentRealGroup = currentLocked > 1 && currentHasMaster;
  // A group is real with at least two locked members and a master. The master is looked for among
  // all the cards, whatever its group.
  const bool desiredRealGroup = desiredLocked > 1 && desiredHasMaster;
  bool participation = false;
  if (Vv) {
    // True when this screen joins or leaves a working group: locked in a real group before and
    // unlocked now counts, while unlocked both times does not.
    participation = ((V && currentRealGroup) != (L && desiredRealGroup)) && (currentRealGroup || desiredRealGroup);
  } else {
    // On the first run there is no earlier state to compare with, so the wanted lock is adopted
    // and not treated as a change.
    liveState_ = L;
    liveStateValid_ = true;
  }
  // 5. A group that forms or breaks needs the outputs made again.
  const bool groupTransition = Gc != G && (currentRealGroup || desiredRealGroup);
  if (groupTransition || participation) {
    if (info)
      LogPrintf("[BMDRECFG] BMD runtime grouped-output transition detected mix=%d previousGroup=%d desiredGroup=%d "
                "previousLockToMaster=%d desiredLockToMaster=%d syncGroupTransition=%d "
                "groupedParticipationTransition=%d currentRealGroup=%d desiredRealGroup=%d currentLocked=%d "
                "desiredLocked=%d currentHasMaster=%d desiredHasMaster=%d decklink_output=%p; requesting output "
                "reconfiguration\n",
                mixIndex_, Gc, G, V, L, groupTransition, participation, currentRealGroup, desiredRealGroup,
                currentLocked, desiredLocked, currentHasMaster, desiredHasMaster, static_cast<void*>(out.get()));
    // Stored before the request, so a second evaluation before the rebuild finds no difference and
    // does not report the same transition again.
    bmdSyncGroup_ = G;
    liveState_ = L;
    liveStateValid_ = true;
    requestReconfigurationAt(HostTimeNs() - kReconfigureLeadNs);
    return;
  }
  // 6. The lock alone changed.
  const bool lockChanged = Vv && L != V;
  const char* reason = L ? "lockToMaster enabled" : "lockToMaster disabled";
  bool groupingUpdated = false;
  if (lockChanged) {
    // When unlocking, the output leaves the lock before its scheduled playback is reset.
    if (!L) {
      SetVideoOutputLockToMaster(out, false);
      SetVideoOutputGenlockMaster(out, M);
    }
    // An ungrouped output is reset alone; in a group every active member is reset, so that they
    // start over together.
    if (bmdSyncGroup_ < 1) {
      ResetVideoOutputScheduledPlayback(out, reason);
      resetBMDScreenScheduleStateForRuntimeChange();
    } else {
      resetScheduledPlaybackForBMDSyncGroup(bmdSyncGroup_, reason);
    }
    if (L && bmdSyncGroup_ > 0) {
      // Must precede the update below, which would otherwise still count this screen as unlocked.
      liveState_ = L;
      liveStateValid_ = true;
      updateRuntimeSchedulableBMDSyncGroupInfoForGroup(bmdSyncGroup_, "lockToMaster enabled");
      groupingUpdated = true;
    }
  }
  // 7.
  if (Gc == G && (L || !lockChanged)) {
    // When unlocking, both values were already handed over before the reset and are not sent
    // again.
    SetVideoOutputLockToMaster(out, L);
    SetVideoOutputGenlockMaster(out, M);
  }
  // 8.
  if (lockChanged && !groupingUpdated) {
    // Stored before the group is counted again, so a screen that has just unlocked is no longer
    // included.
    liveState_ = L;
    liveStateValid_ = true;
    if (bmdSyncGroup_ > 0) updateRuntimeSchedulableBMDSyncGroupInfoForGroup(bmdSyncGroup_, reason);
  }
  // 9.
  if (L && !H) {
    // The lock is wanted but the reference is not locked, so the frame count starts over from 0.
    resetBMDScreenScheduleStateForRuntimeChange();
    LogAtLevel(kLogWarning, "[BMD Genlock] Mix [%03d] genlock not healthy -> forcing immediate playback\n", mixIndex_);
  }
  LogAtLevel(kLogInfo, "[BMD Genlock] Runtime update for Mix [%03d], master=%d lock=%d syncGroup=%d\n", mixIndex_, M,
             L, bmdSyncGroup_);
}

// ---- Genlock answers ----

int32_t ZeloScreen::bmdSyncGroupMixIndex() const {
  // Gives -1 when the screen has no mix, so a leftover index is not reported.
  return mix_ ? mixIndex_ : -1;
}

bool ZeloScreen::isBmdGenlockAttemptLockToMaster() const {
  // Answers from the settings, and so tells what is wanted and not whether the lock has been
  // reached.
  return mix_ && mix_->settings().bmd_genlock_lock_to_master;
}

bool ZeloScreen::isBmdGenlockActivelyLocked() const {
  // Needs the wish, the global switch, a locked reference and a started output clock together; one
  // missing is enough for a no.
  return isDeckLink_ && isBmdGenlockAttemptLockToMaster() && BmdGenlockEnabled() && BmdGenlockReferenceLocked() &&
         VideoOutputClockStarted(decklinkOutput());
}

bool ZeloScreen::isBmdGenlockRateCompatible() const {
  return isDeckLink_ && VideoOutputRateCompatible(decklinkOutput());
}

bool ZeloScreen::isBmdHardwareReferenceLocked() const {
  // Asks about this screen's own output, whereas the test for active locking uses the global
  // reference state.
  return isDeckLink_ && VideoOutputReferenceLocked(decklinkOutput());
}

}  // namespace zelo
