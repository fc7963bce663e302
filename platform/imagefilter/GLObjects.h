#pragma once
// GL objects the framework keeps beyond one render: textures that images and
// accumulators hold, and the names of objects whose owner went away on a
// thread where their context was not current.
//
// A GL name can only be deleted with its context (or one of its share group)
// current, but images, filters and their textures are dropped wherever their
// last user lets go of them. So nothing here deletes on drop: a texture goes
// back to a pool of its context, other names wait in a list of their context,
// and both are handled the next time that context is current in this
// framework (an image context made or rendering, a texture taken).
#include <cstdint>
#include <memory>

namespace zelo::ifx {

// The EGL context current on this thread, or null.
const void* currentGLContext();

// A 2D texture of one level, made on the context current when it was taken.
class PooledTexture {
 public:
  // A texture of the size and internal format (GL enum) on the current
  // context: one of that context's pool when one fits, else a new one.
  // Null when no context is current or GL cannot make it (larger than the
  // device allows).
  static std::shared_ptr<PooledTexture> take(int width, int height, unsigned internalFormat);
  ~PooledTexture();  // back to its context's pool; no GL call
  PooledTexture(const PooledTexture&) = delete;
  PooledTexture& operator=(const PooledTexture&) = delete;

  unsigned name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  unsigned internalFormat() const { return format_; }
  const void* glContext() const { return context_; }

 private:
  PooledTexture() = default;
  unsigned name_ = 0;
  int width_ = 0, height_ = 0;
  unsigned format_ = 0;
  const void* context_ = nullptr;
  std::uint64_t label_ = 0;
};

enum class GLObjectKind { Texture, Framebuffer, VertexArray, Program };
// Deletes `name` the next time `context` is current here; any thread.
void deleteLater(const void* context, GLObjectKind kind, unsigned name);
// Labels: each object the framework makes carries a label of its own, so
// that a name is only deleted or reused while it is still that object (a
// context made later at a dead one's address has objects of the same names).
std::uint64_t newGLLabel();
void labelGLObject(GLObjectKind kind, unsigned name, std::uint64_t label);
bool hasGLLabel(GLObjectKind kind, unsigned name, std::uint64_t label);
void deleteLaterLabelled(const void* context, GLObjectKind kind, unsigned name, std::uint64_t label);
// On the current context: deletes the names waiting for it and what its
// texture pool holds beyond a few textures of each size.
void collectGLGarbage();

// Keeps the caller's draw state across a draw of the framework's own made
// inside a filter's output (frame copies, accumulators): frame buffer
// bindings, viewport, scissor, program, vertex array and the active texture
// unit with its 2D texture.
class SavedGLState {
 public:
  SavedGLState();
  ~SavedGLState();
  SavedGLState(const SavedGLState&) = delete;
  SavedGLState& operator=(const SavedGLState&) = delete;

 private:
  int drawFramebuffer_ = 0, readFramebuffer_ = 0;
  int viewport_[4] = {0, 0, 0, 0};
  int scissor_[4] = {0, 0, 0, 0};
  bool scissorOn_ = false;
  int program_ = 0, vertexArray_ = 0, activeTexture_ = 0, texture_ = 0;
  bool saved_ = false;
};

}  // namespace zelo::ifx
