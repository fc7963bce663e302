/*
 * Opens a single EGL display for the process and makes OpenGL 4.5 core contexts on it, either
 * headless or drawing into an X window. Each factory function fills an Impl: it takes a counted
 * reference on the display, creates the context, makes it current for a moment to check its
 * version, and only then wraps it in a device. When a step fails the factory returns null and
 * Impl's destructor gives back what was taken so far. The display state is shared by all threads
 * under a mutex, while the current device is noted per thread. A new device is not left current,
 * so makeCurrent comes before any drawing.
 */
#include "platform/gpu/GLDevice.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <mutex>
#include <vector>

#include "core/LogPrintf.h"

namespace zelo::gpu {

namespace {

// Version 4.5 is 4 * 10 + 5 = 45. The context attribute lists ask for the same version as separate
// numbers, so they have to change together with this one.
constexpr int kRequiredGLVersion = 45;  // epoxy's encoding: major * 10 + minor

// Returns string literals, so nothing has to be freed. eglGetError resets the error as it reads
// it, so callers fetch the code once, right after the call that failed.
const char* eglErrorName(EGLint error) {
  switch (error) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      return "unknown EGL error";
  }
}

bool hasClientExtension(const char* name) {
  // Client extensions are queried on no display; a null string means EGL
  // 1.4 without client extensions at all.
  const char* all = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!all) {
    eglGetError();  // clear EGL_BAD_DISPLAY
    return false;
  }
  return epoxy_has_egl_extension(EGL_NO_DISPLAY, name);
}

// One EGL display for the whole process: every device and its shared
// contexts live on it, and it is terminated when the last device goes, since
// eglTerminate is not reference-counted and would pull contexts from under
// other devices.
struct DisplayState {
  // Guards the fields below. It is held across opening and terminating too, so no thread can join
  // a display that is just being shut down.
  std::mutex mutex;
  EGLDisplay display = EGL_NO_DISPLAY;
  DisplayPlatform platform = DisplayPlatform::Default;
  void* native = nullptr;  // the X display of an X11 display
  // Successful acquireDisplay calls not yet released; 0 means that no display is open.
  int users = 0;
};

DisplayState& displayState() {
  static DisplayState state;
  return state;
}

// Gives EGL_NO_DISPLAY both when the extension is missing and when the call fails, which
// initialise takes as an ordinary failure. The error is read here only to clear it, so that a
// later message does not report it.
EGLDisplay platformDisplay(EGLenum platform, void* native) {
  if (!hasClientExtension("EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
  EGLDisplay display = eglGetPlatformDisplayEXT(platform, native, nullptr);
  if (display == EGL_NO_DISPLAY) eglGetError();
  return display;
}

// A platform that gave no display fails silently; one that gave a display but does not initialise
// is logged, and the caller goes on to its next choice.
bool initialise(EGLDisplay display, const char* what) {
  if (display == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor)) return true;
  LogPrintf("GL device: eglInitialize failed on the %s display (%s)\n", what, eglErrorName(eglGetError()));
  return false;
}

// Tries surfaceless, then each EGL device in turn, then the default display, and stops at the
// first that initialises. The outputs are written only on success. Success says nothing yet about
// OpenGL 4.5, which is checked later on a real context.
bool openDisplay(EGLDisplay* display, DisplayPlatform* platform) {
  if (hasClientExtension("EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    if (initialise(d, "surfaceless")) {
      *display = d;
      *platform = DisplayPlatform::Surfaceless;
      return true;
    }
  } else {
    LogPrintf("GL device: EGL has no surfaceless platform, trying EGL devices\n");
  }

  if (hasClientExtension("EGL_EXT_device_enumeration") && hasClientExtension("EGL_EXT_platform_device")) {
    EGLint count = 0;
    // The first call only asks for the number of devices. The second fills the array and sets
    // count to what it wrote, which then bounds the loop.
    if (eglQueryDevicesEXT(0, nullptr, &count) && count > 0) {
      std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
      eglQueryDevicesEXT(count, devices.data(), &count);
      for (EGLint i = 0; i < count; ++i) {
        EGLDisplay d = platformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<size_t>(i)]);
        if (initialise(d, "device")) {
          *display = d;
          *platform = DisplayPlatform::Device;
          return true;
        }
      }
    }
  }

  // Needs no client extension, so this last choice also works where the platform queries above
  // found nothing.
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (initialise(d, "default")) {
    *display = d;
    *platform = DisplayPlatform::Default;
    return true;
  }
  LogPrintf("GL device: no EGL display could be initialised (surfaceless, device and default all failed)\n");
  return false;
}

