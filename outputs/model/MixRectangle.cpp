/*
 * Keeps the settings of the numbered mixes and the registry that finds them by number, and adds,
 * copies, renumbers and deletes mixes. Setters store under the mix's own lock; where the geometry
 * depends on the value they then call forceUpdate, which raises a change count down through the
 * children so that the geometry is computed again when next read. updateConfiguration ties the
 * mixes together under the screen lock: parent loops, child lists, multi-mix members, world
 * rectangle and the list of screen mixes. The registry lock guards the number map and the state
 * lock the shared values, and both are released before other mixes are called, because those calls
 * may take the same locks.
 */
#include "outputs/model/MixRectangle.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "app/ScreenLock.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"
#include "platform/NotificationCenter.h"

namespace zelo {

namespace {

std::string threeDigits(int32_t n) {
  return StringWithFormat("%03d", n);
}

// " (Master", blanks, digits and a closing ")" when one follows.
std::string withoutMasterSuffix(std::string name) {
  const size_t at = name.find(" (Master");
  if (at == std::string::npos) return name;
  // 8 is the length of the searched text. Whatever follows the suffix is kept, so Output 001
  // (Master 12) becomes Output 001.
  size_t end = at + 8;
  while (end < name.size() && name[end] == ' ') ++end;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end < name.size() && name[end] == ')') ++end;
  name.erase(at, end - at);
  return name;
}

// A multi-mix list entry: a mix number as a number or a text; -1 for anything else.
int32_t listedMixNumber(const Value& entry) {
  if (const std::string* text = entry.asString()) return TextInt32(*text).value_or(-1);
  if (entry.isNumber()) {
    const double d = entry.doubleValue(-1);
    // A fraction is dropped, so 12.7 names mix 12. NaN fails both comparisons and gives -1, which
    // also keeps the cast in range.
    return d >= 0 && d < 1000 ? static_cast<int32_t>(d) : -1;
  }
  return -1;
}

std::string withoutNoMaster(std::string name) {
  const std::string suffix = kNoDmxMasterSuffix;
  // Removes each occurrence, not just one at the end, so a suffix followed by other text goes as
  // well.
  for (size_t at; (at = name.find(suffix)) != std::string::npos;) name.erase(at, suffix.size());
  return name;
}

}  // namespace

// ===================== MixRectangle =====================

MixRectangle::MixRectangle(MixRectangles& owner) : owner_(owner) {}

// One copy under one lock gives fields that belong together, and callers can go on to lock other
// mixes while reading it.
MixSettings MixRectangle::settings() const {
  std::lock_guard lock(m_);
  return s_;
}

int32_t MixRectangle::mixIndex() const {
  std::lock_guard lock(m_);
  return s_.mixIndex;
}

MixRect MixRectangle::rect() const {
  std::lock_guard lock(m_);
  return s_.rect;
}

float MixRectangle::mixRotation() const {
  std::lock_guard lock(m_);
  return s_.mix_rotation;
}

uint32_t MixRectangle::parent() const {
  std::lock_guard lock(m_);
  return s_.parent;
}

uint32_t MixRectangle::masterNum() const {
  std::lock_guard lock(m_);
  return s_.master_num;
}

// Members are held weakly: a mix that no longer exists is left out, and the rest keep the order of
// the list.
std::vector<std::shared_ptr<RenderMix>> MixRectangle::multiMixes() const {
  std::vector<std::weak_ptr<MixRectangle>> list;
  {
    std::lock_guard lock(m_);
    list = multiMixes_;
  }
  std::vector<std::shared_ptr<RenderMix>> out;
  for (const auto& w : list) {
    if (auto m = w.lock()) out.push_back(std::move(m));
  }
  return out;
}

Value MixRectangle::matrixControls() const {
  std::lock_guard lock(m_);
  return s_.matrixControls;
}

bool MixRectangle::isOutput() const {
  std::lock_guard lock(m_);
  return s_.isOutput;
}

bool MixRectangle::showHUD() const {
  std::lock_guard lock(m_);
  return s_.showHUD;
}

// Unlike the neighbouring getters this one may compute the geometry first, because the flag is
// derived from the children.
bool MixRectangle::renderChildren() { return geometry().renderChildren; }

std::vector<std::shared_ptr<RenderMix>> MixRectangle::childMixes() const {
  std::vector<std::shared_ptr<RenderMix>> out;
  for (auto& c : children()) out.push_back(std::move(c));
  return out;
}

Value MixRectangle::projectionDictionary() const {
  std::lock_guard lock(m_);
  return s_.projection;
}

int32_t MixRectangle::screen_index() const {
  std::lock_guard lock(m_);
  return s_.screen_index;
}

uint64_t MixRectangle::screen_uid() const {
  std::lock_guard lock(m_);
  return s_.screen_uid;
}

bool MixRectangle::needsSave() const {
  std::lock_guard lock(m_);
  return s_.needsSave;
}

bool MixRectangle::multiMix() const {
  std::lock_guard lock(m_);
  return s_.multiMix;
}

