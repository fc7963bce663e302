/*
 * Builds GL programs from sources looked up by key, and posts the notice that a texture can be
 * recycled. A build clears the record, compiles the fragment stage and then the vertex stage
 * through CompileStage, links, and leaves the outcome in status. Both stages get their text from
 * ZeloShaderSource, which reads a table loaded on first use. The GL calls act on the context
 * current on the calling thread, so it must be current before a build starts.
 */
#include "render/gpu/ShaderProgram.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "platform/NotificationCenter.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"

namespace {

constexpr size_t kInfoLogBytes = 1024;

// Read once, by the first caller, and kept for the life of the process. A failed read is kept too,
// as an empty table, so the file is not tried again.
const std::map<std::string, std::string>& ShaderTable() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    const std::filesystem::path file = std::filesystem::path(ZeloResourceFolder()) / "shaders.plist";
    const auto root = zelo::readPropertyListFile(file);
    const zelo::Value* shaders = root && root->isDictionary() ? root->find("shaders") : nullptr;
    if (!shaders || !shaders->isDictionary()) {
      LogPrintf("### shader table '%s' not readable; every source is its key\n", file.c_str());
      return t;
    }
    // Entries that are not strings are left out, so looking one up yields its key, as for an
    // absent entry.
    for (const auto& [key, value] : *shaders->asDictionary())
      if (value.isString()) t[key] = value.stringValue();
    return t;
  }();
  return table;
}

void LogShaderLog(const char* what, GLuint shader) {
  char log[kInfoLogBytes] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  LogPrintf("%s error: %d log: %s\n", what, 0, log);
}

void LogProgramLog(const char* what, GLuint program) {
  char log[kInfoLogBytes] = {};
  glGetProgramInfoLog(program, sizeof log, nullptr, log);
  LogPrintf("%s error: %d log: %s\n", what, 0, log);
}

// Attaches, compiles and checks one stage; false (logged under key) when it
// does not compile.
bool CompileStage(GLuint program, GLuint shader, const char* key) {
  // GL lets a shader be attached before it has source; only the link needs it compiled.
  glAttachShader(program, shader);
  const std::string source = ZeloShaderSource(key ? key : "");
  // Points into source, which must stay alive until glShaderSource has copied the text.
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) LogShaderLog(key ? key : "(null)", shader);
  return ok != 0;
}

}  // namespace

std::string ZeloShaderSource(const std::string& key) {
  const auto& table = ShaderTable();
  const auto it = table.find(key);
  // An entry with empty text counts as absent.
  return it == table.end() || it->second.empty() ? key : it->second;
}

void ZeloBuildShaderProgram(ZeloShaderProgram* out, const char* vertexKey, const char* fragmentKey,
                            const char* name) {
  if (!out) return;
  // Zeroed first, so a build that stops early leaves 0 for the objects it never reached: if the
  // fragment stage fails, vertexShader is 0 and status is -1.
  std::memset(out, 0, sizeof *out);
  out->name = name;
  const char* label = name ? name : "(null)";
  out->program = glCreateProgram();
  if (!out->program) {
    LogPrintf("%s error: %d log: %s\n", label, 0, "no program");
    out->status = -1;
    return;
  }
  out->fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
  // A shader id of 0 means GL made none, and the compile is then skipped.
  bool ok = out->fragmentShader && CompileStage(out->program, out->fragmentShader, fragmentKey);
  if (ok) {
    out->vertexShader = glCreateShader(GL_VERTEX_SHADER);
    ok = out->vertexShader && CompileStage(out->program, out->vertexShader, vertexKey);
  }
  if (!ok) {
    LogProgramLog(label, out->program);
    out->status = -1;
    return;
  }
  glLinkProgram(out->program);
  GLint linked = 0;
  glGetProgramiv(out->program, GL_LINK_STATUS, &linked);
  if (!linked) {
    LogProgramLog(label, out->program);
    out->status = -1;
    return;
  }
  LogPrintf("### '%s' program created ok\n", label);
  out->status = 1;
}

void ZeloPostRecycleTexture(uint32_t texname, const void* context) {
  // The context travels as a plain number, so the notification does not keep it alive.
  const zelo::Value info =
      zelo::Value::dictionary({{"texname", static_cast<int64_t>(texname)},
                               {"context", static_cast<int64_t>(reinterpret_cast<uintptr_t>(context))}});
  zelo::NotificationCenter::defaultCenter().post("ZeloRecycleTextureNotification", nullptr, info);
}
