#include "updater_lib.h"

#include <stdio.h>
#include <string.h>

#include "bit_processing.h"
#include "crc.h"
#include "slip.h"
#include "string_extensions.h"
#include "updater_esp.h"
#include "updater_fpga.h"
#include "updater_kbf.h"
#include "updater_slip_buffered.h"
#include "updater_ti.h"
#include "updater_uc.h"

namespace {

const uint32_t BOOT_WAIT_MS = 2000;
const uint32_t BOOT_RETRY_MS = 500;
const uint32_t CONFIG_ANSWER_MS = 100;
const uint32_t LOCK_ANSWER_MS = 1000;
const uint32_t RESET_WAIT_MS = 2000;
const uint32_t LEAVE_WAIT_MS = 4000;
const uint32_t DEVICE_BOOT_WAIT_MS = 1000;
const uint32_t CONFIG_SETTLE_MS = 300;
const uint32_t CONFIG_BAUD = 115200;

const _tUpdaterContext* contextOf(const _tSerialPort* port) { return (const _tUpdaterContext*)port->pContext; }

void portNoOpen(const _tSerialPort*, uint32_t) {}
void portNoClose(const _tSerialPort*) {}

__attribute__((format(printf, 2, 0))) void logV(const _tUpdaterContext* ctx, const char* format, va_list ap) {
  if (!ctx->callbacks || !ctx->callbacks->cbLog) return;
  char text[UPDATER_LOG_SIZE];
  vsnprintf(text, sizeof(text), format, ap);
  ctx->callbacks->cbLog(text, ctx->callbacks->pUserData);
}

tKbfReader reader(const _tUpdaterContext* ctx) { return ctx->callbacks ? ctx->callbacks->cbReadFile : nullptr; }

// While the run waits for AT lines no SLIP reply is expected.
void sendAt(_tUpdaterContext* ctx, const char* text) {
  ctx->awaitCmd = UPDATER_AWAIT_NONE;
  ctx->awaitHasPart = false;
  ctx->awaitViaTunnel = false;
  ctx->unmatchedReplies = 0;
  ctx->answersToCopy = 0;
  serialBufferedWriteStr(text);
}

bool isAtLine(const _tUpdaterContext* ctx, int rx, const char* prefix) {
  return rx == UPDATER_RX_AT && strStartsWith(prefix, (const char*)ctx->rxBuffer);
}

bool isReply(const _tUpdaterContext* ctx, int rx, uint8_t command) {
  return rx == UPDATER_RX_SLIP && slipGetCmd(ctx->rxBuffer) == command;
}

int resendOrFail(_tUpdaterContext* ctx) { return tryResend(ctx) ? UPDATER_RX_NONE : UPDATER_RX_FATAL; }

}  // namespace

// ---------------------------------------------------------------- adapters

bool updaterSerialReadByte(const _tSerialPort* port, uint8_t* byte) {
  const _tUpdaterCallbacks* cb = contextOf(port)->callbacks;
  return cb->cbRead(byte, cb->pUserData);
}

void updaterSerialWriteByte(const _tSerialPort* port, uint8_t byte) {
  const _tUpdaterCallbacks* cb = contextOf(port)->callbacks;
  cb->cbWrite(byte, cb->pUserData);
}

uint64_t updaterSerialGetMs(const _tSerialPort* port) {
  const _tUpdaterCallbacks* cb = contextOf(port)->callbacks;
  return cb->cbGetMs(cb->pUserData);
}

void updaterSerialChangeBaud(const _tSerialPort* port, uint32_t baud) {
  const _tUpdaterCallbacks* cb = contextOf(port)->callbacks;
  if (cb->cbSetBaudRate) cb->cbSetBaudRate(baud, cb->pUserData);
}

// ---------------------------------------------------------------- logging and timing

void updaterLog(const _tUpdaterContext* ctx, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  logV(ctx, format, ap);
  va_end(ap);
}

void updaterLogVerbose(const _tUpdaterContext* ctx, const char* format, ...) {
  if (!ctx->verbose) return;
  va_list ap;
  va_start(ap, format);
  logV(ctx, format, ap);
  va_end(ap);
}

uint32_t updaterCheckSlipError(const uint8_t* packet) {
  uint8_t status[4] = {0, 0, 0, 0};
  const uint16_t length = slipGetDataLength(packet);
  memcpy(status, slipGetDataStart(packet), length < 4 ? length : 4);
  return bpReadLe32(status);
}

uint32_t updaterGetDelta(uint32_t now, uint32_t start) { return now >= start ? now - start : now - start - 1; }

bool updaterCancelled(_tUpdaterContext* ctx) {
  if (ctx->cancelled || !ctx->cancel) return ctx->cancelled;
  const uint64_t now = updaterSerialGetMs(&ctx->serial);
  if (ctx->cancelAskedAt != 0 && now - ctx->cancelAskedAt < UPDATER_CANCEL_POLL_MS) return false;
  ctx->cancelAskedAt = now;
  ctx->cancelled = ctx->cancel(ctx->callbacks->pUserData);
  return ctx->cancelled;
}

bool delayMs(_tUpdaterContext* ctx, uint32_t ms) {
  const uint64_t start = updaterSerialGetMs(&ctx->serial);
  while (updaterSerialGetMs(&ctx->serial) - start < ms) {
    if (updaterCancelled(ctx)) return false;
  }
  return true;
}

void updaterAwaitReceiver(_tUpdaterContext* ctx) {
  // Set at most one reset wait ahead, so this ends.
  while (ctx->receiverDeafUntil != 0 && updaterSerialGetMs(&ctx->serial) < ctx->receiverDeafUntil) {
  }
  ctx->receiverDeafUntil = 0;
}

bool waitAfterReset(_tUpdaterContext* ctx, uint32_t ms) {
  ctx->callbacks->cbClose(ctx->callbacks->pUserData);
  const bool waited = delayMs(ctx, ms);
  // A receiver on its way into the bootloader would miss the caller's unlock,
  // and a USB one may not even be back on its port yet.
  if (!waited) updaterAwaitReceiver(ctx);
  ctx->callbacks->cbReopen(ctx->callbacks->pUserData);
  return waited;
}

void measuringStart(_tUpdaterContext* ctx) { ctx->measureStart = updaterSerialGetMs(&ctx->serial); }

bool measuringIsElapsed(const _tUpdaterContext* ctx, uint32_t ms) {
  return updaterSerialGetMs(&ctx->serial) - ctx->measureStart > ms;
}

// ---------------------------------------------------------------- receive and retry

bool tryResend(_tUpdaterContext* ctx) {
  if (slipBufferedResendPacket()) {
    updaterLog(ctx, "Resending last packet");
    return true;
  }
  if (ctx->cancelled) return true;
  updaterLog(ctx, "ERR: Maximum number of retries reached");
  return false;
}

