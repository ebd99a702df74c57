#include "data_source_file.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_events.h"
#include "core/window_ids.h"

wxDEFINE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);
wxDEFINE_EVENT(wxMYEVT_PLAYBACK_FAILED, wxCommandEvent);

tDataSourceFile::tDataSourceFile(wxString path, double speed) : m_path(std::move(path)) {
  // Not blocking: a FIFO would hold the GUI thread in open() until a writer came.
  const int fd = ::open(m_path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0)
    m_openError = wxString::FromUTF8(strerror(errno));
  else if (fstat(fd, &st) != 0)
    m_openError = wxString::FromUTF8(strerror(errno));
  else if (S_ISDIR(st.st_mode))
    m_openError = "it is a folder";
  else if (!S_ISREG(st.st_mode))
    m_openError = "it is not a regular file";
  if (m_openError.empty()) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_file.Attach(fd);
  } else if (fd >= 0) {
    ::close(fd);
  }
  wxLogInfo("Playback from log file: %s", m_path);
  if (!m_openError.empty()) wxLogError("Cannot open the recording %s: %s", m_path, m_openError);
  if (isUsableSpeed(speed)) m_speed = speed;
}

tDataSourceFile::~tDataSourceFile() {
  quit();
  m_file.Close();
}

bool tDataSourceFile::isUsableSpeed(double speed) { return std::isfinite(speed) && speed > 0; }

void tDataSourceFile::setPlaybackSpeed(double speed) {
  // Zero, negative or NaN would divide the pacing by zero or sleep without end.
  if (isUsableSpeed(speed)) m_speed = speed;
}

void tDataSourceFile::endOfFile() {
  m_endReached = true;
  setState(tWorkerState::stopped);
}

void tDataSourceFile::readFailed(const wxString& reason) {
  m_readError = reason;
  setState(tWorkerState::stopped);
}

void tDataSourceFile::onNeedMoreData() {
  if (!m_file.IsOpened()) return readFailed(m_openError);
  if (m_readAt == m_readBuf.size()) {
    // The file is read in large blocks and handed out in chunks: one system call per
    // block instead of one per chunk. Read directly: the toolkit's read would log
    // its own message for every failure.
    m_readBuf.resize(s_uReadBlock);
    ssize_t n = 0;
    do {
      n = ::read(m_file.fd(), &m_readBuf[0], m_readBuf.size());
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    m_readBuf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    m_readAt = 0;
    if (n == 0) return endOfFile();
    if (n < 0) {
      wxLogError("Playback stopped: reading the recording failed: %s", strerror(err));
      return readFailed(wxString::FromUTF8(strerror(err)));
    }
  }
  const size_t n = std::min(s_uChunkSize, m_readBuf.size() - m_readAt);
  postForProcessing(s_szChannel, m_readBuf.substr(m_readAt, n));
  m_readAt += n;
}

tPlaneTime tDataSourceFile::onValidFrame(const tProtoFrame& frame) {
  const double speed = m_speed.load();
  const tPlaneTime stamp = tPlaneTime() + m_clock;
  bool newSecond = false;
  switch (frame.m_kind) {
    case tProtoFrame::kindTime:
      newSecond = frame.m_time != m_lastTime;
      break;
    case tProtoFrame::kindAircraft:
    case tProtoFrame::kindFlarmAlarm:
    case tProtoFrame::kindDrone: {
      // The object was already reported in the current second.
      if (const std::optional<tPlaneTime> last = g_cPlaneDataManager.getLatestPlaneTime(frame.m_id)) {
        const std::chrono::duration<double, std::milli> age = stamp - *last;
        newSecond = age.count() < 1000.0 / (2.0 * speed);
      }
      break;
    }
    default:
      break;
  }
  if (newSecond) {
    double ms = 1000.0 / speed;
    if (ms < 1.0) ms = 1.0;
    if (ms > 86400000.0) ms = 86400000.0;  // keeps the conversion defined for tiny speeds
    sleepUnlessQuit(static_cast<long>(ms));
    m_lastTime = frame.m_time;
    m_clock += std::chrono::seconds(1);
  }
  return tPlaneTime() + m_clock;
}

void tDataSourceFile::onStop() {
  m_clock = std::chrono::seconds(0);
  if (m_file.IsOpened()) m_file.Seek(0);
  m_readBuf.clear();
  m_readAt = 0;
  // The next pass reads from the first byte again: what the framer still holds of
  // this pass (a cut last line, the rest of a chunk) belongs to no record of the
  // replay and would swallow its first one.
  dropFramer(s_szChannel);
  auto* text = new wxCommandEvent(evtRX_DISPLAY, ID_AT_MONITOR);
  text->SetString("Playback stopped.\n");
  queueTo(m_pRxMonitor, text);
  g_cPlaneDataManager.clear();
  m_lastTime = INT_MIN;
  if (!m_readError.empty()) {
    // Not the end of the recording: nothing to offer to play again.
    auto* failed = new wxCommandEvent(wxMYEVT_PLAYBACK_FAILED, ID_TAB_AT);
    failed->SetString(m_readError);
    failed->SetClientData(this);
    queueTo(m_pRxTab, failed);
    m_readError.clear();
    m_endReached = false;
  } else if (m_endReached) {
    queueTo(m_pRxTab, new wxCommandEvent(wxMYEVT_DATASOURCE_EOF, ID_TAB_AT));
    m_endReached = false;
  }
}
