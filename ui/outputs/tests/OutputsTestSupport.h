#pragma once
// What the outputs editors' tests share: alerts answered from a script, and
// the screens' class describing the displays and capture-card interfaces of
// a test.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/Alerts.h"
#include "core/Value.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/OutputsMonitor.h"

namespace zelo::outputstest {

// Records each alert and answers it with the next scripted response (the
// default answer once the script is used up).
class ScriptedAlerts : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    shown.push_back(r);
    AlertAnswer a;
    if (!answers.empty()) {
      a.response = answers.front();
      answers.pop_front();
    }
    return a;
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  std::vector<AlertRequest> shown;
  std::deque<int> answers;
};

// The screens' class describes these displays and cards; the editors'
// caches are flagged for a rescan.
inline void Present(Value displays, Value cards = Value::array()) {
  ScreenClassHooks hooks;
  hooks.graphicsEnvironment = [displays] { return Value::dictionary({{"displays", displays}}); };
  hooks.decklinkOutputInterfaces = [cards] { return cards; };
  MixRectangles::shared().setScreenClassHooks(hooks);
  OutputsEditorCaches& c = ZvOutputsLightweightMonitor::caches();
  c.rescanGraphicsEnvironment = c.rescanDeckLinkInterfaces = true;
}

}  // namespace zelo::outputstest
