// The running behaviour of a fixture panel: the periodic refresh of its
// merged status, the layer progress and scene handed to its strip, the
// commands of its own controls (clear, fade sliders, set in/out frame), the
// packing of its values for drags and the programme, the panel menu, and
// the scene list's edit guards every edit passes. Main thread.
#include <QAbstractSlider>
#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <atomic>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "show/CueRecordBytes.h"
#include "show/FadeCode.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "ui/values/FixtureController.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/PanelMenus.h"
#include "ui/values/PanelRules.h"
#include "ui/values/StatusMarks.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueGroup.h"
#include "ui/values/ValueTab.h"

namespace zelo::values {

namespace {

// An object without the property gives 0, the same as no object, and actionProc ignores that
// value.
int tagOf(const QObject* o) {
  return o ? o->property("tag").toInt() : 0;
}

// No refresh while a control is tracked (a mouse grab or an open pop-up).
bool runLoopInDefaultMode() {
  return QWidget::mouseGrabber() == nullptr && QApplication::activePopupWidget() == nullptr;
}

// The drag picture of a text: white on the preset colour or clear.
RgbaImage dragImageForText(const std::string& text, bool preset) {
  const QFont font = ToQFont(SystemFontOfSize(12));
  const QFontMetrics m(font);
  const QString s = QString::fromStdString(text);
  // Text wraps at 600 wide. Bounds of 50x15 give a 58x19 picture, with the text drawn 4 in and 2
  // down; the lower limit of 1 keeps the image valid for an empty text.
  const QRect bounds = m.boundingRect(QRect(0, 0, 600, 400), Qt::AlignLeft | Qt::TextWordWrap, s);
  QImage image(std::max(1, bounds.width() + 8), std::max(1, bounds.height() + 4), QImage::Format_RGBA8888);
  image.fill(preset ? ToQColor(Color::presetColor()) : QColor(0, 0, 0, 0));
  {
    // The inner block ends the painter before the pixels are read.
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(4, 2, bounds.width(), bounds.height()), Qt::AlignLeft | Qt::TextWordWrap, s);
  }
  RgbaImage out;
  out.width = image.width();
  out.height = image.height();
  // Rows are copied one at a time into a buffer without padding, so the result does not depend on
  // QImage's line length. Readers such as StartCueDragWithQDrag count on width * 4 bytes per row.
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width) * 4, image.constScanLine(y),
                static_cast<size_t>(out.width) * 4);
  return out;
}

}  // namespace

bool FixtureController::isPreviewFixture() const {
  return IsPreviewFixture(fixtureCell_);
}

// ---- Refresh ----

void FixtureController::updateValues(int) {
  // Skips the whole pass before set-up is done, while the panel is hidden, or while a control is
  // being tracked, so a refresh does not interfere with a control the user is holding.
  if (!initDone_ || !isVisible() || !runLoopInDefaultMode()) return;
  const DValueStatus old = valueStatus_;
  static const DSelection empty;
  const RefreshPass pass(&empty);
  // The words' buffer is kept: an unchanged refresh allocates nothing.
  memberWords_.clear();
  for (ValueProtocol* m : members_) {
    // Each member is updated before its status word is read, so the merge below works on words
    // from this pass. memberWords_ keeps the order of members_.
    m->update(empty);
    memberWords_.push_back(m->valueStatus());
  }
  const DValueStatus fixture = fixtureCell_ ? fixtureCell_->loadValueStatus() : 0;
  valueStatus_ = MergePanelStatus(fixture, memberWords_, memberDmxCount_);
  // The clear button is touched only when the merged status differs from the one held before the
  // pass.
  if (valueStatus_ != old) UpdateClearButton(clear_, valueStatus_);
  // The control under the pointer keeps its help text current in the
  // window's info bar (a value field shows its value in its units).
  if (QWidget* hover = root_->hoverView())
    if (auto* info = dynamic_cast<InfobarToolTipProtocol*>(hover))
      if (auto* window = dynamic_cast<ToolTipWindowProtocol*>(root_->window())) {
        // The control fills in the colour along with the text, so the call must come before both
        // are passed to the window.
        ColorRef color;
        const std::optional<QString> text = info->infobarToolTipText(&color);
        window->setToolTipInfo(text, color);
      }
}