namespace {

// Whether the reply in rx answers the packet sent last; logs why not.
bool answersLastPacket(const _tUpdaterContext* ctx, const uint8_t* rx) {
  if (ctx->awaitCmd == UPDATER_AWAIT_ANY) return true;
  const uint8_t cmd = slipGetCmd(rx);
  if (ctx->awaitCmd == UPDATER_AWAIT_NONE) {
    updaterLog(ctx, "Ignoring reply %02X: no packet awaits one", cmd);
    return false;
  }
  if (cmd != ctx->awaitCmd) {
    updaterLog(ctx, "Ignoring reply %02X: waiting for %02X", cmd, (unsigned)ctx->awaitCmd);
    return false;
  }
  // A data reply that names its part must name the part sent last.
  if (ctx->awaitHasPart && slipGetDataLength(rx) == 8) {
    const uint32_t part = bpReadLe32(slipGetDataStart(rx) + 4);
    if (part != ctx->awaitPart) {
      updaterLog(ctx, "Ignoring reply %02X to part %lu: waiting for part %lu", cmd, (unsigned long)part,
                 (unsigned long)ctx->awaitPart);
      return false;
    }
  }
  return true;
}

// A reply that answers nothing the run waits for. Ignored, so a resend still
// repeats the unanswered packet; too many of them end the run.
int ignoreReply(_tUpdaterContext* ctx) {
  if (++ctx->unmatchedReplies > SLIP_BUFFERED_MAX_RETRIES) {
    updaterLog(ctx, "ERR: No matching reply to the last packet");
    return UPDATER_RX_FATAL;
  }
  return UPDATER_RX_NONE;
}

bool cancelledCb(void* user) { return updaterCancelled((_tUpdaterContext*)user); }

// Reads and drops whole SLIP frames until owed of them came, the line was
// quiet for UPDATER_LATE_ANSWER_QUIET_MS or UPDATER_LATE_ANSWER_WAIT_MS passed;
// false when a cancel ended it.
bool dropLateAnswers(_tUpdaterContext* ctx, uint32_t owed) {
  const uint64_t start = updaterSerialGetMs(&ctx->serial);
  uint64_t last = start;
  bool inFrame = false;
  uint32_t body = 0;
  while (owed > 0) {
    const uint64_t now = updaterSerialGetMs(&ctx->serial);
    if (now - last >= UPDATER_LATE_ANSWER_QUIET_MS || now - start >= UPDATER_LATE_ANSWER_WAIT_MS) break;
    if (updaterCancelled(ctx)) return false;
    uint8_t byte;
    if (!serialReadByte(&ctx->serial, &byte)) continue;
    last = updaterSerialGetMs(&ctx->serial);
    if (byte != SLIP_END) {
      body += inFrame ? 1 : 0;
      continue;
    }
    if (inFrame && body > 0) {
      --owed;
      inFrame = false;
    } else {
      inFrame = true;
    }
    body = 0;
  }
  return true;
}

// The AT line in rx, read whole.
int takeAtLine(_tUpdaterContext* ctx) {
  const char* line = (const char*)ctx->rxBuffer;
  updaterLogVerbose(ctx, "< %s", line);
  if (strStartsWith("AT+ERROR", line)) {
    updaterLogVerbose(ctx, "uC error: %s", line);
    return resendOrFail(ctx);
  }
  return UPDATER_RX_AT;
}

// Outside its bootloader the receiver may stream its traffic, binary frames
// without line ends, and its answer to an AT line comes at the end of such a
// line: before the reboot into the bootloader, and once it was let out.
bool receiverMayStream(const _tUpdaterContext* ctx) {
  return ctx->state <= UPDATER_ST_REBOOT_TO_BOOT || ctx->state == UPDATER_ST_FINISHED;
}

void forgetRunLine(_tUpdaterContext* ctx) {
  ctx->runLineLength = 0;
  ctx->runLineMatch = 0;
}

// Input dropped: a line under way is gone with it.
void dropInput(_tUpdaterContext* ctx) {
  serialFlushRecv(&ctx->serial);
  forgetRunLine(ctx);
}

// One byte of the line, which keeps only what may be its reply: from the last
// "AT+" on, however long the traffic before it.
void runLineAdd(_tUpdaterContext* ctx, uint8_t byte) {
  if (ctx->runLineLength > 0) {
    // Longer than any reply: traffic, unless a later "AT+" begins one.
    if (ctx->runLineLength < UPDATER_RX_BUFFER_SIZE - 1)
      ctx->runLine[ctx->runLineLength++] = byte;
    else
      ctx->runLineLength = 0;
  }
  if (ctx->runLineMatch == 2 && byte == '+') {
    memcpy(ctx->runLine, "AT+", 3);
    ctx->runLineLength = 3;
    ctx->runLineMatch = 0;
  } else {
    ctx->runLineMatch = byte == 'A' ? 1 : (ctx->runLineMatch == 1 && byte == 'T') ? 2 : 0;
  }
}

// A receive step while the receiver may stream: no SLIP and no log lines, only
// AT replies at the ends of lines. A step ends at the line's end, or keeps the
// line for the next step at the time limit or a cancel, so that a reply is
// never cut.
int recvRunModeLine(_tUpdaterContext* ctx) {
  uint8_t byte;
  if (!serialReadByte(&ctx->serial, &byte)) {
    ctx->rxGotNothing = true;
    return UPDATER_RX_NONE;
  }
  const uint64_t start = updaterSerialGetMs(&ctx->serial);
  for (;;) {
    if (byte == '\r' || byte == '\n') {
      const uint8_t length = ctx->runLineLength;
      forgetRunLine(ctx);
      if (length == 0) return UPDATER_RX_NONE;
      memset(ctx->rxBuffer, 0, UPDATER_RX_BUFFER_SIZE);
      memcpy(ctx->rxBuffer, ctx->runLine, length);
      return takeAtLine(ctx);
    }
    runLineAdd(ctx, byte);
    do {
      if (updaterSerialGetMs(&ctx->serial) - start >= UPDATER_LINE_TIMEOUT_MS || updaterCancelled(ctx))
        return UPDATER_RX_NONE;
    } while (!serialReadByte(&ctx->serial, &byte));
  }
}

}  // namespace

