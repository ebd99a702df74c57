/*
 * Programs the FPGA memories in passes, each step sending one packet whose reply triggers the
 * next. A pass starts by making an NVCM block current and announcing its pages, then sends the
 * block's parts one per reply; a verify pass sends the same data again. When the parts run out,
 * the memory and operation kept in file statics select what follows. These statics are set by Init
 * and by each pass start, so one run can use them at a time.
 */
#include "updater_fpga.h"

#include "bit_processing.h"
#include "crc.h"

static uint32_t s_ulBlockChunkIdx = 0;  // next part to send
static uint8_t s_ubFpgaOp = 0;          // current pass: 1 write, 0 verify
static uint8_t s_ubFpgaMemType = 0;     // 0 NVCM0, 1 NVCM1
static uint8_t s_ubProgressOffs = 0;    // 0, 25, 50 or 75 within the component
static bool s_isNoNvcm1 = true;         // the NVCM1 image is empty
static const uint8_t s_ubFpgaPageSize = 16;

static tKbfReader fpgaReader(const _tUpdaterContext* ctx) { return ctx->callbacks->cbReadFile; }

// Gives a negative index when the type is absent; updaterFpgaWriteVerifyBegin refuses it, so its
// callers pass the result on unchecked.
static int16_t firstBlock(const _tUpdaterContext* ctx, uint32_t type) {
  return kbfFindBlock(fpgaReader(ctx), type, 0, nullptr);
}

// Parts of the current block (the head of each pass checked there are some).
static uint32_t partsOfCurrent(const _tUpdaterContext* ctx) { return updaterBlockPartCount(&ctx->currentBlock); }

// Parts go only while an NVCM block is current, that is inside a pass.
static bool inPass(const _tUpdaterContext* ctx) {
  // False while the user-code block is current. The part count above 0 also keeps the progress
  // division valid.
  return (ctx->currentBlock.type == KBF_BLOCK_FPGA_NVCM0 || ctx->currentBlock.type == KBF_BLOCK_FPGA_NVCM1) &&
         partsOfCurrent(ctx) > 0;
}

// The user code goes out in one packet. In version 3 its data is interleaved
// with part CRCs; those are checked and left out, so the FPGA gets the data alone.
static bool readUsercode(_tUpdaterContext* ctx, uint32_t* length) {
  const _tKbfBlockHeader& block = ctx->currentBlock;
  if (block.dataSize > UPDATER_PART_BUFFER_SIZE) return false;
  const uint64_t start = (uint64_t)ctx->currentBlockOffset + ctx->blockHeaderSize;
  // The reader takes 32-bit offsets, so the end is computed in 64 bits, with one CRC for each
  // whole part.
  if (start + block.dataSize + (uint64_t)(block.dataSize / block.partSize) * KBF_PART_CRC_SIZE > UINT32_MAX)
    return false;
  *length = block.dataSize;
  if (ctx->kbfVersion <= 2) return fpgaReader(ctx)(ctx->partBuffer, (uint32_t)start, block.dataSize);

  uint64_t at = start;
  uint32_t copied = 0;
  while (copied < block.dataSize) {
    // For 40 bytes in parts of 16 the pieces are 16, 16 and 8; the first two are followed by a
    // CRC, the last is not. The file position therefore runs ahead of copied.
    const uint32_t piece = block.dataSize - copied < block.partSize ? block.dataSize - copied : block.partSize;
    if (!fpgaReader(ctx)(ctx->partBuffer + copied, (uint32_t)at, piece)) return false;
    at += piece;
    if (piece == block.partSize) {
      uint8_t crc[4];
      if (!fpgaReader(ctx)(crc, (uint32_t)at, sizeof(crc))) return false;
      if (bpReadLe32(crc) != crc16Len(KBF_CRC_POLY, KBF_CRC_INIT, ctx->partBuffer + copied, piece)) {
        updaterLogVerbose(ctx, "CRC Error on usercode part %lu", (unsigned long)(copied / block.partSize));
        return false;
      }
      at += KBF_PART_CRC_SIZE;
    }
    copied += piece;
  }
  return true;
}

bool updaterFpgaInFile(tKbfReader reader, _tVersion* out) {
  return updaterBlockInFile(reader, KBF_BLOCK_FPGA_NVCM0, nullptr) &&
         updaterBlockInFile(reader, KBF_BLOCK_FPGA_NVCM1, nullptr) &&
         updaterBlockInFile(reader, KBF_BLOCK_FPGA_USERCODE, out);
}

bool updaterFpgaInit(_tUpdaterContext* ctx) {
  if (!updaterFpgaInFile(fpgaReader(ctx), nullptr)) return false;
  s_ubProgressOffs = 0;
  if (!updaterSendPacket(ctx, BOOT_CMD_FPGA_BEGIN, 0)) return false;
  // Resetting after the send is in time: the reply to begin is handled in a later step of the run.
  s_ulBlockChunkIdx = 0;
  s_ubFpgaOp = 0;
  s_ubFpgaMemType = 0;
  _tKbfHeader header;
  if (!kbfReadHeader(fpgaReader(ctx), &header)) return false;
  s_isNoNvcm1 = true;
  uint32_t offset = 0;
  if (kbfFindBlock(fpgaReader(ctx), KBF_BLOCK_FPGA_NVCM1, 0, &offset) >= 0) {
    _tKbfBlockHeader block;
    if (!kbfReadBlockHeader(fpgaReader(ctx), offset, &block)) return false;
    // Sets only the progress scale; whether NVCM1 is skipped is decided by its page count when the
    // pass starts.
    s_isNoNvcm1 = block.imageSize == 0;
  }
  return true;
}

