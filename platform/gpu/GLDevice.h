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
enum class DisplayPlatform { Surfaceless, Device, Default, X11 };

const char* displayPlatformName(DisplayPlatform platform);

class GLDevice {
 public:
  // Brings up a display (surfaceless, else the first EGL device, else the
  // default display) and an OpenGL 4.5 core context on it. Returns null and
  // logs the reason when any step fails. The context is not current on return.
  static std::unique_ptr<GLDevice> create();
  // The same on the EGL display of an X display (xDisplay: its Xlib
  // Display*), so that contexts of its share group can draw into that
  // display's windows. The process keeps one EGL display: this fails (null,
  // logged) when EGL has no X11 platform, or when the process's display is
  // already open on another platform or X display.
  static std::unique_ptr<GLDevice> createOnX11Display(void* xDisplay);

  ~GLDevice();
  GLDevice(const GLDevice&) = delete;
  GLDevice& operator=(const GLDevice&) = delete;

  // A second context on the same display sharing textures, buffers, shaders
  // and programs with this one (framebuffers and vertex arrays are never
  // shared). For output windows and worker threads. Null, logged, on failure.
  std::unique_ptr<GLDevice> createShared() const;
  // A context of this share group whose drawable is an EGL window surface
  // on the X window xWindow (devices on an X display only): made current,
  // it draws into the window's default framebuffer; swapBuffers() shows it.
  // Null on failure, with the reason in *why (nothing is logged).
  std::unique_ptr<GLDevice> createSharedOnWindow(unsigned long xWindow, std::string* why) const;
  // The window surface's size in pixels (0, 0 without one).
  void windowSize(int* width, int* height) const;
  // Shows what was drawn into the window surface; false without one.
  bool swapBuffers();
  // The swap interval of the window surface current on this thread.
  bool setSwapInterval(int interval);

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
