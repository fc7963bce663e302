#include "inputs/AudioDevices.h"

#include <portaudio.h>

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
    const PaError err = Pa_Initialize();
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
