/*
 * Installs the callbacks that join the OSC manager, the scene playthread and the play side. OSC
 * work is posted to the play side's queue and comes back to the manager through the tick's hooks;
 * scene numbers go to the scene playthread, whose feedback leaves as OSC messages. Each installer
 * copies the current hooks, changes its own entries and stores them again, so neither undoes the
 * other's.
 */
#include "control/ScenePlaybackOsc.h"

#include <cstdlib>

#include "app/PlaySide.h"
#include "control/OscPacket.h"
#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "show/ScenesPlaythread.h"

namespace zelo {

void RouteOscThroughPlayTick(PlaySide& side) {
  OscPlaythreadMgr& mgr = OscPlaythreadMgr::instance();
  OscHooks osc = mgr.hooks();
  // The lambdas hold side by reference, so it must outlive these hooks. Both pointers cross the
  // queue as plain integers, so their objects must stay alive until the tick handles them.
  osc.postToPlaythread = [&side](Value* settings, std::vector<uint8_t>* packet) {
    side.queue().post(
        {kPlayThreadOsc, reinterpret_cast<uintptr_t>(settings), reinterpret_cast<uintptr_t>(packet)});
  };
  osc.allowTriggerOnPlayThread = [&side](bool* enabled) { return side.allowTriggerOnPlayThread(enabled); };
  mgr.setHooks(osc);

  side.editHooks([](PlayHooks& h) {
    h.oscHandleMsg = [](uintptr_t kind, Value* settings, std::vector<uint8_t>* packet) {
      OscPlaythreadMgr::instance().handleMsgInPlaythread(kind, settings, packet);
    };
    h.oscPeriodicUpdate = [] { OscPlaythreadMgr::instance().periodicUpdatePlaythread(); };
    h.oscIsEnabled = [] {
      // Before the first read of the settings, which posts them itself.
      OscPlaythreadMgr::instance().repostUnhandledSettings();
      return OscPrefs::isOscEnabled();
    };
  });
}

void InstallSceneOsc() {
  OscPlaythreadMgr& mgr = OscPlaythreadMgr::instance();
  OscHooks osc = mgr.hooks();
  osc.sceneOscMessage = [](const OscMessage&, const std::string& number) {
    return DScenesPlaythread::instance().oscMessage(number, {});
  };
  mgr.setHooks(osc);

  DScenesPlaythread::instance().editHooks([](ScenesPlaythreadHooks& h) {
    h.isOutputtingFeedback = [] { return OscPlaythreadMgr::isOutputtingFeedback(); };
    h.sendOscNumber = [](const std::string& path, const std::string& number) {
      // strtod turns "12.5" into 12.5 and text that is no number into 0, which is still sent.
      OscPlaythreadMgr::instance().sendCommand(
          OscMessageForPath(path, static_cast<float>(std::strtod(number.c_str(), nullptr))));
    };
    h.sendOscString = [](const std::string& path, const std::string& text) {
      OscPlaythreadMgr::instance().sendCommand(OscStringMessageForPath(path, text));
    };
  });
}

void InstallScenePlaybackOsc(PlaySide& side) {
  InstallSceneOsc();
  RouteOscThroughPlayTick(side);
}

}  // namespace zelo
