#include "app/Alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <map>
#include <memory>
#include <mutex>

#include "app/StatusLine.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"

namespace zelo {

std::atomic<int> gWantsToQuit{0};

namespace {

bool Headless() {
  return !qApp || QGuiApplication::platformName() == QLatin1String("offscreen");
}

std::string ButtonList(const AlertRequest& r) {
  std::string list;
  for (const std::string& b : r.buttons) list += (list.empty() ? "" : ", ") + ("'" + b + "'");
  return list;
}

int ResponseFor(const AlertRequest& r, size_t index) {
  return index < r.tags.size() ? r.tags[index] : kAlertFirstButton + static_cast<int>(index);
}

class DefaultPresenter final : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    if (Headless()) {
      // No one can answer: the alert is logged and takes the answer that
      // lets the run go on.
      size_t index = 0;
      if (r.criticalShowAlert) {
        for (size_t i = 0; i < r.tags.size(); ++i)
          if (r.tags[i] == kTagContinue) index = i;
      }
      const int response = r.buttons.empty() ? kAlertFirstButton : ResponseFor(r, index);
      // A critical show alert without a way to continue is left unanswered:
      // none of its buttons is pressed, and the log says so.
      const bool unanswered = r.criticalShowAlert && response != kTagContinue;
      const std::string answer = unanswered ? "nothing (no button pressed)"
                                            : "'" + (r.buttons.empty() ? std::string("OK") : r.buttons[index]) + "'";
      LogPrintf("Alert (no display): '%s' '%s' [%s] answered %s\n", r.message.c_str(), r.informative.c_str(),
                ButtonList(r).c_str(), answer.c_str());
      if (unanswered) return {kTagContinue, false};
      return {response, false};
    }
    QMessageBox box(QApplication::activeWindow());
    box.setText(QString::fromStdString(r.message));
    box.setInformativeText(QString::fromStdString(r.informative));
    box.setIcon(r.style == AlertStyle::Critical        ? QMessageBox::Critical
                : r.style == AlertStyle::Informational ? QMessageBox::Information
                                                       : QMessageBox::Warning);
    std::vector<QAbstractButton*> buttons;
    const std::vector<std::string> titles = r.buttons.empty() ? std::vector<std::string>{"OK"} : r.buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
      QPushButton* b = box.addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole);
      buttons.push_back(b);
      if (i == 0) box.setDefaultButton(b);
      if (static_cast<int>(i) == r.escapeButton) box.setEscapeButton(b);
    }
    QCheckBox* check = nullptr;
    if (!r.suppressionTitle.empty()) {
      check = new QCheckBox(QString::fromStdString(r.suppressionTitle));
      box.setCheckBox(check);
    }
    box.exec();
    AlertAnswer answer;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) answer.response = ResponseFor(r, i);
    answer.suppressed = check && check->isChecked();
    return answer;
  }

  void beginSheet(const AlertRequest& r, QWidget* window,
                  std::function<void(const AlertAnswer&)> done) override {
    if (Headless() || !window) {
      const AlertAnswer answer = runAlert(r);
      if (done) done(answer);
      return;
    }
    auto* box = new QMessageBox(window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QString::fromStdString(r.message));
    box->setInformativeText(QString::fromStdString(r.informative));
    box->setIcon(r.style == AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Warning);
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    const std::vector<std::string> titles = r.buttons.empty() ? std::vector<std::string>{"OK"} : r.buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
      QPushButton* b = box->addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole);
      buttons->push_back(b);
      if (i == 0) box->setDefaultButton(b);
    }
    QCheckBox* check = nullptr;
    if (!r.suppressionTitle.empty()) {
      check = new QCheckBox(QString::fromStdString(r.suppressionTitle));
      box->setCheckBox(check);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, check, r, done] {
      AlertAnswer answer;
      for (size_t i = 0; i < buttons->size(); ++i)
        if (box->clickedButton() == (*buttons)[i]) answer.response = ResponseFor(r, i);
      answer.suppressed = check && check->isChecked();
      if (done) done(answer);
    });
    box->open();
  }

  std::optional<std::string> runSavePanel(const std::string& title) override {
    if (Headless()) {
      LogPrintf("File panel (no display): '%s' cancelled\n", title.c_str());
      return std::nullopt;
    }
    const QString path =
        QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::optional<std::string> runSavePanel(const std::string& title, const std::string& proposedName) override {
    if (Headless()) return runSavePanel(title);
    const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title),
                                                      QString::fromStdString(proposedName));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::optional<std::string> runOpenPanel(const std::string& message,
                                          const std::vector<std::string>& allowedTypes) override {
    if (Headless()) return AlertPresenter::runOpenPanel(message, allowedTypes);
    QStringList patterns;
    for (const std::string& t : allowedTypes) patterns << QStringLiteral("*.") + QString::fromStdString(t);
    const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(message),
                                                      QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }

  std::vector<std::string> runOpenPanelForFiles(const std::string& message,
                                                const std::vector<std::string>& allowedTypes) override {
    if (Headless()) return AlertPresenter::runOpenPanelForFiles(message, allowedTypes);
    QStringList patterns;
    for (const std::string& t : allowedTypes) patterns << QStringLiteral("*.") + QString::fromStdString(t);
    const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
    std::vector<std::string> paths;
    for (const QString& path : QFileDialog::getOpenFileNames(QApplication::activeWindow(),
                                                             QString::fromStdString(message), QString(), filter))
      paths.push_back(path.toStdString());
    return paths;
  }
};

