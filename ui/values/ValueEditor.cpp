/*
 * Builds and drives the widgets of one parameter's editor: label, clear button, slider or pop-up,
 * number and time fields, and bump buttons. connectToValue has the model bind the parameter and
 * return a plan, then creates the controls that plan calls for. From then on the model decides
 * what to show and the methods of the EditorView section put it on screen. Which controls exist
 * depends on the plan, so those methods test each pointer before use. tags_ maps a tag to its
 * control for controlWithTag.
 */
#include "ui/values/ValueEditor.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <cmath>

#include "core/LogPrintf.h"
#include "profiles/VProfileValueRange.h"
#include "show/FixtureCell.h"
#include "show/ParamScale.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/values/FixtureControllerView.h"
#include "ui/values/StatusMarks.h"

namespace zelo::values {

namespace {

struct BumpImages {
  QImage leftUp, rightUp, leftDown, rightDown, centreUp, centreDown, eye;
};

// Loaded once per process; the bump pictures are cropped to 25 high.
const BumpImages& bumpImages() {
  // The first call also reports the bumper size from the loaded picture. connectToValue makes that
  // call before it binds the model, so the size is set by then. The eye picture keeps its own
  // height.
  static const BumpImages images = [] {
    BumpImages b;
    auto load = [](const char* name) { return ImageCroppedToHeight(ContrastedImageNamed(name), 25); };
    b.leftUp = load("ZLXDR_bumper_left_up");
    b.rightUp = load("ZLXDR_bumper_right_up");
    b.leftDown = load("ZLXDR_bumper_left_down");
    b.rightDown = load("ZLXDR_bumper_right_down");
    b.centreUp = load("ZLXDR_bumper_center_up");
    b.centreDown = load("ZLXDR_bumper_center_down");
    b.eye = ContrastedImageNamed("ZLXDR_icon_eye_mini");
    if (!b.leftUp.isNull()) SetBumperSize(b.leftUp.width(), b.leftUp.height());
    return b;
  }();
  return images;
}

QRect toQRect(const Rect2D& r) {
  // Origin and size are rounded separately, the one down and the other up: {3.5, 2, 10.2, 5}
  // becomes 3, 2, 11, 5.
  return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
               static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height)));
}

constexpr double kLabelFontSize = 12;

QFont fieldFont(FieldFont kind, double size) {
  const QFont regular = ToQFont(SystemFontOfSize(size));
  switch (kind) {
    case FieldFont::kRegular:
      return regular;
    case FieldFont::kSmall:
      return ToQFont(SystemFontOfSize(size - 1));
    case FieldFont::kItalic: {
      QFont italic = regular;
      italic.setItalic(true);
      return italic;
    }
  }
  return regular;
}

}  // namespace

ValueEditor::ValueEditor(const Rect2D& frame, QWidget* parent) : PseudoView(parent) {
  setGeometry(toQRect(frame));
  // The model calls back through this pointer, so the editor must stay at one address while it is
  // set.
  model_.setView(this);
}

ValueEditor::~ValueEditor() {
  // The model is a member and is destroyed after this body, when the editor is already partly
  // gone; detaching keeps it from calling back.
  model_.setView(nullptr);
}

void ValueEditor::placeField(QWidget* w, const Rect2D& r) {
  if (w) w->setGeometry(toQRect(r));
}

// Makes a button from its plan entry and registers it under its tag. The picture names are not
// used; the caller sets the pictures. The editor is the Qt parent and deletes the button.
HudButton* ValueEditor::makeButton(const EditorModel::Control& c, const QString& up, const QString& down) {
  (void)up;
  (void)down;
  auto* b = new HudButton(this);
  b->setGeometry(toQRect(c.frame));
  b->setProperty("tag", c.tag);
  SetPseudoToolTip(b, QString::fromStdString(c.toolTip));
  addSubview(b);
  tags_[c.tag] = b;
  return b;
}

// Reads labelBackground_, so connectToValue has to set that colour before it makes the first
// field.
VNumericTextField* ValueEditor::makeField(const EditorModel::Control& c, bool background) {
  auto* f = new VNumericTextField(this);
  f->setGeometry(toQRect(c.frame));
  f->setProperty("tag", c.tag);
  f->usesArithmetic = true;
  const BumpImages& b = bumpImages();
  if (background && !b.centreUp.isNull()) f->setBackgroundImage(b.centreUp, labelBackground_);
  if (!c.toolTip.empty()) f->setInfobarToolTip(c.toolTip);
  addSubview(f);
  // Fields without a tag are not registered, or they would all share the entry for 0.
  if (c.tag) tags_[c.tag] = f;
  return f;
}

