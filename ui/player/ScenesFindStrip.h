#pragma once
// The scene list's find strip, under its buttons: the search field with its
// menu of recent searches, the disclosure button, and the options strip
// (search by cue number, recall the found scene) that the disclosure shows.
// Typing searches the table cell by cell (the table's search walk); Return
// searches too and lets the found scene recall. What is shown follows the
// controller (ScenesViewControllerSearch.cpp). Main thread.
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>

class QMenu;
class QToolButton;

namespace zelo {

class DScenesView;
class DScenesViewController;
class HudCheckBox;

// The search field: a line edit whose leading magnifier pops up the menu
// of recent searches.
class DScenesSearchField : public QLineEdit {
  Q_OBJECT
 public:
  // The menu's tags, as a search field's: the recents' title, their place,
  // "Clear".
  static constexpr int kRecentsTitleTag = 1000, kRecentsTag = 1001, kClearRecentsTag = 1002;
  static constexpr int kMaxRecents = 10;

  explicit DScenesSearchField(QWidget* parent = nullptr);
  // "Search Menu": "Clear", a separator, "Recent Searches", "Recents".
  void setupSearchFieldMenu();
  QMenu* searchMenuTemplate() const { return template_; }
  // The template with the recent searches in place of "Recents" (newest
  // first); the caller owns it.
  QMenu* makeSearchMenu();
  const QStringList& recentSearches() const { return recents_; }
  void addRecentSearch(const QString& text);
  void clearRecentSearches() { recents_.clear(); }

 signals:
  void focusChanged(bool focused);
  // A recent search was chosen from the menu.
  void recentChosen(const QString& text);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QMenu* template_ = nullptr;
  QStringList recents_;
};

class DScenesFindStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFindRowHeight = 24;
  // The options strip adds this much to the header.
  static constexpr int kOptionsStripHeight = 30;

  DScenesFindStrip(DScenesViewController& controller, DScenesView* table, QWidget* parent = nullptr);

  // The strip, the boxes and the field's focus follow the controller.
  void refresh();
  // The table searches for the field's text (Return and typing).
  void search();
  void findNext() { search(); }

  DScenesSearchField* toSearchField = nullptr;
  QToolButton* toFindDisclosure = nullptr;
  QWidget* toSearchOptionsStrip = nullptr;
  HudCheckBox* toSearchByCueNumber = nullptr;
  HudCheckBox* toSearchRecallsScene = nullptr;

 private:
  DScenesViewController& controller_;
  QPointer<DScenesView> table_;
  uint64_t focusRequestsSeen_ = 0;
};

}  // namespace zelo
