#pragma once
// The clip player window: a themed window of at least 1180 x 750 points
// with the scene list in its top part, the timecode panel below it, and the
// deck area at the bottom: the preview deck, the take, kill, go-to and
// override groups, the program deck, and under them the previs box over
// which the preview of the mixes is shown (3.6 : 1). It implements the
// controller's view; its controls send their tags to the controller. Also
// the Playback menu of the main menu bar and the default mix layout written
// on the first attachment of the preview. Main thread.
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "ui/player/PlayerWidgets.h"
#include "ui/player/PlayerWindowController.h"
#include "ui/toolkit/ZeloHudWindow.h"

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSlider;

namespace zelo {

class HudSegmentedControl;
class MixRectangles;

// A slider with a title drawn over it (white, 12 pt, at its offsets).
class PlayerTitledSlider : public HudSlider {
  Q_OBJECT
 public:
  explicit PlayerTitledSlider(QWidget* parent = nullptr);
  void setCustomTitle(const QString& title);
  QString customTitle() const { return title_; }
  void setCustomTitleOffsets(int x, int y) {
    xOffset_ = x;
    yOffset_ = y;
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  int xOffset_ = 0, yOffset_ = 0;
};

// A progress time with the end-of-clip warning's look.
class PlayerTimeField : public QWidget {
  Q_OBJECT
 public:
  explicit PlayerTimeField(const QColor& color, QWidget* parent = nullptr);
  void setTime(const QString& text, const EndOfClipWarning& warning);
  QString text() const { return text_; }
  const EndOfClipWarning& warning() const { return warning_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
  EndOfClipWarning warning_;
};

// What the default mix layout reads of the application.
struct ProgramScreenChoices {
  // The capture-card output: chosen when its device name does not begin
  // with "None" and its modes exist; the mode whose "mode" is chosenMode
  // gives the size ("deckLinkWidth", "deckLinkHeight"; 480 x 270 without).
  std::string captureDeviceName = "None";
  Value captureModes;  // array of mode dictionaries, null when none
  std::string captureMode;
  uint64_t captureDeviceUID = 0;
  bool networkVideoOn = false;  // "ndi_output_enable"
  int networkWidth = 1920, networkHeight = 1080;
};

// Writes the player's default mixes (1, 2, 3, 4, 30-33, 42) for the displays
// of the graphics environment, the player window being on playerScreen.
// Returns whether the configuration wants applying and whether that must
// wait for an update in progress.
struct ProgramScreenResult {
  bool apply = false;
  bool delayed = false;
};
ProgramScreenResult AssignProgramScreen(MixRectangles& mixes, const Value& displays, uint32_t playerScreen,
                                        const ProgramScreenChoices& choices);

// The key handler's character of a key event: Return 13, Enter 3, Escape
// 27, the arrows 0xF700-0xF703, else its first character ignoring the
// modifiers (letters in lower case unless Shift is held); 0 for none.
int PlayerKeyCharacter(const QKeyEvent& event);
// Whether a key belongs to the text field that has the keyboard (Return,
// Enter and Escape without modifiers while a line or text edit or a spin
// box has the focus): neither the Playback menu's shortcuts nor the
// window's key handler act on it, even when the field passes it on.
bool IsTextFieldKey(const QKeyEvent& event);

class ZeloPlayerWindow : public ZeloHudWindow, public PlayerWindowView {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 1180, kMinHeight = 750;
  static constexpr int kPrevisMargin = 102;   // left and right of the previs box at its full width
  static constexpr int kBoxBottomMargin = 4;  // under the previs box
  static constexpr int kPlaybackMenuIndex = 4;
  static constexpr int kDeckButtonTitlePadding = 12;  // either side of a deck button's title, together

  explicit ZeloPlayerWindow(PlayerWindowController& controller, QWidget* parent = nullptr);
  ~ZeloPlayerWindow() override;

  PlayerWindowController& controller() const { return controller_; }