// An unset colour reads as the default one but stays unset in the settings, where pasteMix copies
// it as such.
MixColor MixRectangle::customColor() const {
  std::lock_guard lock(m_);
  return s_.customColor.value_or(MixColor{});
}

std::string MixRectangle::screen_uuid() const {
  std::lock_guard lock(m_);
  return s_.screen_uuid.value_or("");
}

// The pointer is kept as an opaque mark: it is not owned or followed here, and setMaster_num
// merely tests the parent's for null.
void MixRectangle::setMaster(const void* master) {
  std::lock_guard lock(m_);
  master_ = master;
}

const void* MixRectangle::master() const {
  std::lock_guard lock(m_);
  return master_;
}

void MixRectangle::setScreen(const void* screen) {
  std::lock_guard lock(m_);
  screen_ = screen;
}

const void* MixRectangle::screen() const {
  std::lock_guard lock(m_);
  return screen_;
}

bool MixRectangle::inParentLoop() const {
  std::lock_guard lock(m_);
  return inParentLoop_;
}

void MixRectangle::setInParentLoop(bool inLoop) {
  std::lock_guard lock(m_);
  inParentLoop_ = inLoop;
}

void MixRectangle::setMultiMixObjects(std::vector<std::weak_ptr<MixRectangle>> mixes) {
  std::lock_guard lock(m_);
  multiMixes_ = std::move(mixes);
  // Set even when no member was found, in keeping with setMulti_mix, where an empty list still
  // makes a multi-mix.
  s_.multiMix = true;
}

// Changes the stored number but not the registry's key. For a registered mix use changeIndex,
// which moves both.
void MixRectangle::setMixIndex(int32_t index) {
  store(&MixSettings::mixIndex, index);
}

std::string MixRectangle::idText() const {
  return threeDigits(mixIndex());
}

std::string MixRectangle::name() const {
  std::lock_guard lock(m_);
  // Reads the number directly because the lock is already held. A mix 7 without a name shows as
  // Untitled Mix 007.
  return s_.name ? *s_.name : StringWithFormat("Untitled Mix %03d", s_.mixIndex);
}

void MixRectangle::setName(const std::string& name) {
  std::lock_guard lock(m_);
  // Setting the same name again does not mark the mix for saving. A name has no effect on the
  // geometry, so forceUpdate is not needed either.
  if (s_.name && *s_.name == name) return;
  s_.name = name;
  s_.needsSave = true;
}

bool MixRectangle::changeIndex(int32_t index) {
  // shared_from_this needs a mix that is owned by a shared pointer, as those made by createMix
  // are.
  return owner_.renumber(shared_from_this(), index);
}

std::string MixRectangle::description() const {
  const MixSettings s = settings();
  std::string text = StringWithFormat("MixRectangle %d: '%@' %@", s.mixIndex, name(), RectText(s.rect));
  if (s.parent != 0) {
    MixRect world;
    {
      std::lock_guard lock(m_);
      // Taken as last computed, without bringing the geometry up to date, so the text can show an
      // earlier placement.
      world = g_.worldrect;
    }
    text += StringWithFormat("\r      Parent: %03d - worldrect %@", s.parent, RectText(world));
  }
  if (s.screen_index != 0) {
    text += StringWithFormat("\r      Screen: %d, DisplayID: %llx", s.screen_index,
                             static_cast<unsigned long long>(s.screen_uid));
  }
  if (s.orgOffset.x != 0 || s.orgOffset.y != 0) {
    text += StringWithFormat("\r      Offset: %0.1f,%0.1f", s.orgOffset.x, s.orgOffset.y);
  }
  if (!s.projection.isNull()) text += "\r      Has projection";
  int n = 0;
  for (const auto& child : children())
    text += StringWithFormat("\r      Child %d: %03d", ++n, child->mixIndex());
  return text;
}

void MixRectangle::setRect(const MixRect& rect) {
  {
    std::lock_guard lock(m_);
    // An equal rectangle leaves the geometry valid and the mix unmarked for saving. The update
    // itself follows outside this block, since forceUpdate takes the lock again.
    if (s_.rect == rect) return;
    s_.rect = rect;
  }
  forceUpdate();
}

// The parents' child lists do not change here; findChildren builds them again during
// updateConfiguration.
void MixRectangle::setParent(uint32_t parent) {
  storeAndUpdate(&MixSettings::parent, parent);
}
void MixRectangle::setScreen_index(int32_t index) {
  storeAndUpdate(&MixSettings::screen_index, index);
}
void MixRectangle::setMix_hide(bool hide) {
  storeAndUpdate(&MixSettings::mix_hide, hide);
}
void MixRectangle::setBmd_genlock_master(bool on) {
  storeAndUpdate(&MixSettings::bmd_genlock_master, on);
}
void MixRectangle::setBmd_genlock_lock_to_master(bool on) {
  storeAndUpdate(&MixSettings::bmd_genlock_lock_to_master, on);
}

