// Editing on the outputs maps: the press (selection, multi-mix toggling or
// the start of a drag), the drag steps the map hands on until the release,
// the child offsets, the key-stone corner drag, the snapping with its line
// lists, and the snap, orthogonal and edit-mode buttons. The arithmetic is
// MapEditing.h's; this file reads the model and the maps and applies it.
#include <QAbstractButton>
#include <QGuiApplication>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "render/objects/Zelo3DObject.h"
#include "ui/outputs/MapEditing.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace zelo {

namespace {

using mapedit::Corners;

// Conversions between the model's points and rectangles and the geometry types MapEditing.h works
// in. They copy field by field and round nothing, so callers that need whole pixels round for
// themselves.
Point2D P(const MixPoint& p) { return {p.x, p.y}; }
MixPoint M(const Point2D& p) { return {p.x, p.y}; }
Rect2D R(const MixRect& r) { return {r.x, r.y, r.width, r.height}; }
MixRect MR(const Rect2D& r) { return {r.x, r.y, r.width, r.height}; }

Corners CornersOf(const std::array<MixPoint, 4>& v) { return {P(v[0]), P(v[1]), P(v[2]), P(v[3])}; }

// The corners of an unrotated rectangle, in the items' order.
std::array<MixPoint, 4> RectVerts(const MixRect& r) {
  // The walk goes round the edge, so neighbours in the array share a side: origin (0, 0) with size
  // 4 by 3 gives (0,0), (0,3), (4,3), (4,0). keystoneMeshVertexForMousePt builds its corners in
  // the same order.
  return {MixPoint{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
}

// Origin and size are rounded separately, so the far edge is the rounded x plus the rounded width,
// which can differ from the rounded maxX.
MixRect RoundRect(const MixRect& r) {
  return {mapedit::RoundPixel(r.x), mapedit::RoundPixel(r.y), mapedit::RoundPixel(r.width),
          mapedit::RoundPixel(r.height)};
}

void ShowButtonState(HudButton* b, bool lit) {
  if (!b) return;
  const std::shared_ptr<ZeloHudTheme> theme = ZeloHudTheme::instance();
  b->cell().backgroundColor = lit ? theme->selectionHighlightActiveColor() : theme->selectionHighlightInActiveColor();
  b->setAttributedColor(lit ? QColor(Qt::white) : ToQColor(Color::veryDimTextColor()));
  b->update();
}

}  // namespace

// Finds which of the two maps sent an event by comparing widgets. Either map may be absent, and an
// unknown sender gives null, which the press and drag handlers take as a refusal.
OutputsMapViewOps* ZvMixBaseUI::mapFor(QObject* view) const {
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map && map->widget() == view) return map;
  return nullptr;
}

// ===================== Snap buttons =====================

void ZvMixBaseUI::updateSnapButton(int snap, int ortho) {
  // Both states are remembered because updateShouldSnapState compares against them to skip
  // needless repaints, and the drag reads orthoButtonState_ to decide on the axis lock. 1 and 0
  // mirror the preference; -1 means a held modifier inverts it.
  snapButtonState_ = snap;
  orthoButtonState_ = ortho;
  ShowButtonState(toSnapButton_, mapedit::SnapButtonLit(snap, permanentSnapPref_));
  ShowButtonState(toSnapOrtho_, mapedit::SnapButtonLit(ortho, permanentSnapOrtho_));
}

// Brings the buttons in line and answers whether to snap. With permanentOnly the keyboard is
// ignored and the preferences are shown; otherwise held modifiers count too. Only the snap answer
// is returned, so for the orthogonal one callers read orthoButtonState_ afterwards.
bool ZvMixBaseUI::updateShouldSnapState(bool permanentOnly, bool forceRedraw) {
  const int pref = permanentSnapPref_ ? 1 : 0, orthoPref = permanentSnapOrtho_ ? 1 : 0;
  if (permanentOnly) {
    const bool showPrefs = snapButtonState_ == pref && orthoButtonState_ == orthoPref;
    if (!showPrefs || forceRedraw) updateSnapButton(pref, orthoPref);
    return permanentSnapPref_;
  }
  // During a drag the modifiers come from the last event; once modifiers_ is reset, the live
  // keyboard is asked instead.
  const Qt::KeyboardModifiers mods = modifiers_ ? *modifiers_ : QGuiApplication::queryKeyboardModifiers();
  // Control (Qt's Meta) inverts snapping, Shift the orthogonal constraint.
  const int snap = (mods & Qt::MetaModifier) ? -1 : pref;
  const int ortho = (mods & Qt::ShiftModifier) ? -1 : orthoPref;
  // forceRedraw matters after setOrthoButtonAxis, which repaints the orthogonal button without
  // touching orthoButtonState_; the comparison alone would see no change and leave the axis look
  // in place.
  if (snap != snapButtonState_ || ortho != orthoButtonState_ || forceRedraw) updateSnapButton(snap, ortho);
  return mapedit::ShouldSnap(permanentSnapPref_, snap);
}

// Changes only the button's title and highlight. The stored state stays as it was, so a later
// forced updateSnapButton restores the normal highlight, but the title has to be set back through
// this method.
void ZvMixBaseUI::setOrthoButtonAxis(const char* title, bool lit) {
  if (!toSnapOrtho_) return;
  toSnapOrtho_->setText(title);
  ShowButtonState(toSnapOrtho_, lit);
}

// ===================== Snapping =====================

MixRect ZvMixBaseUI::coreSnapOp(int op, const std::shared_ptr<MixRectangle>& mix,
                                const std::shared_ptr<MixRectangle>& parent, const std::array<MixPoint, 4>& verts,
                                const MixRect& rect, OutputsMapViewOps* view) {
  // One routine serves two uses: op 0 hands the line lists to the view, op 1 is called for the
  // snapped rectangle. Without a view the rectangle comes back unchanged.
  if (!view) return rect;
  if (!mix) {
    if (op == 0) view->setSnapLines({}, {}, {});
    return rect;
  }
  OutputsMapViewOps* other = view == toMapView() ? toSelectedOutputMapView() : toMapView();
  // While only the other map is counting down a nudge, this map drops its lines. The check is
  // limited to op 0, so the snapped rectangle never depends on the countdown.
  if (op == 0 && other && other->animatingNudgeCountDown() != 0 && view->animatingNudgeCountDown() == 0) {
    view->setSnapLines({}, {}, {});
    return rect;
  }
  const int mapType = view->mapType();
  const bool selectedMap = mapType == kSelectedOutputMapType;
  mapedit::SnapRequest in;
  in.op = op;
  in.mapType = mapType;
  in.zoom = view->realSourceZoomFactor();
  in.snapMode = snapMode_;
  in.hasParent = mix->parent() != 0;
  in.rotation = mix->mixRotation();
  in.verts = CornersOf(verts);
  in.moving = mapedit::PopulateMixRects(R(rect), R(mix->mixWorldBounds()), mapType, in.rotation, in.verts);
  // Describes one mix to snap against. The selected-output map takes worldrect as its first
  // rectangle, the other maps the world bounds; the corners are the world ones in both cases.
  const auto candidate = [&](const std::shared_ptr<MixRectangle>& c, bool container, bool surface) {
    mapedit::SnapCandidate sc;
    const MixRect first = selectedMap ? c->worldrect() : c->mixWorldBounds();
    sc.rects = mapedit::PopulateMixRects(R(first), R(c->mixWorldBounds()), mapType, c->mixRotation(),
                                         CornersOf(c->worldVerts()));
    sc.container = container;
    sc.globalSurface = surface;
    in.candidates.push_back(std::move(sc));
  };
  // The parent goes in first, as a container; the global surface follows as a second container,
  // except on the selected-output map.
  if (parent) candidate(parent, true, false);
  const std::shared_ptr<MixRectangle> surface = MixRectangles::shared().mixRectangleAtIndex(kGlobalSurfaceMix);
  if (surface && !selectedMap) candidate(surface, true, true);
  for (const auto& sibling : mixes()) {
    if (sibling == mix || sibling == parent) continue;
    // Siblings share the parent's index. Without a parent they are the other top-level mixes, but
    // none on the selected-output map, so a top-level mix there gets no candidates at all.
    const bool same = parent ? sibling->parent() == uint32_t(parent->mixIndex()) : (sibling->parent() == 0 && !selectedMap);
    if (same) candidate(sibling, false, false);
  }
  mapedit::SnapResult out = mapedit::CoreSnap(in);
  if (op == 0) view->setSnapLines(std::move(out.snapLines), std::move(out.parentLines), std::move(out.orangeLines));
  return MR(out.rect);
}

MixRect ZvMixBaseUI::snapMix(const std::shared_ptr<MixRectangle>& mix, const std::shared_ptr<MixRectangle>& parent,
                             const std::array<MixPoint, 4>& verts, const MixRect& rect, OutputsMapViewOps* view) {
  return coreSnapOp(1, mix, parent, verts, rect, view);
}

// Each map gets its own lines: the main map from the mix's world corners and bounds, the
// selected-output map from worldrect with plain unrotated corners. Both go through op 0, so
// nothing in the model moves.
void ZvMixBaseUI::showSnapLinesForMix(const std::shared_ptr<MixRectangle>& mix,
                                      const std::shared_ptr<MixRectangle>& parent) {
  if (!mix) return;
  coreSnapOp(0, mix, parent, mix->worldVerts(), mix->mixWorldBounds(), toMapView());
  if (OutputsMapViewOps* selected = toSelectedOutputMapView()) {
    const MixRect w = mix->worldrect();
    coreSnapOp(0, mix, parent, RectVerts(w), w, selected);
  }
}

// Shows the lines of the selected mix, or clears them on both maps when show is false or nothing
// is selected. Both maps are redrawn in either case, so old lines vanish.
void ZvMixBaseUI::updateShowSnapLines(bool show, QObject*) {
  updateShouldSnapState(true, false);
  std::shared_ptr<MixRectangle> mix;
  selectedItem(&mix);
  if (show && mix) {
    const std::shared_ptr<MixRectangle> parent =
        mix->parent() != 0 ? MixRectangles::shared().mixRectangleAtIndex(int32_t(mix->parent())) : nullptr;
    showSnapLinesForMix(mix, parent);
  } else {
    for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
      if (map) map->clearSnapLines();
  }
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()}) {
    if (!map) continue;
    map->setNeedsFullRedraw();
    map->setNeedsDisplay(true);
  }
}