bool openX11Display(void* xDisplay, EGLDisplay* display) {
  if (!xDisplay) {
    LogPrintf("GL device: no X display to open EGL on\n");
    return false;
  }
  // Either extension will do: both give the X11 platform the same enum value, so the KHR name
  // below serves for both.
  if (!hasClientExtension("EGL_KHR_platform_x11") && !hasClientExtension("EGL_EXT_platform_x11")) {
    LogPrintf("GL device: EGL has no X11 platform\n");
    return false;
  }
  EGLDisplay d = platformDisplay(EGL_PLATFORM_X11_KHR, xDisplay);
  if (!initialise(d, "X11")) return false;
  *display = d;
  return true;
}

// The process's display; xDisplay asks for that X display's (null: any
// display, opened headless when none is open yet).
bool acquireDisplay(EGLDisplay* display, DisplayPlatform* platform, void* xDisplay = nullptr) {
  DisplayState& s = displayState();
  std::lock_guard lock(s.mutex);
  // Only the first user opens a display. If that fails, users stays 0 and the next call tries
  // afresh.
  if (s.users == 0) {
    if (xDisplay) {
      if (!openX11Display(xDisplay, &s.display)) return false;
      s.platform = DisplayPlatform::X11;
      s.native = xDisplay;
    } else {
      if (!openDisplay(&s.display, &s.platform)) return false;
      s.native = nullptr;
    }
  } else if (xDisplay && (s.platform != DisplayPlatform::X11 || s.native != xDisplay)) {
    // Reached when an X display is asked for while a headless one or another X display is open.
    // The open display has users, so the request is refused instead of replacing it. A caller that
    // passes null joins whatever is open, X11 included.
    LogPrintf("GL device: the process's EGL display is already open on the %s platform, not this X display\n",
              displayPlatformName(s.platform));
    return false;
  }
  // Counted only when nothing can fail any more: a true return is owed one releaseDisplay, a false
  // return none.
  ++s.users;
  *display = s.display;
  *platform = s.platform;
  return true;
}

// The platform and native fields keep their old values after the last release; that is harmless
// because acquireDisplay sets both again when it opens a display from 0 users.
void releaseDisplay() {
  DisplayState& s = displayState();
  std::lock_guard lock(s.mutex);
  if (s.users <= 0) return;
  if (--s.users == 0) {
    eglTerminate(s.display);
    s.display = EGL_NO_DISPLAY;
  }
}

// Per thread, as EGL's current context is. It does not own the device and can lag behind EGL when
// a context is switched elsewhere, which is why GLDevice::current() checks it before use.
thread_local GLDevice* tCurrentDevice = nullptr;

// Saves what is current on this thread and puts it back on destruction, so
// a device can be verified from a thread that is already drawing with
// another context.
class CurrentRestorer {
 public:
  // Has to be constructed before the eglMakeCurrent it is meant to undo. The display is saved as
  // well, since the earlier context may belong to another one.
  CurrentRestorer()
      : display_(eglGetCurrentDisplay()),
        context_(eglGetCurrentContext()),
        draw_(eglGetCurrentSurface(EGL_DRAW)),
        read_(eglGetCurrentSurface(EGL_READ)),
        device_(tCurrentDevice) {}
  ~CurrentRestorer() {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, draw_, read_, context_);
    } else if (EGLDisplay d = eglGetCurrentDisplay(); d != EGL_NO_DISPLAY) {
      // Nothing was current before, so display_ is EGL_NO_DISPLAY and of no use here; the context
      // bound in the meantime is released through its own display.
      eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    tCurrentDevice = device_;
  }

 private:
  EGLDisplay display_;
  EGLContext context_;
  EGLSurface draw_;
  EGLSurface read_;
  GLDevice* device_;
};

}  // namespace

// There is no default label, so a compiler that checks enum switches can report a platform left
// out. The last return covers values outside the enum.
const char* displayPlatformName(DisplayPlatform platform) {
  switch (platform) {
    case DisplayPlatform::Surfaceless:
      return "surfaceless";
    case DisplayPlatform::Device:
      return "device";
    case DisplayPlatform::Default:
      return "default";
    case DisplayPlatform::X11:
      return "X11";
  }
  return "unknown";
}

