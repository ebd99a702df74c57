#include "src/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "device/stop_signal.h"

namespace {

void cbSerialOpen(const _tSerialPort*, uint32_t) {}
void cbSerialClose(const _tSerialPort*) {}

bool cbSerialRead(const _tSerialPort* port, uint8_t* byte) {
  return static_cast<tSerial*>(port->pContext)->readByte(byte);
}

// clang-format off
void cbSerialWrite(const _tSerialPort* port, uint8_t byte) {
  static_cast<tSerial*>(port->pContext)->write(&byte, 1);
}
// clang-format on

uint64_t cbGetMs(const _tSerialPort*) {
  using namespace std::chrono;
  return (uint64_t)duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// clang-format off
void cbChangeBaud(const _tSerialPort* port, uint32_t baud) {
  static_cast<tSerial*>(port->pContext)->changeBaud(baud);
}
// clang-format on

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

constexpr size_t s_uMaxLine = 65536;
// What is kept of a longer line: far more than any reply.
constexpr size_t s_uKeptTail = 4096;
// Beyond the time the queued bytes need on the line: a USB device takes them in frames.
constexpr std::chrono::milliseconds s_cDrainMargin{50};

// Only the last three characters are searched: from the first white space among them to the end goes.
void trimLineEnd(std::string& line) {
  size_t from = line.size() > 3 ? line.size() - 3 : 0;
  for (size_t i = from; i < line.size(); i++) {
    if (isLineSpace(line[i])) {
      line.erase(i);
      break;
    }
  }
}

}  // namespace

tSerial::tSerial(const std::string& name, int baud, uint16_t timeoutMs)
    : m_port("", (uint32_t)baud, serial::Timeout::simpleTimeout(timeoutMs)), m_serialPort{}, m_name(name) {
  if (!name.empty()) {
    m_port.setPort(name);
    openPort();  // a library error leaves the constructor
  }
  if (!m_port.isOpen()) {
    wxLogError("Couldn't open serial port %s@%d", name.c_str(), baud);
    return;
  }
  m_serialPort.fnOpen = &cbSerialOpen;
  m_serialPort.fnClose = &cbSerialClose;
  m_serialPort.fnReadByte = &cbSerialRead;
  m_serialPort.fnWriteByte = &cbSerialWrite;
  m_serialPort.fnGetMs = &cbGetMs;
  m_serialPort.fnChangeBaud = &cbChangeBaud;
  m_serialPort.pContext = this;
}

tSerial::~tSerial() { close(); }

// A COM port opens exclusively on Windows and the port detection relies on that:
// take an advisory lock on the device before the library touches its settings.
void tSerial::lockPort() {
  std::lock_guard<std::mutex> lock(m_lockMutex);
  if (m_lockFd >= 0) return;
  int fd = ::open(m_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;  // the library's own open reports why
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    throw serial::IOException(__FILE__, __LINE__, err);
  }
  m_lockFd = fd;
}

void tSerial::unlockPort() {
  std::lock_guard<std::mutex> lock(m_lockMutex);
  if (m_lockFd < 0) return;
  ::close(m_lockFd);  // drops the lock
  m_lockFd = -1;
}

void tSerial::openPort() {
  lockPort();
  try {
    m_port.open();
  } catch (...) {
    unlockPort();
    throw;
  }
  raiseDtr();
}

// Pseudo-terminals refuse modem lines (ENOTTY); a port without DTR still carries data.
void tSerial::raiseDtr() {
  try {
    m_port.setDTR(true);
  } catch (const std::exception& e) {
    wxLogDebug("DTR not raised on %s: %s", m_name.c_str(), e.what());
  }
}

void tSerial::closeAfterError(const char* what, const std::exception& e) {
  wxLogDebug("Serial %s on %s failed: %s", what, m_name.c_str(), e.what());
  // The library's close can itself throw; the caller expects only its failure value.
  try {
    m_port.close();
  } catch (const std::exception& ce) {
    wxLogDebug("Serial close on %s failed: %s", m_name.c_str(), ce.what());
  } catch (...) {
  }
  unlockPort();
}

void tSerial::close() {
  try {
    m_port.close();
  } catch (...) {
  }
  unlockPort();
}

bool tSerial::isOpen() {
  try {
    return m_port.isOpen();
  } catch (...) {
    return false;
  }
}

int tSerial::read(char* buffer, unsigned count) {
  if (!isOpen()) return -1;
  if (count == 0) return 0;
  try {
    return (int)m_port.read(reinterpret_cast<uint8_t*>(buffer), count);
  } catch (const std::exception& e) {
    closeAfterError("read", e);
    return -1;
  }
}

bool tSerial::readByte(uint8_t* byte) {
  if (!isOpen()) return false;
  try {
    uint8_t b;
    if (m_port.read(&b, 1) != 1) return false;
    *byte = b;
    return true;
  } catch (const std::exception& e) {
    closeAfterError("read", e);
    return false;
  }
}

bool tSerial::readByte(char* byte) { return readByte(reinterpret_cast<uint8_t*>(byte)); }

int tSerial::readLine(std::string& line, int timeLimitMs) {
  if (!isOpen()) return -1;
  line.clear();
  auto start = std::chrono::steady_clock::now();
  try {
    // The limit is only tested between library calls; a call that keeps receiving is not cut short.
    for (;;) {
      if (m_port.readline(line, s_uMaxLine, "\r\n") > 0) break;
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (spent.count() >= timeLimitMs) break;
    }
  } catch (const std::exception& e) {
    closeAfterError("line read", e);
    return -1;
  }
  trimLineEnd(line);
  return (int)line.size();
}

int tSerial::readLineBefore(std::string& line, std::chrono::steady_clock::time_point deadline,
                            const tStopSignal* stop) {
  return readLineUntil(line, deadline, stop, false);
}

int tSerial::readLineWithin(std::string& line, int limitMs, const tStopSignal* stop) {
  const int wait = std::max(limitMs, (int)readTimeout());
  return readLineUntil(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), stop, true);
}

