/*
 * Plays audio files in step with video through a graph of parallel chains, each a player and a
 * varispeed unit feeding one mixer and the output unit. playFileWithPath claims a slot and opens
 * its file on a worker; the owner then changes the returned controls and calls updateControls
 * repeatedly, which schedules, corrects drift and sets volume and rate. Choosing a device stops
 * the graph, rebuilds its formats if needed and marks busy slots for rescheduling. Three kinds of
 * lock divide the work: one for device selection, one for claiming a slot, and one in each slot
 * for its state.
 */
#include "inputs/ZeloAudioOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo::audio {

namespace {

constexpr int kMinChannels = 2;
constexpr int kMaxRequestedChannels = 24;
// Frames of a render beyond this number are left out of the NDI snapshot.
constexpr uint32_t kNdiMaxFrames = 2048;
// Rates this close count as equal, both when a device is selected and when it reports a change, so
// 48000.3 against 48000.0 causes no rebuild.
constexpr double kRateChangeToleranceHz = 0.5;
constexpr uint64_t kQuitSettleNs = 20'000'000;
// Stands in a slot's audioError when playFileWithPath was given an empty path.
constexpr int kNoURL = -1;

std::mutex gSharedMutex;
ZeloAudioOutput* gShared = nullptr;  // lives for the process
std::mutex gSelectedMutex;
// Empty until a first choice is made. The constructor reads it, so a choice made before the output
// exists is not lost.
std::optional<std::string> gSelectedUID;
std::atomic<int> gRequestedChannels{kMinChannels};
std::atomic<NdiAudioSender> gNdiSender{nullptr};
// Points to a flag owned by the caller of SetNdiAudioOutputSwitch, which must outlive its use
// here: the render tap reads it at each call. Null means that nothing is sent.
std::atomic<const std::atomic<bool>*> gNdiSwitch{nullptr};
std::mutex gWarningMutex;
std::function<void(const std::string&)> gWarningHook;

// Takes the highest byte first: 0x6C70636D becomes "lpcm". Bytes outside printable ASCII become
// '?', so the text can go into a log line.
std::string FourCCText(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    s[static_cast<size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  return s;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowWarning(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(gWarningMutex);
    // The hook is copied under the lock and called without it, so it may itself set another hook
    // without deadlock.
    hook = gWarningHook;
  }
  if (hook) hook(text);
}

}  // namespace

// Written out because atomics cannot be copied by default. Each field is copied by itself, so a
// reader at the same moment could see a mixture; playFileWithPath uses it on a slot that is not
// yet busy.
AudioPlayerControls& AudioPlayerControls::operator=(const AudioPlayerControls& o) {
  if (this == &o) return *this;
  channel_number.store(o.channel_number.load());
  playhead = o.playhead;
  machtime = o.machtime;
  track_length.store(o.track_length.load());
  codec.store(o.codec.load());
  play_rate = o.play_rate;
  volume = o.volume;
  audio_offset = o.audio_offset;
  refCon.store(o.refCon.load());
  audioError.store(o.audioError.load());
  pause = o.pause;
  no_rate_adjust = o.no_rate_adjust;
  return *this;
}

void SetNdiAudioSender(NdiAudioSender sender) {
  gNdiSender.store(sender);
}

void SetNdiAudioOutputSwitch(const std::atomic<bool>* on) {
  gNdiSwitch.store(on);
}

void SetAudioWarningTextHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(gWarningMutex);
  gWarningHook = std::move(hook);
}

// For example 1 becomes 2, 6 stays 6 and 30 becomes 24.
int ClampAudioOutputChannelCount(int n) {
  if (n < 3) return kMinChannels;
  return std::min(n, kMaxRequestedChannels);
}

// ---- The shared instance ----

ZeloAudioOutput& ZeloAudioOutput::shared() {
  std::lock_guard lock(gSharedMutex);
  // The constructor runs with gSharedMutex held, so nothing it calls may go through shared() or
  // sharedIfMade().
  if (!gShared) gShared = new ZeloAudioOutput();
  return *gShared;
}

ZeloAudioOutput* ZeloAudioOutput::sharedIfMade() {
  std::lock_guard lock(gSharedMutex);
  return gShared;
}

// Remembers the choice even when there is no output yet. The same UID twice in a row does nothing,
// and the lock is given back before the output starts its much longer switch.
void ZeloAudioOutput::selectAudioOutput(const std::string& uid) {
  {
    std::lock_guard lock(gSelectedMutex);
    if (gSelectedUID && *gSelectedUID == uid) return;
    gSelectedUID = uid;
  }
  if (ZeloAudioOutput* output = sharedIfMade()) output->setOutputDeviceUID(uid);
}

std::optional<std::string> ZeloAudioOutput::selectedOutputUID() {
  std::lock_guard lock(gSelectedMutex);
  return gSelectedUID;
}

// ---- Construction ----

ZeloAudioOutput::ZeloAudioOutput() : ZeloAudioOutput(Options{}) {}

ZeloAudioOutput::ZeloAudioOutput(Options options)
    : clock_(options.clock ? std::move(options.clock) : std::function<uint64_t()>(HostTimeNs)),
      alive_(std::make_shared<int>(0)) {
  // A count of 0 or less in the options means the count last set through
  // SetAudioOutputChannelCount.
  requestedChannels_.store(options.requestedChannels > 0
                               ? ClampAudioOutputChannelCount(options.requestedChannels)
                               : gRequestedChannels.load());
  if (options.streams) graph_.setStreamFactory(std::move(options.streams));
  LogLine("### Starting audio playback system");
  int err = graph_.open();
  // Errors here and below are logged and construction goes on, so the object exists even when the
  // graph could not be brought up.
  if (err) LogPrintf("NewAUGraph %d graph %p\n", err, static_cast<void*>(&graph_));
  err = graph_.setMixerInputCount(kGraphChains);
  if (err) LogPrintf("set mixer input count err: %d\n", err);
  // Slot i drives chain i of the graph for good. All later graph calls for a slot use this number.
  for (int i = 0; i < kGraphChains; ++i) slots_[i].chain = i;
  // The units' formats until a device gives its own: stereo at 48 kHz.
  const StreamFormat initial{48000.0, kAudioFormatLinearPCM, kFormatFlagsFloatNonInterleaved, 2};
  graph_.setFormat(FormatPoint::OutputUnitInput, 0, initial);
  graph_.setFormat(FormatPoint::MixerOutput, 0, initial);
  for (int i = 0; i < kGraphChains; ++i)
    for (FormatPoint p : {FormatPoint::MixerInput, FormatPoint::VarispeedOutput, FormatPoint::VarispeedInput,
                          FormatPoint::PlayerOutput})
      graph_.setFormat(p, i, initial);
  makeConnections();
  err = graph_.setMaximumFramesPerSlice(kMaxFramesPerSlice);
  if (err) LogPrintf("Set Mixer MaximumFramesPerSlice err: %d\n", err);
  err = graph_.initialize();
  if (err) LogPrintf("AUGraphInitialize err: %d\n", err);
  // From here on renders reach mixerRenderTap with this object's address; prepareForQuit takes the
  // registration back before the graph is closed.
  err = graph_.addRenderNotify(&ZeloAudioOutput::mixerRenderTap, this);
  if (err) LogPrintf("AudioUnitAddRenderNotify mixer err: %d\n", err);
  // Until a device is chosen the output plays on the system default.
  graph_.setCurrentDevice(AudioDeviceForUID(GetDefaultAudioOutputDeviceUID()));
  // Started before the device is chosen: the selection restarts the graph only if it found it
  // running.
  err = graph_.start();
  if (err) LogPrintf("AUGraphStart err: %d\n", err);
  setOutputDeviceUID(options.outputUID ? options.outputUID : selectedOutputUID());
  readGraphSampleRate();
  auto& center = NotificationCenter::defaultCenter();
  observer_ =
      ScopedObserver(center, center.addObserver(kAudioDeviceListChangedNotification,
                                                [this](const Notification&) { deviceListChanged(); }));
  LogLine("Audio playback system startup done");
}