// ===================== Key-stone =====================

void ZvMixBaseUI::updateKeystoneWarpMode() {
  // The stored mode is 0 for layout, 1 for warp and 2 for key-stone. Other methods test these
  // numbers directly: 2 enables the corner handles, and 0 limits which mixes can be dragged on the
  // selected-output map.
  editKeystoneWarpMode_ = int(UserDefaults::standard().intValue("kEditKeystoneWarp_Key"));
  ShowButtonState(toEditLayoutButton_, editKeystoneWarpMode_ == 0);
  ShowButtonState(toEditKeystoneButton_, editKeystoneWarpMode_ == 2);
  ShowButtonState(toEditWarpButton_, editKeystoneWarpMode_ == 1);
  // The active mode shows through the background colour alone, so the checked state a click may
  // leave behind is cleared on all three buttons.
  for (HudButton* b : {toEditLayoutButton_.data(), toEditKeystoneButton_.data(), toEditWarpButton_.data()})
    if (b) b->setChecked(false);
  if (OutputsMapViewOps* selected = toSelectedOutputMapView()) {
    selected->setEditKeystoneWarpMode(editKeystoneWarpMode_);
    selected->updateContext();
    selected->calculateDrawableRects();
    selected->setNeedsFullRedraw();
    selected->setNeedsDisplay(true);
  }
}

