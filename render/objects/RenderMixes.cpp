/*
 * Gives the render core its view of the mixes through a replaceable set of callbacks, and supplies
 * the rectangle arithmetic and text forms used with them. Each query takes the current set under a
 * lock, then calls it outside the lock, and falls back to a neutral answer when the set or the
 * callback is absent.
 */
#include "render/objects/RenderMixes.h"

#include <algorithm>
#include <charconv>
#include <mutex>

namespace zelo {

bool MixRect::contains(const MixRect& r) const {
  if (r.isEmpty()) return true;
  return r.x >= x && r.y >= y && r.maxX() <= maxX() && r.maxY() <= maxY();
}

MixRect MixRect::unionWith(const MixRect& r) const {
  if (r.isEmpty()) return *this;
  if (isEmpty()) return r;
  const double minX = std::min(x, r.x), minY = std::min(y, r.y);
  return {minX, minY, std::max(maxX(), r.maxX()) - minX, std::max(maxY(), r.maxY()) - minY};
}

namespace {

std::string numberText(double v) {
  if (v == 0) return "0";  // no "-0"
  char buffer[64];
  // to_chars without a precision writes the shortest text that reads back as the same double,
  // whatever the locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

std::mutex gHooksMutex;
std::shared_ptr<const RenderMixHooks> gHooks;

// The returned pointer keeps the set alive while a callback runs, even if SetRenderMixHooks
// replaces it meanwhile.
std::shared_ptr<const RenderMixHooks> hooks() {
  std::lock_guard lock(gHooksMutex);
  return gHooks;
}

}  // namespace

std::string PointText(const MixPoint& p) {
  return "{" + numberText(p.x) + ", " + numberText(p.y) + "}";
}

std::string RectText(const MixRect& r) {
  return "{" + PointText({r.x, r.y}) + ", " + PointText({r.width, r.height}) + "}";
}

void SetRenderMixHooks(RenderMixHooks h) {
  // mixAtIndex decides: a set without it unregisters, whatever else it holds.
  auto next = h.mixAtIndex ? std::make_shared<const RenderMixHooks>(std::move(h)) : nullptr;
  std::lock_guard lock(gHooksMutex);
  gHooks = std::move(next);
}

std::shared_ptr<RenderMix> RenderMixAtIndex(int32_t index) {
  const auto h = hooks();
  return h && h->mixAtIndex ? h->mixAtIndex(index) : nullptr;
}

MixRect RenderWorldRect() {
  const auto h = hooks();
  return h && h->worldRect ? h->worldRect() : MixRect{};
}

double RenderWorldAspect() {
  const auto h = hooks();
  return h && h->worldAspect ? h->worldAspect() : 1.0;
}

uint64_t RenderGlobalSurfaceGeneration() {
  const auto h = hooks();
  return h && h->globalSurfaceGeneration ? h->globalSurfaceGeneration() : 0;
}

uint64_t RenderOutputSetGeneration() {
  const auto h = hooks();
  return h && h->outputSetGeneration ? h->outputSetGeneration() : 0;
}

std::vector<std::shared_ptr<RenderMix>> RenderAllMixes() {
  const auto h = hooks();
  return h && h->allMixes ? h->allMixes() : std::vector<std::shared_ptr<RenderMix>>{};
}

}  // namespace zelo