int tryRecv(_tUpdaterContext* ctx) {
  ctx->rxGotNothing = false;
  if (receiverMayStream(ctx)) return recvRunModeLine(ctx);
  forgetRunLine(ctx);
  uint8_t* rx = ctx->rxBuffer;
  uint8_t first;
  if (!serialReadByte(&ctx->serial, &first)) {
    ctx->rxGotNothing = true;
    return UPDATER_RX_NONE;
  }
  memset(rx, 0, UPDATER_RX_BUFFER_SIZE);
  rx[0] = first;

  if (first == 'A') {
    // The first character, at most 198 more and the terminator fill the buffer.
    if (!serialReadStr(&ctx->serial, (char*)rx + 1, UPDATER_RX_BUFFER_SIZE - 1, UPDATER_LINE_TIMEOUT_MS, cancelledCb,
                       ctx)) {
      if (ctx->cancelled) return UPDATER_RX_NONE;
      rx[UPDATER_RX_BUFFER_SIZE - 1] = 0;
      updaterLog(ctx, "AT timeout: %s", (const char*)rx);
      return UPDATER_RX_NONE;
    }
    return takeAtLine(ctx);
  }
  if (first == 'L') {
    rx[0] = 0;
    const bool read =
        serialReadStr(&ctx->serial, (char*)rx, UPDATER_RX_BUFFER_SIZE, UPDATER_LINE_TIMEOUT_MS, cancelledCb, ctx);
    if (read && ctx->receiverLog)
      updaterLog(ctx, "\tuC log:%s", (const char*)rx);
    return UPDATER_RX_NONE;
  }
  if (first != SLIP_END) return UPDATER_RX_NONE;

  uint16_t length =
      slipReadPacket(&ctx->serial, rx, UPDATER_RX_BUFFER_SIZE, UPDATER_LINE_TIMEOUT_MS, cancelledCb, ctx);
  if (length == 0) {
    if (ctx->cancelled) return UPDATER_RX_NONE;
    updaterLog(ctx, "SLIP Timeout");
    return resendOrFail(ctx);
  }
  // Nothing of an earlier, longer item may be read as part of this one.
  memset(rx + length, 0, UPDATER_RX_BUFFER_SIZE - length);

  bool tunnelled = false;
  for (;;) {
    if (!slipIsPacketValid(rx, length, true)) {
      const uint16_t declared = (uint16_t)(slipGetDataLength(rx) + 10);
      if (length < 10 || declared != length) {
        updaterLogVerbose(ctx, "response true packet size %hu != header's size %hu\r\n", length, declared);
      } else {
        updaterLogVerbose(ctx, "response cheksum %08X, expected %08X\r\n",
                          slipCalcChecksum(slipGetDataStart(rx), slipGetDataLength(rx), true), slipGetChecksum(rx));
      }
      updaterLog(ctx, "Malformed SLIP packet");
      ++ctx->malformedCount;
      return resendOrFail(ctx);
    }
    if (slipGetDir(rx) != SLIP_DIR_RESPONSE) return UPDATER_RX_NONE;
    if (slipGetDataLength(rx) < 4) {
      // Without its status word a reply says neither success nor failure.
      updaterLog(ctx, "Ignoring reply %02X: no status", slipGetCmd(rx));
      return ignoreReply(ctx);
    }
    if (ctx->awaitCmd != UPDATER_AWAIT_ANY && ctx->awaitCmd != UPDATER_AWAIT_NONE && !tunnelled &&
        slipGetCmd(rx) != BOOT_CMD_TUNNEL && ctx->awaitViaTunnel) {
      // The host answering for itself: only the DEVICE's reply, inside the tunnel's, counts.
      updaterLog(ctx, "Ignoring reply %02X: the host's, waiting for the DEVICE's", slipGetCmd(rx));
      return ignoreReply(ctx);
    }
    if (tunnelled && !ctx->awaitViaTunnel && ctx->awaitCmd != UPDATER_AWAIT_ANY) {
      updaterLog(ctx, "Ignoring reply %02X: the DEVICE's, waiting for the host's", slipGetCmd(rx));
      return ignoreReply(ctx);
    }
    const uint32_t status = updaterCheckSlipError(rx);
    const bool resendAsked = status == 1 || status == 3;
    if (!resendAsked && status != 0) {
      updaterLog(ctx, "UB ERROR: %02X - %08X", slipGetCmd(rx), status);
      return UPDATER_RX_FATAL;
    }
    // The host's own answer to a tunnelled packet: its refusal asks for the
    // tunnel packet again; a success carries the DEVICE's reply.
    const bool hostTunnelAnswer = !tunnelled && slipGetCmd(rx) == BOOT_CMD_TUNNEL && ctx->awaitViaTunnel;
    if (status == 0 && slipGetCmd(rx) == BOOT_CMD_TUNNEL && slipGetDataLength(rx) > 4) {
      // The DEVICE's reply, a whole decoded packet, follows the host's status.
      // It lies inside this packet, so it is shorter and the move overlaps.
      const uint16_t inner = (uint16_t)(slipGetDataLength(rx) - 4);
      memmove(rx, rx + SLIP_HEADER_SIZE + 4, inner);
      memset(rx + inner, 0, UPDATER_RX_BUFFER_SIZE - inner);
      length = inner;
      tunnelled = true;
      continue;
    }
    if (!(resendAsked && hostTunnelAnswer) && !answersLastPacket(ctx, rx)) return ignoreReply(ctx);
    if (ctx->answersToCopy < UINT8_MAX) ++ctx->answersToCopy;
    if (resendAsked) {
      updaterLog(ctx, "Malformed SLIP request packet");
      ++ctx->malformedCount;
      return resendOrFail(ctx);
    }
    const uint32_t copies = 1u + slipBufferedGetRetries();
    if (copies > ctx->answersToCopy) {
      // A resent packet the receiver may have taken the first time too: the
      // answers owed to the earlier copies could follow and pass for the answer
      // to the next packet of the command: the next part, the next block's head
      // a few parts on, or the same part of the next block (a part named in a
      // reply counts within its block only). Let them come and drop them.
      updaterLogVerbose(ctx, ctx->awaitHasPart ? "Dropping late answers to the resent part"
                                               : "Dropping late answers to the resent packet");
      // A cancel ends the run at this step: nothing more goes out.
      if (!dropLateAnswers(ctx, copies - ctx->answersToCopy)) return UPDATER_RX_NONE;
    }
    return UPDATER_RX_SLIP;
  }
}

// ---------------------------------------------------------------- formatting

int fmtMajMinFix(char* buffer, uint32_t version) {
  return sprintf(buffer, "%hhu.%hhu.%hhu", (unsigned char)((version / 10000) % 100),
                 (unsigned char)((version / 100) % 100), (unsigned char)(version % 100));
}

int fmtMajMinFixBuild(char* buffer, uint32_t version) {
  int n = fmtMajMinFix(buffer, version / 1000);
  return n + sprintf(buffer + n, ".%hu", (unsigned short)(version % 1000));
}

void printComponentVersion(const _tUpdaterContext* ctx, const char* name, bool force, bool shortForm,
                           const _tVersion* device, const _tVersion* file) {
  char dev[16], fil[16];
  if (shortForm) {
    fmtMajMinFix(dev, device->number);
    fmtMajMinFix(fil, file->number);
  } else {
    fmtMajMinFixBuild(dev, device->number);
    fmtMajMinFixBuild(fil, file->number);
  }
  // Texts are not terminated when they fill their 11 characters.
  // Every name starts at the same tab stop, whatever its length.
  const int width = (int)VERSION_TEXT_MAX;
  if (force || device->number != file->number)
    updaterLog(ctx, "\t%s: %s (%.*s) -> %s (%.*s)", name, dev, width, device->text, fil, width, file->text);
  else
    updaterLog(ctx, "\t%s: %s (%.*s)", name, dev, width, device->text);
}

// ---------------------------------------------------------------- progress

void updaterProgress(const _tUpdaterContext* ctx, uint8_t percent) {
  if (ctx->callbacks->cbProgress) ctx->callbacks->cbProgress(percent, ctx->callbacks->pUserData);
}

void updaterComponentDone(_tUpdaterContext* ctx) {
  ++ctx->componentsDone;
  if (ctx->componentCount == 0) return;
  updaterProgress(ctx, (uint8_t)(ctx->componentsDone * 100u / ctx->componentCount));
}

void updaterComponentProgress(const _tUpdaterContext* ctx, uint8_t percent) {
  if (ctx->componentCount == 0) return;
  updaterProgress(ctx, (uint8_t)(ctx->componentsDone * 100u / ctx->componentCount + percent / ctx->componentCount));
}

// ---------------------------------------------------------------- container access

uint32_t getBlockVersion(const _tUpdaterContext* ctx, uint32_t type) {
  uint32_t offset = 0;
  if (kbfFindBlock(reader(ctx), type, 0, &offset) < 0) return 0;
  _tKbfBlockHeader header;
  if (!kbfReadBlockHeader(reader(ctx), offset, &header)) return 0;
  return header.version.number;
}

bool updaterBlockInFile(tKbfReader reader, uint32_t type, _tVersion* out) {
  uint32_t offset = 0;
  if (!reader || kbfFindBlock(reader, type, 0, &offset) < 0) return false;
  if (!out) return true;
  _tKbfBlockHeader header;
  if (!kbfReadBlockHeader(reader, offset, &header)) return false;
  *out = header.version;
  return true;
}

void determineComponentCount(_tUpdaterContext* ctx) {
  const tKbfReader r = reader(ctx);
  ctx->componentCount =
      (uint8_t)(updaterUcInFile(r, true, nullptr) + updaterUcInFile(r, false, nullptr) + updaterEspInFile(r, nullptr) +
                updaterFpgaInFile(r, nullptr) + updaterTiInFile(r, nullptr));
}

bool updaterMakeBlockCurrent(_tUpdaterContext* ctx, int16_t index) {
  ctx->currentBlockIndex = index;
  if (index < 0 || index > 255) return false;
  const uint32_t offset = kbfGetBlockStartPos(reader(ctx), (uint8_t)index);
  if (offset == 0) return false;
  ctx->currentBlockOffset = offset;
  if (!kbfReadBlockHeader(reader(ctx), offset, &ctx->currentBlock)) return false;
  updaterLogVerbose(ctx, "Processing block %hd: type: %d, file offs: %lu, size: %lu", index,
                    (int)ctx->currentBlock.type, (unsigned long)offset, (unsigned long)ctx->currentBlock.dataSize);
  return true;
}

