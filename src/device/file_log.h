// Recording writer: appends everything a data source received to a recording
// file (*.vxl), framed by a start and a stop marker line, and flushes the file
// once a second on a thread of its own.
#pragma once

#include <wx/file.h>
#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "safe_thread.h"

class tFileLog final : public tSafeThread {
 public:
  // Opens the file for appending (created when missing). When it opened, writes
  // the start marker and one CR LF and starts the flush thread.
  explicit tFileLog(const wxString& path);
  // Ends the flush thread, then writes CR LF and the stop marker and closes the file.
  ~tFileLog() override;

  bool isOk() const;
  // Appends all bytes under the lock. False when the file is not open or the write failed;
  // the first failure of a writer is logged.
  bool write(const std::string& bytes);
  // The flush thread's body: flushes about once a second until asked to end.
  void* workerFn();

  // The marker block for a local time: CR LF, the marker text, CR LF.
  static std::string formatMarker(bool start, const struct tm& local);

 private:
  bool writeLocked(const char* data, size_t size);
  void reportFailure(const char* what, int err);
  void writeMarker(bool start);

  wxFile m_file;
  std::mutex m_lock;
  uint8_t m_ticks = 0;
  bool m_threadStarted = false;
  bool m_failureReported = false;
};
