#pragma once
// What the media library needs of the layers above it: the render core, the
// layer effects, the live inputs and the application. media/ includes none
// of them; each fills its table once at start-up, before the first scan.
// An entry left empty answers none (and its step is skipped).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct MediaRec;

struct MediaRenderServices {
  // The ISF renderer: a content rescan begins (the reason text), and a
  // shader prewarm (true on success, else a failure text).
  std::function<void(const std::string& reason)> beginISFContentRescan;
  std::function<bool(const std::string& shaderPath, std::string* error)> prewarmISF;
  // A 3D object for a model file, its number and options ({"modelinfo"} or null).
  std::function<std::shared_ptr<void>(const std::string& path, uint32_t number, const Value& options)>
      makeModel;
  // A made object takes an edited model information entry when it has none,
  // and reads its information again.
  std::function<void(const std::shared_ptr<void>& model, const std::shared_ptr<Value>& info)>
      modelInfoChanged;
  // Parses a record's model information into its modelInfoObject (filled by
  // the model-information code; empty until then).
  std::function<void(MediaRec& rec)> parseModelInfo;
  // Forgets every cached mask texture.
  std::function<void()> clearMaskList;
};

struct MediaEffectServices {
  // Reloads the colour look-up tables (end of every scan).
  std::function<void()> rescanCubeMapFiles;
  // The routine of a built-in object effect (by slot) or 3D transition; null when none.
  std::function<void*(int slot)> builtinObjectEffect;
  std::function<void*(int slot)> builtin3DTransition;
};

struct MediaInputServices {
  // The first audio track's format code ("lpcm" for linear PCM), 0 when none.
  std::function<uint32_t(const std::string& path)> mediaFileAudioFormat;
  // Copies a movie's audio into an uncompressed audio file; false on failure.
  std::function<bool(const std::string& moviePath, const std::string& audioPath)> copyAudioFileLPCM;
  // Extracts sidecars for the entries {"src", "dst", "num"} on a thread of
  // its own, calling done(entry) per finished sidecar and done(null) at the
  // end, from that thread.
  std::function<void(const Array& entries, std::function<void(const Value&)> done)> extractAutoSidecars;
};

struct MediaAppServices {
  // A critical alert with one "Quit Zelo" button; the application quits
  // when it is pressed. Without a hook the texts are logged.
  std::function<void(const std::string& message, const std::string& informative)> permissionAlert;
};

void SetMediaRenderServices(MediaRenderServices services);
void SetMediaEffectServices(MediaEffectServices services);
void SetMediaInputServices(MediaInputServices services);
void SetMediaAppServices(MediaAppServices services);
// Copies taken under a lock, so a call never sees a half-set table.
MediaRenderServices RenderServices();
MediaEffectServices EffectServices();
MediaInputServices InputServices();
MediaAppServices AppServices();

// Guards the content of model information entries, which 3D objects read
// on the render side; the render core takes it too.
std::recursive_mutex& ModelInfoLock();
// Held by the render core while it makes a layer's objects and by the player
// file thread around each handle step.
std::recursive_mutex& LayerCreationLock();

// The alert of a permission failure (through the hook, else logged).
void ShowPermissionAlert(const std::string& message);

}  // namespace zelo
