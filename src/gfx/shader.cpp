/*
 * Turns shader sources from memory or from files into a linked GL program. The file path reads a
 * bounded number of bytes, converts them to UTF-8 and then joins the in-memory path, which
 * compiles one stage. The constructors compile both stages and link only when both have a name;
 * the link result becomes m_valid. A failed step logs its cause and yields 0 or false instead of
 * throwing. A context must be current for all of it, dealloc included.
 */
#include "shader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "gfx_log.h"
#include "gl_helpers.h"
#include "gl_loader.h"

namespace {

// Appends one code point as one to four bytes: the lead byte holds the top bits, each following
// byte six more. U+20AC becomes E2 82 AC. Values must not exceed 0x10FFFF, which is the most a
// surrogate pair in decodeText can give.
void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Shader files are UTF-8 (an optional byte-order mark is dropped) or UTF-16 with a
// byte-order mark, which becomes UTF-8.
std::string decodeText(const std::string& raw) {
  auto at = [&raw](size_t i) { return static_cast<unsigned char>(raw[i]); };
  if (raw.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return raw.substr(3);
  if (raw.size() < 2 || !((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) return raw;
  const bool little = at(0) == 0xFF;
  std::string out;
  // Starts behind the two mark bytes; a single odd byte at the end is ignored.
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    unsigned unit = little ? (at(i) | (at(i + 1) << 8)) : ((at(i) << 8) | at(i + 1));
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
      const unsigned low = little ? (at(i + 2) | (at(i + 3) << 8)) : ((at(i + 2) << 8) | at(i + 3));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i passes over the low half. A high surrogate without a low one after it is
        // encoded as it stands, and the next unit is decoded by itself.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, unit);
  }
  return out;
}

// Far above any real shader; a larger file is not one.
constexpr size_t s_uMaxShaderFileBytes = 1u << 20;

// The whole of a regular file of at most s_uMaxShaderFileBytes. Opened without
// waiting, so a FIFO or a device is refused instead of blocking or read forever.
bool readShaderFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // The open descriptor is examined, not the path, so the checks hold for the very file that is
  // read below.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= s_uMaxShaderFileBytes;
  out.clear();
  char buffer[16384];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal arrived before any data did; nothing was lost, so read again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file and means success; a negative count is a read error. On
      // failure out may hold a partial text, which loadShader ignores.
      ok = n == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
    ok = out.size() <= s_uMaxShaderFileBytes;  // the file grew meanwhile
  }
  close(fd);
  return ok;
}

}  // namespace

tShader::tShader(const char* vertexSource, int vertexLength, const char* fragmentSource, int fragmentLength) {
  GFX_LOG_MESSAGE("Loading shaders from %p[%d], %p[%d]", static_cast<const void*>(vertexSource), vertexLength,
                  static_cast<const void*>(fragmentSource), fragmentLength);
  m_vertexShader = loadShader(vertexSource, vertexLength, GL_VERTEX_SHADER);
  m_fragmentShader = loadShader(fragmentSource, fragmentLength, GL_FRAGMENT_SHADER);
  // If one stage failed, the other keeps its name and stays allocated until dealloc.
  if (m_vertexShader != 0 && m_fragmentShader != 0) m_valid = generateShaderProgram();
}

tShader::tShader(const std::string& vertexFile, const std::string& fragmentFile) {
  GFX_LOG_MESSAGE("Loading shaders from %s, %s", vertexFile.c_str(), fragmentFile.c_str());
  m_vertexShader = loadShader(vertexFile, GL_VERTEX_SHADER);
  m_fragmentShader = loadShader(fragmentFile, GL_FRAGMENT_SHADER);
  if (m_vertexShader != 0 && m_fragmentShader != 0) m_valid = generateShaderProgram();
}

unsigned tShader::loadShader(const char* source, int length, unsigned type) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) {
    GFX_LOG_ERROR("Couldn't create shader");
    return 0;
  }
  const GLchar* sources[] = {source};
  const GLint lengths[] = {length};
  glShaderSource(shader, 1, sources, lengths);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  if (logLength > 0) {
    // The extra zero byte keeps the log terminated for %s whatever the driver writes.
    std::vector<char> log(static_cast<size_t>(logLength) + 1, '\0');
    glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    GFX_LOG_ERROR("GL Shader: %s", log.data());
  }
  // A stage that failed is of no further use.
  glDeleteShader(shader);
  return 0;
}

unsigned tShader::loadShader(const std::string& path, unsigned type) {
  std::string raw;
  if (!readShaderFile(path, raw)) {
    GFX_LOG_ERROR("Couldn't read shader %s", path.c_str());
    return 0;
  }
  const std::string text = decodeText(raw);
  // The length GL reads is that of the converted bytes, not of the characters.
  return loadShader(text.data(), static_cast<int>(text.size()), type);
}

// Needs both stage names to be set. It reports the outcome but leaves m_valid alone; the
// constructors store it.
bool tShader::generateShaderProgram() {
  const GLuint program = glCreateProgram();
  if (program == 0) {
    GFX_LOG_ERROR("Erorr creating program");
    return false;
  }
  m_program = program;
  glAttachShader(program, m_vertexShader);
  glAttachShader(program, m_fragmentShader);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) {
    // Logs errors left by the attach and link calls here, before unrelated GL code finds them.
    GL_HELPERS().isError();
    GFX_LOG_MESSAGE("Loaded shader to %u", program);
    return true;
  }
  GLint logLength = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
  if (logLength > 0) {
    std::vector<char> log(static_cast<size_t>(logLength) + 1, '\0');
    glGetProgramInfoLog(program, logLength, nullptr, log.data());
    GFX_LOG_ERROR("GL Program: %s", log.data());
  }
  glDeleteProgram(program);
  // A failed link gives up the stages too, and the zeros set below make a later dealloc skip them.
  // When no program could be created at all, the stages are kept for dealloc instead.
  glDeleteShader(m_vertexShader);
  glDeleteShader(m_fragmentShader);
  m_program = 0;
  m_vertexShader = 0;
  m_fragmentShader = 0;
  return false;
}

void tShader::dealloc() {
  // The members are not reset, so a second call, or one on a copy, would delete names that GL may
  // have given to other objects by then.
  if (m_program != 0) glDeleteProgram(m_program);
  if (m_vertexShader != 0) glDeleteShader(m_vertexShader);
  if (m_fragmentShader != 0) glDeleteShader(m_fragmentShader);
}
