/*
 * Builds the player window and connects it to its controller: two decks with a centre column
 * between them, the scene list and timecode strip above, the preview box below. Buttons and menu
 * items send a tag to the controller, sliders send their value, and the controller writes back
 * through the setters near the end, which block signals where an echo could arise. A free function
 * places the default mix rectangles; the window runs it when a preview view is first attached,
 * then applies the configuration at once or after a short wait. Geometry is computed by relayout,
 * and the preview view follows it.
 */
#include "ui/player/ZeloPlayerWindow.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/StatusLine.h"
#include "core/LogPrintf.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {

constexpr int kTimecodeHeight = 34;
constexpr int kTitleFontSize = 12;
constexpr double kDelayedUpdateSeconds = 0.5;
// Period of the controller's periodicUpdate, about 33 calls a second.
constexpr int kTimerMs = 30;

QColor PreviewColor() {
  return PlayerThemeColor(&ZeloHudTheme::zeloPlayerPreviewColor, QColor(40, 90, 40));
}
QColor ProgramColor() {
  return PlayerThemeColor(&ZeloHudTheme::zeloPlayerProgramColor, QColor(110, 30, 30));
}
QColor TakeColor() {
  return PlayerThemeColor(&ZeloHudTheme::zeloPlayerTakeColor, QColor(30, 110, 30));
}
QColor TextFill() {
  return PlayerThemeColor(&ZeloHudTheme::textFillColor, QColor(220, 220, 220));
}
// The neutral button colour: contrast white 38/255.
QColor NeutralColor() {
  return QColor(38, 38, 38);
}

// Mixes per channel: f = 0 gives a, f = 1 gives b, and the result is opaque. A channel of 30
// blended at 0.87 towards 220 becomes 30 + 190 * 0.87, about 195, so the hover frames come out
// close to the text colour.
QColor Blend(const QColor& a, double f, const QColor& b) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f), 1.0f);
}

ColorRef ToColorRef(const QColor& c) {
  return Color::colorWithCalibratedRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// An invalid outline, as the go-to buttons pass, leaves the cell's outline colour as it was. The
// colours are plain fields of the cell, so the button is told to repaint at the end.
void StyleButton(HudButton* b, const QColor& background, const QColor& outline) {
  b->cell().bezelStyle = 6;
  b->cell().setShowsBorderOnlyWhileMouseInside(true);
  b->cell().backgroundColor = ToColorRef(background);
  if (outline.isValid()) b->cell().outlineColor = ToColorRef(outline);
  b->update();
}

// The Window colour of the palette is painted only with autoFillBackground on, so both are set
// together. The size goes through QtPointSize, like the other font sizes here.
void SetLabelBackground(QLabel* label, const QColor& background, int pointSize) {
  QFont f = label->font();
  f.setPointSizeF(QtPointSize(pointSize));
  label->setFont(f);
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, TextFill());
  label->setPalette(p);
}

// "{{x, y}, {w, h}}"; the zero rectangle for anything else.
MixRect RectFromText(const Value& v) {
  MixRect r;
  if (!v.isString()) return r;
  double x = 0, y = 0, w = 0, h = 0;
  // All four numbers must parse before r is touched, so a partly readable text still yields the
  // zero rectangle. Blanks in the format match any amount of white space, none included: "{{0, 0},
  // {1920, 1080}}" and "{{0,0},{1920,1080}}" read the same.
  if (std::sscanf(v.stringValue().c_str(), " {{%lf , %lf }, {%lf , %lf }}", &x, &y, &w, &h) == 4) r = {x, y, w, h};
  return r;
}

}  // namespace

// Maps a key event to the one-character code the player works with; 0 means the key has none.
// Named keys are handled first, because their Qt codes lie outside the ASCII range tested further
// down.
int PlayerKeyCharacter(const QKeyEvent& e) {
  switch (e.key()) {
    case Qt::Key_Return: return kCharReturn;
    case Qt::Key_Enter: return kCharEnter;
    case Qt::Key_Escape: return kCharEscape;
    case Qt::Key_Up: return kCharUpArrow;
    case Qt::Key_Down: return kCharDownArrow;
    case Qt::Key_Left: return kCharLeftArrow;
    case Qt::Key_Right: return kCharRightArrow;
    default: break;
  }
  // Qt reports a letter key by its capital's code whether or not Shift is held, so the case is
  // taken from the modifier: Key_B alone gives 'a' + 1 = 'b', with Shift 'B'. Caps Lock has no
  // influence.
  const int k = e.key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z)
    return (e.modifiers() & Qt::ShiftModifier) ? 'A' + (k - Qt::Key_A) : 'a' + (k - Qt::Key_A);
  // In this range Qt's key codes equal the ASCII codes, so digits and punctuation pass through
  // unchanged. The letters have already returned above.
  if (k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde) return k;
  return 0;
}

// ---- PlayerTitledSlider ----

PlayerTitledSlider::PlayerTitledSlider(QWidget* parent) : HudSlider(Qt::Horizontal, parent) {
  setMinimumHeight(25);
}

void PlayerTitledSlider::setCustomTitle(const QString& title) {
  // Setting the same title again costs no repaint.
  if (title == title_) return;
  title_ = title;
  update();
}

// The slider draws itself first and the title goes on top of it. The text is aligned to the top,
// so the vertical offset changes only the height of the text rectangle, not where the text starts:
// a slider 25 high with an offset of 10 gets 25 - 10 + 12 = 27. The height is kept from going
// negative.
void PlayerTitledSlider::paintEvent(QPaintEvent* event) {
  HudSlider::paintEvent(event);
  if (title_.isEmpty()) return;
  QPainter painter(this);
  QFont f = font();
  f.setPointSizeF(QtPointSize(kTitleFontSize));
  painter.setFont(f);
  painter.setPen(Qt::white);
  painter.drawText(QRect(xOffset_, 0, width() - xOffset_, std::max(0, height() - yOffset_ + 12)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title_);
}

// ---- PlayerTimeField ----

PlayerTimeField::PlayerTimeField(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
  setMinimumHeight(20);
}

void PlayerTimeField::setTime(const QString& text, const EndOfClipWarning& warning) {
  text_ = text;
  warning_ = warning;
  update();
}

// Reserves room for a long text, so the field's wanted width does not change with the time it
// shows.
QSize PlayerTimeField::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral(" -00:00:00:00 (Audio Error)")), 20);
}

