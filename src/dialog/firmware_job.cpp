#include "firmware_job.h"

#include <wx/string.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "crc.h"
#include "data_sources/data_source_serial.h"
#include "kbf.h"
#include "src/serial.h"
#include "updater_kbf.h"
#include "updater_lib.h"

namespace nDialog {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t readU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

}  // namespace

tBorrowedSerial::tBorrowedSerial(std::shared_ptr<tDataSourceSerial> source) : m_source(std::move(source)) {
  if (m_source) m_serial = m_source->borrow();
  if (!m_serial) {
    m_source.reset();
    throw std::runtime_error("Device is offline");
  }
  m_baud = m_serial->getBaud();
}

tBorrowedSerial::tBorrowedSerial(tBorrowedSerial&& other) noexcept
    : m_source(std::move(other.m_source)),
      m_serial(std::exchange(other.m_serial, nullptr)),
      m_baud(std::exchange(other.m_baud, 0)) {}

tBorrowedSerial::~tBorrowedSerial() {
  if (m_serial && m_baud != 0) {
    // The engine may have left the port closed after a failed write.
    m_serial->reconnect();
    m_serial->writeLine("AT+LOCK=0");
    sleepMs(100);
    m_serial->changeBaud(m_baud);
    m_serial->flushInput();
  }
  if (m_source) m_source->release();
}

std::optional<tBorrowedSerial> tBorrowedSerial::obtain(std::shared_ptr<tDataSourceSerial> source) {
  try {
    return std::optional<tBorrowedSerial>(std::in_place, std::move(source));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool checkFirmwareImage(const std::vector<uint8_t>& image, std::string& why) {
  char text[128];
  // The container reader works on one in-memory image per process; only one update runs.
  kbfSetMemImage(image.data(), (uint32_t)std::min<size_t>(image.size(), UINT32_MAX));
  struct tClear {
    ~tClear() { kbfSetMemImage(nullptr, 0); }
  } clear;

  _tKbfHeader header;
  int16_t failed = -1;
  if (image.size() > UINT32_MAX || !kbfReadHeader(readKbfFromMem, &header)) {
    why = "ERR: not a KBF firmware file or its header is damaged";
    return false;
  }
  if (!kbfCheckBlocks(readKbfFromMem, &failed)) {
    std::snprintf(text, sizeof text, "ERR: KBF file damaged or cut at block %d", (int)failed);
    why = text;
    return false;
  }
  if (header.version < 3) return true;
  // Version 3 protects every whole part with a CRC: a damaged one would stop the run
  // half way, with components already erased.
  uint32_t offset = kbfGetHeaderSize(header.version);
  const uint16_t blockHeaderSize = kbfGetBlockHeaderSize(header.version);
  for (int i = 0; i < header.blockCount; ++i) {
    _tKbfBlockHeader block;
    kbfReadBlockHeader(readKbfFromMem, offset, &block);
    const uint64_t stride = (uint64_t)block.partSize + KBF_PART_CRC_SIZE;
    const uint32_t parts = block.dataSize / block.partSize;
    for (uint32_t p = 0; p < parts; ++p) {
      const uint64_t at = offset + blockHeaderSize + p * stride;
      const uint16_t crc = crc16Len(KBF_CRC_POLY, KBF_CRC_INIT, image.data() + at, block.partSize);
      if (readU32(image.data() + at + block.partSize) != crc) {
        std::snprintf(text, sizeof text, "ERR: KBF file damaged at block %d, part %lu", i, (unsigned long)p);
        why = text;
        return false;
      }
    }
    offset += (uint32_t)kbfGetBlockSpan(header.version, &block);
  }
  return true;
}

void tFirmwareWorker::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_report.log(text);
}

bool tFirmwareWorker::workerKbf(const std::string& path, std::shared_ptr<tDataSourceSerial> source) {
  bool ok = false;
  log("Reading firmware file:");
  log("\t%s", path.c_str());
  const std::string ext = ".kbf";
  if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) {
    // Nothing goes to the receiver for a file that is not a container.
    log("ERR: wrong file specified");
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      log("Could not open selected file, please check specified path:");
      log("\t'%s'", path.c_str());
    } else {
      m_report.pulse();
      std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      std::string why;
      if (!checkFirmwareImage(image, why)) {
        log("%s", why.c_str());
      } else if (auto loan = tBorrowedSerial::obtain(std::move(source))) {
        log("Initiating update...");
        ok = update(image, *loan);
      } else {
        log("ERR: Couldn't access the device");
      }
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
  cb.cbRead = onUpdaterRead;
  cb.cbGetMs = onUpdaterGetTime;
  cb.cbLog = onUpdaterLog;
  cb.cbProgress = onUpdaterProgress;
  cb.pUserData = &user;
  m_lastProgress = -1;
  m_port = loan.get();
  m_unsent.clear();
  const bool finished = updater(m_op, image.data(), (uint32_t)image.size(), false, false, &cb, onUpdaterCancel);
  flushWrites();
  m_port = nullptr;
  if (finished) return true;
  log(m_report.cancelRequested() ? "Firmware update interrupted by user."
                                 : "Firmware update has not been done correctly. Errors occured.");
  return false;
}

void tFirmwareWorker::flushWrites() {
  if (m_unsent.empty() || !m_port) return;
  m_port->write(m_unsent);
  m_unsent.clear();
  m_port->reconnect();  // reopens a port that the failed write closed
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
  w->m_unsent.push_back(byte);
  if (w->m_unsent.size() >= 4096) w->flushWrites();
}

bool tFirmwareWorker::onUpdaterRead(uint8_t* byte, void* user) {
  auto* u = (tUserData*)user;
  u->worker->m_idleClockReads = 0;
  u->worker->flushWrites();
  tSerial* port = u->loan->get();
  if (port->readByte(byte)) return true;
  port->reconnect();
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

bool tFirmwareWorker::onUpdaterCancel(void* user) { return ((tUserData*)user)->worker->m_report.cancelRequested(); }

}  // namespace nDialog