void MixRectangle::setBmd_sync_group(int32_t group) {
  // Groups 0 to 4 are kept and other values become 0, so 5 is stored as 0.
  storeAndUpdate(&MixSettings::bmd_sync_group, group >= 0 && group <= 4 ? group : 0);
}

void MixRectangle::check_unnatural() {
  std::lock_guard lock(m_);
  // Derived from rotation and offset, so a setter of either must call this after storing its
  // value.
  s_.unnatural = s_.mix_rotation != 0 || s_.mix_offset.x != 0 || s_.mix_offset.y != 0;
}

void MixRectangle::setFlip_screen(bool flip) {
  store(&MixSettings::flip_screen, flip);
  check_unnatural();
  forceUpdate();
}

void MixRectangle::setScreen_orientation(int32_t orientation) {
  store(&MixSettings::screen_orientation, orientation);
  check_unnatural();
  forceUpdate();
}

void MixRectangle::setMix_rotation(float degrees) {
  store(&MixSettings::mix_rotation, degrees);
  check_unnatural();
  // Comes last so that geometry computed in response already sees the new angle. It runs even if
  // the angle is the same as before.
  forceUpdate();
}

void MixRectangle::setMix_offset(const MixPoint& offset) {
  store(&MixSettings::mix_offset, offset);
  check_unnatural();
  forceUpdate();
}

// Stores the master number and then, for outputs, brings the name in line with it. The name is
// handled even when the number is unchanged, because whether there is a master can also depend on
// the parent.
void MixRectangle::setMaster_num(uint32_t master) {
  bool changed;
  {
    std::lock_guard lock(m_);
    changed = s_.master_num != master;
    s_.master_num = master;
  }
  if (changed) forceUpdate();
  const MixSettings s = settings();
  if (!s.isOutput) return;

  bool hasMaster = s.master_num != 0;
  // An output without its own number counts as having a master if its parent mix exists and holds
  // one.
  if (!hasMaster && s.parent != 0) {
    const auto parentMix = owner_.mixRectangleAtIndex(static_cast<int32_t>(s.parent));
    hasMaster = parentMix && parentMix->master() != nullptr;
  }
  // Taking off an earlier master text first restores the plain name, so that the test for a
  // default name below works again when the master changes.
  std::string newName = withoutMasterSuffix(name());
  if (!hasMaster) {
    // Just a top-level output gets the suffix, and it is not added a second time.
    if (s.parent == 0 && newName.find(kNoDmxMasterSuffix) == std::string::npos) newName += kNoDmxMasterSuffix;
    setName(newName);
    return;
  }
  newName = withoutNoMaster(newName);
  // The master is added to default names and to no others, and not when it equals the mix's own
  // number. Mix 5 named Output 005 with master 12 becomes Output 005 (Master 12), while with
  // master 5 it stays Output 005.
  if (s.master_num != 0 && s.master_num != static_cast<uint32_t>(s.mixIndex) &&
      (newName == StringWithFormat("Output %03d", s.mixIndex) ||
       newName == StringWithFormat("Output %d", s.mixIndex))) {
    newName += StringWithFormat(" (Master %u)", s.master_num);
  }
  setName(newName);
  // Child outputs count as served through this mix, so the suffix for a missing master is taken
  // off their names too.
  for (const auto& child : children()) {
    if (child->isOutput()) child->setName(withoutNoMaster(child->name()));
  }
}

void MixRectangle::setScreen_uid(uint64_t uid) {
  {
    std::lock_guard lock(m_);
    if (s_.screen_uid == uid) return;
    s_.screen_uid = uid;
  }
  // The screen identity does not affect the geometry, so the model's screen counter rises in place
  // of a forceUpdate.
  owner_.bumpScreenIncrement();
}

void MixRectangle::setScreen_real_uid(uint64_t uid) {
  {
    std::lock_guard lock(m_);
    if (s_.screen_real_uid == uid) return;
    s_.screen_real_uid = uid;
  }
  owner_.bumpScreenIncrement();
}

void MixRectangle::setUnique_ui_color_id(int32_t id) {
  std::lock_guard lock(m_);
  if (s_.unique_ui_color_id == id) return;
  s_.unique_ui_color_id = id;
  s_.needsSave = true;
}

void MixRectangle::setMatrixControls(Value controls) {
  {
    std::lock_guard lock(m_);
    hasMatrix_ = !controls.isNull();
    s_.matrixControls = std::move(controls);
    // Matrices computed from the earlier controls must not be used again, neither here nor in the
    // direct children handled below.
    projectionValid_ = viewValid_ = false;
  }
  for (const auto& child : children()) {
    child->setProjectionMatrixValid(false);
    child->setViewMatrixValid(false);
  }
}

void MixRectangle::setMulti_mix(Value list) {
  std::lock_guard lock(m_);
  // Anything but a list is stored as null and ends the multi-mix. For a list, the member objects
  // stay as they were until updateConfiguration looks the numbers up.
  if (!list.isArray()) list = Value();
  // A list, even an empty one, makes a multi-mix: one whose last member
  // goes stays a multi-mix.
  s_.multiMix = list.isArray();
  if (!s_.multiMix) multiMixes_.clear();
  s_.multi_mix = std::move(list);
}

