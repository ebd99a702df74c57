// Reader of KBF firmware containers (format versions 1 to 3).
//
// All access goes through a reader callback so the same code serves an image
// in memory and a file on disk. No state, no allocation; results are bool,
// a block index (-1 none) or a file offset (0 none). The payload is never
// interpreted, only located.
#pragma once

#include <stdint.h>

#include "version.h"

// Copies length bytes from offset of the container into dst; false when it cannot.
typedef bool (*tKbfReader)(void* dst, uint32_t offset, uint32_t length);

// Block types.
enum : uint32_t {
  KBF_BLOCK_ESP_RAM = 1,
  KBF_BLOCK_ESP_RAM_DATA = 2,
  KBF_BLOCK_ESP_FLASH = 3,
  KBF_BLOCK_FPGA_NVCM0 = 4,
  KBF_BLOCK_FPGA_NVCM1 = 5,
  KBF_BLOCK_FPGA_USERCODE = 6,
  KBF_BLOCK_DEVICE_UC = 7,
  KBF_BLOCK_HOST_UC = 8,
  KBF_BLOCK_DEVICE_TI = 9,
};

// Bytes read to detect the version: the largest header and some room.
#define KBF_HEADER_PROBE_SIZE 136u
#define KBF_HEADER_RAW_SIZE 78u
#define KBF_V3_HEADER_SIZE 130u
#define KBF_V3_BLOCK_HEADER_SIZE 63u
// Bytes following every version-3 part: its CRC-16 in the low half of a u32.
#define KBF_PART_CRC_SIZE 4u
// CRC-16 of headers and parts: polynomial 0x1021, initial 0xFFFF, no reflection.
#define KBF_CRC_POLY 0x1021u
#define KBF_CRC_INIT 0xFFFFu

struct _tKbfHeader {
  uint16_t leadingWord;
  uint16_t version;                  // the detected version
  uint8_t raw[KBF_HEADER_RAW_SIZE];  // file bytes 4 to 81 as read
  uint32_t productId;
  uint32_t hardwareId;
  uint32_t reserved1;     // not interpreted (offset 60/76, or 90 in version 3)
  uint32_t reserved2;     // not interpreted (version 3 offset 94)
  char reservedText[11];  // not interpreted (version 3 offset 98)
  uint8_t blockCount;
  uint8_t iv[16];
  uint32_t crc;  // stored header CRC field; 0 unless version 3
};

struct _tKbfBlockHeader {
  uint32_t type;
  uint32_t dataSize;
  uint32_t partSize;  // never 0 in a header that was read
  uint32_t imageSize;
  _tVersion version;  // text area of 12 bytes; only 11 are text
  uint32_t paramA;
  uint32_t paramB;
  uint32_t paramC;
  uint8_t tag[16];
  uint32_t crc;  // stored block-header CRC field; 0 for versions 1 and 2
};

// 81, 97, 130 for versions 1, 2, 3; 0 otherwise.
uint16_t kbfGetHeaderSize(uint16_t version);
// 44, 44, 63 for versions 1, 2, 3; 0 otherwise.
uint16_t kbfGetBlockHeaderSize(uint16_t version);

// True for a version 1, 2 or 3 header (version 3: with a matching CRC).
bool kbfReadHeader(tKbfReader reader, _tKbfHeader* header);
// Block header starting at file offset. Fails for a bad CRC (version 3), a block
// type outside 1 to 8 (versions 1 and 2) and a part size of 0.
bool kbfReadBlockHeader(tKbfReader reader, uint32_t offset, _tKbfBlockHeader* header);
// File bytes a block occupies: header, data and, in version 3, the part CRCs
// (one per whole part). 0 for an unknown version or a part size of 0.
uint64_t kbfGetBlockSpan(uint16_t version, const _tKbfBlockHeader* header);
// Index of the first block of type at index >= start, its offset through offset
// when given; -1 when there is none or the chain cannot be walked.
int16_t kbfFindBlock(tKbfReader reader, uint32_t type, uint8_t start, uint32_t* offset);
// File offset of block index; 0 when the chain cannot be walked that far.
uint32_t kbfGetBlockStartPos(tKbfReader reader, uint8_t index);

// True when the header reads and every block it promises has a readable
// header with its whole span (data and part CRCs) inside the container; the
// first block that fails goes to failedIndex (-1 for the header).
bool kbfCheckBlocks(tKbfReader reader, int16_t* failedIndex);

// Version-3 writers; they return the bytes written (130 and 63).
uint32_t kbfPackHeader(const _tKbfHeader* header, uint8_t* out);
uint32_t kbfPackBlockHeader(const _tKbfBlockHeader* header, uint8_t* out);