ZeloAudioOutput::~ZeloAudioOutput() {
  // What could call back into the object goes first: the device list observer, then the rate
  // listener. Resetting alive_ makes tasks still queued find their weak pointer expired and
  // return.
  observer_.reset();
  if (const AudioDeviceID listened = listenedDevice_.exchange(0)) RemoveAudioDeviceRateListener(listened);
  alive_.reset();
  prepareForQuit();
}

void ZeloAudioOutput::readGraphSampleRate() {
  // Chain 0 speaks for all, as the chains get the same formats. A failed read or a rate of 0 keeps
  // the former pair, so the sample time is not the result of a division by zero.
  StreamFormat f;
  if (graph_.getFormat(FormatPoint::PlayerOutput, 0, &f) == 0 && f.sampleRate > 0) {
    graphSampleRate_.store(f.sampleRate);
    graphSampleTime_.store(1.0 / f.sampleRate);
  }
}

std::optional<std::string> ZeloAudioOutput::deviceUID() const {
  std::lock_guard lock(uidMutex_);
  return deviceUID_;
}

int ZeloAudioOutput::busySlots() const {
  int n = 0;
  for (const AudioPlayerSlot& s : slots_) n += s.busy.load() ? 1 : 0;
  return n;
}

// ---- Wiring ----

void ZeloAudioOutput::makeConnections() {
  for (int i = 0; i < kGraphChains; ++i) {
    if (int err = graph_.connectPlayerToVarispeed(i))
      LogPrintf("connect file to varispeed %d err: %d\n", i, err);
    if (int err = graph_.connectVarispeedToMixer(i))
      LogPrintf("connect varispeed to mixer %d err: %d\n", i, err);
  }
  if (int err = graph_.connectMixerToOutput()) LogPrintf("connect mixer to output err: %d\n", err);
}

// Undoes makeConnections in full. selectOutputLocked calls it after uninitializing the graph, sets
// the formats while the units are apart, and then connects them again.
void ZeloAudioOutput::unmakeConnections() {
  for (int i = 0; i < kGraphChains; ++i) {
    if (int err = graph_.disconnectVarispeedInput(i))
      LogPrintf("disconnect file from varispeed err: %d\n", err);
    if (int err = graph_.disconnectMixerInput(i)) LogPrintf("disconnect varispeed from mixer err: %d\n", err);
  }
  if (int err = graph_.disconnectOutputInput()) LogPrintf("disconnect mixer from output err: %d\n", err);
}

// ---- Device selection ----

void ZeloAudioOutput::setOutputDeviceUID(const std::optional<std::string>& requested) {
  if (closed_.load()) return;
  std::lock_guard selection(selectionMutex_);
  selectOutputLocked(requested);
}

