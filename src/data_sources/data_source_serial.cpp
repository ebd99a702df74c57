#include "data_source_serial.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <thread>

#include "device/vexa.h"

namespace {

const flags::flags<tProcessFlags> s_cText{tProcessFlags::text};
const char* const s_szChannel = "Serial";
// The information lines come in one burst; a receiver that keeps talking must not keep the
// exchange (and with it the source's destruction) going for ever.
constexpr std::chrono::milliseconds s_cInfoReadLimit{2000};
// How long a receiver that is back on its port is given before it is spoken to.
constexpr std::chrono::milliseconds s_cBackSettle{300};

}  // namespace

tDataSourceSerial::tDataSourceSerial(const std::string& portName, long baudRate)
    : m_portName(portName), m_baudRate(baudRate), m_serial(portName, (int)baudRate, kReadTimeoutMs) {
  if (!m_serial.isOpen()) {
    wxLogError("Couldn't open serial: %s@%d", portName.c_str(), (int)baudRate);
    return;
  }
  setState(tWorkerState::running);
}

tDataSourceSerial::~tDataSourceSerial() {
  quit();
  joinStartupThread();
}

void tDataSourceSerial::joinStartupThread() {
  if (!m_startupThread) return;
  m_startupThread->Wait();
  m_startupThread.reset();
}

void tDataSourceSerial::onStart() {
  m_exchangesDue++;
  // Joined first: the exchange may take seconds, and the terminal must be able to queue meanwhile.
  joinStartupThread();
  {
    std::lock_guard<std::mutex> lock(m_outgoingMutex);
    std::queue<std::string>().swap(m_outgoing);
  }
  m_ready = false;
  m_startupThread = std::make_unique<::tSafeThread>(
      [this]() -> void* {
        startupExchange();
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  if (m_startupThread->Run() != wxTHREAD_NO_ERROR) {
    m_startupThread.reset();
    m_ready = true;
    m_exchangesDue--;
  }
}

void tDataSourceSerial::startupExchange() {
  struct tDone {
    tDataSourceSerial* self;
    ~tDone() {
      self->m_ready = true;
      self->m_exchangesDue--;
    }
  } done{this};

  // Every wait of the exchange ends at once when the source is told to quit, so that
  // a Disconnect right after Connect does not sit out the receiver's pauses.
  const tStopSignal& quit = quitSignal();
  tVexa vexa(m_serial, &quit);
  if (!vexa.runToConfig()) return;
  if (quit.sleepFor(tVexa::stoppableWait(std::chrono::milliseconds(1000)))) {
    m_serial.writeLine("AT+INFO");
    if (quit.sleepFor(tVexa::stoppableWait(std::chrono::milliseconds(100)))) {
      std::string line;
      const auto until = std::chrono::steady_clock::now() + s_cInfoReadLimit;
      while (!quit.raised() && std::chrono::steady_clock::now() < until && m_serial.readLineWithin(line, 0, &quit) > 0)
        addPendingToRx(line + "\n", s_cText);
    }
  }
  vexa.configToRun();
}

void tDataSourceSerial::onNeedMoreData() {
  std::unique_lock<std::mutex> lock(m_portMutex);
  // A borrow may have paused the source between the worker's state check and here.
  if (getState() != tWorkerState::running) return;
  // While the exchange runs it owns the port, reopening included. A short nap keeps the
  // worker from spinning a core for the seconds the exchange takes.
  if (!m_ready) {
    lock.unlock();
    wxMilliSleep(5);
    return;
  }

  if (!m_serial.isOpen()) {
    if (m_serial.reconnect()) {
      if (m_leaveConfigOnReconnect.exchange(false)) leaveConfiguration();
      addPendingToRx("Reconnected.\n", s_cText);
      m_reconnecting = false;
    } else if (!m_reconnecting) {
      addPendingToRx("Reconnecting...", s_cText);
      m_reconnecting = true;
    } else {
      auto now = std::chrono::system_clock::now();
      if (now - m_lastDot >= std::chrono::milliseconds(1000)) {
        m_lastDot = now;
        addPendingToRx(".", s_cText);
      }
    }
    lock.unlock();
    wxMilliSleep(10);
    return;
  }

  char buffer[kChunk];
  int n = m_serial.read(buffer, sizeof buffer);
  lock.unlock();
  if (n > 0) postForProcessing(s_szChannel, std::string(buffer, (size_t)n));
}

void tDataSourceSerial::leaveConfiguration() {
  const tStopSignal& quit = quitSignal();
  // A receiver that has only just come back may miss a line sent at once.
  if (!quit.sleepFor(tVexa::stoppableWait(s_cBackSettle))) return;
  m_serial.changeBaud(tVexa::kConfigBaud);
  for (int i = 0; i < 3; i++) m_serial.writeLine("AT+CONFIG=0");
  quit.sleepFor(tVexa::stoppableWait(std::chrono::milliseconds(100)));
  m_serial.changeBaud((unsigned)m_baudRate.load());
  m_serial.flushInput();
}

void tDataSourceSerial::onLoop() {
  m_passes++;
  // The port lock first: a line is only taken when it can go out now, so none is lost to a borrow.
  std::unique_lock<std::mutex> portLock(m_portMutex);
  if (getState() != tWorkerState::running) return;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(m_outgoingMutex);
    if (m_outgoing.empty()) return;
    line = std::move(m_outgoing.front());
    m_outgoing.pop();
  }
  // A line whose turn comes while the port is closed is dropped.
  if (m_serial.isOpen()) m_serial.writeLine(line);
}

void tDataSourceSerial::sendMessage(std::string line) {
  std::lock_guard<std::mutex> lock(m_outgoingMutex);
  m_outgoing.push(std::move(line));
}

std::string tDataSourceSerial::getMessage() {
  std::lock_guard<std::mutex> lock(m_outgoingMutex);
  if (m_outgoing.empty()) return std::string();
  std::string line = std::move(m_outgoing.front());
  m_outgoing.pop();
  return line;
}

tSerial* tDataSourceSerial::borrow() {
  if (m_reconnecting) return nullptr;
  // A start the worker has not acted on yet would be lost to the pause (a resume runs no
  // start-up): let it make one pass first, so that a due exchange has begun.
  auto deadline = std::chrono::steady_clock::now() + kBorrowWaitForStartup;
  if (getState() == tWorkerState::running) {
    uint64_t passes = m_passes;
    auto passDeadline = std::chrono::steady_clock::now() + kBorrowWaitForWorker;
    while (m_passes == passes && std::chrono::steady_clock::now() < passDeadline) wxMilliSleep(2);
  }
  // The exchange's own configToRun would undo whatever the borrower sets up.
  while (m_exchangesDue > 0) {
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    wxMilliSleep(10);
  }
  setState(tWorkerState::paused);
  // A read may be under way for up to the port's time-out; the borrower's replies must not go to it.
  auto workerDeadline = std::chrono::steady_clock::now() + kBorrowWaitForWorker;
  while (!m_portMutex.try_lock()) {
    if (std::chrono::steady_clock::now() > workerDeadline) {
      setState(tWorkerState::running);
      return nullptr;
    }
    wxMilliSleep(2);
  }
  // Every later pass sees the pause before it touches the port.
  m_portMutex.unlock();
  return &m_serial;
}

void tDataSourceSerial::release() { setState(tWorkerState::running); }
