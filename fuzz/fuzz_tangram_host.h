// The three functions a host of the map engine defines, for the fuzz targets
// that link parts of it: the log goes nowhere (NORVIK_FUZZ_VERBOSE=1: stderr).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tangram/platform.h"

namespace Tangram {

void logMsg(const char* format, ...) {
  static const bool verbose = std::getenv("NORVIK_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}
void setCurrentThreadPriority(int) {}
void initGLExtensions() {}

}  // namespace Tangram