std::atomic<AlertPresenter*> gPresenter{nullptr};
std::mutex gSuppressedMutex;
std::map<std::string, std::string> gSuppressed;
CriticalAlertHooks gCriticalHooks;
std::atomic<bool> gCriticalShowing{false};
std::atomic<bool> gBootstrapSaveAs{false};

bool ContainsText(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

std::optional<std::string> AlertPresenter::runOpenPanel(const std::string& message,
                                                        const std::vector<std::string>& allowedTypes) {
  (void)allowedTypes;
  LogPrintf("File panel (no display): '%s' cancelled\n", message.c_str());
  return std::nullopt;
}

std::vector<std::string> AlertPresenter::runOpenPanelForFiles(const std::string& message,
                                                              const std::vector<std::string>& allowedTypes) {
  (void)allowedTypes;
  LogPrintf("File panel (no display): '%s' cancelled\n", message.c_str());
  return {};
}

AlertPresenter& DefaultAlertPresenter() {
  static DefaultPresenter p;
  return p;
}

void SetAlertPresenter(AlertPresenter* presenter) {
  gPresenter.store(presenter);
}

AlertPresenter& CurrentAlertPresenter() {
  AlertPresenter* p = gPresenter.load();
  return p ? *p : DefaultAlertPresenter();
}

void BeginAlertSheet(const AlertRequest& request, QWidget* window,
                     std::function<void(const AlertAnswer&)> done) {
  CurrentAlertPresenter().beginSheet(request, window, std::move(done));
}

int RunAppAlert(const std::string& message, const std::string& informative,
                std::vector<std::string> buttons) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = std::move(buttons);
  return CurrentAlertPresenter().runAlert(r).response;
}

int RunAppAlertWithSuppression(const std::string& message, const std::string& informative,
                               std::vector<std::string> buttons, const std::string& suppressionTitle,
                               bool& suppressed) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = std::move(buttons);
  r.suppressionTitle = suppressionTitle;
  const AlertAnswer a = CurrentAlertPresenter().runAlert(r);
  suppressed = a.suppressed;
  return a.response;
}

void AlertWithSuppression(const std::string& message, const std::string& text) {
  const bool note = text.starts_with("Note:");
  bool isSuppressed;
  {
    std::lock_guard lock(gSuppressedMutex);
    isSuppressed = gSuppressed.count(message) != 0;
  }
  if (isSuppressed) {
    ShowStatusText(StatusText::colored(QString::fromStdString(text), StatusLine::kWarningColor));
  } else {
    AlertRequest r;
    r.message = message;
    r.informative = text;
    r.buttons = {"OK"};
    r.style = note ? AlertStyle::Informational : AlertStyle::Warning;
    r.suppressionTitle = "Do not show this message again";
    if (CurrentAlertPresenter().runAlert(r).suppressed) {
      std::lock_guard lock(gSuppressedMutex);
      gSuppressed[message] = "1";
    }
  }
  if (!note) LogAtLevel(kLogInfo, "ERROR: %@", text);
}

