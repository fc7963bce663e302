#include "ui/outputs/OutputsMonitor.h"

#include "outputs/model/MixRectangle.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"

namespace zelo {

namespace {

ZvOutputsLightweightMonitor* gMonitor = nullptr;

}  // namespace

OutputsEditorCaches& ZvOutputsLightweightMonitor::caches() {
  static OutputsEditorCaches caches;
  return caches;
}

void ZvOutputsLightweightMonitor::checkGraphicsEnvironment(bool synchronously) {
  OutputsEditorCaches& c = caches();
  const bool cardsWanted = MixRectangles::shared().decklinkWanted();
  if (cardsWanted && !c.sharedDeckLinkInterfaces) c.rescanDeckLinkInterfaces = true;
  if (c.rescanGraphicsEnvironment || c.sharedGraphicsEnvironment.isNull()) {
    c.rescanGraphicsEnvironment = false;
    if (cardsWanted) c.rescanDeckLinkInterfaces = true;
    c.sharedGraphicsEnvironment = ZvOutputsIFDEFs::fetchGraphicsEnvironment(synchronously);
  }
  if (c.rescanDeckLinkInterfaces) {
    c.rescanDeckLinkInterfaces = false;
    const bool suppressed = c.suppressNextDeckLinkRefresh;
    c.suppressNextDeckLinkRefresh = false;
    if (!(suppressed && c.sharedDeckLinkInterfaces)) {
      Array list;
      const Value fetched = ZvOutputsIFDEFs::fetchDecklinkInterfaces(synchronously);
      if (const Array* a = fetched.asArray()) list = *a;
      c.sharedDeckLinkInterfaces = std::move(list);
    }
  }
  ZvOutputsIFDEFs::checkGraphicsEnvironment();
}

ZvOutputsLightweightMonitor* ZvOutputsLightweightMonitor::instance() { return gMonitor; }

void ZvOutputsLightweightMonitor::setInstance(ZvOutputsLightweightMonitor* monitor) { gMonitor = monitor; }

}  // namespace zelo
