/*
 * Drives the Wi-Fi part of an update as a chain of replies: each step sends one packet and
 * returns, and the reply to it selects the next step. Init adds up the flash parts and sends
 * begin, then the steps walk through the RAM image, the RAM_DATA image and every flash block. The
 * block made current in the context says where the chain stands, so no step may change it before
 * the reply is handled. Part index and progress counters are file statics, which allows one run at
 * a time and needs Init before any other step.
 */
#include "updater_esp.h"

#include <string.h>

#include "bit_processing.h"

static uint32_t s_ulBlockChunkIdx = 0;    // part of the current block last sent
static uint8_t s_ubPartitionCurrent = 0;  // block being finished, for the log
static uint32_t s_ulTotalPartCount = 0;   // parts of all flash blocks
static uint32_t s_ulTotalSentPart = 0;    // flash parts acknowledged

static tKbfReader espReader(const _tUpdaterContext* ctx) { return ctx->callbacks->cbReadFile; }

// Makes the first block of type at or after start current and sends its head.
static bool espStartBlock(_tUpdaterContext* ctx, uint32_t type, uint8_t start) {
  const int16_t index = kbfFindBlock(espReader(ctx), type, start, nullptr);
  if (index < 0 || !updaterMakeBlockCurrent(ctx, index)) return false;
  return updaterEspSendCurrentBlockHead(ctx);
}

static bool espFinish(_tUpdaterContext* ctx) {
  uint8_t param[4];
  // paramC comes from the block still current: RAM_DATA when RAM is closed, the last flash block
  // when flash is closed.
  bpWriteLe32(param, ctx->currentBlock.paramC);
  return updaterSendPacket(ctx, BOOT_CMD_ESP_FINISH, 1, (const uint8_t*)param, (uint32_t)4);
}

// out is written only after both RAM types were found, because the flash lookup comes last.
bool updaterEspInFile(tKbfReader reader, _tVersion* out) {
  return updaterBlockInFile(reader, KBF_BLOCK_ESP_RAM_DATA, nullptr) &&
         updaterBlockInFile(reader, KBF_BLOCK_ESP_RAM, nullptr) && updaterBlockInFile(reader, KBF_BLOCK_ESP_FLASH, out);
}

bool updaterEspInit(_tUpdaterContext* ctx) {
  if (!updaterEspInFile(espReader(ctx), nullptr)) return false;
  s_ulBlockChunkIdx = 0;
  s_ulTotalPartCount = 0;
  s_ulTotalSentPart = 0;
  s_ubPartitionCurrent = 0;
  _tKbfHeader header;
  if (!kbfReadHeader(espReader(ctx), &header)) return false;
  // The bound is tested before the cast: after a block at index 255, a start of 256 would become 0
  // and the search would begin again.
  for (int16_t index = kbfFindBlock(espReader(ctx), KBF_BLOCK_ESP_FLASH, 0, nullptr); index >= 0;
       index = index + 1 < header.blockCount
                   ? kbfFindBlock(espReader(ctx), KBF_BLOCK_ESP_FLASH, (uint8_t)(index + 1), nullptr)
                   : -1) {
    _tKbfBlockHeader block;
    const uint32_t offset = kbfGetBlockStartPos(espReader(ctx), (uint8_t)index);
    if (offset == 0 || !kbfReadBlockHeader(espReader(ctx), offset, &block)) return false;
    // A shorter last part counts too: 1000 bytes in parts of 256 add 4.
    s_ulTotalPartCount += updaterBlockPartCount(&block);
  }
  // The progress divides by this total.
  if (s_ulTotalPartCount == 0) {
    updaterLog(ctx, "ERR: WIFI flash blocks hold no data");
    return false;
  }
  return updaterSendPacket(ctx, BOOT_CMD_ESP_BEGIN, 0);
}

bool updaterEspSendCurrentBlockHead(_tUpdaterContext* ctx) {
  const _tKbfBlockHeader& block = ctx->currentBlock;
  updaterLogVerbose(ctx, "Sending ESP block head of type %lu", (unsigned long)block.type);
  // A block without data would never reach its last part.
  if (updaterCurrentBlockParts(ctx) == 0) return false;
  uint8_t head[32];
  // Four little-endian words and the 16-byte tag fill the 32 bytes; paramB goes before paramA.
  bpWriteLe32(head, block.type == KBF_BLOCK_ESP_FLASH ? 1 : 0);
  bpWriteLe32(head + 4, block.paramB);
  bpWriteLe32(head + 8, block.paramA);
  bpWriteLe32(head + 12, block.imageSize);
  memcpy(head + 16, block.tag, 16);
  s_ulBlockChunkIdx = 0;
  return updaterSendPacket(ctx, BOOT_CMD_ESP_BLOCK_HEAD, 1, (const uint8_t*)head, (uint32_t)sizeof(head));
}

