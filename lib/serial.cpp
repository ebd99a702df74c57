/*
 * Builds block, text and line transfers from the single-byte callbacks of a port record. Reads
 * poll the read callback and measure time with the record's own clock, so a time-out works only
 * while that clock advances. Nothing is kept between calls.
 */
#include "lib/serial.h"

#include <stdarg.h>
#include <stdio.h>

void serialOpen(const _tSerialPort* port, uint32_t baud) { port->fnOpen(port, baud); }

void serialClose(const _tSerialPort* port) { port->fnClose(port); }

uint32_t serialGetDelta(const _tSerialPort* port, uint64_t start) {
  uint32_t now = (uint32_t)port->fnGetMs(port);
  uint32_t from = (uint32_t)start;
  if (from <= now) return now - from;
  return (0xFFFFFFFFu - from) + now;
}

void serialWriteByte(const _tSerialPort* port, uint8_t byte) { port->fnWriteByte(port, byte); }

bool serialReadByte(const _tSerialPort* port, uint8_t* byte) { return port->fnReadByte(port, byte); }

// The time-out covers the whole block, not each byte. On failure the bytes already read stay in
// buffer, but their number is not reported.
bool serialReadBytes(const _tSerialPort* port, uint8_t* buffer, uint32_t n, uint32_t timeoutMs) {
  if (n == 0) return true;
  uint64_t start = port->fnGetMs(port);
  uint32_t stored = 0;
  while (serialGetDelta(port, start) < timeoutMs) {
    if (serialReadByte(port, &buffer[stored])) {
      if (++stored == n) return true;
    }
  }
  return false;
}

void serialWriteBytes(const _tSerialPort* port, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) serialWriteByte(port, data[i]);
}

void serialWriteStr(const _tSerialPort* port, const char* text) {
  for (const char* p = text; *p; p++) serialWriteByte(port, (uint8_t)*p);
}

bool serialReadStr(const _tSerialPort* port, char* buffer, uint32_t size, uint32_t timeoutMs,
                   tSerialCalledOffFn calledOff, void* user) {
  if (size == 0) return false;
  uint64_t start = port->fnGetMs(port);
  uint32_t stored = 0;
  while (serialGetDelta(port, start) < timeoutMs) {
    uint8_t c;
    if (!serialReadByte(port, &c)) {
      // Asked only when no byte is waiting, so steady input is not interrupted by it.
      if (calledOff && calledOff(user)) return false;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // After a line ended by CR LF, the LF is still unread, so the next call returns false here.
      if (stored == 0) return false;
      buffer[stored] = 0;
      return true;
    }
    buffer[stored++] = (char)c;
    // The last place is kept for the terminator: size 4 takes "abc" and its line end, but a fourth
    // character fails.
    if (stored == size) return false;
  }
  return false;
}

void serialPrintf(const _tSerialPort* port, const char* format, ...) {
  char text[200];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // A positive n may exceed the buffer, as it counts the uncut text; text itself is terminated.
  if (n < 0) return;
  serialWriteStr(port, text);
}

void serialFlushRecv(const _tSerialPort* port) {
  uint64_t start = port->fnGetMs(port);
  uint8_t c;
  for (uint32_t n = 0; n < SERIAL_FLUSH_LIMIT_BYTES && serialReadByte(port, &c); n++) {
    if (serialGetDelta(port, start) >= SERIAL_FLUSH_LIMIT_MS) break;
  }
}

void serialChangeBaud(const _tSerialPort* port, uint32_t baud) {
  if (port->fnChangeBaud) port->fnChangeBaud(port, baud);
}