void PlayerTimeField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QFont f = font();
  if (warning_.active && warning_.flash) {
    // The warning look: bold white with a red outline.
    f.setFamily("Helvetica Neue");
    f.setBold(true);
  }
  const QFontMetrics m(f);
  // Centres the glyph box rather than the baseline. With a height of 20, an ascent of 12 and a
  // descent of 4 the baseline is at 14, and the text spans 2 to 18.
  const int baseline = (height() + m.ascent() - m.descent()) / 2;
  if (warning_.active && warning_.flash) {
    // An outline needs the glyphs as a path. The stroke is drawn before the fill, so the white
    // covers the inner half of the 3 pixel red line and the letters keep their shape.
    QPainterPath path;
    path.addText(0, baseline, f, text_);
    painter.strokePath(path, QPen(Qt::red, 3));
    painter.fillPath(path, Qt::white);
  } else {
    painter.setFont(f);
    painter.setPen(color_);
    painter.drawText(0, baseline, text_);
  }
  // Expects the form "-00:00:00:00", which has 12 characters: the seconds are characters 7 and 8,
  // so the line runs from the width of the first 7 to the width of the first 9. A text of another
  // length, such as one with a note behind the time, gets no underline.
  if (warning_.active && warning_.underlineSeconds && text_.size() == 12) {
    const int x0 = m.horizontalAdvance(text_.left(7)), x1 = m.horizontalAdvance(text_.left(9));
    painter.setPen(QPen(warning_.flash ? Qt::white : color_, 1));
    painter.drawLine(x0, baseline + 2, x1, baseline + 2);
  }
}

// ---- The default mix layout ----

ProgramScreenResult AssignProgramScreen(MixRectangles& mixes, const Value& displays, uint32_t playerScreen,
                                        const ProgramScreenChoices& c) {
  // Works in two stages: first the capture size and the output display are found, then the
  // rectangles are placed. Before the layout is decided the only change made is mix 2's screen
  // index; when no display is usable, the result goes back without apply set and the rectangles
  // stay as they were.
  ProgramScreenResult result;
  auto mix = [&mixes](int index) { return mixes.mixRectangleAtIndex(index); };
  const auto m1 = mix(1), m2 = mix(2), m3 = mix(3), m4 = mix(4), m30 = mix(30), m31 = mix(31), m32 = mix(32),
             m33 = mix(33), m42 = mix(42);
  // A mix that does not exist is skipped, so the layout works with a partial set of mixes.
  auto setRect = [](const std::shared_ptr<MixRectangle>& m, double x, double y, double w, double h) {
    if (m) m->setRect({x, y, w, h});
  };
  // A device name that starts with "None" means no capture. An empty name passes that test, so
  // then the list of modes decides.
  const bool capture =
      c.captureDeviceName.rfind("None", 0) != 0 && !c.captureModes.isNull() && c.captureModes.isArray();
  // The size used when no entry of the list matches the chosen mode, which also lets the capture
  // mix get a rectangle in that case.
  double cw = 480, ch = 270;
  if (capture) {
    for (size_t i = 0; i < c.captureModes.size(); ++i) {
      const Value& mode = c.captureModes[i];
      if (!mode["mode"].isString() || mode["mode"].stringValue() != c.captureMode) continue;
      cw = mode["deckLinkWidth"].doubleValue(480);
      ch = mode["deckLinkHeight"].doubleValue(270);
      break;
    }
  }
  const size_t count = displays.isArray() ? displays.size() : 0;
  // These values serve the single-display case: a 1920 x 1080 picture, with the extra sources to
  // the right of it from x = 1920. A second display overwrites all four.
  double width = 1920, height = 1080, originX = 1920, originY = 0;
  bool layout = false;
  if (count == 1) {
    layout = true;
  } else if (count > 1) {
    // Looks for the first display that has a positive screen index and does not hold the player
    // window. Only the size of its bounds is used, not the position: "{{1920, 0}, {2560, 1440}}"
    // gives a picture of 2560 x 1440 and puts the extra sources at x = 2560, y = 270. Bounds
    // without a height leave layout false.
    for (size_t i = 0; i < count; ++i) {
      const Value& d = displays[i];
      if (d["screen_index"].intValue(0) <= 0) continue;
      if (static_cast<uint32_t>(d["CGDisplayID"].uintValue(0)) == playerScreen) continue;
      if (m2) m2->setScreen_index(static_cast<int32_t>(d["screen_index"].intValue(0)));
      const MixRect bounds = RectFromText(d["display_bounds"]);
      if (bounds.height > 0) {
        width = bounds.width;
        height = bounds.height;
        originX = width;
        originY = 270;
        layout = true;
      }
      break;  // only the first other display
    }
  }
  if (!layout) return result;
  const bool onDisplay2 = count > 1;
  bool madeMulti = false;
  // The top row is 970 wide: 480 for mixes 30 and 31, a strip of 10 for mix 42 from x = 480, and
  // 480 for mix 33 from x = 490. Mixes 2 and 32 start at y = 270, where the row ends. These
  // numbers depend on one another, so change them together.
  setRect(m1, 0, 0, 970, 270);
  // Sampled right after the rectangle is set and used at the end to decide whether the
  // configuration has to wait. Mix 2 is sampled the same way below.
  const bool m1Saved = m1 && m1->needsSave();
  setRect(m30, 0, 0, 480, 270);
  // The list is made only when mix 31 has none, so an existing list survives. It also means that
  // network video or capture turned on later does not add "003" or "004" here.
  if (m31 && !m31->multiMix()) {
    Array list{Value("032"), Value("033")};
    if (c.networkVideoOn) list.push_back(Value("003"));
    if (capture) list.push_back(Value("004"));
    m31->setMulti_mix(Value(std::move(list)));
    madeMulti = true;
  }
  setRect(m31, 0, 0, 480, 270);
  setRect(m32, 0, 270, width, height);
  setRect(m33, 490, 0, 480, 270);
  setRect(m2, 0, 270, width, height);
  const bool m2Saved = m2 && m2->needsSave();
  setRect(m42, 480, 0, 10, 270);
  if (capture && m4) {
    // With one display the capture picture stands at (1920, 0); with more it stands at (width,
    // 270), level with the picture of mix 2.
    setRect(m4, originX, onDisplay2 ? originY : 0, cw, ch);
    m4->setScreen_type(1);
    m4->setDecklink_format(FourCCFromString(std::optional<std::string>(c.captureMode)));
    m4->setDecklink_uid(c.captureDeviceUID);
  }
  if (c.networkVideoOn && m3) {
    // Network video goes directly below the capture picture, or 270 down when there is none. On
    // one display with a 1280 x 720 capture mode that is y = 720, without capture 270; with a
    // second display and no capture it is 270 + 270 = 540.
    const double y = capture ? ch : 270;
    setRect(m3, originX, (onDisplay2 ? originY : 0) + y, c.networkWidth, c.networkHeight);
  }
  // Comes after the last rectangle is placed, so the surface is checked against the finished
  // layout.
  mixes.performAutoresizeGlobalSurfaceIfNeeded();
  result.apply = true;
  // A wait is asked for only if something changed and the mixes are in the middle of an update;
  // otherwise the caller can apply the configuration at once. Mix 2 is asked again because its
  // flag may have been set since the first sample.
  result.delayed = (m1Saved || m2Saved || madeMulti || (m2 && m2->needsSave())) && mixes.updateInProgress();
  return result;
}