void FixtureController::updateLayerProgress(const LayerProgress& now, const LayerProgress& old) {
  if (!isVisible()) return;
  if (root_) root_->updateLayerProgress(now, old);
  // The play-head value is converted only for a valid clip of at least one frame per second;
  // otherwise playheadDmx_ keeps its last value. The "In Frame" and "Out Frame" commands in
  // actionProc read it.
  if (now.validProgTimes && now.fileFPS_float >= 1) {
    const ValuePanelServices& s = GetValuePanelServices();
    if (s.framesFromStatusTime && s.playheadToDmx16) {
      const int32_t frame = s.framesFromStatusTime(now.playHead, now.fileFPS_float);
      playheadDmx_ = s.playheadToDmx16(frame, now);
    }
  }
}

void FixtureController::sceneSelected(DScene* scene, bool, bool isStillImage) {
  if (!root_) return;
  // The scene's clip for the in and out frames, or a still's note.
  root_->setExpectedMovieLength(scene ? static_cast<uint32_t>(std::max(0, scene->clipLengthFrames())) : 0,
                                scene ? scene->fileFPS_float() : 0,
                                scene ? static_cast<uint32_t>(std::max(0, scene->filenum())) : 0, isStillImage);
  if (scene) {
    // setTime blocks the slider's signals, so showing a scene's times is not mistaken for an edit
    // by the user.
    setTime(scene->fadeInTime(), fadeIn_);
    setTime(scene->fadeOutTime(), fadeOut_);
  }
  // Points at the scene's own optional picture rather than copying its pixels; setThumbImage makes
  // a copy only if the picture is new.
  const std::optional<RgbaImage>* image = scene ? &scene->cgImage() : nullptr;
  root_->setThumbImage(image && *image ? &**image : nullptr);
}

// ---- Edit guards ----

bool FixtureController::prepareForApplyEdits(QWidget* sender, int* abortIncrement) {
  // On refusal the sending control is taken out of its edit: a text field drops its input and a
  // slider is no longer held down. abortIncrement is written only on refusal and only with a
  // sender, so the caller's value otherwise stands.
  const bool ok = PrepareSceneEdits(isPreviewFixture());
  if (!ok && sender) {
    if (auto* field = qobject_cast<VEditableTextField*>(sender)) field->abortEditing();
    if (abortIncrement) *abortIncrement = SceneAbortEditingIncrement();
    if (auto* slider = qobject_cast<QAbstractSlider*>(sender)) slider->setSliderDown(false);
  }
  return ok;
}

void FixtureController::captureScenesToBeEdited() {
  CaptureSceneEdits(isPreviewFixture());
}

// ---- Commands ----

