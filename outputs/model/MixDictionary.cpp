// The mixes configuration as one dictionary of mix dictionaries: kept in the
// preferences under "mixes", exchanged with the other servers, handed to the
// outputs editor. Every entry may come from a damaged file or a remote peer,
// so each value is read defensively: what does not read falls back to the
// field's default, and an entry that is not a mix is skipped with a log line.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"
#include "outputs/model/MixRectangle.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

constexpr const char* kVersionKey = "kZvMixVersion";
// mixDictionary, readEntry and applyRemoteChanges all use this constant, because the last one must
// recognise the exact key that the others write and read.
constexpr const char* kGenlockLockKey = "bmd_genlock_lock_to_master";

// The padding makes text order match number order up to 999: 7 becomes "007". It also gives index
// 0 the key "000", which compatibilityCheck looks up.
std::string threeDigits(int32_t n) {
  return StringWithFormat("%03d", n);
}

// The first count finite numbers found in a text ("0,0,1920,1080",
// "{{0, 0}, {1920, 1080}}"); what is missing or not finite reads 0.
std::vector<double> numbersInText(const Value& v, size_t count) {
  std::vector<double> out(count, 0);
  const std::string* text = v.asString();
  if (!text) return out;
  const char* p = text->c_str();
  size_t found = 0;
  while (*p && found < count) {
    // A sign or dot counts as a start only before a digit or another dot, so "-.5" is read while a
    // lone dash is passed over. Words such as "nan" are skipped letter by letter.
    const bool starts = (*p >= '0' && *p <= '9') || ((*p == '-' || *p == '+' || *p == '.') &&
                                                     ((p[1] >= '0' && p[1] <= '9') || p[1] == '.'));
    if (!starts) {
      ++p;
      continue;
    }
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    // The test above also lets ".." through, from which strtod reads nothing; without this step
    // the loop would never advance.
    if (end == p) {
      ++p;
      continue;
    }
    // A number that overflows, such as 1e999, still takes its slot as 0, so the numbers after it
    // keep their positions.
    out[found++] = std::isfinite(d) ? d : 0;
    p = end;
  }
  return out;
}

MixRect rectFromText(const Value& v) {
  const auto n = numbersInText(v, 4);
  return {n[0], n[1], n[2], n[3]};
}

MixPoint pointFromText(const Value& v) {
  const auto n = numbersInText(v, 2);
  return {n[0], n[1]};
}

// Three comma-separated whole numbers out of 255; anything else is grey.
MixColor colorFromText(const Value& v) {
  const std::string* text = v.asString();
  if (!text) return MixColor{};
  std::vector<std::string_view> parts;
  std::string_view rest = *text;
  // The prefix is removed after each push, so rest ends as the text behind the last comma and is
  // pushed below the loop. "1,2,3" gives three parts; "1,2,3," gives four and therefore the
  // default colour.
  for (size_t at; (at = rest.find(',')) != std::string_view::npos; rest.remove_prefix(at + 1)) {
    parts.push_back(rest.substr(0, at));
  }
  parts.push_back(rest);
  if (parts.size() != 3) return MixColor{};
  double c[3];
  for (int i = 0; i < 3; ++i) {
    const auto n = TextInt32(parts[static_cast<size_t>(i)]);
    if (!n) return MixColor{};
    c[i] = *n / 255.0;
  }
  return MixColor{c[0], c[1], c[2], 1};
}

float floatOf(const Value& v) {
  const double d = ValueDouble(v, 0);
  // The range is tested before the cast, because converting a double beyond float's range is
  // undefined. 1e39 reads as 0.
  if (std::fabs(d) > std::numeric_limits<float>::max()) return 0;
  return static_cast<float>(d);
}

uint32_t uint32Of(const Value& v) {
  const int64_t n = ValueInt64(v, 0);
  // Out-of-range values become 0 instead of wrapping: -1 would otherwise turn into 4294967295.
  return n >= 0 && n <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(n) : 0;
}