uint32_t updaterBlockPartCount(const _tKbfBlockHeader* block) {
  if (block->partSize == 0) return 0;
  return block->dataSize / block->partSize + (block->dataSize % block->partSize ? 1 : 0);
}

uint32_t updaterCurrentBlockParts(const _tUpdaterContext* ctx) {
  const uint32_t parts = updaterBlockPartCount(&ctx->currentBlock);
  if (parts == 0) updaterLog(ctx, "ERR: Block %hd holds no data", ctx->currentBlockIndex);
  return parts;
}

namespace {

// Sends a request and makes its reply the one awaited.
bool sendRequest(_tUpdaterContext* ctx, uint8_t command, const uint32_t* part, uint32_t count, va_list pieces) {
  ctx->awaitCmd = command;
  ctx->awaitViaTunnel = ctx->toDevice;
  ctx->awaitHasPart = part != nullptr;
  ctx->awaitPart = part ? *part : 0;
  ctx->unmatchedReplies = 0;
  ctx->answersToCopy = 0;
  return slipBufferedSendVaPacket(ctx->toDevice, SLIP_DIR_REQUEST, command, (uint8_t)count, pieces);
}

bool sendPartRequest(_tUpdaterContext* ctx, uint8_t command, uint32_t part, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const bool sent = sendRequest(ctx, command, &part, count, ap);
  va_end(ap);
  return sent;
}

}  // namespace

bool updaterSendPacket(_tUpdaterContext* ctx, uint8_t command, uint32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const bool sent = sendRequest(ctx, command, nullptr, count, ap);
  va_end(ap);
  return sent;
}

bool updaterSendNextFirmwarePart(_tUpdaterContext* ctx, uint32_t partIndex, uint8_t command) {
  const _tKbfBlockHeader& block = ctx->currentBlock;
  const uint32_t partSize = block.partSize;
  if (partSize == 0 || partSize > UPDATER_PART_BUFFER_SIZE) return false;
  // Parts inside the block's data; the last one may be shorter, and in
  // version 3 only whole parts are followed by a CRC.
  const uint64_t start = (uint64_t)partIndex * partSize;
  if (start >= block.dataSize) return false;
  const uint32_t length = block.dataSize - start < partSize ? (uint32_t)(block.dataSize - start) : partSize;
  const bool withCrc = ctx->kbfVersion > 2 && length == partSize;
  const uint64_t stride = (uint64_t)partSize + (ctx->kbfVersion > 2 ? KBF_PART_CRC_SIZE : 0);
  const uint64_t offset = (uint64_t)ctx->currentBlockOffset + ctx->blockHeaderSize + partIndex * stride;
  if (offset + length + (withCrc ? KBF_PART_CRC_SIZE : 0) > UINT32_MAX) return false;
  if (!reader(ctx) || !reader(ctx)(ctx->partBuffer, (uint32_t)offset, length)) return false;
  if (withCrc) {
    uint8_t crc[4];
    if (!reader(ctx)(crc, (uint32_t)(offset + partSize), sizeof(crc))) return false;
    if (bpReadLe32(crc) != crc16Len(KBF_CRC_POLY, KBF_CRC_INIT, ctx->partBuffer, partSize)) {
      updaterLogVerbose(ctx, "CRC Error on part %lu", (unsigned long)partIndex);
      return false;
    }
  }
  uint8_t index[4];
  bpWriteLe32(index, partIndex);
  return sendPartRequest(ctx, command, partIndex, 2, (const uint8_t*)index, (uint32_t)4,
                         (const uint8_t*)ctx->partBuffer, length);
}

// ---------------------------------------------------------------- microcontroller-style sequences

bool updaterSequenceInit(_tUpdaterContext* ctx, uint32_t type, uint8_t beginCmd, uint32_t* next, uint32_t* partCount) {
  const int16_t index = kbfFindBlock(reader(ctx), type, 0, nullptr);
  if (index < 0 || !updaterMakeBlockCurrent(ctx, index)) return false;
  // A block without a whole part would divide by zero in the progress and never end.
  *partCount = updaterCurrentBlockParts(ctx);
  if (*partCount == 0) return false;
  const uint32_t image = ctx->currentBlock.imageSize;
  uint8_t size[4];
  bpWriteLe32(size, image);
  if (!updaterSendPacket(ctx, beginCmd, 1, (const uint8_t*)size, (uint32_t)4)) return false;
  *next = 0;
  return true;
}

bool updaterSequenceAfterBegin(_tUpdaterContext* ctx, uint8_t dataCmd, uint32_t* next) {
  updaterComponentProgress(ctx, 0);
  if (!updaterSendNextFirmwarePart(ctx, *next, dataCmd)) return false;
  ++*next;
  return true;
}

bool updaterSequenceAfterData(_tUpdaterContext* ctx, uint8_t dataCmd, uint8_t endCmd, uint32_t* next,
                              uint32_t partCount) {
  if (partCount == 0) return false;
  updaterComponentProgress(ctx, (uint8_t)((uint64_t)*next * 100 / partCount));
  if (*next == partCount) {
    updaterLog(ctx, "Finishing data transfer");
    return updaterSendPacket(ctx, endCmd, 0);
  }
  if (!updaterSendNextFirmwarePart(ctx, *next, dataCmd)) return false;
  ++*next;
  return true;
}

// ---------------------------------------------------------------- hello and IV

bool processSlipHello(_tUpdaterContext* ctx, const uint8_t* packet) {
  // A short answer leaves the rest of the record zero; nothing past the packet is read.
  _tHelloDataV6 hello;
  memset(&hello, 0, sizeof(hello));
  const uint16_t payload = slipGetDataLength(packet);
  if (payload > 4) {
    const uint16_t available = (uint16_t)(payload - 4);
    memcpy(&hello, slipGetDataStart(packet) + 4, available < sizeof(hello) ? available : sizeof(hello));
  }
  if (hello.protocolId > HELLO_MAX_PROTOCOL_ID) {
    updaterLog(ctx, "ERR: Unsupported protocol id: %lu, expected max: %lu", (unsigned long)hello.protocolId,
               (unsigned long)HELLO_MAX_PROTOCOL_ID);
    return false;
  }
  updaterLogVerbose(ctx, "Proto id: %lu", (unsigned long)hello.protocolId);
  updaterLog(ctx, "Bootloader version: %lu (%.*s), product id: %lu, hw id: %lu",
             (unsigned long)hello.bootloaderVersion.number, (int)VERSION_TEXT_MAX, hello.bootloaderVersion.text,
             (unsigned long)hello.productId, (unsigned long)hello.hardwareId);

  const tKbfReader r = reader(ctx);
  if (r) {
    _tKbfHeader header;
    if (!kbfReadHeader(r, &header)) return false;
    ctx->kbfVersion = header.version;
    ctx->blockHeaderSize = kbfGetBlockHeaderSize(header.version);
    if (header.productId != hello.productId || header.hardwareId != hello.hardwareId) {
      updaterLog(ctx, "Product/hardware ID mismatch!\nKBF: %lu / %lu\nDev: %lu / %lu", (unsigned long)header.productId,
                 (unsigned long)header.hardwareId, (unsigned long)hello.productId, (unsigned long)hello.hardwareId);
      return false;
    }
  }
  updaterLog(ctx, "Components:");
  ctx->isDeviceBehindHost = hello.protocolId > 3 && hello.deviceBehind != 0;
  if (!ctx->toDevice) {
    ctx->hostHasDevice = ctx->isDeviceBehindHost;
    // A HOST block is only programmed on a host with a DEVICE behind it; on a
    // plain receiver it takes no share of the progress.
    if (!ctx->hostHasDevice && ctx->componentCount > 0 && r && updaterUcInFile(r, true, nullptr)) --ctx->componentCount;
  }
  const bool force = ctx->op == UPDATER_OP_FULL_UPDATE;

  if (ctx->isDeviceBehindHost) {
    // Only the host's own microcontroller is looked at here; the DEVICE's
    // components come with its own hello through the tunnel.
    ctx->hostUcVersion = hello.ucVersion.number;
    _tVersion file = hello.ucVersion;
    ctx->isHostUcInFile = r && updaterUcInFile(r, true, &file);
    if (!ctx->isHostUcInFile) file = hello.ucVersion;
    printComponentVersion(ctx, "HOST", force, false, &hello.ucVersion, &file);
    return true;
  }

  ctx->deviceUcVersion = hello.ucVersion.number;
  ctx->fpgaVersion = hello.fpgaVersion.number;
  ctx->wifiVersion = hello.wifiVersion.number;
  ctx->tiVersion = hello.tiVersion.number;
  if (!r) return true;
  _tVersion uc = {}, fpga = {}, wifi = {}, ti = {};
  ctx->isDeviceUcInFile = updaterUcInFile(r, false, &uc);
  ctx->isFpgaInFile = updaterFpgaInFile(r, &fpga);
  ctx->isWifiInFile = updaterEspInFile(r, &wifi);
  ctx->isTiInFile = updaterTiInFile(r, &ti);
  if (ctx->isWifiInFile) printComponentVersion(ctx, "WIFI", force, true, &hello.wifiVersion, &wifi);
  if (ctx->isFpgaInFile) printComponentVersion(ctx, "FPGA", force, true, &hello.fpgaVersion, &fpga);
  if (ctx->isDeviceUcInFile) printComponentVersion(ctx, "uC", force, false, &hello.ucVersion, &uc);
  if (ctx->isTiInFile) printComponentVersion(ctx, "Ti", force, false, &hello.tiVersion, &ti);
  return true;
}

