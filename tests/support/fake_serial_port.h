#pragma once
// An in-memory _tSerialPort: bytes queued for reading, bytes written, and a clock
// that moves 1 ms on every read that finds nothing, so time-outs pass without waiting.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../lib/serial.h"

namespace nTest {

class tFakeSerialPort {
 public:
  tFakeSerialPort();
  tFakeSerialPort(const tFakeSerialPort&) = delete;
  tFakeSerialPort& operator=(const tFakeSerialPort&) = delete;

  const _tSerialPort* port() const { return &m_port; }

  void feed(const std::vector<uint8_t>& bytes) { m_input.insert(m_input.end(), bytes.begin(), bytes.end()); }
  void feed(const std::string& text) { m_input.insert(m_input.end(), text.begin(), text.end()); }
  // Every read returns this byte when the queue is empty (a receiver that never stops talking).
  void setEndless(int byte) { m_endless = byte; }

  std::vector<uint8_t> m_written;
  std::deque<uint8_t> m_input;
  uint64_t m_now = 1000;
  uint64_t m_reads = 0;
  std::vector<uint32_t> m_baudChanges;

 private:
  _tSerialPort m_port;
  int m_endless = -1;

  static bool cbRead(const _tSerialPort* p, uint8_t* b);
  static void cbWrite(const _tSerialPort* p, uint8_t b);
  static uint64_t cbMs(const _tSerialPort* p);
  static void cbBaud(const _tSerialPort* p, uint32_t baud);
};

}  // namespace nTest
