// The layer's per-frame media update (on "updateAllMedia") and its drawing
// into the mixes (on the render thread, in the layers pass).
#include <algorithm>
#include <mutex>

#include "app/AppController.h"
#include "control/DisplayObject.h"
#include "core/HostTime.h"
#include "core/TnLog.h"
#include "render/gpu/MTLImage.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"

namespace {

using zelo::builtin::ColourBlock;
using zelo::ifx::Image;

// Side of the plain white picture that stands in when a deck has no frame, and of the plain
// picture CurrentCIImage gives for a copy-layer deck.
constexpr double kWhiteSide = 256;
constexpr int kMediaKindNoEarlyEnd = 5;
constexpr int kFirstSequencePlayMode = 80;
constexpr int kLastSequencePlayMode = 99;
// MarkUsedAsSource sets the countdown to 3 and each later UpdateMedia takes one off first. It then
// reads 2, 1 and 0, so a hidden layer gets two more updates and rests on the third unless it is
// marked again.
constexpr int kSourceUseFrames = 3;

struct ColourControls {
  zelo::builtin::ZeloLayerRgbbcColorControlEffect rgbbc;
  zelo::builtin::ZeloLayerYxyColorControlEffect yxy;
  zelo::builtin::ZeloLayerHsvColorControlEffect hsv;
};

// Made on first use and shared by every layer.
ColourControls& Controls() {
  // Allocated and never deleted, so the effects outlive any layer still drawing while the process
  // ends.
  static ColourControls* controls = new ColourControls();
  return *controls;
}

// A missing image is not too large; the transition code deals with it further on. The limit itself
// still passes: 7680 x 4320 is 33177600 pixels and goes through, 8192 x 8192 is 67108864 and does
// not.
bool TooLargeForTransition(const Image& image) {
  if (!image) return false;
  const zelo::ifx::Rect e = image.extent();
  return e.isInfinite() || e.width * e.height > kMaxTransitionPixels;
}

// Gains of 1, no brightness change, contrast 1: the RGBBC control would give
// the picture back as it is.
bool NeutralRgbbc(const ColourBlock& b) {
  // Looks at five two-byte values in bytes 1 to 10, each neutral as 0x7F 0xFF. Byte 0 plays no
  // part.
  for (int at = 1; at <= 9; at += 2)
    if (b[at] != 0x7F || b[at + 1] != 0xFF) return false;
  return true;
}

}  // namespace

// Picks the control by the application's colour mode, read anew for each picture. An empty image
// comes back empty, so callers may test the result instead of the input.
Image TnLayer::Coloured(const Image& image, const ColourBlock& block) {
  if (!image) return image;
  switch (zelo::GetAppMirrors().colorControlMode.load()) {
    case 1:
      return Controls().hsv.processImage_HsvColorControls(image, &block);
    case 2:
      return Controls().yxy.processImage_YxyColorControls(image, &block);
    default:
      // Handing back the same image, not a filtered one, is what lets ShowTexture draw the
      // picture's own texture later. Modes 1 and 2 have no such way out and filter even a neutral
      // block.
      if (NeutralRgbbc(block)) return image;
      return Controls().rgbbc.processImage_RgbbcColorControls(image, &block);
  }
}

bool TnLayer::ObjectVisible(int set) {
  // The lock is not recursive, so this must not be called with modelLock held. Draw asks the
  // objects directly for that reason.
  std::lock_guard l(modelLock);
  TnVisualObject* o = sets[set & 1].object;
  return o && o->Visible();
}

