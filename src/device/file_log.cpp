#include "file_log.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

wxDEFINE_EVENT(wxMYEVT_RECORDING_FAILED, wxCommandEvent);

namespace {

std::atomic<long> s_lNextSerial{1};

wxString errorText(int err) { return wxString::FromUTF8(strerror(err)); }

}  // namespace

tFileLog::tFileLog(const wxString& path, wxEvtHandler* notify)
    : tSafeThread([this] { return workerFn(); }, wxTHREAD_JOINABLE), m_path(path), m_serial(s_lNextSerial++) {
  const auto notRegular = [](const struct stat& st) {
    return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
  };
  struct stat st {};
  // Said before the open can fail for a FIFO's own reason.
  if (::stat(path.fn_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    m_failure = notRegular(st);
    return;
  }
  // Without O_NONBLOCK a FIFO would hold the GUI thread in open() until a reader came.
  const int fd = ::open(path.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    m_failure = errorText(errno);
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_failure = notRegular(st);
    ::close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_file.Attach(fd);
  m_committed = m_opened = static_cast<uint64_t>(st.st_size);
  m_recording = true;
  // One piece: a disk too full for the marker leaves the file as it was.
  if (!write(markerNow(true) + "\r\n")) return;
  m_pNotify = notify;
  m_threadStarted = Run() == wxTHREAD_NO_ERROR;
}

tFileLog::~tFileLog() { stop(); }

bool tFileLog::stop() {
  if (m_threadStarted) {
    Delete();
    m_threadStarted = false;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_pNotify = nullptr;  // the owner ends it and hears of a loss from the result
  bool kept = true;
  if (m_recording.load()) {
    // The flush thread may not have looked since the file went.
    if (fileRemovedLocked()) {
      failLocked(wxEmptyString, true);
      kept = false;
    } else {
      writeLocked(nullptr, 0);
    }
  }
  if (m_file.IsOpened()) m_file.Close();
  return kept;
}

bool tFileLog::isOk() const { return m_recording.load(); }

wxString tFileLog::failure() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_failure;
}

wxString tFileLog::userText() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return userTextLocked();
}

wxString tFileLog::userTextLocked() const {
  if (m_failure.empty()) return wxEmptyString;
  if (m_fileGone) return wxString::Format("The recording file %s was removed.", m_path);
  return wxString::Format(
      "Writing to the recording file %s failed:\n%s.\n\n"
      "The file keeps what was recorded until then.",
      m_path, m_failure);
}

bool tFileLog::fileRemovedLocked() const {
  struct stat st {};
  return fstat(m_file.fd(), &st) == 0 && st.st_nlink == 0;
}

bool tFileLog::write(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_recording.load()) return false;
  return writeLocked(bytes.data(), bytes.size());
}

bool tFileLog::writeLocked(const char* data, size_t size) {
  // A null piece is the end of the recording: CR LF and the stop marker, as one piece.
  std::string end;
  if (!data) {
    end = "\r\n" + markerNow(false);
    data = end.data();
    size = end.size();
  }
  // A short write (full disk) goes on where it stopped; a write that moves nothing
  // is a failure. The descriptor is written directly: the toolkit's write would log
  // every failure itself.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(m_file.fd(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      // What did go out of this piece is cut off again: the file ends on a piece.
      if (done > 0 && ftruncate(m_file.fd(), static_cast<off_t>(m_committed)) != 0)
        wxLogError("Recording file %s: cutting back a partial write failed: %s", m_path, errorText(errno));
      if (!end.empty()) {
        m_recording = false;
        wxLogError("Recording file %s: no room for the stop marker (%s)", m_path, errorText(err));
        return false;
      }
      failLocked(errorText(err), false);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  m_committed += size;
  if (!end.empty()) m_recording = false;
  return true;
}

void tFileLog::failLocked(const wxString& reason, bool fileGone) {
  if (!m_recording.load()) return;
  m_fileGone = fileGone;
  m_failure = fileGone ? wxString("the file was removed") : reason;
  wxLogError("Recording to %s stopped: %s", m_path, m_failure);
  // The stop marker when it still fits, after a block that has begun; a removed file
  // keeps nothing anyway.
  if (!fileGone && m_committed > m_opened) writeLocked(nullptr, 0);
  m_recording = false;
  m_file.Close();
  if (m_pNotify) {
    auto* event = new wxCommandEvent(wxMYEVT_RECORDING_FAILED);
    event->SetString(userTextLocked());
    event->SetExtraLong(m_serial);
    wxQueueEvent(m_pNotify, event);
  }
}

void* tFileLog::workerFn() {
  m_ticks = 0;
  while (!TestDestroy()) {
    if (++m_ticks > 9) {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_recording.load()) {
        // A file system that cannot sync is no failure; only a real one counts.
        if (fileRemovedLocked())
          failLocked(wxEmptyString, true);
        else if (fsync(m_file.fd()) != 0 && errno != EINVAL && errno != EROFS)
          failLocked(errorText(errno), false);
      }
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

std::string tFileLog::markerNow(bool start) const {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return formatMarker(start, local);
}