// Marks this mix and its descendants for saving and for new geometry. The descendants are included
// because their world position contains the origins of their ancestors.
void MixRectangle::forceUpdate() {
  std::set<const MixRectangle*> visited;
  forceUpdate(visited);
}

void MixRectangle::forceUpdate(std::set<const MixRectangle*>& visited) {
  // Stops the descent at a mix already handled, so child lists that form a circle cannot recurse
  // without end.
  if (!visited.insert(this).second) return;
  {
    std::lock_guard lock(m_);
    s_.needsSave = true;
    // This just makes the count differ from the one stored with the geometry; the computing
    // happens in ensureGeometry on the next read.
    ++updated_;
  }
  for (const auto& child : children()) child->forceUpdate(visited);
}

// Builds the child list from the parent numbers in the registry, in ascending mix order. It relies
// on markParentLoops having run, as updateConfiguration arranges.
void MixRectangle::findChildren() {
  const int32_t me = mixIndex();
  std::vector<std::shared_ptr<MixRectangle>> found;
  for (const auto& m : owner_.sortedMixRectangles()) {
    const uint32_t p = m->parent();
    // Parent 0 means no parent, so mix 000 gets no children this way. Mixes inside a loop are left
    // out, which breaks the circle.
    if (p != 0 && p == static_cast<uint32_t>(me) && !m->inParentLoop()) found.push_back(m);
  }
  {
    std::lock_guard lock(m_);
    children_.assign(found.begin(), found.end());
  }
  // The children's positions depend on this mix, so they are marked even when the list came out
  // the same.
  for (const auto& child : found) child->forceUpdate();
}

std::vector<std::shared_ptr<MixRectangle>> MixRectangle::children() const {
  std::vector<std::weak_ptr<MixRectangle>> list;
  {
    std::lock_guard lock(m_);
    list = children_;
  }
  std::vector<std::shared_ptr<MixRectangle>> out;
  for (const auto& w : list) {
    // Leaves out children that no longer exist, and the mix itself should it be listed as its own
    // child.
    if (auto m = w.lock(); m && m.get() != this) out.push_back(std::move(m));
  }
  return out;
}

bool MixRectangle::hasChildOutputs() const {
  for (const auto& child : children()) {
    if (child->isOutput()) return true;
  }
  return false;
}

// Children that are not outputs are ignored, and without child outputs the answer is true. The
// angles are compared exactly, so 0 and 360 count as different.
bool MixRectangle::allChildOutputsHaveSameRotation() const {
  const float mine = mixRotation();
  for (const auto& child : children()) {
    if (child->isOutput() && child->mixRotation() != mine) return false;
  }
  return true;
}

// Looks two levels down, at children and grandchildren, whether or not they are outputs.
bool MixRectangle::allChildrenHaveSameRotation() const {
  const float mine = mixRotation();
  for (const auto& child : children()) {
    if (child->mixRotation() != mine) return false;
    for (const auto& grandchild : child->children()) {
      if (grandchild->mixRotation() != mine) return false;
    }
  }
  return true;
}

// Compares the wanted screen with the real one. A wanted screen that differs from the real one is
// a warning; with none wanted, it is a warning just when a screen mix has claimed the real screen.
// With uid 0 and real 7, a screen mix whose uid is 7 makes this true.
bool MixRectangle::needScreenWarning() const {
  uint64_t uid, real;
  {
    std::lock_guard lock(m_);
    uid = s_.screen_uid;
    real = s_.screen_real_uid;
  }
  if (uid == real) return false;
  if (uid != 0) return true;
  for (const auto& m : owner_.screenMixes()) {
    if (m->screen_uid() == real) return true;
  }
  return false;
}

// ===================== MixRectangles =====================

MixRectangles& MixRectangles::shared() {
  // The static is initialised once even if several threads arrive first. The object is not
  // destroyed at exit, so code that runs during shutdown can still use it.
  static MixRectangles* model = new MixRectangles(gScreenLock, NotificationCenter::defaultCenter());
  return *model;
}

MixRectangles::MixRectangles(std::recursive_timed_mutex& screenLock, NotificationCenter& center)
    : screenLock_(screenLock), center_(center) {}

std::map<int32_t, std::shared_ptr<MixRectangle>> MixRectangles::mixRectangles() const {
  std::shared_lock lock(registryMutex_);
  return mixes_;
}

// The map keeps the mixes in number order. The copy lets callers use the mixes without the
// registry lock, which recalculate needs for climbing the parents, and keeps mixes alive that are
// deleted meanwhile.
std::vector<std::shared_ptr<MixRectangle>> MixRectangles::sortedMixRectangles() const {
  std::shared_lock lock(registryMutex_);
  std::vector<std::shared_ptr<MixRectangle>> out;
  out.reserve(mixes_.size());
  for (const auto& [index, mix] : mixes_) out.push_back(mix);
  return out;
}

