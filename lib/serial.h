// Plain serial transport over a record of callbacks. The SLIP module and the
// firmware engine are written against it; tSerial embeds one record.
// No state, no allocation, no logging: results only.
#pragma once

#include <stdint.h>

struct _tSerialPort;

typedef void (*tSerialOpenFn)(const _tSerialPort* port, uint32_t baud);
typedef void (*tSerialCloseFn)(const _tSerialPort* port);
typedef bool (*tSerialReadByteFn)(const _tSerialPort* port, uint8_t* byte);
typedef void (*tSerialWriteByteFn)(const _tSerialPort* port, uint8_t byte);
typedef uint64_t (*tSerialGetMsFn)(const _tSerialPort* port);
typedef void (*tSerialChangeBaudFn)(const _tSerialPort* port, uint32_t baud);
// Asked while a read waits for its next byte: true ends the read as a time-out would.
typedef bool (*tSerialCalledOffFn)(void* user);

// Seven pointer-sized words; every callback gets the record and finds its owner in pContext.
struct _tSerialPort {
  tSerialOpenFn fnOpen;
  tSerialCloseFn fnClose;
  // clang-format off
  tSerialReadByteFn fnReadByte;    // true when a byte was stored
  tSerialWriteByteFn fnWriteByte;
  tSerialGetMsFn fnGetMs;          // millisecond clock
  // clang-format on
  tSerialChangeBaudFn fnChangeBaud;  // may be null
  void* pContext;
};

// serialFlushRecv gives up after this long (or this many bytes) under a steady stream.
#define SERIAL_FLUSH_LIMIT_MS 250u
#define SERIAL_FLUSH_LIMIT_BYTES 65536u

void serialOpen(const _tSerialPort* port, uint32_t baud);
void serialClose(const _tSerialPort* port);
// Milliseconds since start (low 32 bits of the clock); a start above the clock counts as a 32-bit wrap.
uint32_t serialGetDelta(const _tSerialPort* port, uint64_t start);
void serialWriteByte(const _tSerialPort* port, uint8_t byte);
bool serialReadByte(const _tSerialPort* port, uint8_t* byte);
// True once n bytes are stored, false when timeoutMs passes first. n of 0 is true at once.
bool serialReadBytes(const _tSerialPort* port, uint8_t* buffer, uint32_t n, uint32_t timeoutMs);
void serialWriteBytes(const _tSerialPort* port, const uint8_t* data, uint32_t n);
void serialWriteStr(const _tSerialPort* port, const char* text);
// One line ended by CR or LF, zero-terminated in buffer (at most size - 1 characters).
// False for an empty line (its end byte consumed), a full buffer (not terminated),
// a size of 0, or when timeoutMs passes or calledOff (when given) says so.
bool serialReadStr(const _tSerialPort* port, char* buffer, uint32_t size, uint32_t timeoutMs,
                   tSerialCalledOffFn calledOff = nullptr, void* user = nullptr);
// At most 199 characters.
void serialPrintf(const _tSerialPort* port, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Drops input until a read reports no byte, or the flush limits above are reached.
void serialFlushRecv(const _tSerialPort* port);
// Does nothing when the record has no fnChangeBaud.
void serialChangeBaud(const _tSerialPort* port, uint32_t baud);