int tSerial::readLineUntil(std::string& line, std::chrono::steady_clock::time_point deadline,
                           const tStopSignal* stop, bool emptyLineEnds) {
  if (!isOpen()) return -1;
  line.clear();
  char prev = 0;
  try {
    while ((!stop || !stop->raised()) && std::chrono::steady_clock::now() < deadline) {
      uint8_t b;
      if (m_port.read(&b, 1) != 1) continue;
      const bool ends = prev == '\r' && b == '\n';
      prev = (char)b;
      line.push_back((char)b);
      if (ends) {
        trimLineEnd(line);
        if (!line.empty() || emptyLineEnds) return (int)line.size();
      } else if (line.size() >= s_uMaxLine) {
        line.erase(0, line.size() - s_uKeptTail);
      }
    }
  } catch (const std::exception& e) {
    closeAfterError("line read", e);
    line.clear();
    return -1;
  }
  line.clear();
  return 0;
}

bool tSerial::write(const uint8_t* data, size_t count) {
  try {
    return m_port.write(data, count) == count;
  } catch (const std::exception& e) {
    closeAfterError("write", e);
    return false;
  }
}

bool tSerial::write(const char* data, size_t count) { return write(reinterpret_cast<const uint8_t*>(data), count); }

bool tSerial::write(const std::vector<uint8_t>& data) { return write(data.data(), data.size()); }

bool tSerial::writeLine(std::string line) {
  line += "\r\n";
  return write(line.data(), line.size());
}

void tSerial::flushInput() {
  if (!isOpen()) return;
  try {
    m_port.flushInput();
  } catch (const std::exception& e) {
    closeAfterError("input flush", e);
  }
}

void tSerial::flushOutput() {
  if (!isOpen()) return;
  try {
    m_port.flushOutput();
  } catch (const std::exception& e) {
    closeAfterError("output flush", e);
  }
}

void tSerial::flush() {
  if (!isOpen()) return;
  try {
    m_port.flush();
  } catch (const std::exception& e) {
    closeAfterError("flush", e);
  }
}

// The port has no flow control: a device that stops taking bytes (one in its reset) would
// hold a plain drain, and with it the rate change, until it is unplugged. The library does
// not give out its descriptor; the lock's is one on the same device.
void tSerial::drainOutput() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(m_lockMutex);
    if (m_lockFd >= 0) fd = fcntl(m_lockFd, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return;
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;
  if (queued > 0) {
    const unsigned baud = std::max(m_port.getBaudrate(), 1u);
    const auto need = std::chrono::microseconds((int64_t)queued * 10 * 1000000 / baud);  // 8N1
    const auto until = std::chrono::steady_clock::now() + need + s_cDrainMargin;
    while (queued > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;
    }
  }
  ::close(fd);
  // The kernel's queue is empty: what an adapter chip still holds leaves at the line's own
  // rate, since nothing can hold it back, so this last drain ends by itself.
  if (queued <= 0) {
    m_port.flush();
    return;
  }
  wxLogWarning("Serial %s: %d bytes not taken before the rate change were dropped", m_name.c_str(), queued);
  m_port.flushOutput();
}

void tSerial::changeBaud(unsigned baud) {
  try {
    if (m_port.getBaudrate() == baud) return;
    // What was written at the old rate leaves at it: an adapter that still buffers it
    // would otherwise send its tail at the new one.
    if (m_port.isOpen()) drainOutput();
    m_port.setBaudrate(baud);
  } catch (const std::exception& e) {
    closeAfterError("baud change", e);
  }
}

unsigned tSerial::getBaud() {
  try {
    return m_port.getBaudrate();
  } catch (const std::exception& e) {
    closeAfterError("baud query", e);
    return 0;
  }
}

void tSerial::setReadTimeout(uint16_t ms) {
  try {
    serial::Timeout t = m_port.getTimeout();
    t.read_timeout_constant = ms;
    m_port.setTimeout(t);
  } catch (const std::exception& e) {
    closeAfterError("time-out change", e);
  }
}

uint16_t tSerial::readTimeout() {
  try {
    return (uint16_t)m_port.getTimeout().read_timeout_constant;
  } catch (const std::exception& e) {
    closeAfterError("time-out query", e);
    return 0;
  }
}

bool tSerial::reconnect() {
  if (isOpen()) return true;
  if (m_name.empty()) return false;
  try {
    openPort();
    if (m_port.isOpen()) m_port.flushInput();
  } catch (const std::exception& e) {
    closeAfterError("reopen", e);
    return false;
  }
  return isOpen();
}