// Creates the controls in step with the model's plan. The order matters: background colour and
// pictures first, then the label, then the binding, then the controls, and last the values that
// the binding could not show yet.
void ValueEditor::connectToValue(const Value& parameter, FixtureCell* source, FixtureProtocol* panel,
                                 bool onRootView) {
  panel_ = panel;
  labelBackground_ = onRootView ? Color::textFillColor() : Color::boxFillColor();
  const BumpImages& images = bumpImages();
  // The label exists before the binding asks for its text.
  label_ = new ValueTextField(this);
  label_->setDrawsBackground(true);
  label_->setBackgroundColor(labelBackground_);
  label_->setFont(ToQFont(SystemFontOfSize(kLabelFontSize)));
  // Hidden until the plan gives it a place, so it does not flash up at a default position.
  label_->hide();
  const EditorModel::Plan& plan =
      model_.bind(parameter, source, panel ? panel->isOnTimeline() : false, width());
  // When the model cannot bind the parameter, the editor stays empty. The pointer is reset because
  // the other methods take a non-null label_ as usable.
  if (!plan.bound) {
    delete label_;
    label_ = nullptr;
    return;
  }
  label_->setGeometry(toQRect(plan.labelRect));
  label_->show();
  clear_ = makeButton(plan.clear, {}, {});
  clear_->cell().setHudButtonType(4096);
  clear_->cell().setShowsBorderOnlyWhileMouseInside(true);
  clear_->cell().imageScaling = 2;
  if (plan.popUp.present) {
    popUp_ = new HudPopUpButton(this);
    popUp_->setGeometry(toQRect(plan.popUp.frame));
    popUp_->setProperty("tag", plan.popUp.tag);
    SetPseudoToolTip(popUp_, QString::fromStdString(plan.popUp.toolTip));
    for (const PopUpItem& item : plan.popUpItems) popUp_->addItem(QString::fromStdString(item.title), item.tag);
    addSubview(popUp_);
    tags_[plan.popUp.tag] = popUp_;
  }
  if (plan.slider.present) {
    slider_ = new ValueEditorSlider(this);
    slider_->setGeometry(toQRect(plan.slider.frame));
    slider_->tag = plan.slider.tag;
    slider_->setProperty("tag", plan.slider.tag);
    slider_->setTarget(this);
    // Setting the range can push the slider's value inside it; with signals blocked this is not
    // taken for a change by the user.
    slider_->blockSignals(true);
    slider_->setRange(static_cast<int>(plan.sliderMin), static_cast<int>(plan.sliderMax));
    slider_->blockSignals(false);
    slider_->setHomeVal(static_cast<int64_t>(plan.sliderHome));
    SetPseudoToolTip(slider_, QString::fromStdString(plan.slider.toolTip));
    addSubview(slider_);
    tags_[plan.slider.tag] = slider_;
  }
  if (plan.library.present) {
    library_ = makeField(plan.library, true);
    library_->minVal = 0;
    library_->maxVal = 255;
    library_->setupDefaultDragSpeeds();
  }
  if (plan.titleOnly.present) {
    titleOnly_ = new ValueEditorSlider(this);
    titleOnly_->setGeometry(toQRect(plan.titleOnly.frame));
    titleOnly_->cell().showsCustomTitleOnly = true;
    titleOnly_->setEnabled(false);
    titleOnly_->hide();
  }
  bumpLeft_ = makeButton(plan.bumpLeft, "left_up", "left_down");
  bumpLeft_->cell().setImage(images.leftUp);
  bumpLeft_->cell().setAlternateImage(images.leftDown);
  bumpLeft_->cell().bordered = false;
  // Holding the button down keeps bumping. The library bumps further down set neither auto-repeat
  // nor a pressed picture.
  bumpLeft_->setAutoRepeat(true);
  time_ = makeField(plan.time, true);
  time_->setEditingAlignmentRect(TextRect(1, 34));
  time_->minVal = 0;
  // The time formatter must have a maximum by now, as the optional is read without a test.
  time_->maxVal = *model_.timeFormatter().maximum;
  time_->setupDefaultDragSpeeds();
  symbol_ = makeField(plan.symbol, true);
  // The symbol is a field only for its looks; disabled, it takes no typing.
  symbol_->setEnabled(false);
  symbol_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  symbol_->setText("s");
  // Its sign (%, °, x) in the whole of its few points.
  symbol_->setTextInBounds();
  if (plan.value.present) {
    value_ = makeField(plan.value, true);
    value_->setEditingAlignmentRect(TextRect(1, plan.value.frame.width - 4));
    value_->minVal = plan.valueMin;
    value_->maxVal = plan.valueMax;
    value_->homeVal = plan.valueHome;
    value_->setupDefaultDragSpeeds();
    // The plan's own speed replaces the default one, so it has to come after
    // setupDefaultDragSpeeds.
    if (plan.normalDragSpeed > 0) value_->dragSpeeds().normal = plan.normalDragSpeed;
    // With a file row the value field holds the file number, so it can be found under the file tag
    // as well as its own.
    if (plan.hasFileRow) tags_[kTagFile] = value_;
  }
  if (plan.customText.present) {
    customText_ = new VEditableTextField(this);
    customText_->setGeometry(toQRect(plan.customText.frame));
    customText_->setDrawsBorder(true);
    customText_->setEditingAlignmentRect(TextRect(3, plan.customText.frame.width - 6));
    addSubview(customText_);
    // Takes over the value tag, so looking up that tag gives the text field even if a numeric
    // field was registered under it.
    tags_[kTagValue] = customText_;
  }
  bumpRight_ = makeButton(plan.bumpRight, "right_up", "right_down");
  bumpRight_->cell().setImage(images.rightUp);
  bumpRight_->cell().setAlternateImage(images.rightDown);
  bumpRight_->cell().bordered = false;
  bumpRight_->setAutoRepeat(true);
  if (plan.hasFileRow) {
    bumpLeftLibrary_ = makeButton(plan.bumpLeftLibrary, {}, {});
    bumpLeftLibrary_->cell().setImage(images.leftUp);
    bumpLeftLibrary_->cell().bordered = false;
    bumpRightLibrary_ = makeButton(plan.bumpRightLibrary, {}, {});
    bumpRightLibrary_->cell().setImage(images.rightUp);
    bumpRightLibrary_->cell().bordered = false;
    mediaPicker_ = makeButton(plan.mediaPicker, {}, {});
    mediaPicker_->cell().setImage(images.eye);
    mediaPicker_->cell().setAlternateImage(images.eye);
    mediaPicker_->cell().imageScaling = 2;
    fileLabel_ = new ValueTextField(this);
    fileLabel_->setGeometry(toQRect(plan.fileLabelRect));
    fileLabel_->setDrawsBackground(true);
    fileLabel_->setBackgroundColor(labelBackground_);
    // Copies the label's font so the two captions of a file row match at the start.
    fileLabel_->setFont(label_->font());
    fileLabel_->setStringValue("File");
    addSubview(fileLabel_);
    label_->setSnaps(model_.snaps);
    fileLabel_->setSnaps(model_.snaps);
  }
  addSubview(label_);
  // What the binding decided before the controls existed.
  setFieldFonts(FieldFont::kRegular, FieldFont::kRegular, false);
  // The model's calls during the binding found no fields to write to, so units, value, fade time
  // and tool tip are gone through again now that the controls exist.
  if (model_.isPercent) unitsChanged();
  if (!model_.isCustomValue) showValue(model_.currentValue, FieldTextFloatValue(model_.currentValue));
  model_.setFadeTimeToStore(model_.fadeTimeToStore);
  model_.updateToolTip(std::nullopt);
  // Comes last, once the controls exist and hold their first values.
  connectActions();
}