// A missing key quietly gives a null Value, which mixDictionary leaves out again; only a value of
// the wrong type is logged.
Value nestedDictionary(const Value& entry, const char* key, int32_t index) {
  const Value* v = entry.find(key);
  if (!v) return Value();
  if (!v->isDictionary()) {
    LogPrintf("[Mixes] mix %03d: '%s' is not a dictionary, ignored\n", index, key);
    return Value();
  }
  return *v;
}

// Accepts numbers as well as text, since another writer may store either. A whole number loses its
// fraction (12.0 gives "12"), others go through FloatText (0.5 gives "0.5"). No value means that
// the key is absent or holds another type.
std::optional<std::string> textOf(const Value& entry, const char* key) {
  const Value* v = entry.find(key);
  if (!v) return std::nullopt;
  if (const std::string* s = v->asString()) return *s;
  if (v->isNumber())
    return ValueDouble(*v) == std::trunc(ValueDouble(*v)) ? std::to_string(ValueInt64(*v))
                                                          : FloatText(floatOf(*v));
  return std::nullopt;
}

std::string intText(int64_t v) {
  return std::to_string(v);
}

// Each side is limited on its own, so the proportions may change; the position is kept.
MixRect clampedSurface(const MixRect& r) {
  if (r.width <= kMaxSurfaceSide && r.height <= kMaxSurfaceSide) return r;
  LogAtLevel(kLogError, "[Mixes] ERROR: global surface %@ larger than %d pixels, clamped", RectText(r),
             static_cast<int>(kMaxSurfaceSide));
  MixRect c = r;
  c.width = std::min(c.width, kMaxSurfaceSide);
  c.height = std::min(c.height, kMaxSurfaceSide);
  return c;
}

}  // namespace