  // ---- Placement ----
  // The scene list's view in the top part, the timecode panel below it.
  void embedSceneList(QWidget* scenes);
  void embedTimecodePanel(QWidget* panel);
  // The Playback menu (Take, Kill and 17 hot keys) at index 4 of the bar;
  // its shortcuts also work in this window.
  QMenu* installPlaybackMenu(QMenuBar* bar);
  QMenu* playbackMenu() const { return playbackMenu_; }
  // Show loaded: the deck fixture panels go into their holders, hidden with
  // the scrub rows until the decks get scenes.
  void finishLoadingShowData();

  // ---- The preview of the mixes (from the player-window output screen) ----
  void setOpenGLView(QWindow* view, QWindow* childWindow, const QRect& frame);
  void cleanup();
  QWindow* openGLView() const { return view_; }
  QRect previewBoxInWindow() const;
  bool windowSetupDone() const { return windowSetupDone_; }
  QTimer* displayTimer() const { return timer_.get(); }
  // Its default mix layout's inputs (the application's capture-card and
  // network-video settings) and its application step.
  void setProgramScreenChoices(std::function<ProgramScreenChoices()> choices) { choices_ = std::move(choices); }
  void setApplyConfiguration(std::function<void(bool fullScreen)> apply) { applyConfiguration_ = std::move(apply); }
  void assignProgramScreen();
  void delayedUpdateConfiguration(bool fullScreen);

  // ---- Controls, for the window's own users and tests ----
  QWidget* middleParent() const { return middle_; }
  QWidget* previsBox() const { return previsBox_; }
  QWidget* sceneListArea() const { return scenesArea_; }
  // The view a deck's fixture panel goes into (its panel at the bottom, the
  // clip's thumbnail above), inside a scroll area that shows all of it when
  // the deck row is tall enough.
  QWidget* fixtureHolder(bool isPreview) const { return decks_[isPreview ? 0 : 1].fixtureHolder; }
  QScrollArea* fixtureHolderArea(bool isPreview) const { return decks_[isPreview ? 0 : 1].holderArea; }
  int deckRowHeight() const { return deckRowHeight_; }
  // A deck's rows above its holder (the taller deck's), with the row's margins.
  int deckHeaderHeight() const;
  QWidget* scrubRow(bool isPreview) const { return decks_[isPreview ? 0 : 1].scrubRow; }
  PlayerSlider* scrubSlider(bool isPreview) const { return decks_[isPreview ? 0 : 1].scrub; }
  PlayerTimeField* timeField(bool isPreview, bool right) const {
    return right ? decks_[isPreview ? 0 : 1].untilOut : decks_[isPreview ? 0 : 1].sinceIn;
  }
  QLabel* title(bool isPreview) const { return decks_[isPreview ? 0 : 1].title; }
  QLabel* clipName(bool isPreview) const { return decks_[isPreview ? 0 : 1].clipName; }
  PlayerTitledSlider* slider(PlayerSliderId id) const;
  HudButton* clearPlaySpeedButton(bool isPreview) const { return decks_[isPreview ? 0 : 1].clearSpeed; }
  HudSegmentedControl* overrideOptions() const { return overrideOptions_; }
  PlayerHighlightView* overrideGroup() const { return overrideGroup_; }
  PlayerAudioLevelView* audioLevelView() const { return meter_; }
  // The control of a tag (buttons; the first of a tag).
  QAbstractButton* buttonWithTag(int tag) const;

