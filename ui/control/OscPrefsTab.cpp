/*
 * Shows the OSC settings as a form and writes user edits back through OscPrefs, which holds the
 * settings; the tab keeps no copy of its own. A control's signal goes to actionProc, which changes
 * one field and applies the whole set, and updatePrefs then reads the result back into the
 * controls. Browsing for services follows the enabled setting: found and removed services go into
 * OscPrefs first, and a queued reloadServices rebuilds the table from there. periodicUpdate is
 * called from outside and renews the status line only when its counters have moved.
 */
#include "ui/control/OscPrefsTab.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "control/ZvHotkeyMgr.h"
#include "platform/ServiceDiscovery.h"
#include "ui/control/HelpTextWindow.h"
#include "ui/toolkit/HudBox.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTableView.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"

namespace zelo {

namespace {
// Each control's signal passes one of these to actionProc, so a new control needs a tag here and a
// case there.
enum Tag {
  kTagEnable = 0,
  kTagInputPort = 1,
  kTagOutputPort = 2,
  kTagFeedbackAll = 3,
  kTagLoop = 4,
  kTagHelp = 5
};
}

OscPrefsTab::OscPrefsTab(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  enabled_ = new HudCheckBox(tr("OSC enabled"), this);
  layout->addWidget(enabled_);
  settingsBox_ = new HudBox(tr("OSC settings"), this);
  auto* form = new QFormLayout(settingsBox_);
  auto* inputPort = new HudTextField(settingsBox_);
  auto* outputPort = new HudTextField(settingsBox_);
  inputPort->setEditable(true);
  outputPort->setEditable(true);
  inputPort_ = inputPort;
  outputPort_ = outputPort;
  feedbackAll_ = new HudCheckBox(settingsBox_);
  feedbackAllLabel_ = new HudLabel(tr("Feedback all parameters"), settingsBox_);
  loopDetection_ = new HudCheckBox(tr("Feedback loop detection"), settingsBox_);
  form->addRow(tr("Input port"), inputPort_);
  form->addRow(tr("Output port"), outputPort_);
  form->addRow(feedbackAllLabel_, feedbackAll_);
  form->addRow(loopDetection_);
  status_ = new HudLabel(QString(), settingsBox_);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(status_);
  services_ = new HudTableWidget(0, 3, settingsBox_);
  services_->setHorizontalHeaderLabels({tr("Port"), tr("Service"), tr("Address")});
  services_->horizontalHeader()->setStretchLastSection(true);
  services_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  form->addRow(services_);
  layout->addWidget(settingsBox_);
  help_ = new HudButton(tr("OSC Help"), this);
  layout->addWidget(help_);
  // Feedback of all parameters is kept in the settings but not offered.
  feedbackAll_->hide();
  feedbackAllLabel_->hide();

  // These signals come from user actions, not from setChecked or setText. That lets updatePrefs
  // fill the controls without calling actionProc again; toggled or textChanged would loop back
  // into it.
  connect(enabled_, &QCheckBox::clicked, this, [this] { actionProc(kTagEnable); });
  connect(inputPort_, &QLineEdit::editingFinished, this, [this] { actionProc(kTagInputPort); });
  connect(outputPort_, &QLineEdit::editingFinished, this, [this] { actionProc(kTagOutputPort); });
  connect(feedbackAll_, &QCheckBox::clicked, this, [this] { actionProc(kTagFeedbackAll); });
  connect(loopDetection_, &QCheckBox::clicked, this, [this] { actionProc(kTagLoop); });
  connect(help_, &QPushButton::clicked, this, [this] { actionProc(kTagHelp); });
  updatePrefs();
}

// Defined here because the header only declares ServiceBrowser, and the unique_ptr needs the
// complete type to delete it.
OscPrefsTab::~OscPrefsTab() = default;

void OscPrefsTab::setupTab(QTabWidget* tabs) {
  tabs->addTab(this, tr("OSC"));
  updatePrefs();
}

// Starts from the current settings and changes one field, so the other fields keep their values
// when the whole set is applied. A refused port and the help button return before anything is
// applied.
void OscPrefsTab::actionProc(int tag) {
  OscSettings s = OscPrefs::current();
  switch (tag) {
    case kTagEnable:
      s.enabled = enabled_->isChecked();
      break;
    case kTagInputPort:
    case kTagOutputPort: {
      QLineEdit* field = tag == kTagInputPort ? inputPort_ : outputPort_;
      const auto port = ParseOscPortText(field->text().trimmed().toStdString());
      if (!port) {  // refused, never wrapped: the field shows the stored port again
        updatePrefs();
        return;
      }
      (tag == kTagInputPort ? s.inputPort : s.outputPort) = *port;
      break;
    }
    case kTagFeedbackAll:
      s.feedbackAll = feedbackAll_->isChecked();
      break;
    case kTagLoop:
      s.feedbackLoop = loopDetection_->isChecked();
      break;
    case kTagHelp:
      showHelp();
      return;
  }
  OscPrefs::apply(s);
  // Reads the settings back after applying them, so the controls show what OscPrefs now holds, and
  // browsing starts or stops with the enabled box.
  updatePrefs();
}

void OscPrefsTab::updatePrefs() {
  OscPrefs::readShowData();
  const OscSettings s = OscPrefs::current();
  enabled_->setChecked(s.enabled);
  inputPort_->setText(QString::number(s.inputPort));
  outputPort_->setText(QString::number(s.outputPort));
  feedbackAll_->setChecked(s.feedbackAll);
  loopDetection_->setChecked(s.feedbackLoop);
  settingsBox_->setVisible(s.enabled);
  // This method runs after every edit, so the browser is made only when there is none yet;
  // otherwise each call would start another one.
  if (s.enabled && !browser_) {
    QPointer<OscPrefsTab> self(this);
    auto reload = [self] {
      // The callbacks can outlive the tab, hence the guarded pointer. The call is queued so the
      // table is rebuilt from the event loop and not inside the browser's callback. The slot is
      // found by its name as text, so renaming it would fail only at run time.
      if (self) QMetaObject::invokeMethod(self.data(), "reloadServices", Qt::QueuedConnection);
    };
    browser_ = std::make_unique<ServiceBrowser>(
        kOscServiceType,
        [reload](const ServiceRecord& r) {
          OscPrefs::serviceFound(r);
          reload();
        },
        [reload](const std::string& name) {
          OscPrefs::serviceRemoved(name);
          reload();
        });
  } else if (!s.enabled && browser_) {
    // The browser goes first, then the services it had found, and last the table, which is rebuilt
    // from what OscPrefs still holds.
    browser_.reset();
    OscPrefs::clearServices();
    reloadServices();
  }
}

void OscPrefsTab::reloadServices() {
  const auto list = OscPrefs::services();
  // Setting the row count drops surplus rows, and setItem deletes the item it replaces, so the
  // table can be refilled without clearing it first.
  services_->setRowCount(int(list.size()));
  for (int row = 0; row < int(list.size()); ++row) {
    const auto& r = list[size_t(row)];
    services_->setItem(row, 0, new QTableWidgetItem(QString::number(r.port)));
    services_->setItem(row, 1,
                       new QTableWidgetItem(QString::fromStdString(r.domain + "." + r.type + "." + r.name)));
    services_->setItem(
        row, 2,
        new QTableWidgetItem(r.ipv4.empty() ? QString("<Unknown?>") : QString::fromStdString(r.ipv4)));
  }
}

void OscPrefsTab::periodicUpdate() {
  const int increment = OscPlaythreadMgr::currentPathIncrement();
  const unsigned long long sent = OscPlaythreadMgr::totalOscPacketsSent();
  // The members start at -1 and at the largest unsigned value as marks for no reading yet, so the
  // first call normally writes the text.
  if (increment == lastPathIncrement_ && sent == lastSent_) return;
  lastPathIncrement_ = increment;
  lastSent_ = sent;
  status_->setText(QString::fromStdString(OscPrefs::statusText()));
}

void OscPrefsTab::showHelp() {
  ShowHelpTextWindow("OSC Syntax Examples",
                     QString::fromStdString(OscPrefs::helpText(ZvHotkeyMgr::instance().oscMenuSummary())));
}

}  // namespace zelo
