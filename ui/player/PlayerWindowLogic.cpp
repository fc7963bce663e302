/*
 * Turns deck status, slider values, window sizes and key codes into the texts, rectangles and
 * choices a player window shows, without touching a widget. Most functions compute their result
 * from their arguments alone. ComputeDeckProgress also writes back to the deck and the go-to
 * result it is given, and NumericHotkeys holds digits between calls. The layout functions build on
 * each other: the row computation calls the preview layout for its box heights, and the handle
 * boxes start from the slider's value-to-x mapping.
 */
#include "ui/player/PlayerWindowLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "control/LayerProgress.h"
#include "core/CueText.h"
#include "show/FadeCode.h"
#include "show/ParamScale.h"
#include "show/Scene.h"

namespace zelo {

namespace {

constexpr const char* kZeroTime = "00:00:00:00";
constexpr const char* kMediaError = "Media Error";
constexpr int kPlaySpeedScaleKind = 5;

std::string Printf(const char* format, const char* a, const char* b, double c) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

}  // namespace

// ---- Progress texts ----

DeckProgressTexts ComputeDeckProgress(const LayerProgressInfo& p, DeckTransport& deck, int64_t sceneMedia,
                                      int32_t* gotoSucceeded, bool holdsStill) {
  DeckProgressTexts out;
  const bool valid = p.validProgTimes != 0;
  const float fps = p.fileFPS_float;
  int64_t pos = p.playHead;
  // A go-to result counts seconds before the out point and replaces the reported playhead for this
  // one call. Status times run in 1/256 s: with the out point at frame 1000, 25 fps and a result
  // of 10, frame 750 becomes 750 x 256 / 25 = 7680, which is 30 s. The result is cleared even when
  // the frame rate is zero and the playhead stays as reported.
  if (gotoSucceeded && *gotoSucceeded != 0) {
    if (fps > 0)
      pos = static_cast<int64_t>((static_cast<double>(control::FramesFromStatusTime(p.outPoint, fps)) -
                                  static_cast<double>(*gotoSucceeded) * fps) *
                                 256.0 / fps);
    *gotoSucceeded = 0;
  }
  const int32_t frame = control::FramesFromStatusTime(pos, fps);
  if (valid && frame != deck.shownFrame) {
    if (deck.playing) {
      deck.shownFrame = frame;
      deck.parkMode = deck.parkCountdown = 0;
    } else if (deck.scrubTarget == 0) {
      // Reached only when paused with no scrub target. While a target is pending the shown frame
      // is left alone, so the reported playhead doesn't overwrite it, yet the slider is still told
      // to move.
      deck.shownFrame = frame;
      deck.parkMode = 0;
    }
    out.moveSlider = true;
  }
  const bool mediaError = (p.flags & kStateMediaError) != 0;
  const bool otherMedia = valid && sceneMedia != p.media;

  // Left: the time since the in frame.
  if (otherMedia) {
    out.left = std::string(" ") + kZeroTime;
  } else if (valid && deck.playing) {
    // Before the in point the plain position is shown, as the difference would be negative.
    const int64_t t = pos < p.inPoint ? pos : pos - p.inPoint;
    out.left = " " + control::FormatLayerTime(t, p, false);
  } else if (valid) {
    const int32_t in = control::PlayheadFromDmx16(deck.inFrameDmx, p);
    if (frame < in)
      out.left = control::FormatLayerPlayheadTimecode(control::PlayheadToDmx16(frame, p) - deck.inFrameDmx, p);
    else
      out.left = " " + control::FormatLayerTime(control::StatusTimeFromFrames(frame - in, fps), p, false);
  } else if (mediaError) {
    out.checkFileExists = true;
    out.left = kMediaError;
  } else {
    out.left = std::string(" ") + kZeroTime;
  }
  // The audio error value contains the media error bit, so the whole mask is compared; a plain
  // non-zero test would also report an audio error for 0x40 alone.
  if ((p.flags & kStateAudioError) == kStateAudioError) out.left += " (Audio Error)";

  // Right: the time until the out frame.
  if (!valid) {
    out.right = mediaError ? kMediaError : kZeroTime;
  } else if (otherMedia || holdsStill) {
    out.right = kZeroTime;
  } else if (deck.playing) {
    int64_t v = static_cast<int64_t>(p.outPoint) - pos;
    // With the out point before the in point, or the playhead not yet at the in point, the
    // subtraction gives no useful remainder, so the full length is shown.
    if (p.outPoint < p.inPoint || pos < p.inPoint) v = p.length;
    out.right = control::FormatLayerTime(v, p, true);
  } else {
    const int32_t pp = control::PlayheadToDmx16(frame, p);
    std::string s = control::FormatLayerPlayheadTimecode(deck.outFrameDmx - pp, p);
    // Before the out frame the difference is positive and gets a minus sign as a countdown. At or
    // past it, dashes in the formatted text are blanked instead.
    if (pp < deck.outFrameDmx) {
      out.right = "-" + s;
    } else {
      std::replace(s.begin(), s.end(), '-', ' ');
      out.right = s;
    }
  }
  return out;
}

EndOfClipWarning ComputeEndOfClipWarning(float remaining, int warnIndex, size_t textLength) {
  EndOfClipWarning w;
  // Index 0 warns below 10.1 s, index 2 below 30.1 s. The next test also ends the warning once
  // less than about 0.9 s remains, and its negated comparison rejects a NaN.
  const double limit = warnIndex * 10.0 + 10.1;
  if (!(remaining < limit) || static_cast<int>(remaining + 0.1f) <= 0) return w;
  w.active = true;
  w.shortText = textLength < 12;
  w.flash = remaining - std::floor(remaining) < 0.1f;
  w.underlineSeconds = textLength == 12;
  return w;
}

// ---- Scrub slider track ----

double SliderDmxToX(double t0, double t1, int32_t dmx) {
  return t0 + (t1 - t0) * static_cast<double>(dmx) / kDmx16Max;
}

int32_t SliderXToDmx(double t0, double t1, double x) {
  if (t1 == t0) return 0;
  const double v = (x - t0) * kDmx16Max / (t1 - t0);
  // The negated test catches NaN as well as positions left of the track, before the cast to an
  // integer. Values are truncated: on a track from 10 to 110, x = 60 gives 32767.
  if (!(v > 0)) return 0;
  return v >= kDmx16Max ? kDmx16Max : static_cast<int32_t>(v);
}

Rect2D InFrameHandleRect(double t0, double t1, int32_t inDmx) {
  // Truncation puts the handle on a whole point: 32767 on a track from 10 to 110 maps to 59.999,
  // so the right edge sits at 59 and the box starts at 52.
  const double x = std::trunc(SliderDmxToX(t0, t1, inDmx));
  return {x - kHandleWidth, 0, kHandleWidth, kHandleHeight};
}

Rect2D OutFrameHandleRect(double t0, double t1, int32_t outDmx) {
  const double x = std::trunc(SliderDmxToX(t0, t1, outDmx) - kOutHandleShift);
  return {x, 0, kHandleWidth, kHandleHeight};
}

Rect2D InFrameHitRect(const Rect2D& r) {
  // The left edge moves by as much as the width grows, so the right edge, which marks the frame,
  // stays put.
  return {r.x - kHandleHitSlop, r.y, r.width + kHandleHitSlop, r.height};
}

Rect2D OutFrameHitRect(const Rect2D& r) {
  return {r.x, r.y, r.width + kHandleHitSlop, r.height};
}

// ---- Preview box layout ----

PreviewLayout ComputePreviewLayout(int middleHeight, int topMargin, int boxWidth) {
  PreviewLayout l;
  const int available = middleHeight - topMargin;
  const double w = std::max(0, boxWidth - 4);
  const float h = static_cast<float>(w / kPreviewAspect);
  l.previewWidth = static_cast<int>(w);
  // When the box fits, the spare height is taken off the area; otherwise the area grows to hold
  // it. Box width 364 gives a 360 x 100 preview and a box 104 high, so an area of 300 with a top
  // margin of 20 shrinks to 124.
  if (available > 4 + h) {
    l.previewHeight = h;
    l.boxHeight = static_cast<int>(4 + h);
    l.middleHeight = middleHeight - static_cast<int>(available - (4 + h));
  } else {
    l.previewHeight = static_cast<float>(w / kPreviewAspect);
    l.boxHeight = static_cast<int>(4 + w / kPreviewAspect);
    l.middleHeight = topMargin + l.boxHeight;
  }
  return l;
}

PlayerRows ComputePlayerRows(int contentWidth, int contentHeight, int naturalBoxWidth, int fixedHeight,
                             int deckHeader) {
  PlayerRows r;
  // Zero heights always take the branch where the box doesn't fit, so the result depends on the
  // width alone.
  const auto boxHeightOf = [](int boxWidth) { return ComputePreviewLayout(0, 0, boxWidth).boxHeight; };
  r.boxWidth = std::clamp(naturalBoxWidth, 0, std::max(0, contentWidth));
  r.boxHeight = boxHeightOf(r.boxWidth);
  // The deck row and the box share what the scene list's third leaves.
  const int room = contentHeight - contentHeight / 3 - fixedHeight;
  const int least = deckHeader + kDeckPanelLeastHeight;
  const int most = deckHeader + kDeckHolderContentHeight;
  // With height 900, fixed rows 50, header 40 and a box 204 high, the room is 900 - 300 - 50 =
  // 550; the deck row gets 346 and the scene list 300.
  r.deckRow = std::min(most, room - r.boxHeight);
  if (r.deckRow < least) {
    r.deckRow = least;
    // At height 480 with the same rows, the room is 270 and the deck row is held at 140, leaving
    // 130 for the box. The width is estimated at 457, then widened to 461, the last one whose
    // truncated height is still 130.
    const int box = std::max(kLeastPrevisBoxHeight, room - least);
    if (box < r.boxHeight) {
      // The widest box of that height: its preview keeps the 3.6 : 1 shape.
      int width = std::min(r.boxWidth, static_cast<int>((box - 4) * kPreviewAspect) + 4);
      while (width > 4 && boxHeightOf(width) > box) --width;
      while (width < r.boxWidth && boxHeightOf(width + 1) <= box) ++width;
      r.boxWidth = width;
      r.boxHeight = boxHeightOf(r.boxWidth);
    }
  }
  // When the minimum deck row and box exceed the room, the scene list gives up part of its third,
  // down to zero.
  r.sceneList = std::max(0, contentHeight - fixedHeight - r.deckRow - r.boxHeight);
  return r;
}

// ---- Slider titles ----

const char* TransitionKind(int32_t value) {
  return value < 0 ? "crossfade" : value == 0 ? "cut" : "delay";
}

std::string TransitionTitle(const std::string& word, int32_t value) {
  // The sign only picks the kind, so -20 and 20 show the same seconds, one as a crossfade and one
  // as a delay.
  const auto code = static_cast<FadeCode>(std::abs(value) & 0xFF);
  return Printf("%s %s %0.2fs", word.c_str(), TransitionKind(value), FadeCodeToSeconds(code));
}

std::string FadeOutTitle(const char* word, float seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s fade out %0.2fs", word, seconds);
  return buffer;
}

std::string PlaySpeedTitle(int32_t dmx, std::string* hint) {
  const std::optional<std::string> text = FormatParamValueForScaleKind(kPlaySpeedScaleKind, true, false, hint, dmx);
  return "temp speed " + text.value_or(std::to_string(dmx));
}

// ---- End modes ----

SceneEndMode EndModeOfScene(bool linkEnable, int32_t linkTime, bool freeze, bool loopEnable, int32_t loopTime) {
  SceneEndMode m;
  if (linkEnable) {
    m.linkDmx = linkTime;
    m.linkSet = true;
    m.mode = kOverrideLink;
  }
  if (freeze) m.mode = kOverrideFreeze;
  // Tested last so that loop wins. A link time read earlier stays in the result with its flag,
  // even when loop or freeze sets the mode.
  if (loopEnable) {
    m.loopDmx = loopTime;
    m.loopSet = true;
    m.mode = kOverrideLoop;
  }
  return m;
}

std::string DeckSceneTitle(const DScene& scene) {
  return StringFromCueSpec(scene.cueNum()) + " " + scene.name().value_or("");
}

// ---- Typed clip numbers ----

bool NumericHotkeys::add(int tag, double now) {
  if (tag < kFirstHotkeyTag || tag > kLastHotkeyTag) return false;
  for (uint8_t& t : tags_) {
    // Zero marks a free place, which works because accepted tags start at 31. Each accepted
    // character restarts the recall delay; one refused for lack of room doesn't.
    if (t != 0) continue;
    t = static_cast<uint8_t>(tag);
    timestamp_ = now;
    return true;
  }
  return false;
}

std::string NumericHotkeys::text() const {
  std::string s;
  for (uint8_t t : tags_) {
    if (t == 0) break;
    // Tag 31 + 17 is 48, the character '0', and tag 40 gives '9'.
    s += t == kPointHotkeyTag ? '.' : static_cast<char>(t + 17);
  }
  return s;
}

void NumericHotkeys::reset() {
  std::fill(std::begin(tags_), std::end(tags_), 0);
  timestamp_ = 0;
}

// ---- Take guard ----

ManualTakeGuard CheckManualTake(double now, bool fromClick, const ClipHistory& autoLink, const ClipHistory& click,
                                const ClipHistory& arrow, const ClipHistory& enter, const ClipHistory& menu) {
  if (fromClick || !(now - autoLink.timestamp < kHumanReactionSeconds)) return ManualTakeGuard::kProceed;
  if (click.timestamp >= autoLink.timestamp) return ManualTakeGuard::kProceed;
  // The take is ignored only if all three key stamps are older than the automatic take; an equal
  // stamp counts as a key used since. With an automatic take at 100.0, a take at 100.3 and every
  // stamp at 99, it is ignored.
  if (arrow.timestamp < autoLink.timestamp && enter.timestamp < autoLink.timestamp &&
      menu.timestamp < autoLink.timestamp)
    return ManualTakeGuard::kIgnore;
  return ManualTakeGuard::kProceedSurprised;
}

// ---- Audio meter ----

float MeterFraction(float db) {
  const float f = (db - kSilenceDb) / -kSilenceDb;
  // Returning here keeps levels below silence at zero, since the fourth power would turn a
  // negative fraction positive. -60 dB gives 0.5^4 = 0.0625.
  if (!(f > 0)) return 0;
  return std::min(1.0f, f * f * f * f);
}

// ---- Keys ----

PlayerKey ClassifyPlayerKey(int c, bool option, bool command) {
  switch (c) {
    case kCharReturn:
    case kCharEnter: return PlayerKey::kTake;
    case kCharEscape: return PlayerKey::kKill;
    case '1': return option ? PlayerKey::kGoto10 : PlayerKey::kNone;
    case '2': return option ? PlayerKey::kGoto20 : PlayerKey::kNone;
    case '3': return option ? PlayerKey::kGoto30 : PlayerKey::kNone;
    // The letters i and l match in lower case only and ignore the modifiers, unlike the digits and
    // t.
    case 'i': return PlayerKey::kGotoIn;
    case 'l': return PlayerKey::kToggleLoop;
    case 't':
    case 'T': return command ? PlayerKey::kAudioReport : PlayerKey::kNone;
    case kCharUpArrow: return PlayerKey::kAdvanceUp;
    case kCharDownArrow: return PlayerKey::kAdvanceDown;
    case kCharLeftArrow: return PlayerKey::kDeselect;
    default: return PlayerKey::kNone;
  }
}

}  // namespace zelo
