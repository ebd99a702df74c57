/*
 * Builds, sends, receives and checks SLIP-framed command packets. Outgoing chunk lists are
 * measured and run through the CRC first, because the header goes ahead of the payload, and are
 * then escaped byte by byte into memory or straight to the port. Incoming bytes are unescaped by
 * slipReadByte and gathered by slipReadPacket in the layout the getters index into. The readers do
 * not look at the checksum; slipIsPacketValid does that as a separate step. slipDetectFrame
 * unescapes bytes handed to it one at a time and keeps its progress in the caller's record.
 */
#include "slip.h"

#include "bit_processing.h"
#include "crc.h"

#define SLIP_CRC_POLY 0x1021

uint32_t slipGetDelta(const _tSerialPort* port, uint32_t start) {
  uint32_t now = (uint32_t)port->fnGetMs(port);
  if (start <= now) return now - start;
  return (0xFFFFFFFFu - start) + now;
}

uint8_t slipEncodeByte(uint8_t* out, uint8_t byte) {
  if (byte == SLIP_END || byte == SLIP_ESC) {
    out[0] = SLIP_ESC;
    out[1] = byte == SLIP_END ? SLIP_ESC_END : SLIP_ESC_ESC;
    return 2;
  }
  out[0] = byte;
  return 1;
}

uint8_t slipDecodeByte(const uint8_t* in, uint8_t* out) {
  uint8_t value = in[0];
  uint8_t result = 1;
  // in[1] is read only after an escape, so a plain byte needs one readable octet and an escape
  // needs two.
  if (in[0] == SLIP_ESC) {
    if (in[1] == SLIP_ESC_END) {
      value = SLIP_END;
      result = 2;
    } else if (in[1] == SLIP_ESC_ESC) {
      value = SLIP_ESC;
      result = 2;
    } else {
      result = 0;
    }
  }
  if (out) *out = value;
  return result;
}

void slipSendByte(const _tSerialPort* port, uint8_t byte) {
  uint8_t enc[2];
  uint8_t n = slipEncodeByte(enc, byte);
  for (uint8_t i = 0; i < n; i++) serialWriteByte(port, enc[i]);
}

// One raw byte, waiting until limit ms have passed since start.
static bool readRawUntil(const _tSerialPort* port, uint8_t* byte, uint32_t start, uint32_t limit) {
  for (;;) {
    // The port is polled before the clock, so a byte already waiting is taken even when the limit
    // has passed.
    if (serialReadByte(port, byte)) return true;
    if (slipGetDelta(port, start) > limit) return false;
  }
}

uint8_t slipReadByte(const _tSerialPort* port, uint8_t* out) {
  uint32_t start = (uint32_t)port->fnGetMs(port);
  uint8_t b;
  if (!readRawUntil(port, &b, start, SLIP_READ_BYTE_TIMEOUT_MS)) return 0;
  if (b != SLIP_ESC) {
    *out = b;
    return 1;
  }
  // Both octets of a pair share one time allowance, counted from entry.
  if (!readRawUntil(port, &b, start, SLIP_READ_BYTE_TIMEOUT_MS)) return 0;
  if (b == SLIP_ESC_END) {
    *out = SLIP_END;
    return 2;
  }
  if (b == SLIP_ESC_ESC) {
    *out = SLIP_ESC;
    return 2;
  }
  return 0;
}

// Payload length of a chunk list, 64-bit so an oversize sum cannot wrap into range.
static uint64_t chunkTotal(uint32_t count, va_list chunks) {
  va_list ap;
  // Walks a copy, so the caller's list still stands at its first chunk for the next pass.
  va_copy(ap, chunks);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i++) {
    (void)va_arg(ap, const void*);
    // va_arg reads by type and converts nothing, so callers must pass each length as a real
    // uint32_t, after its pointer.
    total += va_arg(ap, uint32_t);
  }
  va_end(ap);
  return total;
}

static uint16_t chunkCrc(uint32_t count, va_list chunks) {
  va_list ap;
  va_copy(ap, chunks);
  // crc16Va gets a list of its own, since a va_list that a callee has read from cannot be used
  // further by the caller.
  uint16_t crc = crc16Va(SLIP_CRC_POLY, 0, count, ap);
  va_end(ap);
  return crc;
}

// Shifts make the fields little-endian on any host: length 0x0102 becomes 02 01. The bytes are
// still plain here; escaping is left to the callers.
static void headerBytes(uint8_t* header, uint8_t dir, uint8_t cmd, uint16_t length, uint32_t checksum) {
  header[0] = dir;
  header[1] = cmd;
  header[2] = (uint8_t)length;
  header[3] = (uint8_t)(length >> 8);
  for (int i = 0; i < 4; i++) header[4 + i] = (uint8_t)(checksum >> (8 * i));
}

