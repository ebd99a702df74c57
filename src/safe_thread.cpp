/*
 * Runs a stored function as a thread body and turns an escaping exception into a log entry, a
 * backtrace and exit code 1.
 */
#include "safe_thread.h"

#include <wx/log.h>

#include <exception>

#include "backtracer.h"

tSafeThread::tSafeThread(std::function<void*()> body, wxThreadKind kind) : wxThread(kind), m_body(std::move(body)) {}

tSafeThread::~tSafeThread() { m_body = nullptr; }

void tSafeThread::logCurrentException(const char* file, int line, const char* function) {
  try {
    // Rethrows the exception being handled to recover its type; with none active, this would call
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    wxLogError("%s:%d(%s): exception: %s", file, line, function, e.what());
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", file, line, function);
  }
  backtracerDump();
}

wxThread::ExitCode tSafeThread::Entry() {
  try {
    return m_body ? m_body() : nullptr;
  } catch (...) {
    logCurrentException("safe_thread", __LINE__, "Entry");
  }
  return reinterpret_cast<ExitCode>(1);
}
