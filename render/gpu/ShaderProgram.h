#pragma once
// GL shader programs built from the "shaders" table (resources/shaders.plist)
// on the caller's current context, and the notice that hands a GL texture
// back to the context that made it.
#include <cstdint>
#include <string>

struct ZeloShaderProgram {
  int32_t status;  // 0 not built, 1 linked, -1 failed
  uint32_t program;
  uint32_t fragmentShader;
  uint32_t vertexShader;
  const char* name;  // not owned; used in log lines
};

// The source text of key in the "shaders" table; a key the table lacks
// yields the key itself (which then fails to compile).
std::string ZeloShaderSource(const std::string& key);

// Compiles the fragment source, then the vertex source, and links them on
// the GL context current on the calling thread. The record tells the
// outcome; every failed step is logged with its info log.
void ZeloBuildShaderProgram(ZeloShaderProgram* out, const char* vertexKey, const char* fragmentKey,
                            const char* name);

// Posts "ZeloRecycleTextureNotification" with {"texname", "context"}: the
// owner of context (a GLDevice address) deletes the texture on its thread.
void ZeloPostRecycleTexture(uint32_t texname, const void* context);