// Appends byte (escaped unless raw) when it fits; false when the room is used up.
static bool putByte(uint8_t* out, uint32_t capacity, uint32_t* pos, uint8_t byte, bool raw) {
  uint8_t enc[2];
  // Frame bytes must go in raw: encoded, C0 would become DB DC and no longer mark a boundary.
  uint8_t n = raw ? (enc[0] = byte, 1) : slipEncodeByte(enc, byte);
  // An escape pair is written whole or not at all, and pos never passes capacity.
  if (*pos + n > capacity) return false;
  for (uint8_t i = 0; i < n; i++) out[(*pos)++] = enc[i];
  return true;
}

uint32_t slipGenerateCrcVaPacket(uint8_t* out, uint32_t capacity, uint8_t dir, uint8_t cmd, uint32_t count,
                                 va_list chunks) {
  uint64_t total = chunkTotal(count, chunks);
  // Has to come before the cast to 16 bits, which would turn 65536 into a length of 0.
  if (total > SLIP_MAX_PAYLOAD) return 0;
  uint8_t header[8];
  headerBytes(header, dir, cmd, (uint16_t)total, chunkCrc(count, chunks));

  uint32_t pos = 0;
  // The first byte without room clears fits, which ends all the loops below. out may then hold the
  // start of a packet although 0 is returned.
  bool fits = putByte(out, capacity, &pos, SLIP_END, true);
  for (int i = 0; fits && i < 8; i++) fits = putByte(out, capacity, &pos, header[i], false);
  va_list ap;
  va_copy(ap, chunks);
  for (uint32_t c = 0; fits && c < count; c++) {
    const uint8_t* data = va_arg(ap, const uint8_t*);
    uint32_t length = va_arg(ap, uint32_t);
    for (uint32_t i = 0; fits && i < length; i++) fits = putByte(out, capacity, &pos, data[i], false);
  }
  va_end(ap);
  if (fits) fits = putByte(out, capacity, &pos, SLIP_END, true);
  return fits ? pos : 0;
}

uint32_t slipGenerateCrcPacket(uint8_t* out, uint32_t capacity, uint8_t dir, uint8_t cmd, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  uint32_t n = slipGenerateCrcVaPacket(out, capacity, dir, cmd, count, ap);
  va_end(ap);
  return n;
}

bool slipSendVaPacket(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint32_t checksum, uint32_t count,
                      va_list chunks) {
  uint64_t total = chunkTotal(count, chunks);
  if (total > SLIP_MAX_PAYLOAD) return false;
  uint8_t header[8];
  headerBytes(header, dir, cmd, (uint16_t)total, checksum);
  // Written directly, because slipSendByte would escape the frame byte.
  serialWriteByte(port, SLIP_END);
  for (int i = 0; i < 8; i++) slipSendByte(port, header[i]);
  va_list ap;
  va_copy(ap, chunks);
  for (uint32_t c = 0; c < count; c++) {
    const uint8_t* data = va_arg(ap, const uint8_t*);
    uint32_t length = va_arg(ap, uint32_t);
    for (uint32_t i = 0; i < length; i++) slipSendByte(port, data[i]);
  }
  va_end(ap);
  serialWriteByte(port, SLIP_END);
  return true;
}

bool slipSendCrcChunkedPacket(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  uint16_t crc = chunkCrc(count, ap);
  bool sent = slipSendVaPacket(port, dir, cmd, crc, count, ap);
  va_end(ap);
  return sent;
}

uint16_t slipReadPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t size, uint16_t timeoutMs,
                        tSerialCalledOffFn calledOff, void* user) {
  uint32_t start = (uint32_t)port->fnGetMs(port);
  if (size == 0) return 0;
  // The caller has already consumed the opening C0. Putting it back gives the getters their
  // offsets, with dir at 1 and cmd at 2.
  buffer[0] = SLIP_END;
  uint16_t pos = 1;
  for (;;) {
    // The closing C0 needs a place too, so n payload octets take a buffer of n + 10.
    if (pos >= size) return 0;
    uint8_t result = slipReadByte(port, &buffer[pos]);
    if (result == 0) {
      // Time and calledOff are looked at only when a read yields nothing, so calledOff is not
      // asked while bytes keep coming. A bad escape also lands here, with both its octets consumed
      // and neither stored.
      if (slipGetDelta(port, start) >= timeoutMs || (calledOff && calledOff(user))) return 0;
      continue;
    }
    pos++;
    // Result 1 means C0 came unescaped and closes the frame. A C0 in the payload arrives as DB DC,
    // gives result 2 and stays data.
    if (result == 1 && buffer[pos - 1] == SLIP_END) return pos;
  }
}

