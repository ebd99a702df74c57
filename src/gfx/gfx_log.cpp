/*
 * Formats a printf-style message in two passes, one to measure and one to write, then hands the
 * string to the installed sink or, while that is empty, prints it to stderr.
 */
#include "gfx_log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace nGfx {

namespace {

tLogSink& sink() {
  static tLogSink s_fnSink;
  return s_fnSink;
}

}  // namespace

void setLogSink(tLogSink newSink) { sink() = std::move(newSink); }

void logFormat(tLogLevel level, const char* file, int line, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up the first argument list, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // An empty result or a formatting error leaves the text empty; the line still goes out.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  if (sink()) {
    sink()(level, file, line, function, text);
  } else {
    std::fprintf(stderr, "%s %s:%d: %s\n", level == tLogLevel::error ? "error" : "message", file, line, text.c_str());
  }
}

}  // namespace nGfx