// Moves one key-stone corner by writing a new projection into the mix. W supplies only the size
// the step is measured against; the rectangle itself is not changed.
void ZvMixBaseUI::applyDeltasToKeystone(const std::shared_ptr<MixRectangle>& mix, Point2D delta, uint64_t corner,
                                        const MixRect& W) {
  if (!mix) return;
  // The five-point rule is the key-stone's own switch: its edge midpoints
  // and centre follow the corners, so the output's edges stay straight.
  const mapedit::FivePointRule rule = mapedit::FivePointRuleOf(mapedit::KeystoneOf(mix->projectionDictionary()));
  fivePointMode_ = rule.on;
  // A centre drag keeps the linearity it has reached so far; a corner drag starts each step from
  // the stored rule.
  if (!isCentre_) linearity_ = rule.linearity;
  // The step reads and updates this copy. The members are written back only after a projection is
  // returned, so a step that changes nothing leaves the tracking state alone.
  mapedit::KeystoneDrag drag;
  drag.trackingState = trackingState_;
  drag.trackingDelta = trackingDelta_;
  drag.fivePointMode = fivePointMode_;
  drag.isCentre = isCentre_;
  drag.linearity = linearity_;
  // A press on no handle drags no corner: nothing changes.
  const std::optional<Value> projection =
      mapedit::KeystoneDragStep(mix->projectionDictionary(), corner, delta, {W.width, W.height}, drag);
  if (!projection) return;
  trackingState_ = drag.trackingState;
  trackingDelta_ = drag.trackingDelta;
  linearity_ = drag.linearity;
  parentDict_ = *projection;
  keystoneDict_ = (*projection)["warp"];
  mix->setProjection(*projection);
  mix->forceUpdate();
  // The key-stone object follows the new projection for the next step.
  Zelo3DObject::uiKeystoneForMix(mix);
  applyingDeltasOnly_ = true;
  rereadMixes();
  applyingDeltasOnly_ = false;
}