QWidget* ValueEditor::controlWithTag(int tag) const {
  // Looks up with find, so an unknown tag gives null and adds no entry.
  const auto it = tags_.find(tag);
  return it == tags_.end() ? nullptr : it->second;
}

void ValueEditor::setSliderDefaultValue(int64_t home) {
  if (slider_) slider_->setHomeVal(home);
}

std::string ValueEditor::description() const {
  char frame[96];
  // QWidget::height is named in full because this class has its own height(), which returns a
  // double and would not fit %d. snprintf cuts the text to the buffer.
  std::snprintf(frame, sizeof frame, "{{%d, %d}, {%d, %d}}", x(), y(), width(), QWidget::height());
  return model_.rawTitle + " <ValueEditor> " + frame;
}

void ValueEditor::valueCommand(int command) {
  // 0 turns the passthrough on, 1 turns it off and 5 refreshes the tool tip; other commands do
  // nothing.
  if (command == 0) model_.setEnablePassthroughArtnet(true);
  if (command == 1) model_.setEnablePassthroughArtnet(false);
  if (command == 5) model_.updateToolTip(std::nullopt);
}

double ValueEditor::height() const {
  // A hidden editor takes up no room in a layout. isHidden is true only when the widget itself was
  // hidden, so an editor inside a parent not yet shown still reports its height.
  if (isHidden() || (item && item->hidden)) return 0;
  if (model_.controller) return model_.height(false);
  // Without a controller the height comes from the layout item, or is 25 when there is none
  // either.
  return item ? item->height() : 25;
}

