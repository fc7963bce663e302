/*
 * Recycles and deletes GL objects whose owners may let go of them on a thread without their
 * context. Destructors and the delete-later calls just record names under one mutex, keyed by
 * context; collectGLGarbage, which each texture request runs first, does the GL work once that
 * context is current. Before a labelled name is reused or deleted its label is read back from GL,
 * since a context address can be used again. SavedGLState stands apart: it brackets a draw and
 * restores the caller's bindings.
 */
#include "platform/imagefilter/GLObjects.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>


namespace zelo::ifx {

namespace {

// Applied when garbage is collected, so a pool may exceed it for a while.
constexpr std::size_t kPooledPerSize = 4;

// A name waiting for its context, with the label it was given when it was
// made: a context made later at the same address is a different context,
// and its objects of the same names are not ours to touch.
struct Waiting {
  GLObjectKind kind;
  unsigned name;
  // 0 means the object was queued without a label.
  std::uint64_t label;
};
struct Pooled {
  unsigned name;
  std::uint64_t label;
};
using SizeKey = std::tuple<int, int, unsigned>;

// Both maps are keyed by context address and guarded by the mutex. GL calls are made outside the
// lock, so a thread dropping a texture does not wait for the driver.
struct Garbage {
  std::mutex mutex;
  std::map<const void*, std::vector<Waiting>> waiting;
  std::map<const void*, std::map<SizeKey, std::vector<Pooled>>> pools;
};

Garbage& garbage() {
  static Garbage* g = new Garbage();  // outlives every static that may drop a texture
  return *g;
}

GLenum labelNamespace(GLObjectKind kind) {
  switch (kind) {
    case GLObjectKind::Texture:
      return GL_TEXTURE;
    case GLObjectKind::Framebuffer:
      return GL_FRAMEBUFFER;
    case GLObjectKind::VertexArray:
      return GL_VERTEX_ARRAY;
    case GLObjectKind::Program:
      return GL_PROGRAM;
  }
  return GL_TEXTURE;
}

// The glIs* calls report false for a name that was generated but never bound, as well as for a
// deleted one.
bool exists(GLObjectKind kind, unsigned name) {
  switch (kind) {
    case GLObjectKind::Texture:
      return glIsTexture(name);
    case GLObjectKind::Framebuffer:
      return glIsFramebuffer(name);
    case GLObjectKind::VertexArray:
      return glIsVertexArray(name);
    case GLObjectKind::Program:
      return glIsProgram(name);
  }
  return false;
}

void deleteObject(GLObjectKind kind, unsigned name) {
  GLuint n = name;
  switch (kind) {
    case GLObjectKind::Texture:
      glDeleteTextures(1, &n);
      break;
    case GLObjectKind::Framebuffer:
      glDeleteFramebuffers(1, &n);
      break;
    case GLObjectKind::VertexArray:
      glDeleteVertexArrays(1, &n);
      break;
    case GLObjectKind::Program:
      glDeleteProgram(n);
      break;
  }
}

}  // namespace

const void* currentGLContext() {
  // Asked first because epoxy cannot resolve an EGL call where the EGL library is missing.
  if (!epoxy_has_egl()) return nullptr;
  EGLContext c = eglGetCurrentContext();
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

std::uint64_t newGLLabel() {
  // Starts at 1, which leaves 0 free to mean "no label".
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

void labelGLObject(GLObjectKind kind, unsigned name, std::uint64_t label) {
  // The prefix takes 9 characters and a 64-bit number at most 20, so the text and its terminator
  // fit.
  char text[40];
  std::snprintf(text, sizeof text, "zelo.ifx.%llu", static_cast<unsigned long long>(label));
  glObjectLabel(labelNamespace(kind), name, -1, text);
}

bool hasGLLabel(GLObjectKind kind, unsigned name, std::uint64_t label) {
  // Asking GL for the label of a name that does not exist would raise an error, so existence is
  // tested first.
  if (!name || !exists(kind, name)) return false;
  // The zeroed buffer compares unequal when the object has no label or the query fails.
  char want[40], have[40] = {0};
  std::snprintf(want, sizeof want, "zelo.ifx.%llu", static_cast<unsigned long long>(label));
  GLsizei length = 0;
  glGetObjectLabel(labelNamespace(kind), name, GLsizei(sizeof have), &length, have);
  return std::strcmp(want, have) == 0;
}

void deleteLaterLabelled(const void* context, GLObjectKind kind, unsigned name, std::uint64_t label) {
  if (!context || !name) return;
  Garbage& g = garbage();
  std::lock_guard lock(g.mutex);
  g.waiting[context].push_back({kind, name, label});
}

void deleteLater(const void* context, GLObjectKind kind, unsigned name) {
  // Unlabelled names are checked for existence only.
  deleteLaterLabelled(context, kind, name, 0);
}

void collectGLGarbage() {
  const void* ctx = currentGLContext();
  if (!ctx) return;
  // Names are moved out under the lock and deleted after it is released.
  std::vector<Waiting> doomed;
  {
    Garbage& g = garbage();
    std::lock_guard lock(g.mutex);
    auto w = g.waiting.find(ctx);
    if (w != g.waiting.end()) {
      doomed = std::move(w->second);
      g.waiting.erase(w);
    }
    auto p = g.pools.find(ctx);
    if (p != g.pools.end()) {
      for (auto& [key, names] : p->second) {
        // Taken from the back: of six pooled names the last two go and the first four stay.
        while (names.size() > kPooledPerSize) {
          doomed.push_back({GLObjectKind::Texture, names.back().name, names.back().label});
          names.pop_back();
        }
      }
    }
  }
  for (const Waiting& w : doomed) {
    if (w.label ? hasGLLabel(w.kind, w.name, w.label) : exists(w.kind, w.name)) deleteObject(w.kind, w.name);
  }
  // Empties GL's error flags, including errors the caller had pending.
  while (glGetError() != GL_NO_ERROR) {
  }
}

std::shared_ptr<PooledTexture> PooledTexture::take(int width, int height, unsigned internalFormat) {
  const void* ctx = currentGLContext();
  if (!ctx || width <= 0 || height <= 0) return nullptr;
  collectGLGarbage();
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width > maxSize || height > maxSize) return nullptr;
  std::shared_ptr<PooledTexture> t(new PooledTexture());
  t->width_ = width, t->height_ = height, t->format_ = internalFormat, t->context_ = ctx;
  std::vector<Pooled> candidates;
  {
    Garbage& g = garbage();
    std::lock_guard lock(g.mutex);
    auto p = g.pools.find(ctx);
    if (p != g.pools.end()) {
      auto it = p->second.find(SizeKey{width, height, internalFormat});
      // Swapping out the whole list gives this thread sole use of the names, so the labels can be
      // checked without the lock.
      if (it != p->second.end()) candidates.swap(it->second);
    }
  }
  // A pooled name is ours only while it still carries its label.
  while (!candidates.empty()) {
    // The most recently returned texture is tried first. A name that fails the check is dropped
    // without being deleted, since it may now be someone else's object.
    Pooled c = candidates.back();
    candidates.pop_back();
    if (hasGLLabel(GLObjectKind::Texture, c.name, c.label)) {
      t->name_ = c.name;
      t->label_ = c.label;
      break;
    }
  }
  // Unused candidates are appended rather than swapped back, because other threads may have
  // returned textures of this size meanwhile.
  if (!candidates.empty()) {
    Garbage& g = garbage();
    std::lock_guard lock(g.mutex);
    auto& back = g.pools[ctx][SizeKey{width, height, internalFormat}];
    back.insert(back.end(), candidates.begin(), candidates.end());
  }
  if (!t->name_) {
    // Old errors are cleared so that the check after the setup reports on this texture alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    // Immutable storage fixes size and format for the texture's life, which lets the pool key
    // stand for both. A reused texture still holds its former pixels.
    glTextureStorage2D(name, 1, internalFormat, width, height);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (glGetError() != GL_NO_ERROR) {
      // t still has name 0 here, so its destructor puts nothing in the pool.
      glDeleteTextures(1, &name);
      return nullptr;
    }
    t->name_ = name;
    t->label_ = newGLLabel();
    labelGLObject(GLObjectKind::Texture, name, t->label_);
  }
  return t;
}

PooledTexture::~PooledTexture() {
  if (!name_ || !context_) return;
  Garbage& g = garbage();
  std::lock_guard lock(g.mutex);
  // The key must match the one take() looks up, and the label travels along so that the next taker
  // can check the name.
  g.pools[context_][SizeKey{width_, height_, format_}].push_back({name_, label_});
}

SavedGLState::SavedGLState() {
  // saved_ stays false here, which makes the destructor skip its GL calls too.
  if (!currentGLContext()) return;
  saved_ = true;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glGetIntegerv(GL_SCISSOR_BOX, scissor_);
  scissorOn_ = glIsEnabled(GL_SCISSOR_TEST);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
  // This is the binding of the unit that is active now; the bindings of other units are not kept.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
}

SavedGLState::~SavedGLState() {
  if (!saved_) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer_));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer_));
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  glScissor(scissor_[0], scissor_[1], scissor_[2], scissor_[3]);
  if (scissorOn_)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
  glUseProgram(GLuint(program_));
  glBindVertexArray(GLuint(vertexArray_));
  // The unit is selected before the bind, so the texture returns to the unit it was read from.
  glActiveTexture(GLenum(activeTexture_));
  glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
}

}  // namespace zelo::ifx
