#pragma once
// What a fixture panel asks of every member (editors, groups, tabs), and
// what the members may ask of their panel.
#include <memory>
#include <string>
#include <vector>

#include "show/CueValueController.h"
#include "show/CueRecord.h"
#include "show/StatusArray.h"

class QWidget;

namespace zelo {
class FixtureCell;
}

namespace zelo::values {

class ValueEditor;
class FixtureControllerView;
class FixtureTabView;

// The editing mode of a panel: type 0 (value editing, always) and mod 0
// (1 while a typed relative change is applied).
struct EditingFadeMode {
  uint8_t type = 0;
  uint8_t mod = 0;
};

class ValueProtocol {
 public:
  virtual ~ValueProtocol() = default;
  // Refreshes from the controllers and the selection; true when anything
  // visible changed.
  virtual bool update(const DSelection& selection) = 0;
  virtual DValueStatus valueStatus() const = 0;
  // 0/1 passthrough on/off (members recount their DMX members), 2-5 handed
  // on; 5 renews tool tips.
  virtual void valueCommand(int command) = 0;
  virtual std::string rawTitle() const = 0;
  virtual double height() const = 0;
  virtual void setVerticalPosition(double y, double x) = 0;
  virtual bool isOnTimeline() const { return false; }
  virtual bool isHiddenMember() const = 0;
  // Takes the frame of the layout item the member was built from.
  virtual void syncFromItem() {}
  // The edit commands of the panel (clear and timing), run by its buttons.
  virtual void clear(int modifierFlags) { (void)modifierFlags; }
  virtual void clearValueOnly() {}
  virtual void sendFadeTime(double time, double delay) {
    (void)time;
    (void)delay;
  }
  virtual void setEditingFadeMode(EditingFadeMode mode) { (void)mode; }
};

// What the members of a panel may ask of it.
class FixtureProtocol {
 public:
  virtual ~FixtureProtocol() = default;
  virtual FixtureCell* getFixtureCell() const = 0;
  virtual bool isOnTimeline() const { return false; }
  virtual FixtureControllerView* getFixtureControllerView() const = 0;
  virtual FixtureTabView* tabView() const = 0;
  // The member titled so (editor or tab), or none.
  virtual QWidget* findValueEditorByName(const std::string& title) const = 0;
  // The editors Tab and Shift-Tab cycle through from the view.
  virtual std::vector<ValueEditor*> calculateKeyViewLoopForView(QWidget* view) const = 0;
  virtual void refreshLayerProgress() = 0;
  virtual int abortEditingIncrement() const = 0;
  // Before a gesture on a control: the scenes the edit may change.
  virtual void captureScenesToBeEdited() {}
  // The scene list's edit guard for the panel's deck; a refusal aborts the
  // sender's editing and writes the list's abort count to *abortIncrement.
  virtual bool prepareForApplyEdits(QWidget* sender, int* abortIncrement) {
    (void)sender;
    (void)abortIncrement;
    return true;
  }
  // The packed values of the editors (store type), with their description
  // when one is asked for; null when no editor packed a value.
  virtual std::shared_ptr<ZvCueData> getCueStoreData(uint32_t storeType, const std::vector<ValueEditor*>& editors,
                                                     std::string* description) {
    (void)storeType;
    (void)editors;
    (void)description;
    return nullptr;
  }
};

}  // namespace zelo::values
