#pragma once
// What the outputs editors' tests share: the screens' class describing the
// displays and capture-card interfaces of a test.
#include "core/Value.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/OutputsMonitor.h"

namespace zelo::outputstest {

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
