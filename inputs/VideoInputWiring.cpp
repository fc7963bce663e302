/*
 * Connects the video input table to the display object and the player engine by filling their
 * tables of functions. Small lambdas turn an index into a videoInput and do nothing when there is
 * none, or copy the table's results field by field into the player engine's own structures.
 */
#include "inputs/VideoInputWiring.h"

#include "control/DisplayObject.h"
#include "inputs/VideoInput.h"
#include "media/PlayerEngine.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {

void InstallVideoInputs() {
  // The present hooks are fetched, changed in one entry and set again, so the other entries keep
  // their values.
  DisplayHooks display = GetDisplayHooks();
  display.setupVideoInputs = SetupVideoInputs;
  SetDisplayHooks(std::move(display));

  media::PlayerVideoInputServices players;
  players.videoInputsEnabled = VideoInputsReady;
  players.checkVideoInputState = [](int index) {
    if (videoInput* in = VideoInputAt(index)) in->CheckSourceState();
  };
  players.prepareVideoInputForQuit = [](int index) {
    if (videoInput* in = VideoInputAt(index)) in->PrepareForQuit();
  };
  players.videoInputTick = [](int index, uint32_t) {
    const VideoInputTickState s = VideoInputTick(index);
    media::PlayerServices::VideoInputState out;
    out.exists = s.exists;
    out.hasSignal = s.hasSignal;
    out.frameCounter = s.frameCounter;
    out.formatCounter = s.formatCounter;
    out.width = s.width;
    out.height = s.height;
    return out;
  };
  players.videoInputFrame = [](int index) {
    const VideoInputFrame f = GetVideoInputFrame(index);
    media::LiveFrameRecord r;
    r.frame = f.texture;
    r.sequence = f.serial;
    r.time = f.time;
    r.width = f.width;
    r.height = f.height;
    return r;
  };
  media::SetPlayerVideoInputServices(std::move(players));
}

}  // namespace zelo