// Needs selectionMutex_ held by the caller. The order is: resolve the UID, stop the graph, move
// the rate listener, set the device, rebuild the formats if width or rate differ, restart, and
// mark the busy slots. Without a UID, or with an unknown one, the device and format steps are
// skipped but the restart and the marking still happen.
void ZeloAudioOutput::selectOutputLocked(const std::optional<std::string>& requested) {
  std::optional<std::string> uid = requested && !requested->empty() ? requested : std::nullopt;
  // "Default" is replaced by the UID of the present default device, and this flag alone remembers
  // that the system default is being followed.
  isDefaultDevice_.store(uid && *uid == "Default");
  if (isDefaultDevice_.load()) {
    const std::string d = GetDefaultAudioOutputDeviceUID();
    uid = d.empty() ? std::nullopt : std::optional<std::string>(d);
    // The default has not moved, so playback is left undisturbed. An explicit UID has no such
    // shortcut, because the rate change handler selects the same device again to have the graph
    // rebuilt.
    if (uid == deviceUID()) return;
  }
  // While this is set updateControls returns at once, so owners do not schedule on a graph that is
  // being taken apart.
  switching_.store(true);
  for (AudioPlayerSlot& s : slots_) s.seek_pending.store(false);
  const bool wasRunning = graph_.isRunning();
  if (wasRunning) graph_.stop();
  {
    std::lock_guard lock(uidMutex_);
    deviceUID_ = uid;
  }
  if (uid) {
    LogPrintf("selectAudioOutput(%d): %s\n", wasRunning ? 1 : 0, uid->c_str());
    const AudioDeviceID id = AudioDeviceForUID(*uid);
    // With an unknown device the next setMasterVolume forces the level to 0.
    deviceValid_.store(id != 0);
    if (id == 0) {
      LogPrintf("  Error: %d outputID %d\n", kAudioDeviceUnknown, 0);
    } else {
      const AudioDeviceID listened = listenedDevice_.load();
      // A listener on another device is taken off before the new one is added. When the same
      // device is selected again, its listener stays and none is added.
      if (listened != 0 && listened != id) {
        if (int err = RemoveAudioDeviceRateListener(listened))
          LogPrintf("### remove sample-rate listener err: %d\n", err);
      }
      if (listened != id) {
        std::weak_ptr<int> alive = alive_;
        const int err = AddAudioDeviceRateListener(id, [this, alive](AudioDeviceID device) {
          if (alive.expired()) return;
          // On the notification thread: the reaction runs on the main thread.
          double rate = 0;
          const int status = GetAudioDeviceNominalRate(device, &rate);
          LogPrintf("\n### AUDIO OUTPUT SAMPLE RATE CHANGED device=%u rate=%0.1f err=%d\n", device, rate,
                    status);
          printCurrentAudioGraphFormats();
          MainQueue::async([this, alive, device] {
            if (!alive.expired()) handleOutputSampleRateChangeForDevice(device);
          });
        });
        if (err)
          LogPrintf("### add sample-rate listener err: %d\n", err);
        else
          listenedDevice_.store(id);
      }
      double nominal = 0;
      const int rateErr = GetAudioDeviceNominalRate(id, &nominal);
      LogPrintf("AUDIO OUTPUT DEVICE selected=%u nominalRate=%0.1f err=%d\n", id, nominal, rateErr);
      int err = graph_.setCurrentDevice(id);
      if (err || !deviceValid_.load())
        LogPrintf("### set output device: deviceValid %d err:%d\n", deviceValid_.load(), err);
      StreamFormat device;
      err = graph_.getFormat(FormatPoint::OutputUnitOutput, 0, &device);
      // Without the device's own format there is no channel count to build for, so the rebuild
      // below is left out.
      const bool deviceRead = err == 0;
      if (!deviceRead)
        LogPrintf("### get output asbd: %d\n", err);
      else
        deviceChannels_.store(static_cast<int>(device.channels));
      // The wider of request and device wins, before the upper limit: a request of 2 on an
      // 8-channel device gives 8, a request of 6 on a stereo device gives 6 and the warning at the
      // end.
      int width = std::max(requestedChannels_.load(), deviceChannels_.load());
      if (width < 3) width = kMinChannels;
      width = std::min<int>(width, static_cast<int>(kMaxGraphChannels));
      StreamFormat mixer;
      double mixerRate = 0;
      err = graph_.getFormat(FormatPoint::MixerOutput, 0, &mixer);
      if (err)
        LogPrintf("### get current graph format err: %d\n", err);
      else
        mixerRate = mixer.sampleRate;
      const bool rateRead = rateErr == 0 && nominal > 0;
      // If the mixer's format could not be read its rate counts as 0, so any device rate that was
      // read differs and leads to a rebuild.
      const bool rateDiffers = rateRead && std::fabs(nominal - mixerRate) > kRateChangeToleranceHz;
      if (deviceRead && (width != graphWidth_.load() || rateDiffers)) {
        graphWidth_.store(width);
        err = graph_.uninitialize();
        if (err) LogPrintf("  AUGraphUninitialize err: %d\n", err);
        LogPrintf(
            "Configuring audio graph for %d channel output at %0.1f Hz (previous graph rate %0.1f Hz)\n",
            width, nominal, mixerRate);
        unmakeConnections();
        StreamFormat f;
        // Starts from the output unit's present format and changes the channel count and, if it
        // was read, the rate. The rest of the format carries over to every unit.
        err = graph_.getFormat(FormatPoint::OutputUnitInput, 0, &f);
        if (err) LogPrintf("  get output format err: %d\n", err);
        // Two channels are configured as four, as the original output did.
        f.channels = width == 2 ? 4u : static_cast<uint32_t>(width);
        if (rateRead) f.sampleRate = nominal;
        if ((err = graph_.setFormat(FormatPoint::OutputUnitInput, 0, f)))
          LogPrintf("  set output format err: %d\n", err);
        if ((err = graph_.setFormat(FormatPoint::MixerOutput, 0, f)))
          LogPrintf("  set mixer output format err: %d\n", err);
        for (int i = 0; i < kGraphChains; ++i) {
          if ((err = graph_.setFormat(FormatPoint::MixerInput, i, f)))
            LogPrintf("  set mixer input %d format err: %d\n", i, err);
          if ((err = graph_.setFormat(FormatPoint::VarispeedOutput, i, f)))
            LogPrintf("  set varispeed %d output format err: %d\n", i, err);
          if ((err = graph_.setFormat(FormatPoint::VarispeedInput, i, f)))
            LogPrintf("  set varispeed %d input format err: %d\n", i, err);
          if ((err = graph_.setFormat(FormatPoint::PlayerOutput, i, f)))
            LogPrintf("  set player %d output format err: %d\n", i, err);
        }
        makeConnections();
        err = graph_.initialize();
        if (err) {
          LogPrintf("  AUGraphInitialize err: %d\n", err);
        } else {
          StreamFormat p;
          err = graph_.getFormat(FormatPoint::PlayerOutput, 0, &p);
          if (err) {
            LogPrintf("### refresh graph sample rate err: %d\n", err);
          } else if (p.sampleRate > 0) {
            // Taken over only after the graph was initialized. updateControls multiplies play
            // times by graphSampleTime_, so a stale value would give wrong audio positions.
            graphSampleRate_.store(p.sampleRate);
            graphSampleTime_.store(1.0 / p.sampleRate);
            LogPrintf("Graph sample rate now %0.1f Hz\n", p.sampleRate);
          }
        }
        StreamFormat m;
        int status = graph_.getFormat(FormatPoint::MixerOutput, 0, &m);
        LogPrintf("Audio config:\n mixer out:    %d channels (%d)\n", m.channels, status);
        for (int i = 0; i < kGraphChains; ++i) {
          StreamFormat in, player;
          status = graph_.getFormat(FormatPoint::MixerInput, i, &in);
          LogPrintf(" mixer  in  %d: %d channels (%d)\n", i, in.channels, status);
          status = graph_.getFormat(FormatPoint::PlayerOutput, i, &player);
          LogPrintf(" player out %d: %d channels (%d)\n", i, player.channels, status);
        }
        LogLine("Multichannel audio config done");
      }
    }
  }
  if (wasRunning) {
    if (int err = graph_.start()) LogPrintf("  AUGraphStart err: %d\n", err);
  }
  // Busy slots are scheduled anew at their next update, at the video's position.
  for (AudioPlayerSlot& s : slots_) {
    std::lock_guard lock(s.lock);
    // Idle slots have nothing to schedule. One whose file is still being opened gets just_loaded
    // at the end of openFileWithPath.
    if (!s.busy.load() || s.pending.load()) continue;
    s.seek_pending.store(false);
    s.just_loaded.store(true);
    s.err_filt = 0;
    s.last_update_sec = 0;
    s.drift_correction_enable_sec = 0;
    s.applied_corr = 1.0f;
    s.drift_correction_active = false;
  }
  // Cleared after the slots were marked, so the first update let through finds just_loaded set and
  // schedules again.
  switching_.store(false);
  if (deviceChannels_.load() < graphWidth_.load())
    LogPrintf("Warning: Audio output device has fewer channels (%d) than playback system (%d)\n",
              deviceChannels_.load(), graphWidth_.load());
}