bool updaterSendIv(_tUpdaterContext* ctx) {
  _tKbfHeader header;
  if (!kbfReadHeader(reader(ctx), &header)) {
    updaterLogVerbose(ctx, "Couldn't read IV from KBF header");
    return false;
  }
  updaterLogVerbose(ctx, "Sending IV: %02X..%02X", header.iv[0], header.iv[15]);
  return updaterSendPacket(ctx, BOOT_CMD_IV, 1, (const uint8_t*)header.iv, (uint32_t)sizeof(header.iv));
}

// ---------------------------------------------------------------- the run

bool updaterInit(_tUpdaterContext* ctx, uint32_t op, bool verbose, bool receiverLog,
                 const _tUpdaterCallbacks* callbacks) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->callbacks = callbacks;
  ctx->verbose = verbose;
  ctx->receiverLog = receiverLog;
  ctx->op = op;
  ctx->currentBlockIndex = -1;
  ctx->awaitCmd = UPDATER_AWAIT_ANY;
  if (!callbacks) return false;
  if (!callbacks->cbGetMs || !callbacks->cbWrite || !callbacks->cbRead || !callbacks->cbReopen || !callbacks->cbClose) {
    updaterLog(ctx, "cbGetMs, cbWrite, cbRead, cbReopen, cbClose can't be NULL");
    return false;
  }
  if (op == UPDATER_OP_NONE) {
    updaterLog(ctx, "No op selected!\n");
    return false;
  }
  if (op > UPDATER_OP_FULL_UPDATE) {
    updaterLog(ctx, "Unknown op: %lu", (unsigned long)op);
    return false;
  }
  if (op == UPDATER_OP_LOCK) {
    ctx->state = UPDATER_ST_LOCK;
  } else if (op == UPDATER_OP_LEAVE_BOOT) {
    ctx->state = UPDATER_ST_LEAVE_BOOT;
  } else {
    ctx->state = UPDATER_ST_BOOT_QUERY;
  }
  if (op == UPDATER_OP_QUICK_UPDATE || op == UPDATER_OP_FULL_UPDATE) {
    // Updates read the container from the first step to the last.
    if (!callbacks->cbReadFile) {
      updaterLog(ctx, "No firmware file given");
      return false;
    }
    // A cut or damaged block chain would hide the components behind it and the
    // run would end "successfully" without them: refuse before sending anything.
    int16_t failed = -1;
    if (!kbfCheckBlocks(callbacks->cbReadFile, &failed)) {
      updaterLog(ctx, "ERR: KBF file damaged at block %hd", failed);
      return false;
    }
    // Nothing to program, or a component's second block that would never be
    // sent: either would end "successfully" with less than the container.
    _tKbfHeader header;
    if (!kbfReadHeader(callbacks->cbReadFile, &header) || header.blockCount == 0) {
      updaterLog(ctx, "ERR: the firmware file holds no blocks: nothing to update");
      return false;
    }
    for (uint32_t type = KBF_BLOCK_ESP_RAM; type <= KBF_BLOCK_DEVICE_TI; ++type) {
      const int16_t first = kbfFindBlock(callbacks->cbReadFile, type, 0, nullptr);
      if (type == KBF_BLOCK_ESP_FLASH || first < 0 || first >= 255) continue;
      if (kbfFindBlock(callbacks->cbReadFile, type, (uint8_t)(first + 1), nullptr) >= 0) {
        updaterLog(ctx, "ERR: KBF file holds more than one block of type %lu", (unsigned long)type);
        return false;
      }
    }
    determineComponentCount(ctx);
  }
  ctx->serial.fnOpen = portNoOpen;
  ctx->serial.fnClose = portNoClose;
  ctx->serial.fnReadByte = updaterSerialReadByte;
  ctx->serial.fnWriteByte = updaterSerialWriteByte;
  ctx->serial.fnGetMs = updaterSerialGetMs;
  ctx->serial.fnChangeBaud = callbacks->cbSetBaudRate ? updaterSerialChangeBaud : nullptr;
  ctx->serial.pContext = ctx;
  slipBufferedInit(&ctx->serial);
  return true;
}

