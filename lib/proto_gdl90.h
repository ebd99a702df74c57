// GDL90 link layer: byte-wise frame detector, byte unstuffing, and the writer
// of heartbeat, ownship, ownship geometric altitude and traffic messages.
//
// On the wire a message is 0x7E, message id, data, FCS (least significant
// octet first), 0x7E; 0x7D and 0x7E inside are sent as 0x7D, octet ^ 0x20.
// Plain functions: no allocation, caller-owned buffers, return codes.
#pragma once

#include <stdint.h>

#include <array>

struct _tPlaneState;  // aircraft record shared with the ASTERIX writer
struct _tGnssData;    // GNSS state record

// ---------------------------------------------------------------- detector

// Octets of the link layer.
constexpr uint8_t gdl90FlagOctet = 0x7E;
constexpr uint8_t gdl90EscapeOctet = 0x7D;

// Values of _tGdl90Detector::state.
enum : uint32_t { gdl90StateIdle = 0, gdl90StateInside = 1, gdl90StateId = 2, gdl90StateEscape = 3 };

// Search state of gdl90DetectFrame; zero it before the first octet.
struct _tGdl90Detector {
  uint32_t state;         // 0 idle, 1 inside the message, 2 expecting the id, 3 after 0x7D
  uint8_t rawLength;      // octets on the wire so far, both flags included
  uint8_t decodedLength;  // unstuffed octets so far, message id included
};

// Longest message the detector and decoder accept: unstuffed octets between
// the flags, message id and FCS included.
constexpr unsigned gdl90MaxDecodedLength = 100;

// Message ids the receiver may send; anything else is not a GDL90 frame.
inline bool gdl90IsAcceptedId(uint8_t id) {
  switch (id) {
    // clang-format off
    case 0: case 2: case 7: case 9: case 10: case 11: case 20: case 30: case 31: case 101:
      // clang-format on
      return true;
    default:
      return false;
  }
}

// Feeds one octet. 0: not complete yet; -1: not an accepted message (also the
// meaningless result of the first octet); 1: this octet is the closing flag of
// a complete message whose wire length is then in state->rawLength.
// Defined here because callers feed it every octet of a stream: inlined, with
// no call left in it, the state stays in registers.
inline int gdl90DetectFrame(uint8_t octet, _tGdl90Detector* s) {
  switch (s->state) {
    case gdl90StateInside:
      if (octet == gdl90EscapeOctet) {
        s->state = gdl90StateEscape;
        s->rawLength++;
        return 0;
      }
      if (octet == gdl90FlagOctet) {
        s->state = gdl90StateIdle;
        s->rawLength++;
        return 1;
      }
      break;
    case gdl90StateIdle:
      if (octet == gdl90FlagOctet) {
        s->state = gdl90StateId;
        s->rawLength = 1;
        s->decodedLength = 0;
      }
      return -1;
    case gdl90StateId:
      if (!gdl90IsAcceptedId(octet)) {
        s->state = gdl90StateIdle;
        return -1;
      }
      s->state = gdl90StateInside;
      break;
    case gdl90StateEscape:
      if (octet != 0x5E && octet != 0x5D) {
        s->state = gdl90StateIdle;
        return -1;
      }
      s->state = gdl90StateInside;
      break;
    default:
      s->state = gdl90StateIdle;
      return -1;
  }
  // One more unstuffed octet; above the bound the message is not accepted.
  s->rawLength++;
  s->decodedLength++;
  if (s->decodedLength > gdl90MaxDecodedLength) {
    s->state = gdl90StateIdle;
    return -1;
  }
  return 0;
}

// Unstuffs one octet: for 0x7D writes source[1] ^ 0x20 and returns 2, else
// copies source[0] and returns 1. The caller guarantees source[1] exists.
inline uint8_t gdl90DecodeByte(const uint8_t* source, uint8_t* target) {
  if (source[0] == gdl90EscapeOctet) {
    *target = uint8_t(source[1] ^ 0x20);
    return 2;
  }
  *target = source[0];
  return 1;
}

// ---------------------------------------------------------------- writer