void ZeloAudioOutput::setRequestedChannelCount(int count) {
  // Only noted here. It takes effect at the next device selection, which
  // SetAudioOutputChannelCount starts when it is needed.
  requestedChannels_.store(ClampAudioOutputChannelCount(count));
}

// The follow-ups decide under the selection's lock: a choice made meanwhile
// on another thread is what they follow, never undone by them.
void ZeloAudioOutput::deviceListChanged() {
  if (closed_.load()) return;
  std::lock_guard selection(selectionMutex_);
  if (isDefaultDevice_.load()) {
    // Passing "Default" resolves the default device anew and returns early if it is still the same
    // one.
    selectOutputLocked(std::string("Default"));
    return;
  }
  const std::optional<std::string> uid = deviceUID();
  if (!uid) return;
  bool present = false;
  const Value list = GetAudioDeviceList(true);
  if (const Array* devices = list.asArray())
    for (const Value& d : *devices)
      if (d["deviceUID"].stringValue() == *uid) present = true;
  // Acts only when the device came or went. deviceUID_ keeps the UID of a missing device, so its
  // return is noticed: present is then true while deviceValid_ is still false.
  if (present != deviceValid_.load()) selectOutputLocked(uid);
}

void ZeloAudioOutput::handleOutputSampleRateChangeForDevice(AudioDeviceID device) {
  if (closed_.load()) return;
  std::lock_guard selection(selectionMutex_);
  // A notification may wait on the main queue while another device is chosen. One that is not from
  // the device now listened to is dropped.
  if (device == 0 || device != listenedDevice_.load()) return;
  double rate = 0;
  if (int err = GetAudioDeviceNominalRate(device, &rate)) {
    LogPrintf("### audio output sample-rate change: nominal rate err: %d\n", err);
    return;
  }
  // With the graph at 48000 and the device now at 44100 the selection runs again. If the graph has
  // already taken the new rate, the difference is within the tolerance and nothing happens.
  if (rate <= 0 || std::fabs(rate - graphSampleRate_.load()) <= kRateChangeToleranceHz) return;
  LogPrintf("External output sample-rate change: graph %0.1f -> device %0.1fHz\n", graphSampleRate_.load(),
            rate);
  // The device's own UID: the output no longer follows the system default.
  if (const std::optional<std::string> uid = deviceUID()) selectOutputLocked(uid);
}

// ---- Level, reports ----

void ZeloAudioOutput::setMasterVolume(float level) {
  // A value that is not finite must be caught before the clamp, as NaN would pass through it.
  if (!deviceValid_.load() || !std::isfinite(level)) level = 0;
  level = std::clamp(level, 0.0f, 1.0f);
  if (level == masterVolume_.load()) return;
  masterVolume_.store(level);
  // The gain is the square of the level: 0.5 gives 0.25. The level is stored unsquared, for the
  // comparison above.
  graph_.setOutputVolume(level * level);
}

float ZeloAudioOutput::outputLevel() {
  float dB = -160.0f;
  // Metering is turned on when it is first asked for: a failed read enables it and tries once
  // more. If that fails as well, the floor of -160 dB is returned.
  if (graph_.postAveragePower(&dB) != 0) {
    graph_.setMeteringEnabled(true);
    graph_.postAveragePower(&dB);
  }
  return dB;
}

void ZeloAudioOutput::report() {
  LogLine("\n### audio report");
  LogPrintf(" graph %s running %d channels\n", graph_.isRunning() ? "is" : "not", graphWidth_.load());
  const std::optional<std::string> uid = deviceUID();
  LogPrintf(" output device %d channels '%s'\n", deviceChannels_.load(), uid ? uid->c_str() : "(null)");
  LogPrintf(" master level %0.2f%%, output gain %0.2f%%, output level %0.0fdB\n\n",
            graph_.outputVolume() * 100.0, graph_.outputUnitVolume() * 100.0, outputLevel());
  for (int i = 0; i < kGraphChains; ++i) {
    AudioPlayerSlot& s = slots_[i];
    if (s.busy.load()) {
      // Held for the path and the playhead, which the worker and updateControls change under the
      // same lock.
      std::lock_guard lock(s.lock);
      LogPrintf("  player %d [%s] level %0.2f%% time:%0.2f\n", i, graph_.inputEnabled(i) ? "Y" : "N",
                graph_.inputVolume(i) * 100.0, s.playhead);
      LogPrintf("      file (%d ch): '%s'\n", s.fileChannels, LastComponent(s.filepath).c_str());
    } else {
      LogPrintf("  player %d is idle\n", i);
    }
  }
  LogLine("\n### end of report\n");
}

void ZeloAudioOutput::printCurrentAudioGraphFormats() {
  LogLine("\n=== AUDIO GRAPH FORMAT REPORT ===");
  // Asks for element 0 at each point, so one chain stands for the others.
  auto line = [&](const char* name, FormatPoint point) {
    StreamFormat f;
    const int err = graph_.getFormat(point, 0, &f);
    if (err)
      LogPrintf("AUDIO FORMAT %-18s err=%d\n", name, err);
    else
      LogPrintf("AUDIO FORMAT %-18s rate=%0.1f chans=%u format %.4s flag=0x%08x\n", name, f.sampleRate,
                f.channels, FourCCText(f.formatID).c_str(), f.flags);
  };
  line("player output", FormatPoint::PlayerOutput);
  line("varispeed input", FormatPoint::VarispeedInput);
  line("varispeed output", FormatPoint::VarispeedOutput);
  line("mixer input 0", FormatPoint::MixerInput);
  line("mixer output", FormatPoint::MixerOutput);
  line("HAL input", FormatPoint::OutputUnitInput);
  line("HAL output", FormatPoint::OutputUnitOutput);
  LogPrintf("AUDIO FORMAT graphSampleRate    rate=%0.1f\n", graphSampleRate_.load());
  LogPrintf("=== END AUDIO GRAPH FORMAT REPORT ===\n");
}

// ---- The NDI tap ----

