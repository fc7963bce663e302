/*
 * Makes colour objects and hands out shared ones from two caches behind one mutex. Both makers
 * fill the record with exact and quantised components and end in finish(), which derives the
 * shared RGB colour, the device values and one child per further colour space. A child is owned by
 * its parent, holds a copy of the record and sends space conversions back to the parent. Equality
 * and uniqueID use the quantised integers, while conversions to other spaces and blends start from
 * the quantised shared colour.
 */
#include "ui/toolkit/ZVColor.h"

#include <mutex>
#include <vector>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "ui/toolkit/ColorMath.h"

namespace zelo {

namespace {

constexpr size_t kWhiteCacheSlots = 256 * 256;
constexpr size_t kCGColorCacheSlots = 255;

// An empty cg marks a free slot. Slots fill from the front and are not released, so a search can
// stop at the first free one.
struct CGColorSlot {
  CGColorRef cg;
  ZVColorRef color;
};

struct Caches {
  std::mutex mutex;
  std::vector<ZVColorRef> white = std::vector<ZVColorRef>(kWhiteCacheSlots);
  std::array<CGColorSlot, kCGColorCacheSlots> cg;
  bool loggedFull = false;
};

Caches& TheCaches() {
  static Caches* caches = new Caches;  // never freed: colours live for the process
  return *caches;
}

void LogUnknownSpace(std::string_view name) {
  LogPrintf("%s\n", StringWithFormat("unknown ZVColor space %@", name).c_str());
}

}  // namespace

// ---- Making colours ----

ZVColorRef ZVColor::colorWithCalibratedWhite(double white, double alpha) {
  // Quantised white 200 and alpha 255 give slot 200 * 256 + 255 = 51455. Both values must lie in 0
  // to 255 for the index to stay inside the table.
  const size_t slot = size_t(Quantise(white)) * 256 + size_t(Quantise(alpha));
  Caches& caches = TheCaches();
  std::lock_guard lock(caches.mutex);
  ZVColorRef& held = caches.white[slot];
  // Later requests that quantise to the same slot get this object, with the exact white and alpha
  // of the first request.
  if (!held) {
    std::shared_ptr<ZVColor> made(new ZVColor);
    made->initWithWhite(white, alpha);
    held = made;
  }
  return held;
}

ZVColorRef ZVColor::colorWithCGColor(const CGColorRef& cg) {
  if (!cg || cg->components.empty()) return nullptr;
  auto make = [&]() -> ZVColorRef {
    // The constructor is private, so std::make_shared can't be used here.
    std::shared_ptr<ZVColor> made(new ZVColor);
    if (!made->initWithCGColor(cg)) return nullptr;
    return made;
  };
  Caches& caches = TheCaches();
  bool firstOverflow = false;
  ZVColorRef uncached;
  {
    std::lock_guard lock(caches.mutex);
    for (CGColorSlot& slot : caches.cg) {
      if (slot.cg == cg) return slot.color;
      if (!slot.cg) {
        // The key is stored after the colour, so a slot whose colour could not be made because of
        // an exception still counts as free.
        slot.color = make();
        slot.cg = cg;
        return slot.color;
      }
    }
    // Every slot holds another reference: a colour is still owed to the
    // caller, so it is made without being kept.
    firstOverflow = !caches.loggedFull;
    // Read and set under the mutex, so only one thread sees the first overflow; the message itself
    // is logged after the lock is released.
    caches.loggedFull = true;
    uncached = make();
  }
  if (firstOverflow)
    LogPrintf("### ZVColor: all %zu CG colour slots are taken, further colours are made uncached\n",
              kCGColorCacheSlots);
  return uncached;
}

void ZVColor::initWithWhite(double white, double alpha) {
  vars_.cgColor = CGColorCreateGenericGray(white, alpha);
  vars_.isGray = true;
  vars_.white = vars_.r = vars_.g = vars_.b = white;
  vars_.whiteInt = vars_.rInt = vars_.gInt = vars_.bInt = Quantise(white);
  vars_.alpha = alpha;
  vars_.alphaInt = Quantise(alpha);
  finish();
}

bool ZVColor::initWithCGColor(const CGColorRef& cg) {
  vars_.cgColor = cg;
  const std::vector<double>& c = cg->components;
  if (c.empty()) return false;
  // Two components are grey and alpha, four are RGB and alpha. For any other count the components
  // keep their zero defaults.
  if (c.size() == 2) {
    vars_.white = vars_.r = vars_.g = vars_.b = c[0];
    vars_.alpha = c[1];
    vars_.isGray = true;
  } else if (c.size() == 4) {
    vars_.r = c[0];
    vars_.g = c[1];
    vars_.b = c[2];
    vars_.alpha = c[3];
    // The plain mean, without weights: 0.2, 0.4, 0.6 gives white 0.4. Grey needs three exactly
    // equal components, not merely equal quantised ones.
    vars_.white = (c[0] + c[1] + c[2]) / 3;
    vars_.isGray = c[0] == c[1] && c[1] == c[2];
  }
  vars_.whiteInt = Quantise(vars_.white);
  vars_.rInt = Quantise(vars_.r);
  vars_.gInt = Quantise(vars_.g);
  vars_.bInt = Quantise(vars_.b);
  vars_.alphaInt = Quantise(vars_.alpha);
  finish();
  return true;
}

// The shared colour, the device view and the children.
void ZVColor::finish() {
  // The order matters: makeDeviceView() converts sharedColor, describe() needs the space name, and
  // the children copy the finished record. Children don't run finish() themselves, which ends the
  // nesting at one level.
  vars_.sharedColor = Color::colorWithCalibratedRed(vars_.rInt / 255.0, vars_.gInt / 255.0, vars_.bInt / 255.0,
                                                    vars_.alphaInt / 255.0);
  spaceName_ = std::string(kCalibratedRGBColorSpace);
  makeDeviceView();
  vars_.descr = describe();
  for (size_t k = 0; k < kZVColorChildSpaces.size(); ++k) {
    childColors_[k].reset(new ZVColor);
    childColors_[k]->initChild(kZVColorChildSpaces[k], vars_, this);
  }
}

// Calibrated and device RGB are the same space here: the device view holds
// the quantised components / 255 exactly.
void ZVColor::makeDeviceView() {
  vars_.sharedDeviceColor = vars_.sharedColor->colorUsingColorSpaceName(kDeviceRGBColorSpace);
  vars_.deviceRed = vars_.rInt / 255.0;
  vars_.deviceGreen = vars_.gInt / 255.0;
  vars_.deviceBlue = vars_.bInt / 255.0;
  vars_.deviceWhite = (vars_.deviceRed + vars_.deviceGreen + vars_.deviceBlue) / 3;
  vars_.deviceRedInt = vars_.rInt;
  vars_.deviceGreenInt = vars_.gInt;
  vars_.deviceBlueInt = vars_.bInt;
  // Integer division drops the remainder: 10, 20 and 25 give 18, while deviceWhite keeps the
  // fraction.
  vars_.deviceWhiteInt = (vars_.deviceRedInt + vars_.deviceGreenInt + vars_.deviceBlueInt) / 3;
  vars_.deviceCGColor = vars_.sharedDeviceColor->getCGColor();
}

void ZVColor::initChild(std::string_view space, const ZVColorStruct& vars, const ZVColor* parent) {
  vars_ = vars;
  parent_ = parent;
  spaceName_ = std::string(space);
  // Must be set before describe(), because the component getters choose device or exact values by
  // it.
  vars_.isDevice = space == kDeviceRGBColorSpace;
  vars_.descr = describe();
}

ColorRef ZVColor::self() const {
  // A child belongs to its parent's unique_ptr, so shared_from_this() would fail on it. The
  // reference points at the child but shares ownership of the parent, keeping both alive.
  if (parent_) return ColorRef(parent_->self(), this);
  return shared_from_this();
}

ColorRef ZVColor::child(std::string_view space) const {
  // Children have no children of their own, so the lookup goes through the parent.
  const ZVColor* root = parent_ ? parent_ : this;
  for (size_t k = 0; k < kZVColorChildSpaces.size(); ++k)
    if (kZVColorChildSpaces[k] == space) return ColorRef(root->self(), root->childColors_[k].get());
  return nullptr;
}

// ---- Components ----

int ZVColor::numberOfComponents() const {
  const std::string& n = spaceName_;
  if (n == kCalibratedWhiteColorSpace || n == kCalibratedBlackColorSpace ||
      n.find("Generic Gray") != std::string::npos)
    return 2;
  if (n.find("RGB") != std::string::npos) return 4;
  LogUnknownSpace(n);
  return 2;
}

double ZVColor::whiteComponent() const { return vars_.isDevice ? vars_.deviceWhite : vars_.white; }
double ZVColor::redComponent() const { return vars_.isDevice ? vars_.deviceRed : vars_.r; }
double ZVColor::greenComponent() const { return vars_.isDevice ? vars_.deviceGreen : vars_.g; }
double ZVColor::blueComponent() const { return vars_.isDevice ? vars_.deviceBlue : vars_.b; }

void ZVColor::getRed(double* r, double* g, double* b, double* a) const {
  if (r) *r = redComponent();
  if (g) *g = greenComponent();
  if (b) *b = blueComponent();
  if (a) *a = vars_.alpha;
}

void ZVColor::getWhite(double* w, double* a) const {
  if (w) *w = whiteComponent();
  if (a) *a = vars_.alpha;
}

// Fills two or four entries, as the returned count says; with two, out[2] and out[3] stay
// untouched.
int ZVColor::getComponents(double out[4]) const {
  const int n = numberOfComponents();
  if (n == 4) getRed(&out[0], &out[1], &out[2], &out[3]);
  if (n == 2) getWhite(&out[0], &out[1]);
  return n;
}

void ZVColor::hsv(float out[3]) const {
  const Hsv v = RgbToHsv(float(redComponent()), float(greenComponent()), float(blueComponent()));
  out[0] = v.hue;
  out[1] = v.saturation;
  out[2] = v.value;
}

double ZVColor::hueComponent() const {
  float v[3];
  hsv(v);
  // Scales sixths to 0 to 1: hue 3 becomes 0.5. The grey marker -1 becomes 0.
  return v[0] == -1 ? 0 : v[0] / 6;
}

double ZVColor::saturationComponent() const {
  float v[3];
  hsv(v);
  return v[1];
}

// ---- Colour spaces ----

ColorRef ZVColor::colorUsingColorSpaceName(std::string_view name) const {
  // A child asks its parent, so calibrated RGB leads back to the parent object itself and other
  // child spaces to its siblings.
  if (parent_) return parent_->colorUsingColorSpaceName(name);
  if (name == kCalibratedRGBColorSpace) return self();
  if (ColorRef c = child(name)) return c;
  if (name != kCustomColorSpace) LogUnknownSpace(name);
  return vars_.sharedColor->colorUsingColorSpaceName(name);
}

ColorRef ZVColor::colorUsingColorSpaceName(std::string_view name, std::string_view deviceColorSpaceName) const {
  if (name.empty()) name = deviceColorSpaceName;
  if (parent_) return parent_->colorUsingColorSpaceName(name);
  return vars_.sharedColor->colorUsingColorSpaceName(name);
}

ColorRef ZVColor::colorUsingColorSpace(const ColorSpace& space) const {
  if (parent_) return parent_->colorUsingColorSpace(space);
  return vars_.sharedColor->colorUsingColorSpace(space);
}

ColorRef ZVColor::blendedColorWithFraction(double fraction, const ColorRef& other) const {
  return vars_.sharedColor->blendedColorWithFraction(fraction, other);
}

ColorRef ZVColor::colorWithAlphaComponent(double alpha) const {
  // Greys, and children in a two-component space, keep the exact white; other colours go through
  // the quantised shared colour.
  if (vars_.isGray || numberOfComponents() == 2) return Color::colorWithCalibratedWhite(vars_.white, alpha);
  return vars_.sharedColor->colorWithAlphaComponent(alpha);
}

// ---- Identity ----

bool ZVColor::isEqual(const Color& other) const {
  if (&other == this) return true;
  const ZVColor* z = dynamic_cast<const ZVColor*>(&other);
  if (!z) return vars_.sharedColor->isEqual(other);
  const ZVColorStruct& o = z->vars_;
  // The space name is not compared, so a child equals its parent. Exact components that differ but
  // quantise alike are equal too.
  if (vars_.alphaInt != o.alphaInt) return false;
  if (vars_.isGray && o.isGray) return vars_.whiteInt == o.whiteInt;
  return vars_.rInt == o.rInt && vars_.gInt == o.gInt && vars_.bInt == o.bInt;
}

uint32_t ZVColor::uniqueID() const {
  // Red 255, green 128, blue 0, alpha 255 gives 0xFF8000FF. The casts come before the shifts
  // because a red of 128 or more would reach the sign bit of an int.
  return uint32_t(vars_.rInt) << 24 | uint32_t(vars_.gInt) << 16 | uint32_t(vars_.bInt) << 8 |
         uint32_t(vars_.alphaInt);
}

std::string ZVColor::describe() const {
  if (vars_.isGray) return StringWithFormat("%@ %f %f", spaceName_, vars_.white, vars_.alpha);
  return StringWithFormat("%@ %f %f %f %f", spaceName_, redComponent(), greenComponent(), blueComponent(),
                          vars_.alpha);
}

const CGColorRef& ZVColor::drawingColor() const {
  // Outside the device space, drawing uses the CG colour as made, not the quantised one.
  return spaceName_ == kDeviceRGBColorSpace ? vars_.deviceCGColor : vars_.cgColor;
}

}  // namespace zelo