namespace {

const uint8_t DEVICE_BOOT_ENTER[4] = {1, 0, 0, 0};
const uint8_t DEVICE_BOOT_LEAVE[4] = {0, 0, 0, 0};

// Whether to program a component: op 7, or a version in the file that differs
// from the receiver's; a version of 0 in the file is fatal. 1 program, 0 skip, -1 fatal.
int componentDecision(const _tUpdaterContext* ctx, uint32_t type, uint32_t reported) {
  const uint32_t version = getBlockVersion(ctx, type);
  if (version == 0) {
    updaterLog(ctx, "ERR: No version of block type %lu", (unsigned long)type);
    return -1;
  }
  return (ctx->op == UPDATER_OP_FULL_UPDATE || version != reported) ? 1 : 0;
}

// The states of one component: the one that decides and starts its programmer,
// the one that waits for its replies and its Done state.
struct tComponentStates {
  uint32_t versionBlock;    // type whose first block's version is compared
  const char* programming;  // logged when it is programmed
  uint32_t programState;
  uint32_t doneState;
  bool (*init)(_tUpdaterContext* ctx);
  const char* initError;  // logged when init fails; null for none
};

uint32_t startComponent(_tUpdaterContext* ctx, bool wanted, uint32_t reported, uint32_t skipState,
                        const tComponentStates& c) {
  if (!wanted) {
    ctx->state = skipState;
    return UPDATER_GO_ON;
  }
  const int program = componentDecision(ctx, c.versionBlock, reported);
  if (program < 0) return UPDATER_FATAL;
  if (program == 0) {
    ctx->state = c.doneState;
    return UPDATER_GO_ON;
  }
  updaterLog(ctx, "%s", c.programming);
  ctx->state = c.programState;
  if (c.init(ctx)) return UPDATER_GO_ON;
  if (c.initError) updaterLog(ctx, "%s", c.initError);
  return UPDATER_FATAL;
}

// Replies to a begin / data / end programmer (microcontrollers, TI chip).
struct tSequenceReplies {
  uint8_t beginCmd, dataCmd, endCmd;
  const char* uploading;  // logged on the reply to begin
  bool (*afterBegin)(_tUpdaterContext* ctx);
  const char* beginError;
  bool (*afterData)(_tUpdaterContext* ctx);
  const char* dataError;
};

uint32_t sequenceReply(_tUpdaterContext* ctx, int rx, const tSequenceReplies& s, uint32_t doneState) {
  if (isReply(ctx, rx, s.beginCmd)) {
    updaterLog(ctx, "%s", s.uploading);
    if (s.afterBegin(ctx)) return UPDATER_GO_ON;
    updaterLog(ctx, "%s", s.beginError);
    return UPDATER_FATAL;
  }
  if (isReply(ctx, rx, s.dataCmd)) {
    if (s.afterData(ctx)) return UPDATER_GO_ON;
    updaterLog(ctx, "%s", s.dataError);
    return UPDATER_FATAL;
  }
  if (isReply(ctx, rx, s.endCmd)) ctx->state = doneState;
  return UPDATER_GO_ON;
}

void componentDone(_tUpdaterContext* ctx, const char* line, bool* doneFlag, uint32_t nextState) {
  updaterLog(ctx, "%s", line);
  *doneFlag = true;
  updaterComponentDone(ctx);
  ctx->state = nextState;
}

// One reply of a programmer that answers each command with a step of its own.
struct tReplyStep {
  uint8_t cmd;
  bool (*step)(_tUpdaterContext* ctx);
  const char* error;  // logged when the step fails; the run ends
};

uint32_t replyStep(_tUpdaterContext* ctx, int rx, const tReplyStep* steps, size_t count) {
  if (rx != UPDATER_RX_SLIP) return UPDATER_GO_ON;
  for (size_t i = 0; i < count; ++i) {
    if (slipGetCmd(ctx->rxBuffer) != steps[i].cmd) continue;
    if (steps[i].step(ctx)) return UPDATER_GO_ON;
    updaterLog(ctx, "%s", steps[i].error);
    return UPDATER_FATAL;
  }
  return UPDATER_GO_ON;
}

bool wifiAfterFinish(_tUpdaterContext* ctx) {
  bool finished = false;
  if (!updaterEspAfterProgramFinish(ctx, &finished)) return false;
  if (finished) ctx->state = UPDATER_ST_WIFI_DONE;
  return true;
}

bool fpgaAfterEnd(_tUpdaterContext* ctx) {
  if (!updaterFpgaAfterEnd(ctx)) return false;
  ctx->state = UPDATER_ST_FPGA_DONE;
  return true;
}

bool hostUcInit(_tUpdaterContext* ctx) { return updaterUcInit(ctx, true); }
bool hostUcAfterBegin(_tUpdaterContext* ctx) { return updaterUcAfterProgramBegin(ctx, true); }
bool hostUcAfterData(_tUpdaterContext* ctx) { return updaterUcAfterProgramData(ctx, true); }
bool deviceUcInit(_tUpdaterContext* ctx) { return updaterUcInit(ctx, false); }
bool deviceUcAfterBegin(_tUpdaterContext* ctx) { return updaterUcAfterProgramBegin(ctx, false); }
bool deviceUcAfterData(_tUpdaterContext* ctx) { return updaterUcAfterProgramData(ctx, false); }

const tComponentStates HOST_UC = {
    KBF_BLOCK_HOST_UC, "Programming HOST uC", UPDATER_ST_HOST_UC_PROGRAM, UPDATER_ST_HOST_UC_DONE, hostUcInit, nullptr};
const tSequenceReplies HOST_UC_REPLIES = {
    BOOT_CMD_UC_BEGIN, BOOT_CMD_UC_DATA,         BOOT_CMD_UC_END, "Uploading HOST uC firmware",
    hostUcAfterBegin,  "ERR: HOST uC PRG BEGIN", hostUcAfterData, "ERR: HOST uC PRG"};
const tComponentStates TI = {KBF_BLOCK_DEVICE_TI, "Programming DEVICE Ti", UPDATER_ST_TI_PROGRAM,
                             UPDATER_ST_TI_DONE,  updaterTiInit,           nullptr};
const tSequenceReplies TI_REPLIES = {
    BOOT_CMD_TI_BEGIN,          BOOT_CMD_TI_DATA,           BOOT_CMD_TI_END,           "Uploading DEVICE TI firmware",
    updaterTiAfterProgramBegin, "ERR: DEVICE Ti PRG BEGIN", updaterTiAfterProgramData, "ERR: DEVICE TI PRG"};
const tComponentStates WIFI = {KBF_BLOCK_ESP_FLASH,  "Programming WIFI", UPDATER_ST_WIFI_PROGRAM,
                               UPDATER_ST_WIFI_DONE, updaterEspInit,     "ERR: WIFI INIT"};
const tComponentStates FPGA = {KBF_BLOCK_FPGA_NVCM0, "Programming FPGA", UPDATER_ST_FPGA_PROGRAM,
                               UPDATER_ST_FPGA_DONE, updaterFpgaInit,    "ERR: FPGA PRG INIT"};
const tReplyStep WIFI_REPLIES[] = {{BOOT_CMD_ESP_BEGIN, updaterEspAfterBegin, "ERR: WIFI INIT 2"},
                                   {BOOT_CMD_ESP_BLOCK_HEAD, updaterEspAfterProgramBegin, "ERR: WIFI PRG BEGIN"},
                                   {BOOT_CMD_ESP_DATA, updaterEspAfterProgramData, "ERR: WIFI PRG"},
                                   {BOOT_CMD_ESP_FINISH, wifiAfterFinish, "ERR: WIFI PRG FINISH"}};
const tReplyStep FPGA_REPLIES[] = {{BOOT_CMD_FPGA_BEGIN, updaterFpgaAfterBegin, "ERR: FPGA BEGIN"},
                                   {BOOT_CMD_FPGA_PASS, updaterFpgaAfterProgramBegin, "ERR: FPGA PRG BEGIN"},
                                   {BOOT_CMD_FPGA_DATA, updaterFpgaAfterProgramData, "ERR: FPGA PRG"},
                                   {BOOT_CMD_FPGA_USERCODE, updaterFpgaAfterUsercode, "ERR: FPGA USERCODE"},
                                   {BOOT_CMD_FPGA_END, fpgaAfterEnd, "ERR: FPGA END"}};
const tComponentStates DEVICE_UC = {KBF_BLOCK_DEVICE_UC,
                                    "Programming DEVICE uC",
                                    UPDATER_ST_DEVICE_UC_PROGRAM,
                                    UPDATER_ST_DEVICE_UC_DONE,
                                    deviceUcInit,
                                    nullptr};
const tSequenceReplies DEVICE_UC_REPLIES = {
    BOOT_CMD_UC_BEGIN,  BOOT_CMD_UC_DATA,           BOOT_CMD_UC_END,   "Uploading DEVICE uC firmware",
    deviceUcAfterBegin, "ERR: DEVICE uC PRG BEGIN", deviceUcAfterData, "ERR: DEVICE uC PRG"};

// The components of the container, with the block types each needs.
struct tContainerComponent {
  const char* name;
  uint32_t types[3];
  uint8_t typeCount;
  bool _tUpdaterContext::*done;
};

const tContainerComponent CONTAINER_COMPONENTS[] = {
    {"HOST uC", {KBF_BLOCK_HOST_UC}, 1, &_tUpdaterContext::isHostUcDone},
    {"DEVICE uC", {KBF_BLOCK_DEVICE_UC}, 1, &_tUpdaterContext::isDeviceUcDone},
    {"DEVICE Ti", {KBF_BLOCK_DEVICE_TI}, 1, &_tUpdaterContext::isTiDone},
    {"WIFI", {KBF_BLOCK_ESP_RAM, KBF_BLOCK_ESP_RAM_DATA, KBF_BLOCK_ESP_FLASH}, 3, &_tUpdaterContext::isWifiDone},
    {"FPGA", {KBF_BLOCK_FPGA_NVCM0, KBF_BLOCK_FPGA_NVCM1, KBF_BLOCK_FPGA_USERCODE}, 3, &_tUpdaterContext::isFpgaDone},
};

// After the last component of an update: logs every component of the container
// that was neither programmed nor found up to date, and why; returns their count.
int reportLeftOut(const _tUpdaterContext* ctx) {
  if (ctx->op != UPDATER_OP_QUICK_UPDATE && ctx->op != UPDATER_OP_FULL_UPDATE) return 0;
  int present = 0, leftOut = 0;
  for (const tContainerComponent& c : CONTAINER_COMPONENTS) {
    uint32_t missing = 0;
    uint8_t found = 0;
    for (uint8_t i = 0; i < c.typeCount; ++i) {
      if (updaterBlockInFile(reader(ctx), c.types[i], nullptr))
        ++found;
      else if (!missing)
        missing = c.types[i];
    }
    if (found == 0) continue;
    if (c.types[0] == KBF_BLOCK_HOST_UC && !ctx->hostHasDevice) {
      updaterLog(ctx, "HOST uC block not used: the receiver has no DEVICE behind its host");
      continue;
    }
    ++present;
    if (found < c.typeCount) {
      updaterLog(ctx, "ERR: %s not updated: the container lacks its block of type %lu", c.name, (unsigned long)missing);
    } else if (!(ctx->*c.done)) {
      // Only a host's hello is seen without a HOST block: the DEVICE is never reached.
      updaterLog(ctx, "ERR: %s not updated: the DEVICE behind the host is reached only after a HOST block", c.name);
    } else {
      continue;
    }
    ++leftOut;
  }
  if (leftOut > 0 && leftOut == present) updaterLog(ctx, "ERR: Nothing was updated");
  return leftOut;
}

}  // namespace