void FixtureController::actionProc(QWidget* sender) {
  const int tag = tagOf(sender);
  switch (tag) {
    case kTagClear:
      // The clear is enclosed between the prepare and apply calls, so all members' changes fall
      // within one edit.
      AppPrepareForApplyEdits();
      clear(CurrentModifierFlags());
      AppApplyEdits(std::nullopt);
      return;
    case 141:
    case 142: {
      auto* slider = dynamic_cast<ValueEditorSlider*>(sender);
      // The guard comes before the new time goes out, so a refused edit changes no scene. The
      // slider's code is read only afterwards.
      if (!slider || !prepareForApplyEdits(slider, &abortEditingIncrement_)) return;
      const int code = slider->value();
      if (const auto& h = GetPanelEditHooks(); h.setFadeTime) h.setFadeTime(code, tag == 142, isPreviewFixture());
      // Refreshes the title with the new seconds. The value is already on the slider, and setTime
      // sends no signal that could lead back here.
      setTime(code, slider);
      ZvUndoManager::safeApplyEdits(tag == 141 ? std::optional<std::string>("Edit Fade In Time")
                                               : std::optional<std::string>("Edit Fade Out Time"));
      return;
    }
    case 143:
    case 144: {
      auto* editor = dynamic_cast<ValueEditor*>(findValueEditorByName(tag == 143 ? "In Frame" : "Out Frame"));
      // A negative playheadDmx_ means there is no position to take over, so nothing is opened as
      // an edit.
      if (!editor || playheadDmx_ < 0) return;
      AppPrepareForApplyEdits();
      editor->setNewValue(std::to_string(playheadDmx_), true, 6);
      // Only a fixture that is not a preview asks for a retake, after the new frame is set and
      // before the edit is applied.
      if (!isPreviewFixture())
        if (const auto& h = GetPanelEditHooks(); h.setNeedsToRetakeProgram) h.setNeedsToRetakeProgram();
      AppApplyEdits(std::nullopt);
      return;
    }
    default:
      return;
  }
}

void FixtureController::clear(int flags) {
  // The modifier keys pick one of three depths: values alone, times alone, or a full clear in
  // which each member also receives the flags.
  switch (ClearModeFor(flags & kModifierShift, flags & kModifierCommand)) {
    case ClearMode::kValueOnly:
      clearValueOnly();
      return;
    case ClearMode::kTimingOnly:
      // Clearing the timing means sending a fade of 0 and a delay of 0 to the members; their
      // values stay.
      sendFadeTime(0, 0);
      return;
    case ClearMode::kClear:
      for (ValueProtocol* m : members_) m->clear(flags);
      return;
  }
}

void FixtureController::clearValueOnly() {
  for (ValueProtocol* m : members_) m->clearValueOnly();
}

void FixtureController::sendFadeTime(double time, double delay) {
  for (ValueProtocol* m : members_) m->sendFadeTime(time, delay);
}

void FixtureController::setTime(int code, ValueEditorSlider* slider) {
  if (!slider) return;
  // The code is limited to 0 to 255 before it becomes a FadeCode, so 300 is titled with the
  // seconds of 255.
  const std::string text = StringWithFormat("%0.2fs", static_cast<double>(FadeCodeToSeconds(static_cast<FadeCode>(
                                                          std::clamp(code, 0, 255)))));
  auto title = std::make_shared<MutableAttributedString>(
      text, TextAttributes{Color::defaultTextColor(), nullptr, SystemFontOfSize(12), nullptr, std::nullopt, nullptr});
  title->setLineBreakModeMiddle();
  // Signals are off only around setValue, so listeners are not told of a change that merely shows
  // a time.
  slider->blockSignals(true);
  slider->setValue(code);
  slider->blockSignals(false);
  slider->setCustomTitle(title, 0);
  slider->update();
}

// ---- Cue data ----

std::shared_ptr<ZvCueData> FixtureController::getCueStoreData(uint32_t storeType,
                                                              const std::vector<ValueEditor*>& editors,
                                                              std::string* description) {
  // Packs the given editors one after another into a single record for this fixture. Without a
  // cell there is no fixture number to write, so the answer is null; callers must also expect null
  // from the end of the method.
  if (!fixtureCell_) return nullptr;
  CueRecordBuilder out(static_cast<uint16_t>(fixtureCell_->zvFixId()));
  uint8_t buffer[kCuePackBufferBytes];
  for (ValueEditor* e : editors) {
    CueValueController* c = e ? e->cueValueController() : nullptr;
    if (!c) continue;
    // The stack buffer is reused for each editor. A size of 0 means that the editor has nothing to
    // store, and it is passed over.
    const size_t n = c->PackCueValue(buffer, sizeof buffer, storeType);
    if (n == 0) continue;
    // A value that does not fit is logged and left out, but the loop goes on, so later editors
    // still get their try.
    if (!out.append({buffer, n}))
      LogPrintf("ERROR: '%s' left out of the dragged values: the record is full\n", e->rawTitle().c_str());
  }
  if (description) {
    *description = CueStoreDescription(editors.size(), [&](size_t i, bool onlyIfTimed) -> std::optional<std::string> {
      // The description covers all the given editors, including any whose value was left out of
      // the record; a null entry adds no detail.
      ValueEditor* e = editors[i];
      return e ? e->model().getSummaryDetail(onlyIfTimed) : std::nullopt;
    });
  }
  return out.finishOrNull();
}