// Owns one context, its surface if it has one, and one display reference. The fields start as
// "none" and the destructor tests each, so a build may stop at any step and simply return false.
struct GLDevice::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  DisplayPlatform platform = DisplayPlatform::Default;
  // Set only after acquireDisplay succeeded; otherwise the destructor would give back a reference
  // that another device holds.
  bool ownsDisplayRef = false;
  // Stays EGL_NO_CONFIG_KHR when EGL supports contexts with neither a config nor a surface;
  // otherwise chooseConfig or buildOnWindow sets it.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  EGLContext context = EGL_NO_CONTEXT;
  // A window surface, or a pbuffer when EGL cannot make a context current
  // without a surface; else none.
  EGLSurface pbuffer = EGL_NO_SURFACE;
  // Tells the two uses of pbuffer apart: windowSize, swapBuffers and setSwapInterval reach EGL
  // only when this is true.
  bool window = false;
  // Read once while the context is current during the build, so the getters work on any thread
  // without a current context.
  std::string renderer;
  std::string version;
  // A core profile draws only with a vertex array object bound, even when no attributes are read.
  // These objects are not shared between contexts, so each device makes its own, and it is valid
  // only while that device is current.
  GLuint emptyVertexArray = 0;

  ~Impl() {
    if (context != EGL_NO_CONTEXT) {
      // EGL puts off destroying a context that is still current, so it is unbound from this thread
      // first.
      if (eglGetCurrentContext() == context) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
    if (pbuffer != EGL_NO_SURFACE) eglDestroySurface(display, pbuffer);
    // Comes last: dropping the last reference terminates the display, which the calls above still
    // need.
    if (ownsDisplayRef) releaseDisplay();
  }

  // Builds the context on display (already initialised and referenced),
  // sharing with share when given; then checks the GL version on it.
  bool build(EGLContext share) {
    // The bound API is per-thread state that starts as OpenGL ES, and eglCreateContext makes a
    // context for whichever API is bound.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      LogPrintf("GL device: EGL cannot bind the desktop OpenGL API (%s)\n", eglErrorName(eglGetError()));
      return false;
    }
    const bool surfaceless = epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context");
    // With both extensions no config is needed. With surfaceless contexts only, any config that
    // renders desktop OpenGL will do. Without surfaceless contexts, the config must also support
    // the pbuffer made below.
    if (!surfaceless || !epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
      if (!chooseConfig(!surfaceless)) return false;
    }

    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    context = eglCreateContext(display, config, share, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
      LogPrintf("GL device: cannot create an OpenGL 4.5 core context (%s)\n", eglErrorName(eglGetError()));
      return false;
    }
    // This surface only gives eglMakeCurrent something to bind, so one pixel is enough.
    if (!surfaceless) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      pbuffer = eglCreatePbufferSurface(display, config, pbufferAttribs);
      if (pbuffer == EGL_NO_SURFACE) {
        LogPrintf("GL device: cannot create a 1x1 pbuffer (%s)\n", eglErrorName(eglGetError()));
        return false;
      }
    }
    return verify();
  }

  // A context sharing with share whose drawable is a window surface on the
  // X window: the first window config whose surface EGL accepts (its
  // visual must match the window's). The context itself has no config when
  // EGL allows it, so it may share with config-less ones.
  bool buildOnWindow(EGLContext share, unsigned long xWindow, std::string* why) {
    // Hands the reason to the caller through why, if given, instead of logging it as build does,
    // and returns false so that a failing step is one return statement.
    auto fail = [&](const std::string& text) {
      if (why) *why = text;
      return false;
    };
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL cannot bind the desktop OpenGL API");
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              EGL_WINDOW_BIT,
                              EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_BIT,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attribs, nullptr, 0, &count) || count < 1)
      return fail("no EGL config renders desktop OpenGL into windows");
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, attribs, configs.data(), count, &count);
    EGLint lastError = EGL_SUCCESS;
    // Ends at the first config that yields a surface and keeps that config for the context. If
    // none does, lastError holds the reason for the last refusal.
    for (EGLint i = 0; i < count && pbuffer == EGL_NO_SURFACE; ++i) {
      // The platform version of this call takes a pointer to the X window id, not the id itself.
      pbuffer =
          eglCreatePlatformWindowSurfaceEXT(display, configs[static_cast<size_t>(i)], &xWindow, nullptr);
      if (pbuffer == EGL_NO_SURFACE) {
        lastError = eglGetError();
      } else {
        config = configs[static_cast<size_t>(i)];
      }
    }
    if (pbuffer == EGL_NO_SURFACE)
      return fail(std::string("no window surface on X window (") + eglErrorName(lastError) + ")");
    window = true;
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    const bool noConfig = epoxy_has_egl_extension(display, "EGL_KHR_no_config_context");
    context = eglCreateContext(display, noConfig ? EGL_NO_CONFIG_KHR : config, share, contextAttribs);
    if (context == EGL_NO_CONTEXT)
      return fail(std::string("no OpenGL 4.5 core context for the window (") + eglErrorName(eglGetError()) +
                  ")");
    // Every return below puts the thread's previous context back. The failure texts are put
    // together before this destructor runs, so eglGetError still reports the failed call.
    CurrentRestorer restore;
    if (!eglMakeCurrent(display, pbuffer, pbuffer, context))
      return fail(std::string("the window's context cannot be made current (") + eglErrorName(eglGetError()) +
                  ")");
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    renderer = r ? r : "";
    version = v ? v : "";
    // A driver may give a newer version than was asked for: 4.6 reads as 46 and passes, 4.4 as 44
    // and is refused. The query needs the context to be current.
    if (epoxy_gl_version() < kRequiredGLVersion) return fail(renderer + " offers OpenGL " + version);
    glGenVertexArrays(1, &emptyVertexArray);
    return true;
  }

  bool chooseConfig(bool needPbuffer) {
    // EGL_SURFACE_TYPE is named even when it does not matter, because leaving it out means
    // EGL_WINDOW_BIT and would shut out configs that cannot draw to windows. The colour sizes are
    // minimums.
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_BIT,
                              EGL_SURFACE_TYPE,
                              needPbuffer ? EGL_PBUFFER_BIT : EGL_DONT_CARE,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_ALPHA_SIZE,
                              8,
                              EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, with a count of 0, so both are tested;
    // the message then shows EGL_SUCCESS.
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
      LogPrintf("GL device: no EGL config renders desktop OpenGL%s (%s)\n",
                needPbuffer ? " into a pbuffer" : "", eglErrorName(eglGetError()));
      return false;
    }
    return true;
  }

  // Binds the new context just long enough to read its strings, check the version and make the
  // vertex array, then restores what the thread had. On a surfaceless context pbuffer is
  // EGL_NO_SURFACE, which EGL accepts there.
  bool verify() {
    CurrentRestorer restore;
    if (!eglMakeCurrent(display, pbuffer, pbuffer, context)) {
      LogPrintf("GL device: cannot make the new context current (%s)\n", eglErrorName(eglGetError()));
      return false;
    }
    const int glVersion = epoxy_gl_version();
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    renderer = r ? r : "";
    version = v ? v : "";
    if (glVersion < kRequiredGLVersion || epoxy_is_desktop_gl() == 0) {
      LogPrintf("GL device: %s offers OpenGL %s, 4.5 core is needed\n", renderer.c_str(), version.c_str());
      return false;
    }
    glGenVertexArrays(1, &emptyVertexArray);
    return true;
  }
};

