#pragma once
// Alerts and file panels go through one presenter: Qt dialogs on a real
// display; under the offscreen platform an alert is logged with its texts and
// answered at once (its first button; the critical show alert with its
// continue button), so no headless run blocks on a question. Tests install a
// scripted presenter.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace zelo {

inline constexpr int kAlertFirstButton = 1000;
// The answer of an alert that ended with none of its buttons pressed (the
// application quit while it was shown).
inline constexpr int kAlertNotAnswered = kAlertFirstButton - 1;

enum class AlertStyle { Warning, Informational, Critical };

struct AlertRequest {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  std::vector<int> tags;         // empty: responses are 1000, 1001, ...
  std::string suppressionTitle;  // "" for no check box
  AlertStyle style = AlertStyle::Warning;
  int escapeButton = -1;  // index of the button Escape presses
  bool criticalShowAlert = false;
};

// An open panel for files: the types are file name endings without the dot
// (empty: any); the panel starts in the folder when it is not empty.
struct FileChoiceRequest {
  std::string message;
  std::vector<std::string> allowedTypes;
  std::string startFolder;
  bool allowsMultipleSelection = false;
};

struct AlertAnswer {
  int response = kAlertFirstButton;
  bool suppressed = false;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual AlertAnswer runAlert(const AlertRequest& request) = 0;
  // A sheet on a window: returns at once, done runs with the answer when the
  // operator ends it (at once when no one can answer). By default the alert
  // runs and done follows.
  virtual void beginSheet(const AlertRequest& request, QWidget* window,
                          std::function<void(const AlertAnswer&)> done) {
    (void)window;
    const AlertAnswer answer = runAlert(request);
    if (done) done(answer);
  }
  // A file panel: the chosen path, or nullopt for cancel.
  virtual std::optional<std::string> runSavePanel(const std::string& title) = 0;
  // The same with a file name proposed (by default the plain panel).
  virtual std::optional<std::string> runSavePanel(const std::string& title, const std::string& proposedName) {
    (void)proposedName;
    return runSavePanel(title);
  }
  // An open panel for one file of the allowed types (file name endings
  // without the dot; empty: any): the chosen path, or nullopt for cancel.
  // By default it is cancelled (logged).
  virtual std::optional<std::string> runOpenPanel(const std::string& message,
                                                  const std::vector<std::string>& allowedTypes);
  // An open panel for one or more files (a sheet on window when there is
  // one): the chosen paths, none for cancel. By default it is cancelled
  // (logged).
  virtual std::vector<std::string> runFileChoicePanel(const FileChoiceRequest& request, QWidget* window);
  // Prints the view, scaled to the page, after the print dialog. By default
  // nothing is printed (logged).
  virtual void printView(QWidget* view, const std::string& jobName);
};

// The main window, which the default presenter shows alerts over while it
// is visible (a modal window takes them first). Main thread.
void SetAlertMainWindow(std::function<QWidget*()> mainWindow);

// The Qt form of an alert, as the default presenter shows it: its buttons
// in the order of the request, the first the default.
QMessageBox* MakeAlertBox(const AlertRequest& request, QWidget* parent);

// nullptr restores the default presenter.
void SetAlertPresenter(AlertPresenter* presenter);
AlertPresenter& CurrentAlertPresenter();
// The default: Qt dialogs, or the logged answers under the offscreen platform.
AlertPresenter& DefaultAlertPresenter();

// An alert as a sheet on window (main thread).
void BeginAlertSheet(const AlertRequest& request, QWidget* window,
                     std::function<void(const AlertAnswer&)> done);

int RunAppAlert(const std::string& message, const std::string& informative, std::vector<std::string> buttons);
int RunAppAlertWithSuppression(const std::string& message, const std::string& informative,
                               std::vector<std::string> buttons, const std::string& suppressionTitle,
                               bool& suppressed);
// An "OK" alert the operator can silence for the rest of the run; a silenced
// one shows its text on the status line in yellow. Logs "ERROR: %@" unless
// the text begins "Note:".
void AlertWithSuppression(const std::string& message, const std::string& text);
void ResetSuppressedAlerts();

// The program-wide quit and relaunch bits.
extern std::atomic<int> gWantsToQuit;
inline constexpr int kWantsQuit = 0x1;
inline constexpr int kWantsRelaunch = 0x2;

// What the critical show alert's buttons do, registered by the document side.
struct CriticalAlertHooks {
  std::function<bool()> hasDocument;
  std::function<void()> loadShowData;
  std::function<void()> saveAs;
  std::function<void()> newShow;
  std::function<void()> resetPreferences;
  std::function<void()> relaunch;
  std::function<void(int status)> exitProcess;
};
void SetCriticalAlertHooks(CriticalAlertHooks hooks);
bool CriticalAlertShowing();
bool BootstrapSaveAs();

enum CriticalAlertTag {
  kTagSaveAs = 1,
  kTagNewShow = 2,
  kTagResetPrefs = 5,
  kTagQuitNow = 6,
  kTagContinue = 10
};
inline constexpr int kCriticalOptionReset = 2;
inline constexpr int kCriticalOptionQuit = 4;

// The alert for a show that cannot be used. text, title and cont may be
// empty (their defaults); returns the tag answered, or 0 when nothing was
// shown. Main thread.
int RunCriticalShowAlert(const std::string& text, const std::string& title, const std::string& cont,
                         int options);
// The texts the alert would show.
AlertRequest CriticalShowAlertRequest(const std::string& text, const std::string& title,
                                      const std::string& cont, int options);

}  // namespace zelo
