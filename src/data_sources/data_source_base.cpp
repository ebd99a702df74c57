#include "data_source_base.h"

#include <wx/event.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <atomic>

#include "backtracer.h"
#include "core/app_events.h"
#include "core/main_window.h"
#include "core/window_ids.h"
#include "device/file_log.h"

namespace {

using tFlags = flags::flags<tProcessFlags>;

const tFlags s_cDropped{tProcessFlags::notDecoded};
const tFlags s_cBinary{tProcessFlags::binary};

constexpr std::chrono::milliseconds s_cFlushPeriod{100};
constexpr long s_lPausedSleepMs = 10;
// Stopped is re-checked at this pace instead of spinning a core on every idle source.
constexpr long s_lStoppedSleepMs = 5;

const char s_cHex[] = "0123456789ABCDEF";

// Hex of bytes without line feeds is broken into lines of at most this many
// characters (32 bytes); other text without line feeds at this many.
constexpr size_t s_uHexLineChars = 96;
constexpr size_t s_uTextLineChars = 1024;
// Terminal text waiting for the next flush: past the maximum, only the newest stays.
constexpr size_t s_uMaxPendingChars = 64 * 1024;
constexpr size_t s_uKeepPendingChars = 48 * 1024;

}  // namespace

tDataSourceBase::tDataSourceBase()
    // Entry is overridden, so the body only exists for the wrapper's interface.
    : tSafeThread([this] { return tDataSourceBase::Entry(); }, wxTHREAD_JOINABLE) {
  m_pRxMonitor = nApp::findEventTarget(ID_AT_MONITOR);
  m_pRxTab = nApp::findEventTarget(ID_TAB_AT);
}

tDataSourceBase::~tDataSourceBase() {
  try {
    if (getState() != tWorkerState::quit) {
      wxLogError("RTFC");
      backtracerDump();
      quit();
    }
  } catch (...) {
    logCurrentException("data_source_base", __LINE__, "~tDataSourceBase");
  }
}

tDataSourceBase::tWorkerState tDataSourceBase::getState() { return m_state.load(); }

void tDataSourceBase::setState(tWorkerState state) {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Quit is final: a source that stops itself at the moment it is told to quit
    // must not turn the quit back into a state the worker would stay in.
    if (m_state.load() == tWorkerState::quit) return;
    m_state.store(state);
  }
  if (state == tWorkerState::quit) m_quitSignal.raise();
  // The worker itself sets states too (a source that reached its end): once the
  // thread runs, this takes no other lock, so it cannot block on a joining quit().
  if (state == tWorkerState::quit || m_threadStarted.load()) return;
  std::lock_guard<std::mutex> lock(m_runMutex);
  if (!m_threadStarted.load() && !m_joined) m_threadStarted = Run() == wxTHREAD_NO_ERROR;
}

void tDataSourceBase::quit() {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state.store(tWorkerState::quit);
  }
  m_quitSignal.raise();
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(m_runMutex);
    join = m_threadStarted.load() && !m_joined;
    m_joined = true;  // a joined toolkit thread cannot run again
  }
  if (join) Wait();
}

void tDataSourceBase::postForProcessing(const std::string& channel, const std::string& bytes) {
  m_framers[channel].insertData(bytes);
}

void tDataSourceBase::dropFramer(const std::string& channel) { m_framers.erase(channel); }

void tDataSourceBase::addPendingToRx(const std::string& piece, tFlags flags) {
  // With no terminal the text would only be dropped at the next flush.
  if (!m_pRxMonitor) return;
  const bool binary = !(flags & s_cBinary).empty();
  const bool dropped = !(flags & s_cDropped).empty();
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  std::string& out = m_pending;
  // The column of the monitor's last line, so that a line break can come between pieces.
  const auto put = [&out, this](char c) {
    out += c;
    m_rxColumn = c == '\n' ? 0 : m_rxColumn + 1;
  };
  const auto putHex = [&](unsigned char c) {
    // A run of bytes without line feeds (line noise, a BREAK, a file that is no
    // recording) still comes in lines: one endless line makes every append slower.
    if (m_rxColumn + 3 > s_uHexLineChars) put('\n');
    put(s_cHex[c >> 4]);
    put(s_cHex[c & 0x0F]);
    put(' ');
  };
  if (!binary && !dropped) {
    // A decoded text line shows as it is.
    out += piece;
    const size_t lineEnd = piece.rfind('\n');
    m_rxColumn = lineEnd == std::string::npos ? m_rxColumn + piece.size() : piece.size() - lineEnd - 1;
  } else if (binary) {
    for (unsigned char c : piece) putHex(c);
    put('\n');
  } else {
    for (unsigned char c : piece) {
      if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r') {
        if (c != '\n' && m_rxColumn >= s_uTextLineChars) put('\n');
        put(static_cast<char>(c));
      } else {
        putHex(c);
      }
    }
  }
  // A flood faster than the monitor takes it: only the newest text is kept, from a
  // line start, so that neither this buffer nor the queued events grow without bound.
  if (out.size() > s_uMaxPendingChars) {
    size_t cut = out.size() - s_uKeepPendingChars;
    const size_t lineStart = out.find('\n', cut);
    if (lineStart != std::string::npos) cut = lineStart + 1;
    out.erase(0, cut);
  }
}