// Largest id + data + FCS that gdl90CreateMessageOfType frames.
constexpr uint16_t gdl90MaxMessageLength = 256;
// Output octets gdl90CreateMessageOfType may write for dataLength octets of
// data: every octet of id, data and FCS stuffed, plus the two flags.
constexpr uint16_t gdl90FrameSizeFor(uint16_t dataLength) { return uint16_t(2 * (dataLength + 3) + 2); }
// Output buffer that holds any message this module writes.
constexpr uint16_t gdl90MaxFrameSize = 2 * gdl90MaxMessageLength + 2;

// Ownship report input.
struct _tOwnshipState {
  uint32_t alertStatus;  // low 4 bits used
  uint32_t addressType;  // low 4 bits used
  float latitude;        // degrees
  float longitude;       // degrees
  float altitude;        // metres
  uint8_t misc;          // miscellaneous indicator, low 4 bits used
  uint8_t nic;
  uint8_t nacp;
};

// FCS table: entry i is i << 8 shifted left eight times, XORed with 0x1021
// after each shift that carries a 1 out of bit 15.
constexpr std::array<uint16_t, 256> gdl90MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[i] = crc;
  }
  return t;
}

// Builds the FCS table. Call once before writing (the table is also built at
// load time, so an early call cannot produce a wrong FCS).
void gdl90Init();
void gdl90CrcInit();
// FCS over length octets (message id and data).
uint16_t gdl90CrcCompute(const uint8_t* data, unsigned length);

// Stuffs one octet into out (1 or 2 octets); returns the count.
uint8_t gdl90EncodeByte(uint8_t octet, uint8_t* out);
// Stuffs length octets; out needs 2 * length octets. Returns octets written.
uint16_t gdl90StuffBytes(const uint8_t* in, uint8_t* out, uint16_t length);
// Flags at buffer[0] and buffer[stuffedLength + 1]; returns stuffedLength + 2.
uint16_t gdl90FrameMessage(uint8_t* buffer, uint16_t stuffedLength);
// out = id, data; returns length + 1.
uint16_t gdl90AppendIdent(const void* data, uint8_t* out, uint16_t length, uint8_t id);
// Copies length octets (in and out may be the same) and appends their FCS,
// least significant octet first; returns length + 2.
uint16_t gdl90AppendChecksum(const uint8_t* in, uint8_t* out, uint16_t length);
// Complete message: flag, stuffed id + data + FCS, flag. out needs
// gdl90FrameSizeFor(length) octets. Returns octets written, 0 when id, data
// and FCS together exceed gdl90MaxMessageLength.
uint16_t gdl90CreateMessageOfType(uint8_t* out, const void* data, uint16_t length, uint8_t id);

// Message writers; each returns the octets written into out (at most
// gdl90FrameSizeFor of its data length: 20 for a heartbeat, 16 for the
// geometric altitude, 62 for the two reports).
uint16_t gdl90CreateHeartbeatMsg(uint8_t* out, uint32_t timeStamp, bool positionValid, bool utcOk);
uint16_t gdl90CreateOwnshipGeometricAltMsg(float altitudeFeet, uint8_t* out);
// altitudeSource 1: barometric altitude first; otherwise geometric first.
uint16_t gdl90CreateTrafficReportMsg(uint8_t* out, const _tPlaneState* plane, int altitudeSource);
uint16_t gdl90CreateOwnshipReportMsg(uint8_t* out, const _tOwnshipState* ownship, const _tGnssData* gnss);

// Field converters. NaN gives the field's "not available" code where it has
// one (altitude 0xFFF, horizontal 0xFFF, vertical 0x800), else 0.
// clang-format off
uint32_t gdl90MakeLatitude(float degrees);      // limited to -90..90, 24 bits
uint32_t gdl90MakeLongitude(float degrees);     // limited to -180..180, 24 bits
uint16_t gdl90MakeAltitude(float metres);       // 25 ft steps from -1000 ft, 0..4094
uint16_t gdl90MakeAltitudeFromFeet(float feet); // 25 ft steps from -1000 ft, 0..4094
uint8_t gdl90MakeTrackFromDeg(float degrees);   // 360/256 degree steps
uint16_t gdl90MakeHorizontalVelocity(float knots);         // 0..4094 kt
uint16_t gdl90MakeVerticalVelocity(float feetPerMinute);   // 64 ft/min steps, 12-bit two's complement
// clang-format on