std::string FloatText(float v) {
  if (v == 0) return "0";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// Takes the bytes from the highest down: 0x41424300 gives "ABC". Code 0 gives no value, so
// mixDictionary omits the key.
std::optional<std::string> StringFromFourCC(uint32_t code) {
  if (code == 0) return std::nullopt;
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    // A short code ends in zero bytes, which a stored text cannot hold.
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The inverse of StringFromFourCC: missing characters become zero bytes ("ABC" gives 0x41424300)
// and characters after the fourth are ignored. The cast to uint8_t keeps bytes from 0x80 up from
// being sign-extended over the others.
uint32_t FourCCFromString(const std::optional<std::string>& text) {
  if (!text) return 0;
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = i < text->size() ? static_cast<uint8_t>((*text)[i]) : 0;
    code |= static_cast<uint32_t>(c) << (24 - 8 * i);
  }
  return code;
}

// Holds no "000" entry and so no version, which compatibilityCheck accepts. The values are texts,
// in the form mixDictionary writes for these keys.
Value MixRectangles::defaultConfiguration() {
  return Value::dictionary({{"001", Value::dictionary({{"rect", "0,0,1920,1080"},
                                                       {"name", "Output 001"},
                                                       {"is_output", "1"},
                                                       {"screen_index", "1"},
                                                       {"master_num", "1"}})}});
}

// ---- Writing ----

Value MixRectangles::mixDictionary(MixRectangle& mix) {
  // Everything except the name and the autoresize flag comes from this one copy of the settings.
  // The global surface carries the format version for the whole dictionary and has no colour keys.
  const MixSettings s = mix.settings();
  const bool global = s.mixIndex == kGlobalSurfaceMix;
  Value d = Value::dictionary();
  d.set("rect", StringWithFormat("%0.0f,%0.0f,%0.0f,%0.0f", s.rect.x, s.rect.y, s.rect.width, s.rect.height));
  d.set("name", mix.name());
  if (global) {
    d.set("ui_autoresize_raster", uiAutoresizeSurface() ? "1" : "0");
    d.set(kVersionKey, intText(kMixVersion));
  } else {
    d.set("unique_ui_color_id", intText(s.unique_ui_color_id));
    const MixColor c = s.customColor.value_or(MixColor{});
    // Truncated, as stored texts expect (grey 0.5 is 127), but a component
    // read from "12" must not come back as 11.99999 and lose a step on
    // every save.
    const auto component = [](double v) { return static_cast<int>(v * 255 + 1e-6); };
    d.set("custom_color", StringWithFormat("%i,%i,%i", component(c.r), component(c.g), component(c.b)));
    if (s.customColorEnable) d.set("custom_color_enable", "1");
  }
  // These helpers leave out false and zero to keep the dictionary small. readEntry also sets the
  // fields whose keys are absent, so a value that went back to zero is not left at its old
  // setting. A new field needs a line in both methods.
  const auto flag = [&](const char* key, bool on) {
    if (on) d.set(key, "1");
  };
  const auto integer = [&](const char* key, int64_t v) {
    if (v != 0) d.set(key, intText(v));
  };
  const auto real = [&](const char* key, float v) {
    if (v != 0) d.set(key, FloatText(v));
  };
  integer("screen_index", s.screen_index);
  integer("parent", s.parent);
  d.set("fit_mode", intText(s.fitMode));
  // The cast writes ids from 2^63 up as negative numbers, and readEntry casts them back to the
  // same bits. decklink_uid is instead written and read as unsigned.
  integer("screen_uid", static_cast<int64_t>(s.screen_uid));
  d.set("screen_uuid", s.screen_uuid.value_or(""));
  if (s.orgOffset.x != 0 || s.orgOffset.y != 0) {
    d.set("org_offset", StringWithFormat("%0.0f,%0.0f", s.orgOffset.x, s.orgOffset.y));
  }
  // One decimal is kept here, while org_offset is rounded to whole numbers: 2.26 is stored as
  // "2.3" here and as "2" there.
  if (s.mix_offset.x != 0 || s.mix_offset.y != 0) {
    d.set("mix_offset", StringWithFormat("%0.1f,%0.1f", s.mix_offset.x, s.mix_offset.y));
  }
  if (!s.projection.isNull()) d.set("projection", s.projection);
  if (!s.matrixControls.isNull()) d.set("matrix_controls", s.matrixControls);
  flag("show_hud", s.showHUD);
  if (!s.topo.isNull()) d.set("topo", s.topo);
  integer("master_mix", s.master_mix);
  integer("master_num", s.master_num);
  // A list held while multiMix is off is not written, so it does not survive a save and reload.
  if (s.multiMix && s.multi_mix.isArray()) d.set("multi_mix", s.multi_mix);
  real("mix_rotation", s.mix_rotation);
  real("screen_rotation", s.screen_rotation);
  real("screen_wscale", s.screen_wscale);
  flag("is_output", s.isOutput);
  integer("tex_source", s.tex_source);
  flag("off_screen", s.off_screen);
  flag("sync_screen", s.sync_screen);
  integer("screen_orientation", s.screen_orientation);
  flag("mix_hide", s.mix_hide);
  flag("bmd_genlock_master", s.bmd_genlock_master);
  flag(kGenlockLockKey, s.bmd_genlock_lock_to_master);
  integer("bmd_sync_group", s.bmd_sync_group);
  flag("screen_update_fs", s.screen_update_fs);
  flag("hide_in_fullscreen", s.hide_in_fullscreen);
  real("screen_surface_scale", s.screen_surface_scale);
  integer("screen_type", s.screen_type);
  if (s.decklink_uid != 0) d.set("decklink_uid", std::to_string(s.decklink_uid));
  if (auto fourcc = StringFromFourCC(s.decklink_format)) d.set("decklink_format", *fourcc);
  integer("screen_group", s.screen_group);
  flag("player_window", s.player_window);
  return d;
}

Value MixRectangles::rebuildDict() {
  // Building the dictionary counts as saving: needsSave is cleared on each mix whoever calls,
  // including applyRemoteChanges, which only wants a copy to compare with.
  Value all = Value::dictionary();
  for (const auto& mix : sortedMixRectangles()) {
    all.set(threeDigits(mix->mixIndex()), mixDictionary(*mix));
    mix->setNeedsSave(false);
  }
  return all;
}

void MixRectangles::saveToDisk(bool archive) {
  // Off the main thread the call only queues itself and returns before anything is collected. The
  // queued task holds a plain this, so the object must outlive it. The writing itself is left to
  // whoever observes the notification.
  if (!MainQueue::isMainThread()) {
    MainQueue::async([this, archive] { saveToDisk(archive); });
    return;
  }
  Value request = Value::dictionary(
      {{"mixes", rebuildDict()}, {"_direct_summary", directSummary()}, {"archive", archive}});
  center_.post(kZeloSaveMixesNotification, this, std::move(request));
}

// ---- Reading ----

bool MixRectangles::compatibilityCheck(const Value& mixes) {
  // The version is stored only in the global entry "000". A dictionary without that entry, or
  // without a readable version in it, counts as version 0 and passes. checkingRemote_ changes just
  // the wording of the log line.
  const Value* global = mixes.find("000");
  const int32_t version = global ? ValueInt32((*global)[kVersionKey], 0) : 0;
  if (version == kMixVersion || version == 0) return true;
  if (checkingRemote_) {
    LogAtLevel(kLogError, "[Mixes] ERROR: incompatible Zelo Remote mixes version %d", version);
  } else {
    LogAtLevel(kLogError, "[Mixes] ERROR: incompatible mixes version %d, configuration not read", version);
  }
  return false;
}

void MixRectangles::readEntry(int32_t index, const Value& e) {
  MixRect rect = rectFromText(e["rect"]);
  int64_t parent = ValueInt64(e["parent"], 0);
  // Keys have three digits, so a parent outside 0 to 999 is treated as none.
  if (parent < 0 || parent > 999) parent = 0;
  if (index == kGlobalSurfaceMix) {
    rect = clampedSurface(rect);
    setWorldRectLocked(rect);
    std::lock_guard lock(stateMutex_);
    uiAutoresize_ = ValueBool(e["ui_autoresize_raster"], false);
    zvMixVersion_ = ValueInt32(e[kVersionKey], 0);
  }
  // A mix that already exists is updated in place. The setters below run even for absent keys, so
  // an entry describes the whole mix and is not a patch on its former state.
  auto mix = mixRectangleAtIndex(index);
  if (!mix) mix = createMix(index);
  mix->setMixIndex(index);
  mix->setRect(rect);
  mix->setParent(static_cast<uint32_t>(parent));

  if (const Value* name = e.find("name"); name && name->isString()) {
    mix->setName(*name->asString());
  } else {
    // A name that is missing or not a text is cleared to no value, which differs from an empty
    // name.
    std::lock_guard lock(mix->m_);
    mix->s_.name.reset();
  }
  mix->setFitMode(ValueInt32(e["fit_mode"]));
  mix->setScreen_index(ValueInt32(e["screen_index"]));
  mix->setScreen_uid(static_cast<uint64_t>(ValueInt64(e["screen_uid"])));
  mix->setScreen_uuid(textOf(e, "screen_uuid"));
  mix->setOrgOffset(pointFromText(e["org_offset"]));
  mix->setProjection(nestedDictionary(e, "projection", index));
  mix->setMatrixControls(nestedDictionary(e, "matrix_controls", index));
  mix->setTopo(nestedDictionary(e, "topo", index));
  mix->setShowHUD(ValueBool(e["show_hud"]));
  mix->setUnique_ui_color_id(ValueInt32(e["unique_ui_color_id"]));
  mix->setCustomColor(colorFromText(e["custom_color"]));
  mix->setCustomColorEnable(ValueBool(e["custom_color_enable"]));
  {
    std::lock_guard lock(mix->m_);
    mix->s_.needsSave = false;
    // The 3x3 identity, row by row, drops any texture transform left from the former
    // configuration.
    mix->g_.tex_transform = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
  mix->setMix_rotation(floatOf(e["mix_rotation"]));
  mix->setScreen_rotation(floatOf(e["screen_rotation"]));
  mix->setScreen_wscale(floatOf(e["screen_wscale"]));
  mix->setIsOutput(ValueBool(e["is_output"]));
  mix->setMix_offset(pointFromText(e["mix_offset"]));
  mix->setTex_source(uint32Of(e["tex_source"]));
  mix->setOff_screen(ValueBool(e["off_screen"]));
  mix->setSync_screen(ValueBool(e["sync_screen"]));
  mix->setScreen_orientation(ValueInt32(e["screen_orientation"]));
  mix->setMix_hide(ValueBool(e["mix_hide"]));
  mix->setBmd_genlock_master(ValueBool(e["bmd_genlock_master"]));
  mix->setBmd_genlock_lock_to_master(ValueBool(e[kGenlockLockKey]));
  mix->setBmd_sync_group(ValueInt32(e["bmd_sync_group"]));
  mix->setScreen_type(ValueInt32(e["screen_type"]));
  mix->setScreen_surface_scale(floatOf(e["screen_surface_scale"]));
  mix->setScreen_update_fs(ValueBool(e["screen_update_fs"]));
  mix->setHide_in_fullscreen(ValueBool(e["hide_in_fullscreen"]));
  mix->setDecklink_uid(ValueUInt64(e["decklink_uid"]));
  mix->setDecklink_format(FourCCFromString(textOf(e, "decklink_format")));
  const Value* list = e.find("multi_mix");
  if (list && !list->isArray()) {
    LogPrintf("[Mixes] mix %03d: 'multi_mix' is not a list, ignored\n", index);
    list = nullptr;
  }
  mix->setMulti_mix(list ? *list : Value());
  mix->setMaster_num(uint32Of(e["master_num"]));
  mix->setMaster_mix(uint32Of(e["master_mix"]));
  mix->setScreen_group(ValueInt32(e["screen_group"]));
  mix->setPlayer_window(ValueBool(e["player_window"]));
  // Has to follow the is_output line above, which would otherwise overwrite it: an entry with
  // screen_index 2 and no is_output still becomes an output.
  if (mix->screen_index() > 0) mix->setIsOutput(true);
  mix->setScreen_errors(0);
}

void MixRectangles::privateConfigMixKey(const std::string& key, const Value& mixes) {
  const Value* entry = mixes.find(key);
  const auto index = TextWholeNumber(key);
  // The upper limit keeps the cast below from producing a negative index; "2147483648" is refused.
  if (!index || *index > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    LogPrintf("[Mixes] ignoring mix key '%s': not a mix number\n", key.c_str());
    return;
  }
  if (!entry || !entry->isDictionary()) {
    LogPrintf("[Mixes] ignoring mix '%s': not a dictionary\n", key.c_str());
    return;
  }
  readEntry(static_cast<int32_t>(*index), *entry);
}

void MixRectangles::configureWithDictionary(const Value& mixes) {
  if (!mixes.isDictionary()) {
    LogAtLevel(kLogError, "[Mixes] ERROR: mixes configuration is not a dictionary (%s), not read",
               Value::typeName(mixes.type()));
    return;
  }
  // Both checks come before reset(), so a rejected configuration leaves the current mixes as they
  // were.
  if (!compatibilityCheck(mixes)) return;
  updateInProgress_ = true;
  std::lock_guard screens(screenLock_);
  reset();
  std::set<int32_t> remembered;
  // Starts with the mixes still held after reset(); each numeric key then strikes out its own
  // index, and the rest are deleted. With 0, 1, 2 and 3 held and keys "001" and "003" coming in, 0
  // and 2 remain: 2 is deleted and 0 is kept. A key whose entry is unusable is struck out too, so
  // its old mix stays.
  for (const auto& mix : sortedMixRectangles()) remembered.insert(mix->mixIndex());
  for (const auto& [key, entry] : *mixes.asDictionary()) {
    if (const auto index = TextWholeNumber(key)) remembered.erase(static_cast<int32_t>(*index));
    privateConfigMixKey(key, mixes);
  }
  for (int32_t index : remembered) {
    if (index > 0) privateDeleteMix(index);
  }
  // Runs after the deletions, so that it works on the final set of mixes.
  updateConfiguration();
  updateInProgress_ = false;
}

int MixRectangles::applyRemoteChanges(const Value& mixes) {
  // Returns 0 when nothing was applied, 1 when the key sets match and changed mixes were updated
  // in place, and 2 when the dictionary was handed to configureWithDictionary because mixes were
  // added or removed.
  const Value current = rebuildDict();
  if (mixes == current) return 0;
  if (!mixes.isDictionary()) {
    LogAtLevel(kLogError, "[Mixes] ERROR: remote mixes configuration is not a dictionary (%s), ignored",
               Value::typeName(mixes.type()));
    return 0;
  }
  checkingRemote_ = true;
  const bool compatible = compatibilityCheck(mixes);
  checkingRemote_ = false;
  if (!compatible) return 0;

  updateInProgress_ = true;
  std::unique_lock screens(screenLock_);
  const Dictionary& incoming = *mixes.asDictionary();
  const Dictionary& held = *current.asDictionary();
  // Comparing the sizes first keeps b from running past its end. The pairwise walk relies on both
  // dictionaries iterating in the same key order.
  bool sameKeys = incoming.size() == held.size();
  for (auto a = incoming.begin(), b = held.begin(); sameKeys && a != incoming.end(); ++a, ++b) {
    sameKeys = a->first == b->first;
  }
  if (sameKeys) {
    // Shared by all mixes of this call and never set back to true. If 001 changes only its genlock
    // lock and 002 its rect, the notification goes out for 001, but not for 002 or any mix after
    // it.
    bool genlockOnly = true;
    bool multiMixChanged = false;
    for (const auto& [key, newMix] : incoming) {
      const Value& oldMix = held.at(key);
      if (oldMix.isNull() || newMix.isNull()) {
        LogAtLevel(kLogError, "[Mixes] ERROR: mix missing! oldMix %@ newMix %@",
                   oldMix.isNull() ? "nil" : key, newMix.isNull() ? "nil" : key);
        continue;
      }
      if (oldMix == newMix) continue;
      // A key that differs on either side, other than the genlock lock,
      // ends the runtime-only state (a key dropped remotely counts too).
      if (const Dictionary* n = newMix.asDictionary()) {
        for (const auto& [field, value] : *n) {
          const Value* was = oldMix.find(field);
          if ((!was || !(*was == value)) && field != kGenlockLockKey) genlockOnly = false;
        }
      } else {
        genlockOnly = false;
      }
      // Finds keys that only the held mix has. Since mixDictionary omits false and zero, a flag
      // switched off remotely shows up as a missing key, which the loop over the new fields cannot
      // see.
      if (const Dictionary* o = oldMix.asDictionary()) {
        for (const auto& [field, value] : *o) {
          if (!newMix.contains(field) && field != kGenlockLockKey) genlockOnly = false;
        }
      }
      privateConfigMixKey(key, mixes);
      const auto index = TextWholeNumber(key);
      // Looked up after the entry was read, so multiMix() below reflects the new settings.
      if (auto mix = index ? mixRectangleAtIndex(static_cast<int32_t>(*index)) : nullptr) {
        mix->recalculate();
        multiMixChanged = multiMixChanged || mix->multiMix();
      }
      if (genlockOnly) {
        LogPrintf("[BMD Genlock] Remote runtime-only genlock change detected\n");
        center_.post(kZeloGenlockRuntimeConfigChangedNotification);
      }
    }
    if (multiMixChanged) updateConfiguration();
    screens.unlock();
    updateInProgress_ = false;
    return 1;
  }
  // configureWithDictionary takes screenLock_ and sets updateInProgress_ itself, so both are given
  // up first.
  screens.unlock();
  updateInProgress_ = false;
  configureWithDictionary(mixes);
  return 2;
}

}  // namespace zelo