uint64_t ZvMixBaseUI::keystoneMeshVertexForMousePt(Point2D point, bool* isInside, ZvOutputsMapViewItem* item,
                                                   int mapType) {
  // The result is a corner bit, with 0 for no handle. isInside is written only on a hit, so the
  // caller must set it to false beforehand.
  if (!item) return 0;
  // The handles are drawn only on the selected-output map in key-stone
  // mode; nowhere else is a corner found.
  if (mapType != kSelectedOutputMapType || editKeystoneWarpMode_ != 2) return 0;
  const Rect2D r = item->drawable_mix_worldrect(kSelectedOutputMapType);
  // The plain rectangle corners are the fallback: if the row, the mix or its key-stone object is
  // absent, they are tested as they are. Otherwise the key-stone object adjusts them first, so the
  // hit test follows the distorted shape.
  std::array<ObjPoint, 4> corners{ObjPoint{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
  if (MixItemView* row = item->mixItemView())
    if (const auto mix = MixRectangles::shared().mixRectangleAtIndex(row->mixIndex()))
      if (const auto keystone = Zelo3DObject::uiKeystoneForMix(mix))
        keystone->uiAdjustKeystoneVerts(nullptr, corners, {r.x, r.y, r.width, r.height});
  Corners c{};
  for (size_t i = 0; i < 4; ++i) c[i] = {corners[i].x, corners[i].y};
  const uint64_t bit = mapedit::CornerHandleAt(c, point, outputsmap::KeystoneHandleSize());
  if (bit && isInside) *isInside = true;
  return bit;
}

// ===================== The press =====================

bool ZvMixBaseUI::handleMainMapMouseDown(Point2D point, QObject* viewObject) {
  OutputsMapViewOps* view = mapFor(viewObject);
  // A press that arrives while another is being tracked is refused, which keeps the running drag's
  // start values intact.
  if (!view || press_.tracking) return false;
  const int mapType = view->mapType();
  // Clearing the stored modifiers makes the snap check further down read the live keyboard rather
  // than keys left from an earlier drag.
  modifiers_.reset();
  // 1.
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map) map->setNeedsDisplay(true);
  if (OutputsMapViewOps* main = toMapView()) main->contextSizeChanged();
  // 2. and 3.
  std::shared_ptr<MixRectangle> mix;
  ZvOutputsMapViewItem* item = selectedItem(&mix);
  bool inside = false;
  // Handles are tested before the item's area, and a hit counts as inside by itself, so a corner
  // can be grabbed even where the area test would miss.
  const uint64_t corner = keystoneMeshVertexForMousePt(point, &inside, item, mapType);
  if (corner) {
    // The key-stone cell of the corner (what a reset puts back).
    const std::optional<mapedit::CornerCell> cell = mapedit::CornerCellFor(corner);
    selectedVertices_.clear();
    if (cell) selectedVertices_.insert(cell->cell);
  } else {
    selectedVertices_.clear();
    if (item) item->pixelForMousePt(point, &inside, mapType);
  }
  // Outside the outputs UI an output cannot be dragged; the press falls through to the selection
  // step instead.
  if (!isOutputsUI_ && mix && mix->isOutput()) inside = false;
  // 4.
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map) map->clearSnapLines();
  updateShouldSnapState(false, true);
  // 5.
  if (!inside || !mix) {
    // Reached when the press missed the selected mix. Such a press can only change the selection
    // or toggle a mix; dragging takes another press on the mix once it is selected.
    ZvOutputsMapViewItem* hit = nullptr;
    // Items are tried from last to first, and those not drawn on this map are skipped, so where
    // items overlap the later one in the list wins.
    for (auto it = mapViewItems_.rbegin(); it != mapViewItems_.rend() && !hit; ++it) {
      if ((*it)->didDraw(mapType) == 0) continue;
      bool in = false;
      (*it)->pixelForMousePt(point, &in, mapType);
      if (in) hit = it->get();
    }
    if (multiMixSelected_ != 0 && multiMixEditMode_) {
      std::shared_ptr<MixRectangle> hitMix;
      if (hit && hit->mixItemView()) hitMix = MixRectangles::shared().mixRectangleAtIndex(hit->mixItemView()->mixIndex());
      // A press on empty space passes a null mix here, and the normal selection is left alone.
      multiMixToggleClickedMix(hitMix);
      return false;
    }
    // On the selected-output map a press on empty space keeps the selection; on the other maps it
    // clears it, since hit is then null.
    if (hit || mapType != kSelectedOutputMapType) {
      const bool mirror = mapType == kMainMapType;
      if (mirror) setMirrorNow(true);
      setSelectedItem(hit);
      if (mirror) setMirrorNow(false);
    }
    endPress(false);
    return false;
  }
  // 6.
  if (mapType == kSelectedOutputMapType && editKeystoneWarpMode_ == 0 && mix->parent() == 0 &&
      (!mix->hasChildOutputs() || mix->allChildOutputsHaveSameRotation()))
    return false;
  // 7.
  markUndo();
  trackingState_ = 1;
  // The geometry at the press is frozen here, and every step applies the full distance from the
  // start to it. Pointer positions 30 and then 40 away yield moves of 30 and 40 before scaling,
  // not 30 plus 10, so rounding and snapping never pile up.
  press_ = PressState{};
  press_.tracking = true;
  press_.start = point;
  press_.W = item->mix_worldrect;
  press_.B = item->mix_world_bounds;
  press_.O = item->mix_offset;
  press_.V = mix->worldVerts();
  press_.corner = corner;
  press_.view = viewObject;
  press_.mapType = mapType;
  press_.mix = mix;
  return true;
}

