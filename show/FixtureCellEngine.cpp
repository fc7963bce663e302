// The cell's parameter-engine side: the engine fixtures built from the DMX
// patch entries of its parameters, the console channel blocks of servers,
// the binding of controllers to engine parameters, and the per-tick run.
#include <algorithm>
#include <cstring>
#include <new>

#include "console/KelmFixture.h"
#include "console/TickInterval.h"
#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"
#include "show/FixtureCell.h"

namespace zelo {

namespace {

// Console channel blocks of 50 per server, at most 40 in a run.
constexpr int kChannelsPerServer = 50;
constexpr int kMaxServerBlocks = 40;
// Only takeServerBlock() raises this count and nothing lowers it, so a block once taken is not
// handed out again.
int gServerBlocks = 0;
// Caps the refusal message at 20 log lines, since a server left without a block asks again at its
// next reconfigure.
int gBlockReports = 0;

constexpr uint32_t kMaxTableEntries = kelm::kScriptMaxEntries;

// Parameter 1 without DMX channels: every engine fixture has an intensity.
ProfileParamEntry defaultIntensityEntry() {
  uint8_t bytes[sizeof(ProfileParamEntry)] = {0x01, 0xFF, 0x64, 0x00, 0xFF, 0x00, 0x64, 0x00};
  bytes[12] = 1;
  bytes[16] = 0xFF;
  ProfileParamEntry e;
  std::memcpy(&e, bytes, sizeof e);
  return e;
}

int32_t parentDmxOffsetOf(const Value* dict) { return dict ? ValueInt32((*dict)["parentDmxOffset"]) : 0; }

}  // namespace

// The parameters patched at one address share one slot. info.profile is pointed at the table in
// the same slot, so a slot must stay in place while its fixture exists.
struct FixtureCell::EngineSlot {
  bool used = false;
  uint16_t address = 0;  // 0-based slot of the engine fixture in the location
  kelm::GenericProfileTable table;
  kelm::FixtureBuildInfo info;
};

struct FixtureCell::EngineSlots {
  EngineSlot slots[kMaxEngineFixtures];
  // One element longer than the slot array, so a null still ends the list when every slot has
  // yielded a fixture.
  kelm::DmxFixture* fixtures[kMaxEngineFixtures + 1] = {};  // null-terminated
};

void FixtureCell::EngineSlotsDeleter::operator()(EngineSlots* slots) const {
  if (!slots) return;
  for (kelm::DmxFixture*& f : slots->fixtures) {
    delete f;
    f = nullptr;
  }
  delete slots;
}

// Unbinds the controllers before deleting, because their parameter pointers lead into the
// fixtures. The slots are reset last, as the fixtures were built from the tables held there.
void FixtureCell::destroyEngineFixtures() {
  if (!engine_) return;
  for (CueValueController* c : controlList_) {
    c->SetParam(nullptr);
    c->SetFineParam(nullptr);
    c->SetLinkedTimingController(nullptr);
  }
  // The tick walks the list up to its first empty slot: clear it first.
  kelm::DmxFixture* old[kMaxEngineFixtures + 1];
  std::copy(std::begin(engine_->fixtures), std::end(engine_->fixtures), old);
  std::fill(std::begin(engine_->fixtures), std::end(engine_->fixtures), nullptr);
  for (kelm::DmxFixture* f : old) delete f;
  for (EngineSlot& s : engine_->slots) s = EngineSlot{};
}

kelm::DmxFixture* FixtureCell::engineFixture(int i) const {
  if (!engine_ || i < 0 || i >= kMaxEngineFixtures) return nullptr;
  return engine_->fixtures[i];
}

// Returns the first channel of the next block, counted from 1: the first call gives 50 * 1 - 49 =
// 1, the second 51, the fortieth 1951. Once the blocks run out it returns -1.
int32_t FixtureCell::takeServerBlock() {
  if (gServerBlocks >= kMaxServerBlocks) {
    if (gBlockReports < 20) {
      ++gBlockReports;
      LogPrintf("2000 channel max\n");
    }
    return -1;
  }
  ++gServerBlocks;
  return kChannelsPerServer * gServerBlocks - (kChannelsPerServer - 1);
}

// Finds the slot already claimed for this address, or claims a free one. The channel count comes
// from the parameter that claims the slot; later ones at the same address only add entries. Null
// means the address is outside the location or no slot is free.
FixtureCell::EngineSlot* FixtureCell::vFixtureInfo(int32_t parentDmxOffset, const Value& dict) {
  const int32_t address = parentDmxOffset + dmxOffset_;
  if (address < 0 || address >= kDmxLocationSlots) return nullptr;
  for (EngineSlot& s : engine_->slots) {
    if (s.used && s.address == address) return &s;
  }
  for (EngineSlot& s : engine_->slots) {
    if (s.used) continue;
    s = EngineSlot{};
    s.used = true;
    s.address = static_cast<uint16_t>(address);
    s.table.channelCount = static_cast<uint16_t>(std::clamp(ValueInt32(dict["dmxChannelCount"]), 0, 512));
    return &s;
  }
  return nullptr;
}

void FixtureCell::reconfigureVParams() {
  // Zero means no base channel yet. Blocks start at 1, so a server that has one skips this part on
  // later calls and does not use up another.
  if (vCollectionBaseChannel_ == 0) {
    if (zvFixId_ >= kFixIdOutputMaster && zvFixId_ <= kFixIdGlobalMaster) {
      if (FixtureCell* parent = parentCell()) {
        vCollectionBaseChannel_ = parent->vCollectionBaseChannel_;
        parent->isDeprecatedZEloV3_ = isDeprecatedZEloV3_;
      }
    } else if (zvFixId_ == kFixIdServer) {
      const int32_t block = takeServerBlock();
      if (block < 0) return;
      vCollectionBaseChannel_ = static_cast<uint16_t>(block);
    }
  }
  if (!engine_) engine_.reset(new EngineSlots);
  destroyEngineFixtures();
  for (CueValueController* c : controlList_) {
    c->SetParam(nullptr);
    c->SetFineParam(nullptr);
  }
  NetworkLocation* loc = netLocation_;
  // By now the old fixtures are gone, so a cell without a full-size location is left unbound and
  // its tick finds an empty fixture list.
  if (!loc || !loc->dmxData || loc->dataLength != kDmxLocationSlots) return;

  if (!loc->mergeFrame) {
    loc->mergeFrame = std::make_unique<DmxMergeFrame>();
    loc->mergeFrame->Init(loc->dmxData, &loc->changed);
  }
  const auto& pass = loc->passthrough;
  if (pass && pass->univBuffer) {
    // The merge frame is reused between calls, but its sources are set anew each time because the
    // passthrough buffers may have come or gone.
    loc->mergeFrame->SetSources(loc->dmxData, pass->univBuffer, pass->mergedBuffer);
  } else {
    loc->mergeFrame->SetSources(loc->dmxData, nullptr, nullptr);
  }

  const int32_t layer = isLayer() ? layerNumOneBased() : 0;
  for (CueValueController* c : controlList_) {
    ProfileParamEntry first;
    const Value* dict = c->DmxPatchInfo(&first);
    // Time parameters add no table entry here; linkDmxFixture() looks them up later as timing
    // partners of other parameters.
    if (!c->hasDmxAddress || !dict || c->valueType == kCueValueTime) continue;
    const int32_t parentOffset = parentDmxOffsetOf(dict);
    EngineSlot* slot = vFixtureInfo(parentOffset, *dict);
    if (!slot || slot->table.entryCount > kMaxTableEntries - 1) continue;
    // An explicit channel offset wins over the numbering by layer, which applies to layers only.
    if (const Value* channel = dict->find("vChannelOffset")) {
      slot->info.fixtureNumber = static_cast<uint16_t>(ValueInt32(*channel) + vCollectionBaseChannel_);
    } else if (layer > 0) {
      const int t = layer - 1;
      // Layers are numbered in groups of six, 20 channels apart, and a nonzero parent offset adds
      // 10. Layer 8 has t = 7, giving base + 10 + 20 + 1 = base + 31, or base + 41 with a parent
      // offset.
      slot->info.fixtureNumber =
          static_cast<uint16_t>(vCollectionBaseChannel_ + 10 + 20 * (t / 6) + (t % 6) + (parentOffset != 0 ? 10 : 0));
    }
    slot->table.entries[slot->table.entryCount++] = first;
    ProfileParamEntry second;
    if (c->SecondDmxPatchInfo(&second) && slot->table.entryCount < kMaxTableEntries) {
      slot->table.entries[slot->table.entryCount++] = second;
    }
  }

  int built = 0;
  for (EngineSlot& s : engine_->slots) {
    if (!s.used) continue;
    auto byId = [](const ProfileParamEntry& a, const ProfileParamEntry& b) { return a.mParamID < b.mParamID; };
    std::stable_sort(s.table.entries, s.table.entries + s.table.entryCount, byId);
    // The sort has put the lowest ID in front, so looking at the first entry is enough to see
    // whether parameter 1 must be added. The second sort then moves the default into place.
    if ((s.table.entryCount == 0 || s.table.entries[0].mParamID != 1) && s.table.entryCount < kMaxTableEntries) {
      s.table.entries[s.table.entryCount++] = defaultIntensityEntry();
      std::stable_sort(s.table.entries, s.table.entries + s.table.entryCount, byId);
    }
    s.info.profile = &s.table;
    s.info.dmxBase = s.address;
    s.info.intensityFrame = loc->mergeFrame.get();
    s.info.dmxFrame = loc->mergeFrame.get();
    kelm::DmxFixture* fixture = nullptr;
    try {
      fixture = new kelm::DmxFixture(s.info, s.info.fixtureNumber);
    } catch (...) {
      // A fixture that cannot be built is skipped without advancing the index, because a gap in
      // the list would end the tick's walk early.
      fixture = nullptr;
    }
    if (!fixture) continue;
    engine_->fixtures[built++] = fixture;
    for (CueValueController* c : controlList_) {
      const Value* dict = c->DmxPatchInfo(nullptr);
      // Uses the same address sum as vFixtureInfo(), so a controller meets the fixture its entries
      // went into. Time parameters are not excluded here.
      if (c->hasDmxAddress && dict && parentDmxOffsetOf(dict) + dmxOffset_ == s.address) linkDmxFixture(fixture, c, s);
    }
  }
  refreshPassthroughStatus();
}

// Binds a controller to the engine parameters of its first and second patch entries. Entry IDs
// count from 1 and Param() from 0, hence the subtraction; an ID of 0 or less binds null.
void FixtureCell::linkDmxFixture(kelm::DmxFixture* x, CueValueController* p, const EngineSlot& slot) {
  const Value* selection = fixdata_->find("passthroughArtnet");
  const std::string& pname = p->profileName;
  const bool passthrough = selection && selection->find(pname) && ValueBool(*selection->find(pname), true);
  for (int which = 0; which < 2; ++which) {
    ProfileParamEntry entry;
    const Value* found = which == 0 ? p->DmxPatchInfo(&entry) : p->SecondDmxPatchInfo(&entry);
    if (!found) continue;
    kelm::LParam* param = entry.mParamID > 0 ? x->Param(entry.mParamID - 1) : nullptr;
    if (which == 0) {
      p->SetParam(param);
    } else {
      p->SetFineParam(param);
    }
    if (param && param->outputMgr && param->outputMgr->hasTimingChannel) {
      // A timing partner must sit at the same address and agree on the "Obj" name prefix, so
      // object parameters pair with object times. The first match in list order is taken.
      const bool obj = pname.rfind("Obj", 0) == 0;
      for (CueValueController* t : controlList_) {
        if (t->valueType != kCueValueTime) continue;
        const Value* tdict = t->DmxPatchInfo(nullptr);
        if (!tdict || parentDmxOffsetOf(tdict) + dmxOffset_ != slot.address) continue;
        if ((t->profileName.rfind("Obj", 0) == 0) != obj) continue;
        p->SetLinkedTimingController(t);
        break;
      }
    }
  }
  if (p->hasDmxAddress) p->ApplyPassthrough(passthrough);
}

// Runs the engine fixtures before the controllers, so RunTick() comes after this tick's engine
// step. Backups and cells without a location do nothing.
void FixtureCell::runFixture(uint32_t pbmode) {
  (void)pbmode;
  if (!netLocation_ || isBackup()) return;
  if (engine_) {
    for (kelm::DmxFixture* const* f = engine_->fixtures; *f; ++f) {
      (*f)->Tick();
      (*f)->RunScriptStep();
    }
  }
  const double tickSeconds = gTickInterval.countdownMs / 1000.0;
  std::span<const uint8_t> block;
  if (dmxBuffer_) block = {dmxBuffer_, static_cast<size_t>(netLocation_->dataLength - dmxOffset_)};
  bool changed = false;
  // The |= operator does not short-circuit, so every controller runs even after one has reported a
  // change. The write count then rises by one at most per tick.
  for (CueValueController* c : controlList_) changed |= c->RunTick(block, tickSeconds);
  if (changed) ++netLocation_->writeCount;
}

}  // namespace zelo
