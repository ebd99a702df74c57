// Call-site record for GL calls: drains the error queue with the site's file and
// line in every log line, makes and deletes buffers, looks up attributes and
// uniforms with a logged complaint when they are missing.
#pragma once

#include <string>

struct _tGlHelpers {
  // The error query isError drains; tests put a fake in its place.
  using tGetErrorFn = unsigned (*)();

  _tGlHelpers(unsigned line, std::string file);

  // Logs every queued GL error as "GL Error: (file:line)name"; true when there was one.
  bool isError();
  // A buffer bound to target (GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER) holding size
  // bytes of data as static data, left bound; 0 (and no name kept) when creating
  // its name raised a GL error.
  unsigned makeBuffer(unsigned target, const void* data, int size);
  // True when deleting raised no GL error.
  bool deleteBuffer(unsigned buffer);
  // Location in program, or -1 (logged, after any GL error the lookup raised).
  int getAttrib(int program, const std::string& name);
  int getUniform(int program, const std::string& name);

  // Installs an error query (nullptr: glGetError again).
  static void setErrorQuery(tGetErrorFn query);

  std::string m_file;
  unsigned m_line;

 private:
  static tGetErrorFn m_fnGetError;
};

// A record for the current source line.
#define GL_HELPERS() _tGlHelpers(__LINE__, __FILE__)