// Takes y before x, the reverse of QWidget::move. Item and widget move together so that
// syncFromItem does not put the widget back; the widget's position drops any fraction.
void ValueEditor::setVerticalPosition(double y, double x) {
  if (item) item->setVerticalPosition(y, x);
  move(static_cast<int>(x), static_cast<int>(y));
}

void ValueEditor::syncFromItem() {
  // Copies place and visibility from the layout item to the widget, never the other way.
  if (!item) return;
  setGeometry(toQRect(item->frame));
  setVisible(!item->hidden);
}

// ---- EditorView ----

double ValueEditor::labelTextWidth(const std::string& text) {
  // Can be asked before the label exists and then measures in the font the label will start with.
  const QFont font = label_ ? label_->font() : ToQFont(SystemFontOfSize(kLabelFontSize));
  return QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
}

void ValueEditor::showValue(const std::string& text, double value) {
  (void)text;
  // NaN and infinity have no integer form, so the controls keep what they show.
  if (!std::isfinite(value)) return;
  if (popUp_) {
    int index = -1;
    if (model_.valueType == kCueValueYesNo) {
      // The two items of a yes/no pop-up are found by their data, 1 and 0, whatever their order.
      index = popUp_->findData(value != 0 ? 1 : 0);
    } else if (CueValueController* c = model_.controller) {
      // Finds the slot that holds the value. Items carry the slot's position less one, so position
      // 3 selects the item with tag 2. If several slots hold the value, the last one found
      // decides.
      for (const auto& range : c->valueRanges) {
        if (!range || range->type != kRangeTypeSlotted) continue;
        for (const auto& v : range->values)
          if (v && v->IsInRange(static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0))))
            index = popUp_->findData(static_cast<int>(v->position) - 1);
      }
    }
    // The model is showing a value here, not receiving one. Signals are blocked so that the new
    // selection is not reported as the user's choice; the slider below is handled the same way.
    popUp_->blockSignals(true);
    // With no matching item the earlier selection stays.
    if (index >= 0) popUp_->setCurrentIndex(index);
    popUp_->blockSignals(false);
  }
  if (slider_) {
    slider_->blockSignals(true);
    slider_->setValue(static_cast<int>(value));
    slider_->blockSignals(false);
  }
  // Clamped first, because converting a double outside the int range is undefined.
  const int v = static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
  if (model_.valueType == kCueValueLibraryFile) {
    // One 16-bit value fills two fields, the library in the high byte and the file in the low
    // byte: 513 = 2 * 256 + 1 shows library 2 and file 1.
    if (library_) library_->setText(QString::number((v >> 8) & 0xFF));
    if (value_) value_->setText(QString::number(v & 0xFF));
    return;
  }
  if (value_) {
    std::optional<std::string> shown;
    if (model_.hasNumericFormatter()) shown = model_.numericFormatter().stringForObjectValue(FormatterObject::Number(v));
    // A formatter that gives no text, or no formatter at all, leaves the plain whole number.
    value_->setText(QString::fromStdString(shown.value_or(std::to_string(v))));
  }
}

void ValueEditor::setCustomValue(const std::string& text) {
  if (customText_) customText_->setText(QString::fromStdString(text));
}

void ValueEditor::setLabelText(const std::string& text, std::optional<double> expansion) {
  labelExpansion_ = expansion;
  if (!label_) return;
  // The label's width and condensing were chosen for narrower system
  // fonts than this machine's: a label that still overflows is drawn
  // smaller, whole, rather than losing its first letters.
  const QString shown = QString::fromStdString(text);
  const double room = model_.plan().labelRect.width - 10;  // the line edit's frame and margins
  // A label 80 points wide leaves 70 for the text. When no room is left the font is used unfitted,
  // as there is no width to fit it to. Each call starts again from the full size, so a short text
  // after a long one is not left small.
  label_->setFont(room > 0 ? FitFontToWidth(ToQFont(SystemFontOfSize(kLabelFontSize), expansion), shown, room)
                           : ToQFont(SystemFontOfSize(kLabelFontSize), expansion));
  label_->setStringValue(shown);
}