void TnLayer::UpdateMedia(void* renderContext, const zelo::gpu::CommandBufferPtr& commandBuffer) {
  if (!IsSetUp()) return;
  // Makes the shared effects ahead of the idle return, so they exist before the first picture
  // needs them.
  Controls();
  if (sourceUseCountdown > 0) --sourceUseCountdown;

  // 2. An idle layer lets its player rest and does no GPU work.
  if (!ObjectVisible(0) && !ObjectVisible(1) && !deckSwitchPending && !transitionPending &&
      sourceUseCountdown == 0) {
    // A deck without a frame is not suspended and the flag stays false, so the test is made again
    // on the next idle frame.
    if (!suspended && CurrentDeck()->HasFrame()) {
      CurrentDeck()->SuspendPlayback();
      suspended = true;
    }
    return;
  }

  // 3.
  decks[0]->commandBuffer = commandBuffer;
  // Both decks hold the command buffer only during this call; the two ways out below must each
  // drop it again.
  decks[1]->commandBuffer = commandBuffer;
  decks[0]->renderContext = decks[1]->renderContext = renderContext;
  if (suspended) {
    CurrentDeck()->ResumePlayback();
    suspended = false;
  }

  // 4. The switch to the deck of a new clip, once it shows a frame.
  if (deckSwitchPending) {
    zelo::TnMediaItem* incoming = decks[newDeck].get();
    incoming->SetHandoverCount(CurrentDeck()->TakeHandoverCount());
    // The incoming deck has to be updated here, as it is not yet the current one and could
    // otherwise never show its first frame. Until it does, currentDeck is unchanged and the old
    // clip stays on screen.
    incoming->UpdateFrameImages();
    if (incoming->HasFrame() || fadeFromBlack) {
      double d = transitionTime;
      // Time already spent waiting for the clip counts towards the transition. With 2000 ms set, a
      // wait of 300 ms leaves 1700, and a wait of 1800 ms would leave 200 and is raised to 500. A
      // transition of 500 ms or less keeps its full time.
      if (d > kShortestShortenedTransitionMs) {
        const uint64_t now = HostTimeNs();
        // The times are unsigned, so a selection time ahead of now must not be subtracted; it
        // counts as no wait.
        const double waited = now > selectionTime ? static_cast<double>(now - selectionTime) / 1e6 : 0;
        d = std::max(kShortestShortenedTransitionMs, d - waited);
      }
      if (transitionPending) {
        transitionSlot.SelectTransition(transitionType, true);
        zelo::RampStartFadeOut(transitionRamp, d * 0.001);
      } else if (!objectTransitionRunning) {
        // A plain cut: nothing will draw the old clip again. This must come before currentDeck
        // changes, while CurrentDeck() still means the old deck.
        CurrentDeck()->Close();
      }
      if (objectTransitionRunning)
        zelo::RampStartFadeOut(objectFadeRamp, (transitionType < 250 ? objectTransitionTime : d) * 0.001);
      if (setSwapped) {
        // currentSet is still the outgoing set here. During an object transition its model is
        // still being drawn, so it is kept.
        if (!objectTransitionRunning) DeleteModel(currentSet);
        currentSet ^= 1;
        setSwapped = false;
      }
      currentDeck = newDeck;
      CurrentDeck()->SetActive(true);
      OtherDeck()->SetActive(false);
      deckSwitchPending = false;
    }
  }

  // 5.
  zelo::TnMediaItem* current = CurrentDeck();
  // Both pointers are taken after step 4, so after a switch they already name the new roles.
  zelo::TnMediaItem* outgoing = OtherDeck();
  current->UpdateFrameImages();

  // 6. Colour blocks: the record's colour for the deck it is meant for.
  ColourBlock block{};
  if (controlSeen) {
    ColourBlock fromRecord{};
    std::copy(lastRecord.begin(), lastRecord.begin() + fromRecord.size(), fromRecord.begin());
    // While a switch is pending, the record already describes the new clip. Its colour is stored
    // for the new deck, and the picture still showing keeps the colour stored for its own deck.
    if (!deckSwitchPending) {
      deckColours[currentDeck] = fromRecord;
      block = fromRecord;
    } else {
      deckColours[newDeck] = fromRecord;
      block = deckColours[currentDeck];
    }
  }
  // The other deck keeps the last colour stored for it, so an outgoing clip does not take on the
  // new clip's colour as it fades.
  const ColourBlock outBlock = deckColours[currentDeck ^ 1];

  // 7. No frame: white through the colour controls.
  if (!current->HasFrame()) {
    // The layer's object then shows plain white in the layer's colour. The call ends here, so
    // neither transition progress nor audio levels move on this frame.
    const Image white = Image::solid({1, 1, 1, 1}).cropped({0, 0, kWhiteSide, kWhiteSide});
    TnFrameBufferObject::RenderImage(&frameBufferA, commandBuffer, Coloured(white, block));
    decks[0]->commandBuffer.reset();
    decks[1]->commandBuffer.reset();
    return;
  }

  // 8. Transition progress g, 1 at the start and 0 at the end.
  double g = 0;
  bool transitionFrame = false;
  if (transitionPending && transitionRunning && !deckSwitchPending && !outgoing->HasFrame())
    FinishTransition();
  if (!deckSwitchPending && transitionRunning) {
    if (transitionPending) {
      // An effect transition runs on its own ramp; an object transition shares objectFadeRamp with
      // Draw, so picture and objects fade together.
      g = zelo::RampStep(transitionRamp);
    } else if (objectTransitionRunning) {
      g = zelo::RampStep(objectFadeRamp);
    } else {
      g = 0;
      // Neither kind of transition is left, so the outgoing clip has nothing to fade and is closed
      // at once.
      outgoing->Close();
    }
    if (g <= 0) {
      g = 0;
      outgoing->Close();
      transitionPending = false;
      transitionRunning = false;
    } else {
      outgoing->UpdateFrameImages();
      if (outgoing->HasFrame()) {
        transitionFrame = true;
        // An incoming clip in play modes 80 to 99 ends the transition as soon as the outgoing deck
        // has a frame, unless its media kind is 5. Clearing transitionFrame sends step 10 down the
        // single-picture branch.
        if (current->playMode >= kFirstSequencePlayMode && current->playMode <= kLastSequencePlayMode &&
            current->mediaKind != kMediaKindNoEarlyEnd) {
          outgoing->Close();
          transitionPending = false;
          transitionRunning = false;
          transitionFrame = false;
        }
      }
    }
  }

  // 9.
  current->SetAudioFadeLevel(static_cast<float>(1 - g));
  outgoing->SetAudioFadeLevel(static_cast<float>(g));

  // 10. Images into the frame buffers.
  if (transitionFrame && transitionPending) {
    const Image out = outgoing->GetOutputImage(true, true);
    const Image in = current->GetOutputImage(true, true);
    if (TooLargeForTransition(out) || TooLargeForTransition(in)) {
      LogAtLevel(3, "Skipping transition: outgoing/incoming size too large");
      frameBufferA.isVisible = 0;
    } else {
      // The effect takes progress upwards, from 0 at the start to 1, so g is turned round. Both
      // pictures are blended into buffer A and B is not needed.
      const Image t = transitionSlot.ProcessTransition(Coloured(out, outBlock), Coloured(in, block),
                                                       static_cast<float>(1 - g));
      if (t) {
        TnFrameBufferObject::RenderImage(&frameBufferA, commandBuffer, t);
      } else {
        frameBufferA.isVisible = 0;
      }
    }
  } else if (transitionFrame) {
    // In an object transition the pictures stay apart, the new one in A and the old one in B,
    // because each is drawn on its own set's object.
    const Image in = current->GetOutputImage(true, true);
    const Image out = outgoing->GetOutputImage(true, true);
    if (in) {
      TnFrameBufferObject::RenderImage(&frameBufferA, commandBuffer, Coloured(in, block));
    } else {
      frameBufferA.isVisible = 0;
    }
    if (out) {
      TnFrameBufferObject::RenderImage(&frameBufferB, commandBuffer, Coloured(out, outBlock));
    } else {
      frameBufferB.isVisible = 0;
    }
  } else {
    const Image in = current->GetOutputImage(true, true);
    if (in) {
      const Image coloured = Coloured(in, block);
      // The copy is saved only when nothing reads the frame buffer and the coloured image is still
      // a texture that can be shown as it is.
      if (!FrameBufferRead() && TnFrameBufferObject::ShowTexture(&frameBufferA, coloured, commandBuffer)) {
        // The layer draws the picture's own texture.
      } else {
        TnFrameBufferObject::RenderImage(&frameBufferA, commandBuffer, coloured);
      }
    } else {
      frameBufferA.isVisible = 0;
    }
  }

  // 11.
  decks[0]->commandBuffer.reset();
  decks[1]->commandBuffer.reset();
}

