/*
 * Examines a firmware image in memory ahead of an update and refuses it, with a message to the
 * log, when a check fails. The file as a whole comes first: header, block structure, leftover
 * bytes and block types. Then each block is taken in turn for its version, part sizes, part CRCs
 * and whether its packets fit once escaped. The KBF readers reach the image through
 * kbfSetMemImage, so checkBlocks works only between the two calls in updaterCheckImage. Packet
 * buffers and block tables are static, so two checks must not overlap.
 */
#include "updater_check.h"

#include <stdarg.h>
#include <stdio.h>

#include "bit_processing.h"
#include "crc.h"
#include "slip.h"
#include "updater_commands.h"
#include "updater_kbf.h"
#include "updater_lib.h"
#include "updater_slip_buffered.h"

namespace {

// Carries the callback and its user pointer as one argument; a null fn silences say.
struct tSink {
  tUpdaterCheckLog fn;
  void* user;
};

// The attribute lets the compiler check the arguments against the format. Longer messages are cut
// to UPDATER_LOG_SIZE - 1 characters, and the text lives on the stack, so fn must not keep the
// pointer.
__attribute__((format(printf, 2, 3))) void say(const tSink& sink, const char* format, ...) {
  if (!sink.fn) return;
  char text[UPDATER_LOG_SIZE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  sink.fn(text, sink.user);
}

// Scratch room for the packets as the buffered sender builds them.
uint8_t s_pInner[SLIP_BUFFERED_SIZE];
// Kept apart from s_pInner because the tunnel packet is built while reading the inner one.
uint8_t s_pOuter[SLIP_BUFFERED_SIZE];

// A plain range test: a type added beyond these ends is refused until the bounds are widened, and
// perType in checkBlocks is sized by the upper one.
bool knownType(uint32_t type) { return type >= KBF_BLOCK_ESP_RAM && type <= KBF_BLOCK_DEVICE_TI; }

// Only the flash partitions of the Wi-Fi module come as several blocks; every
// other component is programmed from the first block of its type.
bool singleBlockType(uint32_t type) { return knownType(type) && type != KBF_BLOCK_ESP_FLASH; }

// Types whose version the run compares or lists.
bool versionRead(uint32_t type) {
  switch (type) {
    case KBF_BLOCK_ESP_FLASH:
    case KBF_BLOCK_FPGA_NVCM0:
    case KBF_BLOCK_FPGA_USERCODE:
    case KBF_BLOCK_DEVICE_UC:
    case KBF_BLOCK_HOST_UC:
    case KBF_BLOCK_DEVICE_TI:
      return true;
    default:
      return false;
  }
}

// The command that carries the block's parts.
uint8_t dataCommand(uint32_t type) {
  switch (type) {
    case KBF_BLOCK_ESP_RAM:
    case KBF_BLOCK_ESP_RAM_DATA:
    case KBF_BLOCK_ESP_FLASH:
      return BOOT_CMD_ESP_DATA;
    case KBF_BLOCK_FPGA_NVCM0:
    case KBF_BLOCK_FPGA_NVCM1:
      return BOOT_CMD_FPGA_DATA;
    case KBF_BLOCK_DEVICE_TI:
      return BOOT_CMD_TI_DATA;
    // KBF_BLOCK_DEVICE_UC and KBF_BLOCK_HOST_UC end up here. User code never asks, as checkBlocks
    // gives it its own command.
    default:
      return BOOT_CMD_UC_DATA;
  }
}

// Whether a request fits the sender's kept copy: plain for the host, and for
// the DEVICE's components also wrapped whole into a tunnel packet (on a host
// with a DEVICE behind it they go that way).
bool fitsPacket(bool tunnel, uint8_t cmd, const uint8_t* head, uint32_t headLength, const uint8_t* data,
                uint32_t length) {
  // The packet is really built, because its size depends on the data: each C0 or DB takes two
  // octets.
  const uint32_t plain =
      slipGenerateCrcPacket(s_pInner, sizeof(s_pInner), SLIP_DIR_REQUEST, cmd, 2, head, headLength, data, length);
  if (plain == 0) return false;
  if (!tunnel) return true;
  // The inner packet is escaped a second time, frame bytes included: a C0 in the data is DB DC
  // inside and DB DD DC outside.
  return slipGenerateCrcPacket(s_pOuter, sizeof(s_pOuter), SLIP_DIR_REQUEST, BOOT_CMD_TUNNEL, 1,
                               (const uint8_t*)s_pInner, plain) != 0;
}

bool checkBlocks(const uint8_t* image, uint64_t length, const tSink& sink) {
  _tKbfHeader header;
  if (length > UINT32_MAX || !kbfReadHeader(readKbfFromMem, &header)) {
    say(sink, "ERR: not a KBF firmware file or its header is damaged");
    return false;
  }
  if (header.blockCount == 0) {
    say(sink, "ERR: the firmware file holds no blocks: nothing to update");
    return false;
  }
  int16_t failed = -1;
  // Has to pass before the walk below, which reads block headers at running offsets without
  // looking at the results.
  if (!kbfCheckBlocks(readKbfFromMem, &failed)) {
    say(sink, "ERR: KBF file damaged or cut at block %d", (int)failed);
    return false;
  }
  const uint16_t blockHeaderSize = kbfGetBlockHeaderSize(header.version);
  // Static, so the tables take no stack. Entries from blockCount on may be left from an earlier
  // check.
  static uint32_t offsets[256];
  static _tKbfBlockHeader blocks[256];
  uint8_t perType[KBF_BLOCK_DEVICE_TI + 1] = {};
  int unknown = 0;
  uint64_t end = kbfGetHeaderSize(header.version);
  for (int i = 0; i < header.blockCount; ++i) {
    offsets[i] = (uint32_t)end;
    kbfReadBlockHeader(readKbfFromMem, (uint32_t)end, &blocks[i]);
    end += kbfGetBlockSpan(header.version, &blocks[i]);
    const uint32_t type = blocks[i].type;
    if (knownType(type)) {
      ++perType[type];
      continue;
    }
    // The walk goes on after an unknown type, so the log names all such blocks before the file is
    // refused.
    say(sink, "Block %d of type %lu is not programmed: no component of the receiver takes it", i, (unsigned long)type);
    ++unknown;
  }
  if (end != length) {
    say(sink, "ERR: KBF file holds %llu bytes after its %d declared blocks", (unsigned long long)(length - end),
        (int)header.blockCount);
    return false;
  }
  if (unknown > 0) {
    say(sink, "ERR: KBF file holds %d block(s) the update would leave out", unknown);
    return false;
  }
  for (uint32_t type = 0; type <= KBF_BLOCK_DEVICE_TI; ++type) {
    if (singleBlockType(type) && perType[type] > 1) {
      say(sink, "ERR: KBF file holds %d blocks of type %lu; its component takes one", (int)perType[type],
          (unsigned long)type);
      return false;
    }
  }
  for (int i = 0; i < header.blockCount; ++i) {
    const _tKbfBlockHeader& b = blocks[i];
    if (!knownType(b.type)) continue;
    // Version number 0 counts as no version.
    if (versionRead(b.type) && b.version.number == 0) {
      say(sink, "ERR: No version of block type %lu", (unsigned long)b.type);
      return false;
    }
    const uint8_t* data = image + offsets[i] + blockHeaderSize;
    const bool tunnel = b.type != KBF_BLOCK_HOST_UC;
    if (b.type == KBF_BLOCK_FPGA_USERCODE) {
      // Sent whole in one packet from the part buffer.
      if (b.dataSize > UPDATER_PART_BUFFER_SIZE) {
        say(sink, "ERR: block %d: user code of %lu bytes, more than %u", i, (unsigned long)b.dataSize,
            UPDATER_PART_BUFFER_SIZE);
        return false;
      }
      // No part index goes with user code, so the head chunk is empty.
      if (!fitsPacket(tunnel, BOOT_CMD_FPGA_USERCODE, nullptr, 0, data, b.dataSize)) {
        say(sink, "ERR: block %d: user code does not fit one packet", i);
        return false;
      }
      continue;
    }
    if (b.partSize > UPDATER_PART_BUFFER_SIZE) {
      say(sink, "ERR: block %d: parts of %lu bytes, more than %u", i, (unsigned long)b.partSize,
          UPDATER_PART_BUFFER_SIZE);
      return false;
    }
    // Distance from one part's start to the next: with partSize 1024, part 2 begins at 2048 in
    // version 2 and two CRC sizes later in version 3.
    const uint64_t stride = (uint64_t)b.partSize + (header.version > 2 ? KBF_PART_CRC_SIZE : 0);
    const uint32_t parts = updaterBlockPartCount(&b);
    for (uint32_t p = 0; p < parts; ++p) {
      const uint8_t* part = data + p * stride;
      // The last part takes the remainder: 2500 bytes in three parts of 1024 give 1024, 1024 and
      // 452. A remainder of 0 means the last part is whole.
      const uint32_t partLength = p + 1 < parts || b.dataSize % b.partSize == 0 ? b.partSize : b.dataSize % b.partSize;
      // Version 3 protects every whole part with a CRC.
      if (header.version > 2 && partLength == b.partSize &&
          bpReadLe32(part + partLength) != crc16Len(KBF_CRC_POLY, KBF_CRC_INIT, part, partLength)) {
        say(sink, "ERR: KBF file damaged at block %d, part %lu", i, (unsigned long)p);
        return false;
      }
      // The index travels in front of the part and may need escaping too, as in part 192 (C0), so
      // the trial packet includes it.
      uint8_t index[4];
      bpWriteLe32(index, p);
      if (!fitsPacket(tunnel, dataCommand(b.type), index, sizeof(index), part, partLength)) {
        say(sink, "ERR: block %d, part %lu does not fit one packet once escaped", i, (unsigned long)p);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool updaterCheckImage(const uint8_t* image, uint64_t length, tUpdaterCheckLog log, void* user) {
  const tSink sink{log, user};
  // A length beyond 32 bits is registered as 0, not cut to its low half; checkBlocks then refuses
  // the image by its full length.
  kbfSetMemImage(image, length > UINT32_MAX ? 0 : (uint32_t)length);
  const bool ok = checkBlocks(image, length, sink);
  // Done on success and failure alike, so no pointer to the caller's image is left behind.
  kbfSetMemImage(nullptr, 0);
  return ok;
}