uint32_t updaterProcess(_tUpdaterContext* ctx) {
  // While the receiver may stream, a step that takes no answer reads nothing:
  // a traffic line would only hold it up, and what it leaves is read by the
  // next step or dropped by the state.
  const bool reads =
      !receiverMayStream(ctx) || ctx->state == UPDATER_ST_BOOT_ANSWER || ctx->state == UPDATER_ST_CONFIG_ANSWER;
  const int rx = reads ? tryRecv(ctx) : UPDATER_RX_NONE;
  if (rx == UPDATER_RX_FATAL) return UPDATER_FATAL;
  // A cancel seen while receiving ends the step: a state's time-out would send.
  if (ctx->cancelled) return UPDATER_GO_ON;
  const uint8_t* packet = ctx->rxBuffer;

  switch (ctx->state) {
    case UPDATER_ST_BOOT_QUERY:
      updaterLog(ctx, "Checking if device is in BOOT mode...");
      sendAt(ctx, "AT+BOOT?\r\n");
      sendAt(ctx, "AT+BOOT?\r\n");
      measuringStart(ctx);
      ctx->state = UPDATER_ST_BOOT_ANSWER;
      break;
    case UPDATER_ST_BOOT_ANSWER:
      if (isAtLine(ctx, rx, "AT+BOOTLOADER_START")) {
        sendAt(ctx, "AT+BOOT?\r\n");
      } else if (isAtLine(ctx, rx, "AT+BOOT=0")) {
        ctx->state = UPDATER_ST_REBOOT_TO_BOOT;
      } else if (isAtLine(ctx, rx, "AT+BOOT=1")) {
        ctx->state = ctx->op == UPDATER_OP_ENTER_BOOT ? UPDATER_ST_FINISHED : UPDATER_ST_LOCK;
      } else if (rx != UPDATER_RX_AT) {
        if (measuringIsElapsed(ctx, BOOT_WAIT_MS)) {
          ctx->state = UPDATER_ST_CONFIG_ENTER;
        } else if (ctx->rxGotNothing && measuringIsElapsed(ctx, BOOT_RETRY_MS)) {
          // Only a silent line asks again: traffic or a refusal is no missing answer.
          for (int i = 0; i < 3; ++i) sendAt(ctx, "AT+BOOT?\r\n");
        }
      }
      break;
    case UPDATER_ST_CONFIG_ENTER:
      updaterLog(ctx, "Putting device into CONFIG mode...");
      for (int i = 0; i < 3; ++i) sendAt(ctx, "AT+CONFIG=1\r\n");
      ctx->receiverDeafUntil = updaterSerialGetMs(&ctx->serial) + CONFIG_SETTLE_MS;
      if (!delayMs(ctx, CONFIG_SETTLE_MS)) break;
      ctx->receiverDeafUntil = 0;
      serialChangeBaud(&ctx->serial, CONFIG_BAUD);
      dropInput(ctx);
      sendAt(ctx, "AT+CONFIG?\r\n");
      measuringStart(ctx);
      ctx->state = UPDATER_ST_CONFIG_ANSWER;
      break;
    case UPDATER_ST_CONFIG_ANSWER:
      if (isAtLine(ctx, rx, "AT+OK")) {
        sendAt(ctx, "AT+CONFIG?\r\n");
      } else if (isAtLine(ctx, rx, "AT+CONFIG=1")) {
        ctx->state = ctx->op == UPDATER_OP_CONFIG ? UPDATER_ST_FINISHED : UPDATER_ST_REBOOT_TO_BOOT;
      } else if (isAtLine(ctx, rx, "AT+CONFIG=0")) {
        ctx->state = UPDATER_ST_BOOT_QUERY;
      } else if (rx != UPDATER_RX_AT && measuringIsElapsed(ctx, CONFIG_ANSWER_MS)) {
        updaterLog(ctx, "ERR: No response from CONFIG mode");
        return UPDATER_FATAL;
      }
      break;
    case UPDATER_ST_REBOOT_TO_BOOT:
      updaterLog(ctx, "Entering bootloader...");
      sendAt(ctx, "AT+REBOOT_BOOTLOADER\r\n");
      ctx->receiverDeafUntil = updaterSerialGetMs(&ctx->serial) + RESET_WAIT_MS;
      if (!waitAfterReset(ctx, RESET_WAIT_MS)) break;
      ctx->receiverDeafUntil = 0;
      // The bootloader speaks 115200 whatever rate the application ran at.
      serialChangeBaud(&ctx->serial, CONFIG_BAUD);
      dropInput(ctx);
      ctx->state = UPDATER_ST_BOOT_QUERY;
      break;
    case UPDATER_ST_LOCK:
      updaterLog(ctx, "Entered bootloader, locking...");
      sendAt(ctx, "AT+LOCK=1\r\n");
      ctx->state = UPDATER_ST_LOCK_ANSWER;
      measuringStart(ctx);
      break;
    case UPDATER_ST_LOCK_ANSWER:
      if (isAtLine(ctx, rx, "AT+OK")) {
        ctx->state = ctx->op == UPDATER_OP_LOCK ? UPDATER_ST_FINISHED : UPDATER_ST_HELLO;
      } else if (measuringIsElapsed(ctx, LOCK_ANSWER_MS)) {
        updaterLog(ctx, "ERR: No response from BOOT mode");
        return UPDATER_FATAL;
      }
      break;
    case UPDATER_ST_HELLO:
      updaterLog(ctx, "Requesting bootloader information");
      updaterSendPacket(ctx, BOOT_CMD_HELLO, 0);
      ctx->state = UPDATER_ST_HELLO_ANSWER;
      break;
    case UPDATER_ST_HELLO_ANSWER:
      if (isReply(ctx, rx, BOOT_CMD_HELLO)) {
        if (!processSlipHello(ctx, packet)) return UPDATER_FATAL;
        ctx->state = ctx->op == UPDATER_OP_INFO ? UPDATER_ST_FINISHED : UPDATER_ST_IV;
      }
      break;
    case UPDATER_ST_IV:
      if (!updaterSendIv(ctx)) return UPDATER_FATAL;
      ctx->state = UPDATER_ST_IV_ANSWER;
      break;
    case UPDATER_ST_IV_ANSWER:
      if (isReply(ctx, rx, BOOT_CMD_IV)) ctx->state = UPDATER_ST_HOST_UC;
      break;

    case UPDATER_ST_HOST_UC:  // HOST microcontroller
      return startComponent(ctx, ctx->isDeviceBehindHost && !ctx->isHostUcDone && ctx->isHostUcInFile,
                            ctx->hostUcVersion, UPDATER_ST_DEVICE_UC, HOST_UC);
    case UPDATER_ST_HOST_UC_PROGRAM:
      return sequenceReply(ctx, rx, HOST_UC_REPLIES, UPDATER_ST_HOST_UC_DONE);
    case UPDATER_ST_HOST_UC_DONE:
      updaterLog(ctx, "HOST uC Done");
      updaterComponentDone(ctx);
      ctx->isHostUcDone = true;
      ctx->state = ctx->componentsDone < ctx->componentCount ? UPDATER_ST_DEVICE_BOOT_ENTER : UPDATER_ST_COMPONENTS_END;
      break;
    case UPDATER_ST_DEVICE_BOOT_ENTER:
      updaterLog(ctx, "Entering DEVICE bootloader");
      updaterSendPacket(ctx, BOOT_CMD_DEVICE_BOOT, 1, DEVICE_BOOT_ENTER, (uint32_t)4);
      ctx->state = UPDATER_ST_DEVICE_BOOT_ANSWER;
      break;
    case UPDATER_ST_DEVICE_BOOT_ANSWER:
      if (isReply(ctx, rx, BOOT_CMD_DEVICE_BOOT)) {
        if (!delayMs(ctx, DEVICE_BOOT_WAIT_MS)) break;
        ctx->toDevice = true;
        ctx->state = UPDATER_ST_HELLO;
      }
      break;

    case UPDATER_ST_TI:  // TI chip
      return startComponent(ctx, ctx->isTiInFile && !ctx->isTiDone, ctx->tiVersion, UPDATER_ST_WIFI, TI);
    case UPDATER_ST_TI_PROGRAM:
      return sequenceReply(ctx, rx, TI_REPLIES, UPDATER_ST_TI_DONE);
    case UPDATER_ST_TI_DONE:
      componentDone(ctx, "DEVICE Ti Done", &ctx->isTiDone, UPDATER_ST_WIFI);
      break;

    case UPDATER_ST_WIFI:  // Wi-Fi module
      return startComponent(ctx, ctx->isWifiInFile && !ctx->isWifiDone, ctx->wifiVersion, UPDATER_ST_FPGA, WIFI);
    case UPDATER_ST_WIFI_PROGRAM:
      return replyStep(ctx, rx, WIFI_REPLIES, sizeof(WIFI_REPLIES) / sizeof(WIFI_REPLIES[0]));
    case UPDATER_ST_WIFI_DONE:
      componentDone(ctx, "WIFI Done", &ctx->isWifiDone, UPDATER_ST_FPGA);
      break;

    case UPDATER_ST_FPGA:  // FPGA
      return startComponent(ctx, ctx->isFpgaInFile && !ctx->isFpgaDone, ctx->fpgaVersion, UPDATER_ST_COMPONENTS_END,
                            FPGA);
    case UPDATER_ST_FPGA_PROGRAM:
      // A failed FPGA step ends the run: it sends nothing more, and the run
      // would otherwise wait for a reply that never comes.
      return replyStep(ctx, rx, FPGA_REPLIES, sizeof(FPGA_REPLIES) / sizeof(FPGA_REPLIES[0]));
    case UPDATER_ST_FPGA_DONE:
      componentDone(ctx, "FPGA Done", &ctx->isFpgaDone, UPDATER_ST_COMPONENTS_END);
      break;

    case UPDATER_ST_DEVICE_UC:  // DEVICE microcontroller
      return startComponent(ctx, ctx->isDeviceUcInFile && !ctx->isDeviceUcDone, ctx->deviceUcVersion, UPDATER_ST_TI,
                            DEVICE_UC);
    case UPDATER_ST_DEVICE_UC_PROGRAM:
      return sequenceReply(ctx, rx, DEVICE_UC_REPLIES, UPDATER_ST_DEVICE_UC_DONE);
    case UPDATER_ST_DEVICE_UC_DONE:
      componentDone(ctx, "DEVICE uC Done", &ctx->isDeviceUcDone, UPDATER_ST_TI);
      break;

    case UPDATER_ST_COMPONENTS_END:
      ctx->notUpdated = reportLeftOut(ctx) > 0;
      ctx->state = ctx->toDevice ? UPDATER_ST_DEVICE_LEAVE : UPDATER_ST_LEAVE_BOOT;
      break;
    case UPDATER_ST_DEVICE_LEAVE:
      updaterLog(ctx, "Rebooting DEVICE...");
      ctx->toDevice = false;
      updaterSendPacket(ctx, BOOT_CMD_DEVICE_BOOT, 1, DEVICE_BOOT_LEAVE, (uint32_t)4);
      ctx->state = UPDATER_ST_DEVICE_LEAVE_ANSWER;
      break;
    case UPDATER_ST_DEVICE_LEAVE_ANSWER:
      if (isReply(ctx, rx, BOOT_CMD_DEVICE_BOOT)) ctx->state = UPDATER_ST_LEAVE_BOOT;
      break;
    case UPDATER_ST_LEAVE_BOOT:
      updaterLog(ctx, "Leaving BOOT mode...");
      sendAt(ctx, "AT+LOCK=0\r\n");
      // The receiver heard its unlock and the update is done: a cancel here
      // only ends the wait for its restart.
      waitAfterReset(ctx, LEAVE_WAIT_MS);
      ctx->state = UPDATER_ST_FINISHED;
      measuringStart(ctx);
      break;
    case UPDATER_ST_FINISHED:
      // The receiver was left in a sound state, but the update is not complete.
      return ctx->notUpdated ? UPDATER_FATAL : UPDATER_FINISHED;
    default:
      updaterLog(ctx, "ERR: Unknown state %lu", (unsigned long)ctx->state);
      return UPDATER_FATAL;
  }
  return UPDATER_GO_ON;
}