void TnLayer::Draw(ZeloRenderingPass* pass) {
  if (!IsSetUp()) return;
  const int n = layerIndex;
  {
    std::lock_guard l(modelLock);
    // Each layer owns two neighbouring draw orders: layer 2 uses 5 for its current set and 4 for
    // the other, layer 3 uses 7 and 6.
    if (sets[currentSet].object) sets[currentSet].object->SetDrawOrder(2 * n + 1);
    if (sets[currentSet ^ 1].object) sets[currentSet ^ 1].object->SetDrawOrder(2 * n);
  }
  double f = 0;
  // The fade is stepped outside modelLock. While a deck switch is pending f stays 0, since the
  // ramp is only started at the switch.
  if (objectTransitionRunning && !deckSwitchPending) {
    f = zelo::RampStep(objectFadeRamp);
    if (f <= 0) {
      f = 0;
      EndObjectTransition();
    }
  }
  if (waitingForNewDeck) {
    // Holds back the whole layer, both sets included, until the new deck lets its output through.
    if (decks[newDeck]->IsOutputSuppressed()) return;
    waitingForNewDeck = false;
  }

  std::lock_guard l(modelLock);
  TnVisualObject* current = sets[currentSet].object;
  TnVisualObject* other = sets[currentSet ^ 1].object;
  zelo::TnMediaItem* deck = CurrentDeck();
  if (!current || !current->Visible() || deck->IsOutputSuppressed()) return;

  std::shared_ptr<zelo::RenderMix> mix = zelo::RenderMixAtIndex(mixIndex);
  // An unknown mix index falls back to mix 0; a mix may then stand for several, and the layer is
  // drawn into each.
  if (!mix) mix = zelo::RenderMixAtIndex(0);
  std::vector<std::shared_ptr<zelo::RenderMix>> mixes;
  if (mix) mixes = mix->multiMixes();
  if (mixes.empty()) mixes.push_back(mix);

  const uint32_t type = static_cast<uint32_t>(transitionType);
  for (const std::shared_ptr<zelo::RenderMix>& m : mixes) {
    ZeloTextureSpec specA;
    TnFrameBufferObject::GetDrawTexture(&frameBufferA, &specA);
    auto forObject = [&specA](const TnVisualObject* o) {
      // Works on a copy, so standing the texture upright for one object does not change what the
      // other one gets.
      ZeloTextureSpec s = specA;
      if (!o->DrawsTurnedTextures()) TnFrameBufferObject::Upright(&s);
      return s;
    };
    current->SetType(objectType);
    current->currentMix = m;
    if (f != 0) current->SetTransition(0, 0, type, f);
    current->Draw(pass, deck, forObject(current), transitionPending);
    if (!other || !other->Visible()) continue;
    // Without a transition both sets show the current deck, and in an effect transition buffer A
    // already holds the blend. Only an object transition alone gives the other set the outgoing
    // deck's picture from B.
    if (!transitionRunning || transitionPending) {
      if (deck->IsOutputSuppressed()) continue;
      other->currentMix = m;
      if (f != 0) other->SetTransition(1, 0, type, f);
      other->Draw(pass, deck, forObject(other), false);
    } else {
      zelo::TnMediaItem* out = OtherDeck();
      if (out->IsOutputSuppressed() || !out->HasFrame()) continue;
      ZeloTextureSpec specB;
      TnFrameBufferObject::GetTexture(&frameBufferB, &specB);
      other->currentMix = m;
      if (f != 0) other->SetTransition(1, 0, type, f);
      other->Draw(pass, out, specB, false);
    }
  }
}

