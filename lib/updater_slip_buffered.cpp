/*
 * Sends packets and AT strings while recording the bytes that go out, so the last item can be
 * repeated unchanged. Packets are written through a copy of the caller's port whose write function
 * stores each byte before passing it on; resends and AT strings use the source port directly.
 * slipBufferedInit must come first, and each new send replaces the kept copy and clears the resend
 * count.
 */
#include "updater_slip_buffered.h"

#include <string.h>

#include "crc.h"
#include "slip.h"

static _tSerialPort s_sSourceSerial;
static _tSerialPort s_sBufferedSerial;
static uint8_t s_pPacketBuffer[SLIP_BUFFERED_SIZE];
static uint32_t s_ulBufferedCount = 0;
static uint8_t s_ubRetries = 0;
static uint8_t s_pTransparentBuffer[SLIP_BUFFERED_SIZE];
static tSerialCalledOffFn s_fnCancel = nullptr;
static void* s_pCancelUser = nullptr;

static void bufferedWriteByte(const _tSerialPort* port, uint8_t byte) {
  // Sizes are checked before a packet is started, so this bound only guards.
  if (s_ulBufferedCount < SLIP_BUFFERED_SIZE) s_pPacketBuffer[s_ulBufferedCount++] = byte;
  serialWriteByte(&s_sSourceSerial, byte);
}

// The pieces are walked three times (fit check, CRC, send), and a va_list that has been read
// cannot be read again, so each pass takes its own va_copy.
static bool sendPieces(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint8_t count, va_list pieces) {
  // Built into the kept copy first only to learn whether the escaped packet
  // fits; the send below writes the same bytes there again.
  va_list ap;
  va_copy(ap, pieces);
  const bool fits = slipGenerateCrcVaPacket(s_pPacketBuffer, SLIP_BUFFERED_SIZE, dir, cmd, count, ap) != 0;
  va_end(ap);
  // The fit check filled the buffer without counting. From 0 the send records from the start, and
  // a packet that does not fit leaves an empty copy.
  s_ulBufferedCount = 0;
  if (!fits) return false;
  va_copy(ap, pieces);
  const uint16_t crc = crc16Va(0x1021, 0, count, ap);
  va_end(ap);
  va_copy(ap, pieces);
  const bool sent = slipSendVaPacket(port, dir, cmd, crc, count, ap);
  va_end(ap);
  return sent;
}

static bool sendOne(const _tSerialPort* port, uint8_t dir, uint8_t cmd, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const bool sent = sendPieces(port, dir, cmd, count, ap);
  va_end(ap);
  return sent;
}

void slipBufferedInit(const _tSerialPort* port) {
  s_sSourceSerial = *port;
  s_sBufferedSerial = *port;
  // Only the write function differs; reads and the clock stay the caller's.
  s_sBufferedSerial.fnWriteByte = bufferedWriteByte;
  s_ulBufferedCount = 0;
  s_ubRetries = 0;
  s_fnCancel = nullptr;
  s_pCancelUser = nullptr;
}

void slipBufferedSetCancel(tSerialCalledOffFn cancel, void* user) {
  s_fnCancel = cancel;
  s_pCancelUser = user;
}

bool slipBufferedSendVaPacket(bool toDevice, uint8_t dir, uint8_t cmd, uint8_t count, va_list pieces) {
  s_ulBufferedCount = 0;
  s_ubRetries = 0;
  if (!toDevice) return sendPieces(&s_sBufferedSerial, dir, cmd, count, pieces);

  // The DEVICE gets a complete framed packet, carried as the payload of a
  // host packet; the host escapes it once more on the wire.
  va_list ap;
  va_copy(ap, pieces);
  // Both layers must fit: an inner packet within its buffer can still be refused by sendOne, since
  // framing and escaping it again makes it longer.
  const uint32_t inner = slipGenerateCrcVaPacket(s_pTransparentBuffer, SLIP_BUFFERED_SIZE, dir, cmd, count, ap);
  va_end(ap);
  if (inner == 0) return false;
  return sendOne(&s_sBufferedSerial, 0, BOOT_CMD_TUNNEL, 1, (const uint8_t*)s_pTransparentBuffer, inner);
}

bool slipBufferedSendCrcChunkedPacket(bool toDevice, uint8_t dir, uint8_t cmd, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const bool sent = slipBufferedSendVaPacket(toDevice, dir, cmd, count, ap);
  va_end(ap);
  return sent;
}

bool slipBufferedSendPacket(bool toDevice, uint8_t dir, uint8_t cmd, const void* data, uint16_t length) {
  return slipBufferedSendCrcChunkedPacket(toDevice, dir, cmd, 1, (const uint8_t*)data, (uint32_t)length);
}

bool slipBufferedResendPacket() {
  if (s_ubRetries >= SLIP_BUFFERED_MAX_RETRIES) return false;
  // Counted before the wait, so a cancelled resend uses up a try too.
  ++s_ubRetries;
  const uint64_t start = s_sSourceSerial.fnGetMs(&s_sSourceSerial);
  while (s_sSourceSerial.fnGetMs(&s_sSourceSerial) - start < SLIP_BUFFERED_RESEND_DELAY_MS) {
    if (s_fnCancel && s_fnCancel(s_pCancelUser)) return false;
  }
  // Input still pending from an earlier copy could pass for the answer to this one.
  serialFlushRecv(&s_sSourceSerial);
  // Goes to the source port, as the buffered one would append to the very copy being read.
  serialWriteBytes(&s_sSourceSerial, s_pPacketBuffer, s_ulBufferedCount);
  return true;
}

void serialBufferedWriteStr(const char* text) {
  s_ubRetries = 0;
  const size_t length = strlen(text);
  s_ulBufferedCount = length <= SLIP_BUFFERED_SIZE ? (uint32_t)length : 0;
  memcpy(s_pPacketBuffer, text, s_ulBufferedCount);
  serialWriteStr(&s_sSourceSerial, text);
}

const uint8_t* slipBufferedGetCopy(uint32_t* length) {
  if (length) *length = s_ulBufferedCount;
  return s_pPacketBuffer;
}

uint8_t slipBufferedGetRetries() { return s_ubRetries; }
