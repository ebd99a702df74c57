#include "kbf.h"

#include <stdio.h>
#include <string.h>

#include "bit_processing.h"
#include "crc.h"

namespace {

uint16_t kbfCrc(const uint8_t* data, uint32_t length) { return crc16Len(KBF_CRC_POLY, KBF_CRC_INIT, data, length); }

// Offset of the version record in a version 1/2 header for a block type; 0 for none.
uint32_t kbfV12VersionOffset(uint32_t type) {
  switch (type) {
    case KBF_BLOCK_ESP_RAM:
    case KBF_BLOCK_ESP_RAM_DATA:
    case KBF_BLOCK_ESP_FLASH:
      return 36;
    case KBF_BLOCK_FPGA_NVCM0:
    case KBF_BLOCK_FPGA_NVCM1:
    case KBF_BLOCK_FPGA_USERCODE:
      return 20;
    case KBF_BLOCK_DEVICE_UC:
      return 4;
    case KBF_BLOCK_HOST_UC:
      return 52;
    default:
      return 0;
  }
}

// Walks the chain up to block index (or the first block of type at or after
// start when findType is set). Returns the index reached or -1.
int16_t kbfWalk(tKbfReader reader, bool findType, uint32_t type, uint8_t index, uint32_t* offsetOut) {
  _tKbfHeader header;
  if (!kbfReadHeader(reader, &header)) return -1;
  if (index >= header.blockCount) return -1;
  uint64_t offset = kbfGetHeaderSize(header.version);
  for (uint16_t i = 0; i < header.blockCount; ++i) {
    if (!findType && i == index) {
      // The chain may point past the end of a cut file; such a block has no start.
      uint8_t probe;
      if (!reader(&probe, (uint32_t)offset, 1)) return -1;
      if (offsetOut) *offsetOut = (uint32_t)offset;
      return (int16_t)i;
    }
    _tKbfBlockHeader block;
    if (!kbfReadBlockHeader(reader, (uint32_t)offset, &block)) return -1;
    if (findType && i >= index && block.type == type) {
      if (offsetOut) *offsetOut = (uint32_t)offset;
      return (int16_t)i;
    }
    // A span that carries the offset out of 32 bits cannot be in any image;
    // stop instead of wrapping back to the start of the file.
    offset += kbfGetBlockSpan(header.version, &block);
    if (offset > UINT32_MAX) return -1;
  }
  return -1;
}

}  // namespace

uint16_t kbfGetHeaderSize(uint16_t version) {
  switch (version) {
    case 1:
      return 81;
    case 2:
      return 97;
    case 3:
      return KBF_V3_HEADER_SIZE;
    default:
      return 0;
  }
}

uint16_t kbfGetBlockHeaderSize(uint16_t version) {
  switch (version) {
    case 1:
    case 2:
      return 44;
    case 3:
      return KBF_V3_BLOCK_HEADER_SIZE;
    default:
      return 0;
  }
}

bool kbfReadHeader(tKbfReader reader, _tKbfHeader* header) {
  uint8_t buf[KBF_HEADER_PROBE_SIZE];
  if (!reader || !reader(buf, 0, sizeof(buf))) return false;
  memset(header, 0, sizeof(*header));
  header->leadingWord = bpReadLe16(buf);
  memcpy(header->raw, buf + 4, KBF_HEADER_RAW_SIZE);

  // Versions 1 and 2 carry data in bytes 4 to 81; version 3 keeps them zero
  // and moves the version to the second word.
  bool anySet = false;
  for (uint32_t i = 4; i < 82; i += 2) anySet = anySet || bpReadLe16(buf + i) != 0;
  header->version = anySet ? bpReadLe16(buf) : bpReadLe16(buf + 2);

  switch (header->version) {
    case 1:
    case 2: {
      // Version 2 adds the HOST version record, so its ids start 16 bytes later.
      const uint8_t* ids = buf + (header->version == 1 ? 52 : 68);
      header->productId = bpReadLe32(ids);
      header->hardwareId = bpReadLe32(ids + 4);
      header->reserved1 = bpReadLe32(ids + 8);
      header->blockCount = ids[12];
      memcpy(header->iv, ids + 13, 16);
      return true;
    }
    case 3:
      header->productId = bpReadLe32(buf + 82);
      header->hardwareId = bpReadLe32(buf + 86);
      header->reserved1 = bpReadLe32(buf + 90);
      header->reserved2 = bpReadLe32(buf + 94);
      memcpy(header->reservedText, buf + 98, sizeof(header->reservedText));
      header->blockCount = buf[109];
      memcpy(header->iv, buf + 110, 16);
      header->crc = bpReadLe32(buf + 126);
      // Compared as a whole word: a non-zero high half never matches.
      return header->crc == kbfCrc(buf, 126);
    default:
      printf("KBF file version not suported(File corrupted or newer version of updater needed).\n");
      return false;
  }
}