void tDataSourceBase::sendPendingToRx() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    text.swap(m_pending);
  }
  if (!text.empty() && m_pRxMonitor) {
    auto* event = new wxCommandEvent(evtRX_DISPLAY, ID_AT_MONITOR);
    // Byte for byte: the stream may hold any value, and no byte may vanish in a conversion.
    event->SetString(wxString(text.data(), wxConvISO8859_1, text.size()));
    queueTo(m_pRxMonitor, event);
  }
  m_lastFlush = std::chrono::system_clock::now();
}

void tDataSourceBase::queueTo(wxEvtHandler* target, wxEvent* event) {
  if (target)
    wxQueueEvent(target, event);
  else
    delete event;
}

void tDataSourceBase::sleepUnlessQuit(long ms) {
  if (ms > 0) m_quitSignal.sleepFor(std::chrono::milliseconds(ms));
}

tPlaneTime tDataSourceBase::onValidFrame(const tProtoFrame&) { return std::chrono::system_clock::now(); }

wxThread::ExitCode tDataSourceBase::Entry() {
  try {
    workerLoop();
    return nullptr;
  } catch (...) {
    logCurrentException("data_source_base", __LINE__, "Entry");
  }
  return reinterpret_cast<ExitCode>(1);
}

void tDataSourceBase::workerLoop() {
  tWorkerState previous = tWorkerState::stopped;
  for (;;) {
    const tWorkerState state = getState();
    switch (state) {
      case tWorkerState::quit:
        return;
      case tWorkerState::running:
        if (previous == tWorkerState::stopped) onStart();
        runLoop();
        break;
      case tWorkerState::stopped:
        if (previous == tWorkerState::running || previous == tWorkerState::paused) {
          sendPendingToRx();
          onStop();
        } else {
          wxMilliSleep(s_lStoppedSleepMs);
        }
        break;
      case tWorkerState::paused:
        wxMilliSleep(s_lPausedSleepMs);
        break;
    }
    previous = state;
  }
}

void tDataSourceBase::runLoop() {
  std::string& piece = m_piece;
  bool nothingHappened = true;
  for (auto& channel : m_framers) {
    tFlags flags;
    tProtoFrame frame = channel.second.getNextFrame(piece, flags);
    if (flags.empty()) continue;
    writeToLog(piece);
    addPendingToRx(piece, flags);
    if (flags != s_cDropped && frame.m_valid) {
      const tPlaneTime t = onValidFrame(frame);
      postPacket(std::move(frame), t);
    }
    nothingHappened = false;
  }
  if (nothingHappened) onNeedMoreData();
  if (std::chrono::system_clock::now() - m_lastFlush > s_cFlushPeriod) sendPendingToRx();
  onLoop();
}

void tDataSourceBase::writeToLog(const std::string& piece) {
  // The copy keeps the writer alive while this piece goes out, even if the GUI
  // ends the recording at the same moment.
  if (std::shared_ptr<tFileLog> log = nApp::getFileLog()) log->write(piece);
}

void tDataSourceBase::postPacket(tProtoFrame&& frame, tPlaneTime t) {
  // Shared by every source; a swap of sources may briefly run two workers.
  static std::atomic<int32_t> m_lPrevTime{0};
  if (frame.m_kind == tProtoFrame::kindTime) {
    const int32_t prev = m_lPrevTime.exchange(frame.m_time);
    // Two's-complement difference: no signed overflow across the wrap.
    const int32_t step = static_cast<int32_t>(static_cast<uint32_t>(frame.m_time) - static_cast<uint32_t>(prev));
    if (step > 1) wxLogDebug("Skipped time from %d to %d", prev, frame.m_time);
  }
  g_cPlaneDataManager.insertFrame(std::move(frame), t);
}