void ZeloAudioOutput::mixerRenderTap(void* self, const float* const* channels, uint32_t count,
                                     uint32_t frames, uint64_t hostTimeNs) {
  auto* me = static_cast<ZeloAudioOutput*>(self);
  const std::atomic<bool>* on = gNdiSwitch.load(std::memory_order_relaxed);
  // Called for renders of the mixer, so the usual case with NDI off leaves after a few loads.
  // Relaxed order is enough because the flag guards no other data.
  if (!channels || !on || !on->load(std::memory_order_relaxed)) return;
  // The first render with the switch on is logged, once for each output object.
  if (!me->ndiTapLogged_.exchange(true)) LogPrintf("NDI audio tap: buffers=%u frames=%u\n", count, frames);
  if (frames == 0 || count < 2) return;
  // Only the first two channels are passed on, however wide the graph is. A missing host time is
  // replaced by the present one.
  me->updateNDIAudioSnapshot(channels[0], channels[1], frames, me->graphSampleRate_.load(),
                             hostTimeNs ? hostTimeNs : HostTimeNs());
}

// Called with ndiAudioLock_ held. The buffer holds interleaved stereo and only grows: 512 frames
// take 1024 floats. If realloc fails the old buffer remains valid, and the caller checks whether
// it is large enough.
void ZeloAudioOutput::ensureNDIAudioBufferCapacity(uint32_t frames) {
  if (frames == 0) frames = 1;
  if (ndiAudioBuffer_ && ndiAudioBufferFrames_ >= frames) return;
  void* grown = std::realloc(ndiAudioBuffer_, size_t(frames) * 2 * sizeof(float));
  if (!grown) {
    LogPrintf("### ZeloAudioOutput: unable to allocate NDI audio snapshot buffer for %u frames\n", frames);
    return;
  }
  ndiAudioBuffer_ = static_cast<float*>(grown);
  ndiAudioBufferFrames_ = frames;
}

void ZeloAudioOutput::updateNDIAudioSnapshot(const float* left, const float* right, uint32_t frames,
                                             double sampleRate, uint64_t timestampNs) {
  if (!left || !right || frames == 0) return;
  std::lock_guard lock(ndiAudioLock_);
  const uint32_t n = std::min(frames, kNdiMaxFrames);
  ensureNDIAudioBufferCapacity(n);
  if (!ndiAudioBuffer_ || ndiAudioBufferFrames_ < n) return;
  for (uint32_t i = 0; i < n; ++i) {
    // Interleaves the two channels: frame 3 lands at indexes 6 and 7.
    ndiAudioBuffer_[2 * i] = left[i];
    ndiAudioBuffer_[2 * i + 1] = right[i];
  }
  ndiAudioValidFrames_ = n;
  ndiAudioSampleRate_ = sampleRate;
  ndiAudioTimestamp_ = timestampNs;
  // The sender runs with the lock held, so prepareForQuit cannot free the buffer under it. The
  // next render writes over the samples, so the pointer serves for this call only.
  if (NdiAudioSender send = gNdiSender.load()) send(ndiAudioBuffer_, n, sampleRate);
}

// ---- Shutdown ----

void ZeloAudioOutput::prepareForQuit() {
  // The destructor calls this too, and the exchange lets the steps run once. closed_ is set first
  // so that no new file is taken and files being opened end at their next check.
  if (closed_.exchange(true)) return;
  for (AudioPlayerSlot& s : slots_) stopPlayer(&s.controls);
  // Stopping the players sets their volumes to 0; the graph goes on for 20 ms before it is
  // stopped.
  WaitUntilHostTimeNs(HostTimeNs() + kQuitSettleNs);
  graph_.stop();
  if (int err = graph_.removeRenderNotify(&ZeloAudioOutput::mixerRenderTap, this))
    LogPrintf("AudioUnitRemoveRenderNotify mixer err: %d\n", err);
  graph_.close();
  // The buffer is freed under the lock that the tap holds while writing and sending, after the tap
  // was unregistered.
  std::lock_guard lock(ndiAudioLock_);
  std::free(ndiAudioBuffer_);
  ndiAudioBuffer_ = nullptr;
  ndiAudioBufferFrames_ = ndiAudioValidFrames_ = 0;
}

// ---- The player slots ----

AudioPlayerSlot* ZeloAudioOutput::slotFor(const AudioPlayerControls* controls) {
  // Finds the slot by the address of its controls. A copy of the controls is therefore not
  // recognized, and the callers then do nothing.
  for (AudioPlayerSlot& s : slots_)
    if (&s.controls == controls) return &s;
  return nullptr;
}

AudioPlayerControls* ZeloAudioOutput::playFileWithPath(const std::string& path,
                                                       const AudioPlayerControls& controls) {
  if (closed_.load()) return nullptr;
  // Looking for a free slot and marking it busy happen under one lock, so two callers cannot claim
  // the same one.
  std::unique_lock claim(slotMutex_);
  for (int i = 0; i < kGraphChains; ++i) {
    AudioPlayerSlot& s = slots_[i];
    if (s.busy.load()) continue;
    s.controls = controls;
    s.controls.channel_number.store(static_cast<uint32_t>(i));
    s.busy.store(true);
    // Until the worker clears this, updateControls and setPlaybackPosition leave the slot alone,
    // and stopPlayer only asks for an abort.
    s.pending.store(true);
    s.should_abort.store(false);
    claim.unlock();
    std::weak_ptr<int> alive = alive_;
    AudioPlayerControls* c = &s.controls;
    WorkerPool::shared().async([this, alive, path, c] {
      if (!alive.expired()) openFileWithPath(path, c);
    });
    // Returned before the file is open, so a failure shows up later in audioError. The pointer
    // leads into the slot: the caller does not own it, and the slot may serve another file after
    // it has ended.
    return c;
  }
  claim.unlock();
  LogLine("### No AudioFilePlayers available");
  return nullptr;
}

// The caller must hold the slot's lock.
void ZeloAudioOutput::closeSlotFileLocked(AudioPlayerSlot& s) {
  // The player lets go of the file first: it must not read a closed file.
  graph_.resetPlayer(s.chain);
  graph_.setScheduledFile(s.chain, nullptr);
  s.file_id.reset();
}

// Returns true when the open may go on. On false the slot has been ended: file closed, volume 0,
// flags cleared and the status left in audioError. That status is 0 when the owner stopped the
// slot or the output was closed, so an abort is not reported as an error.
bool ZeloAudioOutput::bailIfClosed(AudioPlayerSlot& s, int status) {
  std::lock_guard lock(s.lock);
  if (status == 0 && !s.should_abort.load() && !closed_.load()) return true;
  if (showDetail_.load())
    LogPrintf("BAIL_IF_CLOSED stuff->player %p %s\n", static_cast<void*>(&s), s.filepath.c_str());
  closeSlotFileLocked(s);
  graph_.setInputVolume(s.chain, 0);
  s.pending.store(false);
  s.should_abort.store(false);
  s.busy.store(false);
  s.controls.audioError.store(status);
  s.controls.refCon.store(nullptr);
  return false;
}