bool kbfReadBlockHeader(tKbfReader reader, uint32_t offset, _tKbfBlockHeader* header) {
  _tKbfHeader file;
  if (!kbfReadHeader(reader, &file)) return false;
  uint8_t buf[64];
  if (!reader(buf, offset, sizeof(buf))) return false;
  memset(header, 0, sizeof(*header));

  if (file.version == 1 || file.version == 2) {
    header->type = bpReadLe32(buf);
    header->dataSize = bpReadLe32(buf + 4);
    header->partSize = bpReadLe32(buf + 8);
    header->imageSize = bpReadLe32(buf + 12);
    header->paramA = bpReadLe32(buf + 16);
    header->paramB = bpReadLe32(buf + 20);
    header->paramC = bpReadLe32(buf + 24);
    memcpy(header->tag, buf + 28, 16);
    uint8_t head[97];
    if (!reader(head, 0, sizeof(head))) return false;
    uint32_t at = kbfV12VersionOffset(header->type);
    if (at == 0) return false;
    // 16 bytes: the number, the 11 text bytes and the one that follows
    // (no terminator is guaranteed; printers bound the text to 11).
    memcpy(&header->version, head + at, sizeof(header->version));
  } else if (file.version == 3) {
    header->type = bpReadLe32(buf);
    header->dataSize = bpReadLe32(buf + 4);
    header->partSize = bpReadLe32(buf + 8);
    header->imageSize = bpReadLe32(buf + 12);
    header->version.number = bpReadLe32(buf + 16);
    memcpy(header->version.text, buf + 20, sizeof(header->version.text));
    header->paramA = bpReadLe32(buf + 31);
    header->paramB = bpReadLe32(buf + 35);
    header->paramC = bpReadLe32(buf + 39);
    memcpy(header->tag, buf + 43, 16);
    header->crc = bpReadLe32(buf + 59);
    if (header->crc != kbfCrc(buf, 59)) return false;
  } else {
    return false;
  }
  // Every consumer divides by the part size.
  return header->partSize != 0;
}

uint64_t kbfGetBlockSpan(uint16_t version, const _tKbfBlockHeader* header) {
  uint16_t headerSize = kbfGetBlockHeaderSize(version);
  if (headerSize == 0 || header->partSize == 0) return 0;
  uint64_t span = (uint64_t)headerSize + header->dataSize;
  if (version > 2) span += (uint64_t)(header->dataSize / header->partSize) * KBF_PART_CRC_SIZE;
  return span;
}

int16_t kbfFindBlock(tKbfReader reader, uint32_t type, uint8_t start, uint32_t* offset) {
  return kbfWalk(reader, true, type, start, offset);
}

uint32_t kbfGetBlockStartPos(tKbfReader reader, uint8_t index) {
  uint32_t offset = 0;
  return kbfWalk(reader, false, 0, index, &offset) < 0 ? 0 : offset;
}

bool kbfCheckBlocks(tKbfReader reader, int16_t* failedIndex) {
  int16_t failed = -1;
  if (!failedIndex) failedIndex = &failed;
  *failedIndex = -1;
  _tKbfHeader header;
  if (!kbfReadHeader(reader, &header)) return false;
  uint64_t offset = kbfGetHeaderSize(header.version);
  for (uint16_t i = 0; i < header.blockCount; ++i) {
    *failedIndex = (int16_t)i;
    _tKbfBlockHeader block;
    if (offset > UINT32_MAX || !kbfReadBlockHeader(reader, (uint32_t)offset, &block)) return false;
    const uint64_t span = kbfGetBlockSpan(header.version, &block);
    uint8_t last;
    if (offset + span - 1 > UINT32_MAX || !reader(&last, (uint32_t)(offset + span - 1), 1)) return false;
    offset += span;
  }
  *failedIndex = -1;
  return true;
}

uint32_t kbfPackHeader(const _tKbfHeader* header, uint8_t* out) {
  memset(out, 0, KBF_V3_HEADER_SIZE);
  bpWriteLe16(out, header->leadingWord);
  bpWriteLe16(out + 2, header->version);
  memcpy(out + 4, header->raw, KBF_HEADER_RAW_SIZE);
  bpWriteLe32(out + 82, header->productId);
  bpWriteLe32(out + 86, header->hardwareId);
  bpWriteLe32(out + 90, header->reserved1);
  bpWriteLe32(out + 94, header->reserved2);
  memcpy(out + 98, header->reservedText, sizeof(header->reservedText));
  out[109] = header->blockCount;
  memcpy(out + 110, header->iv, 16);
  bpWriteLe32(out + 126, kbfCrc(out, 126));
  return KBF_V3_HEADER_SIZE;
}

uint32_t kbfPackBlockHeader(const _tKbfBlockHeader* header, uint8_t* out) {
  memset(out, 0, KBF_V3_BLOCK_HEADER_SIZE);
  bpWriteLe32(out, header->type);
  bpWriteLe32(out + 4, header->dataSize);
  bpWriteLe32(out + 8, header->partSize);
  bpWriteLe32(out + 12, header->imageSize);
  bpWriteLe32(out + 16, header->version.number);
  memcpy(out + 20, header->version.text, sizeof(header->version.text));
  bpWriteLe32(out + 31, header->paramA);
  bpWriteLe32(out + 35, header->paramB);
  bpWriteLe32(out + 39, header->paramC);
  memcpy(out + 43, header->tag, 16);
  bpWriteLe32(out + 59, kbfCrc(out, 59));
  return KBF_V3_BLOCK_HEADER_SIZE;
}