// ---- The window ----

ZeloPlayerWindow::ZeloPlayerWindow(PlayerWindowController& controller, QWidget* parent)
    : ZeloHudWindow(parent), controller_(controller) {
  setObjectName("toZeloPlayerWindow");
  setWindowTitle("Zelo Player");
  initAppearance(this);
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  QWidget* content = contentView();
  scenesArea_ = new QWidget(content);
  scenesArea_->setObjectName("toScenesArea");
  new QVBoxLayout(scenesArea_);
  scenesArea_->layout()->setContentsMargins(4, 0, 4, 0);
  timecodeArea_ = new QWidget(content);
  new QVBoxLayout(timecodeArea_);
  timecodeArea_->layout()->setContentsMargins(4, 0, 4, 0);
  middle_ = new QWidget(content);
  middle_->setObjectName("toMiddleParent");
  // The decks have to exist before the controller gets its view, because the view methods use the
  // deck widgets directly. awake comes after setView, so the controller starts with a view in
  // place, and relayout comes last, when the rows whose heights it measures are complete.
  buildDecks();
  controller_.setView(this);
  controller_.awake();
  relayout();
}

ZeloPlayerWindow::~ZeloPlayerWindow() {
  // All of this happens before the base destructor runs, since Qt deletes whatever is still a
  // child at that point. The QPointer is null for a view whose owner has already deleted it.
  if (timer_) timer_->stop();
  // The embedded views belong to their owners, not to this window.
  for (const QPointer<QWidget>& w : embedded_)
    if (w) w->setParent(nullptr);
  // Direct children are enough: what lies deeper belongs to a panel and moves with it.
  // findChildren returns a list of its own, so changing parents inside the loop does not disturb
  // it.
  for (const Deck& d : decks_)
    for (QWidget* panel : d.fixtureHolder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) panel->setParent(nullptr);
  // The controller may have been given another view in the meantime; that one is left in place.
  if (controller_.view() == this) controller_.setView(nullptr);
}

// Makes a button, files it under its tag for buttonWithTag and connects it to the controller's
// actionProc. Tags must be unique: emplace keeps the first button filed under a tag, so a later
// one would still act but could not be found. The signal is chosen at compile time, since
// actedOnMouseDown exists only on buttons of that type.
template <typename B>
B* ZeloPlayerWindow::tagButton(const char* text, int tag, QWidget* parent) {
  auto* b = new B(parent);
  b->setText(text);
  b->setProperty("tag", tag);
  tagged_.emplace(tag, b);
  if constexpr (std::is_base_of_v<ActionOnMouseDownButton, B>) {
    // It acts on its mouse-down; its click (the mouse-up) is not sent.
    connect(b, &ActionOnMouseDownButton::actedOnMouseDown, this, [this, tag] { controller_.actionProc(tag); });
  } else {
    connect(b, &QAbstractButton::clicked, this, [this, tag] { controller_.actionProc(tag); });
  }
  return b;
}

// Null for a tag that no button was made with.
QAbstractButton* ZeloPlayerWindow::buttonWithTag(int tag) const {
  const auto it = tagged_.find(tag);
  return it == tagged_.end() ? nullptr : it->second;
}

// Null for an id without a slider; the slider setters below rely on that and do nothing then.
PlayerTitledSlider* ZeloPlayerWindow::slider(PlayerSliderId id) const {
  const auto it = sliders_.find(id);
  return it == sliders_.end() ? nullptr : it->second;
}

void ZeloPlayerWindow::buildDecks() {
  deckRow_ = new QWidget(middle_);
  auto* row = new QHBoxLayout(deckRow_);
  row->setContentsMargins(4, 4, 4, 4);
  // The decks share the row's width whatever they show: a deck's transport
  // row (shown while it has a scene) would otherwise widen it and squeeze
  // the other deck to a strip.
  for (QWidget* deck : {buildDeck(true), buildCentre(), buildDeck(false)}) {
    // A deck is told from the centre column by the end of the object name that buildDeck sets, so
    // the two must stay in step. Decks ignore their wanted width and share the space with stretch
    // 1 each; the centre keeps its fixed width with stretch 0.
    const bool isDeck = deck->objectName().endsWith("MainTab");
    if (isDeck) deck->setSizePolicy(QSizePolicy::Ignored, deck->sizePolicy().verticalPolicy());
    row->addWidget(deck, isDeck ? 1 : 0);
  }
  previsBox_ = new QWidget(middle_);
  previsBox_->setObjectName("toPrevisView");
  previsBox_->setAutoFillBackground(true);
  QPalette p = previsBox_->palette();
  p.setColor(QPalette::Window, Qt::black);
  previsBox_->setPalette(p);
}