// Runs on a worker. The file is opened without the slot's lock, so stopPlayer need not wait for
// the disk, and bailIfClosed is asked after each stage whether the slot is still wanted.
void ZeloAudioOutput::openFileWithPath(const std::string& path, AudioPlayerControls* controls) {
  AudioPlayerSlot* slot = slotFor(controls);
  if (!slot) return;
  AudioPlayerSlot& s = *slot;
  const uint64_t started = nowNs();
  int status = 0;
  std::unique_ptr<AudioFileReader> opened = path.empty() ? nullptr : AudioFileReader::open(path, &status);
  if (path.empty()) status = kNoURL;
  {
    std::lock_guard lock(s.lock);
    s.filepath = path;
    s.file_id = std::move(opened);
  }
  if (!bailIfClosed(s, s.file_id ? 0 : status)) return;

  const AudioFileFormat format = s.file_id->format();
  // The sample rate divides further down, so a rate of 0 has to end the open here.
  status = format.channels > 0 && format.sampleRate > 0 ? 0 : kUnsupportedDataFormat;
  if (status) LogPrintf("### Audio openFileWithPath kAudioFilePropertyDataFormat err: %d\n", status);
  {
    std::lock_guard lock(s.lock);
    s.format = format;
  }
  if (!bailIfClosed(s, status)) return;

  status = graph_.setScheduledFile(s.chain, s.file_id);
  if (status) LogPrintf("### Audio openFileWithPath kAudioUnitProperty_ScheduledFileIDs err: %d\n", status);
  if (!bailIfClosed(s, status)) return;

  graph_.resetPlayer(s.chain);
  graph_.resetVarispeed(s.chain);
  int channels = 0;
  uint64_t frames = 0;
  {
    std::lock_guard lock(s.lock);
    s.num_packets = format.packets;
    s.num_frames = format.packets * format.framesPerPacket;
    s.start_posn = 0;
    s.volume = s.controls.volume;
    // With 0 as the last known rate, the first update with the video playing counts as a rate
    // change.
    s.play_rate = 0;
    s.last_rate_set_time = 0;
    s.last_rate_set = 1.0f;
    s.err_filt = 0;
    s.last_update_sec = 0;
    s.applied_corr = 1.0f;
    s.seek_time = 0.05;
    s.seek_fade_active = false;
    s.seek_fade_start_sec = 0;
    s.drift_correction_active = false;
    s.drift_correction_enable_sec = 0;
    s.fileChannels = static_cast<int32_t>(format.channels);
    // Length in nanoseconds: 1000 packets of 1024 frames are 1024000 frames, at 48000 Hz about
    // 21.33 seconds, stored as 21333333333.
    s.controls.track_length.store(static_cast<uint64_t>(double(s.num_frames) * 1e9 / format.sampleRate));
    s.controls.codec.store(format.formatID);
    channels = s.fileChannels;
    frames = s.num_frames;
  }
  const int width = graphWidth_.load();
  const bool wider = channels > width;
  if (showSoundInfo_.load() || wider) {
    LogLine("");
    LogPrintf("## sound info for: %s\n", LastComponent(path).c_str());
    LogPrintf("   player %d, load time %0.3f\n", s.chain, double(nowNs() - started) * 1e-9);
    LogPrintf("   codec '%.4s', %d channel audio\n", FourCCText(format.formatID).c_str(), channels);
    LogPrintf("   %lld samples\n", static_cast<long long>(frames));
    LogPrintf("   %0.2f seconds at %0.3f kHz\n", double(frames) / format.sampleRate,
              format.sampleRate / 1000.0);
    LogLine("");
  }
  // The file still plays after this warning; the same text goes to the log and to the hook.
  if (wider) {
    LogPrintf(" *Warning: Audio file has more channels (%d) than playback system! (%d)\n", channels, width);
    char text[160];
    std::snprintf(
        text, sizeof text,
        "Warning: audio file has more channels (%d) than playback system (%d), audio output limited!\n",
        channels, width);
    ShowWarning(text);
  }
  // The last check: the owner may have stopped the slot meanwhile.
  std::lock_guard lock(s.lock);
  // Checked and settled under one hold of the lock. stopPlayer comes either before, and its abort
  // is seen here, or after, and finds pending false and closes the slot itself. bailIfClosed takes
  // this lock by itself, so its steps are repeated instead.
  if (s.should_abort.load() || closed_.load()) {
    if (showDetail_.load())
      LogPrintf("BAIL_IF_CLOSED stuff->player %p %s\n", static_cast<void*>(&s), s.filepath.c_str());
    closeSlotFileLocked(s);
    graph_.setInputVolume(s.chain, 0);
    s.pending.store(false);
    s.should_abort.store(false);
    s.busy.store(false);
    s.controls.audioError.store(0);
    s.controls.refCon.store(nullptr);
    return;
  }
  // Makes the first updateControls schedule the file at the video's position; nothing has been
  // started so far.
  s.just_loaded.store(true);
  s.pending.store(false);
  s.should_abort.store(false);
}

void ZeloAudioOutput::scheduleSlotLocked(AudioPlayerSlot& s, double position, bool recursing, double now) {
  // Kept because updateControls adds it to the player's own play time to get the position in the
  // file. The caller holds the lock and must pass a position of 0 or more.
  s.start_posn = position;
  const double rate = s.format.sampleRate;
  const int64_t start = static_cast<int64_t>(position * rate);
  // 2.5 seconds at 48000 Hz start at frame 120000, and a file of 480000 frames then has 360000
  // left. A start past the end leaves 0 and not a huge unsigned number.
  const uint64_t remaining = s.num_frames > uint64_t(start) ? s.num_frames - uint64_t(start) : 0;
  s.rgn.startFrame = start;
  s.rgn.framesToPlay = static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX));
  s.rgn.loopCount = 0;
  // Adds a region to the running player without a reset, so what is playing is not cut off.
  if (recursing) {
    graph_.scheduleRegion(s.chain, s.rgn);
    return;
  }
  // The player is emptied first, then given its file, the region and the preload, and started
  // last, when there is something to play.
  graph_.resetPlayer(s.chain);
  graph_.resetVarispeed(s.chain);
  graph_.setScheduledFile(s.chain, s.file_id);
  if (int err = graph_.scheduleRegion(s.chain, s.rgn)) {
    LogPrintf("rgnerr %x\n", err);
    LogPrintf(" %lld of %lld\n", static_cast<long long>(s.rgn.startFrame),
              static_cast<long long>(s.rgn.framesToPlay));
  }
  graph_.primeFiles(s.chain, 0);
  graph_.startAtNextRenderCycle(s.chain);
  // The fade in after a seek is timed from here. Until then its start is 0, which updateControls
  // reads as silence.
  if (s.seek_fade_active) s.seek_fade_start_sec = now;
}

