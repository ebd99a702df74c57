/*
 * Turns command packets into escaped wire frames and takes already un-escaped packets apart. A
 * constructor computes the checksum once from the payload, and Encode writes that stored value, so
 * a request keeps the checksum kind it was made with. parseFromDecoded replaces the fields with
 * those of a received packet, after which the response getters read the status and the data behind
 * it.
 */
#include "slip_packet.h"

#include <stdexcept>

#include "bit_processing.h"
#include "slip.h"

tSlipPacket::tSlipPacket(_tSlipDir dir_, uint8_t cmd_, bool crc, const uint8_t* data, uint32_t count)
    : dir(dir_), cmd(cmd_), checksum(slipCalcChecksum(data, (uint16_t)count, crc)) {
  if (count) payload.assign(data, data + count);
}

tSlipPacket::tSlipPacket(_tSlipDir dir_, uint8_t cmd_, bool crc, const std::vector<uint8_t>& data)
    : tSlipPacket(dir_, cmd_, crc, data.data(), (uint32_t)data.size()) {}

bool tSlipPacket::parseFromDecoded(const uint8_t* packet, uint32_t length) {
  // Checked before any field is assigned, which is what keeps the old contents on failure.
  if (!packet || !slipIsPacketValid(packet, (uint16_t)length, true)) return false;
  dir = (_tSlipDir)slipGetDir(packet);
  cmd = slipGetCmd(packet);
  checksum = slipGetChecksum(packet);
  const uint8_t* data = slipGetDataStart(packet);
  payload.assign(data, data + slipGetDataLength(packet));
  return true;
}

bool tSlipPacket::parseFromDecoded(const std::vector<uint8_t>& packet) {
  return parseFromDecoded(packet.data(), (uint32_t)packet.size());
}

std::vector<uint8_t> tSlipPacket::Encode() const {
  if (payload.size() > SLIP_MAX_PAYLOAD) throw std::length_error("SLIP payload over 65535 bytes");
  std::vector<uint8_t> body;
  body.reserve(8 + payload.size());
  body.push_back((uint8_t)dir);
  body.push_back(cmd);
  // The cast picks the two-byte overload; a four-byte length would push the checksum and payload
  // two bytes out of place.
  appendLittleEndian(body, (uint16_t)payload.size());
  appendLittleEndian(body, checksum);
  body.insert(body.end(), payload.begin(), payload.end());

  std::vector<uint8_t> out;
  // Worst case: each body byte becomes an escaped pair, plus the two end marks. A 4-byte payload
  // makes a 12-byte body and at most 26 bytes here.
  out.reserve(2 * body.size() + 2);
  out.push_back(SLIP_END);
  uint8_t pair[2];
  for (uint8_t b : body) {
    uint8_t n = slipEncodeByte(pair, b);
    out.insert(out.end(), pair, pair + n);
  }
  out.push_back(SLIP_END);
  return out;
}

uint32_t tSlipPacket::getResponseCode() const {
  if (payload.size() < 4) throw std::out_of_range("SLIP response without its status");
  return bpReadLe32(payload.data());
}

const uint8_t* tSlipPacket::getResponseData(uint32_t& length) const {
  if (payload.size() > 4) {
    length = (uint32_t)(payload.size() - 4);
    return payload.data() + 4;
  }
  length = 0;
  return nullptr;
}

void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(value >> (8 * i)));
}

void appendLittleEndian(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back((uint8_t)value);
  out.push_back((uint8_t)(value >> 8));
}
// clang-format off

// clang-format on