// Builds one deck from top to bottom: title, clip name, scrub row, speed row, for the program deck
// also the meter and Mute, and at the bottom the scrolling holder of the panel. Preview is
// decks_[0] and program decks_[1], the same index the other methods use.
QWidget* ZeloPlayerWindow::buildDeck(bool isPreview) {
  Deck& d = decks_[isPreview ? 0 : 1];
  auto* deck = new QWidget;
  d.column = deck;
  deck->setObjectName(isPreview ? "toPreviewMainTab" : "toProgramMainTab");
  auto* v = new QVBoxLayout(deck);
  v->setContentsMargins(2, 2, 2, 2);
  v->setSpacing(3);
  d.title = new QLabel(isPreview ? "PREVIEW" : "PROGRAM");
  d.title->setAlignment(Qt::AlignCenter);
  SetLabelBackground(d.title, isPreview ? PreviewColor() : ProgramColor(), 15);
  v->addWidget(d.title);
  d.clipName = new QLabel;
  d.clipName->hide();
  v->addWidget(d.clipName);

  d.scrubRow = new QWidget;
  auto* scrub = new QVBoxLayout(d.scrubRow);
  scrub->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout;
  // A program button has the tag of its preview twin plus 11: play/pause is 12 and 23, bump left
  // 15 and 26, clear speed 17 and 28. The Playback menu uses the same numbers, so a change here
  // has to be made there too.
  const int base = isPreview ? 0 : 11;
  tagButton<HudButton>("Set In", 7 + base, d.scrubRow);
  tagButton<HudButton>("Set Out", 8 + base, d.scrubRow);
  tagButton<HudButton>("Thumb", 9 + base, d.scrubRow);
  struct B {
    const char* text;
    int tag;
  };
  const B transport[] = {{"|<", 10}, {"<", 15}, {">||", 12}, {"||", 14}, {">", 13}, {">", 16}, {">|", 11}};
  for (const B& t : transport) buttons->addWidget(tagButton<ActionOnMouseDownButton>(t.text, t.tag + base, d.scrubRow));
  // Set In, Set Out and Thumb were made above but join the row only now, which puts them to the
  // right of the transport buttons.
  for (int tag : {7, 8, 9}) buttons->addWidget(buttonWithTag(tag + base));
  // A push button with a title asks the style for 80 points, and ten of
  // those do not fit a deck: each keeps room for its title in the cell's
  // font instead, the symbols narrow and the words whole.
  const QFontMetrics titleMetrics(ToQFont(AttributedString::titleFont()));
  for (int i = 0; i < buttons->count(); ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(buttons->itemAt(i)->widget()))
      b->setMinimumWidth(titleMetrics.horizontalAdvance(b->text()) + kDeckButtonTitlePadding);
  scrub->addLayout(buttons);
  d.scrub = new PlayerSlider(d.scrubRow);
  d.scrub->setIsPreview(isPreview);
  d.scrub->setMinimumHeight(20 + PlayerSlider::kStripHeight);
  PlayerSliderDelegate delegate;
  delegate.scrubInOrOutFrame = [this](bool preview, bool in, int32_t dmx, uint64_t scene) {
    return controller_.scrubInOrOutFrame(preview, in, dmx, scene);
  };
  delegate.endScrubbing = [this] { controller_.endScrubbing(); };
  delegate.deckSceneUniqueID = [this](bool preview) { return controller_.deckSceneUniqueID(preview); };
  // With a sink installed the warning goes there with the default colour, and the status line
  // stays untouched; without one it is shown there in the warning colour.
  delegate.warningStatus = [this](const std::string& text) {
    if (statusSink_) {
      statusSink_(text, PlayerStatusColor::kDefault);
      return;
    }
    ShowStatusText(StatusText::colored(QString::fromStdString(text), StatusLine::kWarningColor));
  };
  d.scrub->setDelegate(std::move(delegate));
  // sliderMoved is sent while the knob is held, so a position set during playback is not taken for
  // a scrub.
  connect(d.scrub, &QSlider::sliderMoved, this, [this, isPreview](int v) { controller_.scrubSlider(isPreview, v); });
  scrub->addWidget(d.scrub);
  auto* times = new QHBoxLayout;
  d.sinceIn = new PlayerTimeField(Qt::green);
  d.untilOut = new PlayerTimeField(Qt::red);
  times->addWidget(d.sinceIn);
  times->addStretch(1);
  times->addWidget(d.untilOut);
  scrub->addLayout(times);
  v->addWidget(d.scrubRow);

  auto* speedRowView = new QWidget;
  auto* speedRow = new QHBoxLayout(speedRowView);
  speedRow->setContentsMargins(0, 0, 0, 0);
  d.speed = new PlayerTitledSlider;
  d.speed->setRange(0, 255);
  // Integer division: 256 / 48 is 5, so there is a tick every 5 steps.
  d.speed->setTickInterval(256 / 48);
  d.speed->setTickPosition(QSlider::TicksBelow);
  d.speed->setCustomTitleOffsets(16, 10);
  sliders_[isPreview ? PlayerSliderId::kPreviewSpeed : PlayerSliderId::kProgramSpeed] = d.speed;
  // valueChanged also fires for changes that do not come from a drag. The test for a held knob
  // lets only the operator's drag reach the controller.
  connect(d.speed, &QSlider::valueChanged, this, [this, isPreview](int v) {
    if (decks_[isPreview ? 0 : 1].speed->isSliderDown()) controller_.playSpeedSlider(isPreview, v);
  });
  speedRow->addWidget(d.speed, 1);
  // The value editors' clear button's size (25 x 23).
  d.clearSpeed = tagButton<HudButton>("x", isPreview ? 17 : 28, deck);
  d.clearSpeed->setFixedSize(25, 23);
  speedRow->addWidget(d.clearSpeed);
  v->addWidget(speedRowView);
  // The rows above the panel holder, from which deckHeaderHeight adds up the height. A row added
  // to the deck must be listed here as well, or the deck row is planned too low.
  d.header = {d.title, d.clipName, d.scrubRow, speedRowView};
  if (!isPreview) {
    auto* audioRow = new QWidget;
    auto* audio = new QHBoxLayout(audioRow);
    audio->setContentsMargins(0, 0, 0, 0);
    meter_ = new PlayerAudioLevelView;
    meter_->setFixedHeight(8);
    audio->addWidget(meter_, 1);
    mute_ = tagButton<HudButton>("Mute", 29, deck);
    StyleButton(mute_, NeutralColor(), Qt::red);
    audio->addWidget(mute_);
    v->addWidget(audioRow);
    d.header.push_back(audioRow);
  }
  // The panel's holder scrolls only when the deck row is too low for it.
  d.holderArea = new QScrollArea;
  d.holderArea->setObjectName(isPreview ? "toPreviewFixtureHolder" : "toProgramFixtureHolder");
  d.holderArea->setFrameShape(QFrame::NoFrame);
  d.holderArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d.holderArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area must not size the holder itself: fitHolder does it, called from the event
  // filter installed on the viewport below. Otherwise the holder would shrink with the viewport
  // instead of scrolling.
  d.holderArea->setWidgetResizable(false);
  d.holderArea->setMinimumHeight(1);
  d.holderArea->viewport()->setAutoFillBackground(false);
  d.fixtureHolder = new QWidget;
  d.fixtureHolder->setObjectName(isPreview ? "toPreviewFixtureSuperview" : "toProgramFixtureSuperview");
  d.fixtureHolder->setAutoFillBackground(false);
  d.holderArea->setWidget(d.fixtureHolder);
  d.fixtureHolder->resize(d.fixtureHolder->width(), kDeckHolderContentHeight);
  d.holderArea->viewport()->installEventFilter(this);
  // A holder of a new size scrolls to its panel again.
  connect(d.holderArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this, isPreview](int, int maximum) {
            const Deck& deck = decks_[isPreview ? 0 : 1];
            // Puts the panel's top at the upper edge if the range allows it. Take a holder 300
            // high with a panel of 200: a viewport of 150 has a maximum of 150, so the value is
            // 100 and the panel starts at the top. A viewport of 250 has a maximum of 50, the
            // value stops there, and the whole panel is in view.
            deck.holderArea->verticalScrollBar()->setValue(
                std::min(maximum, deck.fixtureHolder->height() - kDeckPanelHeight));
          });
  v->addWidget(d.holderArea, 1);
  // A deck without a scene keeps its rows at the top, their own height.
  v->addStretch(0);
  // Both stay hidden until setDeckShown brings the deck up.
  d.holderArea->hide();
  d.scrubRow->hide();
  return deck;
}

