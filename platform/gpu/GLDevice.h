#pragma once
// The GL device: one OpenGL 4.5 core context on an EGL display, headless by
// default (Mesa's surfaceless platform, llvmpipe when the machine has no GPU).
//
// A device is made on any thread and then made current on the thread that
// draws with it, normally the render thread (see GLThread.h). A context is
// current on at most one thread at a time: call doneCurrent() on the old
// thread before makeCurrent() on the new one.
//
// No GL or EGL header is included here; handles are plain integers.
#include <memory>
#include <string>

namespace zelo::gpu {

// Which EGL platform the display came from.
enum class DisplayPlatform { Surfaceless, Device, Default };

const char* displayPlatformName(DisplayPlatform platform);

class GLDevice {
 public:
  // Brings up a display (surfaceless, else the first EGL device, else the
  // default display) and an OpenGL 4.5 core context on it. Returns null and
  // logs the reason when any step fails. The context is not current on return.
  static std::unique_ptr<GLDevice> create();

  ~GLDevice();
  GLDevice(const GLDevice&) = delete;
  GLDevice& operator=(const GLDevice&) = delete;

  // A second context on the same display sharing textures, buffers, shaders
  // and programs with this one (framebuffers and vertex arrays are never
  // shared). For output windows and worker threads. Null, logged, on failure.
  std::unique_ptr<GLDevice> createShared() const;

  // Binds the context to the calling thread. Fails (logged) when it is
  // current on another thread. Idempotent on the thread that holds it.
  bool makeCurrent();
  // Releases the context from the calling thread, if it holds it.
  void doneCurrent();
  // True when this device's context is current on the calling thread.
  bool isCurrent() const;

  // The device current on the calling thread, or null.
  static GLDevice* current();

  DisplayPlatform platform() const;
  // GL_RENDERER and GL_VERSION, read on the first makeCurrent ("" before).
  const std::string& renderer() const;
  const std::string& version() const;

  // An empty vertex array of this context, bound by draws that generate
  // their vertices in the shader. Valid once the context has been current.
  unsigned emptyVertexArray() const;

  struct Impl;

 private:
  explicit GLDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelo::gpu