bool updater(uint32_t op, const uint8_t* image, uint32_t imageLength, bool verbose, bool receiverLog,
             const _tUpdaterCallbacks* callbacks, tUpdaterCancelFn cancel) {
  if (!callbacks) return false;
  _tUpdaterCallbacks own = *callbacks;
  if (image) {
    kbfSetMemImage(image, imageLength);
    own.cbReadFile = readKbfFromMem;
  }
  // About 17 KB; the caller's thread stack holds it for the run.
  _tUpdaterContext ctx;
  bool finished = false;
  if (updaterInit(&ctx, op, verbose, receiverLog, &own)) {
    ctx.cancel = cancel;
    slipBufferedSetCancel(cancelledCb, &ctx);
    uint32_t result;
    do {
      result = updaterProcess(&ctx);
      // Asked after every step, however recently a wait asked.
      if (!ctx.cancelled && cancel) ctx.cancelled = cancel(own.pUserData);
      if (ctx.cancelled) break;
    } while (result == UPDATER_GO_ON);
    // A run that got to its end finished, whatever wait a cancel cut short there.
    if (ctx.cancelled && ctx.state == UPDATER_ST_FINISHED) result = ctx.notUpdated ? UPDATER_FATAL : UPDATER_FINISHED;
    // Nothing more is sent; the caller's unlock follows once the receiver can hear it.
    if (ctx.cancelled) updaterAwaitReceiver(&ctx);
    updaterLogVerbose(&ctx, "Malformed count: %hu", ctx.malformedCount);
    finished = result == UPDATER_FINISHED;
  }
  // The image belongs to the caller and may go away after the run.
  if (image) kbfSetMemImage(nullptr, 0);
  return finished;
}