std::vector<std::shared_ptr<MixRectangle>> MixRectangles::screenMixes() const {
  std::lock_guard lock(stateMutex_);
  std::vector<std::shared_ptr<MixRectangle>> out;
  for (const auto& w : screenMixes_) {
    if (auto m = w.lock()) out.push_back(std::move(m));
  }
  return out;
}

std::shared_ptr<MixRectangle> MixRectangles::mixRectangleAtIndex(int32_t index) const {
  std::shared_lock lock(registryMutex_);
  const auto it = mixes_.find(index);
  return it == mixes_.end() ? nullptr : it->second;
}

std::string MixRectangles::description() const {
  std::string text;
  for (const auto& mix : sortedMixRectangles()) text += mix->description() + "\n";
  return text;
}

// Tests a screen mix, then its direct children, before going on to the next screen mix. The result
// 0 stands for no match as well as for master 0.
int32_t MixRectangles::firstMixForDMX_Master(uint32_t master) const {
  if (master == 0) return 0;
  for (const auto& screenMix : screenMixes()) {
    if (screenMix->masterNum() == master) return screenMix->mixIndex();
    for (const auto& child : screenMix->children()) {
      if (child->masterNum() == master) return child->mixIndex();
    }
  }
  return 0;
}

// The number is set before the mix enters the registry, so no reader finds it there without one. A
// mix already registered under the number would be replaced, so callers make sure that it is free.
std::shared_ptr<MixRectangle> MixRectangles::createMix(int32_t index) {
  auto mix = std::make_shared<MixRectangle>(*this);
  mix->setMixIndex(index);
  std::unique_lock lock(registryMutex_);
  mixes_[index] = mix;
  return mix;
}

int32_t MixRectangles::nextAvailableMixIndex(bool isOutput, int32_t startAt) const {
  const int32_t start = startAt >= 1 ? startAt : (isOutput ? kFirstOutputNumber : kFirstMixNumber);
  if (start > kLastMixNumber) return start;
  std::shared_lock lock(registryMutex_);
  for (int32_t n = start; n <= kLastMixNumber; ++n) {
    if (!mixes_.count(n)) return n;
  }
  // With no free number the start comes back, so the result alone does not prove that a number is
  // free. Nor is the number reserved for the caller.
  return start;
}

// Returns the new mix's number, or 0 when no number from the start to the last is free.
int32_t MixRectangles::addNewMix(double width, double height, int32_t screen, bool isOutput,
                                 int32_t screenGroup, int32_t startAt) {
  const int32_t start = startAt >= 1 ? startAt : (isOutput ? kFirstOutputNumber : kFirstMixNumber);
  if (start > kLastMixNumber) return 0;
  int32_t index = 0;
  {
    std::shared_lock lock(registryMutex_);
    for (int32_t n = start; n <= kLastMixNumber && index == 0; ++n) {
      if (!mixes_.count(n)) index = n;
    }
  }
  if (index == 0) return 0;
  // The shared lock has ended by now, as it must, because createMix takes the registry lock
  // exclusively.
  auto mix = createMix(index);
  mix->setScreen_group(screenGroup);
  mix->setRect({0, 0, width, height});
  if (isOutput) {
    mix->setName(StringWithFormat("Output %03d%@", index, kNoDmxMasterSuffix));
    mix->setIsOutput(true);
    mix->setShowHUD(true);
    bumpOutputSetGeneration();
  } else {
    mix->setName(StringWithFormat("Mix %03d", index));
  }
  // A mix given a screen becomes an output even if isOutput was false. It joins the screen mixes
  // at once, without waiting for updateConfiguration.
  if (screen != 0) {
    {
      std::lock_guard lock(stateMutex_);
      screenMixes_.push_back(mix);
    }
    mix->setScreen_index(screen);
    mix->setIsOutput(true);
  }
  mix->setCustomColor(MixColor{});
  mix->setCustomColorEnable(false);
  mix->recalculate();
  LogPrintf("addNewMix %d, %s\n", index, mix->description().c_str());
  return index;
}

// Gives the copy the lowest free number in its range, or returns null when there is none. The
// settings taken over are those set below, and the rest start as in a new mix.
std::shared_ptr<MixRectangle> MixRectangles::pasteMix(const MixRectangle& source, bool isOutput) {
  int32_t index = 0;
  {
    std::shared_lock lock(registryMutex_);
    for (int32_t n = isOutput ? kFirstOutputNumber : kFirstMixNumber; n <= kLastMixNumber && index == 0;
         ++n) {
      if (!mixes_.count(n)) index = n;
    }
  }
  if (index == 0) return nullptr;
  const MixSettings s = source.settings();
  auto mix = createMix(index);
  mix->setName(source.name() + " (copy)");
  mix->setRect(s.rect);
  mix->setParent(s.parent);
  mix->setMaster(source.master());
  mix->setMix_hide(s.mix_hide);
  mix->setMix_rotation(s.mix_rotation);
  mix->setIsOutput(s.isOutput);
  mix->setCustomColor(s.customColor);
  mix->setCustomColorEnable(s.customColorEnable);
  if (isOutput) {
    mix->setHide_in_fullscreen(s.hide_in_fullscreen);
    mix->setScreen_orientation(s.screen_orientation);
    mix->setShowHUD(s.showHUD);
    mix->setFitMode(s.fitMode);
    // Needs the name, parent and output flag set beforehand, because it rewrites the name
    // according to them.
    mix->setMaster_num(s.master_num);
    mix->setScreen_group(s.screen_group);
    // A screen index of -1 is not 0, so updateConfiguration counts the copy among the screen mixes
    // without giving it the source's screen.
    if (s.parent == 0) mix->setScreen_index(-1);
    bumpOutputSetGeneration();
  }
  mix->recalculate();
  LogPrintf("pasteMix %d, %s\n", index, mix->description().c_str());
  return mix;
}

