#include "file_log.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

tFileLog::tFileLog(const wxString& path) : tSafeThread([this] { return workerFn(); }, wxTHREAD_JOINABLE) {
  m_file.Open(path, wxFile::write_append);
  if (!m_file.IsOpened()) return;
  writeMarker(true);
  write("\r\n");
  m_threadStarted = Run() == wxTHREAD_NO_ERROR;
}

tFileLog::~tFileLog() {
  if (m_threadStarted) Delete();
  if (m_file.IsOpened()) {
    write("\r\n");
    writeMarker(false);
    m_file.Close();
  }
}

bool tFileLog::isOk() const { return m_file.IsOpened(); }

bool tFileLog::write(const std::string& bytes) {
  if (!m_file.IsOpened()) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  return writeLocked(bytes.data(), bytes.size());
}

bool tFileLog::writeLocked(const char* data, size_t size) {
  // A short write (full disk) goes on where it stopped; only a write that moves
  // nothing is a failure.
  // The descriptor is written directly: the toolkit's write would log every failure
  // itself, flooding the log for each piece on a full disk.
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(m_file.fd(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reportFailure("write", n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void tFileLog::reportFailure(const char* what, int err) {
  // Called under the lock. Once per writer: a full disk would otherwise repeat this
  // for every piece, but silence would lose the recording unnoticed.
  if (m_failureReported) return;
  m_failureReported = true;
  wxLogError("Recording file %s failed: %s; the recording is incomplete", what, strerror(err));
}

void* tFileLog::workerFn() {
  m_ticks = 0;
  while (!TestDestroy()) {
    if (++m_ticks > 9) {
      std::lock_guard<std::mutex> lock(m_lock);
      // Devices and pipes cannot be synced; only a real failure counts.
      if (fsync(m_file.fd()) != 0 && errno != EINVAL && errno != EROFS) reportFailure("flush", errno);
      m_ticks = 0;
    }
    wxThread::Sleep(100);
  }
  return nullptr;
}

std::string tFileLog::formatMarker(bool start, const struct tm& t) {
  char buf[160];
  // clang-format off
  snprintf(buf, sizeof(buf), "\r\nL --------------------- Log %s: %04d.%02d.%02d | %02d:%02d:%02d ---------------------\r\n",
           start ? "started" : "stopped", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
           t.tm_sec);
  // clang-format on
  return buf;
}

void tFileLog::writeMarker(bool start) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  write(formatMarker(start, local));
}
