/*
 * Holds the five tables of hooks through which the media code reaches the layers above it, and the
 * locks both sides share. A setter replaces its whole table under gServicesMutex, so a second call
 * drops the hooks of the first, and a getter copies the table out under the same mutex;
 * DeckServices alone takes no lock. The shared locks are made on first use.
 */
#include "media/MediaServices.h"

#include "core/LogPrintf.h"

namespace zelo {

namespace {
std::mutex gServicesMutex;
MediaRenderServices gRender;
MediaEffectServices gEffects;
MediaInputServices gInputs;
MediaAppServices gApp;
MediaDeckServices gDecks;

constexpr const char* kPermissionInformative =
    "You must either run Zelo as a user with write permission for this folder and its contents or allow the "
    "current user write permission for this folder and all contents.\n\nPlease contact Zelo support if you "
    "have any questions.";
}  // namespace

void SetMediaRenderServices(MediaRenderServices s) {
  std::lock_guard lock(gServicesMutex);
  gRender = std::move(s);
}
void SetMediaEffectServices(MediaEffectServices s) {
  std::lock_guard lock(gServicesMutex);
  gEffects = std::move(s);
}
void SetMediaInputServices(MediaInputServices s) {
  std::lock_guard lock(gServicesMutex);
  gInputs = std::move(s);
}
void SetMediaAppServices(MediaAppServices s) {
  std::lock_guard lock(gServicesMutex);
  gApp = std::move(s);
}
void SetMediaDeckServices(MediaDeckServices s) {
  std::lock_guard lock(gServicesMutex);
  gDecks = std::move(s);
}
// The caller reads the live table, so replacing it meanwhile would pull a hook away from under a
// running frame.
const MediaDeckServices& DeckServices() {
  return gDecks;
}
std::recursive_mutex& GlobalMediaLock() {
  // Never destroyed: live-input threads may take it while the process exits.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
MediaRenderServices RenderServices() {
  std::lock_guard lock(gServicesMutex);
  return gRender;
}
MediaEffectServices EffectServices() {
  std::lock_guard lock(gServicesMutex);
  return gEffects;
}
MediaInputServices InputServices() {
  std::lock_guard lock(gServicesMutex);
  return gInputs;
}
MediaAppServices AppServices() {
  std::lock_guard lock(gServicesMutex);
  return gApp;
}

std::recursive_mutex& ModelInfoLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::recursive_mutex& LayerCreationLock() {
  static std::recursive_mutex lock;
  return lock;
}

void ShowPermissionAlert(const std::string& message) {
  // A copy, so the hook runs with gServicesMutex free and may itself call a setter or getter here;
  // that mutex is not recursive.
  const auto app = AppServices();
  if (app.permissionAlert) {
    app.permissionAlert(message, kPermissionInformative);
    return;
  }
  LogPrintf("ERROR: %s\n%s\n", message.c_str(), kPermissionInformative);
}

}  // namespace zelo