bool MixRectangles::privateDeleteMix(int32_t index) {
  std::shared_ptr<MixRectangle> mix;
  // Mix 000 is outside this range and cannot be deleted here.
  if (index >= 1 && index <= kLastMixNumber) {
    std::unique_lock lock(registryMutex_);
    if (auto it = mixes_.find(index); it != mixes_.end()) {
      // Holding the pointer keeps the mix alive after it leaves the registry, for the clean-up and
      // the log text below.
      mix = it->second;
      mixes_.erase(it);
    }
  }
  bumpOutputSetGeneration();
  if (!mix) {
    LogPrintf("deleteMix: couldn't find mix %d\n", index);
    return false;
  }
  {
    std::lock_guard lock(stateMutex_);
    std::erase_if(screenMixes_, [&](const std::weak_ptr<MixRectangle>& w) {
      auto m = w.lock();
      // Entries whose mix is already gone are cleared out along the way.
      return !m || m == mix;
    });
  }
  LogPrintf("deleteMix %d, %s\n", index, mix->description().c_str());
  return true;
}

void MixRectangles::deleteMixes(const std::set<int32_t>& indices) {
  // The lock is recursive, so updateConfiguration can take it again on this thread. Holding it
  // throughout lets the whole set go with a single configuration pass at the end.
  std::lock_guard lock(screenLock_);
  for (int32_t index : indices) privateDeleteMix(index);
  updateConfiguration();
}

// Moves a mix to a free number from 0 to 999 and corrects the references that other mixes hold to
// it. False means nothing was changed.
bool MixRectangles::renumber(const std::shared_ptr<MixRectangle>& mix, int32_t index) {
  if (index < 0 || index >= 1000) return false;
  const int32_t old = mix->mixIndex();
  {
    // The tests and the move share one exclusive lock, so nobody can take the number in between. A
    // mix's present number counts as taken, and a mix not registered under its own number is
    // refused.
    std::unique_lock lock(registryMutex_);
    if (mixes_.count(index)) return false;
    const auto it = mixes_.find(old);
    if (it == mixes_.end() || it->second != mix) return false;
    mixes_.erase(it);
    mixes_[index] = mix;
  }
  mix->setMixIndex(index);
  const auto oldNumber = static_cast<uint32_t>(old);
  // Mixes refer to one another by number. After 5 becomes 12, a parent or texture source of 5
  // turns into 12, and a multi-mix list of 5 and 7 into 12 and 7.
  for (const auto& other : sortedMixRectangles()) {
    if (other == mix) continue;
    const MixSettings s = other->settings();
    if (s.parent == oldNumber) other->setParent(static_cast<uint32_t>(index));
    if (s.tex_source == oldNumber) other->setTex_source(static_cast<uint32_t>(index));
    // The list belongs to the local copy of the settings, so it stays valid while setMulti_mix
    // replaces the original.
    if (const Array* list = s.multi_mix.asArray()) {
      Array renamed = *list;
      bool hit = false;
      for (Value& entry : renamed) {
        if (listedMixNumber(entry) == old) {
          // The new entry is a text even if the old one was a number; listedMixNumber reads both.
          entry = Value(std::to_string(index));
          hit = true;
        }
      }
      if (hit) other->setMulti_mix(Value(std::move(renamed)));
    }
  }
  return true;
}

// Marks the mixes that reach themselves through their parents, so that findChildren can leave them
// out. With 1 under 2, 2 under 3 and 3 under 2, mixes 2 and 3 are marked and mix 1 is not.
void MixRectangles::markParentLoops() {
  const auto all = mixRectangles();
  for (const auto& [index, mix] : all) {
    // Climb from the mix: coming back to it means it is in a loop.
    std::set<int32_t> seen{index};
    bool loop = false;
    for (uint32_t p = mix->parent(); p != 0;) {
      const auto it = all.find(static_cast<int32_t>(p));
      if (it == all.end()) break;
      if (it->first == index) {
        loop = true;
        break;
      }
      if (!seen.insert(it->first).second) break;  // a loop above this mix, not through it
      p = it->second->parent();
    }
    // The error is logged when a mix enters a loop, not again on later passes while it stays
    // there.
    if (loop && !mix->inParentLoop()) {
      LogAtLevel(kLogError, "[Mixes] ERROR: parent loop at mix %03d", index);
    }
    mix->setInParentLoop(loop);
  }
}