  // ---- PlayerWindowView ----
  void setProgressText(bool isPreview, bool right, const std::string& text, const EndOfClipWarning& warning) override;
  void setScrubValue(bool isPreview, int32_t dmx) override;
  bool setScrubInFrame(bool isPreview, int32_t dmx) override;
  bool setScrubOutFrame(bool isPreview, int32_t dmx) override;
  void hideInFrame(bool isPreview, bool hide) override;
  void setPreviewTitle(const std::string& text, int pointSize, bool typing) override;
  std::string previewTitle() const override;
  void setClipName(bool isPreview, const std::optional<std::string>& name) override;
  bool deckShown(bool isPreview) const override;
  void setDeckShown(bool isPreview, bool shown) override;
  bool overrideGroupShown() const override;
  void setOverrideGroupShown(bool shown) override;
  int overrideSegment() const override;
  void setOverrideSegment(int segment) override;
  void setSliderShown(PlayerSliderId slider, bool shown) override;
  void setSliderValue(PlayerSliderId slider, int32_t value) override;
  void setSliderTitle(PlayerSliderId slider, const std::string& title, const std::string& toolTip) override;
  void setClearPlaySpeedMarked(bool isPreview, bool marked) override;
  void setMuteLook(bool muted) override;
  void setAudioLevel(float db) override;
  void showStatusText(const std::string& text, PlayerStatusColor color) override;
  void updateOpenGLViewFrame() override;
  void runEventLoopFor(double seconds) override;
  bool isTracking() const override;
  bool shiftHeld() const override;
  bool commandHeld() const override;

  // Where the status texts go (the application's status line when unset).
  void setStatusSink(std::function<void(const std::string&, PlayerStatusColor)> sink) { statusSink_ = std::move(sink); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Deck {
    QWidget* column = nullptr;
    std::vector<QWidget*> header;  // the rows above the holder
    QLabel* title = nullptr;
    QLabel* clipName = nullptr;
    QScrollArea* holderArea = nullptr;
    QWidget* fixtureHolder = nullptr;
    QWidget* scrubRow = nullptr;
    PlayerSlider* scrub = nullptr;
    PlayerTimeField* sinceIn = nullptr;
    PlayerTimeField* untilOut = nullptr;
    PlayerTitledSlider* speed = nullptr;
    HudButton* clearSpeed = nullptr;
  };
  void buildDecks();
  QWidget* buildDeck(bool isPreview);
  QWidget* buildCentre();
  template <typename B>
  B* tagButton(const char* title, int tag, QWidget* parent);
  void relayout();
  // The holder's content: the viewport's width, tall enough for the panel
  // and the thumbnail; a holder lower than that keeps the panel's top (its
  // tabs and first editors) in view.
  void fitHolder(Deck& d);
  // The panel takes its place in its holder (it follows its holder's size).
  void placePanel(Deck& d);

  PlayerWindowController& controller_;
  QWidget* scenesArea_ = nullptr;
  QWidget* timecodeArea_ = nullptr;
  QWidget* middle_ = nullptr;
  QWidget* deckRow_ = nullptr;
  QWidget* previsBox_ = nullptr;
  std::array<Deck, 2> decks_;
  PlayerHighlightView* takeGroup_ = nullptr;
  PlayerHighlightView* killGroup_ = nullptr;
  PlayerHighlightView* overrideGroup_ = nullptr;
  HudSegmentedControl* overrideOptions_ = nullptr;
  std::map<PlayerSliderId, PlayerTitledSlider*> sliders_;
  std::multimap<int, QAbstractButton*> tagged_;
  PlayerAudioLevelView* meter_ = nullptr;
  HudButton* mute_ = nullptr;
  QMenu* playbackMenu_ = nullptr;
  std::vector<QPointer<QWidget>> embedded_;
  QPointer<QWindow> view_;
  QPointer<QWindow> childWindow_;
  bool windowSetupDone_ = false;
  bool assigning_ = false;
  int previewHeight_ = 270;
  int boxHeight_ = 274;
  int deckRowHeight_ = 0;
  std::unique_ptr<QTimer> timer_;
  std::function<ProgramScreenChoices()> choices_;
  std::function<void(bool)> applyConfiguration_;
  std::function<void(const std::string&, PlayerStatusColor)> statusSink_;
};

}  // namespace zelo