QWidget* ZeloPlayerWindow::buildCentre() {
  auto* centre = new QWidget;
  centre->setFixedWidth(250);
  auto* v = new QVBoxLayout(centre);
  v->setContentsMargins(2, 2, 2, 2);
  // Each centre slider is filed under its id here, which is how the setters for value, title and
  // visibility find it.
  auto titled = [this](PlayerSliderId id, int min, int max, QWidget* parent) {
    auto* s = new PlayerTitledSlider(parent);
    s->setRange(min, max);
    s->setCustomTitleOffsets(10, 10);
    sliders_[id] = s;
    return s;
  };
  // A group's hover frame and its button.
  auto group = [this, v](PlayerHighlightView*& frame, const QColor& colour, const char* title, int tag,
                         const QColor& outline) {
    // frame refers to the window's own member, so takeGroup_ and killGroup_ are set by this call.
    // It must come before the sliders that take them as parent. The returned layout lets the
    // caller add those sliders below the button.
    frame = new PlayerHighlightView;
    frame->setMouseInsideHighlightColor(Blend(colour, 0.87, TextFill()));
    auto* layout = new QVBoxLayout(frame);
    auto* button = tagButton<ActionOnMouseDownButton>(title, tag, frame);
    StyleButton(button, colour, outline);
    layout->addWidget(button);
    v->addWidget(frame);
    return layout;
  };
  QVBoxLayout* take = group(takeGroup_, TakeColor(), "TAKE", 1, Qt::green);
  auto* takeFade = titled(PlayerSliderId::kTakeFadeOut, 0, 255, takeGroup_);
  connect(takeFade, &QSlider::sliderMoved, this, [this](int v) { controller_.takeFadeOutTimeSlider(v); });
  take->addWidget(takeFade);
  // The range is signed, and the value goes to the controller with its sign; the two fade-out
  // sliders run from 0 to 255.
  auto* xfade = titled(PlayerSliderId::kTakeXfadeOrDelay, -255, 255, takeGroup_);
  connect(xfade, &QSlider::sliderMoved, this, [this](int v) { controller_.takeSlider(v); });
  take->addWidget(xfade);
  QVBoxLayout* kill = group(killGroup_, ProgramColor(), "KILL", 2, Qt::red);
  auto* killFade = titled(PlayerSliderId::kKillFadeOut, 0, 255, killGroup_);
  connect(killFade, &QSlider::sliderMoved, this, [this](int v) { controller_.killFadeOutTimeSlider(v); });
  kill->addWidget(killFade);
  // Go-to buttons.
  auto* gotos = new QHBoxLayout;
  const std::pair<const char*, int> gotoButtons[] = {{"-10s", 3}, {"-20s", 4}, {"-30s", 5}, {"In", 6}};
  for (const auto& [text, tag] : gotoButtons) {
    auto* b = tagButton<ActionOnMouseDownButton>(text, tag, centre);
    StyleButton(b, NeutralColor(), QColor());
    gotos->addWidget(b);
  }
  v->addLayout(gotos);
  // Override group.
  overrideGroup_ = new PlayerHighlightView;
  overrideGroup_->setMouseInsideHighlightColor(Blend(ProgramColor(), 0.87, TextFill()));
  auto* over = new QVBoxLayout(overrideGroup_);
  overrideOptions_ = new HudSegmentedControl(overrideGroup_);
  overrideOptions_->setObjectName("toOverrideOptions");
  overrideOptions_->setSegments({"loop", "freeze", "link"});
  overrideGroup_->setSegmentedControl(overrideOptions_);
  // This reports the operator's choice. setOverrideSegment blocks the control's signals, so a
  // segment set by the controller does not come back through here.
  connect(overrideOptions_, &HudSegmentedControl::segmentSelected, this,
          [this](int segment) { controller_.overrideOptions(segment); });
  over->addWidget(overrideOptions_, 0, Qt::AlignHCenter);
  auto* overrideSlider = titled(PlayerSliderId::kOverride, -255, 255, overrideGroup_);
  connect(overrideSlider, &QSlider::sliderMoved, this, [this](int v) { controller_.overrideSlider(v); });
  over->addWidget(overrideSlider);
  v->addWidget(overrideGroup_);
  v->addStretch(1);
  return centre;
}

// ---- Placement ----

void ZeloPlayerWindow::embedSceneList(QWidget* scenes) {
  if (!scenes) return;
  // Remembered so that the destructor can detach the view instead of deleting it.
  embedded_.push_back(scenes);
  scenes->setParent(scenesArea_);
  scenesArea_->layout()->addWidget(scenes);
  // Changing the parent hides a widget, so it has to be shown again.
  scenes->show();
}

void ZeloPlayerWindow::embedTimecodePanel(QWidget* panel) {
  if (!panel) return;
  embedded_.push_back(panel);
  panel->setParent(timecodeArea_);
  timecodeArea_->layout()->addWidget(panel);
  panel->show();
  relayout();
}

namespace {

// Return, Enter and Escape typed into a text field belong to the field (a
// search's Return, an edit's Escape), not to the Playback menu's Take and
// Kill: the field takes the key before the menu's shortcut does.
class TextFieldKeysFirst : public QObject {
 public:
  using QObject::QObject;
  // Before a key triggers a shortcut, Qt offers it to the focus widget as a ShortcutOverride.
  // Accepting that event makes Qt deliver an ordinary key press instead. The filter still returns
  // false, so the widget itself sees the event too.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    if (IsTextFieldKey(*static_cast<QKeyEvent*>(event))) event->accept();
    return false;
  }
};

}  // namespace