// Recomputes the geometry of each registered mix, including those left out of the union. With
// skipGlobalSurface, mix 000 is left out and off-screen and multi-mixes count; without it, the
// choice is the other way round.
MixRect MixRectangles::unionOfMixes(bool skipGlobalSurface, MixRect start) {
  MixRect u = start;
  for (const auto& mix : sortedMixRectangles()) {
    mix->recalculate();
    const MixSettings s = mix->settings();
    if (skipGlobalSurface && s.mixIndex == kGlobalSurfaceMix) continue;
    if (!skipGlobalSurface && (s.off_screen || s.multiMix)) continue;
    u = u.unionWith(mix->mixWorldBounds());
  }
  return u;
}

bool MixRectangles::updateConfiguration() {
  updateInProgress_ = true;
  std::unique_lock screens(screenLock_, std::defer_lock);
  bool locked = false;
  // Waits in bounded steps instead of without limit. If the lock cannot be had, the method gives
  // up before changing any mix.
  for (int attempt = 0; attempt < kScreenLockTries && !locked; ++attempt) {
    locked = screens.try_lock_for(std::chrono::milliseconds(kScreenLockTryMs));
  }
  if (!locked) {
    LogAtLevel(kLogError, "[Mixes] ERROR: timeout attempting to update configuration [gScreenLock tryLock]");
    updateInProgress_ = false;
    return false;
  }

  // Loops must be marked before findChildren reads the marks, and the child lists must be in place
  // before the geometry, which asks whether there are child outputs.
  markParentLoops();
  for (const auto& mix : sortedMixRectangles()) {
    mix->findChildren();
    const Value list = mix->settings().multi_mix;
    if (const Array* numbers = list.asArray()) {
      std::vector<std::weak_ptr<MixRectangle>> shown;
      for (const Value& entry : *numbers) {
        const int32_t n = listedMixNumber(entry);
        // A number without a mix is left out of the objects but stays in the stored list, so the
        // member returns on a later pass once such a mix exists.
        if (auto m = n >= 0 ? mixRectangleAtIndex(n) : nullptr) shown.push_back(m);
      }
      mix->setMultiMixObjects(std::move(shown));
    }
  }

  // Twice, so that children are computed after their parents.
  MixRect u = unionOfMixes(false, {});
  u = unionOfMixes(false, {});
  // A default surface is made when there is no world rectangle yet but the mixes cover some area.
  // Its width goes up to a multiple of 16, so 1925 becomes 1936.
  if (worldRect().isEmpty() && !u.isEmpty()) {
    LogPrintf("MixRectangles: creating default mix 000\n");
    MixRect surface = u;
    surface.width = std::ceil(surface.width / 16) * 16;
    if (surface.width > kMaxSurfaceSide || surface.height > kMaxSurfaceSide) {
      LogAtLevel(kLogError, "[Mixes] ERROR: default global surface %@ larger than %d pixels, clamped",
                 RectText(surface), static_cast<int>(kMaxSurfaceSide));
      // Clamped after the rounding, which can itself push the width past the limit.
      surface.width = std::min(surface.width, kMaxSurfaceSide);
      surface.height = std::min(surface.height, kMaxSurfaceSide);
    }
    auto global = mixRectangleAtIndex(kGlobalSurfaceMix);
    if (!global) global = createMix(kGlobalSurfaceMix);
    global->setName("global surface (default)");
    global->setRect(surface);
    setWorldRectLocked(surface);
    // Camera positions are measured from the world height, which has just changed, so the mixes
    // are computed again.
    u = unionOfMixes(false, {});
    u = unionOfMixes(false, {});
  }

  const MixRect world = worldRect();
  {
    std::lock_guard lock(stateMutex_);
    worldAspect_ = world.height != 0 ? world.width / world.height : 1;
  }
  // This is merely logged; performAutoresizeGlobalSurfaceIfNeeded is what changes the surface.
  if (!world.contains(u)) {
    LogPrintf("MixRectangles: Mix 000 (%s) does not enclose all mixes (%s)\n", RectText(world).c_str(),
              RectText(u).c_str());
  }

  std::vector<std::shared_ptr<MixRectangle>> screensNow;
  bool decklink = false;
  bool anyHud = false;
  const auto all = sortedMixRectangles();
  for (const auto& mix : all) {
    const MixSettings s = mix->settings();
    // Tested before mixes without a screen are passed over, so a HUD on any mix counts.
    anyHud = anyHud || s.showHUD;
    if (s.screen_index == 0) continue;
    screensNow.push_back(mix);
    if (s.isOutput && s.parent == 0 && s.mixIndex != 0 && s.screen_type == kScreenTypeCaptureCard &&
        s.decklink_uid != 0) {
      decklink = true;
    }
  }
  // With no HUD anywhere, the screen mix with the lowest number gets one, as the list is in number
  // order.
  if (!screensNow.empty() && !anyHud) screensNow.front()->setShowHUD(true);

  const size_t outputs = screensNow.size();
  const bool hasGlobal = mixRectangleAtIndex(kGlobalSurfaceMix) != nullptr;
  const long mixesCount =
      std::max<long>(0, static_cast<long>(all.size()) - static_cast<long>(outputs) - (hasGlobal ? 1 : 0));
  const std::string outputsText = outputs == 1 ? "1 Output" : StringWithFormat("%d Outputs", outputs);
  const std::string mixesText = mixesCount == 1 ? "1 Mix" : StringWithFormat("%d Mixes", mixesCount);
  bool countChanged;
  {
    // List, capture card flag and summary change under one lock. The generation is raised after it
    // is released, and just when the number of screen mixes differs from the last pass.
    std::lock_guard lock(stateMutex_);
    screenMixes_.assign(screensNow.begin(), screensNow.end());
    decklinkWanted_ = decklink;
    summary_ = outputsText + ", " + mixesText;
    countChanged = outputs != lastScreenMixCount_;
    lastScreenMixCount_ = outputs;
  }
  if (countChanged) bumpOutputSetGeneration();

  // Posted after the new state is stored, so an observer that asks the model sees it, and while
  // the screen lock is still held.
  center_.post(kZeloScreenCheckConfigurationsNotification);
  screens.unlock();
  updateInProgress_ = false;
  changePending_ = false;
  return false;
}

