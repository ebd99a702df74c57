/*
 * Turns received bytes into checked MAVLink version 1 frames and reads two kinds of payload out of
 * them. A frame comes in byte by byte, with tParser carrying the position and running CRC between
 * calls, or as one buffer whose CRC is taken in a single pass. Both routes fold in the CRC_EXTRA
 * byte last and compare with the received checksum. The decoders look at the payload alone, so the
 * caller needs a complete result and the right msgid first.
 */
#include "mavlink_min.h"

#include <string.h>

#include "bit_processing.h"

namespace nMavlink {

namespace {

// The order matters: the parser steps from stLen to stMsgId by incrementing, and stIdle must stay
// 0, the state of a default-constructed tParser.
enum : uint8_t { stIdle, stLen, stSeq, stSys, stComp, stMsgId, stPayload, stCrc1, stCrc2 };

// CRC_EXTRA by message id for the common dialect (ids 0..255); -1: unknown id.
const int16_t s_ai16CrcExtra[256] = {
    // clang-format off
     50,124,137, -1,237,217,104,119, -1, -1, -1, 89, -1, -1, -1, -1,  // 0
     -1, -1, -1, -1,214,159,220,168, 24, 23,170,144, 67,115, 39,246,  // 16
    185,104,237,244,222,212,  9,254,230, 28, 28,132,221,232, 11,153,  // 32
     41, 39, 78,196, -1, -1, 15,  3, -1, -1, -1, -1, -1,167,183,119,  // 48
    191,118,148, 21, -1,243,124, -1, -1, 38, 20,158,152,143, -1, -1,  // 64
     -1,106, 49, 22,143,140,  5,150, -1,231,183, 63, 54, 47, -1, -1,  // 80
     -1, -1, -1, -1,175,102,158,208, 56, 93,138,108, 32,185, 84, 34,  // 96
    174,124,237,  4, 76,128, 56,116,134,237,203,250, 87,203,220, 25,  // 112
    226, 46, 29,223, 85,  6,229,203,  1,195,109,168,181, 47, 72,131,  // 128
    127, -1,103,154, -1,200, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 144
     -1, -1,189, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 160
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 176
     36, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 192
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 208
     -1,208, -1, -1, -1, -1,163,105,151, 35,150,179, -1, -1, -1, -1,  // 224
     -1, 90,104, 85, 95,130,184, 81,  8,204, 49,170, 44, 83, 46, -1,  // 240
};

// clang-format on

}  // namespace

uint16_t mavlinkCrcAccumulate(uint8_t byte, uint16_t crc) {
  uint8_t tmp = byte ^ (uint8_t)(crc & 0xFF);
  // For byte 0 and crc 0xFFFF, tmp goes from 0xFF to 0x0F and the result is 0x0F87.
  tmp ^= (uint8_t)(tmp << 4);
  return (uint16_t)((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
}

namespace {

// Slicing by eight: s_aCrcTables[k][x] is the CRC change of byte x followed by
// k zero bytes, so eight bytes cost eight independent table reads.
struct tCrcTables {
  uint16_t t[8][256];
};

constexpr tCrcTables makeCrcTables() {
  tCrcTables tables{};
  for (unsigned x = 0; x < 256; ++x) {
    unsigned tmp = x;
    // The mask does what uint8_t does in mavlinkCrcAccumulate; without it the shifted-out bits
    // would spill into the entry.
    tmp = (tmp ^ (tmp << 4)) & 0xFF;
    tables.t[0][x] = (uint16_t)((tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
  }
  // Each row feeds one more zero byte through the row before it, so row 0 has to be complete
  // first.
  for (int k = 1; k < 8; ++k)
    for (unsigned x = 0; x < 256; ++x) {
      const uint16_t prev = tables.t[k - 1][x];
      tables.t[k][x] = (uint16_t)((prev >> 8) ^ tables.t[0][prev & 0xFF]);
    }
  return tables;
}

constexpr tCrcTables s_sCrcTables = makeCrcTables();

}  // namespace

uint16_t mavlinkCrc(const uint8_t* data, size_t length, uint16_t crc) {
  const auto& t = s_sCrcTables.t;
  for (; length >= 8; data += 8, length -= 8) {
    // The running CRC mixes into the first two bytes only. data[0] has seven bytes after it and so
    // uses t[7], down to data[7] with t[0].
    crc = (uint16_t)(t[7][(data[0] ^ crc) & 0xFF] ^ t[6][data[1] ^ (crc >> 8)] ^ t[5][data[2]] ^ t[4][data[3]] ^
                     t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
  }
  for (; length > 0; ++data, --length) crc = mavlinkCrcAccumulate(*data, crc);
  return crc;
}

bool mavlinkCrcExtra(uint8_t msgid, uint8_t* extra) {
  int16_t v = s_ai16CrcExtra[msgid];
  // An unknown id leaves *extra untouched; 16-bit entries keep -1 apart from the byte values 0 to
  // 255.
  if (v < 0) return false;
  if (extra) *extra = (uint8_t)v;
  return true;
}

tParseResult mavlinkParseChar(tParser& p, uint8_t byte) {
  switch (p.state) {
    case stIdle:
      if (byte == s_u8StartV1) {
        p.crc = 0xFFFF;
        p.index = 0;
        p.state = stLen;
      }
      return tParseResult::incomplete;
    case stLen:
      p.msg.len = byte;
      // A payload may be shorter than its decoder reads; clearing keeps bytes of the previous
      // frame from showing through.
      memset(p.msg.payload, 0, sizeof p.msg.payload);
      break;
    // clang-format off
    case stSeq: p.msg.seq = byte; break;
    case stSys: p.msg.sysid = byte; break;
    case stComp: p.msg.compid = byte; break;
    // clang-format on
    case stMsgId:
      p.msg.msgid = byte;
      p.crc = mavlinkCrcAccumulate(byte, p.crc);
      // An empty payload must skip stPayload: there index would already be 1 at the first
      // comparison with len 0 and would run past the 255 payload bytes.
      p.state = p.msg.len ? stPayload : stCrc1;
      return tParseResult::incomplete;
    case stPayload:
      p.msg.payload[p.index++] = byte;
      p.crc = mavlinkCrcAccumulate(byte, p.crc);
      if (p.index == p.msg.len) p.state = stCrc1;
      return tParseResult::incomplete;
    case stCrc1:
      p.msg.checksum = byte;
      p.state = stCrc2;
      return tParseResult::incomplete;
    case stCrc2: {
      p.msg.checksum = (uint16_t)(p.msg.checksum | (byte << 8));
      // Set before the checks, so a good, bad or unknown frame leaves the parser waiting for a
      // start byte.
      p.state = stIdle;
      uint8_t extra;
      if (!mavlinkCrcExtra(p.msg.msgid, &extra)) return tParseResult::badChecksum;
      uint16_t crc = mavlinkCrcAccumulate(extra, p.crc);
      return crc == p.msg.checksum ? tParseResult::complete : tParseResult::badChecksum;
    }
    default:
      p.state = stIdle;
      return tParseResult::incomplete;
  }
  // Header bytes after the start byte (length up to component id).
  p.crc = mavlinkCrcAccumulate(byte, p.crc);
  ++p.state;
  return tParseResult::incomplete;
}

tParseResult mavlinkParseFrame(const uint8_t* b, size_t length, tMessage& msg) {
  // Anything else is not one candidate; a fresh parser would not end on it.
  if (length < s_uOverhead || b[0] != s_u8StartV1 || (size_t)b[1] + s_uOverhead != length)
    return tParseResult::incomplete;
  msg.len = b[1];
  msg.seq = b[2];
  msg.sysid = b[3];
  msg.compid = b[4];
  msg.msgid = b[5];
  memcpy(msg.payload, b + s_uHeaderLen, msg.len);
  memset(msg.payload + msg.len, 0, sizeof msg.payload - msg.len);
  msg.checksum = (uint16_t)(b[length - 2] | (b[length - 1] << 8));
  uint8_t extra;
  if (!mavlinkCrcExtra(msg.msgid, &extra)) return tParseResult::badChecksum;
  // Leaves out the start byte and both checksum bytes: a 20-byte frame with 12 payload bytes has
  // 17 covered, two rounds of eight and one single byte.
  const uint16_t crc = mavlinkCrcAccumulate(extra, mavlinkCrc(b + 1, length - 3));
  return crc == msg.checksum ? tParseResult::complete : tParseResult::badChecksum;
}

void mavlinkDecodeSystemTime(const tMessage& msg, tSystemTime* out) {
  const uint8_t* b = msg.payload;
  out->time_unix_usec = bpReadLe64(b + 0);
  out->time_boot_ms = bpReadLe32(b + 8);
}

// Reads payload bytes 0 to 37 without checking msg.len or msgid; the casts restore the sign of
// fields read as unsigned.
void mavlinkDecodeAdsbVehicle(const tMessage& msg, tAdsbVehicle* out) {
  const uint8_t* b = msg.payload;
  out->ICAO_address = bpReadLe32(b + 0);
  out->lat = (int32_t)bpReadLe32(b + 4);
  out->lon = (int32_t)bpReadLe32(b + 8);
  out->altitude = (int32_t)bpReadLe32(b + 12);
  out->heading = bpReadLe16(b + 16);
  out->hor_velocity = bpReadLe16(b + 18);
  out->ver_velocity = (int16_t)bpReadLe16(b + 20);
  out->flags = bpReadLe16(b + 22);
  out->squawk = bpReadLe16(b + 24);
  out->altitude_type = b[26];
  memcpy(out->callsign, b + 27, sizeof out->callsign);
  out->emitter_type = b[36];
  out->tslc = b[37];
}

}  // namespace nMavlink