void TnLayer::ReleaseResources() {
  std::lock_guard l(modelLock);
  for (VisualSet& s : sets)
    if (s.object) s.object->Release();
}

void TnLayer::GetOutputTexture(ZeloTextureSpec* spec) {
  if (!spec) return;
  zelo::TnMediaItem* deck = CurrentDeck();
  // A hidden layer still hands out its picture while the source countdown runs. Otherwise the
  // caller gets an empty spec, not a stale texture.
  const bool use = deck && (ObjectVisible(currentSet) || sourceUseCountdown != 0) &&
                   !deck->IsOutputSuppressed() && deck->HasFrame();
  if (!use) {
    *spec = ZeloTextureSpec{};
    return;
  }
  TnFrameBufferObject::GetTexture(&frameBufferA, spec);
}

bool TnLayer::SourceValid() const {
  // A copy-layer deck counts as valid even without a frame of its own, and SourcePending in turn
  // never reports it as pending.
  zelo::TnMediaItem* deck = CurrentDeck();
  if (!deck) return false;
  return deck->mediaKind == zelo::kMediaKindCopyLayer || deck->HasFrame();
}

bool TnLayer::SourcePending() const {
  zelo::TnMediaItem* deck = CurrentDeck();
  if (!deck || deck->mediaKind == zelo::kMediaKindCopyLayer) return false;
  return deck->pending;
}

bool TnLayer::FrameBufferRead() const {
  // With the shortcut switched off this answers true, which forces the copy on every frame.
  if (!LayerTextureShortcut() || sourceUseCountdown != 0) return true;
  const TnScene* scene = TnScene::Current();
  return scene && scene->LayerPeekArmed(layerIndex);
}

void TnLayer::MarkUsedAsSource() {
  sourceUseCountdown = kSourceUseFrames;
}

Image TnLayer::CurrentCIImage(int which) {
  zelo::TnMediaItem* deck = CurrentDeck();
  if (!deck) return {};
  if (deck->mediaKind == zelo::kMediaKindCopyLayer) {
    const float v = zelo::DeathToTheWhite() ? 0.0f : 1.0f;
    // A layer that itself copies a layer is not followed further; it gives a plain picture with
    // zero alpha.
    return Image::solid({v, v, v, 0}).cropped({0, 0, kWhiteSide, kWhiteSide});
  }
  // Reading the picture counts as use, so a hidden layer keeps updating for whoever asks again. 1
  // and 2 ask for the deck's own images, 0 for the finished layer picture.
  sourceUseCountdown = kSourceUseFrames;
  if (which == 1 || which == 2) return deck->FrameImage(which);
  if (which != 0) return {};
  ZeloTextureSpec spec;
  TnFrameBufferObject::GetTexture(&frameBufferA, &spec);
  const zelo::gpu::TexturePtr& t = spec.texture;
  if (!t) return {};
  return Image::fromTexture(t->name(), t->width(), t->height(), t);
}
