/*
 * Fills the application's hook table with functions that look up the global master or a numbered
 * output master when they are called, not when they are installed. In the other direction it
 * splits a control record, the global master first and then each output master with its own block,
 * and passes a rendering pass on to the global master.
 */
#include "render/scene/MasterStartup.h"

#include <mutex>

#include "app/AppController.h"
#include "app/ControlRecords.h"
#include "app/RenderDebugState.h"
#include "app/RenderGate.h"
#include "render/objects/MixCamera.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MixOutput.h"

namespace {

void recalculateAllMixes() {
  for (const auto& mix : zelo::RenderAllMixes())
    if (mix) mix->recalculate();
}

}  // namespace

void ZeloInstallMasterHooks(zelo::AppHooks& hooks) {
  hooks.addMasterControl = [](const std::string& definition) {
    ZeloMasterControl::ZeloAddMasterControl(definition.c_str());
  };
  hooks.setDoubleBuffered = [](bool on) { ZeloV4GlobalMaster::globalMaster()->setDoubleBuffered(on); };
  hooks.dmxPanicOpensDimmer = [](bool on) { ZeloV4GlobalMaster::globalMaster()->DMXPanicOpensDimmer(on); };
  // Called on the main thread (a settings restore, the end of the
  // program): the image-remap data source is the render thread's.
  hooks.prepareMediaScan = [] {
    // The guard lasts until the hook returns, so telling the source and raising the reload flag
    // happen under one hold of the lock.
    std::lock_guard lock(zelo::RenderLock());
    ZeloPrepareMediaScan();
  };
  // Commands 61, 62 and 70 take the control channel's parameter byte.
  hooks.globalMasterControlValue = [] { return ZeloV4GlobalMaster::globalMaster()->controlParameter(); };
  hooks.clearKeyDebugValue = zelo::ClearKeyDebugValue;
  zelo::SetKeyboardTestModesChangedHook(recalculateAllMixes);

  zelo::MasterCameraHooks cameras;
  cameras.projection = [](uint32_t n, CameraMatrix* out) {
    ZeloMasterControl* m = ZeloMasterControl::masterControlNumber(n);
    // On false the caller's matrix is left untouched, so the result has to be checked before it is
    // used.
    if (!m || !m->matrixValid || !out) return false;
    *out = *m->projectionMatrix();
    return true;
  };
  cameras.view = [](uint32_t n, CameraMatrix* out) {
    ZeloMasterControl* m = ZeloMasterControl::masterControlNumber(n);
    if (!m || !m->viewMatrixValid || !out) return false;
    *out = *m->viewMatrix();
    return true;
  };
  zelo::SetMasterCameraHooks(std::move(cameras));
}

void ZeloApplyGlobalControlRecord(zelo::GlobalControlRecord* record, uint64_t timeNs) {
  if (!record) return;
  ZeloV4GlobalMaster::globalMaster()->processDMX(record->globalMaster(), timeNs);
  // A master for which the record answers no block is skipped and gets no update from this record.
  for (const auto& master : ZeloMasterControl::masterControls())
    if (const uint8_t* block = record->outputMaster(master->index)) master->updateDMX(block);
}

void ZeloBeginGlobalOutput(ZeloRenderingPass* pass) {
  ZeloV4GlobalMaster::globalMaster()->beginOutput(pass);
}
