// One GLSL program of a vertex and a fragment stage. A value type: copies name the
// same GL objects, nothing is released by the destructor, and the owner calls
// dealloc once.
#pragma once

#include <string>

class tShader {
 public:
  tShader() = default;
  // From two sources in memory; they need not be zero-terminated.
  tShader(const char* vertexSource, int vertexLength, const char* fragmentSource, int fragmentLength);
  // From two text files (UTF-8, or UTF-16 with a byte-order mark).
  tShader(const std::string& vertexFile, const std::string& fragmentFile);

  // Compiles one stage (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER); its name, or 0 (logged).
  static unsigned loadShader(const char* source, int length, unsigned type);
  static unsigned loadShader(const std::string& path, unsigned type);

  // Links the two stages held into a program; false (logged) when that failed.
  bool generateShaderProgram();
  // Deletes the program and the stages that exist. Names are kept.
  void dealloc();

  bool isValid() const { return m_valid; }
  // The program when valid, else 0 (so glUseProgram unbinds).
  operator unsigned int() const { return m_valid ? m_program : 0; }

  unsigned programName() const { return m_program; }
  unsigned vertexShaderName() const { return m_vertexShader; }
  unsigned fragmentShaderName() const { return m_fragmentShader; }

 private:
  unsigned m_program = 0;
  unsigned m_vertexShader = 0;
  unsigned m_fragmentShader = 0;
  bool m_valid = false;
};