bool IsTextFieldKey(const QKeyEvent& key) {
  // Only the bare keys count. The keypad flag is masked out because Enter on the numeric keypad
  // carries it; with Shift, Alt or another modifier the key is not the field's. The answer depends
  // on the widget that has the focus, not on the one the event was sent to.
  const int k = key.key();
  if ((k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Escape) ||
      (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  QWidget* focus = QApplication::focusWidget();
  return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
         qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
}

QMenu* ZeloPlayerWindow::installPlaybackMenu(QMenuBar* bar) {
  // The menu is made once. Further calls return the same menu, so neither the actions nor the
  // application-wide key filter are added twice.
  if (!bar || playbackMenu_) return playbackMenu_;
  playbackMenu_ = new QMenu("Playback", bar);
  playbackMenu_->setObjectName("toPlaybackMenu");
  auto add = [this](const QString& title, int tag, const QKeySequence& key) {
    QAction* a = playbackMenu_->addAction(title);
    a->setData(tag);
    a->setShortcut(key);
    connect(a, &QAction::triggered, this, [this, tag] { controller_.actionProc(tag); });
    addAction(a);  // the shortcut works in the player window as well
    return a;
  };
  // Installed on the application, since the focus may be in a text field of any window. The filter
  // is a child of the menu and goes away with it.
  qApp->installEventFilter(new TextFieldKeysFirst(playbackMenu_));
  add("Take", 1, QKeySequence(Qt::Key_Return));
  add("Kill", 2, QKeySequence(Qt::Key_Escape));
  playbackMenu_->addSeparator();
  // Option is Alt, Control is Meta (the Command key is Control).
  add("Preview Toggle Play/Pause", 12, QKeySequence(Qt::ALT | Qt::Key_Space));
  add("Preview Bump Left", 15, QKeySequence(Qt::ALT | Qt::Key_Left));
  add("Preview Bump Right", 16, QKeySequence(Qt::ALT | Qt::Key_Right));
  add("Program Toggle Play/Pause", 23, QKeySequence(Qt::META | Qt::ALT | Qt::Key_Space));
  add("Program Bump Left", 26, QKeySequence(Qt::META | Qt::ALT | Qt::Key_Left));
  add("Program Bump Right", 27, QKeySequence(Qt::META | Qt::ALT | Qt::Key_Right));
  // Keys 1 to 9 send tags 32 to 40. Key 0 sends 31 and the period 41, so the tags run without a
  // gap from 31 to 41.
  for (int n = 1; n <= 9; ++n)
    add(QString("Preview Clip #%1").arg(n), 31 + n, QKeySequence(QString::number(n)));
  add("Preview Clip #0", 31, QKeySequence(Qt::Key_0));
  add("Preview Clip '.'", 41, QKeySequence(Qt::Key_Period));
  const QList<QAction*> menus = bar->actions();
  // insertMenu needs an action to stand before. A bar with too few menus gets this one at its end.
  if (menus.size() > kPlaybackMenuIndex)
    bar->insertMenu(menus[kPlaybackMenuIndex], playbackMenu_);
  else
    bar->addMenu(playbackMenu_);
  return playbackMenu_;
}

// Puts both decks back into the state buildDeck left them in, without panel and scrub row.
void ZeloPlayerWindow::finishLoadingShowData() {
  for (bool preview : {true, false}) {
    decks_[preview ? 0 : 1].holderArea->hide();
    decks_[preview ? 0 : 1].scrubRow->hide();
  }
}

int ZeloPlayerWindow::deckHeaderHeight() const {
  // Takes the taller of the two decks, so both fit the same row. Spacing is counted once per row,
  // which includes the gap between the last row and the panel holder: the preview deck has four
  // rows and gets 2 + 2 for its margins and 4 * 3 for spacing, 16 in all, before the rows
  // themselves.
  int most = 0;
  for (const Deck& d : decks_) {
    const QLayout* v = d.column->layout();
    const QMargins m = v->contentsMargins();
    int h = m.top() + m.bottom() + v->spacing() * static_cast<int>(d.header.size());
    // Hidden rows count as shown: the row keeps its height when a deck
    // gets a scene.
    for (const QWidget* w : d.header)
      h += std::max({w->sizeHint().height(), w->minimumHeight(), w->fontMetrics().height()});
    most = std::max(most, h);
  }
  const QMargins row = deckRow_->layout()->contentsMargins();
  return most + row.top() + row.bottom();
}

// Gives the holder the viewport's width and at least its full content height; a taller viewport
// stretches it. Resizing only on a real change avoids needless resize events to the panel.
void ZeloPlayerWindow::fitHolder(Deck& d) {
  const QSize view = d.holderArea->viewport()->size();
  const QSize content(view.width(), std::max(view.height(), kDeckHolderContentHeight));
  // In a lower holder the panel's top stays in view, or all of the panel
  // when it fits, the thumbnail above it one scroll away (the scroll bar's
  // new range scrolls there).
  if (d.fixtureHolder->size() != content) d.fixtureHolder->resize(content);
}

void ZeloPlayerWindow::placePanel(Deck& d) {
  fitHolder(d);
  // A hidden widget receives its resize event only when it is shown, so the nudge below would have
  // no effect now.
  if (!d.fixtureHolder->isVisible()) return;
  // The panel places itself and its thumbnail on a change of its holder's
  // size, and a panel attached since has seen none.
  const QSize s = d.fixtureHolder->size();
  // One pixel up and back again makes the holder send two resize events and end at the size it
  // had.
  d.fixtureHolder->resize(s.width(), s.height() + 1);
  d.fixtureHolder->resize(s);
}

bool ZeloPlayerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The events are only observed and then go on to the base class. The null test matters while the
  // window is being built: the first deck's viewport is already watched when the second deck has
  // no holder yet.
  if (event->type() == QEvent::Resize)
    for (Deck& d : decks_)
      if (d.holderArea && watched == d.holderArea->viewport()) fitHolder(d);
  return ZeloHudWindow::eventFilter(watched, event);
}

// ---- The preview of the mixes ----

QRect ZeloPlayerWindow::previewBoxInWindow() const {
  // The picture sits 2 pixels inside the box on each side, so a box 640 wide leaves 636. The
  // height is the one updateOpenGLViewFrame stored last, so that has to be computed before this is
  // called.
  const QPoint origin = previsBox_->mapTo(this, QPoint(2, 2));
  return QRect(origin, QSize(std::max(0, previsBox_->width() - 4), previewHeight_));
}

// May be called again with another view: the pointers, the frame and the window's visibility are
// handled on each call, while the mix layout and the timer are set up on the first one only.
void ZeloPlayerWindow::setOpenGLView(QWindow* view, QWindow* childWindow, const QRect& frame) {
  view_ = view;
  childWindow_ = childWindow;
  if (frame.isValid()) setGeometry(frame);
  updateOpenGLViewFrame();
  show();
  raise();
  activateWindow();
  if (windowSetupDone_) return;
  // Set before the layout is assigned, so a nested call stops at the test above. From here on
  // moveEvent also updates the preview's frame.
  windowSetupDone_ = true;
  LogPrintf("player window: preview attached\n");
  assignProgramScreen();
  if (!timer_) {
    controller_.setUpdateTimerCountdown(-1);
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(kTimerMs);
    connect(timer_.get(), &QTimer::timeout, this, [this] { controller_.periodicUpdate(); });
    timer_->start();
  }
}

// Forgets the two windows without deleting them, and updateOpenGLViewFrame then passes over them.
// The timer and the setup flag are left alone, so a view attached later is placed without a new
// default layout.
void ZeloPlayerWindow::cleanup() {
  view_ = nullptr;
  childWindow_ = nullptr;
}

void ZeloPlayerWindow::assignProgramScreen() {
  // Turns a call made while the mixes are being changed into a no-op. The flag is cleared before
  // the early return below, so a run without a layout does not block the next one.
  if (assigning_) return;
  assigning_ = true;
  // Held by value, because the environment it is taken from is a temporary.
  const Value environment = ZvOutputsIFDEFs::fetchGraphicsEnvironment(true)["displays"];
  uint32_t screen = 0;
  // The display that holds the player window's centre.
  const QPoint centre = geometry().center();
  const Value& displays = environment;
  for (size_t i = 0; displays.isArray() && i < displays.size(); ++i) {
    const MixRect b = RectFromText(displays[i]["display_bounds"]);
    // Left and top edges belong to a display, right and bottom edges do not: with displays at 0 to
    // 1920 and 1920 to 3840, a centre at x = 1920 counts for the second only. If displays overlap,
    // the last match wins; if none matches, screen stays 0.
    if (centre.x() >= b.x && centre.x() < b.maxX() && centre.y() >= b.y && centre.y() < b.maxY())
      screen = static_cast<uint32_t>(displays[i]["CGDisplayID"].uintValue(0));
  }
  const ProgramScreenResult r =
      AssignProgramScreen(MixRectangles::shared(), displays, screen, choices_ ? choices_() : ProgramScreenChoices{});
  assigning_ = false;
  if (!r.apply) return;
  // Where the layout put the mixes, for whoever reads the log.
  std::string placed;
  for (int index : {1, 2, 3, 4, 30, 31, 32, 33, 42}) {
    const std::shared_ptr<MixRectangle> m = MixRectangles::shared().mixRectangleAtIndex(index);
    if (!m) continue;
    char name[8];
    std::snprintf(name, sizeof name, "%03d ", index);
    placed += (placed.empty() ? "" : ", ") + std::string(name) + RectText(m->rect());
  }
  const std::shared_ptr<MixRectangle> surface = MixRectangles::shared().mixRectangleAtIndex(0);
  LogPrintf("player window: default mix layout on %zu display(s): %s; global surface %s\n",
            displays.isArray() ? displays.size() : size_t{0}, placed.c_str(),
            surface ? RectText(surface->rect()).c_str() : "none");
  // An update of the mixes is still running, so the configuration follows 500 ms later. The timer
  // is bound to this window and does not fire once the window is gone.
  if (r.delayed) {
    QTimer::singleShot(static_cast<int>(kDelayedUpdateSeconds * 1000), this,
                       [this] { delayedUpdateConfiguration(true); });
  } else {
    delayedUpdateConfiguration(true);
  }
}

void ZeloPlayerWindow::delayedUpdateConfiguration(bool fullScreen) {
  // Without a handler the layout stays in the mixes and nothing more is done here.
  if (applyConfiguration_) applyConfiguration_(fullScreen);
}

// Lays the window out from the bottom up: the decks and the preview box stand on the lower edge,
// the timecode strip 2 pixels above them, and the scene list gets what remains. The deck header
// height is measured anew each time, so changed fonts or rows are taken into account.
void ZeloPlayerWindow::relayout() {
  QWidget* content = contentView();
  const int w = content->width(), h = content->height();
  const PlayerRows rows =
      ComputePlayerRows(w, h, w - 2 * kPrevisMargin, kTimecodeHeight + 2 + kBoxBottomMargin, deckHeaderHeight());
  deckRowHeight_ = rows.deckRow;
  boxHeight_ = rows.boxHeight;
  // Limited to the content's height, so the block does not start above the window's top edge.
  const int middleHeight = std::min(h, deckRowHeight_ + boxHeight_ + kBoxBottomMargin);
  middle_->setGeometry(0, h - middleHeight, w, middleHeight);
  deckRow_->setGeometry(0, 0, w, deckRowHeight_);
  previsBox_->setGeometry((w - rows.boxWidth) / 2, deckRowHeight_, rows.boxWidth, boxHeight_);
  // With middle_ at y = 300 the strip starts at 300 - 2 - 34 = 264, and the scene list is 264
  // high. In a very low window both tops stop at 0.
  const int timecodeTop = std::max(0, middle_->y() - 2 - kTimecodeHeight);
  timecodeArea_->setGeometry(0, timecodeTop, w, kTimecodeHeight);
  scenesArea_->setGeometry(0, 0, w, timecodeTop);
}

void ZeloPlayerWindow::updateOpenGLViewFrame() {
  // The order matters: relayout sets the sizes the preview layout is computed from, and
  // previewHeight_ must be stored before previewBoxInWindow reads it.
  relayout();
  const PreviewLayout l = ComputePreviewLayout(middle_->height(), deckRowHeight_, previsBox_->width());
  previewHeight_ = static_cast<int>(l.previewHeight);
  const QRect box = previewBoxInWindow();
  const QSize size(l.previewWidth, previewHeight_);
  if (view_) {
    // A view inside a parent window is placed by coordinates within the window. One without a
    // parent has no such position, so only its size is set.
    if (view_->parent())
      view_->setGeometry(QRect(box.topLeft(), size));
    else
      view_->resize(size);
  }
  if (childWindow_) {
    // The child window is placed in screen coordinates, hence the window's own corner is added to
    // the box. It is asked to redraw even if its geometry stays the same.
    childWindow_->setGeometry(QRect(geometry().topLeft() + box.topLeft(), size));
    childWindow_->requestUpdate();
  }
}

void ZeloPlayerWindow::resizeEvent(QResizeEvent* event) {
  ZeloHudWindow::resizeEvent(event);
  updateOpenGLViewFrame();
}

void ZeloPlayerWindow::moveEvent(QMoveEvent* event) {
  ZeloHudWindow::moveEvent(event);
  // The child window does not move along by itself, so it is placed again after a move. Before the
  // first attachment there is nothing to follow.
  if (windowSetupDone_) updateOpenGLViewFrame();
}

// ---- PlayerWindowView ----

void ZeloPlayerWindow::setProgressText(bool isPreview, bool right, const std::string& text,
                                       const EndOfClipWarning& warning) {
  timeField(isPreview, right)->setTime(QString::fromStdString(text), warning);
}

void ZeloPlayerWindow::setScrubValue(bool isPreview, int32_t dmx) {
  PlayerSlider* s = scrubSlider(isPreview);
  if (s->isSliderDown()) return;  // the operator holds the knob
  // Keeps the slider from announcing a position that was set by code.
  const QSignalBlocker quiet(s);
  s->setValue(dmx);
}

bool ZeloPlayerWindow::setScrubInFrame(bool isPreview, int32_t dmx) {
  return scrubSlider(isPreview)->setInFrameDMX(dmx);
}

bool ZeloPlayerWindow::setScrubOutFrame(bool isPreview, int32_t dmx) {
  return scrubSlider(isPreview)->setOutFrameDMX(dmx);
}

void ZeloPlayerWindow::hideInFrame(bool isPreview, bool hide) {
  scrubSlider(isPreview)->hideInFrame(hide);
}

void ZeloPlayerWindow::setPreviewTitle(const std::string& text, int pointSize, bool typing) {
  QLabel* t = title(true);
  t->setText(QString::fromStdString(text));
  // While a number is being typed the background moves a tenth of the way to white: a base of (40,
  // 90, 40) becomes about (62, 107, 62).
  SetLabelBackground(t, typing ? Blend(PreviewColor(), 0.1, Qt::white) : PreviewColor(), pointSize);
}

std::string ZeloPlayerWindow::previewTitle() const {
  return title(true)->text().toStdString();
}

// No name hides the label, while an empty name shows it blank. deckHeaderHeight counts the label
// in both cases, so the deck row does not jump.
void ZeloPlayerWindow::setClipName(bool isPreview, const std::optional<std::string>& name) {
  QLabel* l = clipName(isPreview);
  l->setText(name ? QString::fromStdString(*name) : QString());
  l->setVisible(name.has_value());
}

// Asks whether the holder was hidden explicitly. isVisible would also be false while the window
// itself is not shown, and the deck would then seem closed.
bool ZeloPlayerWindow::deckShown(bool isPreview) const {
  return !fixtureHolderArea(isPreview)->isHidden();
}

void ZeloPlayerWindow::setDeckShown(bool isPreview, bool shown) {
  Deck& d = decks_[isPreview ? 0 : 1];
  // Has to be read before setVisible changes it. The panel is placed only when the deck goes from
  // hidden to shown, not on repeated calls.
  const bool showing = shown && d.holderArea->isHidden();
  d.holderArea->setVisible(shown);
  d.scrubRow->setVisible(shown);
  if (showing) {
    // Laid out at once, so the panel finds its place before it is drawn.
    d.column->layout()->activate();
    placePanel(d);
  }
}

bool ZeloPlayerWindow::overrideGroupShown() const {
  return !overrideGroup_->isHidden();
}

void ZeloPlayerWindow::setOverrideGroupShown(bool shown) {
  overrideGroup_->setVisible(shown);
}

int ZeloPlayerWindow::overrideSegment() const {
  return overrideOptions_->selectedSegment();
}

void ZeloPlayerWindow::setOverrideSegment(int segment) {
  const QSignalBlocker quiet(overrideOptions_);
  overrideOptions_->setSelectedSegment(segment);
}

void ZeloPlayerWindow::setSliderShown(PlayerSliderId id, bool shown) {
  if (PlayerTitledSlider* s = slider(id)) s->setVisible(shown);
}

void ZeloPlayerWindow::setSliderValue(PlayerSliderId id, int32_t value) {
  if (PlayerTitledSlider* s = slider(id)) {
    // The speed sliders report through valueChanged, so the block keeps a value from the
    // controller from returning to it.
    const QSignalBlocker quiet(s);
    s->setValue(value);
  }
}

void ZeloPlayerWindow::setSliderTitle(PlayerSliderId id, const std::string& title, const std::string& toolTip) {
  PlayerTitledSlider* s = slider(id);
  if (!s) return;
  s->setCustomTitle(QString::fromStdString(title));
  // An empty tool tip leaves the one set before.
  if (!toolTip.empty()) s->setToolTip(QString::fromStdString(toolTip));
}

// The button can be pressed only while it is marked; the property keeps the state for reading it
// back.
void ZeloPlayerWindow::setClearPlaySpeedMarked(bool isPreview, bool marked) {
  HudButton* b = clearPlaySpeedButton(isPreview);
  b->setProperty("marked", marked);
  b->setEnabled(marked);
}

void ZeloPlayerWindow::setMuteLook(bool muted) {
  // The look alone changes here: the fill switches between the program colour and neutral, the red
  // outline stays.
  StyleButton(mute_, muted ? ProgramColor() : NeutralColor(), Qt::red);
  mute_->setProperty("muted", muted);
}

void ZeloPlayerWindow::setAudioLevel(float db) {
  meter_->setLevel(db);
}

void ZeloPlayerWindow::showStatusText(const std::string& text, PlayerStatusColor color) {
  // An installed sink replaces the status line altogether and receives the colour as a value to
  // interpret itself.
  if (statusSink_) {
    statusSink_(text, color);
    return;
  }
  const QString t = QString::fromStdString(text);
  switch (color) {
    case PlayerStatusColor::kGreen: ShowStatusText(StatusText::colored(t, QColor(0, 255, 0))); break;
    case PlayerStatusColor::kRed: ShowStatusText(StatusText::colored(t, StatusLine::kErrorColor)); break;
    case PlayerStatusColor::kDefault: ShowStatusText(StatusText::plain(t)); break;
  }
}

// Waits without freezing the window: timers, painting and input go on inside the nested loop.
// Because of that, periodicUpdate and button actions can run before this returns, and callers must
// expect changed state. 0.5 waits 500 ms.
void ZeloPlayerWindow::runEventLoopFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

bool ZeloPlayerWindow::isTracking() const {
  // True for any mouse button held in the application, not just for a drag in this window.
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

bool ZeloPlayerWindow::shiftHeld() const {
  // Asks the system for the keys held at this moment, not for the state at the last event
  // received.
  return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

bool ZeloPlayerWindow::commandHeld() const {
  // On macOS Qt reports the Command key as ControlModifier, so this is the flag to test.
  return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

}  // namespace zelo
