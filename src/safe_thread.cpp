#include "safe_thread.h"

#include <wx/log.h>

#include <exception>

#include "backtracer.h"

tSafeThread::tSafeThread(std::function<void*()> body, wxThreadKind kind) : wxThread(kind), m_body(std::move(body)) {}

tSafeThread::~tSafeThread() { m_body = nullptr; }

wxThread::ExitCode tSafeThread::Entry() {
  try {
    return m_body ? m_body() : nullptr;
  } catch (const std::exception& e) {
    wxLogError("%s:%d(%s): exception: %s", "safe_thread", __LINE__, "Entry", e.what());
    backtracerDump();
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", "safe_thread", __LINE__, "Entry");
    backtracerDump();
  }
  return reinterpret_cast<ExitCode>(1);
}