void ValueEditor::setFieldFonts(FieldFont numeric, FieldFont library, bool clearItalic) {
  numericFont_ = numeric;
  // The size follows the value field's present font, with 11 when there is no such field or its
  // font reports no size. The other fields take their size from it too.
  const double size = value_ && InterfacePoints(value_->font()) > 0 ? InterfacePoints(value_->font()) : 11;
  if (value_) value_->setFont(fieldFont(numeric, size));
  if (library_) library_->setFont(fieldFont(library, size));
  if (clear_) clear_->setFont(fieldFont(clearItalic ? FieldFont::kItalic : FieldFont::kRegular, size));
  if (time_) time_->setFont(fieldFont(FieldFont::kRegular, size));
}

void ValueEditor::setPreEditFlags(int flags) {
  // A file row has two labels for one parameter, so flags, submaster source and colour go to both.
  if (label_) label_->setPreEditFlags(flags);
  if (fileLabel_) fileLabel_->setPreEditFlags(flags);
}

void ValueEditor::setSubmasterInfo(uint8_t source) {
  if (label_) label_->setSubmasterInfo(source);
  if (fileLabel_) fileLabel_->setSubmasterInfo(source);
}

void ValueEditor::updateClearButton(DValueStatus status) {
  // Before the button exists this only makes a picture and drops it, as UpdateClearButton accepts
  // null.
  UpdateClearButton(clear_, status);
}

void ValueEditor::setLabelColor(const ColorRef& color) {
  if (label_) {
    if (label_->hasCustomAttributedStringValue() && label_->attributedStringValue()) {
      // Attributed text is recoloured through a copy, which is then set on the label. A null
      // colour becomes the default text colour for the copy.
      MutableAttributedStringRef copy = label_->attributedStringValue()->attrStringWithColor(
          color ? color : Color::defaultTextColor());
      label_->setAttributedStringValue(copy);
    }
    label_->setTextColor(color);
  }
  if (fileLabel_) fileLabel_->setTextColor(color);
}

void ValueEditor::setToolTip(const std::string& text) {
  toolTip_ = text;
  SetPseudoToolTip(this, QString::fromStdString(text));
  if (label_) SetPseudoToolTip(label_, QString::fromStdString(text));
}

void ValueEditor::showFadeTime(const std::string& text, const std::string& toolTip, bool timeFormatLinear) {
  (void)timeFormatLinear;
  if (!time_) return;
  // Only the exact text "0.00" is shortened; "0.50" stays as it is.
  time_->setText(QString::fromStdString(text == "0.00" ? "0" : text));
  time_->setInfobarToolTip(toolTip);
}

void ValueEditor::setSliderTitle(const std::optional<std::string>& text, const ColorRef& color,
                                 const std::optional<std::string>& toolTip, double xOffset, bool italic) {
  ValueEditorSlider* target = slider_ ? slider_ : titleOnly_;
  if (target) {
    MutableAttributedStringRef title;
    // Without a text the title stays null, and that null is passed on to the target.
    if (text) {
      FontSpec font = SystemFontOfSize(12);
      title = std::make_shared<MutableAttributedString>(
          *text, TextAttributes{color ? color : Color::whiteColor(), nullptr, font, nullptr, std::nullopt, nullptr});
      title->setLineBreakModeMiddle();
    }
    target->setCustomTitle(title, static_cast<int64_t>(xOffset));
    target->cell().customTitleYoffset = 0;
    (void)italic;
    if (slider_ && titleOnly_) titleOnly_->update();
  }
  // A missing tool tip brings back the slider's standard one, so an earlier text does not linger.
  if (slider_) SetPseudoToolTip(slider_, QString::fromStdString(toolTip.value_or(kSliderToolTip)));
}

void ValueEditor::setNumericToolTip(const std::string& text) {
  if (value_) value_->setInfobarToolTip(text);
}

void ValueEditor::showTitleOnly(bool shown) {
  if (titleOnly_) titleOnly_->setVisible(shown);
}