bool ZvMixBaseUI::handleMainMapMouseDragged(Point2D point, Qt::KeyboardModifiers modifiers, QObject* viewObject) {
  OutputsMapViewOps* view = mapFor(viewObject);
  // Steps count only while a press is tracked and only from the map where it began; W, B, O and V
  // would not fit the other map's coordinates.
  if (!press_.tracking || !view || viewObject != press_.view) return false;
  modifiers_ = modifiers;
  // 2.
  updateShouldSnapState(false, true);
  // 4.
  const bool ortho = mapedit::OrthoActive(permanentSnapOrtho_, orthoButtonState_);
  if (!ortho) setOrthoButtonAxis("orth", false);
  // 5.1: leaving the map ends the drag; what moved stays.
  const Rect2D bounds = view->visibleBounds();
  if (point.x < bounds.x || point.y < bounds.y || point.x > bounds.maxX() || point.y > bounds.maxY()) {
    view->setDragCursor(false);
    finishDrag();
    return false;
  }
  view->setDragCursor(true);
  // 5.2.
  const bool command = modifiers & Qt::ControlModifier;
  const double zoom = view->realSourceZoomFactor();
  Point2D delta = mapedit::DragDelta(point, press_.start, zoom, command);
  // 5.3. and 5.4.
  bool axisStep = ortho;
  const double rotation = press_.mix->mixRotation();
  // A mix at 30 degrees enters this branch, one at 180 does not. With snapping off, the pointer is
  // projected using the mix's rotation and the map-axis lock is skipped; with snapping on, the
  // ordinary X or Y lock applies.
  if (ortho && std::fmod(rotation, 90.0) != 0) {
    if (!updateShouldSnapState(false, true)) {
      delta = mapedit::DragDelta(mapedit::OrthoProjection(point, press_.start, rotation), press_.start, zoom, command);
      axisStep = false;
    }
  }
  if (axisStep) {
    // The larger part of the move wins and a tie goes to Y: (12, -5) becomes (12, 0) and (4, 4)
    // becomes (0, 4). Since the delta runs from the start of the press, the axis can switch in
    // mid-drag.
    if (std::fabs(delta.x) > std::fabs(delta.y)) {
      setOrthoButtonAxis("X", true);
      delta.y = 0;
    } else {
      setOrthoButtonAxis("Y", false);
      delta.x = 0;
    }
  }
  // 5.5.
  applyDeltasToMix(press_.mix, delta, press_.corner, press_.W, press_.B, press_.O, press_.V, view, press_.mapType);
  ZvOutputsIFDEFs::remoteUpdate();
  // 6.
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()}) {
    if (!map) continue;
    map->setNeedsFullRedraw();
    map->setNeedsDisplay(true);
  }
  return true;
}