void ZeloAudioOutput::updateControls(AudioPlayerControls* controls, bool recursing) {
  // Does nothing while the device is being switched, after closing, for an idle slot or while the
  // file is still opening. The owner just calls again.
  if (switching_.load() || closed_.load()) return;
  AudioPlayerSlot* slot = slotFor(controls);
  if (!slot) return;
  AudioPlayerSlot& s = *slot;
  std::lock_guard lock(s.lock);
  if (s.pending.load() || !s.busy.load() || !s.file_id) return;
  const bool detail = showDetail_.load();
  if (detail) LogLine("updateControl called");
  const AudioPlayerControls& c = s.controls;
  const uint64_t began = nowNs();

  // 1. Audio and video positions.
  const double sampleTime = std::max(graph_.currentPlayTime(s.chain), 0.0);
  const uint64_t nowNsValue = nowNs();
  const double now = double(nowNsValue) * 1e-9;
  // Play time counts from the scheduled start: 24000 samples at 48000 Hz after a start at 10
  // seconds give 10.5.
  const double aph = sampleTime * graphSampleTime_.load() + s.start_posn;
  // The signed cast keeps a machtime slightly ahead of now as a small negative time instead of a
  // huge positive one.
  const double sinceDisplay = double(int64_t(nowNsValue - c.machtime)) * 1e-9;
  const double vph =
      double(c.playhead) * 1e-9 + (double(c.play_rate) / 65536.0) * (sinceDisplay + c.audio_offset);
  // Positive when the audio is behind the video. The video position is the last playhead carried
  // forward at the play rate, where 65536 is normal speed: 10 seconds at 32768, shown 0.04 seconds
  // ago, make 10.02 without an offset.
  const double error = vph - aph;
  const double dt = s.last_update_sec > 0 ? now - s.last_update_sec : 0.01;
  s.last_update_sec = now;

  // 2. The drift correction factor.
  auto disengage = [&] {
    s.err_filt = 0;
    s.applied_corr = 1.0f;
    s.drift_correction_active = false;
  };
  if (c.no_rate_adjust) {
    disengage();
  } else if (s.drift_correction_enable_sec > 0 && s.drift_correction_enable_sec > now) {
    // For one second after a seek or a new schedule the correction rests, so the jump itself is
    // not taken for drift.
    disengage();
  } else {
    s.drift_correction_enable_sec = 0;
    // Smooths over about 0.2 seconds. With dt 0.05 alpha is 0.2, so an error of 0.15 moves the
    // filter from 0 to 0.03.
    const double alpha = dt / (0.2 + dt);
    s.err_filt = (1 - alpha) * s.err_filt + alpha * error;
    const double magnitude = std::fabs(s.err_filt);
    // Correction starts at 20 ms and ends at 10 ms; in between it stays as it was, which keeps it
    // from flickering around one threshold.
    if (!s.drift_correction_active && magnitude >= 0.02)
      s.drift_correction_active = true;
    else if (s.drift_correction_active && magnitude <= 0.01)
      s.drift_correction_active = false;
    // The filtered error of 0.03 asks for a factor of 1.0015. The limit of half a percent is
    // reached at 0.1 seconds.
    double target = s.drift_correction_active ? std::clamp(1 + 0.05 * s.err_filt, 0.995, 1.005) : 1.0;
    // std::clamp lets NaN through, so a bad position would otherwise end up in the playback rate.
    if (!std::isfinite(target)) target = 1.0;
    // The factor moves by at most 0.02 per second: with dt 0.05 it goes from 1 to 1.001 in this
    // update, even if 1.0015 is wanted.
    const double step = 0.02 * dt;
    if (!std::isfinite(s.applied_corr))
      s.applied_corr = static_cast<float>(target);
    else
      s.applied_corr = static_cast<float>(s.applied_corr + std::clamp(target - s.applied_corr, -step, step));
  }

  // 3.
  s.playhead = aph;

  // 4. Pause.
  bool resumed = false;
  int32_t r = 0;
  if (c.pause) {
    s.paused = true;
  } else {
    // True in the first update after a pause, which then schedules anew at the video's position.
    resumed = s.paused;
    s.paused = false;
    r = c.play_rate;
  }

  // 5, 6. The difference, and one that settled by itself.
  const double d = r != 0 && !s.paused ? std::fabs(error) : 0.0;
  // The threshold is at least 50 ms. A slot that was just loaded is scheduled below in any case
  // and needs no seek.
  const bool seekNeeded = d > s.seek_time && !s.just_loaded.load();
  // The difference went away after the muting update, so no seek is made. s.volume is still 0, and
  // step 8 therefore sees a change and brings the sound back.
  if (s.seek_pending.load() && !seekNeeded) {
    s.seek_pending.store(false);
    s.err_filt = error;
    s.applied_corr = 1.0f;
    s.drift_correction_active = false;
    s.drift_correction_enable_sec = now + 1;
  }

  // 7. Scheduling.
  if (seekNeeded || s.just_loaded.load() || recursing || resumed) {
    // A seek takes two updates: this one mutes and returns, the next one jumps. A difference seen
    // only once so costs a short silence and no jump.
    if (seekNeeded && !s.seek_pending.load()) {
      // Muted for one update; the seek follows if the difference stays.
      s.volume = 0;
      graph_.setInputVolume(s.chain, 0);
      s.seek_pending.store(true);
      return;
    }
    if (seekNeeded) {
      s.seek_pending.store(false);
      s.seek_fade_active = true;
      s.seek_fade_start_sec = 0;
    }
    s.err_filt = 0;
    s.applied_corr = 1.0f;
    s.last_update_sec = now;
    s.drift_correction_active = false;
    s.drift_correction_enable_sec = now + 1;
    // The video cannot be followed before its start, so the position is held at 0 or later; a
    // recursing call aims 10 ms ahead.
    const double position = std::max(0.0, vph) + (recursing ? 0.01 : 0.0);
    if (detail)
      LogPrintf("setPlaybackPosition (%d) %0.2f (%0.2f)\n", s.just_loaded.load() ? 1 : 0, position, aph);
    scheduleSlotLocked(s, position, recursing, now);
    const double rate = s.paused ? 0.0 : double(r) / 65536.0;
    graph_.setPlaybackRate(s.chain, rate);
    s.last_rate_set = static_cast<float>(rate);
    s.last_rate_set_time = now;
    // The tolerance follows the cost of scheduling: 60 ms spent give 0.09 seconds, 10 ms give the
    // floor of 0.05. A slow machine thus does not seek again over the delay its own seek caused.
    s.seek_time = std::max(1.5 * double(nowNs() - began) * 1e-9, 0.05);
  }

  // 8. Volume.
  const float target = s.paused ? 0.0f : std::clamp(c.volume, 0.0f, 2.0f);
  float applied = target;
  bool fading = false;
  if (s.seek_fade_active) {
    // A ramp of 50 ms. At 25 ms f is 0.5, so a volume of 1 is applied as 0.5 and reaches the mixer
    // as 0.25.
    const double f =
        s.seek_fade_start_sec > 0 ? std::clamp((now - s.seek_fade_start_sec) / 0.05, 0.0, 1.0) : 0.0;
    applied = static_cast<float>(target * f);
    fading = true;
    if (f >= 1) s.seek_fade_active = false;
  }
  if (resumed || s.just_loaded.load() || fading || target != s.volume) {
    if (detail)
      LogPrintf("vol chg %f -> %f, just loaded? %d\n", s.volume, applied, s.just_loaded.load() ? 1 : 0);
    // Holds the unsquared value, the one the comparison with target needs at the next update.
    s.volume = applied;
    graph_.setInputVolume(s.chain, applied * applied);
  }

  // 9. Rate.
  const bool rateChanged = static_cast<uint32_t>(r) != s.play_rate;
  if (rateChanged && detail) LogPrintf("rate change %0.3f -> %0.3f\n", s.play_rate / 65536.0, r / 65536.0);
  s.play_rate = static_cast<uint32_t>(r);
  // The play rate times the drift factor: 65536 with a factor of 1.001 gives 1.001, and any rate
  // gives 0 while paused.
  const double finalRate = s.applied_corr * (s.paused ? 0.0 : double(r) / 65536.0);
  if (detail) {
    const double e = s.drift_correction_active ? s.err_filt : 0.0;
    LogPrintf("RateSet finalRate=%f err=%f err_filt=%f e=%f dt=%f\n", finalRate, error, s.err_filt, e, dt);
  }
  // A fresh start or a new play rate is passed on at once. Changes from the drift correction must
  // be at least 0.0005 and come 20 ms after the last one, which spares the unit a stream of tiny
  // steps.
  if (s.just_loaded.load() || rateChanged ||
      (std::fabs(finalRate - s.last_rate_set) >= 0.0005 && now - s.last_rate_set_time >= 0.02)) {
    graph_.setPlaybackRate(s.chain, finalRate);
    s.last_rate_set = static_cast<float>(finalRate);
    s.last_rate_set_time = now;
    if (detail) {
      // Computed for the log line alone; the rate already set is not affected.
      const double inBand = std::fabs(error);
      const double scale = inBand > 0.017 && !c.no_rate_adjust && !seekNeeded
                               ? std::copysign(200.0 * inBand * inBand * inBand, error)
                               : 0.0;
      LogPrintf("Rate applied: r: %f diff: %f aph: %0.3f, vph: %0.3f, rate_scale: %0.4f\n", finalRate, error,
                aph, vph, scale);
    }
  }

  // 10.
  s.just_loaded.store(false);
}