// ---- Drags ----

std::optional<Value> FixtureController::dragFromView(QWidget* view, double x, double y) {
  // Finds what lies at the point, gathers the editors below it, packs their values and hands the
  // result to the cell as a drag. x and y are in the coordinates of view. An empty answer means
  // that no drag was started.
  if (!view || !fixtureCell_) return std::nullopt;
  QWidget* source = nullptr;
  std::optional<std::string> text;
  if (auto* tabs = dynamic_cast<FixtureTabView*>(view)) {
    // On the tab view the item under the point stands for its whole page, even when another page
    // is showing. A point beside the items starts nothing.
    const int index = tabs->tabBar()->tabAt(tabs->tabBar()->mapFrom(tabs, QPoint(int(x), int(y))));
    if (index < 0) return std::nullopt;
    auto* scroll = dynamic_cast<QScrollArea*>(tabs->widget(index));
    source = scroll ? scroll->widget() : tabs->widget(index);
    if (auto* tab = dynamic_cast<ValueTab*>(source)) text = tab->rawTitle();
  } else {
    // Climbs from the deepest child to the nearest panel member, so a press on a label inside an
    // editor drags that editor. With no member on the way, the view itself is the source and its
    // editors are gathered together.
    QWidget* hit = view->childAt(QPoint(int(x), int(y)));
    while (hit && hit != view && !dynamic_cast<ValueProtocol*>(hit)) hit = hit->parentWidget();
    source = hit ? hit : view;
    if (auto* tab = dynamic_cast<ValueTab*>(source)) {
      text = tab->rawTitle();
    } else if (auto* e = dynamic_cast<ValueEditor*>(source)) {
      if (e->label()) text = e->label()->text().toStdString();
      else if (!e->rawTitle().empty()) text = e->rawTitle();
    } else if (auto* g = dynamic_cast<ValueGroup*>(source)) {
      text = g->label()->text().toStdString();
    }
  }
  std::vector<ValueEditor*> editors;
  addValueEditors(source, editors);
  PanelDrag drag;
  drag.sibling = fixtureCell_->sibling();
  if (setInOutRow_ && fadeIn_ && source == fadeIn_->parentWidget()) {
    // The fade row: the side of the fade-in slider's right edge decides.
    const QPoint p = source->mapFrom(view, QPoint(int(x), int(y)));
    // Slider geometry is relative to the row, hence the mapping above. With the fade-in slider at
    // x 10 and 100 wide, right() is 109: a press at 60 drags the fade-in time, one at 150 the
    // fade-out time.
    if (p.x() < fadeIn_->geometry().right()) {
      drag.fadeIn = fadeIn_->value();
      text = "Fade In";
    } else if (fadeOut_) {
      drag.fadeOut = fadeOut_->value();
      text = "Fade Out";
    }
  }
  // Dragging the "Media" tab takes both fade times along with its values, whereas the fade row
  // gives one of them.
  if (auto* tab = dynamic_cast<ValueTab*>(source); tab && tab->rawTitle() == "Media") {
    if (fadeIn_) drag.fadeIn = fadeIn_->value();
    if (fadeOut_) drag.fadeOut = fadeOut_->value();
  }
  std::shared_ptr<ZvCueData> data = getCueStoreData(0, editors, nullptr);
  // Data may be null, for example on the fade row when no editor has a value to pack; the drag can
  // then still carry a time. PanelDragDictionary decides whether there is enough to drag.
  if (data) drag.cueData = CueAsStoredValue(*data);
  if (text) drag.description = *text;
  std::optional<Value> dict = PanelDragDictionary(drag);
  if (!dict) return std::nullopt;
  // A drag without a text (empty panel space) shows the fixture's name.
  const RgbaImage image =
      dragImageForText(text ? *text : fixtureCell_->fixtureName(), data && data->hasPresetReference());
  Value handed = *dict;
  fixtureCell_->dragCopyOfCue(handed, FixtureCell::CueDragOrigin{x, y, true}, false, &image);
  return dict;
}

