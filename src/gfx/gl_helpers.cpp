/*
 * Ties GL errors and failed look-ups to the source position stored in the record. Errors are
 * pulled through one query function shared by all records until it answers 0. GL queues errors
 * without their origin, so a check also reports what earlier calls left behind. The buffer and
 * look-up methods build on that check, and all of them need a current context.
 */
#include "gl_helpers.h"

#include <map>
#include <utility>

#include "gfx_log.h"
#include "gl_loader.h"

namespace {

unsigned queryGlError() { return glGetError(); }

// A lost context can answer with an error on every query: stop after this many.
constexpr int s_iMaxErrorsDrained = 32;

}  // namespace

_tGlHelpers::tGetErrorFn _tGlHelpers::m_fnGetError = queryGlError;

_tGlHelpers::_tGlHelpers(unsigned line, std::string file) : m_file(std::move(file)), m_line(line) {}

// Null selects the real query again, so isError can call the pointer without testing it.
void _tGlHelpers::setErrorQuery(tGetErrorFn query) { m_fnGetError = query ? query : queryGlError; }

bool _tGlHelpers::isError() {
  static const std::map<unsigned, std::string> errorCodes = {
      {0x0500, "GL_INVALID_ENUM"},
      {0x0501, "GL_INVALID_VALUE"},
      {0x0502, "GL_INVALID_OPERATION"},
      {0x0503, "GL_STACK_OVERFLOW"},
      {0x0504, "GL_STACK_UNDERFLOW"},
      {0x0505, "GL_OUT_OF_MEMORY"},
      {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
  };
  bool any = false;
  for (int drained = 0; drained < s_iMaxErrorsDrained; ++drained) {
    const unsigned code = m_fnGetError();
    if (code == 0) break;
    any = true;
    const auto it = errorCodes.find(code);
    if (it != errorCodes.end()) {
      GFX_LOG_ERROR("GL Error: (%s:%u)%s", m_file.c_str(), m_line, it->second.c_str());
    } else {
      GFX_LOG_ERROR("GL Error: (%s:%u)unknown error 0x%04X", m_file.c_str(), m_line, code);
    }
  }
  return any;
}

unsigned _tGlHelpers::makeBuffer(unsigned target, const void* data, int size) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  // Checked before the upload, while giving up costs just the name. Errors raised by the bind or
  // the upload below stay queued for the next isError call.
  if (isError()) {
    // The caller gets no name, so none may stay behind.
    if (name != 0) glDeleteBuffers(1, &name);
    return 0;
  }
  glBindBuffer(target, name);
  glBufferData(target, size, data, GL_STATIC_DRAW);
  return name;
}

bool _tGlHelpers::deleteBuffer(unsigned buffer) {
  glDeleteBuffers(1, &buffer);
  return !isError();
}

int _tGlHelpers::getAttrib(int program, const std::string& name) {
  const int location = glGetAttribLocation(static_cast<GLuint>(program), name.c_str());
  if (location != -1) return location;
  // Empties the queue so that an error from this look-up, such as GL_INVALID_OPERATION for an
  // unlinked program, is not blamed on a later call site.
  isError();
  GFX_LOG_ERROR("Attribute '%s' not found", name.c_str());
  return -1;
}

int _tGlHelpers::getUniform(int program, const std::string& name) {
  const int location = glGetUniformLocation(static_cast<GLuint>(program), name.c_str());
  if (location != -1) return location;
  isError();
  GFX_LOG_ERROR("Uniform '%s' not found", name.c_str());
  return -1;
}
