// A toolkit thread that runs a function object and keeps every exception inside
// the thread: it is logged with its place, followed by a backtrace, and the
// thread ends with exit code 1.
#pragma once

#include <wx/thread.h>

#include <functional>

class tSafeThread : public wxThread {
 public:
  // The thread does not start here; the owner calls Run.
  tSafeThread(std::function<void*()> body, wxThreadKind kind);
  ~tSafeThread() override;

  // Call inside a catch block: logs the exception being handled at error level as
  // "file:line(function): exception: text" (or "unknown exception" for anything that
  // is not a std::exception), then writes a backtrace.
  static void logCurrentException(const char* file, int line, const char* function);

 protected:
  // Runs the body on the new thread and returns its result as the exit code.
  ExitCode Entry() override;

 private:
  std::function<void*()> m_body;
};