void ResetSuppressedAlerts() {
  std::lock_guard lock(gSuppressedMutex);
  gSuppressed.clear();
}

void SetCriticalAlertHooks(CriticalAlertHooks hooks) {
  gCriticalHooks = std::move(hooks);
}
bool CriticalAlertShowing() {
  return gCriticalShowing.load();
}
bool BootstrapSaveAs() {
  return gBootstrapSaveAs.load();
}

AlertRequest CriticalShowAlertRequest(const std::string& textIn, const std::string& titleIn,
                                      const std::string& cont, int options) {
  std::string title = titleIn.empty() ? "ERROR Loading show file" : titleIn;
  std::string text = textIn.empty() ? "An unknown exception occurred while loading show." : textIn;
  if (cont.empty() && !ContainsText(text, "newer version") && !ContainsText(text, "older version"))
    text += "\nA crash report was generated.";
  AlertRequest r;
  r.message = title;
  r.style = AlertStyle::Critical;
  r.criticalShowAlert = true;
  r.buttons = {"Save As...", "New Show"};
  r.tags = {kTagSaveAs, kTagNewShow};
  if (options & kCriticalOptionReset) {
    text += "\n\n'Reset ALL Preferences' will clear Player's preferences and unsaved show data.\n";
    r.buttons.push_back("Reset ALL Preferences");
    r.tags.push_back(kTagResetPrefs);
  }
  if (options & kCriticalOptionQuit) {
    r.buttons.push_back("Quit Now");
    r.tags.push_back(kTagQuitNow);
  }
  if (cont == "Cancel") {
    text += "\n\nHit ESC to continue normal startup.";
    r.buttons.push_back("Cancel");
    r.tags.push_back(kTagContinue);
  } else if (!cont.empty()) {
    text += "\n\nHit ESC to " + cont + ".";
    r.buttons.push_back(cont);
    r.tags.push_back(kTagContinue);
    r.escapeButton = static_cast<int>(r.buttons.size()) - 1;
  }
  r.informative = text;
  return r;
}

int RunCriticalShowAlert(const std::string& text, const std::string& title, const std::string& cont,
                         int options) {
  if (gWantsToQuit.load() != 0) return 0;
  const AlertRequest r = CriticalShowAlertRequest(text, title, cont, options);
  gCriticalShowing.store(true);
  const int tag = CurrentAlertPresenter().runAlert(r).response;
  gCriticalShowing.store(false);
  const CriticalAlertHooks& h = gCriticalHooks;
  auto exitWith = [&](int status) {
    if (h.exitProcess)
      h.exitProcess(status);
    else
      std::exit(status);
  };
  auto relaunch = [&] {
    gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
    if (h.relaunch) h.relaunch();
  };
  try {
    switch (tag) {
      case kTagSaveAs:
        if (gWantsToQuit.load() == 0) gWantsToQuit.store(kWantsQuit);
        if (h.hasDocument && !h.hasDocument()) {
          gBootstrapSaveAs.store(true);
          if (h.loadShowData) h.loadShowData();
        }
        if (h.saveAs) h.saveAs();
        if (gBootstrapSaveAs.load()) {
          LogAtLevelAllowingFlood(kLogInfo,
                                  "Zelo Player exiting now.  (bootstrap Save As... dialog completed)");
          exitWith(0);
          return tag;
        }
        relaunch();
        return tag;
      case kTagNewShow:
        gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
        if (h.newShow) h.newShow();
        relaunch();
        return tag;
      case kTagResetPrefs:
        if (RunAppAlert(
                "Reset Preferences",
                "This will reset all application preferences to defaults and clear unsaved show data.",
                {"Cancel", "Reset Preferences and Unsaved Show Data"}) == kAlertFirstButton)
          return tag;
        if (h.resetPreferences) h.resetPreferences();
        gWantsToQuit.fetch_or(kWantsQuit | kWantsRelaunch);
        relaunch();
        return tag;
      case kTagContinue:
        return tag;
      default:
        gWantsToQuit.fetch_or(kWantsRelaunch);
        exitWith(0);
        return tag;
    }
  } catch (...) {
    relaunch();
  }
  return tag;
}

}  // namespace zelo
