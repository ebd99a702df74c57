#include "data_source_file.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>

#include "core/app_events.h"
#include "core/window_ids.h"

wxDEFINE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);

tDataSourceFile::tDataSourceFile(wxString path, double speed) {
  // A failed open is reported by the toolkit; playback then ends at once.
  m_file.Open(path, wxFile::read);
  wxLogInfo("Playback from log file: %s", path);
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

void tDataSourceFile::onNeedMoreData() {
  if (!m_file.IsOpened()) return endOfFile();
  if (m_readAt == m_readBuf.size()) {
    // The file is read in large blocks and handed out in chunks: one system call per
    // block instead of one per chunk.
    m_readBuf.resize(s_uReadBlock);
    const ssize_t n = m_file.Read(&m_readBuf[0], m_readBuf.size());
    m_readBuf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    m_readAt = 0;
    if (n == 0) return endOfFile();
    if (n < 0) {
      // A read error ends the playback like the end of the file would.
      wxLogError("Playback stopped: reading the recording failed");
      return endOfFile();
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
  if (m_endReached) {
    queueTo(m_pRxTab, new wxCommandEvent(wxMYEVT_DATASOURCE_EOF, ID_TAB_AT));
    m_endReached = false;
  }
}