GLDevice::GLDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The body runs before impl_ is destroyed, so this thread's pointer is cleared before the context
// goes.
GLDevice::~GLDevice() {
  if (tCurrentDevice == this) tCurrentDevice = nullptr;
}

// Starts a share group of its own, since it passes EGL_NO_CONTEXT. If a display is already open it
// joins that one, whatever its platform.
std::unique_ptr<GLDevice> GLDevice::create() {
  auto impl = std::make_unique<Impl>();
  if (!acquireDisplay(&impl->display, &impl->platform)) return nullptr;
  impl->ownsDisplayRef = true;
  if (!impl->build(EGL_NO_CONTEXT)) return nullptr;
  LogPrintf("GL device: %s, OpenGL %s, EGL %s platform\n", impl->renderer.c_str(), impl->version.c_str(),
            displayPlatformName(impl->platform));
  return std::unique_ptr<GLDevice>(new GLDevice(std::move(impl)));
}

// An open display is not replaced, so this has to come before any headless device is made, or
// after the last is gone. EGL goes on using the X display until the last device is destroyed, so
// it must stay open that long.
std::unique_ptr<GLDevice> GLDevice::createOnX11Display(void* xDisplay) {
  auto impl = std::make_unique<Impl>();
  if (!acquireDisplay(&impl->display, &impl->platform, xDisplay)) return nullptr;
  impl->ownsDisplayRef = true;
  if (!impl->build(EGL_NO_CONTEXT)) return nullptr;
  LogPrintf("GL device: %s, OpenGL %s, EGL %s platform\n", impl->renderer.c_str(), impl->version.c_str(),
            displayPlatformName(impl->platform));
  return std::unique_ptr<GLDevice>(new GLDevice(std::move(impl)));
}