void MixRectangles::noteConfigurationChangePending() {
  changePending_ = true;
}

void MixRectangles::applyPendingChanges() {
  // Reading and clearing the flag is a single step, so several notes lead to one pass and two
  // callers cannot both act on the same note.
  if (changePending_.exchange(false)) updateConfiguration();
}

void MixRectangles::recalculateAll() {
  // Marks the mixes without computing anything; each is recomputed when its geometry is next read.
  for (const auto& mix : sortedMixRectangles()) mix->forceUpdate();
}

MixRect MixRectangles::worldRect() const {
  std::lock_guard lock(stateMutex_);
  return worldRect_;
}

double MixRectangles::worldAspect() const {
  std::lock_guard lock(stateMutex_);
  return worldAspect_;
}

MixPoint MixRectangles::worldCentre() const {
  std::lock_guard lock(stateMutex_);
  return worldCentre_;
}

bool MixRectangles::uiAutoresizeSurface() const {
  std::lock_guard lock(stateMutex_);
  return uiAutoresize_;
}

void MixRectangles::setUiAutoresizeSurface(bool on) {
  std::lock_guard lock(stateMutex_);
  uiAutoresize_ = on;
}

int32_t MixRectangles::zvMixVersion() const {
  std::lock_guard lock(stateMutex_);
  return zvMixVersion_;
}

bool MixRectangles::decklinkWanted() const {
  std::lock_guard lock(stateMutex_);
  return decklinkWanted_;
}

std::string MixRectangles::directSummary() const {
  std::lock_guard lock(stateMutex_);
  return summary_;
}

// Takes the state lock itself, so it must be called without it. Aspect and centre are stored along
// with the rectangle: 1920 by 1080 at the origin gives about 1.778 and (960, 540), and a height of
// 0 gives an aspect of 1.
void MixRectangles::setWorldRectLocked(const MixRect& rect) {
  std::lock_guard lock(stateMutex_);
  worldRect_ = rect;
  worldAspect_ = rect.height != 0 ? rect.width / rect.height : 1;
  worldCentre_ = {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

void MixRectangles::setScreenClassHooks(ScreenClassHooks hooks) {
  std::lock_guard lock(stateMutex_);
  screenHooks_ = std::move(hooks);
}

Value MixRectangles::graphicsEnvironment() const {
  // The hook is copied under the lock and called after it is released, so it may call back into
  // the model. Without a hook the result is a null value.
  std::function<Value()> fn;
  {
    std::lock_guard lock(stateMutex_);
    fn = screenHooks_.graphicsEnvironment;
  }
  return fn ? fn() : Value();
}

Value MixRectangles::decklinkOutputInterfaces() const {
  std::function<Value()> fn;
  {
    std::lock_guard lock(stateMutex_);
    fn = screenHooks_.decklinkOutputInterfaces;
  }
  return fn ? fn() : Value();
}

// The hooks hold a plain pointer to this model, so it must live as long as the renderer can call
// them.
void MixRectangles::registerWithRenderer() {
  RenderMixHooks hooks;
  hooks.mixAtIndex = [this](int32_t index) -> std::shared_ptr<RenderMix> {
    return mixRectangleAtIndex(index);
  };
  hooks.worldRect = [this] { return worldRect(); };
  hooks.worldAspect = [this] { return worldAspect(); };
  hooks.globalSurfaceGeneration = [this] { return globalSurfaceGeneration(); };
  hooks.outputSetGeneration = [this] { return outputSetGeneration(); };
  hooks.allMixes = [this] {
    std::vector<std::shared_ptr<RenderMix>> out;
    for (auto& m : sortedMixRectangles()) out.push_back(std::move(m));
    return out;
  };
  SetRenderMixHooks(std::move(hooks));
}

}  // namespace zelo
