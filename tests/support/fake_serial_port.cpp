/*
 * Hooks static callbacks into a _tSerialPort, each finding its tFakeSerialPort through pContext,
 * so reads drain a queue, writes and baud changes are recorded, and reads drive the clock.
 */
#include "fake_serial_port.h"

namespace nTest {

tFakeSerialPort::tFakeSerialPort() {
  m_port.fnOpen = nullptr;
  m_port.fnClose = nullptr;
  m_port.fnReadByte = &cbRead;
  m_port.fnWriteByte = &cbWrite;
  m_port.fnGetMs = &cbMs;
  m_port.fnChangeBaud = &cbBaud;
  // Ties the port to this object's address, so a copy would call back into the original.
  m_port.pContext = this;
}

bool tFakeSerialPort::cbRead(const _tSerialPort* p, uint8_t* b) {
  auto* self = static_cast<tFakeSerialPort*>(p->pContext);
  self->m_reads++;
  if (!self->m_input.empty()) {
    *b = self->m_input.front();
    self->m_input.pop_front();
    return true;
  }
  // Negative means no endless byte; queued input goes first and takes no time.
  if (self->m_endless >= 0) {
    *b = (uint8_t)self->m_endless;
    self->m_now++;  // a byte time passes
    return true;
  }
  self->m_now++;
  return false;
}

void tFakeSerialPort::cbWrite(const _tSerialPort* p, uint8_t b) {
  static_cast<tFakeSerialPort*>(p->pContext)->m_written.push_back(b);
}

uint64_t tFakeSerialPort::cbMs(const _tSerialPort* p) { return static_cast<tFakeSerialPort*>(p->pContext)->m_now; }

void tFakeSerialPort::cbBaud(const _tSerialPort* p, uint32_t baud) {
  static_cast<tFakeSerialPort*>(p->pContext)->m_baudChanges.push_back(baud);
}

}  // namespace nTest