// ---- Menu ----

QMenu* FixtureController::menuForEvent(const QPoint& at) {
  return root_ ? MemberMenuAt(root_, at) : nullptr;
}

bool FixtureController::layerMenuAction(const std::string& title) {
  const bool layer = fixtureCell_ && fixtureCell_->isLayer();
  // The title is parsed into an optional value to set and a list of member names to look for. The
  // two parts are independent: setting a value does not by itself make the answer true.
  const LayerMenuItem item = ParseLayerMenuItem(title, layer);
  bool answered = false;
  if (item.setEditor) {
    if (auto* e = dynamic_cast<ValueEditor*>(findValueEditorByName(*item.setEditor))) {
      AppPrepareForApplyEdits();
      e->setNewValue(item.setValue, true, 6);
      AppApplyEdits(std::nullopt);
    }
  }
  // Names are tried in order and the first that leads to a tab or an editor ends the search, so
  // their order is a preference.
  for (const std::string& name : item.names) {
    QWidget* found = findValueEditorByName(name);
    if (!found) continue;
    if (auto* tab = dynamic_cast<ValueTab*>(found)) {
      if (tabView_) {
        for (int i = 0; i < tabView_->count(); ++i) {
          auto* scroll = dynamic_cast<QScrollArea*>(tabView_->widget(i));
          // Tab pages sit inside scroll areas, so the tab is compared with what each area holds.
          if (scroll && scroll->widget() == tab) {
            tabView_->setCurrentIndex(i);
            // currentChanged is not sent when the page is already the current one, so the panel is
            // told directly as well.
            tabViewDidSelectTab(i);
          }
        }
      }
      answered = true;
    } else if (dynamic_cast<ValueEditor*>(found)) {
      answered = true;
    }
    if (answered) break;
  }
  return answered;
}

// ---- The drag of cue data out of the program ----

std::unique_ptr<QMimeData> CueDragMimeData(const Data& pasteboard) {
  auto mime = std::make_unique<QMimeData>();
  // QByteArray copies the bytes given by pointer and size, so the pasteboard data need not outlive
  // this call.
  mime->setData(kCueDragPasteboardType,
                QByteArray(reinterpret_cast<const char*>(pasteboard.data()), static_cast<qsizetype>(pasteboard.size())));
  return mime;
}

void StartCueDragWithQDrag(FixtureCell& source, const Data& pasteboard, const RgbaImage& image, double, double) {
  // The drop asks the drag's source which cell the values are from.
  QObject origin(FixturePanelHolder());
  // The property is set before the drag starts, so a drop can read it from the first moment on.
  origin.setProperty(kCueDragSourceProperty, QString::fromStdString(source.fixtureName()));
  auto* drag = new QDrag(&origin);  // gone with its source
  // QDrag takes ownership of the MIME data, which is why the unique pointer releases it here.
  drag->setMimeData(CueDragMimeData(pasteboard).release());
  if (image.width > 0 && image.height > 0) {
    const QImage picture(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    // The wrapped picture points into the caller's buffer; the pixmap is made from a copy and does
    // not depend on it. An image without area leaves the drag with Qt's default picture.
    drag->setPixmap(QPixmap::fromImage(picture.copy()));
  }
  // exec returns only after the drop or a cancel, so the stack object that owns the drag lives
  // until the drag is over.
  drag->exec(Qt::CopyAction);
}

}  // namespace zelo::values
