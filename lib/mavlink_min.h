// A small MAVLink version 1 layer: a byte-wise frame parser with the CRC-16/MCRF4XX
// check (seeded with the message's CRC_EXTRA) and decoders for the two messages the
// receiver sends, SYSTEM_TIME and ADSB_VEHICLE. No allocation; caller-owned state.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace nMavlink {

constexpr uint8_t s_u8StartV1 = 0xFE;  // first byte of every version 1 frame
constexpr size_t s_uHeaderLen = 6;     // start, length, sequence, system, component, message id
constexpr size_t s_uOverhead = 8;      // header plus the two checksum bytes

constexpr uint8_t s_u8MsgHeartbeat = 0;
constexpr uint8_t s_u8MsgSystemTime = 2;
constexpr uint8_t s_u8MsgAdsbVehicle = 246;

// One received frame. The payload is zero beyond len, so the decoders may read a
// shorter payload as if it had been sent in full.
struct tMessage {
  uint8_t len = 0;
  uint8_t seq = 0;
  uint8_t sysid = 0;
  uint8_t compid = 0;
  uint8_t msgid = 0;
  uint16_t checksum = 0;  // as received (little-endian on the wire)
  uint8_t payload[255] = {};
};

enum class tParseResult : uint8_t {
  incomplete = 0,  // byte taken, no frame finished
  complete = 1,    // the byte finished a frame whose checksum matched
  badChecksum = 2  // the byte finished a frame that failed the check (or whose id is unknown)
};

// Parser state; a default-constructed one is idle (waiting for 0xFE).
struct tParser {
  uint8_t state = 0;
  uint8_t index = 0;  // payload bytes received so far
  uint16_t crc = 0;
  tMessage msg;
};

// SYSTEM_TIME (id 2).
struct tSystemTime {
  uint64_t time_unix_usec;  // microseconds since the UNIX epoch
  uint32_t time_boot_ms;    // milliseconds since the sender booted
};

// ADSB_VEHICLE (id 246), fields in wire order.
struct tAdsbVehicle {
  uint32_t ICAO_address;
  // clang-format off
  int32_t lat;           // 1e-7 degrees
  int32_t lon;           // 1e-7 degrees
  int32_t altitude;      // millimetres
  uint16_t heading;      // centidegrees
  uint16_t hor_velocity; // centimetres per second
  int16_t ver_velocity;  // centimetres per second, up positive
  uint16_t flags;        // which fields are valid, see below
  uint16_t squawk;
  uint8_t altitude_type;
  char callsign[9];      // not necessarily NUL-terminated
  uint8_t emitter_type;
  uint8_t tslc;          // seconds since last contact
  // clang-format on
};

// Validity bits of tAdsbVehicle::flags.
constexpr uint16_t s_u16AdsbCoords = 0x01;
constexpr uint16_t s_u16AdsbAltitude = 0x02;
constexpr uint16_t s_u16AdsbHeading = 0x04;
constexpr uint16_t s_u16AdsbVelocity = 0x08;
constexpr uint16_t s_u16AdsbCallsign = 0x10;
constexpr uint16_t s_u16AdsbSquawk = 0x20;

// CRC-16/MCRF4XX (reflected 0x1021, initial 0xFFFF, no final XOR).
uint16_t mavlinkCrcAccumulate(uint8_t byte, uint16_t crc);
uint16_t mavlinkCrc(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);

// CRC_EXTRA of a message id of the common dialect; false when the id is unknown.
bool mavlinkCrcExtra(uint8_t msgid, uint8_t* extra);

// Feeds one byte. Bytes other than 0xFE are skipped while idle. After a frame ends
// (good or bad) the parser is idle again and msg holds the frame's fields.
tParseResult mavlinkParseChar(tParser& parser, uint8_t byte);

// One whole candidate frame at once: frame[0] is 0xFE and length is frame[1] + 8.
// The same result and message as feeding those bytes to a fresh parser (the
// result of the last byte), without a call per byte.
tParseResult mavlinkParseFrame(const uint8_t* frame, size_t length, tMessage& msg);

// Decoders: little-endian fields from the payload; always succeed.
void mavlinkDecodeSystemTime(const tMessage& msg, tSystemTime* out);
void mavlinkDecodeAdsbVehicle(const tMessage& msg, tAdsbVehicle* out);

}  // namespace nMavlink