bool updaterEspSendCurrentBlockNextChunk(_tUpdaterContext* ctx, uint32_t part) {
  // Counts acknowledged flash parts, so it stays 0 during RAM; 50 of 200 gives 25. The 64-bit
  // product cannot overflow.
  updaterComponentProgress(ctx, (uint8_t)((uint64_t)s_ulTotalSentPart * 100 / s_ulTotalPartCount));
  return updaterSendNextFirmwarePart(ctx, part, BOOT_CMD_ESP_DATA);
}

bool updaterEspAfterBegin(_tUpdaterContext* ctx) {
  s_ulBlockChunkIdx = 0;
  return espStartBlock(ctx, KBF_BLOCK_ESP_RAM, 0);
}

bool updaterEspAfterProgramBegin(_tUpdaterContext* ctx) { return updaterEspSendCurrentBlockNextChunk(ctx, 0); }

bool updaterEspAfterProgramData(_tUpdaterContext* ctx) {
  const _tKbfBlockHeader& block = ctx->currentBlock;
  if (ctx->currentBlockOffset == 0) {
    updaterLogVerbose(ctx, "ERR: WIFI BLOCK POS 0");
    return false;
  }
  // Counted on the reply and before the next send, so the progress reported there includes this
  // part.
  if (block.type == KBF_BLOCK_ESP_FLASH) ++s_ulTotalSentPart;
  const uint32_t parts = updaterBlockPartCount(&block);  // at least 1: checked with the head
  // The index names the part just acknowledged. With 3 parts, the replies to 0 and 1 send 1 and 2,
  // and the reply to 2 falls through to the next block.
  if (s_ulBlockChunkIdx + 1 < parts) {
    ++s_ulBlockChunkIdx;
    const bool sent = updaterEspSendCurrentBlockNextChunk(ctx, s_ulBlockChunkIdx);
    if (!sent) updaterLog(ctx, "ERR: WIFI CHUNK SEND");
    return sent;
  }
  updaterLogVerbose(ctx, "Finished programming ESP partition %hhu", s_ubPartitionCurrent);
  ++s_ubPartitionCurrent;
  switch (block.type) {
    // RAM_DATA follows RAM directly; one finish closes both.
    case KBF_BLOCK_ESP_RAM:
      updaterLogVerbose(ctx, "Sending RAM_DATA partition");
      return espStartBlock(ctx, KBF_BLOCK_ESP_RAM_DATA, 0);
    case KBF_BLOCK_ESP_RAM_DATA:
      updaterLogVerbose(ctx, "Finalizing RAM");
      return espFinish(ctx);
    case KBF_BLOCK_ESP_FLASH: {
      _tKbfHeader header;
      if (!kbfReadHeader(espReader(ctx), &header)) return false;
      // Held as int so that 255 + 1 stays 256 and fails the comparison with blockCount.
      const int next = ctx->currentBlockIndex + 1;
      const int16_t index =
          next < header.blockCount ? kbfFindBlock(espReader(ctx), KBF_BLOCK_ESP_FLASH, (uint8_t)next, nullptr) : -1;
      if (index < 0) {
        updaterLogVerbose(ctx, "Finalizing Flash");
        return espFinish(ctx);
      }
      if (!updaterMakeBlockCurrent(ctx, index)) {
        updaterLog(ctx, "ERR: WIFI partition %hd read fail", index);
        return false;
      }
      return updaterEspSendCurrentBlockHead(ctx);
    }
    default:
      return false;
  }
}

bool updaterEspAfterProgramFinish(_tUpdaterContext* ctx, bool* finished) {
  *finished = false;
  // Both finishes use the same command; only the type of the current block tells which one was
  // answered.
  switch (ctx->currentBlock.type) {
    case KBF_BLOCK_ESP_RAM_DATA:
      updaterLog(ctx, "Finished RAM upload - sending FLASH. This may take few minutes.");
      return espStartBlock(ctx, KBF_BLOCK_ESP_FLASH, 0);
    case KBF_BLOCK_ESP_FLASH:
      *finished = true;
      return true;
    default:
      updaterLog(ctx, "ERR: Finished after unknown mem type: %lu", (unsigned long)ctx->currentBlock.type);
      return false;
  }
}