// Jumps at once, without the mute and fade that updateControls uses. The next update still
// compares with the controls' playhead, so the owner must move that as well, or a playing slot is
// sought back to the video.
void ZeloAudioOutput::setPlaybackPosition(double seconds, AudioPlayerControls* controls) {
  AudioPlayerSlot* slot = slotFor(controls);
  if (!slot) return;
  AudioPlayerSlot& s = *slot;
  std::lock_guard lock(s.lock);
  if (!s.busy.load() || s.pending.load() || !s.file_id) return;
  const double now = double(nowNs()) * 1e-9;
  s.err_filt = 0;
  s.applied_corr = 1.0f;
  s.drift_correction_active = false;
  s.drift_correction_enable_sec = now + 1;
  s.last_update_sec = now;
  scheduleSlotLocked(s, std::max(0.0, seconds), false, now);
  const double rate = s.controls.pause ? 0.0 : double(s.controls.play_rate) / 65536.0;
  graph_.setPlaybackRate(s.chain, rate);
  s.last_rate_set = static_cast<float>(rate);
  s.last_rate_set_time = now;
}

void ZeloAudioOutput::stopPlayer(AudioPlayerControls* controls) {
  AudioPlayerSlot* slot = slotFor(controls);
  if (!slot) return;
  AudioPlayerSlot& s = *slot;
  {
    std::lock_guard lock(s.lock);
    if (s.pending.load()) {
      // The worker is still using the slot, so it is not closed from here; busy stays set until
      // the open has ended it.
      s.should_abort.store(true);  // the open ends the slot at its next check
      return;
    }
    if (!s.busy.load()) return;
    s.pending.store(false);
    closeSlotFileLocked(s);
    graph_.setInputVolume(s.chain, 0);
    s.busy.store(false);
  }
  if (showDetail_.load()) LogPrintf("stopPlayer %d (%d playing)\n", s.chain, busySlots());
}

// ---- Plain functions ----

float GetAudioOutputLevel() {
  // Asking for the level does not bring an output into being; without one the answer is the floor
  // that outputLevel uses.
  ZeloAudioOutput* output = ZeloAudioOutput::sharedIfMade();
  return output ? output->outputLevel() : -160.0f;
}

void SetAudioOutputChannelCount(int count) {
  const int n = ClampAudioOutputChannelCount(count);
  LogPrintf("Set Audio multi-channel output: %d\n", n);
  // Kept for an output made later. One that exists gets the count directly and selects its device
  // again if the width differs, since the width is worked out during selection.
  gRequestedChannels.store(n);
  ZeloAudioOutput* output = ZeloAudioOutput::sharedIfMade();
  if (!output) return;
  output->setRequestedChannelCount(n);
  if (n != output->graphWidth()) output->setOutputDeviceUID(ZeloAudioOutput::selectedOutputUID());
}

void ReportAudioOutput() {
  if (ZeloAudioOutput* output = ZeloAudioOutput::sharedIfMade()) output->report();
}

void EnsureAudioOutput() {
  // Called for its effect: the first call builds and starts the whole output, later ones find it
  // made.
  ZeloAudioOutput::shared();
}

}  // namespace zelo::audio