// A key pressed or let go in mid-drag updates the buttons at once; the mix itself follows only
// with the next drag step.
void ZvMixBaseUI::handleMainMapModifiersChanged(Qt::KeyboardModifiers modifiers, QObject* viewObject) {
  if (!press_.tracking || viewObject != press_.view) return;
  modifiers_ = modifiers;
  updateShouldSnapState(false, true);
  if (!mapedit::OrthoActive(permanentSnapOrtho_, orthoButtonState_)) setOrthoButtonAxis("orth", false);
}

void ZvMixBaseUI::handleMainMapMouseUp(QObject* viewObject) {
  // After a drag that ended by leaving the map, tracking is already off, so the later release does
  // not add a second undo entry.
  if (!press_.tracking || viewObject != press_.view) return;
  finishDrag();
}

void ZvMixBaseUI::finishDrag() {
  // The sender is taken from the press before the reset below wipes it, because the undo entry
  // needs it.
  QObject* sender = press_.view;
  press_.tracking = false;
  trackingState_ = 0;
  addUndo("Change Output Origin", sender);
  press_ = PressState{};
  endPress(false);
}

// Puts the maps back to rest: lines cleared, title reset, modifiers forgotten. The forced update
// comes after the title reset so that the highlight ends up matching the preference. With
// stoppedEarly nothing is touched.
void ZvMixBaseUI::endPress(bool stoppedEarly) {
  if (stoppedEarly) return;
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map) map->clearSnapLines();
  setOrthoButtonAxis("orth", false);
  modifiers_.reset();
  updateShouldSnapState(true, true);
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()}) {
    if (!map) continue;
    map->setNeedsFullRedraw();
    map->setNeedsDisplay(true);
    map->invalidateCursorRects();
  }
}