bool updaterFpgaWriteVerifyBegin(_tUpdaterContext* ctx, int16_t blockIndex, bool write) {
  if (blockIndex < 0 || !updaterMakeBlockCurrent(ctx, blockIndex)) return false;
  s_ulBlockChunkIdx = 0;
  // Whole pages only: an image of 40 bytes counts as 2.
  const uint32_t pages = ctx->currentBlock.imageSize / s_ubFpgaPageSize;
  const bool nvcm0 = ctx->currentBlock.type == KBF_BLOCK_FPGA_NVCM0;
  if (nvcm0) {
    // Write and verify start at 0 and 25, or at 0 and 50 when NVCM1 is empty and NVCM0 takes the
    // whole range.
    s_ubProgressOffs = (uint8_t)((write ? 0 : 25) * (s_isNoNvcm1 ? 2 : 1));
    s_ubFpgaMemType = 0;
  } else if (ctx->currentBlock.type == KBF_BLOCK_FPGA_NVCM1) {
    s_ubFpgaMemType = 1;
    s_ubProgressOffs = write ? 50 : 75;
  } else {
    return false;
  }
  if (pages == 0) {
    if (nvcm0) {
      updaterLog(ctx, "ERR: No pages of main flash");
      return false;
    }
    updaterLogVerbose(ctx, "No pages to program in NVCM1 - skipping");
    // The reply to end leads straight to updaterFpgaAfterEnd, so the verify pass of NVCM1 is left
    // out as well.
    return updaterSendPacket(ctx, BOOT_CMD_FPGA_END, 0);
  }
  // The progress divides by the part count and the pass ends at it.
  if (updaterCurrentBlockParts(ctx) == 0) return false;
  s_ubFpgaOp = write ? 1 : 0;
  updaterLogVerbose(ctx, "%s %d pages of %s", write ? "Writing" : "Verifying", (int)pages, nvcm0 ? "NVCM0" : "NVCM1");
  uint8_t payload[12];
  bpWriteLe32(payload, s_ubFpgaMemType);
  bpWriteLe32(payload + 4, s_ubFpgaOp);
  bpWriteLe32(payload + 8, pages);
  return updaterSendPacket(ctx, BOOT_CMD_FPGA_PASS, 1, (const uint8_t*)payload, (uint32_t)sizeof(payload));
}

bool updaterFpgaSendNextDataChunk(_tUpdaterContext* ctx) {
  if (!inPass(ctx)) return false;
  const uint32_t parts = partsOfCurrent(ctx);
  const uint32_t d = s_isNoNvcm1 ? 2 : 4;
  // Part 5 of 10 while verifying NVCM0, with both memories in use: 50 / 4 + 25 = 37.
  updaterComponentProgress(ctx, (uint8_t)(((uint64_t)s_ulBlockChunkIdx * 100 / parts) / d + s_ubProgressOffs));
  if (!updaterSendNextFirmwarePart(ctx, s_ulBlockChunkIdx, BOOT_CMD_FPGA_DATA)) return false;
  // Advanced only after a successful send, so on the reply it already names the next part and
  // equals the part count after the last one.
  ++s_ulBlockChunkIdx;
  return true;
}

bool updaterFpgaAfterBegin(_tUpdaterContext* ctx) {
  return updaterFpgaWriteVerifyBegin(ctx, firstBlock(ctx, KBF_BLOCK_FPGA_NVCM0), true);
}

bool updaterFpgaAfterProgramBegin(_tUpdaterContext* ctx) { return updaterFpgaSendNextDataChunk(ctx); }

bool updaterFpgaAfterProgramData(_tUpdaterContext* ctx) {
  if (!inPass(ctx)) return false;
  if (s_ulBlockChunkIdx < partsOfCurrent(ctx)) return updaterFpgaSendNextDataChunk(ctx);
  // The user code goes between writing and verifying NVCM0. Making its block current ends the
  // pass, so a data reply arriving now is refused by inPass.
  if (s_ubFpgaMemType == 0 && s_ubFpgaOp == 1) {
    updaterLogVerbose(ctx, "Writing usercode");
    const int16_t index = firstBlock(ctx, KBF_BLOCK_FPGA_USERCODE);
    if (index < 0 || !updaterMakeBlockCurrent(ctx, index)) return false;
    uint32_t length = 0;
    if (!readUsercode(ctx, &length)) return false;
    return updaterSendPacket(ctx, BOOT_CMD_FPGA_USERCODE, 1, (const uint8_t*)ctx->partBuffer, length);
  }
  // The write case returned above, so here NVCM0 has been verified and NVCM1 is next.
  if (s_ubFpgaMemType == 0) return updaterFpgaWriteVerifyBegin(ctx, firstBlock(ctx, KBF_BLOCK_FPGA_NVCM1), true);
  if (s_ubFpgaOp == 1) return updaterFpgaWriteVerifyBegin(ctx, firstBlock(ctx, KBF_BLOCK_FPGA_NVCM1), false);
  return updaterSendPacket(ctx, BOOT_CMD_FPGA_END, 0);
}

// Starts again from the first NVCM0 block, since the user-code block is current at this point.
bool updaterFpgaAfterUsercode(_tUpdaterContext* ctx) {
  return updaterFpgaWriteVerifyBegin(ctx, firstBlock(ctx, KBF_BLOCK_FPGA_NVCM0), false);
}

bool updaterFpgaAfterEnd(_tUpdaterContext* ctx) {
  // The passes stop short of 100, as progress is reported before each part is sent.
  updaterComponentProgress(ctx, 100);
  return true;
}
