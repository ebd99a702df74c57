// GDL90 link layer: byte-wise frame detector and byte unstuffing.
//
// On the wire a message is 0x7E, message id, data, FCS (least significant
// octet first), 0x7E; 0x7D and 0x7E inside are sent as 0x7D, octet ^ 0x20.
// Plain functions: no allocation, caller-owned buffers, return codes.
#pragma once

#include <stdint.h>

// Search state of gdl90DetectFrame; zero it before the first octet.
struct _tGdl90Detector {
  uint32_t state;         // 0 idle, 1 inside the message, 2 expecting the id, 3 after 0x7D
  uint8_t rawLength;      // octets on the wire so far, both flags included
  uint8_t decodedLength;  // unstuffed octets so far, message id included
};

// Longest message the detector and decoder accept: unstuffed octets between
// the flags, message id and FCS included.
constexpr unsigned gdl90MaxDecodedLength = 100;

// Feeds one octet. 0: not complete yet; -1: not an accepted message (also the
// meaningless result of the first octet); 1: this octet is the closing flag of
// a complete message whose wire length is then in state->rawLength.
int gdl90DetectFrame(uint8_t octet, _tGdl90Detector* state);

// Unstuffs one octet: for 0x7D writes source[1] ^ 0x20 and returns 2, else
// copies source[0] and returns 1. The caller guarantees source[1] exists.
uint8_t gdl90DecodeByte(const uint8_t* source, uint8_t* target);