// ===================== One drag step =====================

std::optional<std::string> ZvMixBaseUI::applyDeltasToRect(MixRect& rect, const MixRect& maxRect, const MixRect& B,
                                                          Point2D& delta) {
  MixRectangles& model = MixRectangles::shared();
  // The wanted position is rounded first, then the origin and after it the size are brought within
  // the limits, and the validity check judges the final result.
  rect.x = mapedit::RoundPixel(rect.x + delta.x);
  rect.y = mapedit::RoundPixel(rect.y + delta.y);
  rect = model.constrainRectOrigin(rect, MixRectangles::minSize(), maxRect);
  rect = MixRectangles::constrainRectSize(rect, MixRectangles::minSize(), maxRect);
  std::optional<std::string> message = MixRectangles::isRectInvalid(rect, MixRectangles::minSize(), maxRect);
  // The delta is handed back as the move really made. With B.x at 100 and a wanted move of 9, a
  // limit that stops the rectangle at 105 turns it into 5.
  delta = {rect.x - B.x, rect.y - B.y};
  return message;
}

// Sets the offset from the given starting value, not from the mix's current one, so repeated calls
// within a step replace each other. Inverse subtracts: from offset 10 a delta of 4 gives 14, or 6
// when inverse.
void ZvMixBaseUI::mixAdjustOffset(const std::shared_ptr<MixRectangle>& mix, const MixPoint& offset, Point2D delta,
                                  bool inverse) {
  if (!mix) return;
  MixPoint d = M(delta);
  // The delta arrives in world axes while the offset is kept in the mix's own, so a rotated mix
  // needs it converted first.
  if (mix->mixRotation() != 0) mix->transformFromWorld(d);
  const Point2D moved = inverse ? Point2D{offset.x - d.x, offset.y - d.y} : Point2D{offset.x + d.x, offset.y + d.y};
  const MixRect bounds = mix->mixWorldBounds();
  const MixRect usable = MixRectangles::shared().uiMaxRect();
  mix->setMix_offset(M(mapedit::ClampOffset(moved, {bounds.width, bounds.height}, {usable.width, usable.height})));
  mix->recalculate();
  mix->forceUpdate();
}

