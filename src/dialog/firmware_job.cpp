#include "firmware_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "data_sources/data_source_serial.h"
#include "kbf.h"
#include "src/serial.h"
#include "updater_check.h"
#include "updater_lib.h"

namespace nDialog {

namespace {

constexpr unsigned kBootloaderBaud = 115200;
// A USB receiver is back on its port within a few seconds of a reset; one whose port
// stays away longer was unplugged.
constexpr std::chrono::seconds kPortLostAfter{5};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

tBorrowedSerial::tBorrowedSerial(std::shared_ptr<tDataSourceSerial> source) : m_source(std::move(source)) {
  if (m_source) m_serial = m_source->borrow();
  if (!m_serial) {
    m_source.reset();
    throw std::runtime_error("Device is offline");
  }
  m_baud = m_serial->getBaud();
  m_readTimeoutMs = m_serial->readTimeout();
  m_serial->setReadTimeout(kLoanReadTimeoutMs);
}

tBorrowedSerial::tBorrowedSerial(tBorrowedSerial&& other) noexcept
    : m_source(std::move(other.m_source)),
      m_serial(std::exchange(other.m_serial, nullptr)),
      m_baud(std::exchange(other.m_baud, 0)),
      m_readTimeoutMs(std::exchange(other.m_readTimeoutMs, 0)) {}

tBorrowedSerial::~tBorrowedSerial() {
  if (m_serial && m_baud != 0) {
    // The engine may have left the port closed after a failed write.
    m_serial->reconnect();
    // A run that failed or was cancelled may leave the receiver locked in its
    // bootloader or in configuration mode (where a receiver that did not answer
    // the boot query was put before its reboot); both speak 115200, and each
    // ignores the other's line.
    m_serial->changeBaud(kBootloaderBaud);
    m_serial->writeLine("AT+LOCK=0");
    m_serial->writeLine("AT+CONFIG=0");
    sleepMs(100);
    m_serial->changeBaud(m_baud);
    m_serial->flushInput();
  }
  if (m_serial && m_readTimeoutMs != 0) m_serial->setReadTimeout(m_readTimeoutMs);
  if (m_source) m_source->release();
}

std::optional<tBorrowedSerial> tBorrowedSerial::obtain(std::shared_ptr<tDataSourceSerial> source) {
  try {
    return std::optional<tBorrowedSerial>(std::in_place, std::move(source));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool checkFirmwareImage(const std::vector<uint8_t>& image, std::string& why, std::vector<std::string>* notes) {
  struct tLines {
    std::vector<std::string> lines;
    static void add(const char* text, void* user) { ((tLines*)user)->lines.emplace_back(text); }
  } lines;
  const bool ok = updaterCheckImage(image.data(), image.size(), tLines::add, &lines);
  if (!ok && !lines.lines.empty()) {
    why = lines.lines.back();
    lines.lines.pop_back();
  }
  if (notes) *notes = std::move(lines.lines);
  return ok;
}

void tFirmwareWorker::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_report.log(text);
}

bool tFirmwareWorker::readFirmwareFile(const std::string& path, std::vector<uint8_t>& image) {
  // Without waiting for a writer: a FIFO opens at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log("Could not open selected file, please check specified path:");
    log("\t'%s'", path.c_str());
    return false;
  }
  struct tClose {
    int fd;
    ~tClose() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log("ERR: not a regular file");
    return false;
  }
  if ((uint64_t)st.st_size > kMaxFirmwareFileBytes) {
    log("ERR: file of %llu bytes, larger than a firmware file can be (%llu MB)", (unsigned long long)st.st_size,
        (unsigned long long)(kMaxFirmwareFileBytes >> 20));
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_report.pulse();
  image.clear();
  image.reserve((size_t)st.st_size);
  uint8_t piece[64 * 1024];
  for (;;) {
    if (m_report.cancelRequested()) {
      log("Firmware update interrupted by user.");
      return false;
    }
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log("ERR: could not read the firmware file: %s", std::strerror(errno));
      return false;
    }
    if (n == 0) return true;
    // A file that grows while it is read is cut off at the bound too.
    if (image.size() + (size_t)n > kMaxFirmwareFileBytes) {
      log("ERR: file larger than a firmware file can be (%llu MB)", (unsigned long long)(kMaxFirmwareFileBytes >> 20));
      return false;
    }
    image.insert(image.end(), piece, piece + n);
  }
}

bool tFirmwareWorker::workerKbf(const std::string& path, std::weak_ptr<tDataSourceSerial> source) {
  bool ok = false;
  log("Reading firmware file:");
  log("\t%s", path.c_str());
  const std::string ext = ".kbf";
  std::vector<uint8_t> image;
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) {
    // Nothing goes to the receiver for a file that is not a container.
    log("ERR: wrong file specified");
  } else if (readFirmwareFile(path, image)) {
    std::string why;
    std::vector<std::string> notes;
    const bool sound = checkFirmwareImage(image, why, &notes);
    for (const auto& note : notes) log("%s", note.c_str());
    if (!sound) {
      log("%s", why.c_str());
    } else if (auto loan = tBorrowedSerial::obtain(source.lock())) {
      log("Initiating update...");
      ok = update(image, *loan);
    } else {
      log("ERR: Couldn't access the device");
    }
  }
  // The loan has ended here: the receiver is unlocked and the source reads again.
  log(ok ? "Update has been done successfully." : "Errors occured. Reconnect device and try again.");
  return ok;
}

namespace {

struct tUserData {
  tFirmwareWorker* worker;
  tBorrowedSerial* loan;
};

}  // namespace

bool tFirmwareWorker::update(const std::vector<uint8_t>& image, tBorrowedSerial& loan) {
  tUserData user{this, &loan};
  _tUpdaterCallbacks cb{};
  cb.cbReopen = onUpdaterReopen;
  cb.cbClose = onUpdaterClose;
  cb.cbWrite = onUpdaterWrite;
  cb.cbSetBaudRate = onUpdaterSetBaud;
  cb.cbRead = onUpdaterRead;
  cb.cbGetMs = onUpdaterGetTime;
  cb.cbLog = onUpdaterLog;
  cb.cbProgress = onUpdaterProgress;
  cb.pUserData = &user;
  m_lastProgress = -1;
  m_port = loan.get();
  m_unsent.clear();
  m_writeFailed = false;
  m_closedSince = {};
  m_portLost = false;
  const bool finished = updater(m_op, image.data(), (uint32_t)image.size(), false, false, &cb, onUpdaterCancel);
  flushWrites();
  if (m_writeFailed) {
    // The receiver may sit inside the cut packet, where it would take the loan's unlock
    // for packet bytes: an unlock now (read when no packet is open), then a frame end
    // (which closes the cut packet), and the loan's unlock follows.
    m_port->reconnect();
    m_port->writeLine("AT+LOCK=0");
    const uint8_t end = 0xC0;
    m_port->write(&end, 1);
  }
  m_port = nullptr;
  if (finished && !m_writeFailed && !m_portLost) return true;
  log(m_report.cancelRequested() && !m_writeFailed && !m_portLost
          ? "Firmware update interrupted by user."
          : "Firmware update has not been done correctly. Errors occured.");
  return false;
}

void tFirmwareWorker::flushWrites() {
  if (m_unsent.empty() || !m_port) return;
  const size_t count = m_unsent.size();
  const bool written = !m_writeFailed && m_port->write(m_unsent);
  m_unsent.clear();
  if (written || m_writeFailed) return;
  // A cut packet is no packet: the run stops at its next step (the cancel check) and
  // nothing more goes out.
  m_writeFailed = true;
  log("\tERR: Write of %zu bytes to the port failed", count);
  m_port->reconnect();  // reopens a port that the failed write closed, for the unlock
}

void tFirmwareWorker::onUpdaterSetBaud(uint32_t baud, void* user) {
  auto* u = (tUserData*)user;
  // What was written at the old rate goes out at it.
  u->worker->flushWrites();
  u->loan->get()->changeBaud(baud);
}

void tFirmwareWorker::onUpdaterReopen(void* user) {
  auto* u = (tUserData*)user;
  u->worker->m_idleClockReads = 0;
  u->loan->get()->reconnect();
}

void tFirmwareWorker::onUpdaterClose(void* user) {
  auto* u = (tUserData*)user;
  u->worker->flushWrites();
  u->loan->get()->close();
}

void tFirmwareWorker::onUpdaterWrite(uint8_t byte, void* user) {
  auto* w = ((tUserData*)user)->worker;
  w->m_idleClockReads = 0;
  if (w->m_writeFailed) return;
  w->m_unsent.push_back(byte);
  if (w->m_unsent.size() >= 4096) w->flushWrites();
}

bool tFirmwareWorker::onUpdaterRead(uint8_t* byte, void* user) {
  auto* u = (tUserData*)user;
  u->worker->m_idleClockReads = 0;
  u->worker->flushWrites();
  tFirmwareWorker* w = u->worker;
  tSerial* port = u->loan->get();
  if (port->readByte(byte)) {
    w->m_closedSince = {};
    return true;
  }
  if (port->reconnect()) {
    w->m_closedSince = {};
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (w->m_closedSince == std::chrono::steady_clock::time_point{}) {
    w->m_closedSince = now;
  } else if (!w->m_portLost && now - w->m_closedSince > kPortLostAfter) {
    w->m_portLost = true;
    w->log("\tERR: The receiver was lost: its port closed and did not open again");
  }
  // A closed port fails at once: the next try waits a little.
  sleepMs(20);
  return false;
}

uint64_t tFirmwareWorker::onUpdaterGetTime(void* user) {
  auto* u = (tUserData*)user;
  // A wait begins: what was written must be on its way.
  u->worker->flushWrites();
  // The engine waits by spinning on this clock; once a spin is plain, nap so that the
  // wait does not hold a whole core.
  if (++u->worker->m_idleClockReads > 1000) sleepMs(1);
  // Steady: a step of the wall clock must not cut the engine's waits short.
  using namespace std::chrono;
  return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void tFirmwareWorker::onUpdaterLog(const char* text, void* user) { ((tUserData*)user)->worker->log("\t%s", text); }

void tFirmwareWorker::onUpdaterProgress(uint8_t percent, void* user) {
  auto* w = ((tUserData*)user)->worker;
  // The engine reports per part; the gauge only needs the changes.
  if (percent == w->m_lastProgress) return;
  w->m_lastProgress = percent;
  w->m_report.progress(percent);
}

bool tFirmwareWorker::onUpdaterCancel(void* user) {
  auto* w = ((tUserData*)user)->worker;
  return w->m_writeFailed || w->m_portLost || w->m_report.cancelRequested();
}

}  // namespace nDialog
