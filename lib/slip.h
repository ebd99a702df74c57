// SLIP-framed command packets (RFC 1055 escapes) over a _tSerialPort.
//
// Decoded packet: C0 | dir | cmd | len (u16 LE) | checksum (u32 LE) | payload | C0.
// On the wire every byte between the two frame bytes is escaped, header included.
// No state between calls, no allocation; failures are return values.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "lib/serial.h"

#define SLIP_END 0xC0
#define SLIP_ESC 0xDB
#define SLIP_ESC_END 0xDC
#define SLIP_ESC_ESC 0xDD

#define SLIP_DIR_REQUEST 0
#define SLIP_DIR_RESPONSE 1

// clang-format off
#define SLIP_HEADER_SIZE 9          // frame start and the eight header bytes
#define SLIP_OVERHEAD 10            // header plus the closing frame byte
// clang-format on
#define SLIP_MAX_PAYLOAD 65535u
#define SLIP_READ_BYTE_TIMEOUT_MS 50u

// Detector record, owned by the caller; clear state (0) before the first byte.
struct _tSlipDetector {
  // clang-format off
  uint32_t state;     // 0 idle, 1 frame start seen, 2 inside, 3 after an escape
  uint8_t* buffer;    // decoded bytes; null to count only
  uint32_t capacity;
  uint16_t length;    // decoded bytes so far, frame bytes included
  uint16_t count;     // raw bytes so far
  // clang-format on
};

// Milliseconds since start (low 32 bits of the record's clock), 32-bit wrap as serialGetDelta.
uint32_t slipGetDelta(const _tSerialPort* port, uint32_t start);

// Escapes byte into out (room for 2); returns the count written.
uint8_t slipEncodeByte(uint8_t* out, uint8_t byte);
// 1 plain byte, 2 escape pair decoded, 0 bad escape (out then gets 0xDB). out may be null.
uint8_t slipDecodeByte(const uint8_t* in, uint8_t* out);
void slipSendByte(const _tSerialPort* port, uint8_t byte);
// 1 plain byte, 2 escape pair decoded, 0 nothing within 50 ms or a bad escape.
uint8_t slipReadByte(const _tSerialPort* port, uint8_t* out);

// Chunk lists: count pairs of (const void* data, uint32_t length); the payload is their concatenation.
// Builds an encoded packet with a CRC checksum into out. Returns its length, or 0 when the
// payload is over 65535 octets or the packet does not fit capacity (2 x decoded length always fits).
uint32_t slipGenerateCrcVaPacket(uint8_t* out, uint32_t capacity, uint8_t dir, uint8_t cmd, uint32_t count,
                                 va_list chunks);
uint32_t slipGenerateCrcPacket(uint8_t* out, uint32_t capacity, uint8_t dir, uint8_t cmd, uint32_t count, ...);
// Writes a packet with the given checksum. False (nothing written) for a payload over 65535 octets.
bool slipSendVaPacket(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint32_t checksum, uint32_t count,
                      va_list chunks);
// Same with the CRC checksum computed over the chunks.
bool slipSendCrcChunkedPacket(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint32_t count, ...);

// Reads the rest of a packet whose frame start was already read; stores it decoded, from its C0.
// Returns the decoded length, 0 when the buffer fills, timeoutMs passes or calledOff (when
// given) says so.
uint16_t slipReadPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t size, uint16_t timeoutMs,
                        tSerialCalledOffFn calledOff = nullptr, void* user = nullptr);
// Skips raw bytes up to a frame start (timeoutMs), then slipReadPacket with a fresh timeoutMs.
uint16_t slipWaitForPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t size, uint16_t timeoutMs);
// slipWaitForPacket until a packet of command cmd comes; others are dropped.
// clang-format off
uint16_t slipReadResponse(const _tSerialPort* port, uint8_t cmd, uint8_t* buffer, uint16_t size,
                          uint16_t timeoutMs);
// clang-format on

// Getters over a decoded packet (starting with its C0).
uint8_t slipGetDir(const uint8_t* packet);
uint8_t slipGetCmd(const uint8_t* packet);
const uint8_t* slipGetDataStart(const uint8_t* packet);
uint8_t* slipGetDataStart(uint8_t* packet);
uint16_t slipGetDataLength(const uint8_t* packet);
uint32_t slipGetChecksum(const uint8_t* packet);

// crc: CRC-16 (0x1021, initial 0) in the low half; else 0xEF xor every byte.
uint32_t slipCalcChecksum(const uint8_t* payload, uint16_t length, bool crc);
// Length at least 10, equal to the length field + 10, checksum matching.
bool slipIsPacketValid(const uint8_t* packet, uint16_t length, bool crc);

bool slipDetectorAppend(_tSlipDetector* detector, uint8_t byte);
// -1 reject, 0 need more, 1 frame complete. The first C0 answers -1 and moves to state 1.
int slipDetectFrame(_tSlipDetector* detector, uint8_t byte);
