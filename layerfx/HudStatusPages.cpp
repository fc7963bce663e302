// The pages about an output and the render loop: output statistics (1),
// performance (2), version (3), output timing (4) and the timecode
// activity line (11); the services they read; the page factory.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "app/AppMirrors.h"
#include "app/AppServices.h"
#include "app/RenderDebugState.h"
#include "app/RenderGate.h"
#include "control/DmxProfiles.h"
#include "control/NetworkTime.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "layerfx/HudPages.h"
#include "media/PlayerStatistics.h"
#include "media/PlayerSync.h"
#include "outputs/screens/HudScreen.h"
#include "render/FrameDivision.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/RenderSupport.h"

namespace zelo {

namespace {

// Builds the text pages about an output and the render loop, together with the table of service
// functions they read and the factory that creates pages by number. On each update a page gathers
// figures from the services, its output screen and the player statistics, then writes them as
// padded lines into its text buffer, so that shorter text covers what stood there before. The
// version pages share one buffer and the activity pages another. The timing pages add their
// samples to accumulators kept per output and show results that change about twice a second.
constexpr const char* kNoMasterMarker = " - NO DMX Master";
constexpr size_t kWideLine = 63;    // the 64-column pages
constexpr size_t kNarrowLine = 47;  // the performance page
constexpr int kStatusRows = 20;
constexpr int kTimingRows = 22;
constexpr int kTimingSlots = 16;
// Compared with >, so a window closes once half a second has passed.
constexpr uint64_t kTimingWindowNs = 499'999'999;
// Start values beyond any usual margin: the minimum starts high and the maximum low, so the first
// sample replaces both.
constexpr double kNoMarginMin = 1'000'000, kNoMarginMax = -1'000'000;
constexpr int kHudSelectorFirst = 10, kHudSelectorLast = 119;
// Rows besides the layer lines. Without network time the page has one row less.
constexpr int kPerfFixedRows = 18;
constexpr float kActivityColumns = 24;

// Both answers are three characters long, so text after them keeps its column.
const char* yesNo(bool b) {
  return b ? "YES" : "NO ";
}

std::string hostName() {
  char name[256] = {};
  // One byte is held back from the zeroed array, so the name ends in a zero even if it is cut. A
  // failure gives an empty name.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int showHudValue() {
  const ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
  const int control = gm ? gm->controlValue() : 0;
  // Values outside 10 to 119 count as 0. The debug keys are applied after this, so their result is
  // not held to the range.
  int value = control >= kHudSelectorFirst && control <= kHudSelectorLast ? control : 0;
  ApplyKeyDebugOverride(&value);
  return value;
}

HudNetworkTime networkTime() {
  HudNetworkTime t;
  t.valid = ZeloTimeIsSynced();
  t.timeBase = ZeloTimeOffset();
  t.ltcSource = GetAppMirrors().zelotimeSource.load() != 0;
  t.masterAddress = media::GetPlayerSyncStatus().source;
  return t;
}

std::string mixNameOf(const ZeloHudScreenInfo& s) {
  std::string name = s.mixName();
  const std::string marker = kNoMasterMarker;
  // After an erase the rest of the name has moved to the cut, so the search goes on from the same
  // position.
  for (size_t at = name.find(marker); at != std::string::npos; at = name.find(marker, at)) name.erase(at, marker.size());
  return name;
}

struct OutputFormat {
  int width = 0, height = 0;
  double rate = 0;
  // 0 stands for no known rate, and the timing page tests for it before it works out margins. 50
  // Hz gives 20 ms.
  double frameMs() const { return rate > 0 ? 1000.0 / rate : 0; }
};

// Type 1 and NDI outputs give their own size and refresh rate. Other outputs take the rate from
// the screen status, 0 without one, and the size from the bounds.
OutputFormat outputFormat(const ZeloHudScreenInfo& s) {
  HudSize size;
  double rate = 0;
  const int type = s.screenType();
  if (type == 1) {
    size = s.screenActualOutputSize();
    rate = s.deckLinkOutputRefresh();
  } else if (type == 2 && s.isNDI()) {
    size = s.screenActualOutputSize();
    rate = s.ndiOutputRefresh();
  } else {
    const std::optional<ScreenStatus> status = s.screenStatus();
    rate = status ? status->refresh_freq : 0;
    size = s.bounds();
  }
  OutputFormat f;
  f.rate = std::isfinite(rate) ? rate : 0;
  // Clamped before the cast, because converting a double outside the range of int is undefined.
  auto whole = [](double v) { return std::isfinite(v) ? int(std::clamp(v, -1e9, 1e9)) : 0; };
  f.width = whole(size.width);
  f.height = whole(size.height);
  return f;
}

// The sync screen's last vertical blank, stored by its pages.
std::atomic<uint64_t> gSyncScreenVblank{0};

// This display's last vertical blank against the sync screen's (ns).
int64_t displayPhase(const ZeloHudScreenInfo& s) {
  const std::optional<ScreenStatus> status = s.screenStatus();
  if (!status) return 0;
  // Stored before the load below, so the sync screen is measured against its own blank and reads
  // 0.
  if (s.isSyncScreen()) gSyncScreenVblank.store(status->hw_time);
  int64_t phase = int64_t(status->hw_time) - int64_t(gSyncScreenVblank.load());
  const int64_t period = int64_t(status->hw_period);
  // More than half a period behind is counted as ahead of the next blank. With a period of
  // 16,666,667 ns, -10,000,000 becomes 6,666,667, while -2,000,000 stays.
  if (phase < 0 && -phase > period / 2) phase += period;
  return phase;
}

// Without a valid counter the line shows dashes, so a missing count cannot be taken for 0 FPS.
std::string outputLine(const OutputHUDStats& stats, const char* indent) {
  return stats.counterValid ? StringWithFormat("%sOutput: %u FPS", indent, unsigned(stats.counter))
                            : StringWithFormat("%sOutput: -- FPS", indent);
}

bool hasSecondary(const OutputHUDStats& stats) {
  return stats.secondCounterValid != 0;
}

std::string secondaryLine(const OutputHUDStats& stats) {
  return StringWithFormat("%s: %u FPS", stats.label.c_str(), unsigned(stats.secondCounter));
}

const char* fitName(int mode) {
  switch (mode) {
    case 1:
      return "underscan";
    case 2:
      return "overscan";
    case 3:
      return "anamorphic";
    default:
      return "center";
  }
}

// The activity line's frame number: the fraction of the second at the
// nominal rate of the code (the 30-based codes divide by one frame of
// 33,333,333 ns, as they always have).
int timecodeFrames(uint64_t ns, uint8_t rateCode) {
  int rate = 30;
  switch (rateCode) {
    case 23:
    // Code 23 counts in 24 frames as well, since this is the nominal rate.
    case 24:
      rate = 24;
      break;
    case 25:
      rate = 25;
      break;
    default:
      break;
  }
  const uint64_t framePeriod = 1'000'000'000ull / uint64_t(rate);
  // The period is rounded down, so the end of a second can give one frame too many: 999,999,999 /
  // 33,333,333 is 30, held to 29.
  return int(std::min<uint64_t>((ns % 1'000'000'000ull) / framePeriod, uint64_t(rate - 1)));
}

std::string versionText() {
  return StringWithFormat("Zelo v5 r%s", BuildRevisionString().c_str());
}

}  // namespace

HudServices DefaultHudServices() {
  HudServices s;
  s.frameTimeNs = &CurrentFrameTimeNs;
  s.nowNs = &HostTimeNs;
  s.timecode = &GetTimecodeInput;
  s.networkTime = &networkTime;
  s.renderGateSource = &GetRenderGateSource;
  s.renderPeriodNs = &FramePeriodNs;
  s.frameDivision = &ZeloFrameDivision;
  s.genlockEnabled = &BmdGenlockEnabled;
  s.genlockReferenceLocked = &BmdGenlockReferenceLocked;
  s.levelDb = &ActivityHudValue;
  s.computerName = &hostName;
  // A lambda without captures, so it converts to the plain function pointer the table holds.
  s.serverAlias = [] { return GetPrefString("alias"); };
  s.showHudValue = &showHudValue;
  s.dmxProfile = &DmxProfileType;
  return s;
}

HudServices& CurrentHudServices() {
  // Filled on the first call. Callers get a reference, so an entry changed through it holds for
  // later calls too.
  static HudServices services = DefaultHudServices();
  return services;
}

std::string HudVersionText() {
  return versionText();
}

}  // namespace zelo

using namespace zelo;

// ---- Output statistics ----

TnScreenStatusHUD::TnScreenStatusHUD() {
  title_ = "Output Statistics";
  nominalWidth_ = 420;
  nominalHeight_ = 330;
  EnsureTextBuffer(64, kStatusRows);
}

// Collects the page in a list of rows first and writes it at the end, so a row left empty clears
// its old text. Does nothing without a screen or a buffer.
void TnScreenStatusHUD::Update() {
  ZeloHudScreenInfo* s = hudScreen();
  if (!s || !text_) return;
  std::vector<std::string> rows(kStatusRows);
  const std::string full = s->mixName();
  const bool marked = full.find(kNoMasterMarker) != std::string::npos;
  rows[2] = StringWithFormat("  %s Display:%d", mixNameOf(*s).c_str(), s->mixScreenIndex());
  if (marked) rows[3] = StringWithFormat("  %s", kNoMasterMarker);
  const HudSize mix = s->mixSize();
  rows[4] = StringWithFormat("  Mix size: %d x %d Fit: %s", int(mix.width), int(mix.height), fitName(s->fitMode()));
  const OutputFormat f = outputFormat(*s);
  rows[5] = StringWithFormat("  Format: %d x %d @ %0.2fHz (%0.3fmS)", f.width, f.height, f.rate, f.frameMs());
  // Replaces the first of the two leading spaces, so the sync screen's line keeps its alignment.
  if (s->sync_screen()) rows[5][0] = '*';
  const OutputHUDStats stats = s->outputHUDStats();
  rows[6] = outputLine(stats, "  ");
  // The next free row. It moves on for the secondary counter and the phase, and the genlock lines
  // are placed relative to it.
  int n = 7;
  if (hasSecondary(stats)) rows[n++] = secondaryLine(stats);
  const int type = s->screenType();
  if (type == 0) rows[n++] = StringWithFormat("  Phase:(%0.3fmS)", displayPhase(*s) * 1e-6);
  if (type == 1 && s->decklinkOutputActive()) {
    const HudServices& svc = CurrentHudServices();
    // Rows n, n + 2 and n + 5 stay blank as gaps. For this type n is at most 8, so the last line,
    // n + 9, is row 17 of 20.
    rows[size_t(n + 1)] = StringWithFormat("  Host Device is BMD Genlock Master: %s", yesNo(s->isBmdGenlockMaster()));
    rows[size_t(n + 3)] = StringWithFormat("  BMD Genlock Enabled: %s", yesNo(svc.genlockEnabled()));
    rows[size_t(n + 4)] = StringWithFormat("  BMD Genlock Healthy: %s", yesNo(svc.genlockReferenceLocked()));
    const bool attempt = s->isBmdGenlockAttemptLockToMaster();
    rows[size_t(n + 6)] = StringWithFormat("  Output will attempt lock to BMD Genlock Master: %s", yesNo(attempt));
    // The three lock lines are filled only while a lock is attempted; otherwise their rows are
    // written blank.
    if (attempt) {
      rows[size_t(n + 7)] =
          StringWithFormat("  Output rate matches BMD Genlock rate: %s", yesNo(s->isBmdGenlockRateCompatible()));
      rows[size_t(n + 8)] = StringWithFormat("  Output frame-aligned to BMD Genlock Master: %s",
                                             yesNo(s->isBmdGenlockActivelyLocked()));
      rows[size_t(n + 9)] =
          StringWithFormat("  Output LOCKED to Genlock: %s", yesNo(s->isBmdHardwareReferenceLocked()));
    }
  }
  SetColour(kHudWhite);
  DrawTitle();
  for (int r = 1; r < kStatusRows; ++r) PutText(0, r, Padded(rows[size_t(r)], kWideLine));
}

// ---- Performance ----

TnFPSHUD::TnFPSHUD() {
  title_ = "Statistics";
  marginLeft_ = 18;
  nominalWidth_ = 320;
  nominalHeight_ = 280;
  EnsureTextBuffer(24, 16);
}

// Lays the page out from top to bottom. Optional lines shift what follows, through c for the
// network time and s for the secondary counter.
void TnFPSHUD::Update() {
  const HudServices& svc = CurrentHudServices();
  media::PlayerStatsBlock& stats = media::GetPlayerStats();
  const HudNetworkTime net = svc.networkTime();
  // 0 stands for no network time, which drops its line and one grid row. The subtraction is
  // signed, as the base may be later than the frame time.
  const int64_t time = net.valid ? int64_t(svc.frameTimeNs()) - net.timeBase : 0;
  const int layers = media::kStatsLayerSlots;
  workValue_ = 0;
  ZeloTextBuffer* t = EnsureTextBuffer(10, 10);
  const int rows = layers + kPerfFixedRows - (time == 0 ? 1 : 0);
  if (t->bounds[0] != 48 || t->bounds[1] != uint32_t(rows)) {
    // A new grid rather than new cells under the one a window may be
    // drawing: the window lets the old one go when it is handed this one.
    text_ = std::shared_ptr<ZeloTextBuffer>(ZeloTextBuffer::CreateTextBuffer(48, uint32_t(rows)));
    // The old buffer may be gone after the assignment above, so t has to be taken again before its
    // next use.
    t = text_.get();
  }
  t->zebra_stripes = 0;
  // Indexed by page variant 1 to 4; other variants use position 0.
  static constexpr int kPositions[5] = {0, 2, 1, 4, 3};
  const int variant = pageVariant();
  t->position = variant >= 1 && variant <= 4 ? kPositions[variant] : 0;
  SetColour(kHudWhite);
  title_ = "Performance";
  // Follows the row count at 15 units a row: one for each layer, and one less without network
  // time.
  nominalHeight_ = 15 * layers - (time == 0 ? 15 : 0) + 183;

  std::vector<std::string> lines(static_cast<size_t>(rows));
  std::vector<int> columns(static_cast<size_t>(rows), 0);
  std::vector<uint16_t> colours(static_cast<size_t>(rows), kHudWhite);
  auto set = [&](int row, int column, std::string text) {
    // A row outside the grid is dropped, so the three lists are not written past their end.
    if (row < 0 || row >= rows) return;
    lines[size_t(row)] = std::move(text);
    columns[size_t(row)] = column;
  };
  const int source = svc.renderGateSource();
  const char* sourceName = source == 0   ? "DisplayLink"
                           : source == 1 ? "Camera     "
                           : source == 2 ? "BMD Genlock"
                                         : "Unknown    ";
  set(2, 0, StringWithFormat(" GS Render Rate Source: %s", sourceName));
  const uint64_t period = svc.renderPeriodNs();
  // A period of 20,000,000 ns gives 50 Hz. With no period, the value of FpsHudMarkerHoldFrames()
  // serves as the rate.
  const double rate = period != 0 ? 1e9 / double(period) : FpsHudMarkerHoldFrames();
  set(3, 0, StringWithFormat(" GS Target: %0.2fHz (%0.3fmS)", rate, 1000.0 / rate));
  set(4, 0, " Rendering:  FPS  Min   Avg   Max (mS)");
  const int division = svc.frameDivision();
  // Padded to full length first, because the replacements below need characters to overwrite at
  // their columns.
  std::string timing = Padded(StringWithFormat("     %s%d", division >= 2 ? "Div" : "  x", division), kNarrowLine - 1);
  // Grid columns 12, 17, 23 and 29 (the line starts at column 1).
  auto at = [&](int column, const std::string& text) {
    timing.replace(size_t(column - 1), text.size(), text);
  };
  auto tenths = [](int32_t us) {
    char out[8] = {};
    // Microseconds become tenths of a millisecond, held to three digits: 16,667 gives 167, and
    // anything above 999 shows as 999.
    TnFormatDigits(out, uint32_t(std::clamp(std::lround(us * 0.01), 0L, 999L)), 3, 1);
    return std::string(out);
  };
  char frames[8] = {};
  // Clamped while still signed, since a negative count would turn into a huge unsigned number.
  TnFormatDigits(frames, uint32_t(std::clamp(stats.framesRendered.load(), 0, 999)), 3, 0);
  at(12, frames);
  at(17, tenths(stats.renderTiming[0].load()));
  at(23, tenths(stats.renderTiming[1].load()));
  at(29, tenths(stats.renderTiming[2].load()));
  set(5, 1, timing);
  // 3 when the network time takes row 7, so the screen's lines start at c + 5, which is row 7 or
  // 8.
  int c = 2;
  if (time != 0) {
    const uint32_t a = net.masterAddress;
    const std::string from = net.ltcSource ? std::string("LTC")
                                           : StringWithFormat("%d.%d.%d.%d", int(a >> 24 & 0xFF), int(a >> 16 & 0xFF),
                                                              int(a >> 8 & 0xFF), int(a & 0xFF));
    set(7, 1, StringWithFormat(" Zelo Time (%s): %0.3f", from.c_str(), double(time) * 1e-9));
    c = 3;
  }
  int s = 0;
  if (ZeloHudScreenInfo* screenInfo = hudScreen()) {
    const OutputFormat f = outputFormat(*screenInfo);
    const std::optional<ScreenStatus> status = screenInfo->screenStatus();
    const OutputHUDStats out = screenInfo->outputHUDStats();
    set(c + 5, 0, Padded(" " + mixNameOf(*screenInfo), kNarrowLine));
    set(c + 6, 0,
        Padded(StringWithFormat(" Format: %d x %d @ %0.2fHz%s", f.width, f.height, f.rate,
                                status && status->interlaced ? "(i)" : ""),
               kNarrowLine));
    set(c + 7, 0, Padded(outputLine(out, " "), kNarrowLine));
    if (hasSecondary(out)) {
      set(c + 8, 0, Padded(secondaryLine(out), kNarrowLine));
      s = 1;
    }
  }
  // The layer heading goes to w + s + 2 and layer i to w + s + 3 + i. With network time and a
  // secondary counter (c = 3, s = 1) that is row 13, with the layers from row 14.
  const int w = c + 7;
  set(w + s + 2, 1, " L  Media   Mbps:g   Comp  fps(d)");
  for (int i = 0; i < layers; ++i) {
    const media::DecodeStatistics& slot = stats.slots[i];
    // Blank and longer than any field position, so each field can overwrite its own columns in
    // place.
    std::string line(64, ' ');
    auto put = [&](size_t column, const std::string& text) { line.replace(column, text.size(), text); };
    char number[8];
    std::snprintf(number, sizeof number, "%2d", (i + 1) % 100);
    put(0, number);
    // -1 marks a slot without media; its line then carries just the layer number.
    if (slot.mediaNumber != -1) {
      char d[16] = {};
      // The media number packs two bytes, shown on either side of the dot: 258 (0x0102) gives 1
      // and 2.
      TnFormatDigits(d, uint32_t(slot.mediaNumber) >> 8 & 0xFF, 3, 0);
      put(3, d);
      line[6] = '.';
      TnFormatDigits(d, uint32_t(slot.mediaNumber) & 0xFF, 3, 0);
      put(7, d);
      if (slot.statusFlags & 1) line[2] = '+';
      TnFormatDigits(d, slot.readRateMbps, 4, 0);
      // Takes exactly the width of the field, so the columns after it stay in place.
      put(12, std::string(d, 4));
      line[16] = ':';
      TnFormatDigits(d, slot.framesPerRead, 2, 0);
      put(17, std::string(d, 2));
      // Thousands of bytes per frame: 2,500,000 bytes over 100 frames give 25.0. With no frames
      // read it is 0, which avoids a division by zero.
      const double ratio = slot.framesRead ? double(slot.bytesRead) / slot.framesRead / 1000.0 : 0;
      TnFormatDigits(d, uint32_t(std::clamp(ratio * 10, 0.0, 999.0)), 3, 1);
      put(21, std::string(d, 4));
      TnFormatDigits(d, uint32_t(std::min<uint64_t>(stats.perLayerValue[i], 99)), 2, 0);
      put(27, std::string(d, 2));
      // One marker is shown at most. lead wins only when it is above lag, then any lag, then b:
      // lead 2 with lag 5 shows 5 in round brackets.
      const uint32_t lead = slot.framesDropped, lag = slot.framesMissingAtFetch, b = slot.fetchesFoundNeither;
      if (lead > lag) {
        TnFormatDigits(d, std::min(lead, 99u), 2, 0);
        put(29, "<" + std::string(d, 2) + ">");
      } else if (lag != 0) {
        TnFormatDigits(d, std::min(lag, 99u), 2, 0);
        put(29, "(" + std::string(d, 2) + ")");
      } else if (b != 0) {
        TnFormatDigits(d, std::min(b, 99u), 2, 0);
        put(29, " b" + std::string(d, 2));
      }
      // A layer with warnings shows in orange.
      if (slot.missingSample != 0 && w + s + 3 + i < rows)
        colours[size_t(w + s + 3 + i)] = ZeloTextBuffer::colourFor(1, 0.63f, 0);
    }
    set(w + s + 3 + i, 1, line);
  }
  DrawTitle();
  for (int r = 1; r < rows; ++r) {
    SetColour(colours[size_t(r)]);
    if (lines[size_t(r)].empty()) {
      PutText(0, r, Padded("", kNarrowLine + 1));
    } else {
      // Text that starts at column 1 does not reach column 0, so that cell is cleared on its own.
      if (columns[size_t(r)] > 0) PutText(0, r, " ");
      PutText(columns[size_t(r)], r, Padded(lines[size_t(r)], kNarrowLine + 1 - size_t(columns[size_t(r)])));
    }
  }
  SetColour(kHudWhite);
}

// ---- Version ----

namespace {
// One buffer for the version pages, created by the first update that needs it and kept from then
// on.
std::shared_ptr<ZeloTextBuffer>& versionBuffer() {
  static std::shared_ptr<ZeloTextBuffer> buffer;
  return buffer;
}
std::shared_ptr<ZeloTextBuffer>& activityBuffer() {
  static std::shared_ptr<ZeloTextBuffer> buffer;
  return buffer;
}
}  // namespace

TnVersionHUD::TnVersionHUD() {
  title_ = "Version Information";
  nominalWidth_ = 320;
  nominalHeight_ = 200;
  const std::string text = versionText();
  if (text.size() > 20) LogLine("Warning: Version String too long!");
  // The limit of 20 includes the closing zero, so 19 characters are kept.
  std::snprintf(version_.data(), 20, "%s", text.c_str());
}

void TnVersionHUD::Update() {
  std::shared_ptr<ZeloTextBuffer>& shared = versionBuffer();
  if (!shared) shared = std::shared_ptr<ZeloTextBuffer>(ZeloTextBuffer::CreateTextBuffer(64, 9));
  text_ = shared;
  const HudServices& svc = CurrentHudServices();
  SetColour(kHudWhite);
  DrawTitle();
  // These lines start at column 1, so they are padded one character less to end at the same column
  // as full lines.
  PutText(1, 2, Padded("OS Share Name: " + svc.computerName(), kWideLine - 1));
  PutText(1, 3, Padded("User Defined Name: " + svc.serverAlias(), kWideLine - 1));
  PutText(1, 5, Padded("revision: r" + BuildRevisionString(), kWideLine - 1));
  PutText(1, 6, Padded("   built: " + BuildDateString(), kWideLine - 1));
  PutText(1, 7, Padded("      by: " + BuildUserString(), kWideLine - 1));
}

// ---- Output timing ----

namespace {

// Two sets of figures for one output: sums, peaks and counts of the open window, and the results
// of the last closed one, which the page shows.
struct TimingAccumulator {
  uint64_t windowStart = 0;
  // The last frame counted, so that a frame seen by several updates adds one sample.
  uint64_t lastRenderFrame = 0;
  double renderSum = 0, renderMax = 0;
  uint32_t renderCount = 0;
  uint64_t lastOutputFrame = 0;
  double outputSum = 0, outputMax = 0;
  uint32_t outputCount = 0;
  double marginSum = 0, marginMin = 0, marginMax = 0;
  uint32_t marginCount = 0;
  double renderAvg = 0, renderPeak = 0, outputAvg = 0, outputPeak = 0;
  double marginAvg = 0, marginLow = 0, marginHigh = 0;
};

// Shared by every timing page through the slot (render thread only).
std::array<TimingAccumulator, kTimingSlots>& timingSlots() {
  static std::array<TimingAccumulator, kTimingSlots> slots;
  return slots;
}

}  // namespace

void TnOutputTimingHUD::ResetAccumulators() {
  // Fresh zeros also mark a slot as unused: the next update starts its window and sets the margin
  // limits.
  timingSlots().fill(TimingAccumulator{});
}

TnOutputTimingHUD::TnOutputTimingHUD() {
  title_ = "Output Timing";
  marginLeft_ = 18;
  nominalWidth_ = 520;
  nominalHeight_ = 410;
  EnsureTextBuffer(64, kTimingRows);
}

// Writes the output's description, adds the newest render and output samples to its accumulator,
// and publishes a new set of results when the window has run out.
void TnOutputTimingHUD::Update() {
  ZeloTextBuffer* t = EnsureTextBuffer(64, kTimingRows);
  t->setBounds(64, kTimingRows);
  t->zebra_stripes = 0;
  t->position = 0;
  SetColour(kHudWhite);
  DrawTitle();
  std::vector<std::string> rows(kTimingRows);
  // Used by the early return as well, so a page that loses its screen does not keep old figures.
  auto flush = [&] {
    for (int r = 1; r < kTimingRows; ++r) PutText(0, r, Padded(rows[size_t(r)], kWideLine));
  };
  ZeloHudScreenInfo* s = hudScreen();
  if (!s) {
    rows[2] = " No output screen";
    flush();
    return;
  }
  const OutputHUDStats out = s->outputHUDStats();
  const int type = s->screenType();
  const char* typeName = type == 1 ? "BMD" : type == 2 ? (s->isNDI() ? "NDI" : "Video Output") : "DisplayLink";
  rows[2] = StringWithFormat(" Output: %s", mixNameOf(*s).c_str());
  rows[3] = StringWithFormat(" Type: %s  Display:%d  Sync Group:%d", typeName, s->mixScreenIndex(), out.syncGroup);
  const OutputFormat f = outputFormat(*s);
  const double frameMs = f.frameMs();
  const std::optional<ScreenStatus> status = s->screenStatus();
  rows[4] = StringWithFormat(" Target: %d x %d @ %0.2fHz%s  %0.3fmS", f.width, f.height, f.rate,
                             status && status->interlaced ? "i" : "", frameMs);
  rows[5] = outputLine(out, " ");
  // The next free row: 7, or 8 after a secondary counter in row 6. From here on w carries it down
  // the page.
  int u = 7;
  if (hasSecondary(out)) {
    rows[6] = secondaryLine(out);
    u = 8;
  }
  int w = u;
  if (!status) {
    rows[size_t(u)] = " DisplayLink timing: no screen_stats";
    w = u + 1;
  } else if (type == 0) {
    rows[size_t(u)] = StringWithFormat(" DisplayLink: %d FPS  HW:%0.3fmS  Phase:%0.3fmS", int(status->framecount),
                                       double(status->hw_period) * 1e-6, double(displayPhase(*s)) * 1e-6);
    w = u + 1;
  }

  const OutputTimingHUDStats timing = s->outputTimingHUDStats();
  if (timing.valid) {
    const int index = s->mixIndex();
    // An index outside 0 to 15 falls back to slot 0, so such outputs add to the same figures as
    // output 0.
    TimingAccumulator& a = timingSlots()[size_t(index >= 0 && index < kTimingSlots ? index : 0)];
    const uint64_t now = CurrentHudServices().nowNs();
    if (a.windowStart == 0) a.windowStart = now;
    // Both at 0 means an unused slot. Without the start values, a minimum of 0 would hide any
    // positive margin.
    if (a.marginMin == 0 && a.marginMax == 0) {
      a.marginMin = kNoMarginMin;
      a.marginMax = kNoMarginMax;
    }
    // Updates can come more often than frames, so a sample counts only when the frame number has
    // changed.
    if (timing.frameNumber != a.lastRenderFrame) {
      a.lastRenderFrame = timing.frameNumber;
      const double ms = double(timing.renderDuration) * 1e-6;
      a.renderSum += ms;
      ++a.renderCount;
      a.renderMax = std::max(a.renderMax, ms);
    }
    // The output stage: completion time, time to complete and the frame
    // identity (its completion count).
    const uint64_t start = timing.renderCompleteFrameStart;
    const uint64_t completion = timing.outputTiming[1];
    const uint64_t outputFrame = timing.outputTiming[5];
    // Output frames are tracked apart from render frames, as the two stages can advance at
    // different times.
    if (timing.outputTimingValid && outputFrame != a.lastOutputFrame) {
      a.lastOutputFrame = outputFrame;
      const double ms = double(timing.outputTiming[2]) * 1e-6;
      a.outputSum += ms;
      ++a.outputCount;
      a.outputMax = std::max(a.outputMax, ms);
      // The times are unsigned, so a completion before the start would wrap and is left out, as is
      // an output without a known rate.
      if (frameMs > 0 && start != 0 && completion >= start) {
        // The part of the frame time left over. At 50 Hz, a completion 14 ms after the start
        // leaves 6 ms, and one after 23 ms gives -3 ms.
        const double margin = frameMs - double(completion - start) * 1e-6;
        a.marginSum += margin;
        ++a.marginCount;
        a.marginMin = std::min(a.marginMin, margin);
        a.marginMax = std::max(a.marginMax, margin);
      }
    }
    if (now - a.windowStart > kTimingWindowNs) {
      // A window without new frames publishes nothing new.
      if (a.renderCount) {
        // The count is checked first, which avoids a division by zero and leaves the last results
        // on the page.
        a.renderAvg = a.renderSum / a.renderCount;
        a.renderPeak = a.renderMax;
      }
      if (a.outputCount) {
        a.outputAvg = a.outputSum / a.outputCount;
        a.outputPeak = a.outputMax;
      }
      if (a.marginCount) {
        a.marginAvg = a.marginSum / a.marginCount;
        a.marginLow = a.marginMin;
        a.marginHigh = a.marginMax;
      }
      // Cleared only after publishing. The margin limits go back to their start values, not to 0,
      // so the next window finds its own extremes.
      a.renderSum = a.renderMax = a.outputSum = a.outputMax = a.marginSum = 0;
      a.renderCount = a.outputCount = a.marginCount = 0;
      a.marginMin = kNoMarginMin;
      a.marginMax = kNoMarginMax;
      a.windowStart = now;
    }
    // Shows the last closed window, so both figures read 0 until the first one ends.
    rows[size_t(w++)] = StringWithFormat(" Render Avg:%0.3fmS  Recent Max:%0.3fmS", a.renderAvg, a.renderPeak);
    if (timing.outputTimingValid)
      rows[size_t(w++)] = StringWithFormat(" Output Avg:%0.3fmS  Recent Max:%0.3fmS", a.outputAvg, a.outputPeak);
    if (frameMs > 0 && start != 0) {
      // Low and high both at 0 mean that no margin has been published yet, so the line shows
      // dashes.
      if (a.marginLow != 0 || a.marginHigh != 0)
        rows[size_t(w++)] = StringWithFormat(" %s Margin Min:%0.3fmS  Avg:%0.3fmS  Max:%0.3fmS",
                                             type == 1 ? "Submit" : "Ready", a.marginLow, a.marginAvg, a.marginHigh);
      else
        rows[size_t(w++)] = " Submit Margin Min:--       Avg:--       Max:--";
    }
  }
  // The row check keeps both lines inside the list. With the lines above, w is at most 12.
  if (type == 1 && s->decklinkOutputActive() && w + 2 < kTimingRows) {
    const HudServices& svc = CurrentHudServices();
    rows[size_t(w + 1)] =
        StringWithFormat(" BMD Genlock: enabled:%s healthy:%s lockToMaster:%s", yesNo(svc.genlockEnabled()),
                         yesNo(svc.genlockReferenceLocked()), yesNo(s->isBmdGenlockAttemptLockToMaster()));
    rows[size_t(w + 2)] = StringWithFormat(" BMD Lock: rate:%s aligned:%s hw:%s", yesNo(s->isBmdGenlockRateCompatible()),
                                           yesNo(s->isBmdGenlockActivelyLocked()),
                                           yesNo(s->isBmdHardwareReferenceLocked()));
  }
  flush();
}

// ---- Timecode activity ----

TnActivityHUD::TnActivityHUD() {
  title_ = "TnActivityHUD";
  marginLeft_ = 36;
  nominalWidth_ = 320;
  nominalHeight_ = 280;
  mark_ = 1;
}

// Draws one line of timecode, with the level at its right end and a marker that runs across while
// no clean live code arrives.
void TnActivityHUD::Update() {
  std::shared_ptr<ZeloTextBuffer>& shared = activityBuffer();
  if (!shared) shared = std::shared_ptr<ZeloTextBuffer>(ZeloTextBuffer::CreateTextBuffer(24, 1));
  text_ = shared;
  ZeloTextBuffer* t = text_.get();
  t->setBounds(24, 1);
  static constexpr int kPositions[5] = {0, 6, 5, 8, 7};
  const int variant = pageVariant();
  t->position = variant >= 1 && variant <= 4 ? kPositions[variant] : 0;
  t->transparent = 0;
  t->cellSize[0] = 30;
  t->cellSize[1] = 48;

  const HudServices& svc = CurrentHudServices();
  // Two sweeps a second: the fraction of the sweep picks one of 24 columns, so 125 ms into a sweep
  // (0.25) gives column 6.
  const double sweep = double(svc.frameTimeNs()) * 2e-9;
  const int m = std::clamp(int((sweep - std::floor(sweep)) * kActivityColumns), 0, int(kActivityColumns) - 1);
  // The level is read only while the sweep is in column 0, so the number holds still for the rest
  // of the pass.
  if (m == 0) level_ = int(svc.levelDb());

  const TimecodeInputRecord tc = svc.timecode();
  const uint64_t ns = tc.time;
  const uint64_t seconds = ns / 1'000'000'000ull;
  // The high bit marks drop frame and takes one off the nominal rate: 0x80 with 30 shows as 29DF,
  // and plain 30 as 30NDF.
  const int rate = (tc.rateCode & 0x7F) - ((tc.rateCode & 0x80) ? 1 : 0);
  const char* suffix = (tc.rateCode & 0x80) ? "DF" : tc.rateCode >= 26 ? "NDF" : "";
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d %02d%s", int(seconds / 3600 % 100), int(seconds / 60 % 60),
                int(seconds % 60), timecodeFrames(ns, tc.rateCode), rate, suffix);
  const std::string line = Padded(" " + std::string(text), 24);
  // This flag is tested first, so its red wins even when the code is live.
  if (tc.flags & 0x80)
    SetColourRGB(1, 0.2f, 0.2f);
  else if (tc.live)
    SetColourRGB(0, 1, 0.5f);
  else
    SetColourRGB(1, 1, 0.5f);
  PutText(0, 0, line);
  SetColourRGB(1, 1, 0.5f);
  // Drawn over the line's padding. The timecode text ends by column 17, so column 19 is free.
  PutText(19, 0, StringWithFormat("%2ddB ", level_));
  if (!tc.live || (tc.flags & 0xC0)) {
    SetColourRGB(0, 1, 0);
    // Drawn last, so the marker covers whatever character stands in its column.
    PutText(m, 0, "#");
  }
}

// ---- The factory ----

std::unique_ptr<ZeloHud> MakeHudPage(int page) {
  // Creates a new page for each call and passes its ownership to the caller. A number not listed
  // gives null.
  switch (page) {
    case 1:
      return std::make_unique<TnScreenStatusHUD>();
    case 2:
      return std::make_unique<TnFPSHUD>();
    case 3:
      return std::make_unique<TnVersionHUD>();
    case 4:
      return std::make_unique<TnOutputTimingHUD>();
    case 7:
      return std::make_unique<TnDmxHUD>();
    case 11:
      return std::make_unique<TnActivityHUD>();
    default:
      return nullptr;
  }
}

void zelo::InstallHudPages() {
  // Passes just the function; pages are created later, when it is called.
  ZeloSetHudFactory(&MakeHudPage);
}
