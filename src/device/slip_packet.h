// A SLIP command packet of the bootloader link as a value: build a request, frame it
// for the wire, and take a received (already un-escaped) packet apart.
// Payloads are little-endian; a response payload starts with a u32 status, 0 success.
#pragma once

#include <cstdint>
#include <vector>

// One byte on the wire.
enum _tSlipDir : uint32_t { slipDirRequest = 0, slipDirResponse = 1 };

class tSlipPacket {
 public:
  // checksum: CRC-16 of the payload when crc is set, else the XOR sum (the flag is not kept).
  tSlipPacket(_tSlipDir dir, uint8_t cmd, bool crc, const uint8_t* payload, uint32_t count);
  tSlipPacket(_tSlipDir dir, uint8_t cmd, bool crc, const std::vector<uint8_t>& payload);
  tSlipPacket(const tSlipPacket&) = default;
  tSlipPacket& operator=(const tSlipPacket&) = default;
  ~tSlipPacket() = default;

  // A decoded packet from its opening 0xC0 to its closing one. True when its length
  // field matches and its CRC checksum holds; otherwise the object is left as it was.
  bool parseFromDecoded(const uint8_t* packet, uint32_t length);
  bool parseFromDecoded(const std::vector<uint8_t>& packet);

  // 0xC0, the escaped header (dir, cmd, u16 length, u32 checksum) and payload, 0xC0.
  // Throws std::length_error for a payload that a u16 length cannot hold.
  std::vector<uint8_t> Encode() const;

  _tSlipDir getDir() const { return dir; }
  uint8_t getCmd() const { return cmd; }
  uint32_t getChecksum() const { return checksum; }
  const std::vector<uint8_t>& getPayload() const { return payload; }
  // Payload bytes 0..3; std::out_of_range when the payload is shorter.
  uint32_t getResponseCode() const;
  // True when the payload holds at least the status word.
  bool hasResponseCode() const { return payload.size() >= 4; }
  // Bytes after the status word; null and 0 when there are none.
  const uint8_t* getResponseData(uint32_t& length) const;

 private:
  _tSlipDir dir;
  uint8_t cmd;
  uint32_t checksum;
  std::vector<uint8_t> payload;
};

// Bytes least significant first.
void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value);
void appendLittleEndian(std::vector<uint8_t>& out, uint16_t value);
