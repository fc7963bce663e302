#include "inputs/AudioDevices.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/LogPrintf.h"
#include "platform/NotificationCenter.h"

namespace {

std::mutex gMutex;  // the library count and the cached lists
int gLibraryUsers = 0;
bool gListsRead = false;
zelo::Array gInputs;
zelo::Array gOutputs;
std::string gDefaultInputUID;

std::string UidOf(const PaDeviceInfo* info) {
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  return std::string(api && api->name ? api->name : "") + ":" + (info->name ? info->name : "");
}

// ALSA writes every device it fails to probe to standard error ("ALSA lib
// pcm.c:...: Unknown PCM ..."), about thirty lines at each start of the
// audio library on a machine without a sound card. Its reports come to our
// log instead: those of a library start are summed up in one line, later
// ones (opening a stream) are logged one by one.
constexpr size_t kAlsaTextBytes = 512;
std::mutex gAlsaMutex;
bool gAlsaCollecting = false;
int gAlsaReports = 0;
std::string gAlsaFirstReport;

void AlsaReport(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[kAlsaTextBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  char report[kAlsaTextBytes + 128];
  std::snprintf(report, sizeof report, "%s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?",
                text, err ? ": " : "", err ? snd_strerror(err) : "");
  {
    std::lock_guard guard(gAlsaMutex);
    if (gAlsaCollecting) {
      if (gAlsaReports++ == 0) gAlsaFirstReport = report;
      return;
    }
  }
  LogPrintf("Audio: ALSA: %s\n", report);
}

void InstallAlsaReports() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(AlsaReport); });
}

void CollectAlsaReports(bool on) {
  int reports = 0;
  std::string first;
  {
    std::lock_guard guard(gAlsaMutex);
    gAlsaCollecting = on;
    if (on) {
      gAlsaReports = 0;
      gAlsaFirstReport.clear();
      return;
    }
    reports = gAlsaReports;
    first = gAlsaFirstReport;
  }
  if (reports == 1) LogPrintf("Audio: ALSA: %s\n", first.c_str());
  if (reports > 1)
    LogPrintf("Audio: ALSA reported %d device problems while the audio library started (first: %s)\n", reports,
              first.c_str());
}

// With the library running (gMutex held).
void ReadListsLocked(zelo::Array& inputs, zelo::Array& outputs, std::string& defaultInput) {
  inputs.clear();
  outputs.clear();
  defaultInput.clear();
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    zelo::Dictionary d;
    d["deviceUID"] = zelo::Value(UidOf(info));
    d["deviceName"] = zelo::Value(std::string(info->name ? info->name : ""));
    d["deviceManufacturer"] = zelo::Value(std::string(api && api->name ? api->name : ""));
    if (info->maxInputChannels > 0) inputs.push_back(zelo::Value(d));
    if (info->maxOutputChannels > 0) outputs.push_back(zelo::Value(d));
  }
  const PaDeviceIndex def = Pa_GetDefaultInputDevice();
  if (def != paNoDevice) {
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(def)) defaultInput = UidOf(info);
  }
}

bool StartLibraryLocked() {
  if (gLibraryUsers == 0) {
    InstallAlsaReports();
    CollectAlsaReports(true);
    const PaError err = Pa_Initialize();
    CollectAlsaReports(false);
    if (err != paNoError) {
      LogPrintf("Audio: the audio library did not start: %s\n", Pa_GetErrorText(err));
      return false;
    }
  }
  ++gLibraryUsers;
  return true;
}

void StopLibraryLocked() {
  if (gLibraryUsers > 0 && --gLibraryUsers == 0) Pa_Terminate();
}

void EnsureListsLocked() {
  if (gListsRead) return;
  if (!StartLibraryLocked()) return;
  ReadListsLocked(gInputs, gOutputs, gDefaultInputUID);
  gListsRead = true;
  StopLibraryLocked();
}

}  // namespace

bool AcquireAudioLibrary() {
  std::lock_guard guard(gMutex);
  return StartLibraryLocked();
}

void ReleaseAudioLibrary() {
  std::lock_guard guard(gMutex);
  StopLibraryLocked();
}

zelo::Value GetAudioDeviceList(bool output) {
  std::lock_guard guard(gMutex);
  EnsureListsLocked();
  return zelo::Value(output ? gOutputs : gInputs);
}

std::string GetAudioDeviceNameForUID(const std::string& uid, bool output) {
  if (uid == "None") return "None";
  const zelo::Value list = GetAudioDeviceList(output);
  if (const zelo::Array* devices = list.asArray()) {
    for (const zelo::Value& d : *devices) {
      const zelo::Value* u = d.find("deviceUID");
      const zelo::Value* n = d.find("deviceName");
      if (u && n && u->stringValue() == uid) return n->stringValue();
    }
  }
  return "";
}

std::string GetDefaultAudioInputDeviceUID() {
  std::lock_guard guard(gMutex);
  EnsureListsLocked();
  return gDefaultInputUID;
}

bool RefreshAudioDeviceLists() {
  bool changed = false;
  {
    std::lock_guard guard(gMutex);
    if (gLibraryUsers > 0) return false;  // a stream is open; read again once it closes
    if (!StartLibraryLocked()) return false;
    zelo::Array inputs, outputs;
    std::string defaultInput;
    ReadListsLocked(inputs, outputs, defaultInput);
    StopLibraryLocked();
    changed = !gListsRead || zelo::Value(inputs) != zelo::Value(gInputs) ||
              zelo::Value(outputs) != zelo::Value(gOutputs) || defaultInput != gDefaultInputUID;
    gInputs = std::move(inputs);
    gOutputs = std::move(outputs);
    gDefaultInputUID = std::move(defaultInput);
    gListsRead = true;
  }
  if (changed) zelo::NotificationCenter::defaultCenter().post(kAudioDeviceListChangedNotification);
  return changed;
}