void ZvMixBaseUI::applyDeltasToMix(const std::shared_ptr<MixRectangle>& mix, Point2D d, uint64_t corner,
                                   const MixRect& W, const MixRect& B, const MixPoint& O,
                                   const std::array<MixPoint, 4>& V, OutputsMapViewOps* view, int mapType) {
  if (!mix) return;
  MixRectangles& model = MixRectangles::shared();
  // 1.
  if (mapType == kSelectedOutputMapType && editKeystoneWarpMode_ == 2) {
    // Key-stone editing ends here: the rectangle limits, the snapping and the offset handling
    // below are not involved.
    applyDeltasToKeystone(mix, d, corner, W);
    return;
  }
  // 2. and 3.
  const MixRect limit = MR(mapedit::DragLimit(R(model.uiMaxRect()), R(B)));
  std::shared_ptr<MixRectangle> parent;
  if (mix->parent() != 0) {
    parent = model.mixRectangleAtIndex(int32_t(mix->parent()));
    // A parent index that finds no mix cancels the step, because the child would otherwise be
    // placed as if it were top-level.
    if (!parent) return;
  }
  // 4. and 5.
  const mapedit::CornerStep step = mapedit::ApplyCorner(R(B), corner, d);
  MixRect moved = MR(step.rect);
  d = step.originDelta;
  const std::optional<std::string> message = applyDeltasToRect(moved, limit, B, d);
  const bool snapping = view && updateShouldSnapState(false, false);
  // 6. A child on the Outputs map (and a childless one on the Mixes map)
  // moves through its offset.
  if (parent && (mapType == kMainMapType || (mapType == kMixesMapType && mix->children().empty()))) {
    if (corner == 0) {
      // The unsnapped move is applied first so that the corners and bounds read next describe the
      // new place. The second call starts from O again: with B.x at 100, a move to 107 that snaps
      // to 110 shifts an unrotated mix's offset by 10, not 17.
      mixAdjustOffset(mix, O, d, false);
      if (snapping) {
        const MixRect snapped = snapMix(mix, parent, mix->worldVerts(), mix->mixWorldBounds(), view);
        mixAdjustOffset(mix, O, {snapped.x - B.x, snapped.y - B.y}, false);
      }
    }
  } else {
    // 7.
    MixRect next;
    if (mapType == kSelectedOutputMapType) {
      next = RoundRect({W.x + d.x, W.y + d.y, W.width, W.height});
      // This map snaps worldrect, so the corners are those of the plain rectangle. Rounding again
      // keeps the snapped result on whole pixels.
      if (snapping) next = RoundRect(snapMix(mix, parent, RectVerts(next), next, view));
    } else {
      if (corner == 0 && snapping) {
        // The model has not moved yet in this branch, so the corners from the press are shifted by
        // hand to match the moved bounds before snapping.
        std::array<MixPoint, 4> v = V;
        for (MixPoint& p : v) p = {p.x + d.x, p.y + d.y};
        const MixRect snapped = snapMix(mix, parent, v, moved, view);
        // Snapping works on the bounds, yet the move is applied to W, whose origin may differ.
        // With B.x at 90 and W.x at 100, a snap to 95 means a move of 5 and puts W at 105.
        d = {snapped.x - B.x, snapped.y - B.y};
      }
      next = {W.x + d.x, W.y + d.y, W.width, W.height};
    }
    // 8.
    if (message) {
      // An invalid rectangle is logged and the step dropped before setRect, so the mix stays where
      // the last accepted step left it.
      tnLog_->e("%@", *message);
      return;
    }
    next = RoundRect(next);
    if (parent) {
      // A child's rectangle is stored relative to its parent: x at 130 under a parent at 100 is
      // saved as 30.
      const MixRect p = parent->rect();
      mix->setRect({next.x - p.x, next.y - p.y, next.width, next.height});
      // On the selected-output map the offset is moved against the rectangle by the same world
      // distance: a rectangle going from 40 to 46 takes an unrotated child's offset from 10 to 4,
      // within the clamp.
      if (mapType == kSelectedOutputMapType) mixAdjustOffset(mix, O, {next.x - W.x, next.y - W.y}, true);
    } else {
      mix->setRect(next);
    }
    mix->recalculate();
  }
  // 9.
  if (const std::optional<std::string> refused = model.performAutoresizeGlobalSurfaceIfNeeded())
    tnLog_->e("Invalid rectangle: %@", *refused);
  // The flag is raised only around the reread and lowered straight after, with no return in
  // between that could leave it set.
  applyingDeltasOnly_ = true;
  rereadMixes();
  applyingDeltasOnly_ = false;
  // The lines come last because they are worked out from the mix's final geometry, after snapping
  // and any resize of the global surface.
  if (view) showSnapLinesForMix(mix, parent);
}

}  // namespace zelo