uint16_t slipWaitForPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t size, uint16_t timeoutMs) {
  uint32_t start = (uint32_t)port->fnGetMs(port);
  uint8_t b;
  for (;;) {
    if (serialReadByte(port, &b) && b == SLIP_END) break;
    if (slipGetDelta(port, start) > timeoutMs) return 0;
  }
  return slipReadPacket(port, buffer, size, timeoutMs);
}

// clang-format off
uint16_t slipReadResponse(const _tSerialPort* port, uint8_t cmd, uint8_t* buffer, uint16_t size,
                          uint16_t timeoutMs) {
  // clang-format on
  for (;;) {
    // Each packet gets a fresh timeoutMs, so a run of other commands can make the whole wait
    // longer than that.
    uint16_t n = slipWaitForPacket(port, buffer, size, timeoutMs);
    if (n == 0) return 0;
    // An empty frame, C0 C0, has length 2 and no command byte to compare.
    if (n >= 3 && slipGetCmd(buffer) == cmd) return n;
  }
}

uint8_t slipGetDir(const uint8_t* packet) { return packet[1]; }
uint8_t slipGetCmd(const uint8_t* packet) { return packet[2]; }
const uint8_t* slipGetDataStart(const uint8_t* packet) { return packet + SLIP_HEADER_SIZE; }
uint8_t* slipGetDataStart(uint8_t* packet) { return packet + SLIP_HEADER_SIZE; }
uint16_t slipGetDataLength(const uint8_t* packet) { return bpReadLe16(packet + 3); }

uint32_t slipGetChecksum(const uint8_t* packet) { return bpReadLe32(packet + 5); }

uint32_t slipCalcChecksum(const uint8_t* payload, uint16_t length, bool crc) {
  if (crc) return crc16Len(SLIP_CRC_POLY, 0, payload, length);
  // Payload 01 02 gives EF ^ 01 ^ 02 = EC. The result stays within eight bits, so the upper three
  // checksum bytes of a matching packet are zero.
  uint8_t x = 0xEF;
  for (uint16_t i = 0; i < length; i++) x ^= payload[i];
  return x;
}

bool slipIsPacketValid(const uint8_t* packet, uint16_t length, bool crc) {
  // Comes first because the length and checksum fields can only be read from a packet that has
  // them.
  if (length < SLIP_OVERHEAD) return false;
  uint16_t dataLength = slipGetDataLength(packet);
  // Summed in 32 bits: a length field of 65530 gives 65540, which no 16-bit length can equal.
  if ((uint32_t)length != (uint32_t)dataLength + SLIP_OVERHEAD) return false;
  return slipCalcChecksum(slipGetDataStart(packet), dataLength, crc) == slipGetChecksum(packet);
}

bool slipDetectorAppend(_tSlipDetector* d, uint8_t byte) {
  bool stored = true;
  if (d->buffer) {
    if (d->length < d->capacity)
      d->buffer[d->length] = byte;
    else
      stored = false;
  }
  // Both counters move even when the byte found no room; the false result is what makes
  // slipDetectFrame drop the frame.
  d->length++;
  d->count++;
  return stored;
}

// Leaving the switch by break means reject: back to state 0 with -1. The bytes C0 00 DB DC C0
// answer -1, 0, 0, 0, 1 and end with length 4 and count 5.
int slipDetectFrame(_tSlipDetector* d, uint8_t byte) {
  switch (d->state) {
    case 0:
    case 1:
      if (byte == SLIP_END) {
        d->length = 0;
        d->count = 0;
        // A further C0 in state 1 starts the record over, so repeated frame bytes ahead of a
        // packet do no harm.
        d->state = slipDetectorAppend(d, byte) ? 1 : 0;
        return -1;
      }
      if (d->state == 1 && (byte == SLIP_DIR_REQUEST || byte == SLIP_DIR_RESPONSE)) {
        if (!slipDetectorAppend(d, byte)) break;
        d->state = 2;
        return 0;
      }
      break;
    case 2:
      if (byte == SLIP_ESC) {
        // The escape octet is counted but not stored, so count runs ahead of length by one for
        // each pair.
        d->count++;
        d->state = 3;
        return 0;
      }
      if (byte == SLIP_END) {
        // Idle is set before the append, so the record can take the next frame whether or not the
        // closing byte fits.
        d->state = 0;
        return slipDetectorAppend(d, byte) ? 1 : -1;
      }
      if (!slipDetectorAppend(d, byte)) break;
      return 0;
    case 3:
      if (byte == SLIP_ESC_END || byte == SLIP_ESC_ESC) {
        if (!slipDetectorAppend(d, byte == SLIP_ESC_END ? SLIP_END : SLIP_ESC)) break;
        d->state = 2;
        return 0;
      }
      break;
    default:
      break;
  }
  d->state = 0;
  return -1;
}