// Works only on a device whose display is on X11, since the window surface has to come from the
// same display as the shared context.
std::unique_ptr<GLDevice> GLDevice::createSharedOnWindow(unsigned long xWindow, std::string* why) const {
  if (impl_->platform != DisplayPlatform::X11) {
    if (why)
      *why = std::string("the GL display is on the ") + displayPlatformName(impl_->platform) +
             " platform, not the window system's";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // Passing no X display joins the open one. This device's own reference keeps the user count
  // above 0, so no new display is opened here.
  if (!acquireDisplay(&impl->display, &impl->platform)) {
    if (why) *why = "the EGL display is gone";
    return nullptr;
  }
  impl->ownsDisplayRef = true;
  if (!impl->buildOnWindow(impl_->context, xWindow, why)) return nullptr;
  return std::unique_ptr<GLDevice>(new GLDevice(std::move(impl)));
}

// Asks EGL on each call instead of keeping a size; a device without a window reports 0 x 0.
void GLDevice::windowSize(int* width, int* height) const {
  EGLint w = 0, h = 0;
  if (impl_->window) {
    eglQuerySurface(impl_->display, impl_->pbuffer, EGL_WIDTH, &w);
    eglQuerySurface(impl_->display, impl_->pbuffer, EGL_HEIGHT, &h);
  }
  *width = w;
  *height = h;
}

// False without a window, before EGL is called. The device should be current on the calling
// thread, as EGL swaps the surface bound there.
bool GLDevice::swapBuffers() {
  return impl_->window && eglSwapBuffers(impl_->display, impl_->pbuffer);
}

// EGL applies the interval to the surface current on the calling thread, not to one named here, so
// makeCurrent has to come first.
bool GLDevice::setSwapInterval(int interval) {
  return impl_->window && eglSwapInterval(impl_->display, interval);
}

std::unique_ptr<GLDevice> GLDevice::createShared() const {
  auto impl = std::make_unique<Impl>();
  // Shares the display reference count: the display outlives every context
  // made on it, whichever device goes first.
  if (!acquireDisplay(&impl->display, &impl->platform)) return nullptr;
  impl->ownsDisplayRef = true;
  // Contexts can share objects only within one display. Returning here also gives back the
  // reference just taken, through Impl's destructor.
  if (impl->display != impl_->display) {
    LogPrintf("GL device: the EGL display changed under a live device; cannot share\n");
    return nullptr;
  }
  if (!impl->build(impl_->context)) {
    LogPrintf("GL device: shared context not created\n");
    return nullptr;
  }
  return std::unique_ptr<GLDevice>(new GLDevice(std::move(impl)));
}

bool GLDevice::makeCurrent() {
  // The current-context slot EGL reports is per API, and a fresh thread
  // starts on OpenGL ES.
  eglBindAPI(EGL_OPENGL_API);
  // Skips a needless rebind, but still records the device, as the context may have become current
  // by another route.
  if (eglGetCurrentContext() == impl_->context) {
    tCurrentDevice = this;
    return true;
  }
  if (!eglMakeCurrent(impl_->display, impl_->pbuffer, impl_->pbuffer, impl_->context)) {
    // Kept in a variable because it is used twice, and a second eglGetError would return
    // EGL_SUCCESS.
    const EGLint error = eglGetError();
    LogPrintf("GL device: cannot make the context current on this thread (%s%s)\n", eglErrorName(error),
              error == EGL_BAD_ACCESS ? ": it is current on another thread" : "");
    return false;
  }
  tCurrentDevice = this;
  return true;
}

void GLDevice::doneCurrent() {
  eglBindAPI(EGL_OPENGL_API);
  // Leaves another device's context alone when that is the one current on this thread.
  if (eglGetCurrentContext() != impl_->context) return;
  eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (tCurrentDevice == this) tCurrentDevice = nullptr;
}

bool GLDevice::isCurrent() const {
  return eglGetCurrentContext() == impl_->context;
}

// Checks the noted device against EGL and forgets it when another context, or none, has taken its
// place. A context that was not bound through makeCurrent therefore gives null.
GLDevice* GLDevice::current() {
  if (tCurrentDevice && !tCurrentDevice->isCurrent()) tCurrentDevice = nullptr;
  return tCurrentDevice;
}

DisplayPlatform GLDevice::platform() const {
  return impl_->platform;
}
const std::string& GLDevice::renderer() const {
  return impl_->renderer;
}
const std::string& GLDevice::version() const {
  return impl_->version;
}
unsigned GLDevice::emptyVertexArray() const {
  return impl_->emptyVertexArray;
}

}  // namespace zelo::gpu
