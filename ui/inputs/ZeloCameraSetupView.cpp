/*
 * Shows a camera's settings as widgets and turns the operator's changes into reports to the
 * panel's owner. Settings come in through setDictionary, the setup rules work them into state_,
 * and syncControls copies that state to the widgets. A change goes the other way: actionProc
 * stores the widget's value in state_, asks the rules whether it counts and, if so, report calls
 * the owner. The preview pop-over has a cycle of its own, in which the borrowed preview widget
 * must be taken out before the pop-over is deleted.
 */
#include "ui/inputs/ZeloCameraSetupView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "core/LogPrintf.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"

namespace zelo {
namespace {

constexpr int kPanelWidth = 360;
constexpr int kPanelHeight = 196;
const QColor kYellow(255, 255, 0);

// Replaces all items, then selects by position; a selected value of -1 leaves no item current.
// Each item's tag is kept as its data, so an item can be found whatever its title says.
void Fill(QComboBox* box, const CameraPopup& popup) {
  box->clear();
  for (const CameraPopupItem& item : popup.items)
    box->addItem(QString::fromStdString(item.title), QVariant::fromValue<qlonglong>(item.tag));
  box->setCurrentIndex(popup.selected);
  box->setVisible(!popup.hidden);
}

}  // namespace

ZeloCameraSetupView::ZeloCameraSetupView(QWidget* parent, Services services)
    : CameraSettingsPanel(parent), services_(std::move(services)) {
  resize(kPanelWidth, kPanelHeight);
  // Gives a control its parent, its object name, by which it can be looked up, and its tag, which
  // the signal handlers pass to actionProc. Labels and the preview button have tag 0, as they do
  // not go through actionProc.
  auto place = [this](QWidget* w, const char* name, int tag, int x, int y, int width, int height = 22) {
    w->setParent(this);
    w->setObjectName(name);
    w->setProperty("tag", tag);
    w->setGeometry(x, y, width, height);
    return w;
  };
  titleText_ = new QLabel;
  place(titleText_, "toTitleText", 0, 8, 4, 300);
  closeButton_ = new HudButton(QStringLiteral("\u2715"));
  place(closeButton_, "closeButton", kCameraTagClose, kPanelWidth - 28, 4, 22);
  apiButton_ = new HudPopUpButton;
  place(apiButton_, "APIButton", kCameraTagSourceType, 8, 30, 140);
  statusText_ = new QLabel;
  place(statusText_, "toStatusText", 0, 156, 30, kPanelWidth - 164);
  avfSourceList_ = new HudPopUpButton;
  place(avfSourceList_, "avfSourceList", kCameraTagCaptureDevice, 8, 58, kPanelWidth - 16);
  // The card list takes the same place as the capture device list, and the 4K box below shares its
  // place with the colour format. The hidden flags in the state decide which of them is seen.
  cardNumber_ = new HudPopUpButton;
  place(cardNumber_, "cardNumber", kCameraTagCard, 8, 58, 160);
  modeButton_ = new HudPopUpButton;
  place(modeButton_, "modeButton", kCameraTagMode, 176, 58, kPanelWidth - 184);
  colorFormat_ = new HudPopUpButton;
  place(colorFormat_, "colorFormat", kCameraTagColorFormat, 8, 86, 160);
  avf4kCheckbox_ = new HudCheckBox(QStringLiteral("4K"));
  place(avf4kCheckbox_, "avf4kCheckbox", kCameraTag4K, 8, 86, 80);
  showSubstitute_ = new HudCheckBox(QStringLiteral("Substitute"));
  place(showSubstitute_, "showSubstitute", kCameraTagShowSubstitute, 8, 114, 110);
  substitutePath_ = new QLineEdit;
  place(substitutePath_, "substitutePath", kCameraTagSubstitutePath, 120, 114, kPanelWidth - 128);
  previewButton_ = new HudButton(QStringLiteral("Preview"));
  place(previewButton_, "previewButton", 0, 8, 150, 90);

  // The controls report through actionProc, the preview button opens the
  // pop-over; changes made while the controls are being filled are not the
  // operator's.
  connect(closeButton_, &QPushButton::clicked, this, [this] { actionProc(kCameraTagClose); });
  connect(previewButton_, &QPushButton::clicked, this, [this] { popupPreview(); });
  for (HudPopUpButton* box : {apiButton_, avfSourceList_, cardNumber_, modeButton_, colorFormat_}) {
    // activated is sent only for a choice by the operator, and also when the current item is
    // chosen again, which currentIndexChanged would miss.
    connect(box, QOverload<int>::of(&QComboBox::activated), this, [this, box](int) {
      if (!syncing_) actionProc(box->property("tag").toInt());
    });
  }
  for (QCheckBox* box : {showSubstitute_, avf4kCheckbox_})
    connect(box, &QCheckBox::clicked, this, [this, box](bool) {
      if (!syncing_) actionProc(box->property("tag").toInt());
    });
  connect(substitutePath_, &QLineEdit::editingFinished, this, [this] {
    if (!syncing_) actionProc(kCameraTagSubstitutePath);
  });
  previewButton_->show();
  previewButton_->setEnabled(true);

  // Without a history service the rules get an empty Value.
  AwakeCameraSetup(state_, services_.decklinkHistory ? services_.decklinkHistory() : Value());
  syncControls();
}

ZeloCameraSetupView::~ZeloCameraSetupView() {
  if (popover_) {
    QWidget* p = popover_;
    // With popover_ cleared, the destroyed signal sent by the delete below finds no match in
    // popoverDidClose and returns. The previews are therefore released here, once.
    popover_ = nullptr;  // no close notice of our own any more
    if (QWidget* content = popoverContent(); content && content->parent() == p) {
      content->hide();
      // The preview widget is the owner's. It is left without a parent, because as a child of the
      // pop-over or of this panel it would be deleted along with them.
      content->setParent(nullptr);
    }
    delete p;
    if (services_.releasePreviews) services_.releasePreviews();
  }
  setPreviewController(nullptr);
}

void ZeloCameraSetupView::setTitle(const std::string& title) {
  title_ = title;
  titleText_->setText(QString::fromStdString(title));
}

void ZeloCameraSetupView::setDictionary(const Value& settings) {
  // Loading settings only updates state_ and the widgets; nothing is reported back to the owner.
  SetCameraSetupDictionary(state_, settings, services_.decklinkHistory ? services_.decklinkHistory() : Value());
  syncControls();
  update();
}

void ZeloCameraSetupView::adjustForType(const std::string& type) {
  AdjustCameraSetupForType(state_, type);
  syncControls();
}

void ZeloCameraSetupView::syncControls() {
  // While this is set, the handlers of the pop-ups, check boxes and path field ignore signals, so
  // that filling them cannot come back as a report.
  syncing_ = true;
  Fill(apiButton_, state_.api);
  // The source type stays visible even if the rules mark it hidden, since it is the way to another
  // source.
  apiButton_->show();
  Fill(avfSourceList_, state_.avfSources);
  Fill(cardNumber_, state_.cards);
  Fill(modeButton_, state_.modes);
  Fill(colorFormat_, state_.colorFormat);
  modeButton_->setAttributedColor(state_.modeYellow ? std::optional<QColor>(kYellow) : std::nullopt);
  avf4kCheckbox_->setChecked(state_.avf4kChecked);
  avf4kCheckbox_->setVisible(!state_.avf4kHidden);
  showSubstitute_->setChecked(state_.showSubstitute);
  substitutePath_->setText(QString::fromStdString(state_.substitutePath));
  statusText_->setText(QString::fromStdString(state_.statusText));
  QPalette palette = statusText_->palette();
  palette.setColor(QPalette::WindowText, state_.statusColour == CameraStatusColour::Yellow
                                             ? kYellow
                                             : ToQColor(Color::dimTextColor()));
  statusText_->setPalette(palette);
  syncing_ = false;
}

// Handles one control's change, named by its tag. Closing only animates and leaves the settings
// alone; an unknown tag does nothing.
void ZeloCameraSetupView::actionProc(int tag) {
  if (tag == kCameraTagClose) {
    // The panel shrinks into the strip it was revealed from: a buttonRect_ of {{0, 50}, {360, 1}}
    // becomes {{0, 50}, {360, 0}}.
    buttonRect_.setHeight(0);
    animateFrom(geometry(), buttonRect_);
    return;
  }
  // The control's new state into the rules' state.
  switch (tag) {
    case kCameraTagSourceType: state_.api.selected = apiButton_->currentIndex(); break;
    case kCameraTagCard: state_.cards.selected = cardNumber_->currentIndex(); break;
    case kCameraTagCaptureDevice: state_.avfSources.selected = avfSourceList_->currentIndex(); break;
    case kCameraTagMode: state_.modes.selected = modeButton_->currentIndex(); break;
    case kCameraTagColorFormat: state_.colorFormat.selected = colorFormat_->currentIndex(); break;
    case kCameraTagShowSubstitute: state_.showSubstitute = showSubstitute_->isChecked(); break;
    case kCameraTag4K: state_.avf4kChecked = avf4kCheckbox_->isChecked(); break;
    case kCameraTagSubstitutePath: state_.substitutePath = substitutePath_->text().toStdString(); break;
    default: return;
  }
  // The rules return false for a change that is not to be reported, such as leaving the path field
  // with the same text.
  if (!CameraSetupAction(state_, tag)) return;
  // A new source type changes which controls are shown and what they list, so the widgets are
  // filled again before the owner hears of it.
  if (tag == kCameraTagSourceType) syncControls();
  report();
}

void ZeloCameraSetupView::report() {
  // On the main thread the owner is called at once: a queued call that we
  // waited for would never run.
  if (!qApp || QThread::currentThread() == qApp->thread()) {
    sendAction();
    return;
  }
  // From another thread the call is queued to the panel's thread and waited for, so report returns
  // only after the owner has been called.
  QMetaObject::invokeMethod(this, [this] { sendAction(); }, Qt::BlockingQueuedConnection);
}

std::string ZeloCameraSetupView::RectText(const QRect& r) {
  // Four ints of at most 11 characters, 12 characters of punctuation and the closing zero make 57,
  // so 96 is enough.
  char text[96];
  std::snprintf(text, sizeof text, "{{%d, %d}, {%d, %d}}", r.x(), r.y(), r.width(), r.height());
  return text;
}

void ZeloCameraSetupView::animateFrom(const QRect& from, const QRect& to) {
  LogPrintf("animateFrom %s to %s\n", RectText(from).c_str(), RectText(to).c_str());
  auto* animation = new QPropertyAnimation(this, "geometry", this);
  animation->setDuration(kAnimationMs);
  animation->setStartValue(from);
  animation->setEndValue(to);
  // The animation deletes itself when it ends; as a child of the panel it also goes if the panel
  // is destroyed first.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZeloCameraSetupView::revealFromRect(const QRect& button, const QRect& panel) {
  // The strip is one pixel high, as wide as the panel and level with the button's middle: a button
  // at y 40 with height 20 gives y 50. It is kept for the closing animation.
  buttonRect_ = QRect(panel.x(), button.y() + button.height() / 2, panel.width(), 1);
  // The panel takes the strip's geometry before show, so it does not appear at full size first.
  setGeometry(buttonRect_);
  animateFrom(buttonRect_, panel);
  show();
}

void ZeloCameraSetupView::popupPreview() {
  // A second press closes the open pop-over. Its popover_ is cleared later, when the widget is
  // really destroyed.
  if (popover_) {
    closePopover();
    return;
  }
  const std::shared_ptr<media::VideoPreviewViewController> controller = previewController();
  if (!controller) return;
  if (services_.selectPreview) services_.selectPreview(controller.get());
  auto* popover = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
  popover->setObjectName("cameraPopover");
  popover->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(4, 4, 4, 4);
  if (QWidget* content = popoverContent()) {
    // Adding the widget to the layout makes it a child of the pop-over, which is why each way of
    // closing has to take it out again.
    layout->addWidget(content);
    content->show();
  }
  popover->resize(320, 200);
  // Beside the preview button, on its right.
  const QPoint at = previewButton_->mapToGlobal(QPoint(previewButton_->width(), 0));
  popover->move(at);
  connect(popover, &QObject::destroyed, this, [this, popover] { popoverDidClose(popover); });
  popover_ = popover;
  popover->show();
  QPointer<QWidget> shown = popover;
  QTimer::singleShot(popoverLifetimeMs_, this, [this, shown] {
    // The timer is not stopped when the pop-over closes early. The QPointer is null by then, so an
    // old timer cannot close a newer pop-over.
    if (shown && shown == popover_) closePopover();
  });
}

void ZeloCameraSetupView::closePopover() {
  QWidget* p = popover_;
  if (!p) return;
  // The preview view is the list's: it leaves the pop-over before it goes.
  if (QWidget* content = popoverContent(); content && content->parent() == p) {
    content->hide();
    // Hidden and back under the panel, the preview widget can be used for the next pop-over.
    content->setParent(this);
  }
  // close only schedules the deletion (WA_DeleteOnClose). popoverDidClose runs from the destroyed
  // signal, and that is where popover_ is cleared and the previews are released.
  p->close();
}

void ZeloCameraSetupView::popoverDidClose(QWidget* popover) {
  // Only the current pop-over counts; the destructor relies on this check.
  if (popover != popover_) return;
  popover_ = nullptr;
  if (services_.releasePreviews) services_.releasePreviews();
}

void ZeloCameraSetupView::paintEvent(QPaintEvent*) {
  if (!drawsBackground_) return;
  QPainter p(this);
  const QColor background = ToQColor(Color::defaultWindowBackgroundColor());
  p.fillRect(rect(), background);
  // For a panel of 360 by 196 the frame is 356 by 190 at (2, 1).
  const QRect frame = rect().adjusted(2, 3, -2, -3).translated(0, -2);
  p.setPen(QColor(192, 192, 192));
  p.drawRect(frame.adjusted(0, 0, -1, -1));
  // The second fill lies one pixel lower and one pixel in at each side. It paints over the bottom
  // line of the frame and leaves the top and side lines.
  p.fillRect(frame.translated(0, 1).adjusted(1, 0, -1, 0), background);
}

void InstallCameraSetupView(ZeloCameraSetupView::Services services) {
  // The factory keeps its own copy of the services and gives one to each panel it makes.
  SetCameraSettingsPanelFactory(
      [services](QWidget* parent) -> CameraSettingsPanel* { return new ZeloCameraSetupView(parent, services); });
}

}  // namespace zelo
