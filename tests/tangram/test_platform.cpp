/*
 * Log lines from any thread gather in one mutex-guarded list that takeLog empties, and URL
 * requests are answered from disk before the call returns.
 */
#include "test_platform.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {
std::mutex s_mutexLog;
std::vector<std::string> s_vLog;
}  // namespace

namespace Tangram {

void logMsg(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  // Longer messages are cut to 2047 characters; the result is still terminated.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(s_mutexLog);
  s_vLog.emplace_back(buf);
}

void setCurrentThreadPriority(int) {}
void initGLExtensions() { Hardware::supportsMapBuffer = true; }

}  // namespace Tangram

namespace nTest {

std::vector<std::string> takeLog() {
  std::lock_guard<std::mutex> lock(s_mutexLog);
  std::vector<std::string> out;
  out.swap(s_vLog);
  return out;
}

bool tTestPlatform::startUrlRequestImpl(const Tangram::Url& url, Tangram::UrlRequestHandle handle,
                                        Tangram::UrlRequestId& id) {
  Tangram::UrlResponse response;
  std::ifstream in(url.filePath(), std::ios::binary);
  if (url.filePath().empty() || !in) {
    response.error = "cannot read file";
  } else {
    response.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The answer, file content or error, is handed over inside the caller's own call, so no read is
  // left to cancel and id stays unset.
  onUrlResponse(handle, std::move(response));
  return false;
}

}  // namespace nTest
