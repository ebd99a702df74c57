// Log output of the drawing layer. The layer knows no toolkit: the application
// installs a sink that forwards to its own log; without one, lines go to stderr.
#pragma once

#include <functional>
#include <string>

namespace nGfx {

enum class tLogLevel { error, message };

using tLogSink =
    std::function<void(tLogLevel level, const char* file, int line, const char* function, const std::string& text)>;

// Replaces the sink; an empty one restores the standard-error default. GUI thread.
void setLogSink(tLogSink sink);

// printf-style line to the sink, with the call site attached.
void logFormat(tLogLevel level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace nGfx

#define GFX_LOG_ERROR(...) ::nGfx::logFormat(::nGfx::tLogLevel::error, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define GFX_LOG_MESSAGE(...) ::nGfx::logFormat(::nGfx::tLogLevel::message, __FILE__, __LINE__, __func__, __VA_ARGS__)