void ValueEditor::valueMode() {
  // Value editing: the fade-time field hides, the value field and both bump
  // buttons show, and the left bump ends where the value field begins.
  if (time_) time_->hide();
  if (bumpLeft_) bumpLeft_->show();
  if (bumpRight_) bumpRight_->show();
  if (value_) {
    value_->show();
    // A value field at x 150 and a bump 20 wide put the bump at 130, so the two touch. This needs
    // the field's final position, hence unitsChanged calls valueMode only after resizing it.
    if (bumpLeft_) bumpLeft_->move(value_->x() - bumpLeft_->width(), bumpLeft_->y());
    // A wider value field (units shown) moves the bump over the slider's
    // end: the slider ends where the bump begins.
    if (bumpLeft_ && slider_ && slider_->geometry().right() >= bumpLeft_->x())
      slider_->resize(std::max(0, bumpLeft_->x() - slider_->x()), slider_->height());
  }
  if (slider_) slider_->setEnabled(true);
  if (titleOnly_) titleOnly_->hide();
  model_.updateSliderAndSummaryString();
}

// Lays out the value field and its unit sign again, then rewrites the value, since its text may
// depend on the units. Does nothing unless both fields exist.
void ValueEditor::unitsChanged() {
  if (!value_ || !symbol_) return;
  const bool units = model_.isPercent;
  const int full = UnitFieldWidth(model_.valueType, units);
  const QRect s = symbol_->geometry();
  const bool framesWithoutClip = model_.formula == kScaleFrames && !model_.hasSpecialSliderString;
  // The symbol's right edge is the fixed point; the value field grows or shrinks to the left of
  // it. With the symbol at x 180, 10 wide, and a full width of 40, the field runs from 150 to 180
  // beside a sign, or from 150 to 190 without units.
  const int right = s.x() + s.width();
  if (units && !framesWithoutClip)
    value_->setGeometry(right - full, value_->y(), full - s.width(), value_->height());
  else
    value_->setGeometry(right - full, value_->y(), full, value_->height());
  value_->setEditingAlignmentRect(TextRect(1, value_->width() - (units ? 2 : 4)));
  // Must follow the new geometry, as it sets the left bump against the value field and shortens
  // the slider to match.
  valueMode();
  const SymbolLabel label = SymbolLabelFor(model_.formula, units, model_.hasSpecialSliderString);
  symbol_->setVisible(label.text.has_value());
  value_->hasSymbolLabel = label.text.has_value();
  if (label.text) {
    QString sign = QString::fromStdString(*label.text);
    // The small percent sign where the label's font has it, else the
    // plain one (never a missing glyph's box).
    if (*label.text == kPercentSign && !QFontMetrics(symbol_->font()).inFontUcs4(0xFE6A)) sign = "%";
    symbol_->setText(sign);
    if (label.dim) {
      QPalette pal = symbol_->palette();
      pal.setColor(QPalette::Text, ToQColor(Color::dimTextColor()));
      symbol_->setPalette(pal);
    }
  }
  showValue(model_.currentValue, FieldTextFloatValue(model_.currentValue));
}

void ValueEditor::sortPopUp(const std::vector<PopUpItem>& items, bool alphabetically) {
  (void)alphabetically;
  if (!popUp_) return;
  // The selection is remembered by its tag because the index changes with the order. The new order
  // is the one in items; nothing is sorted here.
  const QVariant selected = popUp_->currentData();
  // Clearing and refilling changes the current index several times; blocked signals keep that from
  // looking like a choice.
  popUp_->blockSignals(true);
  popUp_->clear();
  for (const PopUpItem& it : items) popUp_->addItem(QString::fromStdString(it.title), it.tag);
  const int index = popUp_->findData(selected);
  if (index >= 0) popUp_->setCurrentIndex(index);
  popUp_->blockSignals(false);
}

std::vector<PopUpItem> ValueEditor::popUpItems() {
  std::vector<PopUpItem> out;
  // Reads the items back from the widget in their present order, so the result follows an earlier
  // sortPopUp; without a pop-up it is empty.
  if (!popUp_) return out;
  for (int i = 0; i < popUp_->count(); ++i)
    out.push_back({popUp_->itemText(i).toStdString(), popUp_->itemData(i).toInt()});
  return out;
}

std::optional<std::string> ValueEditor::selectedPopUpTitle() {
  // An index below 0 means that nothing is selected, which is kept apart from an item with an
  // empty title.
  if (!popUp_ || popUp_->currentIndex() < 0) return std::nullopt;
  return popUp_->currentText().toStdString();
}

}  // namespace zelo::values
